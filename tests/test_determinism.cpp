// The output depends on the settings, the sample rate and the PCM only: not
// on how the host cuts the input into lyraEncPutBytes calls (down to single
// bytes, with a value's two bytes in different calls), not on the size of the
// buffers its stream lends, not on what the instance encoded before, and not
// on other instances used in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "conformance_check.hpp"
#include "conformance_signal.hpp"
#include "determinism_util.hpp"
#include "encode_util.hpp"
#include "test_seed.hpp"

namespace {

struct setting_case {
    int layer, mode, index, crc, psy, rate;
};

// Both layers and models, every channel layout, CRC on and off, all rates.
const setting_case cases[] = {
    {2, 1, 10, 1, 2, 44100}, {2, 3, 10, 0, 1, 48000}, {1, 0, 8, 1, 2, 32000},
    {1, 1, 12, 0, 1, 44100}, {2, 2, 11, 1, 1, 44100}, {1, 3, 6, 0, 2, 48000},
};

mpeg_a_settings settings_of(const setting_case& c) {
    return e2e::settings(c.layer, c.mode, c.index, c.crc, c.psy);
}

std::string describe(const setting_case& c) {
    return conformance::label(settings_of(c), c.rate);
}

int channels_of(const setting_case& c) {
    return c.mode == 3 ? 1 : 2;
}

// One frame's worth of input in bytes.
size_t frame_unit(const setting_case& c) {
    return (c.layer == 1 ? 384u : 1152u) * static_cast<size_t>(channels_of(c)) * 2;
}

std::vector<int16_t> material(const setting_case& c, unsigned seed = 1) {
    return conformance::mixed(channels_of(c), c.rate, 37, seed);
}

TEST(Determinism, IdenticalWhateverTheChunkSizes) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> odd(0, 2000), any(0, 6000);
    for (const setting_case& c : cases) {
        const auto pcm = material(c);
        const auto whole = determinism::run_fresh(settings_of(c), c.rate, pcm);
        ASSERT_EQ(whole.put_result, 0) << describe(c);
        ASSERT_FALSE(whole.bytes.empty());
        const size_t unit = frame_unit(c);
        std::vector<size_t> random_odd, random_any;
        for (int i = 0; i < 64; ++i)
            random_odd.push_back(2 * odd(rng) + 1); // odd sizes 1..4001
        for (int i = 0; i < 64; ++i)
            random_any.push_back(any(rng)); // with some empty calls
        random_any.push_back(1);
        const std::vector<std::pair<const char*, std::vector<size_t>>> schedules = {
            {"1 byte", {1}},
            {"2 bytes", {2}},
            {"3 bytes", {3}},
            {"4607 bytes", {4607}},
            {"a frame less one byte, a frame and one byte", {unit - 1, unit + 1}},
            {"a frame and one byte, then 1 byte", {unit + 1, 1}},
            {"random odd sizes", random_odd},
            {"random sizes", random_any},
        };
        for (const auto& [name, chunks] : schedules) {
            const auto got = determinism::run_fresh(settings_of(c), c.rate, pcm, chunks);
            EXPECT_EQ(determinism::difference(whole, got), "") << describe(c) << ", chunks: " << name;
        }
    }
}

TEST(Determinism, IdenticalWhateverTheOutputBufferSize) {
    for (const setting_case& c : cases) {
        const auto pcm = material(c);
        const auto ref = determinism::run_fresh(settings_of(c), c.rate, pcm);
        // Smaller than a header, smaller than the packers' reservation, exactly the
        // largest frame, and larger than the whole stream.
        for (int32_t size : {1, 3, 100, 1024, 1728, 1 << 20}) {
            const auto got = determinism::run_fresh(settings_of(c), c.rate, pcm, {}, size);
            EXPECT_EQ(determinism::difference(ref, got), "") << describe(c) << ", buffers of " << size << " bytes";
        }
    }
}

TEST(Determinism, RepeatedStreamsOnOneInstance) {
    for (const setting_case& c : cases) {
        SCOPED_TRACE(describe(c));
        const mpeg_a_settings s = settings_of(c);
        const auto a = material(c, 1), b = material(c, 2);
        const auto fresh_a = determinism::run_fresh(s, c.rate, a);
        const auto fresh_b = determinism::run_fresh(s, c.rate, b);
        ASSERT_NE(determinism::difference(fresh_a, fresh_b), ""); // the two inputs really differ
        audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, c.rate);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(determinism::difference(determinism::run_stream(enc, a, {}), fresh_a), "") << "first stream";
        EXPECT_EQ(determinism::difference(determinism::run_stream(enc, b, {}), fresh_b), "") << "second stream";
        EXPECT_EQ(determinism::difference(determinism::run_stream(enc, a, {}), fresh_a), "") << "third stream";
        // A stream that ends with a lone byte pending, and one abandoned in the
        // middle of a frame with a lone byte pending: neither leaves a trace.
        EXPECT_EQ(determinism::difference(determinism::run_stream(enc, a, {777}, 8192, determinism::ending::done, 1),
                                          fresh_a),
                  "")
            << "stream with a lone last byte";
        const std::vector<int16_t> part(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 3));
        determinism::run_stream(enc, part, {1001}, 8192, determinism::ending::abort, 1);
        EXPECT_EQ(determinism::difference(determinism::run_stream(enc, a, {}), fresh_a), "")
            << "stream after an abandoned one";
        lyraEncFree(enc);
    }
}

// All instances alive at once, each call to one followed by a call to the
// next, in chunks of different sizes per instance.
TEST(Determinism, InstancesInterleavedOnOneThread) {
    struct running {
        audio_encoder* enc = nullptr;
        std::unique_ptr<test_host::recording_stream> stream;
        std::vector<uint8_t> input;
        size_t off = 0, chunk = 0;
    };
    std::vector<running> all;
    std::vector<determinism::output> solo;
    size_t chunk = 997;
    for (const setting_case& c : cases) {
        for (unsigned seed : {1u, 2u}) { // two instances of each setting, on different input
            const mpeg_a_settings s = settings_of(c);
            const auto pcm = material(c, seed);
            solo.push_back(determinism::run_fresh(s, c.rate, pcm));
            running r;
            r.enc = lyraEncNew(nullptr, &s, 0, 0, c.rate);
            ASSERT_NE(r.enc, nullptr);
            r.stream = std::make_unique<test_host::recording_stream>();
            r.stream->size = 4096;
            r.stream->record_calls = false;
            ASSERT_EQ(lyraEncInit(r.enc, &r.stream->base), 0);
            r.input.resize(pcm.size() * 2);
            std::memcpy(r.input.data(), pcm.data(), r.input.size());
            r.chunk = chunk;
            chunk += 770;
            all.push_back(std::move(r));
        }
    }
    for (bool more = true; more;) {
        more = false;
        for (running& r : all) {
            if (r.off >= r.input.size()) continue;
            const size_t n = std::min(r.chunk, r.input.size() - r.off);
            ASSERT_EQ(lyraEncPutBytes(r.enc, r.input.data() + r.off, static_cast<uint32_t>(n)), 0);
            r.off += n;
            more = true;
        }
    }
    for (size_t i = 0; i < all.size(); ++i) {
        lyraEncDone(all[i].enc, 0);
        lyraEncFree(all[i].enc);
        determinism::output got;
        got.init_result = 0;
        got.put_result = 0;
        got.bytes = all[i].stream->output;
        got.ends = all[i].stream->frame_ends();
        got.headers = all[i].stream->frame_headers();
        EXPECT_EQ(determinism::difference(solo[i], got), "") << describe(cases[i / 2]) << ", instance " << i;
    }
}

} // namespace
