// The bytes of a stream as the checker sees them: read once from the start,
// kept from the oldest offset the checker still needs up to as far as it
// has looked ahead. Its memory is what the checker asks for at once (a
// frame, or the lookahead of a stream of unknown length), however long the
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream_check.hpp"

namespace lyracli::detail {

class byte_window {
  public:
    explicit byte_window(byte_source& in) : in_(in) {}

    // Bytes [pos, pos + n) present as far as the input has them: how many are,
    // from pos on (pos is never below what was released).
    size_t have(uint64_t pos, size_t n) {
        if (pos >= base_ && pos + n <= base_ + fill_) return n;
        return fill(pos, n);
    }
    const uint8_t* at(uint64_t pos) const { return buf_.get() + (pos - base_); }
    uint8_t byte(uint64_t pos) const { return buf_[static_cast<size_t>(pos - base_)]; }
    // Bytes before `pos` are no longer needed.
    void release(uint64_t pos) {
        if (pos > keep_) keep_ = pos;
    }
    bool ended() const { return ended_; }   // the input's end has been read
    bool failed() const { return failed_; } // ... and it ended early
    uint64_t read_bytes() const { return base_ + fill_; }
    // Copies bytes at an offset that the window still holds; false when it does not.
    bool copy(uint64_t pos, uint8_t* p, size_t n) const;

  private:
    size_t fill(uint64_t pos, size_t n);
    void make_room(uint64_t pos);

    byte_source& in_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t size_ = 0;     // of buf_
    uint64_t base_ = 0;   // offset of buf_[0]
    size_t fill_ = 0;     // bytes in buf_
    size_t least_ = 4096; // the least room a read is given; grows up to a block with the reads that fill it
    uint64_t keep_ = 0;
    bool ended_ = false, failed_ = false;
};

} // namespace lyracli::detail
