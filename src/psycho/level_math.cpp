// The array forms of the level conversions: whole groups of lanes straight
// from the arrays, the last partial group through a small buffer padded
// with ones.
#include "psycho/level_math.hpp"

#include "core/kernel_forms.hpp"

namespace lyra::level_math {

namespace {

template <class V, class I, int W, bool TO_POWER>
inline __attribute__((always_inline)) void convert(const double* in, double* out, int32_t count) {
    int32_t i = 0;
    if constexpr (TO_POWER) {
        for (; i + W <= count; i += W) {
            V v;
            __builtin_memcpy(&v, in + i, sizeof v);
            power_of_db<V, I>(v);
            __builtin_memcpy(out + i, &v, sizeof v);
        }
    } else {
        // The staged form takes only whole vectors: with count 7 and W 4 it converts 4 values and
        // leaves 3 for the tail below.
        i = count / W * W;
        db_of_powers_in_stages<V, I>(in, out, i);
    }
    if (i == count) return;
    // Unused lanes hold 1.0 because db_of_power needs positive, normal input in every lane.
    V v = V{} + 1.0;
    for (int32_t l = 0; i + l < count; ++l)
        v[l] = in[i + l];
    if constexpr (TO_POWER)
        power_of_db<V, I>(v);
    else
        db_of_power<V, I>(v);
    // Only the real lanes are copied back, so nothing is written at or past out + count.
    for (int32_t l = 0; i + l < count; ++l)
        out[i + l] = v[l];
}

} // namespace

} // namespace lyra::level_math

namespace lyra {

void powers_of_db_baseline(const double* in, double* out, int32_t count) {
    level_math::convert<f64x2, i64x2, 2, true>(in, out, count);
}
void dbs_of_power_baseline(const double* in, double* out, int32_t count) {
    level_math::convert<f64x2, i64x2, 2, false>(in, out, count);
}

#if LYRA_HAVE_AVX2_KERNELS
// convert is always inlined, so its four-lane code is compiled here under this function's AVX2
// target.
LYRA_TARGET_AVX2 void powers_of_db_avx2(const double* in, double* out, int32_t count) {
    level_math::convert<f64x4, i64x4, 4, true>(in, out, count);
}
LYRA_TARGET_AVX2 void dbs_of_power_avx2(const double* in, double* out, int32_t count) {
    level_math::convert<f64x4, i64x4, 4, false>(in, out, count);
}
#endif

} // namespace lyra
