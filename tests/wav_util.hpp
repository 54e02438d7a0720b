// A 16-bit WAV writer for the tests' inputs.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wav_util {

// Writes interleaved 16-bit samples as they are to a 16-bit WAV file
// (libsndfile scales floats written to 16-bit files by 32767, which would not
// round-trip).
inline void write_shorts(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    EXPECT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    sf_close(f);
}

} // namespace wav_util
