// Several Hartley transforms of one length side by side, one per vector lane.
#include "psycho/fft.hpp"

namespace lyra {

void fht_lanes(const fft_state& s, int32_t simd_level, double* x, int n, int lanes) {
    double one[FHT_MAX];
    for (int l = 0; l < lanes; ++l) {
        for (int i = 0; i < n; ++i) one[i] = x[lanes * i + l];
        fht(s, simd_level, one, n);
        for (int i = 0; i < n; ++i) x[lanes * i + l] = one[i];
    }
}

} // namespace lyra
