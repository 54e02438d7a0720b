// A guard on the signal path: the decoded SNR of the sine and the sweep for
// each layer and model (1, 2 and 3), 44.1 kHz stereo, stays above floors set from the
// figures measured when the guard was written, less 1.5 dB (rounded down to
// half a dB). A change of the filterbank, the models, the allocation or the
// quantisers that costs quality fails here; a change that gains quality may
// raise the floors.
//
// Measured (lyraenc_quality_report, 2 s of each signal at -6 dBFS), in dB:
//   Layer II 192 kbit/s  model 1: sine 90.08, sweep 45.59
//                        model 2: sine 87.29, sweep 54.83
//                        model 3: sine 73.91, sweep 24.34
//   Layer I  192 kbit/s  model 1: sine 84.25, sweep 52.54
//                        model 2: sine 84.32, sweep 56.74
//                        model 3: sine 61.53, sweep 20.01
//   Layer I  384 kbit/s  model 1: sine 87.77, sweep 75.19
//                        model 2: sine 87.63, sweep 79.41
//                        model 3: sine 87.40, sweep 42.57
// Model 3, the default, spends its bits where the ear hears them rather than
// on the signal-to-noise ratio, so its floors lie lower; they guard it all
// the same.
#include <gtest/gtest.h>

#include <cstdio>

#include "quality.hpp"

namespace {

struct floor_case {
    int layer, index, psy;
    quality::signal sig;
    double floor_db;
};

const floor_case floors[] = {
    {2, 10, 1, quality::signal::sine, 88.5}, {2, 10, 1, quality::signal::sweep, 44.0},
    {2, 10, 2, quality::signal::sine, 85.5}, {2, 10, 2, quality::signal::sweep, 53.0},
    {1, 6, 1, quality::signal::sine, 82.5},  {1, 6, 1, quality::signal::sweep, 51.0},
    {1, 6, 2, quality::signal::sine, 82.5},  {1, 6, 2, quality::signal::sweep, 55.0},
    {1, 12, 1, quality::signal::sine, 86.0}, {1, 12, 1, quality::signal::sweep, 73.5},
    {1, 12, 2, quality::signal::sine, 86.0}, {1, 12, 2, quality::signal::sweep, 77.5},
    {2, 10, 3, quality::signal::sine, 72.0}, {2, 10, 3, quality::signal::sweep, 22.5},
    {1, 6, 3, quality::signal::sine, 60.0},  {1, 6, 3, quality::signal::sweep, 18.5},
    {1, 12, 3, quality::signal::sine, 85.5}, {1, 12, 3, quality::signal::sweep, 41.0},
};

TEST(QualityGuard, SineAndSweepStayAboveTheirFloors) {
    for (const floor_case& c : floors) {
        const auto m = quality::encode_and_measure(c.sig, e2e::settings(c.layer, 0, c.index, 0, c.psy), 44100);
        const int kbps = c.layer == 1 ? 32 * c.index : 192;
        std::printf("layer %d %3d kbit/s model %d %-5s %6.2f dB (floor %.1f)\n", c.layer, kbps, c.psy,
                    quality::name(c.sig), m.snr_db, c.floor_db);
        EXPECT_EQ(m.errors, 0);
        EXPECT_GT(m.snr_db, c.floor_db) << "layer " << c.layer << " " << kbps << " kbit/s, model " << c.psy << ", "
                                        << quality::name(c.sig);
    }
}

} // namespace
