// Test material for the conformance suite: one short signal that walks the
// coder through its hard cases in turn, and an integer-only signal whose
// samples do not depend on the mathematics library, for the golden streams.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace conformance {

inline int16_t clip16(double v) {
    const long r = std::lround(v);
    return static_cast<int16_t>(std::clamp(r, -32768L, 32767L));
}

// About 0.7 s of material (plus `extra` samples, so the last frame is
// partial), in segments, times in milliseconds:
//     0- 80  two tones a fifth apart with a quiet 7 kHz partial, -6 dBFS
//    80-200  logarithmic sweep 50 Hz .. 0.45 rate, the channels out of phase
//   200-260  white noise, independent per channel
//   260-320  full-scale 1 kHz tone (left sine, right cosine, so the right
//            channel is cut off at its peak) ...
//   320-380  ... into digital silence
//   380-420  a single impulse (+32767 left, -32768 right) in silence
//   420-480  a full-scale square wave (-32768 / +32767) and a sine clipped at
//            both rails, swapped between the channels half way
//   480-530  DC: +24000 left, -32768 right
//   530-560  silence, then a full-scale, clipped noise burst decaying to 600
//   600-650  a loud tone on the left only, the right channel silent
//   650-end  identical noise in both channels
// Mono takes the left channel. `seed` varies the noise.
inline std::vector<int16_t> mixed(int channels, int rate, size_t extra, unsigned seed = 1) {
    const size_t n = static_cast<size_t>(rate) * 7 / 10 + extra;
    const double fs = rate;
    auto at = [rate](int ms) { return static_cast<size_t>(rate) * static_cast<size_t>(ms) / 1000; };
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int16_t> v(n * static_cast<size_t>(channels));
    const double f0 = 50.0, f1 = 0.45 * fs, sweep_len = static_cast<double>(at(200) - at(80)) / fs;
    const double k = std::log(f1 / f0);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        double l = 0, r = 0;
        if (i < at(80)) {
            l = 16000 * std::sin(2 * M_PI * 440 * t) + 500 * std::sin(2 * M_PI * 7000 * t);
            r = 16000 * std::sin(2 * M_PI * 660 * t) + 500 * std::sin(2 * M_PI * 7000 * t + 1.0);
        } else if (i < at(200)) {
            const double ts = static_cast<double>(i - at(80)) / fs;
            const double phase = 2 * M_PI * f0 * sweep_len / k * (std::exp(ts / sweep_len * k) - 1.0);
            l = 16000 * std::sin(phase);
            r = -l;
        } else if (i < at(260)) {
            l = 10000 * u(rng);
            r = 10000 * u(rng);
        } else if (i < at(320)) {
            // 60 whole periods: the cosine stops at full scale and drops to 0.
            const double ts = static_cast<double>(i - at(260)) / fs;
            l = 32767 * std::sin(2 * M_PI * 1000 * ts);
            r = 32767 * std::cos(2 * M_PI * 1000 * ts);
        } else if (i < at(380)) {
            l = r = 0;
        } else if (i < at(420)) {
            if (i == at(381)) {
                l = 32767;
                r = -32768;
            }
        } else if (i < at(480)) {
            const double ts = static_cast<double>(i - at(420)) / fs;
            const double square = std::fmod(ts * 150.0, 1.0) < 0.5 ? 32767 : -32768;
            const double clipped = 52000 * std::sin(2 * M_PI * 300 * ts);
            const bool first_half = i < at(450);
            l = first_half ? square : clipped;
            r = first_half ? clipped : square;
        } else if (i < at(530)) {
            l = 24000;
            r = -32768;
        } else if (i < at(560)) {
            l = r = 0;
        } else if (i < at(600)) {
            const double decay = std::exp(-static_cast<double>(i - at(560)) / (0.008 * fs));
            l = 60000 * decay * u(rng);
            r = 60000 * decay * u(rng);
        } else if (i < at(650)) {
            l = 30000 * std::sin(2 * M_PI * 2500 * t);
        } else {
            l = r = 8000 * u(rng);
        }
        if (channels == 1) {
            v[i] = clip16(l);
        } else {
            v[2 * i] = clip16(l);
            v[2 * i + 1] = clip16(r);
        }
    }
    return v;
}

// Integer-only material: tones from a second-order integer resonator, a
// triangle, a full-scale square, noise from a linear congruential generator,
// silence and an impulse. The same samples on every platform.
inline std::vector<int16_t> integer_mix(int channels, size_t frames, uint32_t seed) {
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    uint32_t lcg = seed;
    auto next = [&lcg]() {
        lcg = lcg * 1664525u + 1013904223u;
        return static_cast<int32_t>(lcg >> 16) - 32768; // -32768..32767
    };
    for (int c = 0; c < channels; ++c) {
        // y[n] = 2cos(w) y[n-1] - y[n-2], 2cos(w) in Q14: 690 Hz and 1.2 kHz at
        // 44.1 kHz. Started at y = A sin(w), y[-1] = 0, for an amplitude A of 16000.
        const int64_t coef = c == 0 ? 32610 : 32290;
        int64_t y1 = c == 0 ? 1571 : 2723, y2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const size_t part = i * 8 / frames;
            int32_t x = 0;
            const int64_t y = ((coef * y1) >> 14) - y2;
            y2 = y1;
            y1 = y;
            switch (part) {
            case 0: x = static_cast<int32_t>(y); break;
            case 1: x = static_cast<int32_t>(y / 2) + next() / 8; break;
            case 2: { // triangle, period 200 samples
                const int32_t p = static_cast<int32_t>(i % 200);
                x = (p < 100 ? p : 200 - p) * 600 - 30000;
                break;
            }
            case 3: x = (i / 64) % 2 ? 32767 : -32768; break;
            case 4: x = next() / 2; break;
            case 5: x = i % 1000 == 17 ? 32767 : 0; break;
            case 6: x = c == 0 ? static_cast<int32_t>(y) : 0; break;
            default: x = next() / 4; break;
            }
            v[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::clamp(x, -32768, 32767));
        }
    }
    return v;
}

} // namespace conformance
