// The split-radix fast Hartley transform of models 2 and 3: real in, real
// out, with H[k] = sum x[n] (cos(2 pi n k / N) + sin(2 pi n k / N)). One
// quarter-period cosine table serves every rotation (the sines, and the angle
// 3 theta, are read from it by symmetry), and the closing bit reversal is a
// precomputed list of exchanges.
#include "psycho/fht.hpp"
#include "psycho/fht_butterfly.hpp"

#include <cmath>
#include <cstring>

#include "core/kernel_forms.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lyra {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SQRT_2 = 1.4142135623730951;
constexpr int FHT_COS_ENTRIES = 256;
static_assert(FHT_MAX / 4 == FHT_COS_ENTRIES);

// The fast form of the transform. Every butterfly of a stage touches its own
// eight values, so the butterflies of a stage may run in any order: here block
// by block, with the rotated pairs of a block taken two or four at a time in
// vector registers (the pairs at a1, a3, a5 and a7 run downwards, so their
// loads and stores are reversed). The rotations come from per-stage copies of
// the table entries the plain form reads. The operations on each value are
// the plain form's, in its order, so the results agree to the last bit.

// The angle-zero and pi/4 butterflies of the block at p (q = f/4, o = f/8).
inline void fht_block_start(double* p, int q, int o) {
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

// The rotated butterfly of pair i in the block at b.
inline void fht_rotation(double* x, int b, int q, int i, double c1, double s1, double c3, double s3) {
    const int a0 = b + i;
    const int a1 = b + q - i;
    const int a2 = b + q + i;
    const int a3 = b + 2 * q - i;
    const int a4 = b + 2 * q + i;
    const int a5 = b + 3 * q - i;
    const int a6 = b + 3 * q + i;
    const int a7 = b + 4 * q - i;
    fht_rotated_butterfly(x[a0], x[a1], x[a2], x[a3], x[a4], x[a5], x[a6], x[a7], c1, s1, c3, s3);
}

// Length-4 blocks as the plain form, then the length-2 butterflies with the
// exchanges folded in: the exchanges move the value at i to the bit reversal
// of i (each pair swapped once is that move both ways), so each butterfly's
// two results are stored straight at their final places in a scratch block,
// which is then copied back.
inline void fht_length4_blocks(double* x, int n) {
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
}

inline void fht_pairs_in_place(const fht_state& s, double* x, int n, double* scratch) {
    const int32_t* to = s.bitrev;
    for (int i = 0; i < n; i += 2) {
        const double x0 = x[i];
        const double x1 = x[i + 1];
        scratch[to[i]] = x0 + x1;
        scratch[to[i + 1]] = x0 - x1;
    }
    std::memcpy(x, scratch, sizeof(double) * static_cast<std::size_t>(n));
}

// The length-2 butterflies and the bit reversal of the destinations k, k + 1
// of each half (k even, N >= 4), two lanes wide: writing i = 2j + l, the
// reversal takes lane l of the pair at 2j to half l of the result, at the
// reversal of j, so those destinations come from the pairs at fht_bitrev[k]
// and fht_bitrev[k] + N/2, and a 2 x 2 transpose gives both halves. The
// source pairs are the destinations of fht_bitrev[k], so the two groups are
// read before either is written.
LYRA_LANES void fht_closing_pairs(const double* x, int n, int src, f64x2& low, f64x2& high) {
    f64x2 a, b;
    load_lanes(a, x + src);
    load_lanes(b, x + src + n / 2);
    const f64x2 sums = __builtin_shufflevector(a, b, 0, 2) + __builtin_shufflevector(a, b, 1, 3);
    const f64x2 diffs = __builtin_shufflevector(a, b, 0, 2) - __builtin_shufflevector(a, b, 1, 3);
    low = sums;   // lane 0 of both pairs
    high = diffs; // lane 1
}

inline void fht_closing_baseline(const fht_state& s, double* x, int n) {
    for (int k = 0; k < n / 2; k += 2) {
        const int src = s.bitrev[k];
        if (src < k) continue; // done with its partner
        f64x2 a_low, a_high, b_low, b_high;
        fht_closing_pairs(x, n, src, a_low, a_high);
        if (src != k) {
            fht_closing_pairs(x, n, k, b_low, b_high);
            store_lanes(x + src, b_low);
            store_lanes(x + src + n / 2, b_high);
        }
        store_lanes(x + k, a_low);
        store_lanes(x + k + n / 2, a_high);
    }
}

inline void fht_finish(const fht_state& s, double* x, int n, double* scratch) {
    fht_length4_blocks(x, n);
    if (n >= 4) {
        fht_closing_baseline(s, x, n);
        return;
    }
    fht_pairs_in_place(s, x, n, scratch);
}

// Pairs i .. i + W - 1 of the block at b, W the lanes of V. The a1, a3, a5
// and a7 values run downwards: lane l of them sits at (its lane 0 index) - l,
// so they are loaded and stored with their lanes reversed.
template <class V> LYRA_LANES void fht_rotation_lanes(double* x, int b, int q, int i, const double* tw) {
    constexpr int W = sizeof(V) / sizeof(double);
    V c1, s1, c3, s3;
    load_lanes(c1, tw + i);
    load_lanes(s1, tw + FHT_STAGE_STRIDE + i);
    load_lanes(c3, tw + 2 * FHT_STAGE_STRIDE + i);
    load_lanes(s3, tw + 3 * FHT_STAGE_STRIDE + i);
    double* p0 = x + b + i;
    double* p1 = x + b + q - i - (W - 1);
    double* p2 = x + b + q + i;
    double* p3 = x + b + 2 * q - i - (W - 1);
    double* p4 = x + b + 2 * q + i;
    double* p5 = x + b + 3 * q - i - (W - 1);
    double* p6 = x + b + 3 * q + i;
    double* p7 = x + b + 4 * q - i - (W - 1);
    V x0, x1, x2, x3, x4, x5, x6, x7;
    load_lanes(x0, p0);
    load_lanes(x1, p1);
    load_lanes(x2, p2);
    load_lanes(x3, p3);
    load_lanes(x4, p4);
    load_lanes(x5, p5);
    load_lanes(x6, p6);
    load_lanes(x7, p7);
    reverse_lanes(x1);
    reverse_lanes(x3);
    reverse_lanes(x5);
    reverse_lanes(x7);
    fht_rotated_butterfly(x0, x1, x2, x3, x4, x5, x6, x7, c1, s1, c3, s3);
    reverse_lanes(x1);
    reverse_lanes(x3);
    reverse_lanes(x5);
    reverse_lanes(x7);
    store_lanes(p0, x0);
    store_lanes(p1, x1);
    store_lanes(p3, x3);
    store_lanes(p2, x2);
    store_lanes(p4, x4);
    store_lanes(p5, x5);
    store_lanes(p6, x6);
    store_lanes(p7, x7);
}

// One stage of the fast form: up to Width (2 or 4) pairs at a time, then
// two, then the pairs left over one by one.
template <int Width>
inline __attribute__((always_inline)) void fht_stage_blocks(double* x, int n, int f, const double* tw) {
    const int q = f / 4;
    const int o = f / 8;
    for (int h = f; h <= n; h *= 4) {
        for (int b = h - f; b < n; b += 2 * h) {
            fht_block_start(x + b, q, o);
            int i = 1;
            if constexpr (Width == 4)
                for (; i + 3 < o; i += 4)
                    fht_rotation_lanes<f64x4>(x, b, q, i, tw);
            for (; i + 1 < o; i += 2)
                fht_rotation_lanes<f64x2>(x, b, q, i, tw);
            for (; i < o; ++i)
                fht_rotation(x, b, q, i, tw[i], tw[FHT_STAGE_STRIDE + i], tw[2 * FHT_STAGE_STRIDE + i],
                             tw[3 * FHT_STAGE_STRIDE + i]);
        }
    }
}

#if LYRA_HAVE_AVX2_KERNELS
// A block of the last split-radix stage (f = 8) is eight neighbouring values:
// with x = p[0..3] and y = p[4..7], the sums x + y are the new p[0..3] and the
// differences d = (d13, e13, d24, e24) make p[4..7] = (d13 + d24, sqrt2 e13,
// d13 - d24, sqrt2 e24), each by the plain form's operation.
LYRA_TARGET_AVX2 inline void fht_block8(double* p) {
    const __m256d x = _mm256_loadu_pd(p);
    const __m256d y = _mm256_loadu_pd(p + 4);
    const __m256d d = _mm256_sub_pd(x, y);
    const __m256d swapped = _mm256_permute2f128_pd(d, d, 1); // (d24, e24, d13, e13)
    const __m256d sums = _mm256_add_pd(d, swapped);          // lane 0: d13 + d24
    const __m256d diffs = _mm256_sub_pd(swapped, d);         // lane 2: d13 - d24
    const __m256d scaled = _mm256_mul_pd(_mm256_set1_pd(SQRT_2), d);
    _mm256_storeu_pd(p, _mm256_add_pd(x, y));
    _mm256_storeu_pd(p + 4, _mm256_blend_pd(_mm256_blend_pd(sums, scaled, 0b1010), diffs, 0b0100));
}

// A block of the split-radix stage f = 16 in four registers a, b, c, d (its
// quarters, q = 4, o = 2). Lane 0 of each quarter is the angle-zero
// butterfly, lane 2 the pi/4 one and lanes 1 and 3 the one rotated pair
// (i = 1: a0 .. a7 are lanes 1 and 3 of a, b, c and d). With ac = a - c and
// bd = b - d, its d1, d2, d3, d4 are ac[1], ac[3], bd[3], bd[1]; the four
// rotated results (c[1], c[3], d[1], d[3]) come from one product pair
// (s1, s1, c3, s3) (v, u, w, w) and (c1, c1, s3, c3) (u, v, z, z), u = d1 + d2,
// v = d3 - d4, w = d1 - d2, z = d3 + d4, each value by the plain form's
// operations. t1 and t2 are those two rows of rotations.
LYRA_TARGET_AVX2 inline void fht_block16(double* p, __m256d t1, __m256d t2) {
    const __m256d a = _mm256_loadu_pd(p);
    const __m256d b = _mm256_loadu_pd(p + 4);
    const __m256d c = _mm256_loadu_pd(p + 8);
    const __m256d d = _mm256_loadu_pd(p + 12);
    const __m256d ac = _mm256_sub_pd(a, c);
    const __m256d bd = _mm256_sub_pd(b, d);
    const __m256d pa = _mm256_permute_pd(ac, 0b1111);                                         // (d1, d1, d2, d2)
    const __m256d pb = _mm256_permute_pd(bd, 0b1111);                                         // (d4, d4, d3, d3)
    const __m256d first = _mm256_blend_pd(pa, pb, 0b1100);                                    // (d1, d1, d3, d3)
    const __m256d second = _mm256_permute2f128_pd(_mm256_blend_pd(pb, pa, 0b1100), pa, 0x01); // (d2, d2, d4, d4)
    const __m256d sums = _mm256_add_pd(first, second);                                        // (u, u, z, z)
    const __m256d diffs = _mm256_sub_pd(first, second);                                       // (w, w, v, v)
    const __m256d v1 = _mm256_blend_pd(_mm256_permute4x64_pd(diffs, 0x0A), _mm256_permute4x64_pd(sums, 0x00), 0b0010);
    const __m256d v2 = _mm256_blend_pd(_mm256_permute4x64_pd(sums, 0xA0), _mm256_permute4x64_pd(diffs, 0xAA), 0b0010);
    const __m256d m1 = _mm256_mul_pd(t1, v1);
    const __m256d m2 = _mm256_mul_pd(t2, v2);
    const __m256d r = _mm256_blend_pd(_mm256_add_pd(m1, m2), _mm256_sub_pd(m1, m2), 0b1010); // (c1, c3, d1, d3)
    const __m256d root2 = _mm256_set1_pd(SQRT_2);
    const __m256d new_c = _mm256_blend_pd(_mm256_add_pd(ac, bd), _mm256_mul_pd(root2, ac), 0b0100);
    const __m256d new_d = _mm256_blend_pd(_mm256_sub_pd(ac, bd), _mm256_mul_pd(root2, bd), 0b0100);
    _mm256_storeu_pd(p, _mm256_add_pd(a, c));
    _mm256_storeu_pd(p + 4, _mm256_add_pd(b, d));
    _mm256_storeu_pd(p + 8, _mm256_blend_pd(new_c, _mm256_permute4x64_pd(r, 0x40), 0b1010));
    _mm256_storeu_pd(p + 12, _mm256_blend_pd(new_d, _mm256_permute4x64_pd(r, 0xC8), 0b1010));
}

// The length-4 blocks: (x0, x1, x2, x3) becomes (x0 + x2, x1 + x3, x0 - x2, x1 - x3).
LYRA_TARGET_AVX2 inline void fht_length4_blocks_avx2(double* x, int n) {
    for (int h = 4; h <= n; h *= 4) {
        for (int b = h - 4; b < n; b += 2 * h) {
            const __m256d v = _mm256_loadu_pd(x + b);
            const __m256d swapped = _mm256_permute2f128_pd(v, v, 1);
            _mm256_storeu_pd(x + b, _mm256_blend_pd(_mm256_add_pd(v, swapped), _mm256_sub_pd(swapped, v), 0b1100));
        }
    }
}

// The closing steps of the four values at p, as the plain form takes them:
// the length-4 block where one starts at p, then the two length-2 butterflies
// (v0 + v1, v0 - v1, v2 + v3, v2 - v3). The length-4 blocks start at
// p = 4j with j + 1 a multiple of an even power of two and no larger one
// (j even, j = 3 mod 8, j = 15 mod 32, ...).
LYRA_TARGET_AVX2 inline __m256d fht_closing_quad(const double* p, int j) {
    __m256d v = _mm256_loadu_pd(p);
    if ((__builtin_ctz(static_cast<unsigned>(j + 1)) & 1) == 0) {
        const __m256d swapped = _mm256_permute2f128_pd(v, v, 1);
        v = _mm256_blend_pd(_mm256_add_pd(v, swapped), _mm256_sub_pd(swapped, v), 0b1100);
    }
    const __m256d even = _mm256_movedup_pd(v);
    const __m256d odd = _mm256_permute_pd(v, 0b1111);
    return _mm256_blend_pd(_mm256_add_pd(even, odd), _mm256_sub_pd(even, odd), 0b1010);
}

// The closing steps and the bit reversal of the group of destinations k ..
// k + 3 of each quarter (k a multiple of 4, N >= 16). Writing i = 4j + l,
// the reversal takes lane l of the four values at 4j to quarter rev(l) of
// the result, at the reversal of j: so destinations k + t of quarter 0 come
// from lane 0 of the four values at fht_bitrev[k + t], which are
// fht_bitrev[k] + (0, N/2, N/4, 3N/4), and a 4 x 4 transpose of those four
// vectors gives the four quarters' destinations at once. The source group
// is itself the destination group of fht_bitrev[k], so the two groups are
// read before either is written.
struct fht_quad_group {
    __m256d row[4]; // quarters 0, 1, 2, 3
};

LYRA_TARGET_AVX2 inline void fht_closing_group(const double* x, int n, int src, fht_quad_group& g) {
    const __m256d r0 = fht_closing_quad(x + src, src / 4);
    const __m256d r1 = fht_closing_quad(x + src + n / 2, (src + n / 2) / 4);
    const __m256d r2 = fht_closing_quad(x + src + n / 4, (src + n / 4) / 4);
    const __m256d r3 = fht_closing_quad(x + src + 3 * n / 4, (src + 3 * n / 4) / 4);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1); // lanes 0 and 2 of r0, r1
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1); // lanes 1 and 3
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    g.row[0] = _mm256_permute2f128_pd(t0, t2, 0x20); // lane 0
    g.row[1] = _mm256_permute2f128_pd(t0, t2, 0x31); // lane 2
    g.row[2] = _mm256_permute2f128_pd(t1, t3, 0x20); // lane 1
    g.row[3] = _mm256_permute2f128_pd(t1, t3, 0x31); // lane 3
}

LYRA_TARGET_AVX2 inline void fht_store_group(double* x, int n, int k, const fht_quad_group& g) {
    for (int r = 0; r < 4; ++r)
        _mm256_storeu_pd(x + k + r * (n / 4), g.row[r]);
}

LYRA_TARGET_AVX2 void fht_closing_avx2(const fht_state& s, double* x, int n) {
    for (int k = 0; k < n / 4; k += 4) {
        const int src = s.bitrev[k];
        if (src < k) continue; // done with its partner
        fht_quad_group a;
        fht_closing_group(x, n, src, a);
        if (src == k) {
            fht_store_group(x, n, k, a);
            continue;
        }
        fht_quad_group b;
        fht_closing_group(x, n, k, b);
        fht_store_group(x, n, k, a);
        fht_store_group(x, n, src, b);
    }
}

LYRA_TARGET_AVX2 void fht_stages_avx2(const fht_state& s, double* x, int n, double* scratch) {
    int stage = 0;
    for (int f = n; f > 16; f /= 2, ++stage)
        fht_stage_blocks<4>(x, n, f, s.stage_twiddles[0] + s.stage_offset[stage]);
    if (n >= 16) {
        const double* tw = s.stage_twiddles[0] + s.stage_offset[stage] + 1;
        const double c1 = tw[0];
        const double s1 = tw[FHT_STAGE_STRIDE];
        const double c3 = tw[2 * FHT_STAGE_STRIDE];
        const double s3 = tw[3 * FHT_STAGE_STRIDE];
        const __m256d t1 = _mm256_setr_pd(s1, s1, c3, s3);
        const __m256d t2 = _mm256_setr_pd(c1, c1, s3, c3);
        for (int h = 16; h <= n; h *= 4)
            for (int b = h - 16; b < n; b += 2 * h)
                fht_block16(x + b, t1, t2);
    }
    if (n >= 8)
        for (int h = 8; h <= n; h *= 4)
            for (int b = h - 8; b < n; b += 2 * h)
                fht_block8(x + b);
    if (n >= 16) {
        fht_closing_avx2(s, x, n);
        return;
    }
    fht_length4_blocks_avx2(x, n);
    fht_pairs_in_place(s, x, n, scratch);
}
#endif

} // namespace

void fht_setup(fht_state& s, int n) {
    s.length = n;
    for (int k = 0; k < FHT_COS_ENTRIES; ++k)
        s.cos_table[k] = std::cos(k * (1.0 / n) * TWO_PI);

    // Where the closing bit reversal takes each position: a counter j runs
    // in bit-reversed order beside i, and each pair it meets is exchanged.
    for (int32_t i = 0; i < n; ++i)
        s.bitrev[i] = i;
    int32_t j = 0;
    for (int32_t i = 1; i < n - 1; ++i) {
        int32_t b = n;
        do {
            b >>= 1;
            j ^= b;
        } while (j < b);
        if (i < j) {
            s.bitrev[i] = j;
            s.bitrev[j] = i;
        }
    }

    // The rotations of each stage as the plain form reads them from the
    // table, one row per factor (c1, s1, c3, s3), pairs i = 1 .. f/8 - 1.
    const double* c = s.cos_table;
    const int quarter = n / 4;
    const int half = n / 2;
    int stage = 0;
    int offset = 0;
    for (int f = n, e = 1; f > 4; f /= 2, e *= 2, ++stage) {
        s.stage_offset[stage] = offset;
        double* tw = s.stage_twiddles[0] + offset;
        offset += f / 8;
        for (int i = 1; i < f / 8; ++i) {
            const int a = e * i;
            const int t = 3 * a;
            tw[i] = c[a];
            tw[FHT_STAGE_STRIDE + i] = c[quarter - a];
            tw[2 * FHT_STAGE_STRIDE + i] = t < quarter ? c[t] : -c[half - t];
            tw[3 * FHT_STAGE_STRIDE + i] = t < quarter ? c[quarter - t] : c[t - quarter];
        }
    }
}

#if LYRA_HAVE_AVX2_KERNELS
void fht_avx2(const fht_state& s, double* x, int n) {
    double scratch[FHT_MAX];
    fht_stages_avx2(s, x, n, scratch);
}
#endif

void fht_baseline(const fht_state& s, double* x, int n) {
    double scratch[FHT_MAX];
    int stage = 0;
    for (int f = n; f > 4; f /= 2, ++stage)
        fht_stage_blocks<2>(x, n, f, s.stage_twiddles[0] + s.stage_offset[stage]);
    fht_finish(s, x, n, scratch);
}

void fht(const fht_state& s, const kernel_table& k, double* x, int n) {
    k.fht(s, x, n);
}

} // namespace lyra
