// The fast Hartley transform of models 2 and 3 (psycho/fht.cpp, and its lane
// form in psycho/fht_lanes.cpp).
#pragma once

#include <cstdint>

#include "core/kernels.hpp"

namespace lyra {

inline constexpr int FHT_MAX = 1024;
inline constexpr int FHT_STAGES = 8;                 // split-radix stages of N = 1024 (f = 1024 .. 8)
inline constexpr int FHT_STAGE_STRIDE = FHT_MAX / 4; // one row of rotations: the pairs of all stages

// The transform's tables, built at every stream start for N = FHT_MAX.
struct fht_state {
    double cos_table[256];   // cos(2 pi k / N), a quarter period
    int32_t bitrev[FHT_MAX]; // where the closing bit reversal moves each position
    int32_t length;
    // The rotations (rows c1, s1, c3, s3) of pairs 1 .. f/8 - 1 of each stage
    // as fht reads them from cos_table, laid out for the vector forms:
    // stage k's pair i at column stage_offset[k] + i.
    double stage_twiddles[4][FHT_STAGE_STRIDE];
    int32_t stage_offset[FHT_STAGES];
};

void fht_setup(fht_state& s, int n);
// In place: x[k] = sum_n x[n] (cos(2 pi n k / N) + sin(2 pi n k / N)). fht is
// the fast form that the models run, in k's form; it gives the plain form's
// results (with the tests) to the last bit.
void fht(const fht_state& s, const kernel_table& k, double* x, int n);
// In place: `lanes` (1, 2 or 4) transforms of length n side by side, value i
// of transform l at x[lanes * i + l] (psycho/fht_lanes.cpp). Each lane's
// result is fht's, to the bit, in every kernel form. x may have any
// alignment; four lanes run fastest from a multiple of 32 bytes, where no
// row of four values straddles two cache lines.
void fht_lanes(const fht_state& s, const kernel_table& k, double* x, int n, int lanes);

} // namespace lyra
