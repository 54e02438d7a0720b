#include "stream_window.hpp"

#include <algorithm>
#include <cstring>

namespace lyracli {

bool byte_source::read_at(uint64_t, uint8_t*, size_t) {
    return false;
}

long memory_source::read(uint8_t* p, size_t n) {
    const size_t count = std::min(n, n_ - pos_);
    if (count) std::memcpy(p, d_ + pos_, count);
    pos_ += count;
    return static_cast<long>(count);
}

bool memory_source::read_at(uint64_t offset, uint8_t* p, size_t n) {
    if (!sized_ || offset > n_ || n > n_ - offset) return false;
    if (n) std::memcpy(p, d_ + offset, n);
    return true;
}

namespace detail {

namespace {
constexpr size_t block = 64 * 1024; // bytes read at once
} // namespace

bool byte_window::copy(uint64_t pos, uint8_t* p, size_t n) const {
    if (pos < base_ || pos + n > base_ + fill_) return false;
    if (n) std::memcpy(p, at(pos), n);
    return true;
}

// Room for a read at the end of the buffer: what is no longer needed is
// dropped when that frees half of it, else the buffer doubles, so that each
// byte is moved about once and the buffer is at most about twice what the
// checker holds.
void byte_window::make_room(uint64_t pos) {
    if (size_ - fill_ >= least_) return;
    const uint64_t keep = std::min(keep_, pos);
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep > base_ ? keep - base_ : 0, fill_));
    if (drop > 0 && drop >= size_ / 2) {
        std::memmove(buf_.get(), buf_.get() + drop, fill_ - drop);
        fill_ -= drop;
        base_ += drop;
    }
    if (size_ - fill_ >= least_) return;
    const size_t size = std::max(2 * size_, fill_ + least_);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
    if (fill_) std::memcpy(grown.get(), buf_.get(), fill_);
    buf_ = std::move(grown);
    size_ = size;
}

size_t byte_window::fill(uint64_t pos, size_t n) {
    for (;;) {
        const uint64_t top = base_ + fill_;
        if (pos + n <= top) return n;
        if (ended_) return pos >= top ? 0 : static_cast<size_t>(top - pos);
        make_room(pos);
        const size_t room = size_ - fill_;
        const long got = in_.read(buf_.get() + fill_, room);
        if (got <= 0) {
            ended_ = true;
            failed_ = got < 0;
            continue;
        }
        fill_ += static_cast<size_t>(got);
        if (static_cast<size_t>(got) == room && least_ < block) least_ *= 2;
        // Bytes skipped unseen (the inside of a long tag) need no room.
        if (keep_ >= base_ + fill_) {
            base_ += fill_;
            fill_ = 0;
        }
    }
}

} // namespace detail
} // namespace lyracli
