#include "output_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyracli {
namespace {

mode_t g_new_file_mode = 0644;

// The temporary files of the process that are neither in place nor removed.
std::mutex g_pending_lock;
std::vector<std::string> g_pending;

void add_pending(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_pending_lock);
    g_pending.push_back(path);
}

void forget_pending(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_pending_lock);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it)
        if (*it == path) {
            g_pending.erase(it);
            return;
        }
}

} // namespace

void output_file::discard_all_pending() {
    std::lock_guard<std::mutex> guard(g_pending_lock);
    for (const std::string& path : g_pending)
        ::unlink(path.c_str());
    g_pending.clear();
}

std::string dir_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void output_file::capture_umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    g_new_file_mode = 0666 & ~mask;
}

std::string output_file::temporary_prefix(const std::string& base) {
    return "." + base + ".lyraenc-";
}

output_file::~output_file() {
    if (fd_ >= 0 || !temp_.empty()) discard();
}

bool output_file::open(const std::string& target, std::string& error) {
    target_ = target;
    failed_ = false;
    if (target == "-") {
        fd_ = STDOUT_FILENO;
        own_fd_ = false;
        return true;
    }
    final_path_ = target;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Write through the link to the file it points at; a link that
        // leads nowhere is refused rather than replaced by a file.
        char resolved[PATH_MAX];
        if (!::realpath(target.c_str(), resolved)) {
            error = errno == ELOOP    ? "a loop of symbolic links"
                    : errno == ENOENT ? "a symbolic link to nothing (its target does not exist)"
                                      : "a symbolic link that cannot be followed: " + std::string(std::strerror(errno));
            return false;
        }
        final_path_ = resolved;
    }
    bool replacing = false;
    if (::stat(final_path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return false;
        }
        replacing = S_ISREG(st.st_mode);
        if (replacing) {
            // A file the process may not write is not replaced: in a
            // directory it may write, the rename would swap a read-only
            // file, or another user's, for one of its own.
            const int probe = ::open(final_path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (probe < 0) {
                error = std::strerror(errno);
                return false;
            }
            ::close(probe);
        } else {
            fd_ = ::open(final_path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                error = std::strerror(errno);
                return false;
            }
            own_fd_ = true;
            return true;
        }
    }
    std::string pattern = dir_of(final_path_) + "/" + temporary_prefix(base_of(final_path_)) + "XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    own_fd_ = true;
    temp_ = pattern;
    add_pending(temp_);
    pending_.reserve(BLOCK);
    if (replacing) {
        // The new file takes the place of the old one with its owner, group
        // and mode, as far as this process may set them (owner first: a
        // change of owner clears the set-id bits).
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            const int group_only = ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
            (void)group_only; // when neither may be set, the new file stays the process's own
        }
        ::fchmod(fd_, st.st_mode & 07777);
    } else {
        ::fchmod(fd_, g_new_file_mode);
    }
    return true;
}

size_t output_file::write_through(const char* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            error_ = std::strerror(errno);
            break;
        }
        if (w == 0) {
            failed_ = true;
            error_ = "nothing written";
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

bool output_file::flush() {
    if (pending_.empty()) return !failed_;
    const size_t n = pending_.size();
    const bool ok = write_through(pending_.data(), n) == n;
    pending_.clear();
    return ok;
}

size_t output_file::write(const void* data, size_t n) {
    if (failed_ || fd_ < 0) return 0;
    const char* p = static_cast<const char*>(data);
    // Devices and pipes are written at once, so that a refusal (a full
    // device, a reader that went away) is seen at the frame it belongs to.
    // A new file is gathered in blocks: its bytes count only once it is put
    // in place, and a frame per system call costs every job of a batch.
    if (temp_.empty()) return write_through(p, n);
    if (pending_.size() + n > BLOCK && !flush()) return 0;
    if (n >= BLOCK) return write_through(p, n);
    pending_.insert(pending_.end(), p, p + n);
    return n;
}

bool output_file::commit(std::string& error) {
    if (!failed_ && fd_ >= 0) flush();
    if (failed_) {
        error = error_;
        discard();
        return false;
    }
    if (own_fd_ && fd_ >= 0) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error = std::strerror(errno);
            discard();
            return false;
        }
    }
    fd_ = -1;
    if (!temp_.empty()) {
        forget_pending(temp_);
        if (::rename(temp_.c_str(), final_path_.c_str()) != 0) {
            error = std::strerror(errno);
            discard();
            return false;
        }
        temp_.clear();
    }
    return true;
}

void output_file::discard() {
    pending_.clear();
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        forget_pending(temp_);
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace lyracli
