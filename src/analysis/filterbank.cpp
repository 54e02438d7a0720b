// Polyphase analysis filterbank. Each call windows the channel's last 512
// samples into 64 partial sums, folds them into 32 values by the symmetries of
// the 32 x 64 matrixing, and finishes with an in-place 32-point cosine
// transform (one butterfly, four passes and a bit-reversal permutation).
#include "analysis/filterbank.hpp"

#include <cmath>
#include <cstring>

#include "core/kernel_forms.hpp"
#if LYRA_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include "tables/analysis_window.hpp"

namespace lyra {

namespace {

constexpr int HISTORY_LENGTH = 512;
constexpr int BLOCK = 32;        // new samples per call, and subbands out
constexpr int PARTIAL_SUMS = 64; // windowed sums before the fold
constexpr int TAPS = HISTORY_LENGTH / PARTIAL_SUMS;
constexpr int FOLDED = 32;

static_assert(ANALYSIS_WINDOW_LENGTH == HISTORY_LENGTH);

// The input scale 1/32768, held as a single-precision constant; it is exactly
// 2^-15, so folding it into the window changes no digit of the products.
constexpr double PCM_SCALE = static_cast<double>(3.0517578e-05f);
static_assert(PCM_SCALE == 1.0 / 32768.0);

constexpr double PI_OVER_64 = 0.04908738521234052;
constexpr double SQRT_HALF = 0.7071067811865476;

// The 4-bit bit reversal of the block numbers of a butterfly pass, and the
// 5-bit bit reversal in which the transform leaves its results.
constexpr int32_t TWIDDLE_ORDER[8] = {0, 8, 4, 12, 2, 10, 6, 14};
constexpr int bit_reverse_5(int i) {
    int j = 0;
    for (int bit = 0; bit < 5; ++bit)
        j |= ((i >> bit) & 1) << (4 - bit);
    return j;
}
struct reversal_table {
    int32_t index[32];
    constexpr reversal_table() : index() {
        for (int i = 0; i < 32; ++i)
            index[i] = bit_reverse_5(i);
    }
};
constexpr reversal_table REVERSED;

// One pass of the transform with its size fixed at compile time, so that
// every index is a constant; the arithmetic is the plain form's. T is a
// double, or a vector of doubles holding the same step of several blocks,
// one block per lane.
template <int V, class T> inline __attribute__((always_inline)) void cosine_pass(T* s, const double* cos_table) {
    constexpr int W = 2 * V;
    constexpr int HH = V / 2;
    for (int b = 0; b < BLOCK / W; ++b) {
        const int p = b * W;
        const int r = TWIDDLE_ORDER[b] + HH;
        const double c = cos_table[r];
        const double d = cos_table[BLOCK - r];
        const T a = s[BLOCK - p - HH];
        const T q = s[p + HH];
        const T big_u = a * d + q * c;
        const T f = a * c - q * d;
        s[BLOCK - p - HH] = s[p] - big_u;
        s[p] = s[p] + big_u;
        const T k = s[BLOCK - p - V];
        s[p + HH] = k + f;
        s[BLOCK - p - V] = k - f;
        if constexpr (V >= 4) {
            const double c2 = cos_table[2 * r];
            const double d2 = cos_table[BLOCK - 2 * r];
            for (int l = 1; l < HH; ++l) {
                const T pv = s[p + V - l];
                const T qv = s[BLOCK - p - V + l];
                const T m = s[p + l];
                const T big_l = qv * d2 + pv * c2;
                const T j = qv * c2 - pv * d2;
                s[BLOCK - p - V + l] = m - big_l;
                s[p + l] = m + big_l;
                const T n = s[BLOCK - p - l];
                s[p + V - l] = -n - j;
                s[BLOCK - p - l] = n - j;
            }
        }
    }
}

// The whole transform in place on s, results left in bit-reversed order.
template <class T> inline __attribute__((always_inline)) void cosine_transform(T* s, const double* cos_table) {
    const T t = s[0];
    const T u = s[16] * SQRT_HALF;
    s[0] = t + u;
    s[16] = t - u;
    cosine_pass<16>(s, cos_table);
    cosine_pass<8>(s, cos_table);
    cosine_pass<4>(s, cos_table);
    cosine_pass<2>(s, cos_table);
}

// The window sums of one block over samples already widened to doubles.
inline __attribute__((always_inline)) void window_sums_wide(const double* window, const double* x, double* z) {
    for (int q0 = 0; q0 < PARTIAL_SUMS; q0 += 16) {
        double acc[16];
        for (int l = 0; l < 16; ++l)
            acc[l] = window[q0 + l] * x[q0 + l];
        for (int t = 1; t < TAPS; ++t)
            for (int l = 0; l < 16; ++l)
                acc[l] += window[t * PARTIAL_SUMS + q0 + l] * x[t * PARTIAL_SUMS + q0 + l];
        for (int l = 0; l < 16; ++l)
            z[q0 + l] = acc[l];
    }
}

// `blocks` blocks of one channel from its widened input x (block s starts at
// x + 32 s): window sums, fold, and the transform Lanes blocks at a time (2
// in the baseline build's registers, 4 in AVX2's).
template <class T, int Lanes, void (*Sums)(const double*, const double*, double (*)[PARTIAL_SUMS])>
inline __attribute__((always_inline)) void filter_blocks(const filterbank_state& fb, const double* x, int blocks,
                                                         double (*output)[32]) {
    int s0 = 0;
    for (; s0 + Lanes <= blocks; s0 += Lanes) {
        T v[BLOCK];
        double z[Lanes][PARTIAL_SUMS];
        Sums(fb.analysis_window, x + BLOCK * s0, z);
        for (int l = 0; l < Lanes; ++l) {
            double folded[FOLDED];
            filterbank_fold(z[l], folded);
            for (int m = 0; m < BLOCK; ++m)
                v[m][l] = folded[m];
        }
        cosine_transform(v, fb.dct_cos_table);
        for (int l = 0; l < Lanes; ++l)
#pragma GCC unroll 32
            for (int i = 0; i < BLOCK; ++i)
                output[s0 + l][i] = v[REVERSED.index[i]][l];
    }
    for (; s0 < blocks; ++s0) {
        double z[PARTIAL_SUMS];
        double folded[FOLDED];
        window_sums_wide(fb.analysis_window, x + BLOCK * s0, z);
        filterbank_fold(z, folded);
        cosine_transform(folded, fb.dct_cos_table);
#pragma GCC unroll 32
        for (int i = 0; i < BLOCK; ++i)
            output[s0][i] = folded[REVERSED.index[i]];
    }
}

void window_sums_pair(const double* window, const double* x, double (*z)[PARTIAL_SUMS]) {
    window_sums_wide(window, x, z[0]);
    window_sums_wide(window, x + BLOCK, z[1]);
}

void widen(const int16_t* in, int n, double* out) {
    for (int i = 0; i < n; ++i)
        out[i] = in[i];
}

void widened_blocks_baseline(const filterbank_state& fb, const double* x, int blocks, double (*output)[32]) {
    filter_blocks<f64x2, 2, window_sums_pair>(fb, x, blocks, output);
}

#if LYRA_HAVE_AVX2_KERNELS
// Partial sums q0 to q0 + 7 of four blocks: one load of the window serves the
// four blocks. acc[l] holds block l's sums in two vectors.
LYRA_TARGET_AVX2 inline void window_sums_eight(const double* window, const double* x, int q0, __m256d (*acc)[2]) {
    for (int t = 0; t < TAPS; ++t) {
        const double* w = window + t * PARTIAL_SUMS + q0;
        const __m256d w0 = _mm256_loadu_pd(w);
        const __m256d w1 = _mm256_loadu_pd(w + 4);
        for (int l = 0; l < 4; ++l) {
            const double* h = x + BLOCK * l + t * PARTIAL_SUMS + q0;
            const __m256d p0 = _mm256_mul_pd(w0, _mm256_loadu_pd(h));
            const __m256d p1 = _mm256_mul_pd(w1, _mm256_loadu_pd(h + 4));
            acc[l][0] = t == 0 ? p0 : _mm256_add_pd(acc[l][0], p0);
            acc[l][1] = t == 0 ? p1 : _mm256_add_pd(acc[l][1], p1);
        }
    }
}

// Four blocks, eight partial sums of each at a time.
LYRA_TARGET_AVX2 inline void window_sums_quad(const double* window, const double* x, double (*z)[PARTIAL_SUMS]) {
    for (int q0 = 0; q0 < PARTIAL_SUMS; q0 += 8) {
        __m256d acc[4][2];
        window_sums_eight(window, x, q0, acc);
        for (int l = 0; l < 4; ++l) {
            _mm256_storeu_pd(z[l] + q0, acc[l][0]);
            _mm256_storeu_pd(z[l] + q0 + 4, acc[l][1]);
        }
    }
}

// window_sums_quad with the sums left in lanes: z[q] holds partial sum q of
// the four blocks, one block per lane, transposed in registers. Four partial
// sums at a time, with the window's eight taps of them held in registers:
// block l at tap t reads the input at 32 (l + 2 t) on, so the input vector
// at 32 m serves every block and tap with l + 2 t = m, and each is loaded
// once. Every block still adds its taps in their order, t = 0 first.
LYRA_TARGET_AVX2 inline void window_sums_quad_lanes(const double* window, const double* x, f64x4* z) {
    for (int q = 0; q < PARTIAL_SUMS; q += 4) {
        __m256d w[TAPS];
        for (int t = 0; t < TAPS; ++t)
            w[t] = _mm256_loadu_pd(window + t * PARTIAL_SUMS + q);
        __m256d acc[4];
#pragma GCC unroll 18
        for (int m = 0; m < 2 * TAPS + 2; ++m) {
            const __m256d input = _mm256_loadu_pd(x + BLOCK * m + q);
#pragma GCC unroll 2
            for (int l = m % 2; l < 4; l += 2) {
                const int t = (m - l) / 2;
                if (t < 0 || t >= TAPS) continue;
                const __m256d p = _mm256_mul_pd(w[t], input);
                acc[l] = t == 0 ? p : _mm256_add_pd(acc[l], p);
            }
        }
        transpose4(acc[0], acc[1], acc[2], acc[3]);
        for (int i = 0; i < 4; ++i)
            z[q + i] = acc[i];
    }
}

// n (a multiple of 32) samples to doubles, eight at a time.
LYRA_TARGET_AVX2 void widen_avx2(const int16_t* in, int n, double* out) {
    for (int i = 0; i < n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_pd(out + i, _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v)));
        _mm256_storeu_pd(out + i + 4, _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v))));
    }
}

// Four blocks at a time with the sums, the fold and the transform in lanes
// (filterbank_fold's operations on every lane) and the results transposed
// back in registers, four subbands of the four blocks at a time.
LYRA_TARGET_AVX2 void widened_blocks_avx2(const filterbank_state& fb, const double* x, int blocks,
                                          double (*output)[32]) {
    int s0 = 0;
    for (; s0 + 4 <= blocks; s0 += 4) {
        f64x4 z[PARTIAL_SUMS];
        f64x4 v[BLOCK];
        window_sums_quad_lanes(fb.analysis_window, x + BLOCK * s0, z);
        v[0] = z[47];
        for (int e = 0; e < 16; ++e)
            v[16 - e] = z[63 - e] + z[31 + e];
        for (int e = 0; e < 15; ++e)
            v[17 + e] = z[30 - e] - z[e];
        cosine_transform(v, fb.dct_cos_table);
        for (int i0 = 0; i0 < BLOCK; i0 += 4) {
            __m256d r[4];
            for (int i = 0; i < 4; ++i)
                r[i] = v[REVERSED.index[i0 + i]];
            transpose4(r[0], r[1], r[2], r[3]);
            for (int l = 0; l < 4; ++l)
                _mm256_storeu_pd(output[s0 + l] + i0, r[l]);
        }
    }
    if (s0 < blocks) filter_blocks<f64x4, 4, window_sums_quad>(fb, x + BLOCK * s0, blocks - s0, output + s0);
}
#endif

} // namespace

// z[q] = sum over the 8 taps of window[q + 64 t] * history[q + 64 t]. The
// partial sum Y[i] of the filter (X[0] the newest sample) is z[63 - i].
void filterbank_window_sums_baseline(const double* window, const int16_t* history, double* z) {
    for (int q = 0; q < PARTIAL_SUMS; ++q)
        z[q] = window[q] * history[q];
    for (int t = 1; t < TAPS; ++t) {
        const double* w = window + t * PARTIAL_SUMS;
        const int16_t* h = history + t * PARTIAL_SUMS;
        for (int q = 0; q < PARTIAL_SUMS; ++q)
            z[q] += w[q] * h[q];
    }
}

#if LYRA_HAVE_AVX2_KERNELS
// Four sums per register, 16 sums held across the 8 taps.
LYRA_TARGET_AVX2 void filterbank_window_sums_avx2(const double* window, const int16_t* history, double* z) {
    for (int q0 = 0; q0 < PARTIAL_SUMS; q0 += 16) {
        __m256d acc[4];
        for (int t = 0; t < TAPS; ++t) {
            const int16_t* h = history + t * PARTIAL_SUMS + q0;
            const double* w = window + t * PARTIAL_SUMS + q0;
            for (int i = 0; i < 4; ++i) {
                const __m128i h32 = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(h + 4 * i)));
                const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(w + 4 * i), _mm256_cvtepi32_pd(h32));
                acc[i] = t == 0 ? p : _mm256_add_pd(acc[i], p);
            }
        }
        for (int i = 0; i < 4; ++i)
            _mm256_storeu_pd(z + q0 + 4 * i, acc[i]);
    }
}
#endif

// Folds the 64 partial sums into s[0..31] so that the subband samples become
// S[k] = sum_m s[m] cos((2k + 1) m pi / 64). The matrix row is symmetric about
// Y[16] and antisymmetric about Y[48], whose coefficient is zero.
void filterbank_fold(const double* z, double* s) {
    s[0] = z[47]; // Y[16]
    for (int e = 0; e < 16; ++e)
        s[16 - e] = z[63 - e] + z[31 + e]; // Y[e] + Y[32 - e]
    for (int e = 0; e < 15; ++e)
        s[17 + e] = z[30 - e] - z[e]; // Y[33 + e] - Y[63 - e]
}

// The same transform from s (not changed) into out, with every index fixed
// at compile time and the closing exchanges done as one permuted store:
// each exchange swaps i with its 5-bit reversal, so out[i] = s[reverse(i)].
void filterbank_dct32(const double* in, const double* cos_table, double* out) {
    double s[BLOCK];
    for (int i = 0; i < BLOCK; ++i)
        s[i] = in[i];
    cosine_transform(s, cos_table);
#pragma GCC unroll 32
    for (int i = 0; i < BLOCK; ++i)
        out[i] = s[REVERSED.index[i]];
}

namespace {

void build_tables(filterbank_state& fb) {
    // Reversed so that window[n] multiplies history[n], oldest sample first.
    for (int n = 0; n < HISTORY_LENGTH; ++n)
        fb.analysis_window[n] = ANALYSIS_WINDOW_C[static_cast<std::size_t>(HISTORY_LENGTH - 1 - n)] * PCM_SCALE;
    for (int k = 0; k < BLOCK; ++k)
        fb.dct_cos_table[k] = std::cos(k * PI_OVER_64);
}

} // namespace

void filterbank_setup(filterbank_state& fb) {
    if (fb.tables_built == 0) {
        build_tables(fb);
        fb.tables_built = 1;
    }
    std::memset(fb.pcm_history, 0, sizeof fb.pcm_history);
}

void filter_blocks_baseline(const filterbank_state& fb, const int16_t* history, const int16_t* fresh, int blocks,
                            double* x, double (*output)[32]) {
    widen(history, HISTORY_LENGTH - BLOCK, x);
    widen(fresh, BLOCK * blocks, x + HISTORY_LENGTH - BLOCK);
    widened_blocks_baseline(fb, x, blocks, output);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void filter_blocks_avx2(const filterbank_state& fb, const int16_t* history, const int16_t* fresh,
                                         int blocks, double* x, double (*output)[32]) {
    widen_avx2(history, HISTORY_LENGTH - BLOCK, x);
    widen_avx2(fresh, BLOCK * blocks, x + HISTORY_LENGTH - BLOCK);
    widened_blocks_avx2(fb, x, blocks, output);
}
#endif

void analysis_filter(filterbank_state& fb, const kernel_table& k, const int16_t*& cursor, int channel, double* output) {
    int16_t* history = fb.pcm_history[channel];
    std::memmove(history, history + BLOCK, (HISTORY_LENGTH - BLOCK) * sizeof(int16_t));
    std::memcpy(history + HISTORY_LENGTH - BLOCK, cursor, BLOCK * sizeof(int16_t));
    cursor += BLOCK;

    double z[PARTIAL_SUMS];
    k.window_sums(fb.analysis_window, history, z);
    double s[FOLDED];
    filterbank_fold(z, s);
    filterbank_dct32(s, fb.dct_cos_table, output);
}

// The samples of the blocks follow the history's newest 480 in one run; they
// are widened to doubles once (exactly, so every product is unchanged) rather
// than once per block they are windowed in.
void analysis_filter_blocks(filterbank_state& fb, const kernel_table& k, const int16_t*& cursor, int channel,
                            int blocks, double (*output)[32]) {
    int16_t* history = fb.pcm_history[channel];
    const int fresh = BLOCK * blocks;
    // Whole vectors of the input then never straddle two cache lines.
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(fb.block_input) % 64;
    double* x = fb.block_input + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof(double));
    k.filter_blocks(fb, history + BLOCK, cursor, blocks, x, output);

    // The history ends as the calls one by one would leave it.
    if (fresh >= HISTORY_LENGTH) {
        std::memcpy(history, cursor + fresh - HISTORY_LENGTH, HISTORY_LENGTH * sizeof(int16_t));
    } else {
        std::memmove(history, history + fresh, (HISTORY_LENGTH - fresh) * sizeof(int16_t));
        std::memcpy(history + HISTORY_LENGTH - fresh, cursor, fresh * sizeof(int16_t));
    }
    cursor += fresh;
}

} // namespace lyra
