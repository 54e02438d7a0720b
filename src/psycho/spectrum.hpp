// Model 1's windowed power spectrum in dB (psycho/spectrum.cpp).
#pragma once

#include <cstdint>

#include "core/kernels.hpp"

namespace lyra {

// Added to 10 log10 of a line's energy: a full-scale sine then reads about
// 82.5 dB on its line through the model-1 window.
inline constexpr double SPECTRUM_LEVEL_OFFSET_DB = 90.309;
inline constexpr int SPECTRUM_MAX = 1024;

// The spectrum's tables, built at every stream start for the layer's
// length, and its working rows.
struct spectrum_state {
    double twiddles[10][2]; // per stage (cos(pi/le1), -sin(pi/le1))
    int32_t bitrev[SPECTRUM_MAX];
    double window[SPECTRUM_MAX];
    double re[SPECTRUM_MAX];
    double im[SPECTRUM_MAX];
    double energy[SPECTRUM_MAX];
    // The rotation u of every step j of the rotated stages, as the running
    // product of the transform leaves it: stage L's le1 values follow those
    // of the stages before it.
    double rotation_re[SPECTRUM_MAX];
    double rotation_im[SPECTRUM_MAX];
    int32_t length; // N: 512 (Layer I) or 1024 (Layer II)
    int32_t log2;   // M
};

void spectrum_setup(spectrum_state& s, int layer);
// Windows samples (N values, PCM / 32768) in place; levels receives N/2 values in dB.
// This fast form finds the plain form's energies (with the tests) to the
// last bit (and leaves them, floored, in energy[0 .. N/2)); its levels agree
// within a few units in the last place, the error of its logarithm
// (psycho/level_math.hpp).
void power_spectrum_db(spectrum_state& s, const kernel_table& k, double* samples, double* levels);

} // namespace lyra
