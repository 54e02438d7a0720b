// A minimal host for the benchmarks and the stream digest: an out_stream that
// lends one fixed buffer and folds every committed byte into a 64-bit hash
// (optionally keeping the bytes), plus deterministic test signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lyraenc.h"

namespace bench_host {

// FNV-1a over the committed bytes; `keep` also appends them to `bytes`.
struct hashing_stream {
    out_stream base{}; // first member: the library sees a pointer to it
    std::vector<uint8_t> buffer = std::vector<uint8_t>(16384);
    std::vector<uint8_t> bytes;
    uint64_t hash = 1469598103934665603ull;
    uint64_t length = 0;
    uint64_t frames = 0;
    bool keep = false;

    hashing_stream() {
        base.get_buffer = [](out_stream* s, int32_t) -> void* { return self(s)->buffer.data(); };
        base.commit = [](out_stream* s, int32_t n) -> int32_t {
            hashing_stream* h = self(s);
            for (int32_t i = 0; i < n; ++i)
                h->hash = (h->hash ^ h->buffer[static_cast<size_t>(i)]) * 1099511628211ull;
            if (h->keep) h->bytes.insert(h->bytes.end(), h->buffer.begin(), h->buffer.begin() + n);
            h->length += static_cast<uint64_t>(n);
            return n;
        };
        base.buffer_size = [](out_stream* s) -> int32_t { return static_cast<int32_t>(self(s)->buffer.size()); };
        base.mark = [](out_stream* s, int32_t, uint32_t code, const void*, int32_t) -> int32_t {
            if (code == MARK_FRAME_END) ++self(s)->frames;
            return 0;
        };
    }
    hashing_stream(const hashing_stream&) = delete;
    hashing_stream& operator=(const hashing_stream&) = delete;
    void reset() {
        hash = 1469598103934665603ull;
        length = 0;
        frames = 0;
        bytes.clear();
    }
    static hashing_stream* self(out_stream* s) { return reinterpret_cast<hashing_stream*>(s); }
};

// xorshift32, scaled to [-1, 1).
struct noise {
    uint32_t state;
    explicit noise(uint32_t seed) : state(seed ? seed : 1u) {}
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

inline int16_t to_pcm(double v) {
    const double s = std::round(v * 32767.0);
    return static_cast<int16_t>(s > 32767.0 ? 32767.0 : (s < -32768.0 ? -32768.0 : s));
}

enum class signal { music, noise, sweep, bursts };

inline const char* signal_name(signal s) {
    switch (s) {
    case signal::music: return "music";
    case signal::noise: return "noise";
    case signal::sweep: return "sweep";
    default: return "bursts";
    }
}

// `seconds` of interleaved 16-bit PCM at `rate` with `channels` channels.
//   music:  chords of decaying harmonic tones, a bass line, noise hats;
//   noise:  white noise at -6 dBFS, independent per channel;
//   sweep:  a logarithmic sine sweep 30 Hz .. rate/2 at -3 dBFS, phase shifted in channel 1;
//   bursts: silence with short full-scale tone and noise bursts (transients, digital zero).
inline std::vector<int16_t> make_signal(signal kind, int rate, int channels, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    constexpr double pi = 3.14159265358979323846;
    noise hiss(0x2545F491u);
    noise hiss2(0x9E3779B9u);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double l = 0.0;
        double r = 0.0;
        switch (kind) {
        case signal::music: {
            static const double roots[4] = {261.63, 220.0, 174.61, 196.0};
            const int bar = static_cast<int>(t / 1.25) % 4;
            const double in_bar = std::fmod(t, 1.25);
            const double env = std::exp(-1.5 * in_bar);
            for (int n = 0; n < 3; ++n) {
                const double hz = roots[bar] * (n == 0 ? 1.0 : n == 1 ? 1.2599 : 1.4983);
                for (int h = 1; h <= 6; ++h) {
                    l += env * 0.08 * std::sin(2 * pi * hz * h * t) / h;
                    r += env * 0.08 * std::sin(2 * pi * hz * 1.002 * h * t + 0.3) / h;
                }
            }
            const double beat = std::fmod(t, 0.5);
            const double bass = 0.25 * std::exp(-6.0 * beat) * std::sin(2 * pi * roots[bar] / 4 * t);
            l += bass;
            r += bass;
            const double off = std::fmod(t + 0.25, 0.5);
            const double hat = 0.15 * std::exp(-40.0 * off) * hiss.next();
            l += hat;
            r += 0.5 * hat;
            break;
        }
        case signal::noise:
            l = 0.5 * hiss.next();
            r = 0.5 * hiss2.next();
            break;
        case signal::sweep: {
            const double f0 = 30.0;
            const double f1 = rate / 2.0;
            const double k = std::log(f1 / f0) / seconds;
            const double phase = 2 * pi * f0 * (std::exp(k * t) - 1.0) / k;
            l = 0.7 * std::sin(phase);
            r = 0.7 * std::sin(phase + 1.0);
            break;
        }
        case signal::bursts: {
            const double in = std::fmod(t, 0.7);
            if (in < 0.05) {
                l = std::sin(2 * pi * 3000.0 * t);
                r = hiss.next();
            } else if (in > 0.3 && in < 0.32) {
                l = hiss2.next();
                r = 0.9 * std::sin(2 * pi * 150.0 * t);
            }
            break;
        }
        }
        if (channels == 1) {
            pcm[i] = to_pcm(0.5 * (l + r));
        } else {
            pcm[2 * i] = to_pcm(l);
            pcm[2 * i + 1] = to_pcm(r);
        }
    }
    return pcm;
}

// Reads the samples of a 16-bit PCM WAV file (any channel count); false if
// the file is no such WAV.
inline bool read_wav16(const std::string& path, std::vector<int16_t>& pcm, int& rate, int& channels) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[12];
    bool ok =
        std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    int bits = 0;
    while (ok) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, f) != 8) {
            ok = false;
            break;
        }
        const uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::vector<unsigned char> fmt(size);
            ok = std::fread(fmt.data(), 1, size, f) == size && size >= 16;
            if (ok) {
                channels = fmt[2] | fmt[3] << 8;
                rate = static_cast<int>(fmt[4] | fmt[5] << 8 | fmt[6] << 16 | static_cast<uint32_t>(fmt[7]) << 24);
                bits = fmt[14] | fmt[15] << 8;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            ok = bits == 16 && channels > 0;
            if (!ok) break;
            pcm.resize(size / 2);
            ok = std::fread(pcm.data(), 2, pcm.size(), f) == pcm.size();
            break;
        } else {
            ok = std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) == 0;
        }
    }
    std::fclose(f);
    return ok;
}

} // namespace bench_host
