// Psychoacoustic model 3.
//
// Each block is 1024 Hann-windowed samples of one channel (two blocks per
// Layer II frame, one per Layer I frame), transformed by the fast Hartley
// transform into line energies on a scale where a full-scale sine sums to
// RAW_FULL_SCALE_DB. The lines are summed over bands of a quarter Bark (one
// line each where a line is wider), and the band energies are spread into an
// excitation pattern by two recursions: towards lower frequencies with a fixed
// slope, towards higher ones with a slope that flattens as the masker grows
// louder, so the pattern costs two passes over the bands instead of a matrix.
// How much a line's energy changes from one block to the next, spread the same
// way, tells tonal bands (steady lines) from noise-like ones; a tonal masker
// masks less. The excitation less that offset is the masking pattern, held at
// least at the threshold in quiet, which is placed for a playback level where
// full scale reads full_scale_db and rises gently towards 20 kHz. Each
// subband's allowed noise is 16 times its least line threshold, the geometric
// mean over the frame's blocks; the SMR sets it against the noise of the
// quantiser, whose SNR is relative to a sine that just fills the subband's
// largest scalefactor. The coded band has no holes: up to the last audible
// subband (and at least up to a frequency of the bitrate per channel, at most
// up to its bandwidth) every subband keeps a least SMR; above the bandwidth
// the SMR is lowered. A Layer II subband whose last allocation jumps to 16-bit
// samples is kept from taking that jump early.
#include "psycho/model3.hpp"

#include <cmath>
#include <cstring>

#include "core/simd.hpp"
#include "psycho/fft.hpp"
#include "tables/frame_tables.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

const model3_tuning MODEL3_DEFAULT_TUNING = {
    /* full_scale_db */ 92.0,
    /* quiet_hf_power */ 3.6,
    /* quiet_ceiling_db */ 80.0,
    /* offset_db */ 3.0,
    /* offset_tilt_db */ 6.0,
    /* offset_per_bark */ -0.35,
    /* tonal_extra_db */ 13.0,
    /* tonal_per_kbps */ -0.12,
    /* lower_slope */ 27.0,
    /* upper_slope */ 24.0,
    /* upper_slope_hz */ 230.0,
    /* upper_slope_level */ 0.2,
    /* upper_slope_min */ 4.0,
    /* smr_floor_db */ 5.0,
    /* audible_db */ -10.0,
    /* contiguous_hz_64 */ 11000.0,
    /* contiguous_hz_per_kbps */ 0.0,
    /* bandwidth_hz_64 */ 11000.0,
    /* bandwidth_hz_per_kbps */ 400.0,
    /* above_cut_db */ 30.0,
    /* jump_margin_db */ 10.0,
};

namespace {

constexpr int BLOCK = MODEL3_BLOCK;
constexpr int LINES = MODEL3_LINES;
constexpr int LINES_PER_SUBBAND = 16;
constexpr double BAND_BARK = 0.25;
constexpr double TWO_PI = 6.283185307179586;
constexpr double LN10_OVER_10 = 0.2302585092994046;
constexpr double DB_PER_NEPER_POWER = 4.342944819032518; // 10 log10 x = 4.3429... ln x
constexpr double DB_PER_OCTAVE = 3.010299956639812;      // 10 log10 2
constexpr double OCTAVES_PER_DB = 0.33219280948873625;   // 1 / DB_PER_OCTAVE
constexpr double LN2 = 0.6931471805599453;
constexpr double SQRT2 = 1.4142135623730951;
// Energy of a full-scale sine summed over its lines: 1024 * 384 / 4 * 32768^2
// (Parseval over one side of the Hann-windowed, unnormalised transform).
constexpr double RAW_FULL_SCALE = 98304.0 * 1073741824.0;
constexpr double RAW_FULL_SCALE_DB = 140.23471059598816; // 10 log10 RAW_FULL_SCALE
constexpr double NOISE_CHANGE = 0.5; // the mean change of a noise-like line's energy
constexpr double LEAST_SCALEFACTOR = 1e-12;
constexpr uint32_t FINEST_STEPS = 65535; // 16-bit samples
constexpr uint32_t COARSE_STEPS = 1000;  // a quantiser this coarse before them makes a jump

// 10 log10 p within 0.015 dB and 10^(x / 10) within 0.001 dB: enough for
// the slope of a spreading function, and short chains of arithmetic where the
// library's pow would be most of the model's time.
inline double db_of(double p) { // p positive, normal, finite
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
    double m;
    std::memcpy(&m, &bits, sizeof m); // [1, 2)
    const double log2_m = (-0.34484843 * m + 2.02466578) * m - 1.67487759; // within 0.005
    return DB_PER_OCTAVE * (exponent + log2_m);
}

inline double power_of(double db) { // |db| below 3000
    const double octaves = db * OCTAVES_PER_DB;
    // floor(octaves) through the integer it truncates to, one step down for
    // a negative fraction: exact for |octaves| below 2^63, without a call.
    const double truncated = static_cast<double>(static_cast<int64_t>(octaves));
    const double n = truncated > octaves ? truncated - 1.0 : truncated;
    // 2^f for f in [0, 1) as sqrt(2) e^g, |g| <= ln(2) / 2, to the fifth power of g.
    const double g = (octaves - n - 0.5) * LN2;
    const double e = 1.0 + g * (1.0 + g * (0.5 + g * (1.0 / 6.0 + g * (1.0 / 24.0 + g * (1.0 / 120.0)))));
    const uint64_t scale_bits = static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    return SQRT2 * e * scale;
}

double bark_of(double hz) {
    const double khz = hz / 1000.0;
    return 13.0 * std::atan(0.76 * khz) + 3.5 * std::atan((khz / 7.5) * (khz / 7.5));
}

// Threshold in quiet of a sine at hz, dB SPL: Terhardt's curve with a gentler
// rise towards 20 kHz.
double quiet_db(const model3_tuning& t, double hz) {
    const double f = hz / 1000.0;
    const double q = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
                     1e-3 * std::pow(f, t.quiet_hf_power);
    return q < t.quiet_ceiling_db ? q : t.quiet_ceiling_db;
}

void build_partitions(model3_state& m, double line_hz) {
    int p = 0;
    int band = 0;
    m.partition_start[0] = 0;
    for (int j = 1; j < LINES; ++j) {
        const int b = static_cast<int>(bark_of(j * line_hz) / BAND_BARK);
        if (b > band && p + 1 < MODEL3_PARTITIONS) {
            m.partition_start[++p] = j;
            band = b;
        }
    }
    m.partition_count = p + 1;
    m.partition_start[p + 1] = LINES;
    for (int q = 0; q < m.partition_count; ++q) {
        const int first = m.partition_start[q];
        const int end = m.partition_start[q + 1];
        m.partition_lines[q] = end - first;
        m.partition_hz[q] = 0.5 * (first + end - 1) * line_hz;
    }
}

void build_spreading(model3_state& m) {
    const model3_tuning& t = m.tuning;
    // dB SPL = 10 log10(raw energy) + calibration.
    const double calibration = t.full_scale_db - RAW_FULL_SCALE_DB;
    for (int p = 0; p < m.partition_count; ++p) {
        const double hz = m.partition_hz[p] > 20.0 ? m.partition_hz[p] : 20.0;
        const double z = bark_of(m.partition_hz[p]);
        double dz = BAND_BARK;
        double lower_hz = hz;
        if (p > 0) {
            dz = z - bark_of(m.partition_hz[p - 1]);
            lower_hz = m.partition_hz[p - 1] > 20.0 ? m.partition_hz[p - 1] : 20.0;
        }
        m.down_factor[p] = std::exp(-t.lower_slope * dz * LN10_OVER_10);
        // The upper slope of the pattern below, (upper + hz/f - level L) dB
        // per Bark, with L = 10 log10 E + calibration: over dz Bark the
        // factor is up_db + up_per_db 10 log10 E in dB, at most up_limit_db.
        m.up_db[p] = -(t.upper_slope + t.upper_slope_hz / lower_hz - t.upper_slope_level * calibration) * dz;
        m.up_per_db[p] = t.upper_slope_level * dz;
        m.up_limit_db[p] = -t.upper_slope_min * dz;
        const double offset = z < 12.0 ? t.offset_db + t.offset_tilt_db * (12.0 - z) / 12.0
                                       : t.offset_db + t.offset_per_bark * (z - 12.0);
        m.noise_factor[p] = std::exp(-offset * LN10_OVER_10);
    }
}

typedef int16_t i16x8 __attribute__((vector_size(16)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int32_t i32x2 __attribute__((vector_size(8)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// Moves the history by `shift`, appends `length - keep` new samples from pcm
// and windows the first 1024 into block: eight samples widened at a time,
// then W of them (N holds W of the widened samples) to doubles. Each product
// is the exact double of the sample times the window.
template <class V, class N>
LYRA_LANES void fill_block(int16_t* history, const int16_t* pcm, int shift, int keep, int length,
                           const double* window, double* block) {
    constexpr int W = sizeof(V) / sizeof(double);
    std::memmove(history, history + shift, sizeof(int16_t) * static_cast<std::size_t>(keep));
    std::memcpy(history + keep, pcm, sizeof(int16_t) * static_cast<std::size_t>(length - keep));
    for (int i = 0; i < BLOCK; i += 8) {
        i16x8 s;
        __builtin_memcpy(&s, history + i, sizeof s);
        const i32x8 wide = __builtin_convertvector(s, i32x8);
        for (int k = 0; k < 8; k += W) {
            N part;
            __builtin_memcpy(&part, reinterpret_cast<const int32_t*>(&wide) + k, sizeof part);
            V w;
            load_lanes(w, window + i + k);
            store_lanes(block + i + k, __builtin_convertvector(part, V) * w);
        }
    }
}

void fill_block_baseline(int16_t* history, const int16_t* pcm, int shift, int keep, int length,
                         const double* window, double* block) {
    fill_block<f64x2, i32x2>(history, pcm, shift, keep, length, window, block);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void fill_block_avx2(int16_t* history, const int16_t* pcm, int shift, int keep, int length,
                                      const double* window, double* block) {
    fill_block<f64x4, i32x4>(history, pcm, shift, keep, length, window, block);
}
#else
void fill_block_avx2(int16_t* history, const int16_t* pcm, int shift, int keep, int length, const double* window,
                     double* block) {
    fill_block_baseline(history, pcm, shift, keep, length, window, block);
}
#endif

// Energies of lines 0..512 from the Hartley output (A = H[1024 - j], B = H[j],
// E = (A^2 + B^2) / 2; the outer lines A^2), and how much each changed since
// the channel's last block: |E - E'| / (E + E'), 0 for two silent blocks.
// W lines at a time, each lane the plain form's arithmetic; the A of W lines
// are W neighbours of the output read in reverse.
template <class V, class I>
LYRA_LANES void line_measures(const double* h, double* prev, double* energy, double* change) {
    constexpr int W = sizeof(V) / sizeof(double);
    energy[0] = h[0] * h[0];
    int j = 1;
    for (; j + W <= LINES - 1; j += W) {
        V a;
        V b;
        load_lanes(a, h + BLOCK - j - (W - 1));
        reverse_lanes(a);
        load_lanes(b, h + j);
        store_lanes(energy + j, (a * a + b * b) * 0.5);
    }
    for (; j < LINES - 1; ++j) {
        const double a = h[BLOCK - j];
        const double b = h[j];
        energy[j] = (a * a + b * b) * 0.5;
    }
    energy[LINES - 1] = h[LINES - 1] * h[LINES - 1];
    const V zero = V{} + 0.0;
    const V one = V{} + 1.0;
    j = 0;
    for (; j + W <= LINES; j += W) {
        V e;
        V q;
        load_lanes(e, energy + j);
        load_lanes(q, prev + j);
        const V sum = e + q;
        V d = e - q;
        abs_lanes<V, I>(d);
        const I sounding = sum > zero;
        const V c = d / (sounding ? sum : one);
        store_lanes(change + j, sounding ? c : zero);
        store_lanes(prev + j, e);
    }
    for (; j < LINES; ++j) {
        const double e = energy[j];
        const double sum = e + prev[j];
        change[j] = sum > 0.0 ? std::fabs(e - prev[j]) / sum : 0.0;
        prev[j] = e;
    }
}

} // namespace

void model3_line_measures(const double* h, double* prev, double* energy, double* change) {
    line_measures<f64x2, i64x2>(h, prev, energy, change);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void model3_line_measures_avx2(const double* h, double* prev, double* energy, double* change) {
    line_measures<f64x4, i64x4>(h, prev, energy, change);
}
#else
void model3_line_measures_avx2(const double* h, double* prev, double* energy, double* change) {
    model3_line_measures(h, prev, energy, change);
}
#endif

namespace {

void partition_sums(const model3_state& m, const double* energy, const double* change, double* eb, double* cw) {
    for (int p = 0; p < m.partition_count; ++p) {
        double e = 0.0;
        double c = 0.0;
        for (int j = m.partition_start[p]; j < m.partition_start[p + 1]; ++j) {
            e += energy[j];
            c += energy[j] * change[j];
        }
        eb[p] = e;
        cw[p] = c;
    }
}

// Excitation (en) and spread change (cn) of every band: upwards with the
// level-dependent slope of the pattern so far, downwards with a fixed one.
void spread_bands(const model3_state& m, const double* eb, const double* cw, double* en, double* cn) {
    const int count = m.partition_count;
    double up = 0.0;
    double up_change = 0.0;
    for (int p = 0; p < count; ++p) {
        double f = 0.0;
        if (up > 0.0) {
            double db = m.up_db[p] + m.up_per_db[p] * db_of(up);
            db = db < m.up_limit_db[p] ? db : m.up_limit_db[p];
            f = power_of(db);
        }
        up = up * f + eb[p];
        up_change = up_change * f + cw[p];
        en[p] = up;
        cn[p] = up_change;
    }
    double down = 0.0;
    double down_change = 0.0;
    for (int p = count - 1; p >= 0; --p) {
        const double e = eb[p];
        const double c = cw[p];
        en[p] += down;
        cn[p] += down_change;
        down = (down + e) * m.down_factor[p];
        down_change = (down_change + c) * m.down_factor[p];
    }
}

// power_of in lanes, the same operations in the same order: the floor is the
// nearest integer (adding and taking away 1.5 * 2^52 rounds any |octaves|
// below 2^51 to it) one step down where that lies above, and its integer is
// read from the low bits of the biased sum.
template <class V, class I>
LYRA_LANES void power_lanes(V& x) {
    const V octaves = x * OCTAVES_PER_DB;
    const V bias = V{} + 6755399441055744.0;
    const V nearest = (octaves + bias) - bias;
    const V n = nearest > octaves ? nearest - 1.0 : nearest;
    const V g = (octaves - n - 0.5) * LN2;
    const V e = 1.0 + g * (1.0 + g * (0.5 + g * (1.0 / 6.0 + g * (1.0 / 24.0 + g * (1.0 / 120.0)))));
    const V biased = n + bias;
    I n_bits;
    I bias_bits;
    __builtin_memcpy(&n_bits, &biased, sizeof n_bits);
    __builtin_memcpy(&bias_bits, &bias, sizeof bias_bits);
    const I scale_bits = (n_bits - bias_bits + 1023) << 52;
    V scale;
    __builtin_memcpy(&scale, &scale_bits, sizeof scale);
    x = SQRT2 * e * scale;
}

// Masking pattern: the excitation less the offset of its tonality, W bands
// at a time and the rest one by one.
template <class V, class I>
LYRA_LANES void masking_pattern(const model3_state& m, const double* en, const double* cn, double tonal_db,
                                double* mask) {
    constexpr int W = sizeof(V) / sizeof(double);
    const V zero = V{} + 0.0;
    int p = 0;
    for (; p + W <= m.partition_count; p += W) {
        V e;
        V c;
        V factor;
        load_lanes(e, en + p);
        load_lanes(c, cn + p);
        load_lanes(factor, m.noise_factor + p);
        const I sounding = e > zero;
        V tonality = 1.0 - c / (NOISE_CHANGE * (sounding ? e : zero + 1.0));
        tonality = sounding && tonality > zero ? tonality : zero;
        const V v = e * factor;
        V offset = tonality * tonal_db;
        power_lanes<V, I>(offset);
        store_lanes(mask + p, tonality > zero ? v * offset : v);
    }
    for (; p < m.partition_count; ++p) {
        double tonality = 0.0;
        if (en[p] > 0.0) {
            tonality = 1.0 - cn[p] / (NOISE_CHANGE * en[p]);
            tonality = tonality > 0.0 ? tonality : 0.0;
        }
        const double v = en[p] * m.noise_factor[p];
        mask[p] = tonality > 0.0 ? v * power_of(tonality * tonal_db) : v;
    }
}

void masking_pattern_baseline(const model3_state& m, const double* en, const double* cn, double tonal_db,
                              double* mask) {
    masking_pattern<f64x2, i64x2>(m, en, cn, tonal_db, mask);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void masking_pattern_avx2(const model3_state& m, const double* en, const double* cn,
                                           double tonal_db, double* mask) {
    masking_pattern<f64x4, i64x4>(m, en, cn, tonal_db, mask);
}
#else
void masking_pattern_avx2(const model3_state& m, const double* en, const double* cn, double tonal_db, double* mask) {
    masking_pattern_baseline(m, en, cn, tonal_db, mask);
}
#endif

// Allowed noise per subband of one block: 16 times the least line threshold
// (the quantiser's noise is flat across the subband). Over the blocks of a
// frame the allowed noise is their geometric mean: block_count counts them.
void subband_allowed(model3_state& m, const double* mask, int block_count, double* allowed) {
    double* threshold = m.line_threshold;
    for (int p = 0; p < m.partition_count; ++p) {
        const double per_line = mask[p] / m.partition_lines[p];
        for (int j = m.partition_start[p]; j < m.partition_start[p + 1]; ++j)
            threshold[j] = per_line;
    }
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        const double* t = threshold + LINES_PER_SUBBAND * n;
        const double* q = m.quiet + LINES_PER_SUBBAND * n;
        double least = INFINITY;
        for (int l = 0; l < LINES_PER_SUBBAND; ++l) {
            const double v = t[l] > q[l] ? t[l] : q[l];
            least = v < least ? v : least;
        }
        const double a = LINES_PER_SUBBAND * least;
        allowed[n] = block_count == 0 ? a : std::sqrt(a * allowed[n]);
    }
}

// The subbands below the coded bandwidth of the bitrate per channel.
int bandwidth_subbands(double hz_64, double hz_per_kbps, int32_t kbps_per_channel, int32_t sample_rate) {
    if (kbps_per_channel <= 0) return MODEL3_SUBBANDS; // free format: no limit
    const double hz = hz_64 + (kbps_per_channel - 64) * hz_per_kbps;
    const double width = sample_rate / 64.0;
    const double n = std::ceil(hz / width);
    return n < 1.0 ? 1 : n > MODEL3_SUBBANDS ? MODEL3_SUBBANDS : static_cast<int>(n);
}

// Where a Layer II subband's last allocation jumps from a coarse quantiser
// to 16-bit samples, the jump costs hundreds of bits for a gain no listener
// needs: such a subband's SMR is held below the coarse quantiser's SNR, so the
// greedy allocation takes the jump only when every other subband is that far
// below its mask. No ceiling elsewhere.
void jump_ceilings(const frame_setup& fs, double margin_db, double* ceiling) {
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) ceiling[n] = INFINITY;
    if (fs.alloc_table == nullptr) return; // Layer I: even steps throughout
    const layer2_alloc_table& t = *fs.alloc_table;
    for (int n = 0; n < fs.sblimit; ++n) {
        const auto& row = t[static_cast<std::size_t>(n)];
        const uint32_t last = (1u << row[0].bits) - 1u;
        const alloc_entry& coarse = row[last - 1];
        if (row[last].steps == FINEST_STEPS && coarse.steps < COARSE_STEPS)
            ceiling[n] = LAYER2_SNR_TABLE[coarse.quant + 1] - margin_db;
    }
}

} // namespace

void model3_configure(model3_state& m, const model3_tuning& tuning, int32_t sample_rate, int32_t layer) {
    m.tuning = tuning;
    m.sample_rate = sample_rate;
    if (layer == 1) {
        m.history_shift = 384;
        m.history_length = 1024;
        m.history_keep = 640;
    } else {
        m.history_shift = 576;
        m.history_length = 1056;
        m.history_keep = 480;
    }
    for (int i = 0; i < BLOCK; ++i)
        m.window[i] = 0.5 * (1.0 - std::cos((i + 0.5) * (TWO_PI / BLOCK)));

    const double line_hz = static_cast<double>(sample_rate) / BLOCK;
    build_partitions(m, line_hz);
    build_spreading(m);

    const double calibration = tuning.full_scale_db - RAW_FULL_SCALE_DB;
    for (int j = 0; j < LINES; ++j) {
        const double hz = (j > 0 ? j : 1) * line_hz;
        m.quiet[j] = std::exp((quiet_db(tuning, hz) - calibration) * LN10_OVER_10);
    }
}

void model3_setup(model3_state& m, const frame_setup& fs) {
    model3_configure(m, MODEL3_DEFAULT_TUNING, fs.sample_rate, fs.header->layer);
    std::memset(m.history, 0, sizeof m.history);
    std::memset(m.prev_energy, 0, sizeof m.prev_energy);
}

void model3_analyse(model3_state& m, const fft_state& fft, const frame_setup& fs, const model_input& in,
                    double (*smr_rows)[SUBBANDS]) {
    const header_fields& h = *fs.header;
    const int layer = h.layer;
    const int blocks = layer == 1 ? 1 : 2;
    const int skip = layer == 1 ? 64 : 0; // Layer I rows begin with 64 samples of the frame before
    const int coded = fs.channels;
    const int32_t kbps = bitrate_kbps(layer, h.bitrate_index) / coded;
    const model3_tuning& t = m.tuning;
    const int top = bandwidth_subbands(t.bandwidth_hz_64, t.bandwidth_hz_per_kbps, kbps, m.sample_rate);
    const int contiguous = bandwidth_subbands(t.contiguous_hz_64, t.contiguous_hz_per_kbps, kbps, m.sample_rate);

    // A tonal masker's extra offset is largest at 128 kbit/s per channel.
    double tonal_db = t.tonal_extra_db;
    if (kbps > 0) tonal_db += t.tonal_per_kbps * (kbps > 128 ? kbps - 128 : 128 - kbps);
    tonal_db = tonal_db > 0.0 ? -tonal_db : 0.0; // the factor of a fully tonal masker, dB
    double ceiling[MODEL3_SUBBANDS];
    jump_ceilings(fs, t.jump_margin_db, ceiling);

    const bool wide = fs.simd_level == SIMD_AVX2;
    auto fill = wide ? &fill_block_avx2 : &fill_block_baseline;
    auto measures = wide ? &model3_line_measures_avx2 : &model3_line_measures;
    auto pattern = wide ? &masking_pattern_avx2 : &masking_pattern_baseline;
    for (int ch = 0; ch < coded; ++ch) {
        const int16_t* pcm = in.pcm[ch] + skip;
        for (int g = 0; g < blocks; ++g) {
            fill(m.history[ch], pcm, m.history_shift, m.history_keep, m.history_length, m.window, m.block);
            pcm += m.history_length - m.history_keep;
            fht(fft, fs.simd_level, m.block, BLOCK);
            measures(m.block, m.prev_energy[ch], m.line_energy, m.line_change);
            partition_sums(m, m.line_energy, m.line_change, m.partition_energy, m.partition_change);
            spread_bands(m, m.partition_energy, m.partition_change, m.spread_energy, m.spread_change);
            pattern(m, m.spread_energy, m.spread_change, tonal_db, m.mask);
            subband_allowed(m, m.mask, g, m.allowed);
        }
        // The coded band ends at the last subband the masking finds audible,
        // and not beyond the bandwidth; below that end no subband drops out.
        double* smr = smr_rows[ch];
        const double* scf = in.max_scalefactor[ch];
        int end = 0;
        for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
            const double s = scf[n] > LEAST_SCALEFACTOR ? scf[n] : LEAST_SCALEFACTOR;
            smr[n] = DB_PER_NEPER_POWER * std::log(s * s * RAW_FULL_SCALE / m.allowed[n]);
            if (smr[n] > t.audible_db) end = n + 1;
        }
        end = end > contiguous ? end : contiguous;
        end = end < top ? end : top;
        for (int n = 0; n < end; ++n)
            smr[n] = smr[n] < t.smr_floor_db ? t.smr_floor_db : smr[n];
        for (int n = top; n < MODEL3_SUBBANDS; ++n)
            smr[n] -= t.above_cut_db;
        for (int n = 0; n < MODEL3_SUBBANDS; ++n)
            smr[n] = smr[n] < ceiling[n] ? smr[n] : ceiling[n];
    }
}

} // namespace lyra
