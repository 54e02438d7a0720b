// What model 2's set-up (psycho/model2_setup.cpp) and its analysis
// (psycho/model2.cpp) share: the block's geometry, the limits of the spread
// unpredictability, the threshold ceiling, and the factor a partition's
// threshold takes from its tonality.
#pragma once

#include <cmath>

#include "psycho/model2.hpp"
#include "tables/model2_tables.hpp"

namespace lyra {
namespace model2_internal {

constexpr int BLOCK = 1024;
constexpr int LINES = MODEL2_LINES;
constexpr int PARTITIONS = MODEL2_PARTITIONS;

static_assert(MODEL2_TABLE_LINES == LINES);
static_assert(MODEL2_HISTORY >= 1056);
static_assert(MODEL2_BLOCK_LANES >= 2 * 2); // two channels of two blocks

constexpr double NMT_DB = 5.5;
constexpr double THRESHOLD_CEILING = 60802371420160.0; // about 96 dB on the spectrum's energy scale
constexpr double LOG10_E = 0.434294482;
constexpr double LOG10_2 = 0.301029996;
constexpr double NEPER_PER_DB_POWER = 0.2302585093; // 10^(-x/10) = e^(-0.2302585093 x)
constexpr double TONALITY_LOW = 0.05;               // the limits of the spread unpredictability
constexpr double TONALITY_HIGH = 0.5;

// Tonality index tb = -log10(2 cb) in [0, 1], required SNR between NMT and
// the partition's TMN, held at least at the minimum SNR of its rate.
inline double required_snr(const model2_state& m, int b, double c) {
    const double tb = -LOG10_E * std::log(c) - LOG10_2;
    const double snr = tb * m.partition_tmn[b] + (1.0 - tb) * NMT_DB;
    const int index = static_cast<int>(m.partition_bark[b] + 0.5);
    const double least = MIN_SNR_TABLE[static_cast<std::size_t>(index)];
    return snr < least ? least : snr;
}

// The factor 10^(-SNR/10) of a partition whose spread unpredictability is c.
inline double threshold_factor(const model2_state& m, int b, double c) {
    return std::exp(-required_snr(m, b, c) * NEPER_PER_DB_POWER);
}

} // namespace model2_internal
} // namespace lyra
