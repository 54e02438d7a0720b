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

size_t byte_window::fill(uint64_t pos, size_t n) {
    for (;;) {
        const uint64_t top = base_ + fill_;
        if (pos + n <= top) return n;
        if (ended_) return pos >= top ? 0 : static_cast<size_t>(top - pos);
        if (buf_.size() - fill_ < block) {
            // Drop what is no longer needed; grow only for what is.
            const uint64_t keep = std::min(keep_, pos);
            const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep > base_ ? keep - base_ : 0, fill_));
            if (drop) {
                std::memmove(buf_.data(), buf_.data() + drop, fill_ - drop);
                fill_ -= drop;
                base_ += drop;
            }
            if (buf_.size() - fill_ < block) buf_.resize(fill_ + 2 * block);
        }
        const long got = in_.read(buf_.data() + fill_, buf_.size() - fill_);
        if (got <= 0) {
            ended_ = true;
            failed_ = got < 0;
            continue;
        }
        fill_ += static_cast<size_t>(got);
        // Bytes skipped unseen (the inside of a long tag) need no room.
        if (keep_ >= base_ + fill_) {
            base_ += fill_;
            fill_ = 0;
        }
    }
}

} // namespace detail
} // namespace lyracli
