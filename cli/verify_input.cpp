/*
 * Reads an input through a descriptor in one of two ways, settled by open(): a regular file whose
 * offset lies within it gets a size and is read at positions counted here, while other inputs keep
 * a size of -1 and are polled and read as bytes arrive. open() has to succeed before any read. The
 * first error or stop sticks, so later calls of read() return -1 at once. error() belongs after
 * the last read, since it compares the file with the state that open() recorded.
 */
#include "verify_input.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lyracli {

namespace {
const char* const changed = "the file changed while it was read";
} // namespace

verify_input::~verify_input() {
    // Standard input is borrowed, so its descriptor stays open for the process.
    if (own_) ::close(fd_);
}

bool verify_input::open(const std::string& path, std::string& error) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    own_ = path != "-";
    if (::fstat(fd_, &opened_) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISREG(opened_.st_mode)) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at >= 0 && at <= opened_.st_size) {
            size_ = opened_.st_size - at;
            start_ = static_cast<uint64_t>(at);
        }
    }
    return true;
}

long verify_input::read(uint8_t* p, size_t n) {
    if (!error_.empty() || stopped_) return -1;
    if (size_ >= 0) {
        const uint64_t left = static_cast<uint64_t>(size_) - pos_;
        // With a size of 10000 and 8192 bytes read, a request for 4096 is cut to 1808.
        if (left < n) n = static_cast<size_t>(left);
        if (n == 0) return 0;
    }
    for (;;) {
        if (stop_.load() != 0) {
            stopped_ = true;
            return -1;
        }
        if (size_ < 0) {
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, 250);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        // pread leaves the descriptor's own offset alone, so read_at() can look at the file's end
        // between two sequential reads without moving them.
        const ssize_t got = size_ >= 0 ? ::pread(fd_, p, n, static_cast<off_t>(start_ + pos_)) : ::read(fd_, p, n);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            error_ = std::strerror(errno);
            return -1;
        }
        // The cut above left at least one byte due, so an end here means the file shrank.
        if (got == 0 && size_ >= 0) {
            error_ = changed;
            return -1;
        }
        pos_ += static_cast<uint64_t>(got);
        return static_cast<long>(got);
    }
}

bool verify_input::read_at(uint64_t offset, uint8_t* p, size_t n) {
    // Subtracting from the size, once the offset is known to be within it, cannot wrap as offset +
    // n could.
    if (size_ < 0 || offset > static_cast<uint64_t>(size_) || n > static_cast<uint64_t>(size_) - offset) return false;
    while (n > 0) {
        const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(start_ + offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::string verify_input::error() {
    if (error_.empty() && !stopped_ && size_ >= 0) {
        struct stat now {};
        if (::fstat(fd_, &now) != 0 || now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
            error_ = changed;
    }
    return error_;
}

} // namespace lyracli
