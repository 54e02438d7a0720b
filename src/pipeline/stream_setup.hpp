// Per-stream set-up: header fields, frame parameters and the slot arithmetic
// that decides each frame's length.
#pragma once

#include <cstdint>

#include "core/frame_setup.hpp"
#include "lyraenc.h"

struct audio_encoder;

namespace lyra {

// Owned by stream_setup.cpp: frame parameters and slot arithmetic.
struct stream_state {
    frame_setup frame;
    header_fields header;
    frame_choice choice;       // the frame's choices: from the stream start, then by pipeline/frame_driver.cpp
    int32_t bits_per_slot;     // 32 (Layer I) or 8 (Layer II)
    int32_t samples_per_frame; // 384 (Layer I) or 1152 (Layer II)
    int32_t whole_slots;       // integer part of avg_slots
    double avg_slots;          // exact average slots per frame
    double frac_slots;         // the fraction that padding makes up over time (pipeline/frame_driver.cpp)
};

// The stream start: header fields, frame_setup (with the kernel form this
// processor runs) and the slot arithmetic, then every subsystem's own set-up
// or reset. 0 on success, 2 for a sample rate without a header code (after
// A001).
int32_t stream_setup(audio_encoder& enc);

// Chooses the Layer II allocation table from the per-channel bitrate and the
// sample rate; returns its sblimit.
int32_t choose_alloc_table(frame_setup& fs, int32_t kbps, int32_t sample_rate_hz);

// The joint-stereo bound of a layer and mode_extension.
int32_t joint_bound_for(int32_t layer, int32_t mode_extension);

} // namespace lyra
