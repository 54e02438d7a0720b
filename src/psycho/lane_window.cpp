// The lane window: W samples of every source at a time widened to doubles
// and times the window, then turned across the lanes. The SSE2 and AVX2 forms
// widen with the processor's instructions (the compiler's generic conversions
// of short vectors cost several times as many); the portable form converts
// each value.
#include "psycho/lane_window.hpp"

#include <cstring>

#include "core/kernel_forms.hpp"

namespace lyra {

namespace {

// Value w of vector l of x at out[L * w + l]: W values of each of L lanes,
// interleaved.
template <int L, class V> LYRA_LANES void store_interleaved(double* out, const V* x) {
    constexpr int W = sizeof(V) / sizeof(double);
    if constexpr (L == 1) {
        store_lanes(out, x[0]);
    } else if constexpr (W == 2) {
        for (int pair = 0; pair < L; pair += 2) {
            store_lanes(out + pair, __builtin_shufflevector(x[pair], x[pair + 1], 0, 2));
            store_lanes(out + L + pair, __builtin_shufflevector(x[pair], x[pair + 1], 1, 3));
        }
    } else if constexpr (L == 2) {
        store_lanes(out, __builtin_shufflevector(x[0], x[1], 0, 4, 1, 5));
        store_lanes(out + 4, __builtin_shufflevector(x[0], x[1], 2, 6, 3, 7));
    } else {
        const V t0 = __builtin_shufflevector(x[0], x[1], 0, 4, 2, 6);
        const V t1 = __builtin_shufflevector(x[0], x[1], 1, 5, 3, 7);
        const V t2 = __builtin_shufflevector(x[2], x[3], 0, 4, 2, 6);
        const V t3 = __builtin_shufflevector(x[2], x[3], 1, 5, 3, 7);
        store_lanes(out, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
        store_lanes(out + 4, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
        store_lanes(out + 8, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
        store_lanes(out + 12, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    }
}

// widen(v, p) sets v to the W samples from p as doubles.
template <class V, int L, class Widen>
LYRA_LANES void window_of(const int16_t* const* source, const double* window, double* x, int n, Widen widen) {
    constexpr int W = sizeof(V) / sizeof(double);
    for (int i = 0; i < n; i += W) {
        V w;
        load_lanes(w, window + i);
        V v[L];
        for (int l = 0; l < L; ++l) {
            widen(v[l], source[l] + i);
            v[l] *= w;
        }
        store_interleaved<L>(x + L * i, v);
    }
}

template <class V, class Widen>
LYRA_LANES void window_of_lanes(const int16_t* const* source, const double* window, double* x, int n, int lanes,
                                Widen widen) {
    switch (lanes) {
    case 4: return window_of<V, 4>(source, window, x, n, widen);
    case 2: return window_of<V, 2>(source, window, x, n, widen);
    default: return window_of<V, 1>(source, window, x, n, widen);
    }
}

} // namespace

void window_lanes_scalar(const int16_t* const* source, const double* window, double* x, int n, int lanes) {
    window_of_lanes<f64x2>(source, window, x, n, lanes, [](f64x2& v, const int16_t* p) {
        v = f64x2{static_cast<double>(p[0]), static_cast<double>(p[1])};
    });
}

#if defined(__SSE2__)
void window_lanes_sse2(const int16_t* const* source, const double* window, double* x, int n, int lanes) {
    window_of_lanes<f64x2>(source, window, x, n, lanes, [](f64x2& v, const int16_t* p) {
        int32_t pair;
        std::memcpy(&pair, p, sizeof pair);
        const __m128i s = _mm_cvtsi32_si128(pair);
        v = _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16));
    });
}
#endif

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void window_lanes_avx2(const int16_t* const* source, const double* window, double* x, int n,
                                        int lanes) {
    window_of_lanes<f64x4>(source, window, x, n, lanes, [](f64x4& v, const int16_t* p) LYRA_TARGET_AVX2 {
        v = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    });
}
#endif

void window_lanes(const kernel_table& k, const int16_t* const* source, const double* window, double* x, int n,
                  int lanes) {
    k.window_lanes(source, window, x, n, lanes);
}

} // namespace lyra
