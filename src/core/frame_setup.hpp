// The stream's set-up as every step of a frame reads it, made by the stream
// start (pipeline/stream_setup.cpp).
#pragma once

#include <cstdint>

#include "core/kernels.hpp"
#include "lyraenc.h"
#include "tables/layer2_alloc_tables.hpp"

namespace lyra {

// What the frame driver (pipeline/frame_driver.cpp) chooses for each frame
// before the frame's later steps read it, beside the header fields it also
// writes (mode, mode_extension, padding): the joint-stereo bound of the
// allocation's decision.
struct frame_choice {
    int32_t joint_bound; // first jointly coded subband; sblimit when none
};

// Fixed for the stream by its start. The frame's own values are read
// through it: the header fields (header->mode is the frame's mode) and the
// frame's choice, both written by the frame driver alone.
struct frame_setup {
    const header_fields* header;           // the instance's header fields
    const frame_choice* choice;            // the instance's frame choice
    int32_t configured_mode;               // the settings' mode; header->mode is the frame's
    const layer2_alloc_table* alloc_table; // Layer II allocation table, null for Layer I
    int32_t channels;                      // 1 for mono, else 2
    int32_t sblimit;                       // subbands coded: 32 (Layer I), 27/30/8/12 (Layer II)
    int32_t sample_rate;                   // Hz: 32000, 44100, 48000 or a half rate (16000, 22050, 24000)
    const kernel_table* kernels;           // the forms of the kernels every step runs
};

} // namespace lyra
