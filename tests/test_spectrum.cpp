// Model 1's windowed power spectrum against a direct DFT and its known levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/spectrum.hpp"

namespace {

using test_instance::encoder_ptr;

constexpr double PI = 3.14159265358979323846;

// The level of the smallest power the tests expect: 10 * log10(1e-20) + 90.309 = -200 + 90.309 =
// -109.691.
constexpr double FLOOR_DB = -109.691;

struct layer_case {
    int layer;
    int n;
};
constexpr layer_case LAYERS[] = {{1, 512}, {2, 1024}};

// With zero input each line has power 0, whose logarithm would be minus infinity, so this pins the
// clamp that yields a finite floor instead.
TEST(PowerSpectrum, SilenceReadsTheFloor) {
    auto enc = test_instance::zeroed_encoder();
    for (const layer_case c : LAYERS) {
        lyra::spectrum_setup(enc->spectrum, c.layer);
        std::vector<double> x(static_cast<size_t>(c.n), 0.0);
        std::vector<double> levels(static_cast<size_t>(c.n / 2), 0.0);
        lyra::power_spectrum_db(enc->spectrum, *enc->stream.frame.kernels, x.data(), levels.data());
        for (double l : levels)
            EXPECT_NEAR(l, FLOOR_DB, 1e-9);
    }
}

TEST(PowerSpectrum, MatchesDirectDftOfTheWindowedBlock) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    auto enc = test_instance::zeroed_encoder();
    for (const layer_case c : LAYERS) {
        lyra::spectrum_setup(enc->spectrum, c.layer);
        const int n = c.n;
        std::vector<double> x(static_cast<size_t>(n));
        for (auto& v : x)
            v = dist(rng);
        // The expected window goes on a copy because power_spectrum_db overwrites x. It is a Hann
        // window scaled by sqrt(8/3) to unit mean power, with the transform's 1/n already folded
        // in.
        std::vector<double> windowed(x);
        for (int i = 0; i < n; ++i)
            windowed[static_cast<size_t>(i)] *= std::sqrt(8.0 / 3.0) * 0.5 * (1 - std::cos(2 * PI * i / n)) / n;

        std::vector<double> levels(static_cast<size_t>(n / 2));
        lyra::power_spectrum_db(enc->spectrum, *enc->stream.frame.kernels, x.data(), levels.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(x[static_cast<size_t>(i)], windowed[static_cast<size_t>(i)], 1e-15) << "windowed in place";

        for (int k = 0; k < n / 2; ++k) {
            long double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                // Reducing i * k modulo n in integers keeps the angle within one turn, so the
                // reference loses no precision at high lines. For n = 1024 the product reaches
                // 1023 * 511 = 522753.
                const long double a = 2.0L * PI * static_cast<long double>((static_cast<long>(i) * k) % n) / n;
                re += windowed[static_cast<size_t>(i)] * std::cos(a);
                im -= windowed[static_cast<size_t>(i)] * std::sin(a);
            }
            // The clamp at 1e-20 has to match the encoder's, or near-empty lines would differ.
            const double want = 10 * std::log10(std::max(static_cast<double>(re * re + im * im), 1e-20)) + 90.309;
            EXPECT_NEAR(levels[static_cast<size_t>(k)], want, 1e-6) << "layer " << c.layer << " line " << k;
        }
    }
}

TEST(PowerSpectrum, FullScaleSineShowsTheMainLobe) {
    auto enc = test_instance::zeroed_encoder();
    for (const layer_case c : LAYERS) {
        lyra::spectrum_setup(enc->spectrum, c.layer);
        const int n = c.n;
        // Each k leaves k - 1 and k + 1 inside the n / 2 levels and keeps the lobe clear of its
        // mirror image at -k.
        for (int k : {3, 40, 101, n / 2 - 3}) {
            std::vector<double> x(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                x[static_cast<size_t>(i)] = std::sin(2 * PI * ((i * k) % n) / n);
            std::vector<double> levels(static_cast<size_t>(n / 2));
            lyra::power_spectrum_db(enc->spectrum, *enc->stream.frame.kernels, x.data(), levels.data());
            EXPECT_NEAR(levels[static_cast<size_t>(k)], 82.53, 0.01) << "layer " << c.layer << " k " << k;
            EXPECT_NEAR(levels[static_cast<size_t>(k - 1)], 76.51, 0.01);
            EXPECT_NEAR(levels[static_cast<size_t>(k + 1)], 76.51, 0.01);
            for (int l = 0; l < n / 2; ++l) {
                // A Hann window spreads an exact-line sine over three lines, so everything outside
                // them must sit at the floor.
                if (std::abs(l - k) < 2) continue;
                EXPECT_NEAR(levels[static_cast<size_t>(l)], FLOOR_DB, 0.01)
                    << "layer " << c.layer << " k " << k << " line " << l;
            }
        }
    }
}

// The spectrum's tables follow the layer.
TEST(PowerSpectrum, TablesFollowTheLayer) {
    auto enc = test_instance::zeroed_encoder();
    lyra::spectrum_setup(enc->spectrum, 1);
    EXPECT_EQ(enc->spectrum.length, 512);
    // 512 points take 9 index bits: 000000001 reversed is 100000000 = 256, and 511, being nine
    // ones, maps to itself.
    EXPECT_EQ(enc->spectrum.bitrev[1], 256);
    EXPECT_EQ(enc->spectrum.bitrev[511], 511);
    EXPECT_NEAR(enc->spectrum.twiddles[0][0], std::cos(PI / 256), 1e-14);
    EXPECT_NEAR(enc->spectrum.twiddles[0][1], -std::sin(PI / 256), 1e-14);
    // Setting up the same instance again must replace the earlier tables. With 10 bits, 1 becomes
    // 512 and 6 (0000000110) becomes 0110000000 = 384.
    lyra::spectrum_setup(enc->spectrum, 2);
    EXPECT_EQ(enc->spectrum.length, 1024);
    EXPECT_EQ(enc->spectrum.bitrev[1], 512);
    EXPECT_EQ(enc->spectrum.bitrev[6], 384);
}

} // namespace
