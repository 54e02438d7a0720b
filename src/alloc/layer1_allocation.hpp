// Layer I joint-stereo bound choice and greedy bit allocation.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

void layer1_allocate(audio_encoder& enc);
int32_t layer1_bits_for_no_noise(const audio_encoder& enc);
// The greedy loop: bits per sample by smallest MNR until the frame is full.
// layer1_greedy_allocation_reference scans every place at each step
// (greedy_selection::scan_form);
// layer1_greedy_allocation gives the same allocation and leftover bits with
// the vector selection of alloc/greedy_selection.hpp.
void layer1_greedy_allocation(audio_encoder& enc);
void layer1_greedy_allocation_reference(audio_encoder& enc);

} // namespace lyra
