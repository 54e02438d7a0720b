// Input of the meter: any file libsndfile reads, or an MPEG audio stream
// (.mp1, .mp2, .mp3) decoded with libmpg123, as channels of doubles in
// [-1, 1]; and the conversion to the model's 48 kHz with libsoxr.
#pragma once

#include <string>

#include "meter.hpp"

namespace lyra::compare {

struct audio {
    int rate = 0;
    channels samples;  // one vector per channel
    size_t length() const { return samples.empty() ? 0 : samples[0].size(); }
};

// False with `error` set ("cannot read x: ...") when the file cannot be read.
bool read_audio(const std::string& path, audio& out, std::string& error);

// Converts to `rate` Hz (nothing to do when already there).
bool resample(audio& a, int rate, std::string& error);

}  // namespace lyra::compare
