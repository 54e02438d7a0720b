// The level conversions against long double evaluations of 10^(x/10) and
// 10 log10(p): within two units in the last place over the ranges the models
// use and beyond, the same bits from every kernel form, and the array forms
// equal to the lane function for every length and in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/kernels.hpp"
#include "instance_util.hpp"
#include "psycho/level_math.hpp"

namespace {

namespace lm = lyra::level_math;

uint32_t seed() {
    static const uint32_t s = [] { return test_instance::test_seed(); }();
    return s;
}

// |a - exact| in units of the last place of exact.
double ulps(double a, long double exact) {
    const double e = static_cast<double>(exact);
    const double ulp = std::nextafter(std::fabs(e), INFINITY) - std::fabs(e);
    return static_cast<double>(std::fabs(static_cast<long double>(a) - exact) / ulp);
}

struct range {
    double lo;
    double hi;
};

TEST(LevelMath, PowerOfDbWithinTwoUlps) {
    std::mt19937_64 rng(seed());
    // Quiet thresholds, masking contributions, the empty level, huge levels.
    for (const range r : {range{-1.0, 1.0}, range{-120.0, 120.0}, range{-200.5, -199.5}, range{-2990.0, 2990.0}}) {
        SCOPED_TRACE(testing::Message() << "x in [" << r.lo << ", " << r.hi << "]");
        std::uniform_real_distribution<double> d(r.lo, r.hi);
        std::vector<double> x(20000);
        for (double& v : x)
            v = d(rng);
        x[0] = 0.0;
        x[1] = -200.0;
        for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
            std::vector<double> y(x.size());
            simd->powers_of_db(x.data(), y.data(), static_cast<int32_t>(x.size()));
            double worst = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
                worst = std::max(worst, ulps(y[i], powl(10.0L, static_cast<long double>(x[i]) / 10.0L)));
            EXPECT_LE(worst, 2.0) << "kernels " << simd->name;
        }
    }
    double one = 0.0;
    lyra::select_kernels(lyra::KERNELS_SCALAR).powers_of_db(&one, &one, 1);
    EXPECT_EQ(one, 1.0);
}

TEST(LevelMath, DbOfPowerWithinTwoUlps) {
    std::mt19937_64 rng(seed());
    // Powers from the energy floor of the spectrum to far above full scale,
    // the neighbourhood of 1 (where the level is near 0 dB), and the extremes
    // of the normal range.
    for (const range r : {range{-20.0, 12.0}, range{-0.15, 0.15}, range{-307.0, 307.0}}) {
        SCOPED_TRACE(testing::Message() << "log10 p in [" << r.lo << ", " << r.hi << "]");
        std::uniform_real_distribution<double> d(r.lo, r.hi);
        std::vector<double> p(20000);
        for (double& v : p)
            v = std::pow(10.0, d(rng));
        p[0] = 1.0;
        p[1] = 1e-20;
        p[2] = 2.2250738585072014e-308;
        p[3] = 1.7976931348623157e308;
        for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
            std::vector<double> y(p.size());
            simd->dbs_of_power(p.data(), y.data(), static_cast<int32_t>(p.size()));
            double worst = 0.0;
            for (size_t i = 0; i < p.size(); ++i) {
                const long double exact = 10.0L * log10l(static_cast<long double>(p[i]));
                if (exact == 0.0L)
                    EXPECT_EQ(y[i], 0.0);
                else
                    worst = std::max(worst, ulps(y[i], exact));
            }
            EXPECT_LE(worst, 2.0) << "kernels " << simd->name;
        }
    }
}

// Every form and length against the one-value form, also where the array
// forms take their values in blocks (the logarithm: 16 groups of lanes).
TEST(LevelMath, EveryFormAndLengthGivesTheSameBits) {
    std::mt19937_64 rng(seed());
    std::uniform_real_distribution<double> level(-150.0, 150.0);
    constexpr int32_t SIZE = 150;
    std::vector<double> x(SIZE);
    for (double& v : x)
        v = level(rng);
    std::vector<double> p(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        p[i] = std::pow(10.0, x[i] / 10.0);
    std::vector<double> power_ref(x.size());
    std::vector<double> db_ref(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        power_ref[i] = x[i];
        lm::power_of_db<double, int64_t>(power_ref[i]);
        db_ref[i] = p[i];
        lm::db_of_power<double, int64_t>(db_ref[i]);
    }
    std::vector<int32_t> counts;
    for (int32_t count = 0; count <= 37; ++count)
        counts.push_back(count);
    for (int32_t count : {63, 64, 65, 66, 127, 128, 129, SIZE})
        counts.push_back(count);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int32_t count : counts) {
            SCOPED_TRACE(testing::Message() << "kernels " << simd->name << " count " << count);
            // In place, with a sentinel behind the last element.
            std::vector<double> a(x.begin(), x.begin() + count);
            std::vector<double> b(p.begin(), p.begin() + count);
            a.push_back(-1.0);
            b.push_back(-1.0);
            simd->powers_of_db(a.data(), a.data(), count);
            simd->dbs_of_power(b.data(), b.data(), count);
            EXPECT_EQ(0, std::memcmp(a.data(), power_ref.data(), sizeof(double) * static_cast<size_t>(count)));
            EXPECT_EQ(0, std::memcmp(b.data(), db_ref.data(), sizeof(double) * static_cast<size_t>(count)));
            EXPECT_EQ(a[static_cast<size_t>(count)], -1.0);
            EXPECT_EQ(b[static_cast<size_t>(count)], -1.0);
        }
}

} // namespace
