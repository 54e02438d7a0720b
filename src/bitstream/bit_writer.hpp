// The bit writer: packs bit fields most significant bit first into buffers
// lent by the host's out_stream, marks frame headers and frame ends, and turns
// any refusal by the stream into a sticky failure flag.
#pragma once

#include <cstdint>

#include "lyraenc.h"

namespace lyra {

struct bit_writer;

using bw_put_header_fn = void (*)(bit_writer* w, uint32_t word, const header_fields* fields);
using bw_end_frame_fn = void (*)(bit_writer* w, const frame_info* info);
using bw_close_fn = void (*)(bit_writer* w);
using bw_exchange_fn = void (*)(bit_writer* w);
using bw_release_fn = void (*)(out_stream* stream);

struct bit_writer {
    uint8_t* buffer;     // buffer currently lent by the stream; null before the first exchange
    int32_t capacity;    // buffer size read at open; no buffer is used beyond it
    out_stream* stream;  // null after close
    // Operation slots, installed by bw_open.
    bw_put_header_fn put_header;
    bw_end_frame_fn end_frame;
    bw_close_fn close;
    bw_exchange_fn exchange;
    bw_release_fn release;
    uint32_t bit_acc;    // new bits enter at bit 0; the byte being assembled is the low 8 bits
    int32_t filled;      // bytes stored in buffer and not yet committed
    int32_t bits_left;   // free bit positions in the byte being assembled (8 = aligned)
    uint64_t bit_count;  // bits put since open, alignment bits included
    int32_t failed;      // sticky: the stream refused bytes or a buffer
    int32_t room;        // usable size of the current buffer: the size asked for, at most capacity
};

// Attaches the writer to the stream and reads the buffer size; no buffer is
// requested yet. Returns `failed`: nonzero when the stream reports no usable size.
int32_t bw_open(bit_writer& w, out_stream* stream);
void bw_put_bits(bit_writer& w, uint32_t value, int n);
void bw_put_bit(bit_writer& w, uint32_t bit);
// Exchanges the buffer unless more than n bytes of room follow `filled`;
// returns `failed`. A stream lending buffers of n bytes or fewer leaves less
// room than asked for even after the exchange, so callers that write straight
// into `buffer` check `room` - `filled` themselves.
int32_t bw_reserve(bit_writer& w, int32_t n);
// Stores one finished byte as a full byte of bw_put_bits would: dropped once
// failed, a buffer fetched first when none is held, an exchange when it fills.
void bw_store_byte(bit_writer& w, uint32_t byte);

void bw_put_header(bit_writer* w, uint32_t word, const header_fields* fields);
void bw_end_frame(bit_writer* w, const frame_info* info);
void bw_close(bit_writer* w);
void bw_exchange(bit_writer* w);
void bw_release(out_stream* stream);

} // namespace lyra
