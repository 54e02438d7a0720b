// The window of the models that analyse a frame's blocks side by side, one
// block per vector lane, before their lane-wise Hartley transform.
#pragma once

#include <cstdint>

namespace lyra {

// Windows the first n samples (n a multiple of 4) of each of `lanes` (1, 2 or
// 4) sources into the lanes of x: value i of lane l at x[lanes * i + l], the
// exact double of source[l][i] times window[i], rounded once, in every kernel
// form (simd_level as in core/simd.hpp).
void window_lanes(int32_t simd_level, const int16_t* const* source, const double* window, double* x, int n,
                  int lanes);

} // namespace lyra
