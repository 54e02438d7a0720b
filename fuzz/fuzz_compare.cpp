// The meter's whole comparison: a fixed reference against the fuzz bytes
// read as a WAV file and as an MPEG audio stream. Each must give a finite
// grade within the network's range and a lag within the files, or a refusal
// that says why. Inputs are bounded so that one input costs a few
// milliseconds: the reference is one second of mono at 8 kHz (the least the
// meter compares), and the bytes are at most MAX_INPUT.
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "comparison.hpp"

namespace {

constexpr size_t MAX_INPUT = 8192;
constexpr int REF_RATE = 8000;

// The reference: two tones under a slow envelope and bursts of noise from a
// fixed generator (fuzz/corpus/fuzz_compare holds versions of it).
std::vector<double> reference() {
    std::vector<double> x(REF_RATE);
    uint32_t u = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / REF_RATE;
        u = u * 1103515245u + 12345u;
        const double noise = (static_cast<double>(u >> 1) / 2147483648.0 - 0.5) * (i % 1000 < 200 ? 0.2 : 0.02);
        x[i] = 0.3 * std::sin(2.0 * std::numbers::pi * 300.0 * t) *
                   (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) +
               0.2 * std::sin(2.0 * std::numbers::pi * 1250.0 * t + 0.5) + noise;
    }
    return x;
}

struct files {
    std::string dir, ref, wav, mp2;
    files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lyraenc-fuzz-compare-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ref = dir + "/ref.wav";
        wav = dir + "/coded.wav";
        mp2 = dir + "/coded.mp2";
        SF_INFO info{};
        info.samplerate = REF_RATE;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(ref.c_str(), SFM_WRITE, &info);
        if (!f) __builtin_trap();
        const std::vector<double> x = reference();
        sf_writef_double(f, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(f);
    }
    ~files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const files f;
    for (const std::string* coded : {&f.wav, &f.mp2}) {
        write_file(*coded, data, size);
        lyra::compare::comparison c;
        std::string error;
        const auto status = lyra::compare::compare_files(f.ref, *coded, nullptr, c, error);
        if (status != lyra::compare::compare_status::measured) {
            if (error.empty()) __builtin_trap(); // a refusal says why
            continue;
        }
        const double odg = c.result.result.odg;
        if (!std::isfinite(odg) || odg < -4.0 || odg > 0.3) __builtin_trap();
        // The lag leaves at least a second shared with the one-second reference.
        if (c.lag < -REF_RATE || c.lag > static_cast<long>(MAX_INPUT) * REF_RATE || c.compared_seconds < 1.0)
            __builtin_trap();
    }
    return 0;
}
