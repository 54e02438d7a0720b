// Psychoacoustic model 1: tonal and non-tonal maskers, global and minimum
// masking thresholds, SMR per subband.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/frame_geometry.hpp"
#include "core/frame_setup.hpp"
#include "psycho/model_input.hpp"
#include "psycho/spectrum.hpp"
#include "tables/model1_tables.hpp"

namespace lyra {

inline constexpr int MODEL1_MAX_RECORDS = FREQ_TABLE_MAX_SIZE;
inline constexpr int MODEL1_LINES = 512;                              // spectral lines of Layer II (Layer I uses 256)
inline constexpr int MODEL1_HISTORY = 1408;                           // history per channel in Layer II (Layer I: 640)
inline constexpr int MODEL1_BLOCK = 1024;                             // FFT block of Layer II (Layer I: 512)
inline constexpr int MODEL1_MAX_TONAL = MODEL1_LINES / 2;             // local maxima are at least two lines apart
inline constexpr int MODEL1_MAX_NONTONAL = CRIT_BOUNDS_MAX_COUNT - 1; // one per critical band
inline constexpr double MODEL1_EMPTY_DB = -200.0;                     // the level of an emptied line or band
inline constexpr double MODEL1_EMPTY_POWER = 1e-20;                   // its power

// line_kind values.
inline constexpr int32_t LINE_NONE = 0;
inline constexpr int32_t LINE_TONAL = 1;
inline constexpr int32_t LINE_NONTONAL = 2;

// A masking component: a spectral line and its level in dB.
struct masker {
    int32_t line;
    double level;
};

// Owned by model1.cpp (tables and set-up in model1_setup.cpp). Only the
// history and its write positions carry over from frame to frame; the rest
// is rebuilt for every channel of every frame.
struct model1_state {
    const freq_record* freq_table;
    int32_t freq_table_size; // R + 2, both all-zero records included
    const int32_t* crit_bounds;
    int32_t crit_bounds_count;
    int32_t table_record[MODEL1_LINES];          // freq_table record of each line; 0 above the top line
    double global_threshold[MODEL1_MAX_RECORDS]; // dB per record 1..R
    double model1_history[2][MODEL1_HISTORY];    // PCM / 32768, circular
    int32_t history_offset[2];                   // next write position per channel
    // Working arrays of one channel's analysis.
    double sample[MODEL1_BLOCK];
    double line_level[MODEL1_LINES];     // dB
    int32_t line_kind[MODEL1_LINES];     // LINE_NONE, LINE_TONAL or LINE_NONTONAL
    masker tonal_list[MODEL1_MAX_TONAL]; // ascending line order
    int32_t tonal_count;
    masker nontonal_list[MODEL1_MAX_NONTONAL]; // critical band order
    int32_t nontonal_count;
    double subband_level[32]; // dB
    double min_threshold[32]; // dB
    // Set-up for the fast global threshold: the records' rates (padded for
    // vector lanes), whether they ascend, the reach of each record, and the
    // power of the threshold in quiet of each record without and with the
    // 12 dB bitrate offset.
    double record_bark[MODEL1_MAX_RECORDS + 8];
    int32_t record_bark_ascending;
    // When they ascend: the records within reach of a component at record r,
    // -3 <= z - z(r) < 8, are reach_first[r] .. reach_end[r] - 1.
    int16_t reach_first[MODEL1_MAX_RECORDS];
    int16_t reach_end[MODEL1_MAX_RECORDS];
    // And the first records of the reach at dz >= -1, >= 0 and >= 1, where
    // the masking function changes piece.
    int16_t reach_split[3][MODEL1_MAX_RECORDS];
    double quiet_power[2][MODEL1_MAX_RECORDS];
    int16_t record_subband[MODEL1_MAX_RECORDS]; // the subband of each record's line
    double line_power[MODEL1_LINES];            // 10^(level / 10) of each line as the spectrum left it
    double level_gain;                          // the power of the spectrum's level offset: line power per unit energy
    // Each line's place in its critical band, l - lo, and the band's width,
    // as the non-tonal step weighs it; -1 and 1 outside the bands (padded
    // for vector lanes).
    double band_offset[MODEL1_LINES + 4];
    double band_width[MODEL1_LINES + 4];
};

// Power sum of two levels in dB.
inline double add_db(double a, double b) {
    return 10.0 * std::log10(std::pow(10.0, a / 10.0) + std::pow(10.0, b / 10.0));
}

// Stream start: the frequency and critical band tables of the stream's layer
// and sampling_frequency code, the line-to-record map, a cleared history and
// write positions of 256.
void model1_setup(model1_state& m, const frame_setup& fs);

// One frame, every channel (psycho/model_input.hpp): reads the PCM and the
// largest scalefactors, writes smr (Layer I: all 32 subbands; Layer II:
// subbands below sblimit only). The spectrum and the level conversions run
// with the kernels of fs.kernels.
void model1_analyse(model1_state& m, spectrum_state& spectrum, const frame_setup& fs, const model_input& in,
                    double (*smr)[SUBBANDS]);

} // namespace lyra
