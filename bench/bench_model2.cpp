// Model 2's kernels with a faster form, timed beside their plain reference on
// the same random input (tests/test_kernels.cpp checks that they agree).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_host.hpp"
#include "core/kernels.hpp"
#include "psycho/model2.hpp"
#include "reference/reference_forms.hpp"

namespace {

constexpr int LINES = lyra::MODEL2_LINES;

std::vector<double> random_values(size_t n, uint32_t seed, double scale) {
    bench_host::noise r(seed);
    std::vector<double> v(n);
    for (double& s : v)
        s = r.next() * scale;
    return v;
}

// The line measures of one block, its spectrum one lane of `lanes`; the
// memories of the block before last are reset each round, so that every
// round predicts from the same two blocks.
void BM_model2_line_measures(benchmark::State& state, int form, int lanes) {
    const auto h = random_values(static_cast<size_t>(1024 * lanes), 31, 3e6);
    const auto a1 = random_values(LINES, 32, 3e6);
    const auto b1 = random_values(LINES, 33, 3e6);
    const auto r1 = random_values(LINES, 34, 3e6);
    const auto a_last = random_values(LINES, 35, 3e6);
    const auto b_last = random_values(LINES, 36, 3e6);
    const auto r_last = random_values(LINES, 37, 3e6);
    std::vector<double> a2(LINES), b2(LINES), r2(LINES), energy(LINES), unpred(LINES);
    for (auto _ : state) {
        std::memcpy(a2.data(), a_last.data(), sizeof(double) * LINES);
        std::memcpy(b2.data(), b_last.data(), sizeof(double) * LINES);
        std::memcpy(r2.data(), r_last.data(), sizeof(double) * LINES);
        if (form < 0)
            lyra::model2_line_measures_reference(h.data(), a1.data(), b1.data(), r1.data(), a2.data(), b2.data(),
                                                 r2.data(), energy.data(), unpred.data());
        else
            lyra::select_kernels(form).model2_line_measures(h.data(), lanes, a1.data(), b1.data(), r1.data(), a2.data(),
                                                            b2.data(), r2.data(), energy.data(), unpred.data());
        benchmark::DoNotOptimize(unpred.data());
    }
}
BENCHMARK_CAPTURE(BM_model2_line_measures, reference, -1, 1)->Name("BM_kernel_model2_line_measures/reference");
BENCHMARK_CAPTURE(BM_model2_line_measures, scalar, lyra::KERNELS_SCALAR, 1)
    ->Name("BM_kernel_model2_line_measures/scalar");
BENCHMARK_CAPTURE(BM_model2_line_measures, sse2, lyra::KERNELS_SSE2, 1)->Name("BM_kernel_model2_line_measures/sse2");
BENCHMARK_CAPTURE(BM_model2_line_measures, auto, lyra::KERNELS_AUTO, 1) -> Name("BM_kernel_model2_line_measures/auto");
BENCHMARK_CAPTURE(BM_model2_line_measures, auto_lane_of_4, lyra::KERNELS_AUTO, 4)
    ->Name("BM_kernel_model2_line_measures/auto_lane_of_4");

} // namespace
