// The transforms of the psychoacoustic models.
//
// Model 2 uses a split-radix fast Hartley transform: real in, real out, with
// H[k] = sum x[n] (cos(2 pi n k / N) + sin(2 pi n k / N)). One quarter-period
// cosine table serves every rotation (the sines, and the angle 3 theta, are
// read from it by symmetry), and the closing bit reversal is a precomputed
// list of exchanges.
//
// Model 1 uses a radix-2 decimation-in-frequency complex FFT of a Hann
// windowed block and keeps only the power of the lower half of the lines, in
// dB. Its rotation advances by one complex product per butterfly group.
#include "psycho/fft.hpp"

#include <cmath>

#include "api/audio_encoder.hpp"

namespace lyra {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.14159265358979;
constexpr double SQRT_2 = 1.4142135623730951;
constexpr int FHT_COS_ENTRIES = 256;

// Hann window of model 1 with sqrt(8/3) (power normalisation) and the
// transform's 1/N folded in: (1 - cos(i 2 pi / N)) * sqrt(8/3) / (2 N).
constexpr double HANN_GAIN = 1.632993161855452;
constexpr double TWO_PI_OVER_512 = 0.012271846303085117;
constexpr double TWO_PI_OVER_1024 = 0.006135923151542559;

constexpr double ENERGY_FLOOR = 1e-20;
constexpr double LEVEL_OFFSET_DB = 90.309; // full-scale sine of the model-1 window: about 82.5 dB on its line

static_assert(FHT_MAX / 4 == FHT_COS_ENTRIES);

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

void fht_setup(audio_encoder& enc, int n) {
    fft_state& s = enc.fft;
    s.fht_length = n;
    for (int k = 0; k < FHT_COS_ENTRIES; ++k)
        s.fht_cos_table[k] = std::cos(k * (1.0 / n) * TWO_PI);

    // A counter running in bit-reversed order beside i: each pair that the
    // reversal exchanges is listed once, at its smaller index i.
    s.fht_swap_count = 0;
    int32_t j = 0;
    for (int32_t i = 1; i < n - 1; ++i) {
        int32_t b = n;
        do {
            b >>= 1;
            j ^= b;
        } while (j < b);
        if (i < j) {
            s.fht_swap_pairs[s.fht_swap_count][0] = j;
            s.fht_swap_pairs[s.fht_swap_count][1] = i;
            ++s.fht_swap_count;
        }
    }
}

void fht(const audio_encoder& enc, double* x, int n) {
    const fft_state& s = enc.fft;

    int e = 1;
    for (int f = n; f > 4; f /= 2, e *= 2)
        fht_stage(s.fht_cos_table, x, n, f, e);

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

    for (int p = 0; p < s.fht_swap_count; ++p) {
        const int32_t a = s.fht_swap_pairs[p][0];
        const int32_t b = s.fht_swap_pairs[p][1];
        const double t = x[a];
        x[a] = x[b];
        x[b] = t;
    }
}

void spectrum_setup(audio_encoder& enc, int layer) {
    fft_state& s = enc.fft;
    const int m = layer == 1 ? 9 : 10;
    const int n = 1 << m;
    s.spectrum_log2 = m;
    s.spectrum_length = n;

    for (int l = 0; l < m; ++l) {
        const int le1 = (1 << (m - l)) >> 1;
        s.spectrum_twiddles[l][0] = std::cos(PI / le1);
        s.spectrum_twiddles[l][1] = std::sin(-PI / le1);
    }

    for (int i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int j = 0; j < m; ++j)
            r += ((i >> j) & 1) << (m - 1 - j);
        s.spectrum_bitrev[i] = r;
    }

    const double step = n == 512 ? TWO_PI_OVER_512 : TWO_PI_OVER_1024;
    const double scale = 1.0 / (2.0 * n);
    for (int i = 0; i < n; ++i)
        s.spectrum_window[i] = (1.0 - std::cos(i * step)) * HANN_GAIN * scale;
}

void power_spectrum_db(audio_encoder& enc, double* samples, double* levels) {
    fft_state& s = enc.fft;
    const int n = s.spectrum_length;
    const int m = s.spectrum_log2;
    double* re = s.spectrum_re;
    double* im = s.spectrum_im;
    double* energy = s.spectrum_energy;

    for (int i = 0; i < n; ++i) {
        samples[i] *= s.spectrum_window[i];
        re[i] = samples[i];
        im[i] = 0.0;
        energy[i] = 0.0;
    }

    // Decimation in frequency: every stage but the last rotates the
    // difference half of each butterfly; results come out bit-reversed.
    for (int l = 0; l < m - 1; ++l) {
        const int le = 1 << (m - l);
        const int le1 = le / 2;
        const double wr = s.spectrum_twiddles[l][0];
        const double wi = s.spectrum_twiddles[l][1];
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
        const int32_t r = s.spectrum_bitrev[i];
        if (i < r) {
            const double t = energy[i];
            energy[i] = energy[r];
            energy[r] = t;
        }
    }

    for (int k = 0; k < n / 2; ++k) {
        double e = energy[k];
        if (!(e >= ENERGY_FLOOR)) e = ENERGY_FLOOR;
        levels[k] = 10.0 * std::log10(e) + LEVEL_OFFSET_DB;
    }
}

} // namespace lyra
