// A whole comparison of two files: check that they can be compared, align
// them (or take a given lag), and measure the span they share at the model's
// 48 kHz, reading, converting and measuring block by block. The files are
// read more than once, so they are regular files, not pipes.
#pragma once

#include <cstdint>
#include <string>

#include "meter.hpp"

namespace lyra::compare {

enum class compare_status {
    measured,
    unreadable,   // a file cannot be read or decoded, or holds a sample that is no number
    incomparable, // rates, channels, length or content do not allow a measurement
    out_of_memory,
};

// How REF's channels met CODED's.
enum class channel_match {
    same,      // channel for channel
    downmix,   // stereo REF mixed to mono for a mono CODED
    duplicate, // mono REF against each channel of a stereo CODED
};

// Lags given are at most this many samples either way.
inline constexpr int64_t MAX_LAG = int64_t{1} << 40;

struct comparison {
    measurement result;
    long lag = 0; // samples by which CODED runs behind REF, at REF's rate
    int rate = 0; // REF's sample rate
    double compared_seconds = 0.0, ref_seconds = 0.0;
    channel_match match = channel_match::same;
};

// `lag`: null to find it by cross-correlation, else samples at REF's rate
// (within +-MAX_LAG). On anything but `measured`, `error` says why.
compare_status compare_files(const std::string& ref_path, const std::string& coded_path, const long* lag,
                             comparison& out, std::string& error, progress_fn progress = nullptr,
                             void* context = nullptr);

} // namespace lyra::compare
