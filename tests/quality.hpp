// Decoded quality of encoded signals: the encoder plus decoder delay found
// from an unambiguous signal, and the SNR per channel after alignment.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "encode_util.hpp"

namespace quality {

enum class signal { sine, sweep, noise };

inline const char* name(signal s) {
    return s == signal::sine ? "sine" : s == signal::sweep ? "sweep" : "noise";
}

// Two seconds of material: a 1 kHz sine and a logarithmic sweep at -6 dBFS,
// white noise at -12 dBFS peak.
inline std::vector<int16_t> make(signal s, int channels, int rate) {
    const size_t n = static_cast<size_t>(rate) * 2;
    switch (s) {
    case signal::sine: return e2e::sine(channels, n, 1000.0, rate, 0.5);
    case signal::sweep: return e2e::sweep(channels, n, rate, 0.5);
    default: return e2e::noise(channels, n, 0.25, 99);
    }
}

// Encoder plus decoder delay in samples: the filterbanks' 481, and 64 more in
// Layer I, whose analysis runs 64 samples behind the input.
inline size_t delay_of(int layer) {
    return layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
}

// The delay that best aligns decoded with input, searched over [0, limit).
inline size_t find_delay(const std::vector<double>& ref, const std::vector<double>& got, size_t limit) {
    size_t best_d = 0;
    double best = -1e300;
    for (size_t d = 0; d < limit; ++d) {
        const double s = e2e::snr_db(ref, got, d, 4096, 4096);
        if (s > best) {
            best = s;
            best_d = d;
        }
    }
    return best_d;
}

struct measured {
    double snr_db = 0; // the worse channel, aligned by the known delay
    int errors = 0;    // decoder errors
    std::vector<header_fields> headers;
};

inline measured encode_and_measure(signal sig, const mpeg_a_settings& s, int rate) {
    const int channels = s.mode == 3 ? 1 : 2;
    const auto pcm = make(sig, channels, rate);
    const auto enc = e2e::encode(s, rate, pcm);
    const auto dec = e2e::decode(enc.bytes);
    measured m;
    m.errors = dec.errors;
    m.headers = enc.headers;
    m.snr_db = 1e9;
    for (int ch = 0; ch < channels; ++ch) {
        const auto ref = e2e::channel_of(pcm, channels, ch);
        const auto got = e2e::channel_of(dec.pcm, dec.channels ? dec.channels : 1, ch);
        m.snr_db = std::min(m.snr_db, e2e::snr_db(ref, got, delay_of(s.layer), 4096, 4096));
    }
    return m;
}

} // namespace quality
