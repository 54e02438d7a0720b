// The plain form of the filterbank's cosine transform (reference_forms.hpp).
#include "reference/reference_forms.hpp"

#include <cmath>

namespace lyra {

namespace {

constexpr double SQRT_HALF = 0.7071067811865476;
constexpr int BLOCK = 32;

} // namespace

// In-place S[k] = sum_m s[m] cos((2k + 1) m pi / 64), k = 0..31, from the 32
// cosines cos(k pi / 64).
void filterbank_dct32_reference(double* s, const double* cos_table) {
    // The 4-bit bit reversal of the block numbers of a butterfly pass.
    constexpr int32_t twiddle_order[8] = {0, 8, 4, 12, 2, 10, 6, 14};
    {
        const double t = s[0];
        const double u = s[16] * SQRT_HALF;
        s[0] = t + u;
        s[16] = t - u;
    }

    for (int v = 16; v >= 2; v /= 2) {
        const int w = 2 * v;
        const int hh = v / 2;
        for (int b = 0; b < BLOCK / w; ++b) {
            const int p = b * w;
            const int r = twiddle_order[b] + hh;

            // Step A: the block's middle rotation.
            const double c = cos_table[r];
            const double d = cos_table[BLOCK - r];
            const double a = s[BLOCK - p - hh];
            const double q = s[p + hh];
            const double big_u = a * d + q * c;
            const double f = a * c - q * d;
            s[BLOCK - p - hh] = s[p] - big_u;
            s[p] = s[p] + big_u;
            const double k = s[BLOCK - p - v];
            s[p + hh] = k + f;
            s[BLOCK - p - v] = k - f;

            // Step B: the remaining rotations at twice the angle.
            if (v < 4) continue;
            const double c2 = cos_table[2 * r];
            const double d2 = cos_table[BLOCK - 2 * r];
            for (int l = 1; l < hh; ++l) {
                const double pv = s[p + v - l];
                const double qv = s[BLOCK - p - v + l];
                const double m = s[p + l];
                const double big_l = qv * d2 + pv * c2;
                const double j = qv * c2 - pv * d2;
                s[BLOCK - p - v + l] = m - big_l;
                s[p + l] = m + big_l;
                const double n = s[BLOCK - p - l];
                s[p + v - l] = -n - j;
                s[BLOCK - p - l] = n - j;
            }
        }
    }

    // The results stand at the 5-bit bit reversal of their index: exchanged
    // pair by pair.
    for (int i = 1; i < BLOCK - 1; ++i) {
        int j = 0;
        for (int bit = 0; bit < 5; ++bit)
            j |= ((i >> bit) & 1) << (4 - bit);
        if (i < j) {
            const double t = s[i];
            s[i] = s[j];
            s[j] = t;
        }
    }
}

} // namespace lyra
