// Polyphase analysis filterbank. Each call windows the channel's last 512
// samples into 64 partial sums, folds them into 32 values by the symmetries of
// the 32 x 64 matrixing, and finishes with an in-place 32-point cosine
// transform (one butterfly, four passes and a bit-reversal permutation).
#include "analysis/filterbank.hpp"

#include <cmath>
#include <cstring>

#include "api/audio_encoder.hpp"
#include "tables/analysis_window.hpp"
#include "tables/quant_tables.hpp"
#include "tables/scalefactor_table.hpp"

namespace lyra {

namespace {

constexpr int HISTORY_LENGTH = 512;
constexpr int BLOCK = 32;        // new samples per call, and subbands out
constexpr int PARTIAL_SUMS = 64; // windowed sums before the fold
constexpr int TAPS = HISTORY_LENGTH / PARTIAL_SUMS;

static_assert(ANALYSIS_WINDOW_LENGTH == HISTORY_LENGTH);

// The input scale 1/32768, held as a single-precision constant; it is exactly
// 2^-15, so folding it into the window changes no digit of the products.
constexpr double PCM_SCALE = static_cast<double>(3.0517578e-05f);
static_assert(PCM_SCALE == 1.0 / 32768.0);

constexpr double PI_OVER_64 = 0.04908738521234052;
constexpr double SQRT_HALF = 0.7071067811865476;

void build_tables(filterbank_state& fb) {
    // Reversed so that window[n] multiplies history[n], oldest sample first.
    for (int n = 0; n < HISTORY_LENGTH; ++n)
        fb.analysis_window[n] = ANALYSIS_WINDOW_C[static_cast<std::size_t>(HISTORY_LENGTH - 1 - n)] * PCM_SCALE;
    for (int k = 0; k < BLOCK; ++k)
        fb.dct_cos_table[k] = std::cos(k * PI_OVER_64);

    // The 4-bit bit reversal of the block numbers 0..7 of a butterfly pass.
    static constexpr int32_t TWIDDLE_ORDER[8] = {0, 8, 4, 12, 2, 10, 6, 14};
    std::memcpy(fb.twiddle_order, TWIDDLE_ORDER, sizeof fb.twiddle_order);

    // The transform leaves s[i] at the 5-bit bit reversal of i; each pair is
    // listed once, by its smaller member, in ascending order.
    fb.bit_reverse_count = 0;
    for (int32_t i = 1; i < BLOCK - 1; ++i) {
        int32_t j = 0;
        for (int bit = 0; bit < 5; ++bit)
            j |= ((i >> bit) & 1) << (4 - bit);
        if (i < j) {
            fb.bit_reverse_pairs[fb.bit_reverse_count][0] = i;
            fb.bit_reverse_pairs[fb.bit_reverse_count][1] = j;
            ++fb.bit_reverse_count;
        }
    }

    for (int i = 0; i < SCALEFACTOR_TABLE_LENGTH; ++i)
        fb.scalefactor_reciprocals[i] = 1.0 / SCALEFACTOR_TABLE[static_cast<std::size_t>(i)];
}

// z[q] = sum over the 8 taps of window[q + 64 t] * history[q + 64 t]. The
// partial sum Y[i] of the filter (X[0] the newest sample) is z[63 - i].
void window_partial_sums(const double* window, const int16_t* history, double* z) {
    for (int q = 0; q < PARTIAL_SUMS; ++q)
        z[q] = window[q] * history[q];
    for (int t = 1; t < TAPS; ++t) {
        const double* w = window + t * PARTIAL_SUMS;
        const int16_t* h = history + t * PARTIAL_SUMS;
        for (int q = 0; q < PARTIAL_SUMS; ++q)
            z[q] += w[q] * h[q];
    }
}

// Folds the 64 partial sums into s[0..31] so that the subband samples become
// S[k] = sum_m s[m] cos((2k + 1) m pi / 64). The matrix row is symmetric about
// Y[16] and antisymmetric about Y[48], whose coefficient is zero.
void fold_partial_sums(const double* z, double* s) {
    s[0] = z[47]; // Y[16]
    for (int e = 0; e < 16; ++e)
        s[16 - e] = z[63 - e] + z[31 + e]; // Y[e] + Y[32 - e]
    for (int e = 0; e < 15; ++e)
        s[17 + e] = z[30 - e] - z[e]; // Y[33 + e] - Y[63 - e]
}

// In-place S[k] = sum_m s[m] cos((2k + 1) m pi / 64), k = 0..31, from the 32
// cosines cos(k pi / 64).
void cosine_transform_32(double* s, const double* cos_table, const int32_t* twiddle_order,
                         const int32_t (*pairs)[2], int pair_count) {
    {
        const double t = s[0];
        const double u = s[16] * SQRT_HALF;
        s[0] = t + u;
        s[16] = t - u;
    }

    for (int v = 16; v >= 2; v /= 2) {
        const int w = 2 * v;
        const int hh = v / 2;
        for (int b = 0; b < BLOCK / w; ++b) {
            const int p = b * w;
            const int r = twiddle_order[b] + hh;

            // Step A: the block's middle rotation.
            const double c = cos_table[r];
            const double d = cos_table[BLOCK - r];
            const double a = s[BLOCK - p - hh];
            const double q = s[p + hh];
            const double big_u = a * d + q * c;
            const double f = a * c - q * d;
            s[BLOCK - p - hh] = s[p] - big_u;
            s[p] = s[p] + big_u;
            const double k = s[BLOCK - p - v];
            s[p + hh] = k + f;
            s[BLOCK - p - v] = k - f;

            // Step B: the remaining rotations at twice the angle.
            if (v < 4)
                continue;
            const double c2 = cos_table[2 * r];
            const double d2 = cos_table[BLOCK - 2 * r];
            for (int l = 1; l < hh; ++l) {
                const double pv = s[p + v - l];
                const double qv = s[BLOCK - p - v + l];
                const double m = s[p + l];
                const double big_l = qv * d2 + pv * c2;
                const double j = qv * c2 - pv * d2;
                s[BLOCK - p - v + l] = m - big_l;
                s[p + l] = m + big_l;
                const double n = s[BLOCK - p - l];
                s[p + v - l] = -n - j;
                s[BLOCK - p - l] = n - j;
            }
        }
    }

    for (int i = 0; i < pair_count; ++i) {
        const double t = s[pairs[i][0]];
        s[pairs[i][0]] = s[pairs[i][1]];
        s[pairs[i][1]] = t;
    }
}

} // namespace

void filterbank_setup(audio_encoder& enc) {
    filterbank_state& fb = enc.filterbank;
    if (fb.tables_built == 0) {
        build_tables(fb);
        fb.tables_built = 1;
    }
    enc.alloc.header_bits = 32;
    enc.alloc.crc_bits = enc.settings.crc != 0 ? 16 : 0;
    enc.gather.input_pos = 0;
    enc.gather.stage_fill = 0;
    std::memset(fb.pcm_history, 0, sizeof fb.pcm_history);
    if (enc.settings.layer == 1) {
        enc.alloc.snr_table = LAYER1_SNR_TABLE.data();
        enc.alloc.quant_coeff_a = LAYER1_QUANT_A.data();
        enc.alloc.quant_coeff_b = LAYER1_QUANT_B.data();
    } else {
        enc.alloc.snr_table = LAYER2_SNR_TABLE.data();
    }
}

void analysis_filter(audio_encoder& enc, const int16_t*& cursor, int channel, double* output) {
    filterbank_state& fb = enc.filterbank;
    int16_t* history = fb.pcm_history[channel];
    std::memmove(history, history + BLOCK, (HISTORY_LENGTH - BLOCK) * sizeof(int16_t));
    std::memcpy(history + HISTORY_LENGTH - BLOCK, cursor, BLOCK * sizeof(int16_t));
    cursor += BLOCK;

    double z[PARTIAL_SUMS];
    window_partial_sums(fb.analysis_window, history, z);
    fold_partial_sums(z, output);
    cosine_transform_32(output, fb.dct_cos_table, fb.twiddle_order, fb.bit_reverse_pairs, fb.bit_reverse_count);
}

} // namespace lyra
