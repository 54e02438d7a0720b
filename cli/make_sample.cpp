// lyraenc_make_sample: writes a short piece of synthetic music, 44.1 kHz
// stereo 16-bit WAV, for trying the encoder on something with tones,
// transients and noise in it. The output is the same on every run.
//
// At 120 beats per minute: a pad of four chords (C, Am, F, G) with slow
// envelopes and a little detune between the channels, a bass on every beat,
// a plucked pentatonic melody in eighth notes panned right, a kick on beats
// one and three, and noise hi-hats on the off-beats panned left.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

namespace {

constexpr int rate = 44100;
constexpr double pi = 3.14159265358979323846;
constexpr double beat = 0.5; // seconds

double midi_hz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A tone of a few harmonics falling off as 1/n, sampled at time t.
double harmonic_tone(double hz, double t, int partials) {
    double v = 0.0;
    for (int n = 1; n <= partials; ++n)
        v += std::sin(2.0 * pi * hz * n * t) / n;
    return v;
}

// Attack, hold, release envelope over a note of `length` seconds.
double envelope(double t, double length, double attack, double release) {
    if (t < 0.0 || t > length + release) return 0.0;
    double e = t < attack ? t / attack : 1.0;
    if (t > length) e *= 1.0 - (t - length) / release;
    return e;
}

// 1 inside a note of `length` seconds, with short linear ramps at both ends
// so that no note starts or stops with a click.
double edges(double t, double length, double ramp) {
    return std::clamp(std::min(t / ramp, (length - t) / ramp), 0.0, 1.0);
}

struct noise {
    uint32_t state = 0x1234567u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

void synthesise(std::vector<double>& left, std::vector<double>& right, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    left.assign(frames, 0.0);
    right.assign(frames, 0.0);

    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}; // C, Am, F, G
    const int bass_roots[4] = {36, 33, 29, 31};
    const int melody[16] = {72, 74, 76, 79, 76, 74, 72, 69, 72, 76, 79, 81, 79, 76, 74, 72}; // pentatonic
    const double bar = 4 * beat * 0.625;                                                     // chord length: 1.25 s

    noise hiss;
    double hat_level = 0.0; // decaying level of the current hi-hat
    double hat_prev = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double l = 0.0, r = 0.0;

        // Pad: the chord of this bar, crossfading into the next.
        const int chord = static_cast<int>(t / bar) % 4;
        const double in_bar = std::fmod(t, bar);
        const double pad_env = envelope(in_bar, bar - 0.15, 0.25, 0.15);
        for (int k = 0; k < 3; ++k) {
            const double hz = midi_hz(chords[chord][k]);
            l += 0.08 * pad_env * harmonic_tone(hz * 0.998, t, 6);
            r += 0.08 * pad_env * harmonic_tone(hz * 1.002, t, 6);
        }

        // Bass on every beat.
        const double in_beat = std::fmod(t, beat);
        const double bass_hz = midi_hz(bass_roots[chord]);
        const double bass = 0.22 * std::exp(-3.0 * in_beat) * edges(in_beat, beat, 0.004) *
                            (std::sin(2 * pi * bass_hz * t) + 0.3 * std::sin(4 * pi * bass_hz * t));
        l += bass;
        r += bass;

        // Plucked melody, one note per eighth.
        const double eighth = beat / 2.0;
        const int step = static_cast<int>(t / eighth) % 16;
        const double in_note = std::fmod(t, eighth);
        const double pluck = 0.18 * std::exp(-9.0 * in_note) * edges(in_note, eighth, 0.003) *
                             harmonic_tone(midi_hz(melody[step]), t, 4);
        l += 0.35 * pluck;
        r += 0.85 * pluck;

        // Kick on beats one and three: a falling sine.
        const double in_half = std::fmod(t, 2 * beat);
        if (in_half < 0.25) {
            const double f = 50.0 + 90.0 * std::exp(-30.0 * in_half);
            const double kick =
                0.5 * std::exp(-14.0 * in_half) * edges(in_half, 0.25, 0.002) * std::sin(2 * pi * f * in_half);
            l += kick;
            r += kick;
        }

        // Hi-hat on the off-beats: differenced (so bright) noise, short decay.
        if (i % static_cast<size_t>(beat * rate) == static_cast<size_t>(beat * rate / 2)) hat_level = 0.12;
        const double white = hiss.next();
        const double bright = white - hat_prev;
        hat_prev = white;
        l += 0.8 * hat_level * bright;
        r += 0.4 * hat_level * bright;
        hat_level *= 0.9992;

        left[i] = l;
        right[i] = r;
    }

    // Short fades, then normalise the peak to -1 dBFS.
    const size_t fade = rate / 50;
    for (size_t i = 0; i < fade && i < frames; ++i) {
        const double g = static_cast<double>(i) / fade;
        left[i] *= g;
        right[i] *= g;
        left[frames - 1 - i] *= g;
        right[frames - 1 - i] *= g;
    }
    double peak = 1e-9;
    for (size_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    const double gain = std::pow(10.0, -1.0 / 20.0) / peak;
    for (size_t i = 0; i < frames; ++i) {
        left[i] *= gain;
        right[i] *= gain;
    }
}

int usage() {
    std::fputs("Usage: lyraenc_make_sample [-s SECONDS] OUTPUT.wav\n"
               "Writes synthetic music (default 5 s) as 44.1 kHz stereo 16-bit WAV.\n",
               stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || !(seconds > 0.1) || seconds > 3600.0) return usage();
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else if (path.empty()) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();

    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
    }

    std::vector<double> left, right;
    synthesise(left, right, seconds);

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "lyraenc_make_sample: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return 1;
    }
    std::vector<short> pcm(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        pcm[2 * i] = static_cast<short>(std::lrint(std::clamp(left[i], -1.0, 1.0) * 32767.0));
        pcm[2 * i + 1] = static_cast<short>(std::lrint(std::clamp(right[i], -1.0, 1.0) * 32767.0));
    }
    const sf_count_t written = sf_writef_short(file, pcm.data(), static_cast<sf_count_t>(left.size()));
    const bool ok = written == static_cast<sf_count_t>(left.size()) && sf_close(file) == 0;
    if (!ok) {
        std::fprintf(stderr, "lyraenc_make_sample: %s: write error\n", path.c_str());
        return 1;
    }
    return 0;
}
