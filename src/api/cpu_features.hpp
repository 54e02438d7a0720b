// Which wider vector units the processor offers, asked once per stream start
// by the units that have a faster form of a kernel. The build itself assumes
// none beyond the baseline of its target (SSE2 on x86-64); a kernel compiled
// for AVX2 is only called after this answers yes.
#pragma once

#include <cstdint>

namespace lyra {

// Kernel forms, in increasing width; kept in the instance by the unit that
// dispatches.
inline constexpr int32_t SIMD_BASELINE = 0;
inline constexpr int32_t SIMD_AVX2 = 1;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LYRA_HAVE_AVX2_KERNELS 1
#define LYRA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define LYRA_HAVE_AVX2_KERNELS 0
#define LYRA_TARGET_AVX2
#endif

inline int32_t detect_simd_level() {
#if LYRA_HAVE_AVX2_KERNELS
    // The processor's answer does not change while the program runs.
    return __builtin_cpu_supports("avx2") ? SIMD_AVX2 : SIMD_BASELINE;
#else
    return SIMD_BASELINE;
#endif
}

} // namespace lyra
