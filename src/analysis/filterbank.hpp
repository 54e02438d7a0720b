// Polyphase analysis filterbank: 32 new PCM samples of one channel in,
// 32 subband samples out.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

inline constexpr int FRAME_SLOTS = 36; // 3 parts x 12 slots (Layer I uses 12)

// Owned by filterbank.cpp. The tables are built at the instance's first start.
struct filterbank_state {
    int16_t pcm_history[2][512];          // per channel, index 0 oldest, 511 newest
    double scalefactor_reciprocals[64];   // 1 / scalefactor_table[i]
    double analysis_window[512];          // W[n] = C[511 - n] / 32768
    double dct_cos_table[32];             // cos(k pi / 64)
    int32_t bit_reverse_pairs[16][2];
    int32_t bit_reverse_count;
    int32_t twiddle_order[8];
    int32_t tables_built;                 // 0 until the tables above exist
    double subband_samples[2][FRAME_SLOTS][32]; // channel, slot (part * 12 + s), subband
};

// Per stream: builds the tables on the first start, chooses the per-layer
// quantiser tables, clears the histories and the gathering counters.
void filterbank_setup(audio_encoder& enc);

// Consumes 32 samples at cursor (advanced by 32) into the channel's history
// and writes 32 subband samples, subband 0 first.
void analysis_filter(audio_encoder& enc, const int16_t*& cursor, int channel, double* output);

} // namespace lyra
