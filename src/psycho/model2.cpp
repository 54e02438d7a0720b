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

#include <cmath>
#include <cstring>

#include "core/kernel_forms.hpp"
#include "psycho/fft.hpp"
#include "psycho/lane_window.hpp"
#include "tables/frame_tables.hpp"
#include "tables/model2_tables.hpp"

namespace lyra {

namespace {

constexpr int BLOCK = 1024;
constexpr int LINES = MODEL2_LINES;
constexpr int PARTITIONS = MODEL2_PARTITIONS;
constexpr int SUBBAND_STRIDE = 16;
constexpr int SUBBAND_SPAN = 17;      // 16 lines and the first line of the next subband
constexpr int MIN_RULE_SUBBANDS = 13; // subbands 0..12 take 17 times their smallest line threshold

static_assert(MODEL2_TABLE_LINES == LINES);
static_assert(MODEL2_HISTORY >= 1056);
static_assert(MODEL2_BLOCK_LANES >= 2 * 2); // two channels of two blocks

constexpr double TWO_PI_OVER_1024 = 0.006135923151542559;
constexpr double LINE_HZ_PER_RATE = 0.0009765625; // 1 / 1024
constexpr double PARTITION_WIDTH_BARK = 0.33;
constexpr double NMT_DB = 5.5;
constexpr double THRESHOLD_CEILING = 60802371420160.0; // about 96 dB on the spectrum's energy scale
constexpr double ENERGY_FLOOR = 0.5;
constexpr double PRE_ECHO_RISE = 32.0;             // a Layer I threshold rises at most 15 dB per block ...
constexpr double PRE_ECHO_FLOOR = 0.00316;         // ... and is never held more than 25 dB below its own value
constexpr double DB_PER_NEPER_POWER = 4.342944819; // 10 log10 x = 4.342944819 ln x
constexpr double LOG10_E = 0.434294482;
constexpr double LOG10_2 = 0.301029996;
constexpr double NEPER_PER_DB_POWER = 0.2302585093; // 10^(-x/10) = e^(-0.2302585093 x)
constexpr double TONALITY_LOW = 0.05; // the limits of the spread unpredictability
constexpr double TONALITY_HIGH = 0.5;

// The index of a full rate's fixed threshold table; -1 for any other rate,
// whose table model2_setup builds from the formula.
int32_t rate_index(int32_t hz) {
    switch (hz) {
    case 32000: return 0;
    case 44100: return 1;
    case 48000: return 2;
    default: return -1;
    }
}

// Critical band rate of a frequency: linear inside each band of BAND_EDGES_HZ.
double bark_of(double f) {
    int k = 1;
    if (f > BAND_EDGES_HZ[1]) {
        k = 2;
        while (k < BAND_EDGE_COUNT - 1 && BAND_EDGES_HZ[static_cast<std::size_t>(k)] < f)
            ++k;
    }
    const double lo = BAND_EDGES_HZ[static_cast<std::size_t>(k - 1)];
    const double hi = BAND_EDGES_HZ[static_cast<std::size_t>(k)];
    return (f - lo) / (hi - lo) + (k - 1);
}

// Lines open a new partition once their rate lies more than 0.33 Bark above
// the rate of the partition's first line.
void build_partitions(model2_state& m) {
    int p = 0;
    int count = 0;
    double sum = 0.0;
    double reference = m.line_bark[0];
    for (int j = 0; j < LINES; ++j) {
        if (j > 0 && m.line_bark[j] - reference > PARTITION_WIDTH_BARK && p + 1 < PARTITIONS) {
            m.partition_lines[p] = count;
            m.partition_bark[p] = (1.0 / count) * sum;
            ++p;
            count = 0;
            sum = 0.0;
            reference = m.line_bark[j];
        }
        m.partition_of_line[j] = p;
        ++count;
        sum += m.line_bark[j];
    }
    m.partition_lines[p] = count;
    m.partition_bark[p] = (1.0 / count) * sum;
    m.partition_count = p + 1;
    for (int b = p + 1; b < PARTITIONS; ++b) {
        m.partition_lines[b] = 0;
        m.partition_bark[b] = 0.0;
    }
}

// Spreading of a masker at rate zk onto a maskee at rate zb, with the
// factor 1.05 on the rate difference; 0 where the function falls below -100 dB.
double spreading_value(double zb, double zk) {
    double t = (zb - zk) * 1.05;
    double x = 0.0;
    if (t >= 0.5 && t <= 2.5) {
        const double u = t - 0.5;
        x = 8.0 * (u * u - 2.0 * u);
    }
    t += 0.474;
    const double y = 15.811389 + 7.5 * t - 17.5 * std::sqrt(1.0 + t * t);
    return y > -100.0 ? std::pow(10.0, (x + y) / 10.0) : 0.0;
}

// The spreading of row b (maskee b) is stored by masker, and only over the
// row's nonzero range [first, end): the layout model2_spread reads.
void build_spreading(model2_state& m) {
    for (int b = 0; b < PARTITIONS; ++b) {
        double row[PARTITIONS];
        double row_sum = 0.0;
        for (int k = 0; k < PARTITIONS; ++k) {
            row[k] = spreading_value(m.partition_bark[b], m.partition_bark[k]);
            row_sum += row[k];
        }
        int first = 0;
        while (first < PARTITIONS && row[first] == 0.0)
            ++first;
        int end = first;
        while (end < PARTITIONS && row[end] != 0.0)
            ++end;
        for (int k = 0; k < PARTITIONS; ++k) m.spread_by_masker[k][b] = first <= k && k < end ? row[k] : 0.0;
        m.spread_first[b] = first;
        m.spread_end[b] = end;
        // The norm takes the whole row, also values beyond [first, end).
        m.partition_norm[b] = m.partition_lines[b] * row_sum;
        m.partition_tmn[b] = std::fmax(m.partition_bark[b] + 15.5, 24.5);
    }
}

} // namespace


namespace {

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
template <int S, class V>
LYRA_LANES void load_lane(V& v, const double* p) {
    if constexpr (S == 1) {
        load_lanes(v, p);
    } else {
        constexpr int W = sizeof(V) / sizeof(double);
        for (int w = 0; w < W; ++w) v[w] = p[S * w];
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
LYRA_LANES void line_measures_of_lanes(const double* h, int lanes, const double* a1, const double* b1,
                                       const double* r1, double* a2, double* b2, double* r2, double* energy,
                                       double* unpred, Root root) {
    switch (lanes) {
    case 4: return line_measures<V, I, 4>(h, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    case 2: return line_measures<V, I, 2>(h, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    default: return line_measures<V, I, 1>(h, a1, b1, r1, a2, b2, r2, energy, unpred, root);
    }
}

} // namespace

void model2_line_measures(const double* h, int lanes, const double* a1, const double* b1, const double* r1,
                          double* a2, double* b2, double* r2, double* energy, double* unpred) {
    line_measures_of_lanes<f64x2, i64x2>(h, lanes, a1, b1, r1, a2, b2, r2, energy, unpred,
                                         [](f64x2& v) { sqrt_lanes(v); });
}

#if LYRA_HAVE_AVX2_KERNELS
// The square roots of all four lanes in one instruction: the same correctly
// rounded roots as two halves, at twice their rate.
LYRA_TARGET_AVX2 void model2_line_measures_avx2(const double* h, int lanes, const double* a1, const double* b1,
                                                const double* r1, double* a2, double* b2, double* r2,
                                                double* energy, double* unpred) {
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
        for (int w = 0; w < W; ++w) n[w] = nb[m.partition_of_line[j + w]];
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
LYRA_TARGET_AVX2 void model2_line_thresholds_avx2(const model2_state& m, const double* nb, double* prev,
                                                  bool pre_echo, double* threshold) {
    line_thresholds_lanes<f64x4>(m, nb, prev, pre_echo, threshold);
}
#endif

void model2_line_thresholds(const model2_state& m, const kernel_table& k, const double* nb, double* prev,
                            bool pre_echo, double* threshold) {
    k.model2_line_thresholds(m, nb, prev, pre_echo, threshold);
}

namespace {

// Tonality index tb = -log10(2 cb) in [0, 1], required SNR between NMT and
// the partition's TMN, held at least at the minimum SNR of its rate.
inline double required_snr(const model2_state& m, int b, double c) {
    const double tb = -LOG10_E * std::log(c) - LOG10_2;
    const double snr = tb * m.partition_tmn[b] + (1.0 - tb) * NMT_DB;
    const int index = static_cast<int>(m.partition_bark[b] + 0.5);
    const double least = MIN_SNR_TABLE[static_cast<std::size_t>(index)];
    return snr < least ? least : snr;
}

// The factor 10^(-SNR/10) of a partition whose spread unpredictability is c.
inline double threshold_factor(const model2_state& m, int b, double c) {
    return std::exp(-required_snr(m, b, c) * NEPER_PER_DB_POWER);
}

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

// The rows past the last partition, empty, and the range of maskers of each
// group of rows, for model2_spread.
void build_spread_groups(model2_state& m) {
    for (int k = 0; k < PARTITIONS; ++k)
        for (int b = PARTITIONS; b < MODEL2_SPREAD_ROWS; ++b) m.spread_by_masker[k][b] = 0.0;
    for (int g = 0; g < MODEL2_SPREAD_GROUPS; ++g) {
        int first = PARTITIONS;
        int end = 0;
        for (int b = MODEL2_SPREAD_LANES * g; b < MODEL2_SPREAD_LANES * (g + 1) && b < PARTITIONS; ++b) {
            if (m.spread_first[b] >= m.spread_end[b]) continue;
            first = m.spread_first[b] < first ? m.spread_first[b] : first;
            end = m.spread_end[b] > end ? m.spread_end[b] : end;
        }
        m.spread_group_first[g] = first < end ? first : 0;
        m.spread_group_end[g] = first < end ? end : 0;
    }
    for (int b = 0; b < PARTITIONS; ++b) {
        m.tonal_factor[b] = threshold_factor(m, b, TONALITY_LOW);
        m.noise_factor[b] = threshold_factor(m, b, TONALITY_HIGH);
    }
}

// Layer II at the half rates at low bitrates: the bits cannot keep the noise
// under the mask across the whole band, and noise spread over the top of it
// is heard as loud, fluttering hiss, while the loss of the top alone is heard
// as a duller sound. So the band ends at an edge: past it a line counts as
// heard only HALF_RATE_EDGE_RAISE_DB above the threshold in quiet, which
// leaves the subbands there without bits unless a strong component stands in
// them. The edges and the bitrates (per channel) they hold up to are those
// that lowered the noise's loudness most on music; 16 kHz streams, whose band
// ends at 8 kHz, keep it whole from 48 kbit/s on.
struct half_rate_edge {
    int32_t sample_rate, max_kbps_per_channel;
    double edge_hz;
};
constexpr half_rate_edge HALF_RATE_EDGES[] = {{22050, 48, 9000.0}, {24000, 48, 9000.0}, {16000, 32, 6000.0}};
constexpr double HALF_RATE_EDGE_RAISE_DB = 60.0;

void narrow_half_rate_band(const frame_setup& fs, double* quiet_db) {
    const header_fields& h = *fs.header;
    const int32_t kbps = bitrate_kbps(h.version, h.layer, h.bitrate_index);
    if (h.version != 0 || h.layer != 2 || kbps == 0) return;
    for (const half_rate_edge& e : HALF_RATE_EDGES) {
        if (e.sample_rate != fs.sample_rate || kbps > e.max_kbps_per_channel * fs.channels) continue;
        for (int j = 0; j < LINES; ++j)
            if (LINE_HZ_PER_RATE * fs.sample_rate * j >= e.edge_hz) quiet_db[j] += HALF_RATE_EDGE_RAISE_DB;
    }
}

} // namespace

void model2_setup(model2_state& m, const frame_setup& fs) {
    m.slot_new = 0;
    m.slot_old = 1;
    m.model2_rate = rate_index(fs.sample_rate);
    const double rate_hz = fs.sample_rate;

    if (fs.header->layer == 1) {
        m.history_shift = 384;
        m.history_length = 1024;
        m.history_keep = 576;
    } else {
        m.history_shift = 576;
        m.history_length = 1056;
        m.history_keep = 480;
    }

    // Centred half a sample early: the window is not symmetric about 512.
    for (int i = 0; i < BLOCK; ++i)
        m.model2_window[i] = 0.5 * (1.0 - std::cos((i - 0.5) * TWO_PI_OVER_1024));

    std::memset(m.model2_history, 0, sizeof m.model2_history);
    std::memset(m.prev_magnitude, 0, sizeof m.prev_magnitude);
    std::memset(m.prev_hartley_a, 0, sizeof m.prev_hartley_a);
    std::memset(m.prev_hartley_b, 0, sizeof m.prev_hartley_b);
    for (auto& row : m.prev_threshold)
        for (double& v : row)
            v = THRESHOLD_CEILING;

    for (int j = 0; j < LINES; ++j)
        m.line_bark[j] = bark_of(LINE_HZ_PER_RATE * rate_hz * j);
    build_partitions(m);
    build_spreading(m);
    build_spread_groups(m);

    double quiet_db[LINES];
    model2_quiet_db(fs.sample_rate, quiet_db);
    narrow_half_rate_band(fs, quiet_db);
    for (int j = 0; j < LINES; ++j)
        m.abs_threshold[j] = std::pow(10.0, (quiet_db[j] + MODEL2_ABS_OFFSET_DB) / 10.0);
}

double absolute_threshold_db(double hz) {
    const double k = hz / 1000.0;
    const double db = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 0.001 * k * k * k * k;
    return std::fmin(std::round(db * 100.0) / 100.0, MODEL2_QUIET_CAP_DB);
}

void model2_quiet_db(int32_t sample_rate, double* quiet_db) {
    const int32_t index = rate_index(sample_rate);
    if (index >= 0) {
        const auto& table = MODEL2_QUIET_DB[static_cast<std::size_t>(index)];
        for (int j = 0; j < LINES; ++j) quiet_db[j] = table[static_cast<std::size_t>(j)];
        return;
    }
    // Every line is a grid line here: line j takes the threshold at line j + 1,
    // as the full rates' lines take that of the next grid line above them.
    for (int j = 0; j < LINES; ++j) quiet_db[j] = absolute_threshold_db(LINE_HZ_PER_RATE * sample_rate * (j + 1));
}

namespace {

// The analysis from the partition sums on of the block of row `row` of the
// turn, the channel's block whose SMR (32 values in dB) goes to smr.
void block_thresholds(model2_state& m, const kernel_table& k, int row, int channel, int layer, double* smr) {
    model2_spread(m, k, m.partition_energy[row], m.partition_weighted[row], m.spread_energy,
                  m.spread_unpred);
    partition_thresholds(m, m.spread_energy, m.spread_unpred, m.partition_threshold);
    model2_line_thresholds(m, k, m.partition_threshold, m.prev_threshold[channel], layer == 1,
                           m.line_threshold);
    subband_smr(m.line_energy[row], m.line_threshold, smr);
}

// Channels first .. first + count - 1 of a frame (pcm and out: their rows).
// The windowed input of a block depends on the PCM only, so every block of
// the frame is windowed and transformed first, side by side; the analyses
// then run turn by turn, each turn block g of every channel (its own
// memories), the channels' partition sums side by side.
void analyse_channels(model2_state& m, const fft_state& fft, const kernel_table& k, const int16_t* const* pcm,
                      int first, int count, int layer, double* const* out) {
    const int blocks = layer == 1 ? 1 : 2;
    const int lanes = count * blocks;
    int16_t samples[MODEL2_BLOCK_LANES][BLOCK];
    for (int c = 0; c < count; ++c) {
        const int16_t* p = pcm[c];
        for (int g = 0; g < blocks; ++g) p += fill_block(m, first + c, p, samples[blocks * c + g]);
    }
    const int16_t* source[MODEL2_BLOCK_LANES];
    for (int l = 0; l < lanes; ++l) source[l] = samples[l];
    double* const x = align_lanes(m.blocks);
    window_lanes(k, source, m.model2_window, x, BLOCK, lanes);
    fht_lanes(fft, k, x, BLOCK, lanes);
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
        for (int n = 0; n < SUBBANDS; ++n) out[c][n] = blocks == 2 && one[n] < two[n] ? two[n] : one[n];
    }
}

} // namespace

void model2_analyse_channel(model2_state& m, const fft_state& fft, const kernel_table& k, const int16_t* pcm,
                            int channel, int layer, double* out) {
    analyse_channels(m, fft, k, &pcm, channel, 1, layer, &out);
}

void model2_analyse(model2_state& m, const fft_state& fft, const frame_setup& fs, const model_input& in,
                    double (*smr)[SUBBANDS]) {
    const int16_t* pcm[2] = {in.pcm[0], in.pcm[1]}; // the second row is read in stereo only
    double* out[2] = {smr[0], smr[1]};
    analyse_channels(m, fft, *fs.kernels, pcm, 0, fs.channels, fs.header->layer, out);
}

} // namespace lyra
