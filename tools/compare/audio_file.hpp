// Input of the meter: any file libsndfile reads, or an MPEG audio stream
// (.mp1, .mp2, .mp3) decoded with libmpg123, read block by block as
// interleaved doubles in [-1, 1]; and the conversion to the model's 48 kHz
// with libsoxr, also block by block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "meter.hpp"

namespace lyra::compare {

// One file read from the start in blocks. Every sample is checked on the way:
// a NaN or an infinity stops the reading with an error that names the file
// and the sample.
class audio_reader {
  public:
    audio_reader();
    ~audio_reader();
    audio_reader(const audio_reader&) = delete;
    audio_reader& operator=(const audio_reader&) = delete;

    // False with `error` set ("cannot read x: ...") when the file cannot be
    // opened or decoded.
    bool open(const std::string& path, std::string& error);
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    const std::string& path() const { return path_; }
    // Up to `frames` frames (one sample per channel each) into `out`,
    // interleaved; `got` is 0 at the end. False with `error` set on a read
    // error or a sample that is not a finite number.
    bool read(std::vector<double>& out, size_t frames, size_t& got, std::string& error);

    // The decoder behind a reader.
    struct source;

  private:
    std::unique_ptr<source> source_;
    std::string path_;
    int rate_ = 0, channels_ = 0;
    uint64_t position_ = 0; // frames read so far
};

// A conversion from one rate to another in floating point, fed in blocks of
// interleaved frames. The output is capped at the length the input's total
// has at the new rate, rounded, so that a signal converted in blocks has the
// length it has converted whole.
class resampler {
  public:
    resampler(int from, int to, size_t channels);
    ~resampler();
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;
    // Appends to `out` what `frames` more input frames give; `in` null with
    // frames 0 marks the end and appends the rest. False with `error` set
    // when libsoxr fails.
    bool run(const double* in, size_t frames, std::vector<double>& out, std::string& error);

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// The length in frames that `frames` at `from` Hz have at `to` Hz.
uint64_t length_at(uint64_t frames, int from, int to);

struct audio {
    int rate = 0;
    channels samples; // one vector per channel
    size_t length() const { return samples.empty() ? 0 : samples[0].size(); }
};

// A whole file into memory (for tests and benchmarks of short signals).
bool read_audio(const std::string& path, audio& out, std::string& error);

// Converts to `rate` Hz (nothing to do when already there).
bool resample(audio& a, int rate, std::string& error);

} // namespace lyra::compare
