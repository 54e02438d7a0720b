// Frame layout of Layer I and Layer II: header word, CRC-16, allocation
// fields, scale information and the sample codes.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.hpp"
#include "core/frame_geometry.hpp"
#include "core/frame_setup.hpp"

namespace lyra {

// Feeds the n low bits of value into the CRC register; returns the new register (16 bits).
uint32_t crc16_update(uint32_t value, int n, uint32_t crc);

// CRC-16 of a frame from its header fields, final allocation (and scfsi).
uint32_t crc_l1(const frame_setup& fs, const int32_t (*allocation)[32]);
uint32_t crc_l2(const frame_setup& fs, const int32_t (*allocation)[32], const int32_t (*scfsi)[32]);

// The 32-bit header word of the current header fields.
uint32_t header_word(const frame_setup& fs);

// The sections of a frame in their order, each from the frame's allocation
// (channel, subband), scfsi (channel, subband), scalefactor indices
// (channel, part, subband) and sample codes (channel, slot, subband).
void put_frame_header(bit_writer& w, const frame_setup& fs);
void put_allocation_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS]);
void put_allocation_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS]);
void put_scalefactors_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                         const uint32_t (*scalefactor_index)[3][SUBBANDS]);
void put_scale_info_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                       const int32_t (*scfsi)[SUBBANDS], const uint32_t (*scalefactor_index)[3][SUBBANDS]);
void pack_samples_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                     const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS]);
void pack_samples_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                     const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS]);

} // namespace lyra
