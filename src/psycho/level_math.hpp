// Conversions between levels in dB and powers, several lanes at a time:
// power_of_db(x) = 10^(x / 10) and db_of_power(p) = 10 log10(p), each within
// about two units in the last place of the exact value. Model 1 converts
// thousands of levels per channel and frame; the scalar library calls cost
// as much as the rest of the model together.
//
// Every lane goes through the same IEEE operations in the same order, with
// no fused multiply-add, so a two-lane and a four-lane form give the same
// bits, and so does a machine without wider vector units.
#pragma once

#include <cstdint>

#include "core/simd.hpp"

namespace lyra::level_math {

// 10 log10(2) in two parts: the high part has its low 11 bits clear, so that
// n times it is exact for every |n| < 2048.
inline constexpr double DB_PER_OCTAVE_HI = 3.0102999566397557;
inline constexpr double DB_PER_OCTAVE_LO = 5.626027006721758e-14;
inline constexpr double OCTAVES_PER_DB = 0.33219280948873625; // log2(10) / 10
inline constexpr double NEPERS_PER_DB = 0.23025850929940456;  // ln(10) / 10
inline constexpr double DB_PER_NEPER = 4.342944819032518;     // 10 / ln(10)
inline constexpr double ROUNDER = 6755399441055744.0;         // 1.5 * 2^52: adding it rounds to an integer

// Reinterprets the lanes of one vector type as another's (out-parameters:
// a 32-byte vector returned by value would cross a function boundary in the
// baseline calling convention, and is refused there).
template <class To, class From> inline __attribute__((always_inline)) void reinterpret(To& to, const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    __builtin_memcpy(&to, &from, sizeof to);
}

// The coefficients of e^g by its Taylor series to the 13th power, highest
// first, as Horner's rule takes them: the remainder lies below 2^-54.
inline constexpr double EXP_SERIES[14] = {1.0 / 6227020800.0,
                                          1.0 / 479001600.0,
                                          1.0 / 39916800.0,
                                          1.0 / 3628800.0,
                                          1.0 / 362880.0,
                                          1.0 / 40320.0,
                                          1.0 / 5040.0,
                                          1.0 / 720.0,
                                          1.0 / 120.0,
                                          1.0 / 24.0,
                                          1.0 / 6.0,
                                          0.5,
                                          1.0,
                                          1.0};

// The stages of power_of_db_in_range, for callers that run each over many
// values in a loop of its own (powers_of_db_in_stages). The first splits x
// into the nearest whole number of octaves n (held in shifted's low bits)
// and the rest g in nepers; exp_series_steps<FROM, TO> takes Horner's steps
// FROM .. TO - 1 of the series; the last makes e^g 2^n.
template <class V> inline __attribute__((always_inline)) void power_of_db_split(const V& x, V& shifted, V& g) {
    // x = n * 10 log10(2) + r with n the nearest whole number of octaves;
    // both subtractions are exact or nearly so, which keeps r (|r| <= 1.51 dB)
    // accurate where a single product x log2(10) / 10 would lose the low
    // bits of a large level.
    shifted = x * OCTAVES_PER_DB + ROUNDER;
    const V n = shifted - ROUNDER;
    const V r = (x - n * DB_PER_OCTAVE_HI) - n * DB_PER_OCTAVE_LO;
    g = r * NEPERS_PER_DB; // |g| <= ln(2) / 2 + a hair
}

template <int FROM, int TO, class V> inline __attribute__((always_inline)) void exp_series_steps(const V& g, V& e) {
    if constexpr (FROM == 0) e = V{} + EXP_SERIES[0];
    for (int i = FROM == 0 ? 1 : FROM; i < TO; ++i)
        e = e * g + EXP_SERIES[i];
}

template <class V, class I>
inline __attribute__((always_inline)) void power_of_db_scale(const V& shifted, const V& e, V& x) {
    // e times 2^n, |n| <= 997: e lies in [0.7, 1.42], so the product is a
    // normal double and exact, made by adding n to e's exponent field. The
    // low bits of shifted hold 1.5 * 2^52 + n, whose shift by 52 leaves n.
    I bits;
    I k;
    reinterpret(bits, e);
    reinterpret(k, shifted);
    bits += k << 52;
    reinterpret(x, bits);
}

// x becomes 10^(x / 10) for |x| <= 3000 dB, the range power_of_db clamps to.
template <class V, class I> inline __attribute__((always_inline)) void power_of_db_in_range(V& x) {
    V shifted, g, e;
    power_of_db_split(x, shifted, g);
    exp_series_steps<0, 14>(g, e);
    power_of_db_scale<V, I>(shifted, e, x);
}

// power_of_db_in_range of x[0 .. count), a stage at a time over blocks of
// vectors, each result handed to take(i, power) in order: each stage is a
// chain of dependent operations, and in a loop of its own, with little else
// between its chains, many more of them are under way at once than in one
// long chain per value.
template <class V, class I, class Take>
inline __attribute__((always_inline)) void powers_of_db_in_stages(const V* x, int32_t count, Take take) {
    constexpr int32_t BLOCK = 64;
    V shifted[BLOCK], g[BLOCK], e[BLOCK];
    for (int32_t i = 0; i < count; i += BLOCK) {
        const int32_t n = count - i < BLOCK ? count - i : BLOCK;
        for (int32_t j = 0; j < n; ++j)
            power_of_db_split(x[i + j], shifted[j], g[j]);
        for (int32_t j = 0; j < n; ++j)
            exp_series_steps<0, 5>(g[j], e[j]);
        for (int32_t j = 0; j < n; ++j)
            exp_series_steps<5, 10>(g[j], e[j]);
        for (int32_t j = 0; j < n; ++j) {
            exp_series_steps<10, 14>(g[j], e[j]);
            V power;
            power_of_db_scale<V, I>(shifted[j], e[j], power);
            take(i + j, power);
        }
    }
}

// Levels below -3000 dB become -3000 dB, levels above 3000 dB 3000 dB.
template <class V> inline __attribute__((always_inline)) void clamp_db(V& x) {
    x = x < -3000.0 ? V{} - 3000.0 : x;
    x = x > 3000.0 ? V{} + 3000.0 : x;
}

// x becomes 10^(x / 10). Levels below -3000 dB give 10^-300 (the empty level of the
// models is -200 dB); levels above 3000 dB give 10^300.
template <class V, class I> inline __attribute__((always_inline)) void power_of_db(V& x) {
    clamp_db(x);
    power_of_db_in_range<V, I>(x);
}

// The three stages of db_of_power, for callers that run each over many
// values in a loop of its own (db_of_powers_in_stages). The first writes
// p = 2^k m with m in [sqrt(1/2), sqrt(2)) and gives f = m - 1, s = f / (2 + f)
// and k; the second the series R of s; the third the level.
template <class V, class I>
inline __attribute__((always_inline)) void db_of_power_reduce(const V& p, V& f, V& s, V& k) {
    // p = 2^k m with m in [sqrt(1/2), sqrt(2)).
    I bits;
    reinterpret(bits, p);
    V m1; // [1, 2)
    reinterpret(m1, (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    // The biased exponent as a double: its bits placed under 2^52.
    V biased;
    reinterpret(biased, (bits >> 52) | 0x4330000000000000LL);
    biased -= 4503599627370496.0;
    const V high = m1 > 1.4142135623730951 ? V{} + 1.0 : V{};
    const V m = high > 0.0 ? m1 * 0.5 : m1;
    k = biased - 1023.0 + high;
    // ln(m) = ln(1 + f) = 2 atanh(s) with s = f / (2 + f), |s| <= 0.1716,
    // written f - (f^2/2 - s (f^2/2 + R)) so that the leading f enters
    // exactly; R = 2 s^2 / 3 + 2 s^4 / 5 + ..., to the 18th power of s.
    f = m - 1.0;
    s = f / (2.0 + f);
}

template <class V> inline __attribute__((always_inline)) void db_of_power_series(const V& s, V& r) {
    const V z = s * s;
    r = V{} + 2.0 / 19.0;
    r = r * z + 2.0 / 17.0;
    r = r * z + 2.0 / 15.0;
    r = r * z + 2.0 / 13.0;
    r = r * z + 2.0 / 11.0;
    r = r * z + 2.0 / 9.0;
    r = r * z + 2.0 / 7.0;
    r = r * z + 2.0 / 5.0;
    r = r * z + 2.0 / 3.0;
    r = r * z;
}

template <class V>
inline __attribute__((always_inline)) void db_of_power_join(const V& f, const V& s, const V& k, const V& r, V& p) {
    const V hfsq = 0.5 * f * f;
    const V ln_m = f - (hfsq - s * (hfsq + r));
    p = k * DB_PER_OCTAVE_HI + (k * DB_PER_OCTAVE_LO + ln_m * DB_PER_NEPER);
}

// p becomes 10 log10(p), for positive, normal, finite p.
template <class V, class I> inline __attribute__((always_inline)) void db_of_power(V& p) {
    V f, s, k, r;
    db_of_power_reduce<V, I>(p, f, s, k);
    db_of_power_series(s, r);
    db_of_power_join(f, s, k, r, p);
}

// db_of_power of in[0 .. count) into out (count a multiple of the lanes W;
// out may be in), a stage at a time over blocks of values: each stage is a
// long chain of dependent operations, and in a loop of its own, with little
// else between its chains, many more of them are under way at once.
template <class V, class I>
inline __attribute__((always_inline)) void db_of_powers_in_stages(const double* in, double* out, int32_t count) {
    constexpr int32_t W = sizeof(V) / sizeof(double);
    constexpr int32_t BLOCK = 16; // vectors
    V f[BLOCK], s[BLOCK], k[BLOCK];
    for (int32_t i = 0; i < count; i += BLOCK * W) {
        const int32_t n = count - i < BLOCK * W ? (count - i) / W : BLOCK;
        for (int32_t j = 0; j < n; ++j) {
            V p;
            __builtin_memcpy(&p, in + i + j * W, sizeof p);
            db_of_power_reduce<V, I>(p, f[j], s[j], k[j]);
        }
        V r[BLOCK];
        for (int32_t j = 0; j < n; ++j)
            db_of_power_series(s[j], r[j]);
        for (int32_t j = 0; j < n; ++j) {
            V p;
            db_of_power_join(f[j], s[j], k[j], r[j], p);
            __builtin_memcpy(out + i + j * W, &p, sizeof p);
        }
    }
}

// The same over arrays of any length are the kernel table's powers_of_db
// and dbs_of_power (core/kernels.hpp); out may be in.

} // namespace lyra::level_math
