// The bit writer: packs bit fields most significant bit first into buffers
// lent by the host's out_stream, marks frame headers and frame ends, and turns
// any refusal by the stream into a sticky failure flag.
#pragma once

#include <cstdint>

#include "lyraenc.h"

namespace lyra {

struct bit_writer {
    uint8_t* buffer;    // buffer currently lent by the stream; null before the first exchange
    int32_t capacity;   // buffer size read at open; no buffer is used beyond it
    out_stream* stream; // null after close
    uint32_t bit_acc;   // new bits enter at bit 0; the byte being assembled is the low 8 bits
    int32_t filled;     // bytes stored in buffer and not yet committed
    int32_t bits_left;  // free bit positions in the byte being assembled (8 = aligned)
    uint64_t bit_count; // bits put since open, alignment bits included
    int32_t failed;     // sticky: the stream refused bytes or a buffer
    int32_t room;       // usable size of the current buffer: the size asked for, at most capacity
};

// Attaches the writer to the stream and reads the buffer size; no buffer is
// requested yet. Returns `failed`: nonzero when the stream reports no usable size.
int32_t bw_open(bit_writer& w, out_stream* stream);
void bw_put_bits(bit_writer& w, uint32_t value, int n);
void bw_put_bit(bit_writer& w, uint32_t bit);
// n zero bits (n <= 0: none): the fill that brings a frame to its slot count.
void bw_put_zeros(bit_writer& w, int32_t n);
// Stores one finished byte as a full byte of bw_put_bits would: dropped once
// failed, a buffer fetched first when none is held, an exchange when it fills.
void bw_store_byte(bit_writer& w, uint32_t byte);

// A section of total_bits bits that a caller packs itself, byte by byte,
// with the bits of the byte being assembled in front (the sample codes).
// bw_begin_section hands out those `pending` (0..7) bits and, when the
// section's bytes fit in the room of the buffer held (after an exchange when
// little is left), where they go; otherwise `direct` is null and each byte
// goes through bw_store_byte. bw_end_section takes back the bits that are
// still pending and leaves the writer as bw_put_bits would have.
struct bw_section {
    uint8_t* direct;
    int32_t direct_room; // bytes of the lent buffer from direct on; 0 without direct
    uint32_t pending_bits;
    int pending;
};
bw_section bw_begin_section(bit_writer& w, uint64_t total_bits);
void bw_end_section(bit_writer& w, const bw_section& section, uint32_t acc, int pending, uint64_t total_bits);

// Aligns with zero bits, marks the header at the byte it starts at and
// stores its 32-bit word.
void bw_put_header(bit_writer& w, uint32_t word, const header_fields* fields);
// Aligns with zero bits, delivers the frame's bytes and marks its end.
void bw_end_frame(bit_writer& w, const frame_info* info);
// Delivers the whole bytes held and detaches from the stream.
void bw_close(bit_writer& w);
// Hands the buffer back (commit) and asks for a new one (get_buffer).
void bw_exchange(bit_writer& w);

} // namespace lyra
