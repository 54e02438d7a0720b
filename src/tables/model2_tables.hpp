// Constant tables of psychoacoustic model 2: the critical band edges that give
// each spectral line its critical band rate, the minimum SNR by rounded rate,
// and the threshold in quiet of each of the 513 lines of a 1024-point block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tables/model1_tables.hpp"

namespace lyra {

// The tables keep their own layout.
// clang-format off

inline constexpr int MODEL2_TABLE_LINES = 513;

// Critical band edges in Hz (ISO/IEC 11172-3, Annex D, psychoacoustic model 2: the
// critical bands behind the Bark scale of the partitions). The rate is linear inside each band.
inline constexpr int BAND_EDGE_COUNT = 26;
inline constexpr std::array<double, BAND_EDGE_COUNT> BAND_EDGES_HZ = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480,  1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000,
};

// Minimum signal-to-noise ratio in dB required of a partition, indexed by its
// critical band rate rounded to the nearest Bark (ISO/IEC 11172-3, Annex D,
// psychoacoustic model 2, minimum SNR per critical band).
inline constexpr int MIN_SNR_COUNT = 27;
inline constexpr std::array<double, MIN_SNR_COUNT> MIN_SNR_TABLE = {
    20,  20,  20,  20,  20,  17,  15,  10,  7,   4.4,                     // 0..9
    4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, // 10..23
    3.5, 3.5, 3.5,                                                        // 24..26
};

// A threshold in quiet of 96 dB is a full-scale level; this offset turns dB
// into the energy scale of model 2's spectrum (unscaled 16-bit samples, Hann
// window, unnormalised Hartley transform): energy = 10^((dB + offset) / 10).
inline constexpr double MODEL2_ABS_OFFSET_DB = 41.837375813;
inline constexpr double MODEL2_QUIET_CEILING_DB = 96.0;
// The highest threshold in quiet of a line below the top (the grids' cap).
inline constexpr double MODEL2_QUIET_CAP_DB = 68.0;

namespace detail {

// The threshold in quiet of line j is that of the first grid line at or above
// line j + 1 of model 1's Layer II table of the same rate; lines with no grid
// line above them (at and beyond the top line) get the full-scale ceiling.
template <std::size_t S>
constexpr std::array<double, MODEL2_TABLE_LINES> quiet_steps(const std::array<freq_record, S>& grid) {
    std::array<double, MODEL2_TABLE_LINES> t{};
    std::size_t r = 1;              // record 0 and record S - 1 are the all-zero ends
    const std::size_t last = S - 2; // the top grid line
    for (int j = 0; j < MODEL2_TABLE_LINES; ++j) {
        while (r <= last && grid[r].line < j + 1)
            ++r;
        t[static_cast<std::size_t>(j)] = r <= last ? grid[r].hear : MODEL2_QUIET_CEILING_DB;
    }
    return t;
}

constexpr std::array<double, MODEL2_TABLE_LINES> quiet_steps_48k() {
    std::array<double, MODEL2_TABLE_LINES> t = quiet_steps(FREQ_TABLE_L2_48);
    // The model's own departures from the grid at 48 kHz: the band just below
    // 15.75 kHz is held at the 68 dB cap, and the lines just below the top
    // line are already treated as out of range.
    for (int j = 332; j <= 335; ++j)
        t[static_cast<std::size_t>(j)] = 68.00;
    for (int j = 428; j <= 431; ++j)
        t[static_cast<std::size_t>(j)] = MODEL2_QUIET_CEILING_DB;
    return t;
}

} // namespace detail

// Threshold in quiet per spectral line in dB, one table per model-2 rate
// index (0 = 32 kHz, 1 = 44.1 kHz, 2 = 48 kHz) (ISO/IEC 11172-3, Annex D,
// psychoacoustic model 2, absolute threshold; on the line grid of Table D.1, Layer II).
// model2_setup turns them into energies.
inline constexpr std::array<std::array<double, MODEL2_TABLE_LINES>, 3> MODEL2_QUIET_DB = {
    detail::quiet_steps(FREQ_TABLE_L2_32),
    detail::quiet_steps(FREQ_TABLE_L2_44),
    detail::quiet_steps_48k(),
};

// clang-format on

} // namespace lyra
