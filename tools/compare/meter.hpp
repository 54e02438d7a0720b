// The whole measurement of a coded signal against its reference, both at
// 48 kHz with the same channels: the ear model frame by frame as the samples
// come, the model output variables and the grade. Nothing is kept of the
// signals but the frame in hand, so memory does not grow with their length.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "model_outputs.hpp"
#include "network.hpp"

namespace lyra::compare {

// Channels of samples in [-1, 1] full scale.
using channels = std::vector<std::vector<double>>;

struct measurement {
    mov_array movs{};
    grade result;
    size_t frames = 0;
};

// Called now and then with the frames done and the frames in all.
using progress_fn = void (*)(size_t done, size_t total, void* context);

// Frames that fit the signals whole; the measurement needs at least one.
size_t frame_count(size_t samples);

// The measurement fed in blocks. The averages run over the frames from the
// first to the last that hold signal in any channel of either input: where
// five successive samples first and last add up to more than 200 / 32768 in
// magnitude (all frames when none do).
class stream_meter {
  public:
    // `count`: 1 or 2 channels in both signals. `total`: the frames expected,
    // for `progress`. `floor`: whose noise floor the bandwidths take.
    explicit stream_meter(size_t count, size_t total = 0, progress_fn progress = nullptr, void* context = nullptr,
                          bandwidth_floor floor = bandwidth_floor::test);
    // `frames` more samples of every channel of both signals, interleaved.
    void push(const double* ref, const double* test, size_t frames);
    // Signals shorter than one frame give a measurement of no frames.
    measurement finish();

  private:
    void scan(size_t end);
    void step();
    size_t count_, total_;
    progress_fn progress_;
    void* context_;
    // The samples not yet done with, per channel; base_ is the index of the
    // first of them from the start of the signals.
    std::vector<std::vector<double>> ref_, test_;
    size_t base_ = 0, pushed_ = 0, next_frame_ = 0, scanned_ = 0;
    // The first and the last sample of signal found so far.
    bool found_ = false;
    size_t first_ = 0, last_ = 0;

    struct channel_state {
        ear_model ref_ear, test_ear;
        channel_analysis analysis;
    };
    std::vector<channel_state> state_;
    pair_transform transform_;
    // From the first frame; from the first frame with signal; the latter as
    // of the last frame with signal so far; the newest frame alone.
    mov_accumulator all_, latest_;
    std::optional<mov_accumulator> from_signal_, to_signal_;
};

// ref and test: one or two channels each, equal in count and length.
measurement measure(const channels& ref, const channels& test, progress_fn progress = nullptr, void* context = nullptr);

} // namespace lyra::compare
