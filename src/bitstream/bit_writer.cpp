// The bit writer over the host's out_stream.
//
// Bytes are assembled most significant bit first in the low 8 bits of
// `bit_acc` and stored into the buffer the stream lent last. A buffer is
// handed back (commit) and replaced (get_buffer) when it is full, at every
// frame end, and whenever a caller needs more room than is left. The stream
// promises buffers of the size it asks for, which may differ from call to call;
// `room` keeps the size of the buffer held now, capped at the size read at
// open, and every "buffer full" decision uses it, so the writer never stores
// past what was lent. Where the exchanges fall does not change the bytes
// delivered, only how they are split among buffers.
#include "bitstream/bit_writer.hpp"

namespace lyra {

namespace {

// A writer that was never opened has no valid bit position; start it aligned
// rather than loop on an empty byte.
inline void keep_position_valid(bit_writer& w) {
    if (w.bits_left < 1 || w.bits_left > 8) w.bits_left = 8;
}

// Puts the n (1..32) low bits of value, most significant first. The bits
// enter the accumulator in runs that end where a byte completes; bit_acc ends
// up as one shift and OR per bit would leave it.
inline void put_low_bits(bit_writer& w, uint32_t value, int n) {
    int left = n;
    while (left > 0) {
        const int k = left < w.bits_left ? left : w.bits_left;
        left -= k;
        const uint32_t run = (value >> left) & ((1u << k) - 1u);
        w.bit_acc = (w.bit_acc << k) | run;
        w.bits_left -= k;
        if (w.bits_left == 0) {
            bw_store_byte(w, w.bit_acc & 0xFFu);
            w.bits_left = 8;
        }
    }
}

inline void align_with_zeros(bit_writer& w) {
    keep_position_valid(w);
    if (w.bits_left != 8) bw_put_bits(w, 0, w.bits_left);
}

} // namespace

int32_t bw_open(bit_writer& w, out_stream* stream) {
    w.stream = stream;
    w.capacity = stream != nullptr ? stream->buffer_size(stream) : 0;
    w.buffer = nullptr;
    w.room = 0;
    w.filled = 0;
    w.bits_left = 8;
    w.bit_acc = 0;
    w.bit_count = 0;
    // A stream without a usable buffer size could only be written out of bounds.
    w.failed = w.capacity <= 0 ? 1 : 0;
    return w.failed;
}

void bw_store_byte(bit_writer& w, uint32_t byte) {
    if (w.failed) return;
    if (w.buffer == nullptr) {
        bw_exchange(w);
        if (w.failed) return;
    }
    w.buffer[w.filled] = static_cast<uint8_t>(byte);
    w.filled += 1;
    // A full buffer goes back at once, not at the next byte.
    if (w.filled >= w.room) bw_exchange(w);
}

void bw_put_bits(bit_writer& w, uint32_t value, int n) {
    if (n <= 0) return;
    keep_position_valid(w);
    // Wider fields than the value has bits are its leading zeros.
    for (int extra = n - 32; extra > 0; extra -= 32)
        put_low_bits(w, 0, extra < 32 ? extra : 32);
    put_low_bits(w, value, n < 32 ? n : 32);
    // Counted also when the bytes were dropped.
    w.bit_count += static_cast<uint64_t>(n);
}

void bw_put_bit(bit_writer& w, uint32_t bit) {
    bw_put_bits(w, bit & 1u, 1);
}

void bw_put_zeros(bit_writer& w, int32_t n) {
    bw_put_bits(w, 0, n);
}

// Room asked for before a section is packed straight into the buffer.
constexpr int32_t SECTION_RESERVE = 1024;

bw_section bw_begin_section(bit_writer& w, uint64_t total_bits) {
    keep_position_valid(w);
    // An exchange unless more than the reserve is left. A stream lending
    // buffers of the reserve or fewer bytes leaves less room even then,
    // which `fits` below sees.
    if (!w.failed && (w.buffer == nullptr || w.filled + SECTION_RESERVE >= w.room)) bw_exchange(w);
    bw_section section;
    section.pending = 8 - w.bits_left;
    section.pending_bits = w.bit_acc & ((1u << section.pending) - 1u);
    const uint64_t bytes = (static_cast<uint64_t>(section.pending) + total_bits) / 8;
    // The buffer must not fill up completely on the direct path: a full
    // buffer is exchanged at once, which only bw_store_byte does.
    const bool fits =
        !w.failed && w.buffer != nullptr && w.room > w.filled && bytes < static_cast<uint64_t>(w.room - w.filled);
    section.direct = fits ? w.buffer + w.filled : nullptr;
    section.direct_room = fits ? w.room - w.filled : 0;
    return section;
}

void bw_end_section(bit_writer& w, const bw_section& section, uint32_t acc, int pending, uint64_t total_bits) {
    if (section.direct != nullptr)
        w.filled += static_cast<int32_t>((static_cast<uint64_t>(section.pending) + total_bits) / 8);
    w.bit_acc = acc & ((1u << pending) - 1u);
    w.bits_left = 8 - pending;
    w.bit_count += total_bits;
}

void bw_put_header(bit_writer& w, uint32_t word, const header_fields* fields) {
    align_with_zeros(w);
    // The mark comes before the word is stored, at the byte the word will start at.
    if (w.stream != nullptr)
        w.stream->mark(w.stream, w.filled, MARK_FRAME_HEADER, fields, static_cast<int32_t>(sizeof(header_fields)));
    if (w.failed) return; // neither stored nor counted
    if (w.buffer == nullptr || w.filled + 4 >= w.room) {
        bw_exchange(w);
        if (w.failed) return;
    }
    if (w.filled + 4 < w.room) {
        uint8_t* out = w.buffer + w.filled;
        out[0] = static_cast<uint8_t>(word >> 24);
        out[1] = static_cast<uint8_t>(word >> 16);
        out[2] = static_cast<uint8_t>(word >> 8);
        out[3] = static_cast<uint8_t>(word);
        w.filled += 4;
    } else {
        // Buffers of four bytes or fewer take the word byte by byte.
        for (int shift = 24; shift >= 0; shift -= 8)
            bw_store_byte(w, (word >> shift) & 0xFFu);
    }
    w.bit_count += 32;
}

void bw_end_frame(bit_writer& w, const frame_info* info) {
    align_with_zeros(w);
    // Always, so that the frame's bytes are delivered before its end is marked
    // and the next frame starts at position 0 of a fresh buffer.
    bw_exchange(w);
    if (w.stream != nullptr)
        w.stream->mark(w.stream, w.filled, MARK_FRAME_END, info, static_cast<int32_t>(sizeof(frame_info)));
}

void bw_close(bit_writer& w) {
    if (w.stream != nullptr) {
        // A pending partial byte is not delivered; the buffer lent last stays the stream's.
        if (w.filled > 0 && !w.failed) w.stream->commit(w.stream, w.filled);
        w.filled = 0;
        w.stream = nullptr;
    }
    w.buffer = nullptr;
    w.room = 0;
}

void bw_exchange(bit_writer& w) {
    out_stream* s = w.stream;
    if (s == nullptr) {
        // Closed: there is nobody to deliver to.
        w.failed = 1;
        w.buffer = nullptr;
        w.room = 0;
        w.filled = 0;
        return;
    }
    // Both steps run even when the commit was refused.
    const int32_t count = w.filled;
    if (s->commit(s, count) != count) w.failed = 1;
    const int32_t size = s->buffer_size(s);
    if (size <= 0) {
        // No buffer can be asked for with a size of nothing.
        w.failed = 1;
        w.buffer = nullptr;
        w.room = 0;
    } else {
        w.buffer = static_cast<uint8_t*>(s->get_buffer(s, size));
        w.room = size < w.capacity ? size : w.capacity;
        if (w.buffer == nullptr || w.room <= 0) {
            w.failed = 1;
            w.room = 0;
        }
    }
    w.filled = 0;
}

} // namespace lyra
