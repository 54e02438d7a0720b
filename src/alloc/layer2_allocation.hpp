// Layer II joint-stereo bound choice and greedy bit allocation.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

void layer2_allocate(audio_encoder& enc);
int32_t layer2_bits_for_no_noise(const audio_encoder& enc);
void layer2_greedy_allocation(audio_encoder& enc);
// The plain form of the greedy loop, which scans every channel and subband for
// each step (greedy_selection::scan_form); layer2_greedy_allocation gives the
// same allocation and leftover bits with the vector selection of
// alloc/greedy_selection.hpp.
void layer2_greedy_allocation_reference(audio_encoder& enc);

} // namespace lyra
