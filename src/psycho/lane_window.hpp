// The window of the models that analyse a frame's blocks side by side, one
// block per vector lane, before their lane-wise Hartley transform.
#pragma once

#include <cstdint>

#include "core/kernels.hpp"

namespace lyra {

// Windows the first n samples (n a multiple of 4) of each of `lanes` (1, 2 or
// 4) sources into the lanes of x: value i of lane l at x[lanes * i + l], the
// exact double of source[l][i] times window[i], rounded once, in every kernel
// form (k's is run).
void window_lanes(const kernel_table& k, const int16_t* const* source, const double* window, double* x, int n,
                  int lanes);

} // namespace lyra
