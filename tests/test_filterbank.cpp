// The polyphase analysis filterbank against a direct evaluation of the
// analysis subband filter: window C, the 64 partial sums Y, and the matrixing
// with cos((2k + 1)(i - 16) pi / 64), input scaled by 1/32768.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "tables/analysis_window.hpp"
#include "tables/quant_tables.hpp"
#include "tables/scalefactor_table.hpp"

namespace {

using test_instance::encoder_ptr;
using test_instance::test_seed;

// A zeroed instance on the heap, as the library's creation makes it.
encoder_ptr new_encoder(int layer, int crc = 0) {
    encoder_ptr enc = test_instance::zeroed_encoder();
    enc->stream.header.layer = layer;
    enc->stream.header.error_protection = crc;
    return enc;
}

// The filter written out from its definition, over the whole input seen so
// far (zeros before the first sample). Long double keeps its own rounding
// well below the tolerance.
std::array<long double, 32> direct_subbands(const std::vector<int16_t>& input) {
    const long double pi = 3.141592653589793238462643383279502884L;
    std::array<long double, 512> x{}; // x[0] newest
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < 512 && i < n; ++i)
        x[i] = static_cast<long double>(input[n - 1 - i]) / 32768.0L;
    std::array<long double, 64> y{};
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 8; ++j)
            y[i] += static_cast<long double>(lyra::ANALYSIS_WINDOW_C[i + 64 * j]) * x[i + 64 * j];
    std::array<long double, 32> s{};
    for (int k = 0; k < 32; ++k)
        for (int i = 0; i < 64; ++i)
            s[k] += std::cos((2 * k + 1) * (i - 16) * pi / 64.0L) * y[i];
    return s;
}

struct input_case {
    const char* name;
    std::function<int16_t(std::mt19937&, int)> sample; // by sample number
};

// Full-scale inputs: random over the whole int16 range, the most negative
// constant, a full-scale tone at the highest frequency, and lone impulses.
const input_case INPUT_CASES[] = {
    {"random full scale",
     [](std::mt19937& rng, int) {
         return static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
     }},
    {"constant -32768", [](std::mt19937&, int) { return static_cast<int16_t>(-32768); }},
    {"alternating full scale", [](std::mt19937&, int t) { return static_cast<int16_t>(t % 2 ? 32767 : -32768); }},
    {"impulses", [](std::mt19937&, int t) { return static_cast<int16_t>(t % 397 == 5 ? 32767 : 0); }},
};

TEST(Filterbank, MatchesDirectFormulaOverConsecutiveCalls) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);

    constexpr int CALLS = 40; // well past the 16 blocks that fill the history
    for (const input_case& c : INPUT_CASES) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(seed);
        encoder_ptr enc = new_encoder(2);
        lyra::filterbank_setup(enc->filterbank);

        // Two channels with different input, called alternately as the frame
        // driver does, so that each history must carry only its own channel.
        std::vector<int16_t> pcm[2];
        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < CALLS * 32; ++t)
                pcm[ch].push_back(ch == 0 ? c.sample(rng, t) : static_cast<int16_t>(-c.sample(rng, t + 1) / 2));
        const int16_t* cursor[2] = {pcm[0].data(), pcm[1].data()};

        double worst = 0.0;
        for (int call = 0; call < CALLS; ++call)
            for (int ch = 0; ch < 2; ++ch) {
                double out[32];
                lyra::analysis_filter(enc->filterbank, *enc->stream.frame.kernels, cursor[ch], ch, out);
                const std::vector<int16_t> seen(pcm[ch].begin(), pcm[ch].begin() + 32 * (call + 1));
                const std::array<long double, 32> want = direct_subbands(seen);
                for (int k = 0; k < 32; ++k) {
                    const double err = std::fabs(static_cast<double>(out[k] - want[k]));
                    worst = std::max(worst, err);
                    ASSERT_LE(err, 1e-14) << "call " << call << " channel " << ch << " subband " << k;
                }
            }
        std::printf("%s: largest deviation %.3g\n", c.name, worst);
    }
}

TEST(Filterbank, ZerosGiveExactZeros) {
    encoder_ptr enc = new_encoder(1);
    lyra::filterbank_setup(enc->filterbank);
    const std::vector<int16_t> zeros(32 * 20, 0);
    const int16_t* cursor = zeros.data();
    for (int call = 0; call < 20; ++call) {
        double out[32];
        lyra::analysis_filter(enc->filterbank, *enc->stream.frame.kernels, cursor, call % 2, out);
        for (int k = 0; k < 32; ++k)
            ASSERT_EQ(out[k], 0.0) << "call " << call << " subband " << k;
    }
}

TEST(Filterbank, ConsumesExactly32Samples) {
    encoder_ptr enc = new_encoder(2);
    lyra::filterbank_setup(enc->filterbank);
    std::vector<int16_t> pcm(96);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(1000 + i);
    const int16_t* cursor = pcm.data();
    double out[32];
    lyra::analysis_filter(enc->filterbank, *enc->stream.frame.kernels, cursor, 1, out);
    EXPECT_EQ(cursor, pcm.data() + 32);
    lyra::analysis_filter(enc->filterbank, *enc->stream.frame.kernels, cursor, 1, out);
    EXPECT_EQ(cursor, pcm.data() + 64);

    // The newest 64 samples sit at the end of the history in input order;
    // channel 0 saw nothing.
    const int16_t* h = enc->filterbank.pcm_history[1];
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(h[448 + i], pcm[static_cast<std::size_t>(i)]) << i;
    for (int i = 0; i < 448; ++i)
        ASSERT_EQ(h[i], 0) << i;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(enc->filterbank.pcm_history[0][i], 0) << i;
}

TEST(Filterbank, SecondStartClearsHistoriesAndKeepsTables) {
    encoder_ptr enc = new_encoder(2, 1);
    lyra::filterbank_setup(enc->filterbank);
    ASSERT_EQ(enc->filterbank.tables_built, 1);

    std::vector<int16_t> loud(32 * 8, -32768);
    const int16_t* cursor = loud.data();
    double out[32];
    for (int call = 0; call < 8; ++call)
        lyra::analysis_filter(enc->filterbank, *enc->stream.frame.kernels, cursor, call % 2, out);

    // A mark in a built table shows whether the second start rebuilds it.
    const double window0 = enc->filterbank.analysis_window[0];
    enc->filterbank.analysis_window[0] = 12345.0;
    lyra::filterbank_setup(enc->filterbank);
    EXPECT_EQ(enc->filterbank.analysis_window[0], 12345.0);
    enc->filterbank.analysis_window[0] = window0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(enc->filterbank.pcm_history[ch][i], 0) << ch << " " << i;

    // The new stream starts over silence, as after the first start.
    const std::vector<int16_t> zeros(64, 0);
    cursor = zeros.data();
    for (int ch = 0; ch < 2; ++ch) {
        lyra::analysis_filter(enc->filterbank, *enc->stream.frame.kernels, cursor, ch, out);
        for (int k = 0; k < 32; ++k)
            ASSERT_EQ(out[k], 0.0) << ch << " " << k;
    }
}

TEST(Filterbank, BuiltTables) {
    encoder_ptr enc = new_encoder(2);
    lyra::filterbank_setup(enc->filterbank);
    const lyra::filterbank_state& fb = enc->filterbank;
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ(fb.analysis_window[n], lyra::ANALYSIS_WINDOW_C[511 - n] / 32768.0) << n;
    for (int k = 0; k < 32; ++k)
        EXPECT_NEAR(fb.dct_cos_table[k], std::cos(k * std::numbers::pi / 64.0), 1e-16) << k;
}

// The quantisers divide by a scalefactor as a product with its reciprocal:
// scalefactor i is 2^(1 - i/3), given to 14 decimals, so its reciprocal is
// 2^(i/3 - 1), computed here on its own, within the relative error of those
// decimals (5e-15 over the scalefactor); index 63, no scalefactor, holds a
// sentinel.
TEST(Filterbank, ScalefactorReciprocalsArePowersOfTwo) {
    for (int i = 0; i < 63; ++i) {
        const double scalefactor = std::exp2(1.0 - i / 3.0);
        EXPECT_NEAR(lyra::SCALEFACTOR_RECIPROCALS[static_cast<std::size_t>(i)] * scalefactor, 1.0,
                    5e-15 / scalefactor + 1e-15)
            << i;
    }
    EXPECT_EQ(lyra::SCALEFACTOR_RECIPROCALS[0], 0.5);
    EXPECT_EQ(lyra::SCALEFACTOR_RECIPROCALS[63], -1e20);
}

TEST(AnalysisWindowTable, SpotValuesAndSymmetry) {
    const auto& c = lyra::ANALYSIS_WINDOW_C;
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], -0.000000477);
    EXPECT_EQ(c[256], 0.035780907);
    EXPECT_EQ(c[511], 0.000000477);
    for (int i = 1; i < 512; ++i) {
        if (i % 64 == 0)
            EXPECT_EQ(c[512 - i], c[i]) << i;
        else
            EXPECT_EQ(c[512 - i], -c[i]) << i;
    }
}

} // namespace
