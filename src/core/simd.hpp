// The vector types the kernels are written in. The build assumes no vector
// unit beyond the baseline of its target (SSE2 on x86-64); a kernel compiled
// for AVX2 is only reached through the kernel table (core/kernels.hpp), which
// holds it only after the processor has said it runs AVX2.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lyra {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LYRA_HAVE_AVX2_KERNELS 1
#define LYRA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define LYRA_HAVE_AVX2_KERNELS 0
#define LYRA_TARGET_AVX2
#endif

// Vectors of doubles and of 64-bit integers: two lanes fill a baseline
// register, four an AVX2 one. A kernel written once over V runs in either
// width; the compiler emits the instructions of the target it is compiled for.
typedef double f64x2 __attribute__((vector_size(16)));
typedef int64_t i64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x4 __attribute__((vector_size(32)));

// The lane helpers of such kernels take and give vectors through references:
// a 32-byte vector passed by value would cross a function boundary in the
// baseline calling convention, which the compiler refuses.
#define LYRA_LANES inline __attribute__((always_inline))

// The first element of a buffer of lanes on a 32-byte boundary. Such a
// buffer is declared three doubles longer than its lanes need, so that the
// whole vectors of four lanes that the kernels load and store never straddle
// two cache lines, wherever the host's allocator has put the instance.
inline double* align_lanes(double* buffer) {
    const auto at = reinterpret_cast<std::uintptr_t>(buffer);
    return buffer + ((32 - (at & 31)) & 31) / sizeof(double);
}
inline const double* align_lanes(const double* buffer) {
    return align_lanes(const_cast<double*>(buffer));
}
inline constexpr int LANE_ALIGN_SPARE = 3; // doubles

// Lanes from and to memory of any alignment.
template <class V> LYRA_LANES void load_lanes(V& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}
template <class V> LYRA_LANES void store_lanes(double* p, const V& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// The lanes in reverse order.
LYRA_LANES void reverse_lanes(f64x2& v) {
    v = __builtin_shufflevector(v, v, 1, 0);
}
LYRA_LANES void reverse_lanes(f64x4& v) {
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// |v| per lane, by clearing the sign bit as the processor's own form does.
template <class V, class I> LYRA_LANES void abs_lanes(V& v) {
    I bits;
    __builtin_memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffffffffffffLL;
    __builtin_memcpy(&v, &bits, sizeof v);
}

// The correctly rounded square root per lane.
#if defined(__SSE2__)
LYRA_LANES void sqrt_lanes(f64x2& v) {
    v = _mm_sqrt_pd(v);
}
#else
LYRA_LANES void sqrt_lanes(f64x2& v) {
    v[0] = __builtin_sqrt(v[0]);
    v[1] = __builtin_sqrt(v[1]);
}
#endif
// Four lanes as two halves: a kernel template is compiled for the baseline
// before it is inlined into its AVX2 form, so it cannot call an AVX2 builtin.
LYRA_LANES void sqrt_lanes(f64x4& v) {
    f64x2 low = __builtin_shufflevector(v, v, 0, 1);
    f64x2 high = __builtin_shufflevector(v, v, 2, 3);
    sqrt_lanes(low);
    sqrt_lanes(high);
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

#if LYRA_HAVE_AVX2_KERNELS
// The four rows a, b, c, d of four doubles become the four columns; for the
// AVX2 forms only.
LYRA_TARGET_AVX2 inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b); // a0 b0 a2 b2
    const __m256d t1 = _mm256_unpackhi_pd(a, b); // a1 b1 a3 b3
    const __m256d t2 = _mm256_unpacklo_pd(c, d);
    const __m256d t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}
#endif

} // namespace lyra
