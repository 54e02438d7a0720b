// Psychoacoustic model 2.
//
// Each block is 1024 Hann-windowed samples of one channel, transformed by the
// fast Hartley transform. Per line it measures the energy and how far the line
// departs from a linear prediction (magnitude and phase) out of the two blocks
// before; the prediction works on the Hartley pairs directly, so no phase or
// complex number is formed. Energy and energy-weighted unpredictability are
// summed over partitions of about a third of a Bark, spread between
// partitions, and the spread unpredictability gives a tonality index that
// blends tone-masking-noise and noise-masking-tone into a required SNR. The
// resulting threshold, at least the threshold in quiet (and, in Layer I, held
// against the previous block's to limit pre-echo), is set against the energy
// of each subband's 17 lines.
#include "psycho/model2.hpp"
#include "psycho/model2_internal.hpp"

#include <cmath>
#include <cstring>

#include "core/kernel_forms.hpp"
#include "psycho/fht.hpp"
#include "psycho/lane_window.hpp"
#include "tables/model2_tables.hpp"

namespace lyra {

using namespace model2_internal;

namespace {

constexpr int SUBBAND_STRIDE = 16;
constexpr int SUBBAND_SPAN = 17;      // 16 lines and the first line of the next subband
constexpr int MIN_RULE_SUBBANDS = 13; // subbands 0..12 take 17 times their smallest line threshold
constexpr double ENERGY_FLOOR = 0.5;
constexpr double PRE_ECHO_RISE = 32.0;             // a Layer I threshold rises at most 15 dB per block ...
constexpr double PRE_ECHO_FLOOR = 0.00316;         // ... and is never held more than 25 dB below its own value
constexpr double DB_PER_NEPER_POWER = 4.342944819; // 10 log10 x = 4.342944819 ln x

// One line of the measures above, written as the plain form writes it; the
// vector forms use it for lines 0 and 512 and for the lines left over.
inline void line_measure_one(double a, double b, double e, double a1, double b1, double r1, double& a2, double& b2,
                             double& r2, double& energy, double& unpred) {
    const double r = std::sqrt(e);
    double p0 = 0.0;
    double q0 = 1.0;
    double d = 1.0;
    if (r1 != 0.0) {
        p0 = a1 * a1 - b1 * b1;
        q0 = 2.0 * a1 * b1;
        d = 2.0 * r1 * r1;
    }
    const double rp = 2.0 * r1 - r2;
    double p = p0;
    double q = q0;
    if (r2 != 0.0) {
        const double t = (a2 + b2) * (p0 + q0) * 0.5;
        p = t - q0 * a2;
        q = t - p0 * b2;
        d *= r2;
    }
    const double k = 2.0 * rp / d;
    const double den = r + std::fabs(rp);
    double c = 0.0;
    if (den != 0.0) {
        const double u = k * q - (a + b);
        const double v = k * p - (a - b);
        c = std::sqrt(u * u + v * v) / (2.0 * den);
    }
    unpred = c;
    energy = e;
    a2 = a;
    b2 = b;
    r2 = r;
}

// The outer lines have no partner in the transform: A = H[j], B = 0. The
// spectrum is one lane of S: value i at h[S * i].
template <int S>
inline void outer_line(const double* h, int j, const double* a1, const double* b1, const double* r1, double* a2,
                       double* b2, double* r2, double* energy, double* unpred) {
    const double a = h[S * j];
    line_measure_one(a, 0.0, a * a, a1[j], b1[j], r1[j], a2[j], b2[j], r2[j], energy[j], unpred[j]);
}

template <int S>
inline void inner_line(const double* h, int j, const double* a1, const double* b1, const double* r1, double* a2,
                       double* b2, double* r2, double* energy, double* unpred) {
    const double a = h[S * (BLOCK - j)];
    const double b = h[S * j];
    line_measure_one(a, b, (a * a + b * b) * 0.5, a1[j], b1[j], r1[j], a2[j], b2[j], r2[j], energy[j], unpred[j]);
}

// W neighbouring values of one lane of S: p[0], p[S], ...
template <int S, class V> LYRA_LANES void load_lane(V& v, const double* p) {
    if constexpr (S == 1) {
        load_lanes(v, p);
    } else {
        constexpr int W = sizeof(V) / sizeof(double);
        for (int w = 0; w < W; ++w)
            v[w] = p[S * w];
    }
}

} // namespace

namespace {

// The vector forms compute both sides of every branch of the plain form and
// select per line; the selected values come from the same operations in the
// same order, so every result is the plain form's to the last bit. Lanes whose
// divisor is zero produce an infinity or NaN that the selection drops.
// Lines j .. j + W - 1, W the lanes of V (I the integer vector of as many
// lanes), from lane S of the spectra; root(v) takes the square root of every
// lane of v.
template <class V, class I, int S, class Root>
LYRA_LANES void line_measure_lanes(const double* h, int j, const double* a1, const double* b1, const double* r1,
                                   double* a2, double* b2, double* r2, double* energy, double* unpred, Root root) {
    constexpr int W = sizeof(V) / sizeof(double);
    const V zero{};
    const V one = zero + 1.0;
    V a; // H[1024 - j] .. H[1024 - j - W + 1]
    load_lane<S>(a, h + S * (BLOCK - j - (W - 1)));
    reverse_lanes(a);
    V b;
    load_lane<S>(b, h + S * j);
    const V e = (a * a + b * b) * 0.5;
    V r = e;
    root(r);
    V va1, vb1, vr1, va2, vb2, vr2;
    load_lanes(va1, a1 + j);
    load_lanes(vb1, b1 + j);
    load_lanes(vr1, r1 + j);
    load_lanes(va2, a2 + j);
    load_lanes(vb2, b2 + j);
    load_lanes(vr2, r2 + j);
    const I has1 = vr1 != 0.0;
    const V p0 = has1 ? va1 * va1 - vb1 * vb1 : zero;
    const V q0 = has1 ? 2.0 * va1 * vb1 : one;
    V d = has1 ? 2.0 * vr1 * vr1 : one;
    const V rp = 2.0 * vr1 - vr2;
    const I has2 = vr2 != 0.0;
    const V t = (va2 + vb2) * (p0 + q0) * 0.5;
    const V p = has2 ? t - q0 * va2 : p0;
    const V q = has2 ? t - p0 * vb2 : q0;
    d = has2 ? d * vr2 : d;
    const V k = 2.0 * rp / d;
    V magnitude = rp;
    abs_lanes<V, I>(magnitude);
    const V den = r + magnitude;
    const V u = k * q - (a + b);
    const V v = k * p - (a - b);
    V c = u * u + v * v;
    root(c);
    c = c / (2.0 * den);
    const V selected = den != 0.0 ? c : zero;
    store_lanes(unpred + j, selected);
    store_lanes(energy + j, e);
    store_lanes(a2 + j, a);
    store_lanes(b2 + j, b);
    store_lanes(r2 + j, r);
}

template <class V, class I, int S, class Root>
LYRA_LANES void line_measures(const double* h, const double* a1, const double* b1, const double* r1, double* a2,
                              double* b2, double* r2, double* energy, double* unpred, Root root) {
    constexpr int W = sizeof(V) / sizeof(double);
    outer_line<S>(h, 0, a1, b1, r1, a2, b2, r2, energy, unpred);
    int j = 1;
    for (; j + W - 1 < LINES - 1; j += W)
        line_measure_lanes<V, I, S>(h, j, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    for (; j < LINES - 1; ++j)
        inner_line<S>(h, j, a1, b1, r1, a2, b2, r2, energy, unpred);
    outer_line<S>(h, LINES - 1, a1, b1, r1, a2, b2, r2, energy, unpred);
}

// The kernel of V for the lane count of the spectra.
template <class V, class I, class Root>
LYRA_LANES void line_measures_of_lanes(const double* h, int lanes, const double* a1, const double* b1, const double* r1,
                                       double* a2, double* b2, double* r2, double* energy, double* unpred, Root root) {
    switch (lanes) {
    case 4: return line_measures<V, I, 4>(h, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    case 2: return line_measures<V, I, 2>(h, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    default: return line_measures<V, I, 1>(h, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    }
}

} // namespace

void model2_line_measures(const double* h, int lanes, const double* a1, const double* b1, const double* r1, double* a2,
                          double* b2, double* r2, double* energy, double* unpred) {
    line_measures_of_lanes<f64x2, i64x2>(h, lanes, a1, b1, r1, a2, b2, r2, energy, unpred,
                                         [](f64x2& v) { sqrt_lanes(v); });
}

#if LYRA_HAVE_AVX2_KERNELS
// The square roots of all four lanes in one instruction: the same correctly
// rounded roots as two halves, at twice their rate.
LYRA_TARGET_AVX2 void model2_line_measures_avx2(const double* h, int lanes, const double* a1, const double* b1,
                                                const double* r1, double* a2, double* b2, double* r2, double* energy,
                                                double* unpred) {
    line_measures_of_lanes<f64x4, i64x4>(h, lanes, a1, b1, r1, a2, b2, r2, energy, unpred,
                                         [](f64x4& v) LYRA_TARGET_AVX2 { v = _mm256_sqrt_pd(v); });
}
#endif

namespace {

// Eight rows at a time, over the union of their ranges, from the masker-major
// copy of the spreading that holds 0 outside each row's own range. A row's
// sums then take the same products in the same order as the plain form,
// with +0 added where the plain form adds nothing; the energies are not
// negative, so +0 leaves every partial sum as it was. The lanes of a group
// are W-wide vectors.
template <class V, int W>
inline __attribute__((always_inline)) void spread_groups(const model2_state& m, const double* eb, const double* cw,
                                                         double* en, double* cb) {
    constexpr int LANES = MODEL2_SPREAD_LANES;
    constexpr int VECTORS = LANES / W;
    for (int g = 0; g < MODEL2_SPREAD_GROUPS; ++g) {
        V ecb[VECTORS] = {};
        V ct[VECTORS] = {};
        for (int k = m.spread_group_first[g]; k < m.spread_group_end[g]; ++k) {
            const double* s = m.spread_by_masker[k] + LANES * g;
            const double e = eb[k];
            const double c = cw[k];
            for (int v = 0; v < VECTORS; ++v) {
                V row;
                __builtin_memcpy(&row, s + W * v, sizeof row);
                ecb[v] += row * e;
                ct[v] += row * c;
            }
        }
        // The quotients of W rows at a time, the rows past the last partition
        // one by one; a lane whose divisor is 0 is replaced by the plain
        // form's 0.
        for (int v = 0; v < VECTORS; ++v) {
            const int b = LANES * g + W * v;
            if (b + W <= PARTITIONS) {
                V norm;
                load_lanes(norm, m.partition_norm + b);
                const V zero{};
                store_lanes(en + b, norm != 0.0 ? ecb[v] / norm : zero);
                store_lanes(cb + b, ecb[v] != 0.0 ? ct[v] / ecb[v] : zero);
                continue;
            }
            for (int l = 0; l < W && b + l < PARTITIONS; ++l) {
                const double e = ecb[v][l];
                en[b + l] = m.partition_norm[b + l] != 0.0 ? e / m.partition_norm[b + l] : 0.0;
                cb[b + l] = e != 0.0 ? ct[v][l] / e : 0.0;
            }
        }
    }
}

} // namespace

void model2_spread_baseline(const model2_state& m, const double* eb, const double* cw, double* en, double* cb) {
    spread_groups<f64x2, 2>(m, eb, cw, en, cb);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void model2_spread_avx2(const model2_state& m, const double* eb, const double* cw, double* en,
                                         double* cb) {
    spread_groups<f64x4, 4>(m, eb, cw, en, cb);
}
#endif

void model2_spread(const model2_state& m, const kernel_table& k, const double* eb, const double* cw, double* en,
                   double* cb) {
    k.model2_spread(m, eb, cw, en, cb);
}

namespace {

// The threshold of W lines at a time; each line takes its partition's value
// and then the plain form's comparisons, as selections per lane.
template <class V>
LYRA_LANES void line_thresholds_lanes(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                      double* threshold) {
    constexpr int W = sizeof(V) / sizeof(double);
    int j = 0;
    for (; j + W <= LINES; j += W) {
        V n;
        for (int w = 0; w < W; ++w)
            n[w] = nb[m.partition_of_line[j + w]];
        V quiet;
        load_lanes(quiet, m.abs_threshold + j);
        const V t = n < quiet ? quiet : n;
        if (pre_echo) {
            V held;
            load_lanes(held, prev + j);
            held = held < t ? held : t;
            const V floor = PRE_ECHO_FLOOR * t;
            store_lanes(threshold + j, held < floor ? floor : held);
        } else {
            store_lanes(threshold + j, t);
        }
        store_lanes(prev + j, PRE_ECHO_RISE * t);
    }
    for (; j < LINES; ++j) {
        const double n = nb[m.partition_of_line[j]];
        const double t = n < m.abs_threshold[j] ? m.abs_threshold[j] : n;
        if (pre_echo) {
            const double held = prev[j] < t ? prev[j] : t;
            const double floor = PRE_ECHO_FLOOR * t;
            threshold[j] = held < floor ? floor : held;
        } else {
            threshold[j] = t;
        }
        prev[j] = PRE_ECHO_RISE * t;
    }
}

} // namespace

void model2_line_thresholds_baseline(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                     double* threshold) {
    line_thresholds_lanes<f64x2>(m, nb, prev, pre_echo, threshold);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void model2_line_thresholds_avx2(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                                  double* threshold) {
    line_thresholds_lanes<f64x4>(m, nb, prev, pre_echo, threshold);
}
#endif

void model2_line_thresholds(const model2_state& m, const kernel_table& k, const double* nb, double* prev, bool pre_echo,
                            double* threshold) {
    k.model2_line_thresholds(m, nb, prev, pre_echo, threshold);
}

namespace {

// Where cb lies at or beyond a limit of [0.05, 0.5] the factor depends on the
// partition only; those two factors per partition are made at set-up by the
// same expressions, and the logarithm and exponential run only in between.
void partition_thresholds(const model2_state& m, const double* en, const double* cb, double* nb) {
    for (int b = 0; b < PARTITIONS; ++b) {
        const double c = cb[b];
        double factor;
        if (c > TONALITY_LOW && c < TONALITY_HIGH)
            factor = threshold_factor(m, b, c);
        else if (c <= TONALITY_LOW)
            factor = m.tonal_factor[b];
        else
            factor = m.noise_factor[b]; // also a NaN, which the limits would have taken to 0.5
        nb[b] = en[b] * factor;
    }
}

// Moves the channel's history by a block, appends the new samples from pcm
// and copies the 1024 the block analyses into block. Returns the number of
// pcm samples taken.
int fill_block(model2_state& m, int channel, const int16_t* pcm, int16_t* block) {
    int16_t* history = m.model2_history[channel];
    const int fresh = m.history_length - m.history_keep;
    std::memmove(history, history + m.history_shift, sizeof(int16_t) * static_cast<std::size_t>(m.history_keep));
    std::memcpy(history + m.history_keep, pcm, sizeof(int16_t) * static_cast<std::size_t>(fresh));
    std::memcpy(block, history, sizeof(int16_t) * BLOCK);
    return fresh;
}

// Partition sums over each partition's run of lines, in line order, of the
// blocks of `count` (1 or 2) channels; two blocks run side by side in the
// lanes of a vector, each lane the sums of one block.
void partition_sums(const model2_state& m, const double (*energy)[LINES], const double (*unpred)[LINES], int count,
                    double (*eb)[PARTITIONS], double (*cw)[PARTITIONS]) {
    int j = 0;
    if (count == 2) {
        for (int b = 0; b < PARTITIONS; ++b) {
            f64x2 e{};
            f64x2 c{};
            for (const int end = j + m.partition_lines[b]; j < end; ++j) {
                const f64x2 x{energy[0][j], energy[1][j]};
                const f64x2 u{unpred[0][j], unpred[1][j]};
                e += x;
                c += x * u;
            }
            eb[0][b] = e[0];
            eb[1][b] = e[1];
            cw[0][b] = c[0];
            cw[1][b] = c[1];
        }
        return;
    }
    for (int b = 0; b < PARTITIONS; ++b) {
        double e = 0.0;
        double c = 0.0;
        for (const int end = j + m.partition_lines[b]; j < end; ++j) {
            e += energy[0][j];
            c += energy[0][j] * unpred[0][j];
        }
        eb[0][b] = e;
        cw[0][b] = c;
    }
}

// Subbands share their outer lines: subband n covers lines 16n .. 16n + 16.
void subband_smr(const double* energy, const double* threshold, double* smr) {
    for (int n = 0; n < SUBBANDS; ++n) {
        const double* e = energy + SUBBAND_STRIDE * n;
        const double* t = threshold + SUBBAND_STRIDE * n;
        double s = 0.0;
        for (int l = 0; l < SUBBAND_SPAN; ++l)
            s += e[l];
        s = s < ENERGY_FLOOR ? ENERGY_FLOOR : s;
        double mask;
        if (n < MIN_RULE_SUBBANDS) {
            double lowest = THRESHOLD_CEILING;
            for (int l = 0; l < SUBBAND_SPAN; ++l)
                lowest = t[l] < lowest ? t[l] : lowest;
            mask = SUBBAND_SPAN * lowest;
        } else {
            mask = 0.0;
            for (int l = 0; l < SUBBAND_SPAN; ++l)
                mask += t[l];
        }
        smr[n] = DB_PER_NEPER_POWER * std::log(s / mask);
    }
}

// The analysis from the partition sums on of the block of row `row` of the
// turn, the channel's block whose SMR (32 values in dB) goes to smr.
void block_thresholds(model2_state& m, const kernel_table& k, int row, int channel, int layer, double* smr) {
    model2_spread(m, k, m.partition_energy[row], m.partition_weighted[row], m.spread_energy, m.spread_unpred);
    partition_thresholds(m, m.spread_energy, m.spread_unpred, m.partition_threshold);
    model2_line_thresholds(m, k, m.partition_threshold, m.prev_threshold[channel], layer == 1, m.line_threshold);
    subband_smr(m.line_energy[row], m.line_threshold, smr);
}

} // namespace

// The windowed input of a block depends on the PCM only, so every block of
// the frame is windowed and transformed first, side by side; the analyses
// then run turn by turn, each turn block g of every channel (its own
// memories), the channels' partition sums side by side.
void model2_analyse_channels(model2_state& m, const fht_state& hartley, const kernel_table& k,
                             const int16_t* const* pcm, int first, int count, int layer, double* const* out) {
    const int blocks = layer == 1 ? 1 : 2;
    const int lanes = count * blocks;
    int16_t samples[MODEL2_BLOCK_LANES][BLOCK];
    for (int c = 0; c < count; ++c) {
        const int16_t* p = pcm[c];
        for (int g = 0; g < blocks; ++g)
            p += fill_block(m, first + c, p, samples[blocks * c + g]);
    }
    const int16_t* source[MODEL2_BLOCK_LANES];
    for (int l = 0; l < lanes; ++l)
        source[l] = samples[l];
    double* const x = align_lanes(m.blocks);
    window_lanes(k, source, m.model2_window, x, BLOCK, lanes);
    fht_lanes(hartley, k, x, BLOCK, lanes);
    for (int g = 0; g < blocks; ++g) {
        // The channels of a turn share its roles of the slots; the Layer I
        // channels, one block each, share one turn per frame.
        if (layer != 1 || first == 0) {
            m.slot_new = 1 - m.slot_new;
            m.slot_old = 1 - m.slot_old;
        }
        const int o = m.slot_old;
        const int n = m.slot_new;
        for (int c = 0; c < count; ++c) {
            const int ch = first + c;
            k.model2_line_measures(x + blocks * c + g, lanes, m.prev_hartley_a[ch][o], m.prev_hartley_b[ch][o],
                                   m.prev_magnitude[ch][o], m.prev_hartley_a[ch][n], m.prev_hartley_b[ch][n],
                                   m.prev_magnitude[ch][n], m.line_energy[c], m.unpredictability[c]);
        }
        partition_sums(m, m.line_energy, m.unpredictability, count, m.partition_energy, m.partition_weighted);
        for (int c = 0; c < count; ++c)
            block_thresholds(m, k, c, first + c, layer, m.block_smr[blocks * c + g]);
    }
    for (int c = 0; c < count; ++c) {
        const double* one = m.block_smr[blocks * c];
        const double* two = m.block_smr[blocks * c + 1];
        for (int n = 0; n < SUBBANDS; ++n)
            out[c][n] = blocks == 2 && one[n] < two[n] ? two[n] : one[n];
    }
}

void model2_analyse(model2_state& m, const fht_state& hartley, const frame_setup& fs, const model_input& in,
                    double (*smr)[SUBBANDS]) {
    const int16_t* pcm[2] = {in.pcm[0], in.pcm[1]}; // the second row is read in stereo only
    double* out[2] = {smr[0], smr[1]};
    model2_analyse_channels(m, hartley, *fs.kernels, pcm, 0, fs.channels, fs.header->layer, out);
}

} // namespace lyra
