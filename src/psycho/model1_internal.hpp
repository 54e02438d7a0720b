// The steps of psychoacoustic model 1, each a function over the model's
// state, so that model1_analyse reads as their sequence and each step can be
// driven on its own.
#pragma once

#include <cstdint>

#include "psycho/model1.hpp"

namespace lyra {

// The geometry of one layer's analysis.
struct model1_layer {
    int32_t layer;             // 1 or 2
    int32_t new_samples;       // n: PCM per channel entering the history each frame
    int32_t history;           // H: circular history length
    int32_t block;             // N: FFT length
    int32_t read_delay;        // D: block start behind the write position, mod H
    int32_t lines;             // N / 2
    int32_t lines_per_subband; // P; the subband of a line is line / P
    int32_t search_last;       // last line of the local maximum search (the first is 2)
};

// Layer I if layer is 1, Layer II otherwise.
constexpr model1_layer model1_layer_params(int32_t layer) {
    if (layer == 1) return {1, 384, 640, 512, 448, 256, 8, 249};
    return {2, 1152, 1408, 1024, 1216, 512, 16, 499};
}

// Half width of the neighbourhood a tonal component at line k must exceed by
// 7 dB, and that it clears; 0 where no neighbour is tested.
constexpr int32_t model1_run(int32_t layer, int32_t k) {
    if (k < 3) return 0;
    if (layer == 1) {
        if (k > 250) return 0;
        return k <= 62 ? 2 : k <= 126 ? 3 : 6;
    }
    if (k > 500) return 0;
    return k <= 62 ? 2 : k <= 126 ? 3 : k <= 254 ? 6 : 12;
}

// Stores n new samples of pcm (scaled by 1/32768) in the channel's history,
// copies the block of N samples starting D behind the write position into
// m.sample and advances the write position by n.
void model1_take_block(model1_state& m, const model1_layer& p, int ch, const int16_t* pcm);

// 32 subband levels in dB: the power sum of each subband's P lines, from
// the powers of the lines (10^(level/10), as m.line_power holds them), with
// the logarithm of the given kernel form.
void model1_subband_levels(const kernel_table& k, const double* line_power, int32_t lines_per_subband,
                           double* subband_level);

// The candidates of the tonal step as bits of candidate[] (ORed in): bit k
// when line k is a local maximum, level[k] > level[k - 1] and level[k] >=
// level[k + 1], for k = 2 .. last; level[last + 1] is read. Vector
// comparisons in k's form, with the bits of the plain scan
// (model1_tonal_candidates_reference).
void model1_tonal_candidates(const kernel_table& k, const double* level, int32_t last, uint64_t* candidate);

// Tonal components from m.line_level into m.tonal_list: local maxima at least
// 7 dB above their neighbourhood, each taking the power of its two adjacent
// lines (from m.line_power) and clearing its neighbourhood to -200 dB.
// Expects line_kind cleared.
void model1_find_tonal(model1_state& m, const kernel_table& k, const model1_layer& p);

// The tonal step with the component level made by merge(k): the power sum of
// lines k - 1, k and k + 1 in dB, as the levels stand when k is accepted.
template <class Merge>
inline __attribute__((always_inline)) void model1_find_tonal_with(model1_state& m,
                                                                  void (*candidates)(const double*, int32_t, uint64_t*),
                                                                  const model1_layer& p, Merge merge) {
    double* level = m.line_level;

    // The candidates are fixed by the spectrum before any examination; the
    // examinations then see each other's merged and cleared levels. They are
    // kept as bits, found without branches and visited in ascending order.
    uint64_t candidate[MODEL1_LINES / 64 + 1] = {};
    candidates(level, p.search_last, candidate);

    m.tonal_count = 0;
    for (int32_t word = 0; word <= p.search_last >> 6; ++word)
        while (candidate[word] != 0) {
            const int32_t k = word * 64 + __builtin_ctzll(candidate[word]);
            candidate[word] &= candidate[word] - 1;
            const int32_t run = model1_run(p.layer, k);
            bool tonal = true;
            for (int32_t j = 2; j <= run && tonal; ++j)
                tonal = level[k] - 7.0 >= level[k - j] && level[k] - 7.0 >= level[k + j];
            if (!tonal) continue;

            for (int32_t j = 1; j <= run; ++j)
                candidate[(k + j) >> 6] &= ~(uint64_t{1} << ((k + j) & 63));
            // Where the neighbourhood widens, the component accepted last may lie
            // inside this one's; it gives way, and the clearing below empties its line.
            if (m.tonal_count > 0 && k - m.tonal_list[m.tonal_count - 1].line <= run) --m.tonal_count;

            level[k] = merge(k);
            m.line_kind[k] = LINE_TONAL;
            m.tonal_list[m.tonal_count++] = {k, level[k]};
            for (int32_t j = 1; j <= run; ++j) {
                level[k - j] = MODEL1_EMPTY_DB;
                level[k + j] = MODEL1_EMPTY_DB;
                m.line_kind[k - j] = LINE_NONE;
                m.line_kind[k + j] = LINE_NONE;
            }
        }
}

// One non-tonal component per critical band from the remaining lines, at the
// energy-weighted mean line; the band's lines are emptied to -200 dB. Each
// line's power comes from m.line_power (made from the spectrum's levels
// before the tonal step).
void model1_find_nontonal(model1_state& m, const kernel_table& k);

// Removes components below the threshold in quiet, then of any two tonal
// components closer than 0.5 Bark the weaker (the lower one on a tie).
void model1_decimate(model1_state& m);

// The masking function vf(dz, X) in dB, for -3 <= dz < 8 Bark.
double model1_mask_function(double dz, double level);

// Global masking threshold of records 1..R in dB; the threshold in quiet is
// lowered by 12 dB from a bitrate of 96 kbit/s per channel upwards.
void model1_global_threshold(model1_state& m, const kernel_table& k, int32_t kbps_per_channel);

// Minimum of the global threshold over each subband's records, subbands
// 0..subbands - 1; 0 dB for subbands above the table's top line.
void model1_min_threshold(model1_state& m, int32_t subbands);

} // namespace lyra
