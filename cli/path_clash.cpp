#include "path_clash.hpp"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "output_file.hpp"

namespace lyracli {
namespace {

file_identity of_stat(const struct stat& st) {
    file_identity id;
    id.known = id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

// The directory `path` would be made in, with the name it would take there.
file_identity in_directory(const std::string& path) {
    struct stat st {};
    if (::stat(dir_of(path).c_str(), &st) != 0) return {};
    file_identity id = of_stat(st);
    id.exists = false;
    id.name = base_of(path);
    return id;
}

// Where an output's temporary file is made, with its name up to the six
// characters mkostemp chooses; unknown when the output is written in place
// (stdout, a device, a FIFO) or cannot be opened at all.
file_identity temporary_of(const std::string& target) {
    if (target == "-") return {};
    std::string final_path = target;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(target.c_str(), resolved)) return {};
        final_path = resolved;
    }
    if (::stat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {};
    file_identity id = in_directory(final_path);
    id.name = output_file::temporary_prefix(base_of(final_path));
    return id;
}

bool takes_temporary_name(const file_identity& path, const file_identity& temporary) {
    constexpr size_t random_part = 6; // mkostemp's XXXXXX
    return path.known && temporary.known && !path.exists && path.device == temporary.device &&
           path.inode == temporary.inode && path.name.size() == temporary.name.size() + random_part &&
           path.name.compare(0, temporary.name.size(), temporary.name) == 0;
}

std::string role_noun(path_role role) {
    switch (role) {
    case path_role::input: return "the input";
    case path_role::output: return "the output";
    case path_role::table: return "the --frames table";
    }
    return std::string();
}

std::string role_text(const planned_path& p) {
    return role_noun(p.role) + " " + p.path;
}

// One line for a clash of `a` (planned first) and `b`, naming both; at most
// one of them is an input.
std::string clash_text(const planned_path& a, const planned_path& b) {
    if (a.role == path_role::output && b.role == path_role::output)
        return a.owner + " and " + b.owner + " would both write " + a.path +
               (a.path == b.path ? std::string() : " (as " + b.path + ")");
    const bool a_writes = b.role == path_role::input;
    const planned_path& writer = a_writes ? a : b;
    const planned_path& other = a_writes ? b : a;
    if (writer.role == path_role::table)
        return writer.path + ": --frames must name a file of its own, not " + role_text(other);
    return writer.path + ": the output would overwrite " + role_text(other);
}

} // namespace

file_identity identify(const std::string& path, path_role role) {
    struct stat st {};
    if (path == "-") {
        const int fd = role == path_role::input ? STDIN_FILENO : STDOUT_FILENO;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return of_stat(st);
        return {};
    }
    if (::stat(path.c_str(), &st) == 0) return of_stat(st);
    return in_directory(path);
}

std::string find_clash(const std::vector<planned_path>& paths) {
    std::vector<file_identity> ids, temporaries;
    for (const planned_path& p : paths) {
        ids.push_back(identify(p.path, p.role));
        temporaries.push_back(p.role == path_role::input ? file_identity{} : temporary_of(p.path));
    }
    for (size_t j = 0; j < paths.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            const bool both_read = paths[i].role == path_role::input && paths[j].role == path_role::input;
            // A path that names no directory there is (or stdin or stdout
            // that is no file) clashes only with its own spelling.
            const bool same = ids[i].known ? ids[i] == ids[j]
                                           : !ids[j].known && paths[i].path == paths[j].path && paths[i].path != "-";
            if (!both_read && same) return clash_text(paths[i], paths[j]);
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i == j || !takes_temporary_name(ids[j], temporaries[i])) continue;
            return paths[j].path + ": " + role_noun(paths[j].role) + " has a name that the temporary file of " +
                   paths[i].path + " may take";
        }
    }
    return std::string();
}

} // namespace lyracli
