// The transforms of the psychoacoustic models: the fast Hartley transform of
// model 2 and the windowed power spectrum in dB of model 1.
#pragma once

#include <cstdint>

#include "core/kernels.hpp"

namespace lyra {

inline constexpr int FHT_MAX = 1024;
// Added to 10 log10 of a line's energy: a full-scale sine then reads about
// 82.5 dB on its line through the model-1 window.
inline constexpr double SPECTRUM_LEVEL_OFFSET_DB = 90.309;
inline constexpr int SPECTRUM_MAX = 1024;
inline constexpr int FHT_STAGES = 8;                  // split-radix stages of N = 1024 (f = 1024 .. 8)
inline constexpr int FHT_STAGE_STRIDE = FHT_MAX / 4;  // one row of rotations: the pairs of all stages

// Owned by fft.cpp; tables rebuilt at every stream start.
struct fft_state {
    double fht_cos_table[256];         // cos(2 pi k / N), a quarter period
    int32_t fht_bitrev[FHT_MAX];       // where the closing bit reversal moves each position
    int32_t fht_length;
    // The rotations (rows c1, s1, c3, s3) of pairs 1 .. f/8 - 1 of each stage
    // as fht reads them from fht_cos_table, laid out for the vector forms:
    // stage k's pair i at column fht_stage_offset[k] + i.
    double fht_stage_twiddles[4][FHT_STAGE_STRIDE];
    int32_t fht_stage_offset[FHT_STAGES];
    double spectrum_twiddles[10][2];   // per stage (cos(pi/le1), -sin(pi/le1))
    int32_t spectrum_bitrev[SPECTRUM_MAX];
    double spectrum_window[SPECTRUM_MAX];
    double spectrum_re[SPECTRUM_MAX];
    double spectrum_im[SPECTRUM_MAX];
    double spectrum_energy[SPECTRUM_MAX];
    // The rotation u of every step j of the rotated stages, as the running
    // product of the transform leaves it: stage L's le1 values follow those
    // of the stages before it.
    double spectrum_rotation_re[SPECTRUM_MAX];
    double spectrum_rotation_im[SPECTRUM_MAX];
    int32_t spectrum_length;           // N: 512 (Layer I) or 1024 (Layer II)
    int32_t spectrum_log2;             // M
};

// Stream start: the Hartley tables of length FHT_MAX and the spectrum
// tables of the layer.
void fft_setup(fft_state& s, int32_t layer);

void fht_setup(fft_state& s, int n);
// In place: x[k] = sum_n x[n] (cos(2 pi n k / N) + sin(2 pi n k / N)). fht is
// the fast form that model 2 runs, in k's form; it gives the plain form's
// results (with the tests) to the last bit.
void fht(const fft_state& s, const kernel_table& k, double* x, int n);
// In place: `lanes` (1, 2 or 4) transforms of length n side by side, value i
// of transform l at x[lanes * i + l] (psycho/fht_lanes.cpp). Each lane's
// result is fht's, to the bit, in every kernel form. x may have any
// alignment; four lanes run fastest from a multiple of 32 bytes, where no
// row of four values straddles two cache lines.
void fht_lanes(const fft_state& s, const kernel_table& k, double* x, int n, int lanes);
void spectrum_setup(fft_state& s, int layer);
// Windows samples (N values, PCM / 32768) in place; levels receives N/2 values in dB.
// This fast form finds the plain form's energies (with the tests) to the
// last bit (and leaves them, floored, in spectrum_energy[0 .. N/2)); its
// levels agree within a few units in the last place, the error of its
// logarithm (psycho/level_math.hpp).
void power_spectrum_db(fft_state& s, const kernel_table& k, double* samples, double* levels);

} // namespace lyra
