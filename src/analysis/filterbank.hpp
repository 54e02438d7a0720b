// Polyphase analysis filterbank: 32 new PCM samples of one channel in,
// 32 subband samples out.
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"
#include "core/kernels.hpp"

namespace lyra {

// Owned by filterbank.cpp. The tables are built at the instance's first start.
struct filterbank_state {
    int16_t pcm_history[2][512];                // per channel, index 0 oldest, 511 newest
    double analysis_window[512];                // W[n] = C[511 - n] / 32768
    double dct_cos_table[32];                   // cos(k pi / 64)
    int32_t tables_built;                       // 0 until the tables above exist
    double subband_samples[2][FRAME_SLOTS][32]; // channel, slot (part * 12 + s), subband
    // analysis_filter_blocks: history and new samples as doubles, from the
    // first cache line boundary within the first 8 entries on.
    double block_input[8 + 480 + FRAME_SLOTS * 32];
};

// Per stream: builds the tables on the first start and clears the histories.
void filterbank_setup(filterbank_state& fb);

// Consumes 32 samples at cursor (advanced by 32) into the channel's history
// and writes 32 subband samples, subband 0 first, with k's window sums.
void analysis_filter(filterbank_state& fb, const kernel_table& k, const int16_t*& cursor, int channel, double* output);

// The same as `blocks` (1..36) calls of analysis_filter in a row for one
// channel, block s written to output[s]; what the frame driver runs.
void analysis_filter_blocks(filterbank_state& fb, const kernel_table& k, const int16_t*& cursor, int channel,
                            int blocks, double (*output)[32]);

// The kernels of one call. The portable forms (_baseline; the cosine
// transform's plain form lives with the tests) are the definition; the
// others give the same results to the last bit and are what analysis_filter
// runs where the processor has them. The tests and benchmarks drive both.
//
// z[q] = sum over t = 0..7 of window[q + 64 t] * history[q + 64 t], q = 0..63.
// The baseline build's compiler already turns this plain loop into two sums
// per register.
void filterbank_window_sums_baseline(const double* window, const int16_t* history, double* z);
// The 64 partial sums folded into the 32 inputs of the cosine transform.
void filterbank_fold(const double* z, double* s);
// S[k] = sum_m s[m] cos((2k + 1) m pi / 64) from in to out (in is not
// changed), with the instance's cosine table.
void filterbank_dct32(const double* in, const double* cos_table, double* out);

} // namespace lyra
