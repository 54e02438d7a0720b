// The whole measurement of a coded signal against its reference, both at
// 48 kHz with the same channels and length: the ear model frame by frame,
// the model output variables and the grade.
#pragma once

#include <cstddef>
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
// Frames from the first to the last that hold signal in any channel of
// either input: where five successive samples first and last add up to
// more than 200 / 32768 in magnitude. The whole span when none do.
frame_span signal_span(const channels& ref, const channels& test);

// ref and test: one or two channels each, equal in count and length. Signals
// shorter than one frame give a measurement of no frames (frames == 0).
measurement measure(const channels& ref, const channels& test, progress_fn progress = nullptr,
                    void* context = nullptr);

}  // namespace lyra::compare
