// The transforms of the psychoacoustic models: the fast Hartley transform of
// model 2 and the windowed power spectrum in dB of model 1.
#pragma once

#include <cstdint>

struct audio_encoder;

namespace lyra {

inline constexpr int FHT_MAX = 1024;
inline constexpr int SPECTRUM_MAX = 1024;

// Owned by fft.cpp; tables rebuilt at every stream start.
struct fft_state {
    double fht_cos_table[256];         // cos(2 pi k / N), a quarter period
    int32_t fht_swap_pairs[512][2];    // (j, i) exchanges replacing the bit reversal
    int32_t fht_swap_count;
    int32_t fht_length;
    double spectrum_twiddles[10][2];   // per stage (cos(pi/le1), -sin(pi/le1))
    int32_t spectrum_bitrev[SPECTRUM_MAX];
    double spectrum_window[SPECTRUM_MAX];
    double spectrum_re[SPECTRUM_MAX];
    double spectrum_im[SPECTRUM_MAX];
    double spectrum_energy[SPECTRUM_MAX];
    int32_t spectrum_length;           // N: 512 (Layer I) or 1024 (Layer II)
    int32_t spectrum_log2;             // M
};

void fht_setup(audio_encoder& enc, int n);
void fht(const audio_encoder& enc, double* x, int n);
void spectrum_setup(audio_encoder& enc, int layer);
// Windows samples (N values, PCM / 32768) in place; levels receives N/2 values in dB.
void power_spectrum_db(audio_encoder& enc, double* samples, double* levels);

} // namespace lyra
