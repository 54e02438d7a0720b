// The quality meter's ear model stage by stage, each against a direct
// evaluation of its formula written here: the outer and middle ear's
// weighting, the critical bands and the grouping of spectral lines into them,
// the spreading in frequency, the forward masking in time, the playback level,
// the detection probability, the error harmonic structure and the transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "ear_model.hpp"
#include "model_outputs.hpp"

using namespace lyra::compare;

namespace {

constexpr double LINE_HZ = MODEL_RATE / static_cast<double>(FRAME_LENGTH);

band_array random_levels(unsigned seed, double low_db, double high_db) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> level(low_db, high_db);
    band_array e;
    for (double& v : e)
        v = std::pow(10.0, level(gen) / 10.0);
    return e;
}

} // namespace

TEST(CompareEar, OuterMiddleEarWeightingFollowsItsFormula) {
    // dB = -2.184 (f/kHz)^-0.8 + 6.5 exp(-0.6 (f/kHz - 3.3)^2) - 0.001 (f/kHz)^3.6
    const struct {
        double hz, db;
    } cases[] = {
        {100.0, -2.184 * std::pow(0.1, -0.8) + 6.5 * std::exp(-0.6 * 3.2 * 3.2) - 1e-3 * std::pow(0.1, 3.6)},
        {1000.0, -2.184 + 6.5 * std::exp(-0.6 * 2.3 * 2.3) - 1e-3},
        {3300.0, -2.184 * std::pow(3.3, -0.8) + 6.5 - 1e-3 * std::pow(3.3, 3.6)},
        {10000.0, -2.184 * std::pow(10.0, -0.8) + 6.5 * std::exp(-0.6 * 6.7 * 6.7) - 1e-3 * std::pow(10.0, 3.6)},
        {18000.0, -2.184 * std::pow(18.0, -0.8) + 6.5 * std::exp(-0.6 * 14.7 * 14.7) - 1e-3 * std::pow(18.0, 3.6)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(outer_middle_ear_db(c.hz), c.db, 1e-9) << c.hz << " Hz";
    // The weighting peaks near 3.3 kHz and the table holds it per line as an
    // energy factor; the line at 0 Hz carries nothing.
    const ear_tables& t = tables();
    EXPECT_EQ(t.ear_weight[0], 0.0);
    for (size_t k : {1u, 43u, 141u, 500u, 1023u})
        EXPECT_NEAR(10.0 * std::log10(t.ear_weight[k]), outer_middle_ear_db(static_cast<double>(k) * LINE_HZ), 1e-9)
            << "line " << k;
    EXPECT_GT(outer_middle_ear_db(3300.0), outer_middle_ear_db(2000.0));
    EXPECT_GT(outer_middle_ear_db(3300.0), outer_middle_ear_db(5000.0));
}

TEST(CompareEar, CriticalBandsAreQuarterBarksFrom80HzTo18kHz) {
    const band_layout b = make_band_layout();
    EXPECT_DOUBLE_EQ(b.lower[0], 80.0);
    EXPECT_NEAR(b.upper[BAND_COUNT - 1], 18000.0, 1e-9);
    // The first bands as tabulated for the basic version.
    EXPECT_NEAR(b.centre[0], 91.708, 5e-4);
    EXPECT_NEAR(b.upper[0], 103.445, 5e-4);
    EXPECT_NEAR(b.centre[1], 115.216, 5e-4);
    EXPECT_NEAR(b.upper[1], 127.023, 5e-4);
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        const double zl = 7.0 * std::asinh(b.lower[i] / 650.0), zu = 7.0 * std::asinh(b.upper[i] / 650.0);
        const double zc = 7.0 * std::asinh(b.centre[i] / 650.0);
        if (i + 1 < BAND_COUNT) {
            EXPECT_NEAR(zu - zl, 0.25, 1e-9) << "band " << i;
            EXPECT_DOUBLE_EQ(b.upper[i], b.lower[i + 1]);
        }
        EXPECT_NEAR(zc, 0.5 * (zl + zu), 1e-9) << "band " << i;
    }
    // The last band is cut short at 18 kHz: 109 bands in all.
    EXPECT_LT(7.0 * std::asinh(b.upper[BAND_COUNT - 1] / 650.0) - 7.0 * std::asinh(b.lower[BAND_COUNT - 1] / 650.0),
              0.25);
}

TEST(CompareEar, GroupingGivesEachBandItsShareOfEveryLine) {
    const ear_tables& t = tables();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> energy(0.0, 1e6);
    bin_array power;
    for (double& p : power)
        p = energy(gen);
    band_array bands;
    group_into_bands(t, power.data(), bands.data());
    // Line k covers (k -+ 1/2) * 48000 / 2048 Hz; a band takes the part of
    // each line inside its edges.
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        double expected = 0.0;
        for (size_t k = 0; k < BIN_COUNT; ++k) {
            const double lo = std::max(t.bands.lower[i], (static_cast<double>(k) - 0.5) * LINE_HZ);
            const double hi = std::min(t.bands.upper[i], (static_cast<double>(k) + 0.5) * LINE_HZ);
            if (hi > lo) expected += power[k] * (hi - lo) / LINE_HZ;
        }
        EXPECT_NEAR(bands[i], expected, 1e-9 * expected) << "band " << i;
    }
    // A silent spectrum leaves every band at the floor.
    power.fill(0.0);
    group_into_bands(t, power.data(), bands.data());
    for (double v : bands)
        EXPECT_EQ(v, BAND_FLOOR);
}

TEST(CompareEar, SpreadingMatchesTheDirectSumOverAllBands) {
    const ear_tables& t = tables();
    // E_s[k] = (sum_j E_line(j, k)^0.4)^(1/0.4) / B_s[k], where band j spreads
    // its energy with 27 dB/Bark downwards and 24 + 230 Hz/fc - 0.2 L dB/Bark
    // upwards, normalised to its own energy, and B_s is the same for 0 dB in
    // every band.
    auto direct = [&](const band_array& e) {
        band_array out;
        for (size_t k = 0; k < BAND_COUNT; ++k) {
            double sum = 0.0;
            for (size_t j = 0; j < BAND_COUNT; ++j) {
                const double su = 24.0 + 230.0 / t.bands.centre[j] - 0.2 * 10.0 * std::log10(e[j]);
                auto spread_db = [&](size_t to) {
                    const double dz = 0.25 * (static_cast<double>(to) - static_cast<double>(j));
                    return to < j ? 27.0 * dz : -su * dz;
                };
                double whole = 0.0;
                for (size_t m = 0; m < BAND_COUNT; ++m)
                    whole += std::pow(10.0, spread_db(m) / 10.0);
                sum += std::pow(e[j] * std::pow(10.0, spread_db(k) / 10.0) / whole, 0.4);
            }
            out[k] = std::pow(sum, 2.5);
        }
        return out;
    };
    band_array flat;
    flat.fill(1.0);
    const band_array norm = direct(flat);
    for (unsigned seed : {1u, 2u, 3u}) {
        const band_array e = random_levels(seed, 0.0, 100.0);
        band_array got;
        spread_bands(t, e.data(), got.data());
        const band_array want = direct(e);
        for (size_t k = 0; k < BAND_COUNT; ++k)
            EXPECT_NEAR(got[k], want[k] / norm[k], 1e-9 * want[k] / norm[k]) << "seed " << seed << " band " << k;
    }
    // A flat 0 dB pattern stays itself.
    band_array got;
    spread_bands(t, flat.data(), got.data());
    for (double v : got)
        EXPECT_NEAR(v, 1.0, 1e-12);
}

TEST(CompareEar, ForwardMaskingFollowsTheFirstOrderSmoother) {
    const ear_tables& t = tables();
    // a = exp(-1024 / (48000 tau)), tau = 8 ms + (100 Hz / fc) (30 ms - 8 ms).
    for (size_t k : {0u, 20u, 108u}) {
        const double tau = 0.008 + 100.0 / t.bands.centre[k] * 0.022;
        EXPECT_NEAR(t.forward_masking[k], std::exp(-1024.0 / (48000.0 * tau)), 1e-12) << "band " << k;
        const double tau_slow = 0.008 + 100.0 / t.bands.centre[k] * 0.042;
        EXPECT_NEAR(t.adaptation[k], std::exp(-1024.0 / (48000.0 * tau_slow)), 1e-12) << "band " << k;
    }
    // A burst of 5 frames at E, then silence: during the burst the output is
    // the input; after it the smoothed burst E (1 - a^5) a^m decays.
    band_array state{}, in, out;
    const double e = 1e6;
    for (int n = 0; n < 12; ++n) {
        in.fill(n < 5 ? e : 0.0);
        smooth_in_time(t.forward_masking.data(), in.data(), state.data(), out.data());
        for (size_t k : {0u, 50u, 108u}) {
            const double a = t.forward_masking[k];
            const double want = n < 5 ? e : e * (1.0 - std::pow(a, 5)) * std::pow(a, n - 4);
            EXPECT_NEAR(out[k], want, 1e-9 * e) << "frame " << n << " band " << k;
        }
    }
}

TEST(CompareEar, FullScaleSineReadsThePlaybackLevel) {
    // A full-scale sine at 1019.5 Hz peaks at 92 dB SPL in its loudest line;
    // one at half amplitude 6 dB lower.
    pair_transform transform;
    frame_spectrum a, b;
    std::vector<double> full(FRAME_LENGTH), half(FRAME_LENGTH);
    for (double phase : {0.0, 1.0, 2.5}) {
        for (size_t i = 0; i < FRAME_LENGTH; ++i) {
            full[i] = std::sin(2.0 * std::numbers::pi * 1019.5 * static_cast<double>(i) / MODEL_RATE + phase);
            half[i] = 0.5 * full[i];
        }
        transform.run(full.data(), half.data(), a, b);
        double peak_a = 0.0, peak_b = 0.0;
        for (size_t k = 0; k < BIN_COUNT; ++k) {
            peak_a = std::max(peak_a, a.power[k]);
            peak_b = std::max(peak_b, b.power[k]);
        }
        EXPECT_NEAR(10.0 * std::log10(peak_a), 92.0, 0.01) << "phase " << phase;
        EXPECT_NEAR(10.0 * std::log10(peak_b), 92.0 - 20.0 * std::log10(2.0), 0.01) << "phase " << phase;
    }
}

TEST(CompareEar, DetectionProbabilityIsOneHalfOneStepAway) {
    // The step s(L) at the mean level L = 0.3 max(R, T) + 0.7 T; p = 1 -
    // 2^-(|e|/s)^b with b = 4 for a loss (e = R - T > 0), 6 for an addition.
    auto step = [](double l) {
        return 5.95072 * std::pow(6.39468 / l, 1.71332) + 9.01033e-11 * std::pow(l, 4) + 5.05622e-6 * std::pow(l, 3) -
               0.00102438 * l * l + 0.0550197 * l - 0.198719;
    };
    const struct {
        double ref_db, test_db;
    } cases[] = {{60.0, 58.0}, {60.0, 63.0}, {30.0, 20.0}, {80.0, 80.5}, {45.0, 45.0}};
    for (const auto& c : cases) {
        double p = 0.0, q = 0.0;
        detect_band(c.ref_db, c.test_db, p, q);
        const double l = 0.3 * std::max(c.ref_db, c.test_db) + 0.7 * c.test_db;
        const double e = c.ref_db - c.test_db;
        const double b = e > 0.0 ? 4.0 : 6.0;
        EXPECT_NEAR(
            p,
            1.0 - std::pow(10.0, -std::pow(std::pow(10.0, std::log10(std::log10(2.0)) / b) / step(l) * std::abs(e), b)),
            1e-12)
            << c.ref_db << " / " << c.test_db;
        EXPECT_NEAR(q, std::abs(std::trunc(e)) / step(l), 1e-12) << c.ref_db << " / " << c.test_db;
    }
    // Exactly one step apart: one half.
    const double s = step(0.3 * 70.0 + 0.7 * (70.0 - 0.0));
    double p = 0.0, q = 0.0;
    detect_band(70.0 + s, 70.0, p, q);
    EXPECT_NEAR(p, 0.5, 0.02);
    // Below 0 dB nothing is heard.
    detect_band(-5.0, -20.0, p, q);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 0.0);
}

TEST(CompareEar, HarmonicStructureSeesPeriodicErrorsOnly) {
    // Equal spectra have no error structure; an error that ripples with a
    // period of 16 lines scores far higher than a random one of the same size.
    harmonic_analysis h;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> level(1.0, 1e6), jitter(-1.0, 1.0);
    bin_array ref, periodic, random;
    for (size_t k = 0; k < BIN_COUNT; ++k) {
        ref[k] = level(gen);
        periodic[k] = ref[k] * std::exp(std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 16.0));
        random[k] = ref[k] * std::exp(jitter(gen) * std::sqrt(1.5));
    }
    EXPECT_EQ(h.run(ref, ref), 0.0);
    const double p = h.run(ref, periodic), r = h.run(ref, random);
    EXPECT_GT(p, 10.0 * r) << "periodic " << p << ", random " << r;
}

TEST(CompareEar, TransformsMatchTheDirectSum) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (size_t n : {2u, 8u, 64u, 2048u}) {
        std::vector<std::complex<double>> x(n), y(n);
        std::vector<double> real(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = {u(gen), u(gen)};
            real[i] = u(gen);
        }
        y = x;
        complex_fft(n).forward(y.data());
        std::vector<std::complex<double>> spectrum(n / 2 + 1);
        real_fft(n).forward(real.data(), spectrum.data());
        for (size_t k = 0; k < n; k += (n > 64 ? 97 : 1)) {
            std::complex<double> want = 0.0, want_real = 0.0;
            for (size_t i = 0; i < n; ++i) {
                const std::complex<double> e =
                    std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * i % n) / static_cast<double>(n));
                want += x[i] * e;
                want_real += real[i] * e;
            }
            EXPECT_LT(std::abs(y[k] - want), 1e-9 * static_cast<double>(n)) << n << " points, line " << k;
            if (k <= n / 2) {
                EXPECT_LT(std::abs(spectrum[k] - want_real), 1e-9 * static_cast<double>(n))
                    << n << " points, line " << k;
            }
        }
        // The inverse undoes the forward transform, scaled by n.
        complex_fft(n).inverse(y.data());
        for (size_t i = 0; i < n; ++i)
            EXPECT_LT(std::abs(y[i] / static_cast<double>(n) - x[i]), 1e-12) << n;
    }
}
