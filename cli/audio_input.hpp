// Reads any file libsndfile understands and hands it on as interleaved
// signed 16-bit PCM in the channel count and sample rate the stream needs.
//
// The road of a block of input: libsndfile reads it as float (integer
// formats scaled to [-1, 1)), the channels are mixed (mixdown.hpp), libsoxr
// resamples it at SOXR_HQ when the rates differ, and the quantiser reduces it
// to 16 bits with TPDF dither whenever the samples carry more than 16 bits:
// deep sources, mixed channels or resampled audio. 16-bit (or narrower)
// input that needs neither mixing nor resampling passes through bit-exact.
// libsndfile's own SFC_SET_DITHER_ON_READ is not used: in libsndfile 1.2 it
// corrupts the samples it returns.
//
// Standard input that is a pipe: libsndfile streams WAV, AIFF, AU and raw
// PCM from a pipe but cannot decode FLAC or Ogg without seeking, so those
// (known by their first four bytes) are first copied to an unlinked
// temporary file. Every other stream is passed on through a fresh pipe by a
// small thread, which hands libsndfile the bytes used to tell the format.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mixdown.hpp"

struct sf_private_tag;
struct soxr;

namespace lyracli {

// Input sample rates lyraenc reads, in Hz; --rate takes the same range.
constexpr int min_input_rate = 8000;
constexpr int max_input_rate = 768000;

struct input_request {
    std::string path; // "-" reads stdin
    bool raw = false; // headerless signed 16-bit little-endian PCM
    int raw_rate = 0;
    int raw_channels = 0;
};

class audio_input {
  public:
    audio_input() = default;
    ~audio_input();
    audio_input(const audio_input&) = delete;
    audio_input& operator=(const audio_input&) = delete;

    // Opens the input and reads its header. On failure `error` says why.
    bool open(const input_request& request, std::string& error);

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // Frames (samples per channel) in the input, -1 when not known (pipes).
    int64_t frames() const { return frames_; }
    // More than 16 bits per sample in the source (24/32-bit, float, lossy codecs).
    bool deep() const { return deep_; }
    // "WAV, 24-bit PCM" and the like.
    std::string format_text() const;

    // Fixes the output: 1 or 2 channels at out_rate Hz. Call once, after open.
    bool start(int out_channels, int out_rate, std::string& error);
    bool resampling() const { return resampler_ != nullptr; }
    bool dithering() const { return quantiser_.dithers(); }
    const mix_matrix& mix() const { return mix_; }

    // Up to max_frames output frames into `out` (max_frames * out_channels
    // values). Returns the frames written, 0 at the end of the input, -1 on a
    // read error.
    long read(int16_t* out, long max_frames, std::string& error);

    // Input frames consumed so far (for progress).
    int64_t frames_read() const { return frames_read_; }
    // At the end of an input whose header states its length: fewer frames
    // than it promised (a truncated file), or a decoder that stopped at
    // damaged data.
    bool ended_early() const {
        return end_of_input_ && length_stated_ && frames_ >= 0 && (frames_read_ < frames_ || !stop_reason_.empty());
    }
    // Why the decoder stopped early ("" at a plain end of the file).
    const std::string& stop_reason() const { return stop_reason_; }

  private:
    long pull(std::string& error); // reads and mixes one block into mixed_
    // After a read that gave fewer frames than asked: false (with `error`) on a
    // read error, else marks the end of the input.
    bool short_read_ends(std::string& error);
    bool open_stdin(bool raw, std::string& error);

    bool direct_ = false; // 16-bit values read straight from the file
    sf_private_tag* file_ = nullptr;
    int fd_ = -1;
    bool own_fd_ = false;
    std::shared_ptr<std::atomic<bool>> stdin_failed_; // set by the stdin forwarder on a read error
    int format_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = -1;
    bool length_stated_ = false; // frames_ comes from a header (not from --raw)
    bool deep_ = false;
    std::vector<speaker> layout_;

    int out_channels_ = 0;
    int out_rate_ = 0;
    mix_matrix mix_;
    soxr* resampler_ = nullptr;
    sample_quantiser quantiser_{false};

    long block_frames_ = 0;        // frames per block read
    std::vector<float> block_;     // as read, input channels
    std::vector<float> mixed_;     // after mixing, out_channels
    std::vector<float> resampled_; // after resampling
    long pending_ = 0;             // mixed frames not yet taken by the resampler
    long pending_at_ = 0;
    bool end_of_input_ = false;
    std::string stop_reason_; // libsndfile's reason for stopping at damaged data
    bool drained_ = false;
    int64_t frames_read_ = 0;
};

} // namespace lyracli
