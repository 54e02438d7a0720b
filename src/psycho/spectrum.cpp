// Model 1's power spectrum: a radix-2 decimation-in-frequency complex FFT of
// a Hann windowed block, of which only the power of the lower half of the
// lines is kept, in dB. Its rotation advances by one complex product per
// butterfly group.
#include "psycho/spectrum.hpp"
#include "psycho/level_math.hpp"

#include <cmath>

#include "core/kernel_forms.hpp"

namespace lyra {

namespace {

constexpr double PI = 3.14159265358979;

// Hann window of model 1 with sqrt(8/3) (power normalisation) and the
// transform's 1/N folded in: (1 - cos(i 2 pi / N)) * sqrt(8/3) / (2 N).
constexpr double HANN_GAIN = 1.632993161855452;
constexpr double TWO_PI_OVER_512 = 0.012271846303085117;
constexpr double TWO_PI_OVER_1024 = 0.006135923151542559;

constexpr double ENERGY_FLOOR = 1e-20;

} // namespace

void spectrum_setup(spectrum_state& s, int layer) {
    const int m = layer == 1 ? 9 : 10;
    const int n = 1 << m;
    s.log2 = m;
    s.length = n;

    for (int l = 0; l < m; ++l) {
        const int le1 = (1 << (m - l)) >> 1;
        s.twiddles[l][0] = std::cos(PI / le1);
        s.twiddles[l][1] = std::sin(-PI / le1);
    }

    for (int i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int j = 0; j < m; ++j)
            r += ((i >> j) & 1) << (m - 1 - j);
        s.bitrev[i] = r;
    }

    // The running rotation of every step of every stage, as the transform's
    // recurrence produces it.
    int offset = 0;
    for (int l = 0; l < m - 1; ++l) {
        const int le1 = (1 << (m - l)) >> 1;
        const double wr = s.twiddles[l][0];
        const double wi = s.twiddles[l][1];
        double ur = 1.0;
        double ui = 0.0;
        for (int j = 0; j < le1; ++j) {
            s.rotation_re[offset + j] = ur;
            s.rotation_im[offset + j] = ui;
            const double nr = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = nr;
        }
        offset += le1;
    }

    const double step = n == 512 ? TWO_PI_OVER_512 : TWO_PI_OVER_1024;
    const double scale = 1.0 / (2.0 * n);
    for (int i = 0; i < n; ++i)
        s.window[i] = (1.0 - std::cos(i * step)) * HANN_GAIN * scale;
}

namespace {

// One rotated butterfly step for the V-wide group of positions i .. and
// their partners i + le1, with the rotations of steps j ..
template <class V>
inline __attribute__((always_inline)) void rotated_butterflies(double* re, double* im, int i, int le1, const double* ur,
                                                               const double* ui) {
    const int ip = i + le1;
    V xr, xi, yr, yi, wr, wi;
    __builtin_memcpy(&xr, re + i, sizeof xr);
    __builtin_memcpy(&xi, im + i, sizeof xi);
    __builtin_memcpy(&yr, re + ip, sizeof yr);
    __builtin_memcpy(&yi, im + ip, sizeof yi);
    __builtin_memcpy(&wr, ur, sizeof wr);
    __builtin_memcpy(&wi, ui, sizeof wi);
    const V tr = xr + yr;
    const V ti = xi + yi;
    const V dr = xr - yr;
    const V di = xi - yi;
    const V pr = dr * wr - di * wi;
    const V pi = dr * wi + di * wr;
    __builtin_memcpy(re + i, &tr, sizeof tr);
    __builtin_memcpy(im + i, &ti, sizeof ti);
    __builtin_memcpy(re + ip, &pr, sizeof pr);
    __builtin_memcpy(im + ip, &pi, sizeof pi);
}

// Two rotated stages in one pass over the four values a, a + q, a + 2q,
// a + 3q of each group, V-wide: the first stage (rotations of steps j and
// j + q, u0 and u1) pairs a with a + 2q and a + q with a + 3q, the second
// (rotation of step j, v) pairs the first stage's results a with a + q and
// a + 2q with a + 3q. Each value goes through the operations of the two
// single stages in their order; only the loads and stores between them are
// saved.
template <class V>
LYRA_LANES void fused_butterflies(double* re, double* im, int a, int q, const double* u0r, const double* u0i,
                                  const double* u1r, const double* u1i, const double* vr, const double* vi) {
    V x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    load_lanes(x0r, re + a);
    load_lanes(x0i, im + a);
    load_lanes(x1r, re + a + q);
    load_lanes(x1i, im + a + q);
    load_lanes(x2r, re + a + 2 * q);
    load_lanes(x2i, im + a + 2 * q);
    load_lanes(x3r, re + a + 3 * q);
    load_lanes(x3i, im + a + 3 * q);
    V w0r, w0i, w1r, w1i, wvr, wvi;
    load_lanes(w0r, u0r);
    load_lanes(w0i, u0i);
    load_lanes(w1r, u1r);
    load_lanes(w1i, u1i);
    load_lanes(wvr, vr);
    load_lanes(wvi, vi);
    // First stage.
    const V t0r = x0r + x2r;
    const V t0i = x0i + x2i;
    const V d0r = x0r - x2r;
    const V d0i = x0i - x2i;
    const V t1r = x1r + x3r;
    const V t1i = x1i + x3i;
    const V d1r = x1r - x3r;
    const V d1i = x1i - x3i;
    const V p0r = d0r * w0r - d0i * w0i;
    const V p0i = d0r * w0i + d0i * w0r;
    const V p1r = d1r * w1r - d1i * w1i;
    const V p1i = d1r * w1i + d1i * w1r;
    // Second stage.
    const V y0r = t0r + t1r;
    const V y0i = t0i + t1i;
    const V e0r = t0r - t1r;
    const V e0i = t0i - t1i;
    const V y2r = p0r + p1r;
    const V y2i = p0i + p1i;
    const V e2r = p0r - p1r;
    const V e2i = p0i - p1i;
    const V y1r = e0r * wvr - e0i * wvi;
    const V y1i = e0r * wvi + e0i * wvr;
    const V y3r = e2r * wvr - e2i * wvi;
    const V y3i = e2r * wvi + e2i * wvr;
    store_lanes(re + a, y0r);
    store_lanes(im + a, y0i);
    store_lanes(re + a + q, y1r);
    store_lanes(im + a + q, y1i);
    store_lanes(re + a + 2 * q, y2r);
    store_lanes(im + a + 2 * q, y2i);
    store_lanes(re + a + 3 * q, y3r);
    store_lanes(im + a + 3 * q, y3i);
}

// The last two stages over eight values in registers (two groups of four,
// real values ra, rb and imaginary values ia, ib), with the rotations
// (u0, u1, u0, u1) of the stage before the last: that stage pairs positions
// 0 and 2, 1 and 3 of each group (sums s, rotated differences d), the last
// adds each even position to the odd one after it. Only those sums are lines
// of the lower half; e receives their energies, for positions 0, 2, 4 and 6.
// Four lanes in either kernel form (the baseline compiles them as two halves).
LYRA_LANES void spectrum_last_two(const f64x4& ra, const f64x4& rb, const f64x4& ia, const f64x4& ib, const f64x4& ur,
                                  const f64x4& ui, f64x4& e) {
    const f64x4 xr = __builtin_shufflevector(ra, rb, 0, 1, 4, 5);
    const f64x4 xi = __builtin_shufflevector(ia, ib, 0, 1, 4, 5);
    const f64x4 yr = __builtin_shufflevector(ra, rb, 2, 3, 6, 7);
    const f64x4 yi = __builtin_shufflevector(ia, ib, 2, 3, 6, 7);
    const f64x4 sr = xr + yr; // positions 0, 1, 4, 5
    const f64x4 si = xi + yi;
    const f64x4 dr = xr - yr;
    const f64x4 di = xi - yi;
    const f64x4 pr = dr * ur - di * ui; // positions 2, 3, 6, 7
    const f64x4 pi = dr * ui + di * ur;
    const f64x4 tr = __builtin_shufflevector(sr, pr, 0, 4, 2, 6) + __builtin_shufflevector(sr, pr, 1, 5, 3, 7);
    const f64x4 ti = __builtin_shufflevector(si, pi, 0, 4, 2, 6) + __builtin_shufflevector(si, pi, 1, 5, 3, 7);
    e = tr * tr + ti * ti;
}

// The rotated butterflies of four neighbouring pairs in registers: (x, y)
// becomes (x + y, (x - y) u), as rotated_butterflies computes them.
LYRA_LANES void spectrum_pair4(f64x4& xr, f64x4& xi, f64x4& yr, f64x4& yi, const f64x4& ur, const f64x4& ui) {
    const f64x4 dr = xr - yr;
    const f64x4 di = xi - yi;
    xr = xr + yr;
    xi = xi + yi;
    yr = dr * ur - di * ui;
    yi = dr * ui + di * ur;
}

// The rotations of the last four stages (spans 8, 4, 2 and 1), the span-8
// and span-4 ones as groups of four, the span-2 pair as (u0, u1, u0, u1).
struct spectrum_tail_rotations {
    f64x4 a_re[2], a_im[2], b_re, b_im, c_re, c_im;
};

// The last four stages over the sixteen values at b, in registers: the span-8
// stage pairs the two halves, the span-4 one the quarters of each half, and
// the last two run on each half as spectrum_last_two. The energies of
// positions b, b + 2, ..., b + 14 go to re[b / 2 ..]; every store lands on
// values already read.
LYRA_LANES void spectrum_last_four(double* re, double* im, int b, const spectrum_tail_rotations& t) {
    f64x4 r0, r1, r2, r3, i0, i1, i2, i3;
    load_lanes(r0, re + b);
    load_lanes(r1, re + b + 4);
    load_lanes(r2, re + b + 8);
    load_lanes(r3, re + b + 12);
    load_lanes(i0, im + b);
    load_lanes(i1, im + b + 4);
    load_lanes(i2, im + b + 8);
    load_lanes(i3, im + b + 12);
    spectrum_pair4(r0, i0, r2, i2, t.a_re[0], t.a_im[0]);
    spectrum_pair4(r1, i1, r3, i3, t.a_re[1], t.a_im[1]);
    spectrum_pair4(r0, i0, r1, i1, t.b_re, t.b_im);
    spectrum_pair4(r2, i2, r3, i3, t.b_re, t.b_im);
    f64x4 e0, e1;
    spectrum_last_two(r0, r1, i0, i1, t.c_re, t.c_im, e0);
    spectrum_last_two(r2, r3, i2, i3, t.c_re, t.c_im, e1);
    store_lanes(re + b / 2, e0);
    store_lanes(re + b / 2 + 4, e1);
}

// The window and the stages of power_spectrum_db, W neighbouring
// butterflies side by side (the butterflies of a stage are independent, so
// their order is free). The rotation of step j is the one the plain form
// reaches by its running product, made by the same products at set-up.
//
// The input is real, and so is the first half of the first stage's output:
// there the plain form's terms of the zero imaginary values are zeros, which
// leave every nonzero result alone and change at most the sign of a zero
// one; as every later operation keeps a zero zero and a nonzero value
// unchanged, only the squares of zeros in the energies could see them. The
// first two stages run in one pass on that ground: the first stage's
// differences d rotate to (d ur, d ui), and in the real half the second
// stage's differences e to (e vr, e vi), with imaginary values 0 for the sums.
template <class V, int W>
inline __attribute__((always_inline)) void spectrum_stages(const spectrum_state& s, double* samples, double* re,
                                                           double* im) {
    const int n = s.length;
    const int m = s.log2;
    const int q = n / 4;
    const double* w = s.window;
    const double* u_re = s.rotation_re;
    const double* u_im = s.rotation_im;
    const double* v_re = u_re + n / 2; // the second stage's rotations
    const double* v_im = u_im + n / 2;
    for (int j = 0; j < q; j += W) {
        V a0, a1, a2, a3, w0, w1, w2, w3;
        load_lanes(a0, samples + j);
        load_lanes(a1, samples + j + q);
        load_lanes(a2, samples + j + 2 * q);
        load_lanes(a3, samples + j + 3 * q);
        load_lanes(w0, w + j);
        load_lanes(w1, w + j + q);
        load_lanes(w2, w + j + 2 * q);
        load_lanes(w3, w + j + 3 * q);
        a0 *= w0;
        a1 *= w1;
        a2 *= w2;
        a3 *= w3;
        store_lanes(samples + j, a0);
        store_lanes(samples + j + q, a1);
        store_lanes(samples + j + 2 * q, a2);
        store_lanes(samples + j + 3 * q, a3);
        V u0r, u0i, u1r, u1i, vr, vi;
        load_lanes(u0r, u_re + j);
        load_lanes(u0i, u_im + j);
        load_lanes(u1r, u_re + j + q);
        load_lanes(u1i, u_im + j + q);
        load_lanes(vr, v_re + j);
        load_lanes(vi, v_im + j);
        // First stage: pairs j, j + 2q and j + q, j + 3q.
        const V t0 = a0 + a2;
        const V d0 = a0 - a2;
        const V t1 = a1 + a3;
        const V d1 = a1 - a3;
        const V p0r = d0 * u0r;
        const V p0i = d0 * u0i;
        const V p1r = d1 * u1r;
        const V p1i = d1 * u1i;
        // Second stage: pairs j, j + q (real) and j + 2q, j + 3q.
        const V y0 = t0 + t1;
        const V e0 = t0 - t1;
        const V y1r = e0 * vr;
        const V y1i = e0 * vi;
        const V y2r = p0r + p1r;
        const V y2i = p0i + p1i;
        const V e2r = p0r - p1r;
        const V e2i = p0i - p1i;
        const V y3r = e2r * vr - e2i * vi;
        const V y3i = e2r * vi + e2i * vr;
        const V zero = V{};
        store_lanes(re + j, y0);
        store_lanes(im + j, zero);
        store_lanes(re + j + q, y1r);
        store_lanes(im + j + q, y1i);
        store_lanes(re + j + 2 * q, y2r);
        store_lanes(im + j + 2 * q, y2i);
        store_lanes(re + j + 3 * q, y3r);
        store_lanes(im + j + 3 * q, y3i);
    }

    // The rotated stages between, two by two (the last of them alone when
    // their number is odd); a pair's second stage has half the first one's
    // span, which is at least W for the stages here.
    int offset = n / 2 + n / 4;
    int l = 2;
    for (; l + 1 < m - 4; l += 2) {
        const int le1 = 1 << (m - l - 1);
        const int h = le1 / 2;
        const double* ur = u_re + offset;
        const double* ui = u_im + offset;
        const double* vr = ur + le1;
        const double* vi = ui + le1;
        offset += le1 + h;
        for (int base = 0; base < n; base += 2 * le1)
            for (int j = 0; j < h; j += W)
                fused_butterflies<V>(re, im, base + j, h, ur + j, ui + j, ur + j + h, ui + j + h, vr + j, vi + j);
    }
    for (; l < m - 4; ++l) {
        const int le1 = 1 << (m - l - 1);
        const double* ur = u_re + offset;
        const double* ui = u_im + offset;
        offset += le1;
        for (int base = 0; base < n; base += 2 * le1)
            for (int j = 0; j < le1; j += W)
                rotated_butterflies<V>(re, im, base + j, le1, ur + j, ui + j);
    }

    // The stages of spans 8, 4, 2 and 1, sixteen values at a time.
    spectrum_tail_rotations t;
    load_lanes(t.a_re[0], u_re + offset);
    load_lanes(t.a_re[1], u_re + offset + 4);
    load_lanes(t.a_im[0], u_im + offset);
    load_lanes(t.a_im[1], u_im + offset + 4);
    load_lanes(t.b_re, u_re + offset + 8);
    load_lanes(t.b_im, u_im + offset + 8);
    const int c = offset + 12;
    t.c_re = f64x4{u_re[c], u_re[c + 1], u_re[c], u_re[c + 1]};
    t.c_im = f64x4{u_im[c], u_im[c + 1], u_im[c], u_im[c + 1]};
    for (int b = 0; b < n; b += 16)
        spectrum_last_four(re, im, b, t);
}

// Line k is the last stage's sum at the bit-reversed position of k, an even
// one for the lower half, whose energy sits at half that position; W lines
// at a time are gathered, floored and kept, then turned into levels.
template <class V, class I, int W>
inline __attribute__((always_inline)) void spectrum_levels(spectrum_state& s, double* levels) {
    const double* e = s.re;
    const int lines = s.length / 2;
    for (int k = 0; k < lines; k += W) {
        V v;
        for (int l = 0; l < W; ++l)
            v[l] = e[s.bitrev[k + l] >> 1];
        v = v >= ENERGY_FLOOR ? v : V{} + ENERGY_FLOOR;
        store_lanes(s.energy + k, v);
    }
    level_math::db_of_powers_in_stages<V, I>(s.energy, levels, lines);
    for (int k = 0; k < lines; k += W) {
        V v;
        load_lanes(v, levels + k);
        v += SPECTRUM_LEVEL_OFFSET_DB;
        store_lanes(levels + k, v);
    }
}

} // namespace

void power_spectrum_baseline(spectrum_state& s, double* samples, double* levels) {
    spectrum_stages<f64x2, 2>(s, samples, s.re, s.im);
    spectrum_levels<f64x2, i64x2, 2>(s, levels);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void power_spectrum_avx2(spectrum_state& s, double* samples, double* levels) {
    spectrum_stages<f64x4, 4>(s, samples, s.re, s.im);
    spectrum_levels<f64x4, i64x4, 4>(s, levels);
}
#endif

void power_spectrum_db(spectrum_state& s, const kernel_table& k, double* samples, double* levels) {
    k.power_spectrum_db(s, samples, levels);
}

} // namespace lyra