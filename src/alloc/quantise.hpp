// Quantisation of the transmitted subband samples into their codes.
#pragma once

struct audio_encoder;

namespace lyra {

void layer1_quantise(audio_encoder& enc);
void layer2_quantise(audio_encoder& enc);

} // namespace lyra
