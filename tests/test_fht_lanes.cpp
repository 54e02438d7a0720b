// Hartley transforms side by side in lanes: every lane of fht_lanes against
// fht of that lane's values alone and against the plain form, to the bit, at
// every length, lane count and kernel form, and from a block whose rows
// straddle vector boundaries. And the window that fills such lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "instance_util.hpp"
#include "psycho/fht.hpp"
#include "psycho/lane_window.hpp"
#include "reference/reference_forms.hpp"

namespace {

TEST(FhtLanes, EveryLaneIsTheSingleTransform) {
    const uint32_t seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-30000.0, 30000.0);
    auto enc = test_instance::zeroed_encoder();
    // The single transform runs with the same kernel table as the lanes, while the plain form
    // takes no table and so gives one common yardstick for all of them.
    for (const lyra::kernel_table* level : test_instance::kernel_tables())
        for (int n = 8; n <= lyra::FHT_MAX; n *= 2)
            for (const int lanes : {1, 2, 4})
                for (const size_t offset : {0, 1}) {
                    // The trace names the whole combination and the seed, which is what it takes
                    // to repeat a failing run.
                    SCOPED_TRACE(testing::Message() << "kernels " << level->name << " N " << n << " lanes " << lanes
                                                    << " offset " << offset << " seed " << seed);
                    // All three transforms below read enc->hartley, so it must be set up for this
                    // n before the first of them.
                    lyra::fht_setup(enc->hartley, n);
                    std::vector<double> x(static_cast<size_t>(n * lanes));
                    for (double& v : x)
                        v = dist(rng);
                    // With offset 1 the data starts one double, 8 bytes, further into the block,
                    // so at least one of the two starts is off a 16-byte boundary.
                    std::vector<double> block(offset + x.size());
                    // The transform works in place on this copy; x must stay as it is, since the
                    // lanes are picked out of it afterwards.
                    std::copy(x.begin(), x.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
                    lyra::fht_lanes(enc->hartley, *level, block.data() + offset, n, lanes);
                    const double* fast = block.data() + offset;
                    for (int l = 0; l < lanes; ++l) {
                        std::vector<double> single(static_cast<size_t>(n));
                        // Lanes are interleaved: value i of lane l sits at lanes * i + l. With 4
                        // lanes, value 2 of lane 1 is x[9].
                        for (int i = 0; i < n; ++i)
                            single[static_cast<size_t>(i)] = x[static_cast<size_t>(lanes * i + l)];
                        // The copy has to be made before fht replaces the input in single.
                        std::vector<double> plain = single;
                        lyra::fht(enc->hartley, *level, single.data(), n);
                        lyra::fht_reference(enc->hartley, plain.data(), n);
                        for (int i = 0; i < n; ++i) {
                            const double got = fast[static_cast<size_t>(lanes * i + l)];
                            // Comparing bytes demands the same rounding at every step and also
                            // tells 0.0 from -0.0, which == would accept as equal.
                            ASSERT_EQ(std::memcmp(&got, &single[static_cast<size_t>(i)], sizeof got), 0)
                                << "lane " << l << " value " << i << ": " << got << " against fht's "
                                << single[static_cast<size_t>(i)];
                            // Checking against the plain form as well catches an error that
                            // fht_lanes and fht share under one kernel table.
                            ASSERT_EQ(std::memcmp(&got, &plain[static_cast<size_t>(i)], sizeof got), 0)
                                << "lane " << l << " value " << i << ": " << got << " against the plain form's "
                                << plain[static_cast<size_t>(i)];
                        }
                    }
                }
}

// Every value the exact product of its sample and the window, rounded once,
// in its lane; the samples include both 16-bit extremes.
TEST(LaneWindow, EveryLaneIsTheProductOfItsSourceAndTheWindow) {
    const uint32_t seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_real_distribution<double> weight(0.0, 1.0);
    constexpr int n = 1024;
    std::vector<double> window(n);
    for (double& w : window)
        w = weight(rng);
    // Four runs of n samples lie one after another, one for each possible lane, so lanes that were
    // swapped would give different products.
    std::vector<int16_t> pcm(4 * n);
    for (int16_t& v : pcm)
        v = static_cast<int16_t>(sample(rng));
    // This is sample 3 of lane 0, and the next line sets sample 5 of lane 1, so the positive
    // extreme is reached only with 2 or 4 lanes.
    pcm[3] = -32768;
    pcm[n + 5] = 32767;
    const int16_t* source[4] = {pcm.data(), pcm.data() + n, pcm.data() + 2 * n, pcm.data() + 3 * n};
    for (const lyra::kernel_table* level : test_instance::kernel_tables())
        for (const int lanes : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "kernels " << level->name << " lanes " << lanes << " seed " << seed);
            // The block starts at -1.0 rather than 0.0, so that a value left unwritten is not
            // mistaken for the product of a zero sample.
            std::vector<double> x(static_cast<size_t>(n * lanes), -1.0);
            // All four sources are passed each time, but with fewer lanes only the first ones are
            // compared below.
            lyra::window_lanes(*level, source, window.data(), x.data(), n, lanes);
            for (int l = 0; l < lanes; ++l)
                for (int i = 0; i < n; ++i) {
                    // A 16-bit sample converts to double exactly, so the multiplication is the
                    // only rounding and the result can be required to the bit. With 4 lanes, the
                    // 32767 at sample 5 of lane 1 times window[5] must appear in x[21].
                    const double expected = static_cast<double>(source[l][i]) * window[static_cast<size_t>(i)];
                    const double got = x[static_cast<size_t>(lanes * i + l)];
                    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "lane " << l << " value " << i;
                }
        }
}

} // namespace
