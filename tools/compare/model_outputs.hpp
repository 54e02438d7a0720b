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
    bool bandwidth_counted = false; // the reference reaches above 8.1 kHz
    double bandwidth_ref = 0.0;     // in spectral lines
    double bandwidth_test = 0.0;
    double noise_to_mask = 0.0; // mean over bands of noise / masked threshold
    bool distorted = false;     // some band's noise 1.5 dB or more above its threshold
    double mod_diff1 = 0.0;
    double mod_diff2 = 0.0;
    double mod_weight = 0.0;     // weight of this frame in the modulation averages
    double noise_loudness = 0.0; // sone
    double loudness_ref = 0.0;   // total loudness, sone
    double loudness_test = 0.0;
    bool harmonic_counted = false; // either signal above the energy threshold
    double harmonic_structure = 0.0;
};

// Detection of a difference per band, for the channels to combine.
struct band_detection {
    band_array probability{};
    band_array steps{}; // steps above the threshold of detection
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

// Whose lines above 21.6 kHz are the noise floor the bandwidths are measured
// against: the test signal's, or the reference's.
enum class bandwidth_floor { test, reference };

// The per-frame processing of one channel behind the ear model: level and
// pattern adaptation, modulation, loudness, noise loudness, noise to mask,
// bandwidths, detection probabilities and the error harmonic structure.
class channel_analysis {
  public:
    // `energetic`: the newest half frame of either signal carries enough
    // energy for the error harmonic structure.
    void step(const frame_spectrum& ref, const frame_spectrum& test, const excitation& ref_e, const excitation& test_e,
              bool energetic, channel_frame& out, band_detection& detection);
    void set_bandwidth_floor(bandwidth_floor floor) { floor_ = floor; }

  private:
    bandwidth_floor floor_ = bandwidth_floor::test;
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

// The averages behind the eleven values, gathered frame by frame from a
// first frame on (the first that holds signal). A copy is a snapshot: the
// averages as of some frame can be kept while later frames are still added.
class mov_accumulator {
  public:
    static constexpr size_t MAX_CHANNELS = 2;
    // `first`: the index of the first frame added, counted from the start
    // of the signals.
    mov_accumulator(size_t channels, size_t first);
    // The next frame: what each channel gives, and the detection of the
    // channels heard together.
    void add(const channel_frame* frames, const frame_detection& binaural);
    // The eleven values over the frames added so far.
    mov_array result() const;

  private:
    static constexpr size_t WINDOW_FRAMES = 4;
    struct channel_sums {
        double bw_ref = 0.0, bw_test = 0.0, bw_count = 0.0;
        double nmr = 0.0, distorted = 0.0, frames_in = 0.0;
        double ehs = 0.0, ehs_count = 0.0;
        // Modulation differences, from half a second in.
        double win = 0.0, win_count = 0.0, avg1 = 0.0, avg2 = 0.0, weights = 0.0;
        std::array<double, WINDOW_FRAMES> roots{}; // square roots of mod_diff1, newest at [0]
        size_t mod_frames = 0;
        // Noise loudness, from half a second in and 50 ms after both
        // signals have been audible.
        double nl = 0.0, nl_count = 0.0;
        bool audible = false;
        size_t loud_first = 0;
        channel_frame latest;
    };
    std::array<channel_sums, MAX_CHANNELS> sums_{};
    size_t channels_, first_, added_ = 0;
    double filtered_ = 0.0, peak_ = 0.0, distorted_frames_ = 0.0, steps_ = 0.0;
};

// Detection probability and steps above threshold of one band from the
// reference and test excitation levels in dB.
void detect_band(double ref_db, double test_db, double& probability, double& steps);

} // namespace lyra::compare
