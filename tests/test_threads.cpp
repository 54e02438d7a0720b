// Separate instances on separate threads share nothing: 32 encoders, each
// with its own settings, material, call sizes and buffer size, run 4 at a
// time on each of 8 threads, interleaving their calls, and every stream must
// be byte for byte what the same encoder gives when run alone. The instances
// use no lookup (the test host's message sinks are one process-wide log);
// the ThreadSanitizer build of this program checks that the library writes
// no shared state.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "encode_util.hpp"
#include "test_host.hpp"

namespace {

struct job {
    mpeg_a_settings settings;
    int32_t rate;
    std::vector<int16_t> pcm;
    size_t chunk;        // bytes per lyraEncPutBytes call
    int32_t buffer_size; // what the stream lends
};

std::vector<job> make_jobs() {
    static const int32_t rates[3] = {32000, 44100, 48000};
    std::vector<job> jobs;
    for (int i = 0; i < 32; ++i) {
        const int layer = 1 + i % 2;
        const int mode = (i / 2) % 4;
        // Index 10 is valid for every layer and mode; vary it a little.
        const int index = mode == 3 ? 4 + i % 5 : 10 + i % 5;
        job j;
        j.settings = e2e::settings(layer, mode, index, (i / 8) % 2, 1 + (i / 4) % 2);
        j.rate = rates[i % 3];
        const int ch = mode == 3 ? 1 : 2;
        const size_t samples = (layer == 1 ? 384 : 1152) * static_cast<size_t>(3 + i % 4) + 17 * static_cast<size_t>(i);
        j.pcm = i % 3 == 0 ? e2e::noise(ch, samples, 0.4, 100 + static_cast<unsigned>(i))
                           : e2e::sweep(ch, samples, j.rate, 0.3 + 0.02 * i);
        j.chunk = 1 + static_cast<size_t>(i) * 397;
        j.buffer_size = i % 4 == 0 ? 64 : 4096;
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// One encoder's stream, advanced one call at a time so that the encoders of
// a thread interleave.
struct running {
    const job* j = nullptr;
    audio_encoder* enc = nullptr;
    test_host::recording_stream stream;
    size_t offset = 0;
    bool failed = false;

    void start(const job& jb) {
        j = &jb;
        enc = lyraEncNew(nullptr, &jb.settings, 0, 0, jb.rate);
        stream.size = jb.buffer_size;
        stream.record_calls = false;
        failed = enc == nullptr || lyraEncInit(enc, &stream.base) != 0;
    }
    // Returns false once the stream has ended.
    bool step() {
        if (failed || enc == nullptr) return false;
        const size_t total = j->pcm.size() * 2;
        if (offset < total) {
            const size_t n = std::min(j->chunk, total - offset);
            failed |= lyraEncPutBytes(enc, reinterpret_cast<const uint8_t*>(j->pcm.data()) + offset,
                                      static_cast<uint32_t>(n)) != 0;
            offset += n;
            return true;
        }
        lyraEncDone(enc, 0);
        lyraEncFree(enc);
        enc = nullptr;
        return false;
    }
};

std::vector<uint8_t> run_alone(const job& j) {
    running r;
    r.start(j);
    while (r.step()) {
    }
    EXPECT_FALSE(r.failed);
    return r.stream.output;
}

} // namespace

TEST(Threads, ThirtyTwoInstancesOnEightThreadsMatchSequentialRuns) {
    const std::vector<job> jobs = make_jobs();
    std::vector<std::vector<uint8_t>> alone;
    for (const job& j : jobs) {
        alone.push_back(run_alone(j));
        ASSERT_FALSE(alone.back().empty());
    }

    constexpr int THREADS = 8;
    std::vector<std::vector<uint8_t>> together(jobs.size());
    std::vector<int> failures(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // Jobs t, t + 8, t + 16 and t + 24, round robin on this thread.
            std::vector<running> mine(jobs.size() / THREADS);
            for (size_t k = 0; k < mine.size(); ++k)
                mine[k].start(jobs[static_cast<size_t>(t) + k * THREADS]);
            for (bool any = true; any;) {
                any = false;
                for (running& r : mine)
                    any |= r.step();
            }
            for (size_t k = 0; k < mine.size(); ++k) {
                const size_t i = static_cast<size_t>(t) + k * THREADS;
                together[i] = mine[k].stream.output;
                failures[i] = mine[k].failed;
            }
        });
    for (auto& th : threads)
        th.join();

    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(failures[i], 0) << "job " << i;
        EXPECT_EQ(together[i], alone[i]) << "job " << i;
    }
}
