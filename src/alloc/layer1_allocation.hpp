// Layer I joint-stereo bound choice and greedy bit allocation.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

void layer1_allocate(audio_encoder& enc);
int32_t layer1_bits_for_no_noise(const audio_encoder& enc);
void layer1_greedy_allocation(audio_encoder& enc);

} // namespace lyra
