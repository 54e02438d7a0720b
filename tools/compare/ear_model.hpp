// The ear model of the meter: a Hann-windowed spectrum per frame of 2048
// samples (hop 1024) at 48 kHz, levels such that a full-scale sine reads
// 92 dB SPL, the outer and middle ear's weighting, the grouping of the
// spectral lines into 109 critical bands from 80 Hz to 18 kHz a quarter Bark
// wide, the ear's internal noise, the spreading of each band over its
// neighbours (a fixed lower slope and a level-dependent upper one) and the
// forward masking that smooths each band over time.
//
// Energies are in the model's units: a level L dB SPL is the energy 10^(L/10).
// The stage functions work on plain arrays so that the tests can check each
// one against its formula.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include "fft.hpp"

namespace lyra::compare {

inline constexpr double MODEL_RATE = 48000.0;
inline constexpr size_t FRAME_LENGTH = 2048;
inline constexpr size_t FRAME_HOP = 1024;
// Spectral lines 0 .. 1023 (0 Hz to just under 24 kHz).
inline constexpr size_t BIN_COUNT = 1024;
inline constexpr size_t BAND_COUNT = 109;
inline constexpr double BAND_STEP_BARK = 0.25;
inline constexpr double LOWEST_HZ = 80.0;
inline constexpr double HIGHEST_HZ = 18000.0;
inline constexpr double PLAYBACK_LEVEL_DB = 92.0;
// The sine whose spectral peak is given the playback level.
inline constexpr double CALIBRATION_HZ = 1019.5;
// No band holds less energy than this, so that levels and ratios stay finite.
inline constexpr double BAND_FLOOR = 1e-12;
// Frames per second of the model (48000 / 1024).
inline constexpr double FRAME_RATE = MODEL_RATE / static_cast<double>(FRAME_HOP);

using band_array = std::array<double, BAND_COUNT>;
using bin_array = std::array<double, BIN_COUNT>;

// The Bark scale of the model and its inverse.
double bark_of_hz(double hz);
double hz_of_bark(double bark);
// Outer and middle ear transfer in dB at a frequency (minus infinity at 0 Hz).
double outer_middle_ear_db(double hz);
// The ear's internal noise as an energy, added to every band.
double internal_noise(double hz);
// The threshold in quiet as an energy (loudness).
double quiet_threshold(double hz);
// Per-frame coefficient of a first-order smoother with time constant
// tau_min + (100 Hz / fc) (tau_100 - tau_min), in seconds.
double smoothing_coefficient(double centre_hz, double tau_100, double tau_min);

struct band_layout {
    band_array lower{};
    band_array centre{};
    band_array upper{};
};
// Bands a quarter Bark wide from 80 Hz; the last one ends at 18 kHz.
band_layout make_band_layout();

// The share of spectral line `bin` that falls into `band`: the line covers
// (bin -+ 1/2) * 48000 / 2048 Hz.
struct bin_share {
    unsigned band;
    unsigned bin;
    double weight;
};

struct ear_tables {
    band_layout bands;
    // Hann window times the level factor: a frame times this, transformed,
    // gives spectral lines whose squared magnitudes are energies.
    std::array<double, FRAME_LENGTH> window{};
    bin_array ear_weight{}; // outer and middle ear, as an energy factor
    std::vector<bin_share> shares;
    band_array noise{};            // internal noise per band
    band_array quiet{};            // threshold in quiet per band
    band_array loudness_slope{};   // the loudness formula's threshold index s per band
    band_array loudness_scale{};   // its factor 1.07664 (quiet / (s 10^4))^0.23
    band_array upper_slope_base{}; // 24 + 230 Hz / fc, dB per Bark, before the level term
    band_array spread_norm{};      // spreading of a pattern at 0 dB in every band
    band_array forward_masking{};  // smoothing coefficient, time constants 30 and 8 ms
    band_array adaptation{};       // smoothing coefficient, time constants 50 and 8 ms
    band_array mask_factor{};      // energy factor from excitation to masked threshold
};
// The tables, computed on first use.
const ear_tables& tables();

// Energy per band: the shares of the lines, at least BAND_FLOOR.
void group_into_bands(const ear_tables& t, const double* power, double* bands);
// Spreading in frequency of band energies (internal noise included) into
// the unsmeared excitation. The lower slope is 27 dB/Bark; the upper one
// 24 + 230 Hz/fc - 0.2 L dB/Bark at the band's level L. Each band's spread
// is normalised to its own energy; the spread contributions add as powers
// of 0.4, and the result is divided by the spreading of a flat 0 dB pattern.
void spread_bands(const ear_tables& t, const double* energy, double* spread);
// Forward masking: state = a state + (1 - a) in; out = max(state, in).
void smooth_in_time(const double* coefficient, const double* in, double* state, double* out);

// One signal's two views of a frame.
struct frame_spectrum {
    bin_array power{};    // squared magnitude per line
    bin_array weighted{}; // after the outer and middle ear
};

// The spectra of the same frame of two signals.
// Each frame is FRAME_LENGTH samples in [-1, 1] full scale.
class pair_transform {
  public:
    pair_transform();
    void run(const double* ref, const double* test, frame_spectrum& ref_out, frame_spectrum& test_out);

  private:
    void one(const double* frame, frame_spectrum& out);
    real_fft fft_;
    std::vector<double> windowed_;
    std::vector<std::complex<double>> spectrum_;
};

// The excitation of one signal in one channel.
struct excitation {
    band_array energy{};    // band energies plus internal noise
    band_array unsmeared{}; // after spreading in frequency
    band_array smeared{};   // after forward masking
};

class ear_model {
  public:
    void step(const frame_spectrum& spectrum, excitation& out);

  private:
    band_array masking_state_{};
};

} // namespace lyra::compare
