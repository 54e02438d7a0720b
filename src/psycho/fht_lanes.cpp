// Several Hartley transforms of one length side by side, one per vector lane.
//
// Value i of every transform sits in row i (x + lanes * i), so each step of
// fht's plain form, applied to whole rows, is that step on every transform
// at once: the rotations are broadcast to all lanes, no lanes are reversed
// and no pair is left over, and the closing bit reversal moves whole rows.
// Each lane sees the plain form's operations in its order, so each gives
// fht's result to the last bit.
//
// The kernels below work on rows of S doubles through vectors V of S or
// fewer lanes: four lanes run as one f64x4 per row in the AVX2 form and as
// two passes of f64x2 over the two halves of each row in the baseline form
// (one f64x4 there is two registers, and a butterfly's eight rows would not
// fit in the sixteen); two lanes are one f64x2 per row.
#include "psycho/fht.hpp"

#include "core/kernel_forms.hpp"
#include "psycho/fht_butterfly.hpp"

namespace lyra {

namespace {

constexpr double SQRT_2 = 1.4142135623730951;
constexpr int FHT_MAX_LOG2 = 10;
static_assert(FHT_MAX == 1 << FHT_MAX_LOG2);

template <class V> LYRA_LANES void broadcast_lanes(V& v, double value) {
    if constexpr (sizeof(V) == 2 * sizeof(double))
        v = V{value, value};
    else
        v = V{value, value, value, value};
}

template <int S> LYRA_LANES double* row(double* x, int i) {
    return x + S * i;
}

// The angle-zero and pi/4 butterflies of the block at p (q = f/4, o = f/8).
template <class V, int S> LYRA_LANES void lanes_block_start(double* p, int q, int o) {
    V p0, p1, p2, p3;
    load_lanes(p0, row<S>(p, 0));
    load_lanes(p1, row<S>(p, q));
    load_lanes(p2, row<S>(p, 2 * q));
    load_lanes(p3, row<S>(p, 3 * q));
    const V d13 = p0 - p2;
    const V d24 = p1 - p3;
    store_lanes(row<S>(p, 0), p0 + p2);
    store_lanes(row<S>(p, q), p1 + p3);
    store_lanes(row<S>(p, 2 * q), d13 + d24);
    store_lanes(row<S>(p, 3 * q), d13 - d24);

    V r0, r1, r2, r3, root2;
    load_lanes(r0, row<S>(p, o));
    load_lanes(r1, row<S>(p, o + q));
    load_lanes(r2, row<S>(p, o + 2 * q));
    load_lanes(r3, row<S>(p, o + 3 * q));
    broadcast_lanes(root2, SQRT_2);
    const V e13 = r0 - r2;
    const V e24 = r1 - r3;
    store_lanes(row<S>(p, o), r0 + r2);
    store_lanes(row<S>(p, o + q), r1 + r3);
    store_lanes(row<S>(p, o + 2 * q), root2 * e13);
    store_lanes(row<S>(p, o + 3 * q), root2 * e24);
}

// The rotated butterfly of a block's pair i: up = its row i, down = its
// row -i, qs = q rows (q = f/4); its rows are up, down + qs, up + qs,
// down + 2 qs, ... down + 4 qs. tw: the pair's rotation in the stage's rows.
template <class V, int S> LYRA_LANES void lanes_rotation(double* up, double* down, int qs, const double* tw) {
    V c1, s1, c3, s3;
    broadcast_lanes(c1, tw[0]);
    broadcast_lanes(s1, tw[FHT_STAGE_STRIDE]);
    broadcast_lanes(c3, tw[2 * FHT_STAGE_STRIDE]);
    broadcast_lanes(s3, tw[3 * FHT_STAGE_STRIDE]);
    double* p0 = up;
    double* p1 = down + qs;
    double* p2 = up + qs;
    double* p3 = down + 2 * qs;
    double* p4 = up + 2 * qs;
    double* p5 = down + 3 * qs;
    double* p6 = up + 3 * qs;
    double* p7 = down + 4 * qs;
    V x0, x1, x2, x3, x4, x5, x6, x7;
    load_lanes(x0, p0);
    load_lanes(x1, p1);
    load_lanes(x2, p2);
    load_lanes(x3, p3);
    load_lanes(x4, p4);
    load_lanes(x5, p5);
    load_lanes(x6, p6);
    load_lanes(x7, p7);
    fht_rotated_butterfly(x0, x1, x2, x3, x4, x5, x6, x7, c1, s1, c3, s3);
    store_lanes(p0, x0);
    store_lanes(p1, x1);
    store_lanes(p2, x2);
    store_lanes(p3, x3);
    store_lanes(p4, x4);
    store_lanes(p5, x5);
    store_lanes(p6, x6);
    store_lanes(p7, x7);
}

// The split-radix stage of length f (above 4) on the block at p: its start,
// then its rotated pairs. tw: the stage's rotations.
template <class V, int S> LYRA_LANES void lanes_block(double* p, int f, const double* tw) {
    const int q = f / 4;
    const int o = f / 8;
    lanes_block_start<V, S>(p, q, o);
    double* up = row<S>(p, 1);
    double* down = row<S>(p, -1);
    for (int i = 1; i < o; ++i, up += S, down -= S)
        lanes_rotation<V, S>(up, down, S * q, tw + i);
}

// The length-4 block at p: (x0, x1, x2, x3) becomes (x0 + x2, x1 + x3, x0 - x2, x1 - x3).
template <class V, int S> LYRA_LANES void lanes_length4(double* p) {
    V x0, x1, x2, x3;
    load_lanes(x0, row<S>(p, 0));
    load_lanes(x1, row<S>(p, 1));
    load_lanes(x2, row<S>(p, 2));
    load_lanes(x3, row<S>(p, 3));
    store_lanes(row<S>(p, 0), x0 + x2);
    store_lanes(row<S>(p, 1), x1 + x3);
    store_lanes(row<S>(p, 2), x0 - x2);
    store_lanes(row<S>(p, 3), x1 - x3);
}

// A block of 8 and its first half (its quarters, blocks of 2, wait for the
// closing pairs).
template <class V, int S> LYRA_LANES void lanes_subtree8(double* p) {
    lanes_block_start<V, S>(p, 2, 1);
    lanes_length4<V, S>(p);
}

// The whole subtree (lanes_transform) of a block of 16 or fewer rows,
// written out: the block's own stage, then those of its half and its
// quarters, down to the length-4 steps. The compiler keeps the rows in
// registers between the steps. tw16: the rotations of the stage of length 16.
template <class V, int S> LYRA_LANES void lanes_small_subtree(double* p, int length, const double* tw16) {
    if (length == 16) {
        lanes_block<V, S>(p, 16, tw16);
        lanes_subtree8<V, S>(p);
        lanes_length4<V, S>(row<S>(p, 8));
        lanes_length4<V, S>(row<S>(p, 12));
    } else if (length == 8) {
        lanes_subtree8<V, S>(p);
    } else if (length == 4) {
        lanes_length4<V, S>(p);
    }
}

// The length-2 butterflies of rows m, m + 1 and of rows m + N/2, m + N/2 + 1
// (m even, below N/2). The bit reversal takes such a group of four rows to
// the group of fht_bitrev[m] as a whole: the sum and the difference of the
// first pair to rows r and r + N/2, those of the second to r + 1 and
// r + N/2 + 1.
template <class V> struct lanes_group { V sum0, diff0, sum1, diff1; };

template <class V, int S> LYRA_LANES void lanes_group_pairs(double* x, int n, int m, lanes_group<V>& g) {
    V a0, a1, b0, b1;
    load_lanes(a0, row<S>(x, m));
    load_lanes(a1, row<S>(x, m + 1));
    load_lanes(b0, row<S>(x, m + n / 2));
    load_lanes(b1, row<S>(x, m + n / 2 + 1));
    g.sum0 = a0 + a1;
    g.diff0 = a0 - a1;
    g.sum1 = b0 + b1;
    g.diff1 = b0 - b1;
}

template <class V, int S> LYRA_LANES void lanes_group_store(double* x, int n, int r, const lanes_group<V>& g) {
    store_lanes(row<S>(x, r), g.sum0);
    store_lanes(row<S>(x, r + 1), g.sum1);
    store_lanes(row<S>(x, r + n / 2), g.diff0);
    store_lanes(row<S>(x, r + n / 2 + 1), g.diff1);
}

// The length-2 butterflies with the bit reversal, each group of rows
// exchanged with its partner group (both read before either is written).
template <class V, int S> LYRA_LANES void lanes_closing(const fht_state& s, double* x, int n) {
    for (int k = 0; k < n / 2; k += 2) {
        const int src = s.bitrev[k];
        if (src < k) continue; // done with its partner
        lanes_group<V> a;
        lanes_group_pairs<V, S>(x, n, src, a);
        if (src != k) {
            lanes_group<V> b;
            lanes_group_pairs<V, S>(x, n, k, b);
            lanes_group_store<V, S>(x, n, src, b);
        }
        lanes_group_store<V, S>(x, n, k, a);
    }
}

// The rotations of the stage of length f in a transform of length 2^log2n.
inline const double* stage_twiddles(const fht_state& s, int log2n, int f) {
    return s.stage_twiddles[0] + s.stage_offset[log2n - __builtin_ctz(static_cast<unsigned>(f))];
}

// The blocks of the split-radix stages form a tree: the stage of length f
// on the block at b leaves its first half to the stage f/2 and its last two
// quarters to the stage f/4, blocks of 4 go to the length-4 step, and no
// other step reads the block's values before the closing pairs. So the
// blocks run depth first, each subtree while its rows are still in the
// first level cache (a transform of four lanes of 1024 fills 32 KiB), and
// the closing pairs and the bit reversal follow over the whole transform.
template <class V, int S> LYRA_LANES void lanes_transform(const fht_state& s, double* x, int n) {
    const int log2n = __builtin_ctz(static_cast<unsigned>(n));
    const double* tw16 = n >= 16 ? stage_twiddles(s, log2n, 16) : nullptr;
    if (n <= 16) {
        lanes_small_subtree<V, S>(x, n, tw16);
    } else {
        struct block {
            int start;
            int length;
        };
        block pending[2 * FHT_MAX_LOG2]; // each block taken leaves at most two more for later
        int count = 0;
        pending[count++] = {0, n};
        while (count > 0) {
            const block k = pending[--count];
            const int half = k.length / 2;
            const int quarter = k.length / 4;
            double* p = row<S>(x, k.start);
            lanes_block<V, S>(p, k.length, stage_twiddles(s, log2n, k.length));
            // The parts: the small ones at once, the others in their order.
            if (quarter <= 16) {
                lanes_small_subtree<V, S>(row<S>(p, half), quarter, tw16);
                lanes_small_subtree<V, S>(row<S>(p, half + quarter), quarter, tw16);
            } else {
                pending[count++] = {k.start + half + quarter, quarter};
                pending[count++] = {k.start + half, quarter};
            }
            if (half <= 16)
                lanes_small_subtree<V, S>(p, half, tw16);
            else
                pending[count++] = {k.start, half};
        }
    }
    lanes_closing<V, S>(s, x, n);
}

} // namespace

void fht_lanes_baseline(const fht_state& s, double* x, int n, int lanes) {
    if (lanes == 4) {
        lanes_transform<f64x2, 4>(s, x, n);
        lanes_transform<f64x2, 4>(s, x + 2, n);
    } else {
        lanes_transform<f64x2, 2>(s, x, n);
    }
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void fht_lanes_avx2(const fht_state& s, double* x, int n, int lanes) {
    if (lanes == 4)
        lanes_transform<f64x4, 4>(s, x, n);
    else
        lanes_transform<f64x2, 2>(s, x, n);
}
#endif

void fht_lanes(const fht_state& s, const kernel_table& k, double* x, int n, int lanes) {
    if (lanes == 1)
        k.fht(s, x, n);
    else
        k.fht_lanes(s, x, n, lanes);
}

} // namespace lyra
