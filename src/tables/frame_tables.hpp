// Frame constants of MPEG-1 audio and of its half-rate extension (the
// header's ID bit 0): bitrates, sample rates, per-layer frame geometry and
// the joint-stereo bounds.
#pragma once

#include <array>
#include <cstdint>

namespace lyra {

// The tables keep their own layout.
// clang-format off

inline constexpr int BITRATE_INDEX_COUNT = 15;
inline constexpr int LAYER_COUNT = 2;
inline constexpr int SAMPLING_FREQUENCY_CODES = 4;
inline constexpr int MODE_EXTENSION_COUNT = 4;

// The bitrate_index table of ISO/IEC 11172-3 (2.4.2.3), kbit/s, by layer - 1
// and index; index 0 (free format) holds 0.
inline constexpr std::array<std::array<int32_t, BITRATE_INDEX_COUNT>, LAYER_COUNT> BITRATE_KBPS = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
}};

// kbit/s of a layer and index; 0 for any pair outside the table, so that a
// caller holding unchecked values never reads past it.
constexpr int32_t bitrate_kbps(int32_t layer, int32_t bitrate_index) {
    if (layer < 1 || layer > LAYER_COUNT || bitrate_index < 0 || bitrate_index >= BITRATE_INDEX_COUNT)
        return 0;
    return BITRATE_KBPS[static_cast<std::size_t>(layer - 1)][static_cast<std::size_t>(bitrate_index)];
}

// The half rates' bitrate table, kbit/s by layer - 1 and index, index 0
// holding 0 as above.
inline constexpr std::array<std::array<int32_t, BITRATE_INDEX_COUNT>, LAYER_COUNT> HALF_RATE_BITRATE_KBPS = {{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};

// kbit/s of a layer and index in the table of a header version (1: the full
// rates, 0: the half rates); 0 outside the tables, as bitrate_kbps.
constexpr int32_t bitrate_kbps(int32_t version, int32_t layer, int32_t bitrate_index) {
    if (version != 0) return bitrate_kbps(layer, bitrate_index);
    if (layer < 1 || layer > LAYER_COUNT || bitrate_index < 0 || bitrate_index >= BITRATE_INDEX_COUNT)
        return 0;
    return HALF_RATE_BITRATE_KBPS[static_cast<std::size_t>(layer - 1)][static_cast<std::size_t>(bitrate_index)];
}

// Sample rates in kHz by the header's sampling_frequency code (3 is reserved),
// at the full rates (version 1) and at the half rates (version 0).
inline constexpr std::array<double, SAMPLING_FREQUENCY_CODES> SAMPLE_RATE_KHZ = {44.1, 48.0, 32.0, 0.0};
inline constexpr std::array<double, SAMPLING_FREQUENCY_CODES> HALF_SAMPLE_RATE_KHZ = {22.05, 24.0, 16.0, 0.0};

constexpr double sample_rate_khz(int32_t version, int32_t sampling_frequency) {
    const auto code = static_cast<std::size_t>(sampling_frequency & 3);
    return version != 0 ? SAMPLE_RATE_KHZ[code] : HALF_SAMPLE_RATE_KHZ[code];
}

// True for the rates of the half-rate extension: 16000, 22050 and 24000 Hz.
constexpr bool is_half_rate(int32_t sample_rate) {
    return sample_rate == 16000 || sample_rate == 22050 || sample_rate == 24000;
}

struct layer_constants {
    int32_t bits_per_slot;       // a slot is 4 bytes in Layer I, 1 byte in Layer II
    int32_t samples_per_frame;   // per channel
    int32_t frame_length_factor; // slots per frame = factor * kbit/s / kHz
};

// By layer - 1.
inline constexpr std::array<layer_constants, LAYER_COUNT> LAYER_CONSTANTS = {{
    {32, 384, 12},
    {8, 1152, 144},
}};

// First jointly coded subband by layer - 1 and mode_extension (the
// intensity-stereo bounds of ISO/IEC 11172-3).
inline constexpr std::array<std::array<int32_t, MODE_EXTENSION_COUNT>, LAYER_COUNT> JOINT_BOUNDS = {{
    {4, 8, 12, 16},
    {4, 8, 12, 16},
}};

// clang-format on

} // namespace lyra
