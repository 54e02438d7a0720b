// Psychoacoustic model 1: tonal and non-tonal maskers, global and minimum
// masking thresholds, SMR per subband.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

struct freq_record {
    int32_t line;  // spectral line index
    double bark;   // critical band rate, Bark
    double hear;   // threshold in quiet, dB
};

inline constexpr int MODEL1_MAX_RECORDS = 134;
inline constexpr int MODEL1_LINES = 512;
inline constexpr int MODEL1_HISTORY = 1408;

// Owned by model1.cpp (tables and set-up in model1_tables.cpp).
struct model1_state {
    const freq_record* freq_table;
    int32_t freq_table_size;          // R + 2
    const int32_t* crit_bounds;
    int32_t crit_bounds_count;
    int32_t table_record[MODEL1_LINES];
    double global_threshold[MODEL1_MAX_RECORDS];
    double model1_history[2][MODEL1_HISTORY];
    int32_t history_offset[2];
    // Working arrays of one channel's analysis.
    double line_level[MODEL1_LINES];
    int32_t line_kind[MODEL1_LINES];
    double sample[1024];
    int32_t tonal_line[MODEL1_LINES];
    double tonal_level[MODEL1_LINES];
    int32_t tonal_count;
    int32_t nontonal_line[32];
    double nontonal_level[32];
    int32_t nontonal_count;
    double subband_level[32];
    double min_threshold[32];
};

void model1_setup(audio_encoder& enc);
void model1_analyse(audio_encoder& enc);

} // namespace lyra
