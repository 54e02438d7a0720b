// Timing of the quality meter lyraenc-compare on a 25 s stereo pair at
// 48 kHz: the measurement alone (ear model, model output variables, grade)
// and the whole comparison of two files (reading, decoding the MPEG stream,
// alignment and measurement). Both report "rt", seconds of audio graded per
// second of run time; the time per iteration is the time per pair.
//
// The pair is 25 s of music when the corpus of bench/quality.sh is
// installed (the Debian package singularity-music), encoded at 128 kbit/s by
// lyraenc when it is built beside this; otherwise a music-like signal and
// a noisy copy of it.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "audio_file.hpp"
#include "comparison.hpp"
#include "meter.hpp"

namespace {

using namespace lyra::compare;

constexpr double SECONDS = 25.0;
constexpr int RATE = 48000;
const char* const MUSIC = "/usr/share/games/singularity/music/Nebula.ogg";

channels synthetic(unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const size_t n = static_cast<size_t>(SECONDS * RATE);
    channels x(2, std::vector<double>(n));
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / RATE;
            double v = 0.0;
            for (int p = 1; p <= 8; ++p)
                v += std::sin(2.0 * std::numbers::pi * 220.0 * (1 + c) * p * t) *
                     (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.3 * p * t)) / p;
            x[c][i] = 0.2 * v + 0.01 * noise(gen);
        }
    return x;
}

void write_wav(const std::string& path, const channels& x) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = static_cast<int>(x.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return;
    std::vector<double> frames(x[0].size() * x.size());
    for (size_t i = 0; i < x[0].size(); ++i)
        for (size_t c = 0; c < x.size(); ++c)
            frames[i * x.size() + c] = x[c][i];
    sf_writef_double(f, frames.data(), static_cast<sf_count_t>(x[0].size()));
    sf_close(f);
}

// The two files of the pair, made once per run.
struct pair_files {
    std::string dir, ref, coded;
    pair_files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lyra-bench-compare-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ref = dir + "/ref.wav";
        const std::string lyraenc = LYRAENC_CLI_PATH;
        const std::string cut = "sox '" + std::string(MUSIC) + "' -b 16 '" + ref + "' trim 60 25 2>/dev/null";
        if (!lyraenc.empty() && std::filesystem::exists(MUSIC) && std::system(cut.c_str()) == 0) {
            coded = dir + "/coded.mp2";
            const std::string encode = "'" + lyraenc + "' -q -b 128 '" + ref + "' '" + coded + "'";
            if (std::system(encode.c_str()) == 0) return;
        }
        const channels x = synthetic(1);
        channels y = x;
        std::mt19937 gen(2);
        std::normal_distribution<double> noise(0.0, 0.003);
        for (auto& ch : y)
            for (double& v : ch)
                v += noise(gen);
        write_wav(ref, x);
        coded = dir + "/coded.wav";
        write_wav(coded, y);
    }
    ~pair_files() { std::filesystem::remove_all(dir); }
};

const pair_files& files() {
    static const pair_files f;
    return f;
}

void BM_Measure(benchmark::State& state) {
    std::string error;
    comparison c;
    audio ref, coded;
    read_audio(files().ref, ref, error);
    read_audio(files().coded, coded, error);
    // Aligned as the comparison would align them.
    compare_files(files().ref, files().coded, nullptr, c, error);
    const size_t lag = static_cast<size_t>(std::max(0L, c.lag));
    for (auto& ch : coded.samples)
        ch.erase(ch.begin(), ch.begin() + static_cast<long>(lag));
    const size_t n = std::min(ref.length(), coded.length());
    for (auto& ch : ref.samples)
        ch.resize(n);
    for (auto& ch : coded.samples)
        ch.resize(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(measure(ref.samples, coded.samples).result.odg);
    state.counters["rt"] = benchmark::Counter(static_cast<double>(n) / RATE * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
    state.SetLabel(files().coded.substr(files().coded.rfind('/') + 1));
}
BENCHMARK(BM_Measure)->Unit(benchmark::kMillisecond);

void BM_CompareFiles(benchmark::State& state) {
    std::string error;
    comparison c;
    for (auto _ : state) {
        compare_files(files().ref, files().coded, nullptr, c, error);
        benchmark::DoNotOptimize(c.result.result.odg);
    }
    state.counters["rt"] =
        benchmark::Counter(SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(files().coded.substr(files().coded.rfind('/') + 1));
}
BENCHMARK(BM_CompareFiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
