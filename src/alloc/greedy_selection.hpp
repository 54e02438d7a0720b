// The selection of the greedy allocation loops of both layers: which of the
// 64 places (a channel and a subband, in each loop's own order) takes the next
// step. Each place has a key, its MNR in dB, or +inf where it may not be
// selected (closed, outside the frame, or with an MNR the plain loops' scans
// pass over: not below 999999, or NaN). The winner is the first place of the
// smallest finite key, which is what the plain loops' scans find.
//
// The keys sit in 16 groups of four beside the least key of each group; a
// change refreshes its group's least key, and the winner is the first group
// holding the least of those, then the first key of that group equal to it.
// Both steps are vector comparisons with no branch on the keys, where a
// tournament or a scan would branch on every comparison of MNRs, which the
// processor cannot foresee.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/simd.hpp"

namespace lyra::greedy_selection {

struct selection_keys {
    static constexpr int PLACES = 64;
    static constexpr int GROUPS = PLACES / 4;
    alignas(32) double key[PLACES];
    alignas(32) double group_least[GROUPS];

    static double key_of(bool open, double mnr) { return open && mnr < 999999.0 ? mnr : INFINITY; }
};

#if defined(__SSE2__)
inline void refresh_sse2(selection_keys& s, int group) {
    const double* k = s.key + 4 * group;
    const __m128d m = _mm_min_pd(_mm_load_pd(k), _mm_load_pd(k + 2));
    s.group_least[group] = _mm_cvtsd_f64(_mm_min_pd(m, _mm_shuffle_pd(m, m, 1)));
}

inline int winner_sse2(const selection_keys& s) {
    __m128d m[8];
    for (int v = 0; v < 8; ++v)
        m[v] = _mm_load_pd(s.group_least + 2 * v);
    for (int w = 4; w >= 1; w /= 2)
        for (int v = 0; v < w; ++v)
            m[v] = _mm_min_pd(m[v], m[v + w]);
    const __m128d least = _mm_min_pd(m[0], _mm_shuffle_pd(m[0], m[0], 1));
    if (!(_mm_cvtsd_f64(least) < INFINITY)) return -1;
    uint32_t groups = 0;
    for (int v = 0; v < 8; ++v)
        groups |= static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(s.group_least + 2 * v), least)))
                  << (2 * v);
    const int g = __builtin_ctz(groups);
    const double* k = s.key + 4 * g;
    const uint32_t lanes = static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(k), least))) |
                           static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(k + 2), least))) << 2;
    return 4 * g + __builtin_ctz(lanes);
}
#endif

// The plain selection: a scan of every key at each step, as the plain loops
// choose; the reference form of the loops, and their portable form.
struct scan_form {
    void refresh(selection_keys&, int) const {}
    int step(selection_keys& s, int place, double key) const {
        s.key[place] = key;
        return winner(s);
    }
    int winner(const selection_keys& s) const {
        double small = INFINITY;
        int best = -1;
        for (int p = 0; p < selection_keys::PLACES; ++p)
            if (s.key[p] < small) {
                small = s.key[p];
                best = p;
            }
        return best;
    }
};

#if defined(__SSE2__)
struct sse2_form {
    void refresh(selection_keys& s, int group) const { refresh_sse2(s, group); }
    int winner(const selection_keys& s) const { return winner_sse2(s); }
    int step(selection_keys& s, int place, double key) const {
        s.key[place] = key;
        refresh_sse2(s, place / 4);
        return winner_sse2(s);
    }
};
#endif

#if LYRA_HAVE_AVX2_KERNELS
// The least keys of the groups stay in four vector registers, and beside
// them the first lane of each group that holds its least key: a key that has
// just been stored is read back only by scalar loads, which the processor
// forwards from the store, where a vector load over it would wait for the
// store to complete.
struct avx2_form {
    __m256d least[4];
    int32_t first_lane[selection_keys::GROUPS];

    // The lanes of the four vectors of group least keys that are the group's.
    LYRA_TARGET_AVX2 static __m256d group_lanes(int v, int group) {
        const __m256i lanes = _mm256_setr_epi64x(4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3);
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(lanes, _mm256_set1_epi64x(group)));
    }

    // The least lane of v in every lane.
    LYRA_TARGET_AVX2 static __m256d spread_least(__m256d m) {
        m = _mm256_min_pd(m, _mm256_permute2f128_pd(m, m, 1));
        return _mm256_min_pd(m, _mm256_permute_pd(m, 0b0101));
    }

    // The group's keys and its least key m become the group's entries.
    LYRA_TARGET_AVX2 void set_group(int group, __m256d keys, __m256d m) {
        first_lane[group] =
            __builtin_ctz(static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(keys, m, _CMP_EQ_OQ))));
        for (int v = 0; v < 4; ++v)
            least[v] = _mm256_blendv_pd(least[v], m, group_lanes(v, group));
    }

    LYRA_TARGET_AVX2 void refresh(const selection_keys& s, int group) {
        const double* k = s.key + 4 * group;
        const __m256d keys = _mm256_setr_pd(k[0], k[1], k[2], k[3]);
        set_group(group, keys, spread_least(keys));
    }

    // The first group whose least key is low, and its first lane holding it.
    LYRA_TARGET_AVX2 int place_of(__m256d low) const {
        uint32_t groups = 0;
        for (int v = 0; v < 4; ++v)
            groups |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(least[v], low, _CMP_EQ_OQ))) << (4 * v);
        const int g = __builtin_ctz(groups);
        return 4 * g + first_lane[g];
    }

    LYRA_TARGET_AVX2 int winner(const selection_keys&) const {
        const __m256d low =
            spread_least(_mm256_min_pd(_mm256_min_pd(least[0], least[1]), _mm256_min_pd(least[2], least[3])));
        if (!(_mm256_cvtsd_f64(low) < INFINITY)) return -1;
        return place_of(low);
    }

    // Sets one key and returns the winner. What does not depend on the new
    // key (the group's other keys, the least key of the other groups) is
    // found beside the work that gives the key, so that the key meets only a
    // few operations before the next winner is known.
    LYRA_TARGET_AVX2 int step(selection_keys& s, int place, double key) {
        const int group = place / 4;
        const double* k = s.key + 4 * group;
        const __m256d old = _mm256_setr_pd(k[0], k[1], k[2], k[3]);
        const __m256d at =
            _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_setr_epi64x(0, 1, 2, 3), _mm256_set1_epi64x(place % 4)));
        s.key[place] = key;
        const __m256d inf = _mm256_set1_pd(INFINITY);
        const __m256d others = spread_least(_mm256_blendv_pd(old, inf, at));
        __m256d rest = inf;
        for (int v = 0; v < 4; ++v)
            rest = _mm256_min_pd(rest, _mm256_blendv_pd(least[v], inf, group_lanes(v, group)));
        rest = spread_least(rest);

        const __m256d kv = _mm256_set1_pd(key);
        const __m256d m = _mm256_min_pd(others, kv);
        set_group(group, _mm256_blendv_pd(old, kv, at), m);
        const __m256d low = _mm256_min_pd(rest, m);
        if (!(_mm256_cvtsd_f64(low) < INFINITY)) return -1;
        return place_of(low);
    }
};
#endif

} // namespace lyra::greedy_selection
