// The frame driver: the per-frame loop behind lyraEncPutBytes and the end of a stream.
#pragma once

#include <cstdint>

#include "alloc/allocation.hpp"

struct audio_encoder;

namespace lyra {

struct stream_state;

// Owned by frame_driver.cpp, the one owner of each frame's header: its
// padding (from the stream's slot arithmetic) and its joint-stereo mode (the
// allocation's decision).
struct driver_state {
    double slot_lag;          // padding accumulator: slots owed behind the average
    int32_t extra_slot;       // 1 when the current frame carries the padding slot
    int32_t frame_count;      // frames begun in this stream
    uint32_t frame_bits;      // bits written for the last frame
    double total_bits;        // bits written in this stream
    int32_t failure_reported; // A002 has been sent in this stream
};

// Stream start, after the slot arithmetic of st: no frame yet.
void driver_reset(driver_state& d, const stream_state& st);

// A frame's joint decision into its header and its frame choice, which the
// later steps of the frame read through frame_setup.
void store_joint_choice(stream_state& st, const joint_choice& joint);

// 0 when the input is used up, 2 when the writer has failed. A null pcm means flush.
int32_t encode_frames(audio_encoder& enc, const void* pcm, uint32_t byte_count, int32_t flush);

// Ends a stream: abort 0 encodes the pending samples and reports statistics.
void end_stream(audio_encoder& enc, int32_t abort);

} // namespace lyra
