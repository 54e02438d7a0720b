// Gathering of host PCM of any buffer size into whole frames.
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"
#include "core/kernels.hpp"

namespace lyra {

inline constexpr int STAGE_VALUES = 2 * FRAME_PCM_SAMPLES;

// Owned by gather.cpp.
struct gather_state {
    uint32_t input_pos;  // next byte to take from the current input buffer
    uint32_t stage_fill; // values in stage
    // A call may end in the middle of a 16-bit value: its odd last byte waits
    // here and pairs with the next call's first byte, so that no call size
    // changes the samples.
    uint32_t carry_pending;
    uint8_t carry_byte;
    int16_t stage[STAGE_VALUES];             // values gathered towards the next frame, interleaved
    int16_t frame_pcm[2][FRAME_PCM_SAMPLES]; // the frame being encoded, one row per channel
};

// Takes 16-bit native-order values from pcm (any alignment) until a frame is
// complete; returns the frame unit N when a frame has been delivered into
// frame_pcm (stereo rows split by k's form), else 0. With flush the stage is
// completed with zeros.
uint32_t gather_frame(gather_state& g, const kernel_table& k, int32_t channels, int32_t layer, const void* pcm,
                      uint32_t byte_count, int32_t flush);

// The end of the input: drops a lone byte, as a flush does, and returns the
// values that complete the last sample (1 when a left value waits for its
// right one, else 0).
uint32_t gather_end_input(gather_state& g, int32_t channels);

// Stream start: nothing gathered, no byte waiting, a silent frame.
void gather_reset(gather_state& g);

} // namespace lyra
