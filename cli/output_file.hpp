// An output that is either complete or absent. Bytes go to a temporary file
// beside the target, which replaces the target only when the whole stream has
// been written (rename within one directory is atomic); on any failure the
// temporary file is removed and an existing target stays as it was. Only a
// target the process may open for writing is replaced. A file
// replaced this way keeps its mode, and its owner and group where the process
// may set them; other hard links to it keep the old contents. A target that is
// a symbolic link is written through to the file it points at; a link to
// nothing, or a loop, is refused.
// "-" writes stdout, and a target that exists and is no regular file (a
// device such as /dev/null or /dev/full, a FIFO) is written in place: neither
// can be swapped by a rename.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lyracli {

class output_file {
  public:
    output_file() = default;
    ~output_file(); // discards an output that was not committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    bool open(const std::string& target, std::string& error);

    // Writes n bytes; returns the count written, short after an error (then
    // failed() is true and error_text() says why).
    size_t write(const void* data, size_t n);

    // Flushes, closes and puts the output in place.
    bool commit(std::string& error);
    // Removes the temporary file (if any) and closes.
    void discard();

    bool failed() const { return failed_; }
    const std::string& error_text() const { return error_; }
    const std::string& target() const { return target_; }
    bool in_place() const { return temp_.empty(); }

    // The name of a temporary file for a target named `base`, up to the six
    // random characters that complete it; it is made beside the target.
    static std::string temporary_prefix(const std::string& base);

    // File mode of new outputs: 0666 less the umask. Call once at start-up,
    // before any thread starts (umask can only be read by setting it).
    static void capture_umask();

    // Removes the temporary file of every output of the process that is
    // neither in place nor discarded yet: for a run that ends while jobs are
    // still writing (see main).
    static void discard_all_pending();

  private:
    static constexpr size_t BLOCK = 64 * 1024; // gathered bytes of a new file per write
    size_t write_through(const char* p, size_t n);
    bool flush(); // writes what is gathered; false once the file has failed

    std::string target_;
    std::string final_path_; // target with a symbolic link resolved
    std::string temp_;       // empty when writing in place
    int fd_ = -1;
    bool own_fd_ = false;
    bool failed_ = false;
    std::string error_;
    std::vector<char> pending_; // bytes of a new file not yet written
};

// The directory part of a path ("." when it names none) and the name in it.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

} // namespace lyracli
