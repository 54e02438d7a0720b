// The fast Hartley transform of models 2 and 3 against its defining sum,
// and its exchange list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/fht.hpp"

namespace {

using test_instance::encoder_ptr;

constexpr double PI = 3.14159265358979323846;

// H[k] = sum x[n] (cos + sin)(2 pi n k / N), with the angle reduced exactly.
std::vector<double> direct_hartley(const std::vector<double>& x) {
    // The size of x is the transform length N, and the cost grows with N squared, which stays
    // affordable at the lengths up to 1024 used here.
    const int n = static_cast<int>(x.size());
    std::vector<double> h(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        long double sum = 0;
        for (int i = 0; i < n; ++i) {
            // The product is reduced modulo n in integers, so no rounding enters before the
            // division and the angle stays below one turn. With n = 1024 and i = k = 1023 the
            // product 1046529 leaves 1, an angle of 2 pi / 1024 instead of about 1022 turns.
            const long double a = 2.0L * PI * static_cast<long double>((static_cast<long>(i) * k) % n) / n;
            sum += x[static_cast<size_t>(i)] * (std::cos(a) + std::sin(a));
        }
        h[static_cast<size_t>(k)] = static_cast<double>(sum);
    }
    return h;
}

TEST(Fht, MatchesDirectSumForEveryLength) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    auto enc = test_instance::zeroed_encoder();
    for (int n = 8; n <= 1024; n *= 2) {
        // One instance serves all the lengths, so the setup has to be repeated for each n before
        // its transform.
        lyra::fht_setup(enc->hartley, n);
        std::vector<double> x(static_cast<size_t>(n));
        for (auto& v : x)
            v = dist(rng);
        // The expected values must be taken first, because fht overwrites x with its result.
        const std::vector<double> want = direct_hartley(x);
        lyra::fht(enc->hartley, *enc->stream.frame.kernels, x.data(), n);
        double worst = 0;
        for (int k = 0; k < n; ++k)
            worst = std::max(worst, std::fabs(x[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]));
        EXPECT_LT(worst, 1e-10) << "N = " << n << ", seed " << seed;
    }
}

TEST(Fht, ImpulseAndConstant) {
    auto enc = test_instance::zeroed_encoder();
    for (int n : {8, 64, 1024}) {
        lyra::fht_setup(enc->hartley, n);
        std::vector<double> x(static_cast<size_t>(n), 0.0);
        // A one at index 0 meets only the angle 0, where cos + sin is 1, so each of the n outputs
        // is 1.
        x[0] = 1.0;
        lyra::fht(enc->hartley, *enc->stream.frame.kernels, x.data(), n);
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(x[static_cast<size_t>(k)], 1.0, 1e-12) << "N " << n << " k " << k;

        // The first transform left its result in x, so the whole block is filled again.
        std::fill(x.begin(), x.end(), 1.0);
        lyra::fht(enc->hartley, *enc->stream.frame.kernels, x.data(), n);
        // The transform is not scaled: n ones add up to n at k = 0, while for every other k the
        // terms run over whole turns and cancel.
        EXPECT_NEAR(x[0], n, 1e-12);
        for (int k = 1; k < n; ++k)
            EXPECT_NEAR(x[static_cast<size_t>(k)], 0.0, 1e-11) << "N " << n << " k " << k;
    }
}

TEST(Fht, CosineTableCoversAQuarterPeriod) {
    auto enc = test_instance::zeroed_encoder();
    lyra::fht_setup(enc->hartley, 1024);
    // A quarter period of 1024 steps is 256 entries, from cos 0 = 1 down to just above 0; entry
    // 128 is cos(pi / 4), about 0.7071.
    for (int k = 0; k < 256; ++k)
        EXPECT_NEAR(enc->hartley.cos_table[k], std::cos(2 * PI * k / 1024), 1e-15) << k;
}

int bit_reverse(int v, int bits) {
    int r = 0;
    // Bit b moves to place bits - 1 - b. With 3 bits, 3 (011) becomes 6 (110), and 1 becomes 4.
    for (int b = 0; b < bits; ++b)
        r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

// The closing permutation is the bit reversal of the index, at every length.
TEST(Fht, ClosingPermutationIsTheBitReversal) {
    auto enc = test_instance::zeroed_encoder();
    // The lengths 1024, 512 and 8 run on one instance from long to short, so entries left over
    // from a longer setup would show up as mismatches.
    for (const int bits : {10, 9, 3}) {
        const int n = 1 << bits;
        lyra::fht_setup(enc->hartley, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(enc->hartley.bitrev[i], bit_reverse(i, bits)) << "N " << n << " i " << i;
    }
}

} // namespace
