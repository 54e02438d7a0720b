// A whole comparison of two files: read both, check that they can be
// compared, align them (or take a given lag), trim them to the span they
// share, bring them to the model's 48 kHz and measure.
#pragma once

#include <string>

#include "meter.hpp"

namespace lyra::compare {

enum class compare_status {
    measured,
    unreadable,    // a file cannot be read or decoded
    incomparable,  // rates, channels or length do not allow a measurement
};

struct comparison {
    measurement result;
    long lag = 0;  // samples by which CODED runs behind REF, at the files' rate
    int rate = 0;  // the files' sample rate
};

// `lag`: null to find it by cross-correlation. On anything but `measured`,
// `error` says why.
compare_status compare_files(const std::string& ref_path, const std::string& coded_path, const long* lag,
                             comparison& out, std::string& error, progress_fn progress = nullptr,
                             void* context = nullptr);

}  // namespace lyra::compare
