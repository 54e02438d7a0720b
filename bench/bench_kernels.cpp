// The kernels that have a faster form, timed beside their plain reference on
// the same random input (tests/test_kernels.cpp checks that both agree).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/filterbank.hpp"
#include "api/audio_encoder.hpp"
#include "api/cpu_features.hpp"
#include "bench_host.hpp"

namespace {

struct free_deleter {
    void operator()(audio_encoder* p) const { std::free(p); }
};

// An instance with the filterbank's tables, as the first stream start builds them.
std::unique_ptr<audio_encoder, free_deleter> filterbank_instance() {
    std::unique_ptr<audio_encoder, free_deleter> enc(static_cast<audio_encoder*>(std::calloc(1, sizeof(audio_encoder))));
    enc->settings.layer = 2;
    lyra::filterbank_setup(*enc);
    return enc;
}

std::vector<int16_t> random_pcm(size_t n, uint32_t seed) {
    bench_host::noise r(seed);
    std::vector<int16_t> v(n);
    for (int16_t& s : v) s = static_cast<int16_t>(r.next() * 32767.0);
    return v;
}

std::vector<double> random_doubles(size_t n, uint32_t seed, double scale) {
    bench_host::noise r(seed);
    std::vector<double> v(n);
    for (double& s : v) s = r.next() * scale;
    return v;
}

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
        std::memcpy(s, input.data(), sizeof s);
        lyra::filterbank_dct32_reference(s, fb.dct_cos_table, fb.twiddle_order, fb.bit_reverse_pairs,
                                         fb.bit_reverse_count);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_dct32_reference)->Name("BM_kernel_dct32/reference");

void BM_dct32_fast(benchmark::State& state) {
    auto enc = filterbank_instance();
    const auto input = random_doubles(32, 12, 1.0);
    double s[32];
    for (auto _ : state) {
        lyra::filterbank_dct32(input.data(), enc->filterbank.dct_cos_table, s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_dct32_fast)->Name("BM_kernel_dct32/fast");

} // namespace
