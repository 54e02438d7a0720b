// The plain forms of model 3 (reference_forms.hpp): the analysis one block
// after another, line by line, with the level conversions one value at a time.
#include "reference/reference_forms.hpp"

#include <cmath>
#include <cstring>

namespace lyra {

namespace {

constexpr double DB_PER_OCTAVE = 3.010299956639812;    // 10 log10 2
constexpr double OCTAVES_PER_DB = 0.33219280948873625; // 1 / DB_PER_OCTAVE
constexpr double LN2 = 0.6931471805599453;
constexpr double SQRT2 = 1.4142135623730951;
constexpr double NOISE_CHANGE = 0.5;

} // namespace

double model3_db_of_reference(double p) {
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
    double m;
    std::memcpy(&m, &bits, sizeof m);                                      // [1, 2)
    const double log2_m = (-0.34484843 * m + 2.02466578) * m - 1.67487759; // within 0.005
    return DB_PER_OCTAVE * (exponent + log2_m);
}

double model3_power_of_reference(double db) {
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

void model3_onset_energies_reference(const int16_t* x, int stretches, double* energy) {
    for (int k = 0; k < stretches; ++k) {
        double e = 0.0;
        for (int i = k * MODEL3_ONSET_STRETCH + (k == 0 ? 1 : 0); i < (k + 1) * MODEL3_ONSET_STRETCH; ++i) {
            const double d = static_cast<double>(x[i]) - static_cast<double>(x[i - 1]);
            e += d * d;
        }
        energy[k] = e;
    }
}

// Energies of lines 0..512 from the Hartley output (A = H[1024 - j], B = H[j],
// E = (A^2 + B^2) / 2; the outer lines A^2), and how much each changed since
// the channel's last block: |E - E'| / (E + E'), 0 for two silent blocks.
void model3_line_measures_reference(const double* h, double* prev, double* energy, double* change) {
    for (int j = 0; j < MODEL3_LINES; ++j) {
        double e;
        if (j == 0 || j == MODEL3_LINES - 1) {
            e = h[j] * h[j];
        } else {
            const double a = h[MODEL3_BLOCK - j];
            const double b = h[j];
            e = (a * a + b * b) * 0.5;
        }
        const double sum = e + prev[j];
        change[j] = sum > 0.0 ? std::fabs(e - prev[j]) / sum : 0.0;
        energy[j] = e;
        prev[j] = e;
    }
}

void model3_analyse_reference(const model3_state& m, const fht_state& hartley, const frame_setup& fs,
                              const model_input& in, model3_reference_memory& memory, double (*smr_rows)[SUBBANDS]) {
    const int blocks = fs.header->layer == 1 ? 1 : 2;
    const int skip = fs.header->layer == 1 ? 64 : 0;
    const int shift = m.history_shift;
    const int keep = m.history_keep;
    const int count = m.partition_count;
    double steadiness = 0.0;
    int measured = 0;
    for (int ch = 0; ch < fs.channels; ++ch) {
        const int16_t* pcm = in.pcm[ch] + skip;
        double allowed[MODEL3_SUBBANDS];
        for (int g = 0; g < blocks; ++g) {
            // The history moves by a block and takes the next samples.
            int16_t* history = memory.history[ch];
            std::memmove(history, history + shift, sizeof(int16_t) * static_cast<std::size_t>(keep));
            std::memcpy(history + keep, pcm, sizeof(int16_t) * static_cast<std::size_t>(shift));
            pcm += shift;
            double block[MODEL3_BLOCK];
            for (int i = 0; i < MODEL3_BLOCK; ++i)
                block[i] = history[i] * m.window[i];
            fht_reference(hartley, block, MODEL3_BLOCK);
            double energy[MODEL3_LINES];
            double change[MODEL3_LINES];
            model3_line_measures_reference(block, memory.prev_energy[ch], energy, change);
            double eb[MODEL3_PARTITIONS];
            double cw[MODEL3_PARTITIONS];
            for (int p = 0; p < count; ++p) {
                double e = 0.0;
                double c = 0.0;
                for (int j = m.partition_start[p]; j < m.partition_start[p + 1]; ++j) {
                    e += energy[j];
                    c += energy[j] * change[j];
                }
                eb[p] = e;
                cw[p] = c;
            }
            // Each subband's sums over the partitions of its lines.
            for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
                double e = 0.0;
                double c = 0.0;
                for (int r = m.subband_segment[n]; r < m.subband_segment[n + 1]; ++r) {
                    e += eb[m.segment_partition[r]];
                    c += cw[m.segment_partition[r]];
                }
                memory.subband_energy[blocks * ch + g][n] = e;
                memory.subband_change[blocks * ch + g][n] = c;
            }
            // The spreading: upwards with the level-dependent slope of the
            // pattern so far, then downwards with a fixed one.
            double en[MODEL3_PARTITIONS];
            double cn[MODEL3_PARTITIONS];
            double up = 0.0;
            double up_change = 0.0;
            for (int p = 0; p < count; ++p) {
                double f = 0.0;
                if (up > 0.0) {
                    double db = m.up_db[p] + m.up_per_db[p] * model3_db_of_reference(up);
                    db = db < m.up_limit_db[p] ? db : m.up_limit_db[p];
                    f = model3_power_of_reference(db);
                }
                up = up * f + eb[p];
                up_change = up_change * f + cw[p];
                en[p] = up;
                cn[p] = up_change;
            }
            double down = 0.0;
            double down_change = 0.0;
            for (int p = count - 1; p >= 0; --p) {
                en[p] += down;
                cn[p] += down_change;
                down = (down + eb[p]) * m.down_factor[p];
                down_change = (down_change + cw[p]) * m.down_factor[p];
            }
            // The masking pattern as a threshold per line.
            double* threshold = memory.threshold[blocks * ch + g];
            double line_threshold[MODEL3_LINES];
            for (int p = 0; p < count; ++p) {
                double tonality = 0.0;
                if (en[p] > 0.0) {
                    tonality = 1.0 - cn[p] / (NOISE_CHANGE * en[p]);
                    tonality = tonality > 0.0 ? tonality : 0.0;
                }
                const double v = en[p] * m.noise_factor[p];
                const double tonal = memory.steadiness.steady ? m.steady_tonal_db[p] : m.tonal_db;
                const double mask = tonality > 0.0 ? v * model3_power_of_reference(tonality * tonal) : v;
                threshold[p] = mask / m.partition_lines[p];
                for (int j = m.partition_start[p]; j < m.partition_start[p + 1]; ++j)
                    line_threshold[j] = threshold[p];
            }
            // 16 times the least line threshold of each subband, the
            // geometric mean over the blocks.
            for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
                double least = INFINITY;
                for (int l = 0; l < 16; ++l) {
                    const int j = 16 * n + l;
                    const double v = line_threshold[j] > m.quiet[j] ? line_threshold[j] : m.quiet[j];
                    least = v < least ? v : least;
                }
                const double a = 16 * least;
                memory.block_allowed[blocks * ch + g][n] = a;
                allowed[n] = g == 0 ? a : std::sqrt(a * allowed[n]);
            }
        }
        for (int n = 0; n < MODEL3_SUBBANDS; ++n)
            memory.allowed[ch][n] = allowed[n];
        bool silent[MODEL3_SUBBANDS];
        double energy[MODEL3_SUBBANDS * 2]; // block g of subband n at [blocks * n + g]
        double change[MODEL3_SUBBANDS * 2];
        for (int n = 0; n < MODEL3_SUBBANDS; ++n)
            for (int g = 0; g < blocks; ++g) {
                energy[blocks * n + g] = memory.subband_energy[blocks * ch + g][n];
                change[blocks * n + g] = memory.subband_change[blocks * ch + g][n];
            }
        double tonality[MODEL3_SUBBANDS];
        model3_subband_tonality(energy, change, blocks, blocks, tonality);
        double floor_lift[MODEL3_SUBBANDS];
        const int end = model3_shape_smr(m, in.max_scalefactor[ch], allowed, tonality, memory.steadiness.steady,
                                         memory.hole[ch], memory.steadiness.end[ch], silent, smr_rows[ch], floor_lift);
        const double s = m.steady_band ? model3_band_tonality(tonality, end, silent) : -1.0;
        if (s >= 0.0) {
            steadiness += s;
            ++measured;
        }
    }
    if (measured > 0) model3_follow_steadiness(m.tuning, memory.steadiness, steadiness / measured);
}

} // namespace lyra
