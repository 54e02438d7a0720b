// The model output variables of the basic version: what each frame of one
// channel contributes to them, and how the frames and channels are averaged
// into the eleven values the network takes.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "ear_model.hpp"

namespace lyra::compare {

inline constexpr size_t MOV_COUNT = 11;
// In the network's input order.
inline constexpr std::array<const char*, MOV_COUNT> MOV_NAMES = {
    "BandwidthRefB", "BandwidthTestB", "Total NMRB",    "WinModDiff1B", "ADBB",          "EHSB",
    "AvgModDiff1B",  "AvgModDiff2B",   "RmsNoiseLoudB", "MFPDB",        "RelDistFramesB"};
using mov_array = std::array<double, MOV_COUNT>;

// What one frame of one channel gives.
struct channel_frame {
    bool bandwidth_counted = false;  // the reference reaches above 8.1 kHz
    double bandwidth_ref = 0.0;      // in spectral lines
    double bandwidth_test = 0.0;
    double noise_to_mask = 0.0;      // mean over bands of noise / masked threshold
    bool distorted = false;          // some band's noise 1.5 dB or more above its threshold
    double mod_diff1 = 0.0;
    double mod_diff2 = 0.0;
    double mod_weight = 0.0;         // weight of this frame in the modulation averages
    double noise_loudness = 0.0;     // sone
    double loudness_ref = 0.0;       // total loudness, sone
    double loudness_test = 0.0;
    bool harmonic_counted = false;   // either signal above the energy threshold
    double harmonic_structure = 0.0;
};

// Detection of a difference per band, for the channels to combine.
struct band_detection {
    band_array probability{};
    band_array steps{};  // steps above the threshold of detection
};

// A frame's detection over all bands: the probability that any band's
// difference is heard, and the sum of the steps above threshold.
struct frame_detection {
    double probability = 0.0;
    double steps = 0.0;
};
frame_detection total_detection(const band_detection& bands);

// The error harmonic structure of a frame: how periodic the log ratio of
// the two weighted spectra is over the lines below 12 kHz.
class harmonic_analysis {
public:
    harmonic_analysis();
    double run(const bin_array& ref_weighted, const bin_array& test_weighted);

private:
    static constexpr size_t CORRELATION_LENGTH = 1024;
    complex_fft fft_, correlation_fft_;
    std::vector<double> window_;
    std::vector<std::complex<double>> buffer_, product_, first_, all_;
};

// The per-frame processing of one channel behind the ear model: level and
// pattern adaptation, modulation, loudness, noise loudness, noise to mask,
// bandwidths, detection probabilities and the error harmonic structure.
class channel_analysis {
public:
    // `energetic`: the newest half frame of either signal carries enough
    // energy for the error harmonic structure.
    void step(const frame_spectrum& ref, const frame_spectrum& test, const excitation& ref_e, const excitation& test_e,
              bool energetic, channel_frame& out, band_detection& detection);

private:
    // Level and pattern adaptation.
    band_array level_ref_{}, level_test_{};
    band_array corr_num_{}, corr_den_{};
    band_array pattern_ref_{}, pattern_test_{};
    // Modulation: the loudness-like E^0.3 of the previous frame, its
    // smoothed derivative and its smoothed value.
    band_array previous_ref_{}, previous_test_{};
    band_array derivative_ref_{}, derivative_test_{};
    band_array average_ref_{}, average_test_{};
    harmonic_analysis harmonic_;
};

// Frames [first, last] hold signal.
struct frame_span {
    size_t first = 0;
    size_t last = 0;
};

// The eleven values from the frames of every channel and the detection of
// the channels heard together per frame. `frames[c][n]` is frame n of
// channel c.
mov_array average_model_outputs(const std::vector<std::vector<channel_frame>>& frames,
                                const std::vector<frame_detection>& binaural, frame_span span);

// Detection probability and steps above threshold of one band from the
// reference and test excitation levels in dB.
void detect_band(double ref_db, double test_db, double& probability, double& steps);

}  // namespace lyra::compare
