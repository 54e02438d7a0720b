// The rotated butterfly of the split-radix Hartley transform, shared by its
// single-transform forms (psycho/fht.cpp) and its lane form
// (psycho/fht_lanes.cpp).
#pragma once

#include "core/simd.hpp"

namespace lyra {

// Pair i of a block of length f (q = f/4) in place: x0 .. x7 are its values
// at i, q - i, q + i, 2q - i, 2q + i, 3q - i, 3q + i and 4q - i, and (c1, s1)
// and (c3, s3) its rotations by theta and 3 theta. T is a double or a vector
// of them; every value goes through the same operations in the same order
// whichever it is, so all forms agree to the bit.
template <class T>
LYRA_LANES void fht_rotated_butterfly(T& x0, T& x1, T& x2, T& x3, T& x4, T& x5, T& x6, T& x7, const T& c1, const T& s1,
                                      const T& c3, const T& s3) {
    const T d1 = x0 - x4;
    const T d2 = x1 - x5;
    const T d3 = x3 - x7;
    const T d4 = x2 - x6;
    x0 = x0 + x4;
    x1 = x1 + x5;
    x3 = x3 + x7;
    x2 = x2 + x6;
    const T d12 = d1 + d2;
    const T d34m = d3 - d4;
    const T d12m = d1 - d2;
    const T d34 = d3 + d4;
    x4 = s1 * d34m + c1 * d12;
    x5 = s1 * d12 - c1 * d34m;
    x6 = c3 * d12m + s3 * d34;
    x7 = s3 * d12m - c3 * d34;
}

} // namespace lyra
