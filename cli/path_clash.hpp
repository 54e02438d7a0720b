// Every file a run will read or write, checked against the others before
// anything is opened for writing. Two paths clash when they lead to one file
// (a hard link, a symbolic link, "./a.mp2" beside "a.mp2", a directory
// reached through a link) or when one is a name that an output's temporary
// file may take. Inputs may share a file with each other: reading twice
// loses nothing.
#pragma once

#include <string>
#include <vector>

namespace lyracli {

enum class path_role { input, output, table };

struct planned_path {
    std::string path; // as the user spelled it; "-" for stdin or stdout
    path_role role;
    std::string owner; // the input whose job writes an output or table
};

// A file reached by a path: for one that exists, its device and inode (a
// symbolic link is followed, so links and hard links share it); for one that
// does not, the device and inode of the directory it would be made in plus
// its name there. "-" stands for stdin (an input) or stdout, which count only
// when they are regular files.
struct file_identity {
    bool known = false;
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    std::string name; // in the directory, for a file that does not exist

    bool operator==(const file_identity& o) const {
        return known && o.known && exists == o.exists && device == o.device && inode == o.inode && name == o.name;
    }
};

file_identity identify(const std::string& path, path_role role);

// The first clash among the paths as one line naming both ("" when none).
std::string find_clash(const std::vector<planned_path>& paths);

} // namespace lyracli
