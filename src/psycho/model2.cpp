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

#include "api/audio_encoder.hpp"
#include "psycho/fft.hpp"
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

constexpr int32_t RATE_HZ[3] = {32000, 44100, 48000};

int32_t rate_index(int32_t hz) {
    switch (hz) {
    case 32000: return 0;
    case 48000: return 2;
    default: return 1; // 44100; the stream set-up admits no other rate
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

void build_spreading(model2_state& m) {
    for (int b = 0; b < PARTITIONS; ++b) {
        double row_sum = 0.0;
        for (int k = 0; k < PARTITIONS; ++k) {
            const double s = spreading_value(m.partition_bark[b], m.partition_bark[k]);
            m.spreading[b][k] = s;
            row_sum += s;
        }
        int first = 0;
        while (first < PARTITIONS && m.spreading[b][first] == 0.0)
            ++first;
        int end = first;
        while (end < PARTITIONS && m.spreading[b][end] != 0.0)
            ++end;
        m.spread_first[b] = first;
        m.spread_end[b] = end;
        // The norm takes the whole row, also values beyond [first, end).
        m.partition_norm[b] = m.partition_lines[b] * row_sum;
        m.partition_tmn[b] = std::fmax(m.partition_bark[b] + 15.5, 24.5);
    }
}

// Moves the history by `shift`, appends new samples from pcm, and windows the
// first 1024 into block. Returns the number of pcm samples taken.
int fill_block(int16_t* history, const int16_t* pcm, int shift, int keep, int length, const double* window,
               double* block) {
    int taken = 0;
    for (int i = 0; i < length; ++i) {
        const int16_t v = i < keep ? history[shift + i] : pcm[taken++];
        history[i] = v;
        if (i < BLOCK) block[i] = v * window[i];
    }
    return taken;
}

// Energy and unpredictability of every line from the Hartley output h, with
// the memories of the previous block (a1, b1, r1) and of the block before it
// (a2, b2, r2); the current block's values then replace the latter.
void line_measures(const double* h, const double* a1, const double* b1, const double* r1, double* a2, double* b2,
                   double* r2, double* energy, double* unpred) {
    for (int j = 0; j < LINES; ++j) {
        double a;
        double b;
        double e;
        if (j == 0 || j == LINES - 1) {
            a = h[j];
            b = 0.0;
            e = a * a;
        } else {
            a = h[BLOCK - j];
            b = h[j];
            e = (a * a + b * b) * 0.5;
        }
        const double r = std::sqrt(e);

        // (p0, q0) is the square of the previous block's pair: twice its phase.
        double p0 = 0.0;
        double q0 = 1.0;
        double d = 1.0;
        if (r1[j] != 0.0) {
            p0 = a1[j] * a1[j] - b1[j] * b1[j];
            q0 = 2.0 * a1[j] * b1[j];
            d = 2.0 * r1[j] * r1[j];
        }
        const double rp = 2.0 * r1[j] - r2[j]; // predicted magnitude
        double p = p0;
        double q = q0;
        if (r2[j] != 0.0) {
            // Turn back by the phase of the block before: the predicted direction.
            const double t = (a2[j] + b2[j]) * (p0 + q0) * 0.5;
            p = t - q0 * a2[j];
            q = t - p0 * b2[j];
            d *= r2[j];
        }
        const double k = 2.0 * rp / d;
        const double den = r + std::fabs(rp);
        double c = 0.0;
        if (den != 0.0) {
            const double u = k * q - (a + b);
            const double v = k * p - (a - b);
            c = std::sqrt(u * u + v * v) / (2.0 * den);
        }
        unpred[j] = c;
        energy[j] = e;
        a2[j] = a;
        b2[j] = b;
        r2[j] = r;
    }
}

void partition_sums(const int32_t* partition_of_line, const double* energy, const double* unpred, double* eb,
                    double* cw) {
    for (int b = 0; b < PARTITIONS; ++b) {
        eb[b] = 0.0;
        cw[b] = 0.0;
    }
    for (int j = 0; j < LINES; ++j) {
        const int32_t p = partition_of_line[j];
        eb[p] += energy[j];
        cw[p] += energy[j] * unpred[j];
    }
}

// Spread energy per line (en) and spread unpredictability (cb) of every
// partition, summing each row only over its nonzero range.
void spread_partitions(const model2_state& m, const double* eb, const double* cw, double* en, double* cb) {
    for (int b = 0; b < PARTITIONS; ++b) {
        const double* row = m.spreading[b];
        double ecb = 0.0;
        double ct = 0.0;
        for (int k = m.spread_first[b]; k < m.spread_end[b]; ++k) {
            ecb += row[k] * eb[k];
            ct += row[k] * cw[k];
        }
        en[b] = m.partition_norm[b] != 0.0 ? ecb / m.partition_norm[b] : 0.0;
        cb[b] = ecb != 0.0 ? ct / ecb : 0.0;
    }
}

// Tonality index tb = -log10(2 cb) in [0, 1], required SNR between NMT and
// the partition's TMN, held at least at the minimum SNR of its rate.
void partition_thresholds(const model2_state& m, const double* en, const double* cb, double* nb) {
    for (int b = 0; b < PARTITIONS; ++b) {
        const double c = std::fmax(0.05, std::fmin(cb[b], 0.5));
        const double tb = -LOG10_E * std::log(c) - LOG10_2;
        double snr = tb * m.partition_tmn[b] + (1.0 - tb) * NMT_DB;
        const int index = static_cast<int>(m.partition_bark[b] + 0.5);
        snr = std::fmax(snr, MIN_SNR_TABLE[static_cast<std::size_t>(index)]);
        nb[b] = en[b] * std::exp(-snr * NEPER_PER_DB_POWER);
    }
}

void line_thresholds(const int32_t* partition_of_line, const double* nb, const double* quiet, double* prev,
                     bool pre_echo, double* threshold) {
    for (int j = 0; j < LINES; ++j) {
        const double t = std::fmax(nb[partition_of_line[j]], quiet[j]);
        threshold[j] = pre_echo ? std::fmax(std::fmin(t, prev[j]), PRE_ECHO_FLOOR * t) : t;
        prev[j] = PRE_ECHO_RISE * t;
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
        s = std::fmax(s, ENERGY_FLOOR);
        double mask;
        if (n < MIN_RULE_SUBBANDS) {
            double lowest = THRESHOLD_CEILING;
            for (int l = 0; l < SUBBAND_SPAN; ++l)
                lowest = std::fmin(lowest, t[l]);
            mask = SUBBAND_SPAN * lowest;
        } else {
            mask = 0.0;
            for (int l = 0; l < SUBBAND_SPAN; ++l)
                mask += t[l];
        }
        smr[n] = DB_PER_NEPER_POWER * std::log(s / mask);
    }
}

} // namespace

void model2_setup(audio_encoder& enc) {
    model2_state& m = enc.model2;

    m.slot_new = 0;
    m.slot_old = 1;
    m.model2_rate = rate_index(enc.sample_rate);
    const double rate_hz = RATE_HZ[m.model2_rate];

    if (enc.settings.layer == 1) {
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

    const auto& quiet_db = MODEL2_QUIET_DB[static_cast<std::size_t>(m.model2_rate)];
    for (int j = 0; j < LINES; ++j)
        m.abs_threshold[j] = std::pow(10.0, (quiet_db[static_cast<std::size_t>(j)] + MODEL2_ABS_OFFSET_DB) / 10.0);
}

void model2_analyse(audio_encoder& enc, const int16_t* pcm, int16_t* history, int channel, int layer, double* out) {
    model2_state& m = enc.model2;
    const int blocks = layer == 1 ? 1 : 2;

    for (int g = 0; g < blocks; ++g) {
        // Layer I channels share one turn per frame, so both see the same roles.
        if (layer != 1 || channel == 0) {
            m.slot_new = 1 - m.slot_new;
            m.slot_old = 1 - m.slot_old;
        }

        pcm += fill_block(history, pcm, m.history_shift, m.history_keep, m.history_length, m.model2_window, m.block);
        fht(enc, m.block, BLOCK);

        line_measures(m.block, m.prev_hartley_a[channel][m.slot_old], m.prev_hartley_b[channel][m.slot_old],
                      m.prev_magnitude[channel][m.slot_old], m.prev_hartley_a[channel][m.slot_new],
                      m.prev_hartley_b[channel][m.slot_new], m.prev_magnitude[channel][m.slot_new], m.line_energy,
                      m.unpredictability);
        partition_sums(m.partition_of_line, m.line_energy, m.unpredictability, m.partition_energy,
                       m.partition_weighted);
        spread_partitions(m, m.partition_energy, m.partition_weighted, m.spread_energy, m.spread_unpred);
        partition_thresholds(m, m.spread_energy, m.spread_unpred, m.partition_threshold);
        line_thresholds(m.partition_of_line, m.partition_threshold, m.abs_threshold, m.prev_threshold[channel],
                        layer == 1, m.line_threshold);
        subband_smr(m.line_energy, m.line_threshold, m.block_smr[g]);
    }

    for (int n = 0; n < SUBBANDS; ++n)
        out[n] = blocks == 2 ? std::fmax(m.block_smr[0][n], m.block_smr[1][n]) : m.block_smr[0][n];
}

} // namespace lyra
