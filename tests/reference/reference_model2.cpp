// The plain forms of model 2's kernels (reference_forms.hpp).
#include "reference/reference_forms.hpp"

#include <cmath>

namespace lyra {

namespace {

constexpr int LINES = MODEL2_LINES;
constexpr int HARTLEY_BLOCK = 1024;
constexpr int PARTITIONS = MODEL2_PARTITIONS;

} // namespace

// Energy and unpredictability of every line from the Hartley output h, with
// the memories of the previous block (a1, b1, r1) and of the block before it
// (a2, b2, r2); the current block's values then replace the latter.
void model2_line_measures_reference(const double* h, const double* a1, const double* b1, const double* r1, double* a2,
                                    double* b2, double* r2, double* energy, double* unpred) {
    for (int j = 0; j < LINES; ++j) {
        double a;
        double b;
        double e;
        if (j == 0 || j == LINES - 1) {
            a = h[j];
            b = 0.0;
            e = a * a;
        } else {
            a = h[HARTLEY_BLOCK - j];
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

// Spread energy per line (en) and spread unpredictability (cb) of every
// partition, summing each row only over its nonzero range, a row at a time.
void model2_spread_reference(const model2_state& m, const double* eb, const double* cw, double* en, double* cb) {
    for (int b = 0; b < PARTITIONS; ++b) {
        double ecb = 0.0;
        double ct = 0.0;
        for (int k = m.spread_first[b]; k < m.spread_end[b]; ++k) {
            const double s = m.spread_by_masker[k][b];
            ecb += s * eb[k];
            ct += s * cw[k];
        }
        en[b] = m.partition_norm[b] != 0.0 ? ecb / m.partition_norm[b] : 0.0;
        cb[b] = ecb != 0.0 ? ct / ecb : 0.0;
    }
}

// The line thresholds partition by partition, each partition's lines in order.
void model2_line_thresholds_reference(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                      double* threshold) {
    const double* quiet = m.abs_threshold;
    int j = 0;
    for (int b = 0; b < PARTITIONS; ++b) {
        const double n = nb[b];
        for (const int end = j + m.partition_lines[b]; j < end; ++j) {
            const double t = n < quiet[j] ? quiet[j] : n;
            if (pre_echo) {
                const double held = prev[j] < t ? prev[j] : t;
                const double floor = 0.00316 * t;
                threshold[j] = held < floor ? floor : held;
            } else {
                threshold[j] = t;
            }
            prev[j] = 32.0 * t;
        }
    }
}

void model2_analyse_channel(model2_state& m, const fht_state& hartley, const kernel_table& k, const int16_t* pcm,
                            int channel, int layer, double* out) {
    model2_analyse_channels(m, hartley, k, &pcm, channel, 1, layer, &out);
}

} // namespace lyra
