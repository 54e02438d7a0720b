// The kernels that have a faster form, timed beside their plain reference on
// the same random input (tests/test_kernels.cpp checks that both agree).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "reference/reference_forms.hpp"
#include "analysis/filterbank.hpp"
#include "api/audio_encoder.hpp"
#include "core/simd.hpp"
#include "bench_host.hpp"
#include "psycho/fft.hpp"
#include "psycho/level_math.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"

namespace {

// Each benchmark here prepares its tables and input before the timing loop, then runs one form of
// one kernel per iteration and hands the output to DoNotOptimize, so that the compiler cannot drop
// the work. The forms of a kernel are registered under one name prefix and draw from the same seed
// and scale, which is what makes their times comparable. Forms built for AVX2 ask
// detect_simd_level first and skip the run on a processor without it.
struct free_deleter {
    // The instances come from calloc, so they must go back through free; the default deleter would
    // call delete on them. No destructor of audio_encoder runs.
    void operator()(audio_encoder* p) const { std::free(p); }
};

// An instance with the filterbank's tables, as the first stream start builds them.
std::unique_ptr<audio_encoder, free_deleter> filterbank_instance() {
    // No constructor runs: everything starts as zero bytes, and only the filterbank member is
    // filled in. A kernel timed on this instance can rely on nothing else in it.
    std::unique_ptr<audio_encoder, free_deleter> enc(static_cast<audio_encoder*>(std::calloc(1, sizeof(audio_encoder))));
    lyra::filterbank_setup(enc->filterbank);
    return enc;
}

std::vector<int16_t> random_pcm(size_t n, uint32_t seed) {
    bench_host::noise r(seed);
    std::vector<int16_t> v(n);
    // The cast drops the fraction, so 0.5 becomes 16383 (from 16383.5). It is defined only while
    // the product fits int16_t, so r.next() has to stay within about -1 to 1.
    for (int16_t& s : v) s = static_cast<int16_t>(r.next() * 32767.0);
    return v;
}

std::vector<double> random_doubles(size_t n, uint32_t seed, double scale) {
    bench_host::noise r(seed);
    std::vector<double> v(n);
    for (double& s : v) s = r.next() * scale;
    return v;
}

// The kernel is a template argument, so each form gets its own instantiation of the same setup and
// loop, and all forms must share this signature.
template <void (*Sums)(const double*, const int16_t*, double*)>
void BM_window_sums(benchmark::State& state) {
    auto enc = filterbank_instance();
    const auto history = random_pcm(512, 11);
    double z[64];
    for (auto _ : state) {
        Sums(enc->filterbank.analysis_window, history.data(), z);
        benchmark::DoNotOptimize(z);
    }
}
BENCHMARK(BM_window_sums<lyra::filterbank_window_sums_reference>)->Name("BM_kernel_window_sums/reference");
BENCHMARK(BM_window_sums<lyra::filterbank_window_sums>)->Name("BM_kernel_window_sums/baseline");

void BM_window_sums_avx2(benchmark::State& state) {
    // SkipWithError only marks the run as failed; the return is what keeps the AVX2 code from
    // being reached.
    if (lyra::detect_simd_level() < lyra::SIMD_AVX2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    BM_window_sums<lyra::filterbank_window_sums_avx2>(state);
}
BENCHMARK(BM_window_sums_avx2)->Name("BM_kernel_window_sums/avx2");

void BM_dct32_reference(benchmark::State& state) {
    auto enc = filterbank_instance();
    const lyra::filterbank_state& fb = enc->filterbank;
    const auto input = random_doubles(32, 12, 1.0);
    double s[32];
    for (auto _ : state) {
        // The reference transforms s in place, so the input is restored every round; otherwise
        // each round would transform the last one's output. This 256-byte copy is part of the
        // measured time.
        std::memcpy(s, input.data(), sizeof s);
        lyra::filterbank_dct32_reference(s, fb.dct_cos_table);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_dct32_reference)->Name("BM_kernel_dct32/reference");

void BM_dct32_fast(benchmark::State& state) {
    auto enc = filterbank_instance();
    const auto input = random_doubles(32, 12, 1.0);
    double s[32];
    for (auto _ : state) {
        // This form reads the input and writes s separately, so it needs no copy per round.
        lyra::filterbank_dct32(input.data(), enc->filterbank.dct_cos_table, s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_dct32_fast)->Name("BM_kernel_dct32/fast");

// Model 1's level conversions over one spectrum's worth of lines: the
// library's pow and log10 one value at a time, and the array forms.
constexpr int32_t CONVERSIONS = 512;

void BM_power_of_db_reference(benchmark::State& state) {
    const auto levels = random_doubles(CONVERSIONS, 13, 100.0);
    std::vector<double> out(CONVERSIONS);
    for (auto _ : state) {
        // A level of 30 dB gives 10^3 = 1000.
        for (int32_t i = 0; i < CONVERSIONS; ++i) out[static_cast<size_t>(i)] = std::pow(10.0, levels[static_cast<size_t>(i)] / 10.0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_power_of_db_reference)->Name("BM_kernel_power_of_db_512/reference");

void BM_db_of_power_reference(benchmark::State& state) {
    auto powers = random_doubles(CONVERSIONS, 14, 10.0);
    // The random values serve as exponents, which spreads the powers over decades and keeps them
    // above zero, as log10 needs. An exponent of 3 gives 1000, which the loop turns into 30 dB.
    for (double& p : powers) p = std::pow(10.0, p);
    std::vector<double> out(CONVERSIONS);
    for (auto _ : state) {
        for (int32_t i = 0; i < CONVERSIONS; ++i) out[static_cast<size_t>(i)] = 10.0 * std::log10(powers[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_db_of_power_reference)->Name("BM_kernel_db_of_power_512/reference");

template <int32_t Simd>
void BM_power_of_db(benchmark::State& state) {
    // Simd is both the level the processor must reach and the form passed to the kernel, so the
    // comparison relies on higher levels having larger values.
    if (lyra::detect_simd_level() < Simd) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const auto levels = random_doubles(CONVERSIONS, 13, 100.0);
    std::vector<double> out(CONVERSIONS);
    for (auto _ : state) {
        lyra::level_math::powers_of_db(Simd, levels.data(), out.data(), CONVERSIONS);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_power_of_db<lyra::SIMD_BASELINE>)->Name("BM_kernel_power_of_db_512/baseline");
BENCHMARK(BM_power_of_db<lyra::SIMD_AVX2>)->Name("BM_kernel_power_of_db_512/avx2");

template <int32_t Simd>
void BM_db_of_power(benchmark::State& state) {
    if (lyra::detect_simd_level() < Simd) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    auto powers = random_doubles(CONVERSIONS, 14, 10.0);
    // Seed, scale and exponents must stay as in BM_db_of_power_reference for the two to convert
    // the same powers. The pow calls stay outside the timed loop.
    for (double& p : powers) p = std::pow(10.0, p);
    std::vector<double> out(CONVERSIONS);
    for (auto _ : state) {
        lyra::level_math::dbs_of_power(Simd, powers.data(), out.data(), CONVERSIONS);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_db_of_power<lyra::SIMD_BASELINE>)->Name("BM_kernel_db_of_power_512/baseline");
BENCHMARK(BM_db_of_power<lyra::SIMD_AVX2>)->Name("BM_kernel_db_of_power_512/avx2");

// Model 1's spectrum of a Layer II block (1024 samples in, 512 levels out).
template <void (*Spectrum)(lyra::fft_state&, double*, double*)>
void BM_power_spectrum(benchmark::State& state) {
    std::unique_ptr<audio_encoder, free_deleter> enc(static_cast<audio_encoder*>(std::calloc(1, sizeof(audio_encoder))));
    // Only the fft member is set up; the filterbank's tables stay zero here.
    lyra::spectrum_setup(enc->fft, 2);
    const auto input = random_doubles(1024, 15, 1.0);
    std::vector<double> samples(1024);
    std::vector<double> levels(512);
    for (auto _ : state) {
        // The kernel takes samples as writable memory, so every round starts from a fresh copy.
        // Both forms pay for it alike.
        std::memcpy(samples.data(), input.data(), sizeof(double) * 1024);
        Spectrum(enc->fft, samples.data(), levels.data());
        benchmark::DoNotOptimize(levels.data());
    }
}
BENCHMARK(BM_power_spectrum<lyra::power_spectrum_db_reference>)->Name("BM_kernel_power_spectrum_1024/reference");
// Adapts power_spectrum_db to the three-parameter signature of the template. The level is looked
// up on every call, inside the timed loop, and the form follows the processor, so no skip is
// needed.
void power_spectrum_fast(lyra::fft_state& s, double* samples, double* levels) {
    lyra::power_spectrum_db(s, lyra::detect_simd_level(), samples, levels);
}
BENCHMARK(BM_power_spectrum<power_spectrum_fast>)->Name("BM_kernel_power_spectrum_1024/fast");

// The candidates of model 1's tonal step over the 500 lines of Layer II.
template <int32_t Form>
void BM_tonal_candidates(benchmark::State& state) {
    if (Form == lyra::SIMD_AVX2 && lyra::detect_simd_level() < lyra::SIMD_AVX2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const auto level = random_doubles(lyra::MODEL1_LINES, 14, 60.0);
    for (auto _ : state) {
        // One bit per line, cleared every round so that no candidate carries over. The extra word
        // makes room for a remainder: 500 lines need 500 / 64 + 1 = 8 words.
        uint64_t candidate[lyra::MODEL1_LINES / 64 + 1] = {};
        // A negative Form selects the reference, which has no SIMD level of its own. Form is a
        // compile-time constant, so the choice costs nothing in the loop.
        if (Form < 0)
            lyra::model1_tonal_candidates_reference(level.data(), 499, candidate);
        else
            lyra::model1_tonal_candidates(Form, level.data(), 499, candidate);
        benchmark::DoNotOptimize(candidate);
    }
}
BENCHMARK(BM_tonal_candidates<-1>)->Name("BM_kernel_tonal_candidates/reference");
BENCHMARK(BM_tonal_candidates<lyra::SIMD_BASELINE>)->Name("BM_kernel_tonal_candidates/baseline");
BENCHMARK(BM_tonal_candidates<lyra::SIMD_AVX2>)->Name("BM_kernel_tonal_candidates/avx2");

} // namespace
