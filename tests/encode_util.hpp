// Encoding and decoding helpers for end-to-end tests: run PCM through the
// public interface into a recording stream, decode with libmpg123, check
// CRCs with madplay and ffmpeg, and compare signals.
#pragma once

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "determinism_util.hpp"
#include "lyraenc.h"
#include "process_util.hpp"
#include "test_host.hpp"

namespace e2e {

// What the host received from one stream (determinism_util.hpp).
using encoded = determinism::output;

// Encodes interleaved PCM with the given settings on a fresh instance
// (psych_model 3 as test_host::new_encoder takes it). chunk 0 feeds it in one
// call.
inline encoded encode(const mpeg_a_settings& s, int32_t rate, const std::vector<int16_t>& pcm, size_t chunk = 0,
                      int32_t buffer_size = 8192) {
    return determinism::run_fresh(s, rate, pcm, chunk == 0 ? std::vector<size_t>{} : std::vector<size_t>{chunk},
                                  buffer_size);
}

struct decoded {
    std::vector<int16_t> pcm; // interleaved as decoded
    int channels = 0;
    long rate = 0;
    int errors = 0; // decoder errors (bad frames, lost sync)
    size_t frames = 0;
};

// Decodes an elementary stream with libmpg123, refusing to resynchronise, so
// that any broken frame counts as an error.
inline decoded decode(const std::vector<uint8_t>& bytes) {
    decoded d;
    static const int init = mpg123_init();
    (void)init;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        d.errors = 1;
        return d;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_RESYNC | MPG123_QUIET, 0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    for (long r : {32000L, 44100L, 48000L, 16000L, 22050L, 24000L})
        mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    std::vector<unsigned char> out(1 << 16);
    size_t done = 0;
    int ret = mpg123_decode(mh, bytes.data(), bytes.size(), out.data(), out.size(), &done);
    for (;;) {
        if (ret == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh, &d.rate, &d.channels, &enc);
        } else if (ret == MPG123_ERR) {
            ++d.errors;
            break;
        }
        const auto* p = reinterpret_cast<const int16_t*>(out.data());
        d.pcm.insert(d.pcm.end(), p, p + done / 2);
        if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
        ret = mpg123_decode(mh, nullptr, 0, out.data(), out.size(), &done);
    }
    off_t frame = mpg123_tellframe(mh);
    d.frames = frame > 0 ? static_cast<size_t>(frame) : 0;
    mpg123_delete(mh);
    return d;
}

// madplay checks every protected frame's CRC by default and warns on stderr.
inline std::string madplay_errors(const std::string& path) {
    int st = 0;
    const std::string all = run_capture("madplay -q -o null:/dev/null '" + path + "'", &st);
    // Dual channel streams make madplay say which channel it plays; that is no error.
    std::string out;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        if (!line.empty() && line.find("no channel selected for dual channel") == std::string::npos) out += line + "\n";
        start = end + 1;
    }
    if (st != 0 && out.empty()) out = "madplay exit status " + std::to_string(st);
    return out;
}

inline std::string ffmpeg_errors(const std::string& path) {
    int st = 0;
    std::string out = run_capture(
        "ffmpeg -nostdin -hide_banner -v error -err_detect crccheck -f mp3 -i '" + path + "' -f null -", &st);
    if (st != 0 && out.empty()) out = "ffmpeg exit status " + std::to_string(st);
    return out;
}

// The samples (over all channels) that ffmpeg decodes from a stream file.
inline size_t ffmpeg_sample_count(const std::string& path) {
    int st = 0;
    const std::string out =
        run_capture("ffmpeg -nostdin -hide_banner -v error -f mp3 -i '" + path + "' -f s16le - | wc -c", &st);
    return st == 0 ? static_cast<size_t>(std::stoull(out)) / 2 : 0;
}

// Signal-to-noise ratio in dB of `got` against `ref` for one channel, with
// got delayed by `delay` samples; samples [skip, ref_len - tail) are compared.
inline double snr_db(const std::vector<double>& ref, const std::vector<double>& got, size_t delay, size_t skip,
                     size_t tail) {
    double sig = 0, noise = 0;
    for (size_t i = skip; i + tail < ref.size() && i + delay < got.size(); ++i) {
        const double e = got[i + delay] - ref[i];
        sig += ref[i] * ref[i];
        noise += e * e;
    }
    if (noise == 0) return 200.0;
    return 10.0 * std::log10(sig / noise);
}

inline std::vector<double> channel_of(const std::vector<int16_t>& pcm, int channels, int ch) {
    std::vector<double> v;
    v.reserve(pcm.size() / static_cast<size_t>(channels));
    for (size_t i = static_cast<size_t>(ch); i < pcm.size(); i += static_cast<size_t>(channels))
        v.push_back(pcm[i]);
    return v;
}

// Test signals, interleaved, `channels` channels of `frames` samples.
inline std::vector<int16_t> sine(int channels, size_t frames, double freq, double rate, double amplitude) {
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<int16_t>(std::lround(
                amplitude * 32767.0 * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate + 0.7 * c)));
    return v;
}

inline std::vector<int16_t> sweep(int channels, size_t frames, double rate, double amplitude) {
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    const double f0 = 50.0, f1 = rate * 0.45, dur = static_cast<double>(frames) / rate;
    const double k = std::log(f1 / f0);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2.0 * M_PI * f0 * dur / k * (std::exp(t / dur * k) - 1.0);
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(phase + c)));
    }
    return v;
}

inline std::vector<int16_t> noise(int channels, size_t frames, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    for (auto& x : v)
        x = static_cast<int16_t>(std::lround(amplitude * 32767.0 * u(rng)));
    return v;
}

inline mpeg_a_settings settings(int layer, int mode, int bitrate_index, int crc = 0, int psy = 2) {
    mpeg_a_settings s{};
    lyraEncDefaults(&s, 0);
    s.layer = layer;
    s.mode = mode;
    s.bitrate_index = bitrate_index;
    s.crc = crc;
    s.psych_model = psy;
    return s;
}

} // namespace e2e
