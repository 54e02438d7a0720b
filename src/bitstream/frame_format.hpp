// Frame layout of Layer I and Layer II: header word, CRC-16, allocation
// fields, scale information and the sample codes.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

struct frame_setup;

// Feeds the n low bits of value into the CRC register; returns the new register (16 bits).
uint32_t crc16_update(uint32_t value, int n, uint32_t crc);

// CRC-16 of a frame from its header fields, final allocation (and scfsi).
uint32_t crc_l1(const frame_setup& fs, const int32_t (*allocation)[32]);
uint32_t crc_l2(const frame_setup& fs, const int32_t (*allocation)[32], const int32_t (*scfsi)[32]);

// The 32-bit header word of the current header fields.
uint32_t header_word(const frame_setup& fs);

void put_frame_header(audio_encoder& enc);
void put_allocation_l1(audio_encoder& enc);
void put_allocation_l2(audio_encoder& enc);
void put_scalefactors_l1(audio_encoder& enc);
void put_scale_info_l2(audio_encoder& enc);
void pack_samples_l1(audio_encoder& enc);
void pack_samples_l2(audio_encoder& enc);

} // namespace lyra
