// The kernels of the kernel table, each timed in every table of the one list
// the kernel tests check (tests/kernel_list.hpp) beside its plain reference
// form where there is one, on the same random input: BM_kernel_<kernel>/
// reference, /scalar, /sse2 and /avx2 (the tables this processor runs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/filterbank.hpp"
#include "bench_host.hpp"
#include "core/kernels.hpp"
#include "kernel_list.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/fht.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"
#include "reference/reference_forms.hpp"

namespace {

// The record comes from std::calloc, so it has to go back through std::free: a plain delete would
// run a destructor for an object that was never constructed and would mismatch the allocator.
struct free_deleter {
    void operator()(audio_encoder* p) const { std::free(p); }
};
using instance_ptr = std::unique_ptr<audio_encoder, free_deleter>;

// No constructor of audio_encoder runs here. A part of the record holds nothing but zero bytes
// until its own set-up function fills it, so a benchmark body must call the set-up for the part
// its kernel reads before the timed loop.
instance_ptr zeroed_instance() {
    return instance_ptr(static_cast<audio_encoder*>(std::calloc(1, sizeof(audio_encoder))));
}

std::vector<int16_t> random_pcm(size_t n, uint32_t seed) {
    bench_host::noise r(seed);
    std::vector<int16_t> v(n);
    for (int16_t& s : v)
        s = static_cast<int16_t>(r.next() * 32767.0);
    return v;
}

// Works as random_pcm does, but keeps the fraction and lets the caller set the size of the values:
// with a scale of 16384, a draw of 0.5 becomes 8192.
std::vector<double> random_doubles(size_t n, uint32_t seed, double scale) {
    bench_host::noise r(seed);
    std::vector<double> v(n);
    for (double& s : v)
        s = r.next() * scale;
    return v;
}

// One kernel: its benchmark body given a table (null: the reference form).
struct kernel_bench {
    const char* name;
    // When false, the body calls through the table without a null test, so it must never be run
    // with a null table. The registration below keeps to this by adding the reference form just
    // where the flag is true.
    bool has_reference;
    // The benchmark library may call a body several times with different iteration counts. Set-up
    // and input are therefore made again on each call, but ahead of the loop over state, where the
    // clock is not yet running.
    std::function<void(benchmark::State&, const lyra::kernel_table*)> run;
};

// Model 1's level conversions over one spectrum's worth of lines.
constexpr int32_t CONVERSIONS = 512;

// The list is a static inside a function so that it is built on first use, which happens while
// `registered` is being initialised. The registered benchmarks keep references to its elements, so
// it must stay in place and unchanged until the program ends.
const std::vector<kernel_bench>& kernel_benches() {
    static const std::vector<kernel_bench> list = {
        {"window_sums", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             instance_ptr enc = zeroed_instance();
             lyra::filterbank_setup(enc->filterbank);
             const auto history = random_pcm(512, 11);
             double z[64];
             for (auto _ : state) {
                 if (k)
                     k->window_sums(enc->filterbank.analysis_window, history.data(), z);
                 else
                     lyra::filterbank_window_sums_baseline(enc->filterbank.analysis_window, history.data(), z);
                 // Nothing reads z afterwards; without this the compiler could drop the work being
                 // timed.
                 benchmark::DoNotOptimize(z);
             }
         }},
        {"fht_1024", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             instance_ptr enc = zeroed_instance();
             // The length set up here must match the 1024 passed to both forms below.
             lyra::fht_setup(enc->hartley, 1024);
             const auto input = random_doubles(1024, 16, 16384.0);
             std::vector<double> x(1024);
             for (auto _ : state) {
                 // The transform overwrites x, so the input is put back each round; otherwise
                 // every round would transform the last one's output. The copy of 8192 bytes is
                 // timed in all forms alike.
                 std::memcpy(x.data(), input.data(), sizeof(double) * 1024);
                 if (k)
                     k->fht(enc->hartley, x.data(), 1024);
                 else
                     lyra::fht_reference(enc->hartley, x.data(), 1024);
                 benchmark::DoNotOptimize(x.data());
             }
         }},
        {"power_of_db_512", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             const auto levels = random_doubles(CONVERSIONS, 13, 100.0);
             std::vector<double> out(CONVERSIONS);
             for (auto _ : state) {
                 // The reference converts one level at a time with std::pow: 30 dB gives
                 // 10^(30/10) = 1000. Results go to a separate buffer, so the levels need no
                 // restoring between rounds.
                 if (k)
                     k->powers_of_db(levels.data(), out.data(), CONVERSIONS);
                 else
                     for (int32_t i = 0; i < CONVERSIONS; ++i)
                         out[static_cast<size_t>(i)] = std::pow(10.0, levels[static_cast<size_t>(i)] / 10.0);
                 benchmark::DoNotOptimize(out.data());
             }
         }},
        {"db_of_power_512", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             auto powers = random_doubles(CONVERSIONS, 14, 10.0);
             // The draws serve as exponents, which keeps every power above zero, as the logarithm
             // needs, and spreads them over many decades: a draw of 0.5 becomes 5, then 100000,
             // which converts back to 50 dB.
             for (double& p : powers)
                 p = std::pow(10.0, p);
             std::vector<double> out(CONVERSIONS);
             for (auto _ : state) {
                 if (k)
                     k->dbs_of_power(powers.data(), out.data(), CONVERSIONS);
                 else
                     for (int32_t i = 0; i < CONVERSIONS; ++i)
                         out[static_cast<size_t>(i)] = 10.0 * std::log10(powers[static_cast<size_t>(i)]);
                 benchmark::DoNotOptimize(out.data());
             }
         }},
        // Model 1's spectrum of a Layer II block (1024 samples in, 512 levels out).
        {"power_spectrum_1024", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             instance_ptr enc = zeroed_instance();
             lyra::spectrum_setup(enc->spectrum, 2);
             const auto input = random_doubles(1024, 15, 1.0);
             std::vector<double> samples(1024);
             std::vector<double> levels(512);
             for (auto _ : state) {
                 // Both forms are handed a writable buffer, so the samples are renewed each round
                 // to give every round the same input.
                 std::memcpy(samples.data(), input.data(), sizeof(double) * 1024);
                 if (k)
                     k->power_spectrum_db(enc->spectrum, samples.data(), levels.data());
                 else
                     lyra::power_spectrum_db_reference(enc->spectrum, samples.data(), levels.data());
                 benchmark::DoNotOptimize(levels.data());
             }
         }},
        // The candidates of model 1's tonal step over the 500 lines of Layer II.
        {"tonal_candidates", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             const auto level = random_doubles(lyra::MODEL1_LINES, 14, 60.0);
             for (auto _ : state) {
                 // Room for one bit per line in 64-bit words. The division rounds down, hence the
                 // extra word: 499 lines need 499 / 64 + 1 = 8. Cleared each round so that no bit
                 // is left over from the last one.
                 uint64_t candidate[lyra::MODEL1_LINES / 64 + 1] = {};
                 if (k)
                     k->tonal_candidates(level.data(), 499, candidate);
                 else
                     lyra::model1_tonal_candidates_reference(level.data(), 499, candidate);
                 benchmark::DoNotOptimize(candidate);
             }
         }},
        // The stretch energies of model 3's onset test over a Layer II frame's history.
        {"onset_energies", true,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             const auto pcm = random_pcm(lyra::MODEL3_HISTORY, 20);
             // A constant, so that it can size the plain array below, which takes one energy per
             // stretch.
             constexpr int STRETCHES = lyra::MODEL3_HISTORY / lyra::MODEL3_ONSET_STRETCH;
             for (auto _ : state) {
                 double energy[STRETCHES];
                 if (k)
                     k->onset_energies(pcm.data(), STRETCHES, energy);
                 else
                     lyra::model3_onset_energies_reference(pcm.data(), STRETCHES, energy);
                 benchmark::DoNotOptimize(energy);
             }
         }},
        // The split of a Layer II stereo frame's interleaved values into rows.
        {"split_pairs", false,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             const auto pairs = random_pcm(2 * lyra::FRAME_PCM_SAMPLES, 17);
             std::vector<int16_t> first(lyra::FRAME_PCM_SAMPLES), second(lyra::FRAME_PCM_SAMPLES);
             for (auto _ : state) {
                 // The last argument counts pairs, not values: the input holds twice as many.
                 // Values 0 and 1 are the first pair, one for each row.
                 k->split_pairs(pairs.data(), first.data(), second.data(), lyra::FRAME_PCM_SAMPLES);
                 benchmark::DoNotOptimize(first.data());
                 benchmark::DoNotOptimize(second.data());
             }
         }},
        // The lane window of model 2's four blocks of a stereo Layer II frame.
        {"window_lanes_4x1024", false,
         [](benchmark::State& state, const lyra::kernel_table* k) {
             const auto pcm = random_pcm(4 * 1024, 18);
             const auto window = random_doubles(1024, 19, 1.0);
             // Four blocks laid end to end in one buffer, 1024 samples apart; all share the one
             // window.
             const int16_t* source[4] = {pcm.data(), pcm.data() + 1024, pcm.data() + 2048, pcm.data() + 3072};
             std::vector<double> x(4 * 1024);
             for (auto _ : state) {
                 k->window_lanes(source, window.data(), x.data(), 1024, 4);
                 benchmark::DoNotOptimize(x.data());
             }
         }},
    };
    return list;
}

// The benchmarks of every kernel in every table of the list, registered
// before the benchmark library's main reads its arguments.
const bool registered = [] {
    for (const kernel_bench& b : kernel_benches()) {
        const std::string base = std::string("BM_kernel_") + b.name + "/";
        if (b.has_reference)
            benchmark::RegisterBenchmark((base + "reference").c_str(),
                                         [&b](benchmark::State& state) { b.run(state, nullptr); });
        // The table pointer is captured by value because k ends with each turn of the loop, while
        // b refers to an element of the static list and stays valid.
        for (const lyra::kernel_table* k : kernel_list::kernel_tables())
            benchmark::RegisterBenchmark((base + k->name).c_str(),
                                         [&b, k](benchmark::State& state) { b.run(state, k); });
    }
    // The value carries no information; initialising a namespace-scope constant with it is what
    // makes the loop above run.
    return true;
}();

// The cosine transform has one fast form, in every table.
void BM_dct32_reference(benchmark::State& state) {
    instance_ptr enc = zeroed_instance();
    lyra::filterbank_setup(enc->filterbank);
    const auto input = random_doubles(32, 12, 1.0);
    double s[32];
    for (auto _ : state) {
        // The reference transforms s in place, so its 32 inputs are restored each round, and that
        // copy counts in its time.
        std::memcpy(s, input.data(), sizeof s);
        lyra::filterbank_dct32_reference(s, enc->filterbank.dct_cos_table);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_dct32_reference)->Name("BM_kernel_dct32/reference");

void BM_dct32_fast(benchmark::State& state) {
    instance_ptr enc = zeroed_instance();
    lyra::filterbank_setup(enc->filterbank);
    const auto input = random_doubles(32, 12, 1.0);
    double s[32];
    for (auto _ : state) {
        // Input and output are separate here, so no copy is needed. Seed 12 gives the same 32
        // values as in the reference benchmark.
        lyra::filterbank_dct32(input.data(), enc->filterbank.dct_cos_table, s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_dct32_fast)->Name("BM_kernel_dct32/fast");

} // namespace
