// Psychoacoustic model 2: Hartley spectrum, unpredictability, spreading over
// partitions, tonality-driven thresholds and SMR per subband.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

inline constexpr int MODEL2_LINES = 513;
inline constexpr int MODEL2_PARTITIONS = 63;
inline constexpr int MODEL2_HISTORY = 1344;

// Owned by model2.cpp; rebuilt at every stream start.
struct model2_state {
    double model2_smr[32];
    int16_t model2_history[2][MODEL2_HISTORY];
    int32_t model2_rate;     // 0 = 32 kHz, 1 = 44.1 kHz, 2 = 48 kHz
    int32_t history_shift;
    int32_t history_keep;
    int32_t history_length;
    int32_t slot_new;
    int32_t slot_old;
    double model2_window[1024];
    int32_t partition_of_line[MODEL2_LINES];
    int32_t partition_lines[MODEL2_PARTITIONS];
    double partition_bark[MODEL2_PARTITIONS];
    double partition_tmn[MODEL2_PARTITIONS];
    double partition_norm[MODEL2_PARTITIONS];
    int32_t spread_first[MODEL2_PARTITIONS];
    int32_t spread_end[MODEL2_PARTITIONS];
    double spreading[MODEL2_PARTITIONS][MODEL2_PARTITIONS]; // [maskee][masker]
    double prev_magnitude[2][2][MODEL2_LINES];
    double prev_hartley_a[2][2][MODEL2_LINES];
    double prev_hartley_b[2][2][MODEL2_LINES];
    double prev_threshold[2][MODEL2_LINES];
    double line_bark[MODEL2_LINES];
    const double* abs_threshold; // model2_abs_threshold of model2_rate
    // Working storage of one block.
    double block[1024];
    double line_energy[MODEL2_LINES];
    double unpredictability[MODEL2_LINES];
    double line_threshold[MODEL2_LINES];
    double block_smr[2][32];
};

void model2_setup(audio_encoder& enc);
// One channel's frame: 32 SMR values into model2_smr.
void model2_analyse(audio_encoder& enc, const int16_t* pcm, int16_t* history, int channel, int layer,
                    double* out);

} // namespace lyra
