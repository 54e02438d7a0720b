// The shape of an MPEG-1 audio frame that every subsystem shares: subbands,
// slots of subband samples, parts and granules, the widths of the fields that
// do not depend on the layer, and the header's mode values.
#pragma once

#include <cstdint>

namespace lyra {

inline constexpr int SUBBANDS = 32;       // subbands of the filterbank, and its new samples per block
inline constexpr int SLOTS_PER_PART = 12; // subband samples one scalefactor covers; a Layer I frame
inline constexpr int LAYER2_PARTS = 3;    // parts of a Layer II frame, each with its own scalefactor
inline constexpr int FRAME_SLOTS = LAYER2_PARTS * SLOTS_PER_PART; // 36, Layer II; Layer I uses 12
inline constexpr int GRANULE_SLOTS = 3; // a Layer II granule: three samples, coded together or apart
inline constexpr int GRANULES_PER_PART = SLOTS_PER_PART / GRANULE_SLOTS;
inline constexpr int GRANULES = LAYER2_PARTS * GRANULES_PER_PART; // 12 per Layer II frame
inline constexpr int FRAME_PCM_SAMPLES = 1152;                    // PCM per channel of a Layer II frame, the longer one

inline constexpr int HEADER_BITS = 32;
inline constexpr int CRC_BITS = 16;
inline constexpr int SCALEFACTOR_BITS = 6;
inline constexpr int SCFSI_BITS = 2;
inline constexpr int LAYER1_ALLOCATION_BITS = 4; // every Layer I subband's allocation field

// The header's mode field.
inline constexpr int32_t MODE_STEREO = 0;
inline constexpr int32_t MODE_JOINT_STEREO = 1;
inline constexpr int32_t MODE_DUAL_CHANNEL = 2;
inline constexpr int32_t MODE_MONO = 3;

} // namespace lyra
