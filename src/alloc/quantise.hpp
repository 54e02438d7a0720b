// Quantisation of the transmitted subband samples into their codes.
#pragma once

#include "alloc/allocation.hpp"
#include "analysis/scalefactors.hpp"
#include "core/frame_setup.hpp"

namespace lyra {

// The codes of every transmitted sample into a.quantised_samples, from the
// filterbank's samples (channel, slot, subband), the scalefactors and the
// joint stereo frame's combined channel in sc, by a.allocation.
// Subbands without allocation keep their old codes; Layer II gives code 0
// from sblimit on. layer2_quantise works a row of subbands at a time in the
// vector form of fs.kernels, with the codes of its plain form
// (layer2_quantise_reference).
void layer1_quantise(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                     const scale_state& sc);
void layer2_quantise(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                     const scale_state& sc);

} // namespace lyra
