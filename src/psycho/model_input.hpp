// The one shape of a psychoacoustic model, so that the frame driver runs any
// of them in the same place. A model N provides
//
//     void modelN_setup(modelN_state& m, const frame_setup& fs);
//     void modelN_analyse(modelN_state& m, fht_state& hartley, const frame_setup& fs,
//                         const model_input& in, double (*smr)[SUBBANDS]);
//
// The set-up runs at every stream start (pipeline/stream_setup.cpp) after the
// transforms' (fht_setup, spectrum_setup). The analysis runs once per frame for all channels
// of the frame and writes row ch of smr (allocation_state::smr) for every
// channel ch < fs.channels: the signal-to-mask ratio in dB of each subband
// below fs.sblimit. Subbands from sblimit on are not coded, and a model may
// leave them as they are.
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"

namespace lyra {

// What a model reads of a frame, besides its own state.
struct model_input {
    const int16_t (*pcm)[FRAME_PCM_SAMPLES];   // the frame's PCM per channel (gather_state::frame_pcm)
    const double (*max_scalefactor)[SUBBANDS]; // largest scalefactor per channel and subband (scale_state)
};

} // namespace lyra
