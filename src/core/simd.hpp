// The kernel forms and the vector types they are written in. The build
// assumes no vector unit beyond the baseline of its target (SSE2 on x86-64);
// the stream set-up asks the processor once which wider form it runs and
// keeps the answer in frame_setup::simd_level, which every kernel with a
// faster form is handed. A kernel compiled for AVX2 is only called after that
// answer is yes.
#pragma once

#include <cstdint>

namespace lyra {

// Kernel forms, in increasing width.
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

// Vectors of doubles and of 64-bit integers: two lanes fill a baseline
// register, four an AVX2 one. A kernel written once over V runs in either
// width; the compiler emits the instructions of the target it is compiled for.
typedef double f64x2 __attribute__((vector_size(16)));
typedef int64_t i64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x4 __attribute__((vector_size(32)));

} // namespace lyra
