// Separate instances on different threads at the same time produce exactly
// what each produces alone, and the settings checks may run beside them: the
// library keeps no mutable global state. Meant to run under ThreadSanitizer
// too (label "tsan"); see tests/conformance.cmake for that build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "conformance_signal.hpp"
#include "determinism_util.hpp"

namespace {

struct setting_case {
    int layer, mode, index, crc, psy, rate;
};

// Both layers and both models, each channel layout, all three rates.
const setting_case cases[] = {
    {2, 1, 10, 1, 2, 44100}, {2, 0, 8, 0, 1, 48000}, {2, 3, 5, 1, 1, 32000}, {2, 2, 12, 0, 2, 48000},
    {1, 1, 12, 1, 1, 44100}, {1, 0, 8, 0, 2, 32000}, {1, 3, 6, 1, 2, 48000}, {1, 2, 14, 0, 1, 44100},
};
constexpr size_t CASES = sizeof cases / sizeof cases[0];
constexpr unsigned THREADS = 4;

mpeg_a_settings settings_of(const setting_case& c) {
    mpeg_a_settings s{};
    lyraEncDefaults(&s, 0);
    s.layer = c.layer;
    s.mode = c.mode;
    s.bitrate_index = c.index;
    s.crc = c.crc;
    s.psych_model = c.psy;
    return s;
}

std::string describe(const setting_case& c) {
    return "layer " + std::to_string(c.layer) + " mode " + std::to_string(c.mode) + " index " +
           std::to_string(c.index) + " crc " + std::to_string(c.crc) + " psy " + std::to_string(c.psy) + " rate " +
           std::to_string(c.rate);
}

TEST(DeterminismThreads, SimultaneousInstancesMatchSerialOutput) {
    std::vector<std::vector<int16_t>> input(CASES);
    std::vector<determinism::output> serial(CASES);
    for (size_t i = 0; i < CASES; ++i) {
        input[i] = conformance::mixed(cases[i].mode == 3 ? 1 : 2, cases[i].rate, 37, static_cast<unsigned>(i));
        serial[i] = determinism::run_fresh(settings_of(cases[i]), cases[i].rate, input[i]);
        ASSERT_EQ(serial[i].put_result, 0) << describe(cases[i]);
    }

    // Half of the streams run on instances made here and handed to a worker,
    // the other half on instances each worker makes itself.
    std::vector<std::vector<audio_encoder*>> handed(THREADS, std::vector<audio_encoder*>(CASES, nullptr));
    for (unsigned t = 0; t < THREADS; ++t)
        for (size_t k = 0; k < CASES; k += 2) {
            const setting_case& c = cases[(k + t) % CASES];
            const mpeg_a_settings s = settings_of(c);
            handed[t][k] = lyraEncNew(nullptr, &s, 0, 0, c.rate);
            ASSERT_NE(handed[t][k], nullptr);
        }

    std::vector<std::vector<determinism::output>> got(THREADS, std::vector<determinism::output>(CASES));
    std::atomic<bool> encoding{true};
    std::atomic<long> checks_failed{0};
    std::latch start(THREADS + 1);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < THREADS; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each worker takes the cases in its own order, with its own chunk
            // and buffer sizes.
            const std::vector<size_t> chunks = {131 * t + 1, 4096 + 7 * t};
            for (size_t k = 0; k < CASES; ++k) {
                const size_t i = (k + t) % CASES;
                const int32_t buffer = 512 + 977 * static_cast<int32_t>(t);
                if (handed[t][k]) {
                    got[t][i] = determinism::run_stream(handed[t][k], input[i], chunks, buffer);
                } else {
                    got[t][i] = determinism::run_fresh(settings_of(cases[i]), cases[i].rate, input[i], chunks, buffer);
                }
            }
        });
    // The checks and the defaults beside the encoders.
    std::thread checker([&] {
        start.arrive_and_wait();
        mpeg_a_settings s;
        do {
            for (int32_t video_type : {0, VIDEO_TYPE_DVD, VIDEO_TYPE_VCD}) {
                lyraEncDefaults(&s, video_type);
                if (lyraEncCheckSettings(&s, video_type, video_type == VIDEO_TYPE_VCD ? 44100 : 48000) != 0)
                    ++checks_failed;
                s.layer = 3;
                if (lyraEncCheckSettings(&s, video_type, 48000) != CHECK_ERR_LAYER) ++checks_failed;
            }
        } while (encoding.load());
    });
    for (auto& w : workers)
        w.join();
    encoding.store(false);
    checker.join();
    for (auto& row : handed)
        for (audio_encoder* e : row)
            lyraEncFree(e);

    EXPECT_EQ(checks_failed.load(), 0);
    for (unsigned t = 0; t < THREADS; ++t)
        for (size_t i = 0; i < CASES; ++i)
            EXPECT_EQ(determinism::difference(serial[i], got[t][i]), "") << describe(cases[i]) << ", thread " << t;
}

} // namespace
