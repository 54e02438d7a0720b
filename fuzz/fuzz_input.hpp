// Draws values from fuzz bytes; once they run out every draw is zero. And an
// arena allocator for the encoder instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

class input {
  public:
    input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32() {
        uint32_t v = 0;
        const size_t n = size_ - pos_ < 4 ? size_ - pos_ : 4;
        std::memcpy(&v, data_ + pos_, n);
        pos_ += n;
        return v;
    }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A value in [0, n).
    uint32_t below(uint32_t n) { return n ? u32() % n : 0; }
    bool flag() { return u8() & 1; }
    const uint8_t* rest(size_t* n) {
        *n = size_ - pos_;
        const uint8_t* p = data_ + pos_;
        pos_ = size_;
        return p;
    }
    size_t remaining() const { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A host allocator over one static block, for one instance at a time: its
// block is no C library block, so releasing it with the C library's free (or
// giving the arena a C library block) traps, and the block's pages stay
// mapped from one input to the next.
struct arena {
    alignas(64) static inline unsigned char memory[1u << 20];
    static inline void* live = nullptr;
    static inline int allocations = 0;
    static void* allocate(size_t n) {
        if (live != nullptr || n > sizeof memory) return nullptr;
        live = memory;
        ++allocations;
        return memory;
    }
    static void release(void* p) {
        if (p == nullptr || p != live) __builtin_trap(); // not the arena's block
        live = nullptr;
    }
};

} // namespace fuzz
