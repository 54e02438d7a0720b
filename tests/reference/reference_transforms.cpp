// The plain forms of the transforms of the models (reference_forms.hpp).
#include "reference/reference_forms.hpp"

#include <cmath>

namespace lyra {

namespace {

constexpr double SQRT_2 = 1.4142135623730951;
constexpr double ENERGY_FLOOR = 1e-20; // the spectrum's least energy

// One split-radix stage of block length f with table stride e: the L-shaped
// butterfly on every block start of the stage (see the caller for the start
// pattern), angle zero and the angle pi/4 first, then the rotated pairs.
void fht_stage(const double* c, double* x, int n, int f, int e) {
    const int q = f / 4;
    const int o = f / 8;
    const int quarter = n / 4;
    const int half = n / 2;

    for (int h = f; h <= n; h *= 4) {
        for (int b = h - f; b < n; b += 2 * h) {
            double* p = x + b;
            const double d13 = p[0] - p[2 * q];
            const double d24 = p[q] - p[3 * q];
            p[0] += p[2 * q];
            p[q] += p[3 * q];
            p[2 * q] = d13 + d24;
            p[3 * q] = d13 - d24;

            double* r = p + o;
            const double e13 = r[0] - r[2 * q];
            const double e24 = r[q] - r[3 * q];
            r[0] += r[2 * q];
            r[q] += r[3 * q];
            r[2 * q] = SQRT_2 * e13;
            r[3 * q] = SQRT_2 * e24;
        }
    }

    for (int i = 1; i < o; ++i) {
        const int a = e * i;
        const double c1 = c[a];
        const double s1 = c[quarter - a];
        const int t = 3 * a;
        double c3;
        double s3;
        if (t < quarter) {
            c3 = c[t];
            s3 = c[quarter - t];
        } else {
            c3 = -c[half - t];
            s3 = c[t - quarter];
        }
        for (int h = f; h <= n; h *= 4) {
            for (int b = h - f; b < n; b += 2 * h) {
                const int a0 = b + i;
                const int a1 = b + q - i;
                const int a2 = b + q + i;
                const int a3 = b + 2 * q - i;
                const int a4 = b + 2 * q + i;
                const int a5 = b + 3 * q - i;
                const int a6 = b + 3 * q + i;
                const int a7 = b + 4 * q - i;
                const double d1 = x[a0] - x[a4];
                const double d2 = x[a1] - x[a5];
                const double d3 = x[a3] - x[a7];
                const double d4 = x[a2] - x[a6];
                x[a0] += x[a4];
                x[a1] += x[a5];
                x[a3] += x[a7];
                x[a2] += x[a6];
                x[a4] = s1 * (d3 - d4) + c1 * (d1 + d2);
                x[a5] = s1 * (d1 + d2) - c1 * (d3 - d4);
                x[a6] = c3 * (d1 - d2) + s3 * (d3 + d4);
                x[a7] = s3 * (d1 - d2) - c3 * (d3 + d4);
            }
        }
    }
}

} // namespace

void fht_reference(const fht_state& s, double* x, int n) {
    int e = 1;
    for (int f = n; f > 4; f /= 2, e *= 2)
        fht_stage(s.cos_table, x, n, f, e);

    for (int h = 4; h <= n; h *= 4) {
        for (int b = h - 4; b < n; b += 2 * h) {
            const double x0 = x[b];
            const double x1 = x[b + 1];
            x[b] = x0 + x[b + 2];
            x[b + 1] = x1 + x[b + 3];
            x[b + 2] = x0 - x[b + 2];
            x[b + 3] = x1 - x[b + 3];
        }
    }

    for (int i = 0; i < n; i += 2) {
        const double x0 = x[i];
        x[i] = x0 + x[i + 1];
        x[i + 1] = x0 - x[i + 1];
    }

    // The bit reversal as exchanges, each pair once.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = s.bitrev[i];
        if (i < j) {
            const double t = x[i];
            x[i] = x[j];
            x[j] = t;
        }
    }
}

void power_spectrum_db_reference(spectrum_state& s, double* samples, double* levels) {
    const int n = s.length;
    const int m = s.log2;
    double* re = s.re;
    double* im = s.im;
    double* energy = s.energy;

    for (int i = 0; i < n; ++i) {
        samples[i] *= s.window[i];
        re[i] = samples[i];
        im[i] = 0.0;
        energy[i] = 0.0;
    }

    // Decimation in frequency: every stage but the last rotates the
    // difference half of each butterfly; results come out bit-reversed.
    for (int l = 0; l < m - 1; ++l) {
        const int le = 1 << (m - l);
        const int le1 = le / 2;
        const double wr = s.twiddles[l][0];
        const double wi = s.twiddles[l][1];
        double ur = 1.0;
        double ui = 0.0;
        for (int j = 0; j < le1; ++j) {
            for (int i = j; i < n; i += le) {
                const int ip = i + le1;
                const double tr = re[i] + re[ip];
                const double ti = im[i] + im[ip];
                const double dr = re[i] - re[ip];
                const double di = im[i] - im[ip];
                re[i] = tr;
                im[i] = ti;
                re[ip] = dr * ur - di * ui;
                im[ip] = dr * ui + di * ur;
            }
            const double nr = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = nr;
        }
    }

    // The last stage's sums are the even positions, which the bit reversal
    // maps to the lower half of the lines: only those get an energy.
    for (int i = 0; i < n; i += 2) {
        const double tr = re[i] + re[i + 1];
        const double ti = im[i] + im[i + 1];
        re[i + 1] = re[i] - re[i + 1];
        im[i + 1] = im[i] - im[i + 1];
        re[i] = tr;
        im[i] = ti;
        energy[i] = tr * tr + ti * ti;
    }

    for (int i = 0; i < n; ++i) {
        const int32_t r = s.bitrev[i];
        if (i < r) {
            const double t = energy[i];
            energy[i] = energy[r];
            energy[r] = t;
        }
    }

    for (int k = 0; k < n / 2; ++k) {
        double e = energy[k];
        if (!(e >= ENERGY_FLOOR)) e = ENERGY_FLOOR;
        levels[k] = 10.0 * std::log10(e) + SPECTRUM_LEVEL_OFFSET_DB;
    }
}

} // namespace lyra
