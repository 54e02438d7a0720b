// Hosts that bend the rules: buffer sizes that change from call to call
// (growing, or shrinking below the size given at open, down to one byte),
// marks that are slow or do nothing, lookups that answer only some names,
// a commit that is short just once, and calls out of order. The library must
// never write past a lent buffer (every buffer is a heap block of exactly
// the size asked for, so the sanitizer build catches an overrun), and as
// long as nothing failed the bytes must be those of an ordinary host.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encode_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "test_host.hpp"
#include "test_seed.hpp"

using namespace test_host;

namespace {

struct material {
    const char* name;
    mpeg_a_settings settings;
    int32_t rate;
    size_t frames; // samples per channel, as frames of the layer
};

// Large and small frames of both layers; 32 kHz 384 kbit/s Layer II and
// 32 kHz 448 kbit/s Layer I give the longest frames there are.
const material MATERIALS[] = {
    {"Layer II stereo CRC 32 kHz 384 kbit/s", e2e::settings(2, 0, 14, 1, 2), 32000, 3},
    {"Layer II joint stereo 44.1 kHz 192 kbit/s", e2e::settings(2, 1, 10, 0, 1), 44100, 4},
    {"Layer II mono 48 kHz 64 kbit/s", e2e::settings(2, 3, 4, 1, 1), 48000, 3},
    {"Layer I joint stereo CRC 32 kHz 448 kbit/s", e2e::settings(1, 1, 14, 1, 1), 32000, 5},
    {"Layer I dual channel 44.1 kHz 128 kbit/s", e2e::settings(1, 2, 4, 1, 2), 44100, 4},
};

size_t spf(const mpeg_a_settings& s) {
    return s.layer == 1 ? 384 : 1152;
}
int channels(const mpeg_a_settings& s) {
    return s.mode == 3 ? 1 : 2;
}

std::vector<int16_t> pcm_of(const material& m) {
    // A partial last frame, so that lyraEncDone has one more to write.
    return e2e::sweep(channels(m.settings), spf(m.settings) * m.frames + 100, m.rate, 0.7);
}

// Encodes through a recording stream with the given buffer_size answers,
// feeding the input in `chunk`-byte calls (0: one call).
std::vector<uint8_t> encode_with_sizes(const material& m, const std::vector<int16_t>& pcm,
                                       const std::vector<int32_t>& sizes, size_t chunk = 0) {
    audio_encoder* enc = lyraEncNew(nullptr, &m.settings, 0, 0, m.rate);
    EXPECT_NE(enc, nullptr);
    if (!enc) return {};
    recording_stream stream;
    stream.record_calls = false;
    stream.size_script = sizes;
    EXPECT_EQ(lyraEncInit(enc, &stream.base), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2;
    if (chunk == 0) chunk = total;
    for (size_t off = 0; off < total; off += chunk)
        EXPECT_EQ(lyraEncPutBytes(enc, bytes + off, static_cast<uint32_t>(std::min(chunk, total - off))), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    lyraEncFree(enc);
    return stream.output;
}

std::vector<int32_t> repeat(std::vector<int32_t> head, int32_t value, size_t count) {
    head.insert(head.end(), count, value);
    return head;
}

} // namespace

TEST(HostileHosts, ChangingBufferSizesNeverOverrunAndKeepTheBytes) {
    const unsigned seed = test_instance::test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (const material& m : MATERIALS) {
        SCOPED_TRACE(m.name);
        const auto pcm = pcm_of(m);
        const auto reference = e2e::encode(m.settings, m.rate, pcm).bytes;
        ASSERT_FALSE(reference.empty());
        ASSERT_EQ(e2e::decode(reference).errors, 0);

        std::vector<int32_t> growing = {3};
        for (int i = 1; i < 400; ++i)
            growing.push_back(3 + 29 * i);
        std::vector<int32_t> shrinking = {4096};
        for (int32_t v = 2000; v > 0; v = v * 2 / 3)
            shrinking.push_back(v);
        std::vector<int32_t> zigzag = {1500};
        for (int i = 0; i < 300; ++i)
            zigzag.push_back(i % 2 ? 1 : 1499 - 5 * i);
        std::vector<int32_t> random = {static_cast<int32_t>(1 + rng() % 3000)};
        for (int i = 0; i < 3000; ++i)
            random.push_back(static_cast<int32_t>(1 + rng() % (rng() % 2 ? 8 : 2500)));

        const struct {
            const char* what;
            std::vector<int32_t> sizes;
        } scripts[] = {
            {"growing from 3 bytes", growing},
            {"shrinking from 4096 to 1 byte", shrinking},
            {"zigzag between 1 byte and large", zigzag},
            {"1 byte after 4096 at open", repeat({4096}, 1, 1)},
            {"1 byte throughout", {1}},
            {"smaller than a header after 1728 at open", repeat({1728}, 3, 1)},
            {"random", random},
        };
        for (const auto& script : scripts) {
            EXPECT_EQ(encode_with_sizes(m, pcm, script.sizes), reference) << script.what;
        }
        // Random input call sizes on top of random buffer sizes.
        EXPECT_EQ(encode_with_sizes(m, pcm, random, 1 + rng() % 3001), reference) << "random with chunks";
    }
}

namespace {

int slow_mark(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return recording_stream::mark_cb(s, pos, code, rec, n);
}
// Takes no notice of the event and answers nonsense: the result is ignored.
int silent_mark(out_stream*, int32_t, uint32_t, const void*, int32_t) {
    return -123456;
}

} // namespace

TEST(HostileHosts, SlowOrIdleMarksDoNotChangeTheStream) {
    for (const material& m : {MATERIALS[0], MATERIALS[3]}) {
        SCOPED_TRACE(m.name);
        const auto pcm = pcm_of(m);
        const auto reference = e2e::encode(m.settings, m.rate, pcm).bytes;
        for (auto* mark_fn : {&slow_mark, &silent_mark}) {
            audio_encoder* enc = lyraEncNew(nullptr, &m.settings, 0, 0, m.rate);
            ASSERT_NE(enc, nullptr);
            recording_stream stream;
            stream.base.mark = mark_fn;
            ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
            EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
            EXPECT_EQ(lyraEncDone(enc, 0), 0);
            lyraEncFree(enc);
            EXPECT_EQ(stream.output, reference);
            if (mark_fn == &slow_mark) {
                EXPECT_EQ(stream.frame_ends().size(), m.frames + 1);
            }
        }
    }
}

namespace {

const char* const RESOURCE_NAMES[6] = {"malloc", "free", "err_printf", "prg_printf", "wrn_printf", "inf_printf"};
unsigned answered_mask = 0;

void* subset_lookup(const char* name) {
    for (unsigned i = 0; i < 6; ++i)
        if (std::string(name) == RESOURCE_NAMES[i]) {
            if (answered_mask & (1u << i)) return full_lookup(name);
            lookups().push_back(name);
            return nullptr;
        }
    lookups().push_back(name);
    return nullptr;
}

bool answered(const char* name) {
    for (unsigned i = 0; i < 6; ++i)
        if (std::string(name) == RESOURCE_NAMES[i]) return answered_mask & (1u << i);
    return false;
}

} // namespace

TEST(HostileHosts, LookupsAnsweringAnySubsetOfNames) {
    const material& m = MATERIALS[3];
    const auto pcm = pcm_of(m);
    const auto reference = e2e::encode(m.settings, m.rate, pcm).bytes;
    const std::vector<std::string> order = {"err_printf", "malloc",     "free",      "err_printf",
                                            "prg_printf", "wrn_printf", "inf_printf"};
    for (answered_mask = 0; answered_mask < 64; ++answered_mask) {
        SCOPED_TRACE("answered names mask " + std::to_string(answered_mask));
        reset();
        audio_encoder* enc = lyraEncNew(&subset_lookup, &m.settings, 0, 0, m.rate);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(lookups(), order);
        // A normal stream: the same bytes whatever the host answered.
        recording_stream good;
        good.record_calls = false;
        ASSERT_EQ(lyraEncInit(enc, &good.base), 0);
        EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
        EXPECT_EQ(lyraEncDone(enc, 0), 0);
        EXPECT_EQ(good.output, reference);
        // A failing stream: the error goes to the host's err_printf if it gave one.
        recording_stream bad;
        bad.size = 0;
        ASSERT_EQ(lyraEncInit(enc, &bad.base), 0);
        EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 2);
        EXPECT_EQ(lyraEncDone(enc, 0), 0);
        lyraEncFree(enc);

        EXPECT_EQ(texts("err_printf").size(), answered("err_printf") ? 1u : 0u);
        // Two streams' statistics.
        EXPECT_EQ(texts("inf_printf").size(), answered("inf_printf") ? 2u : 0u);
        EXPECT_TRUE(texts("prg_printf").empty());
        EXPECT_TRUE(texts("wrn_printf").empty());
        // The host's allocator only as a pair; otherwise the C library's pair.
        const bool pair = answered("malloc") && answered("free");
        EXPECT_EQ(allocs().mallocs, pair ? 1 : 0);
        EXPECT_EQ(allocs().frees, pair ? 1 : 0);
    }
}

TEST(HostileHosts, CommitShortOnlyOnceFailsTheRestOfThatStreamOnly) {
    const material& m = MATERIALS[1];
    const size_t values = spf(m.settings) * static_cast<size_t>(channels(m.settings));
    const auto pcm = e2e::sweep(2, spf(m.settings) * 4, m.rate, 0.5);
    const auto reference = e2e::encode(m.settings, m.rate, pcm).bytes;
    reset();
    audio_encoder* enc = lyraEncNew(&full_lookup, &m.settings, 0, 0, m.rate);
    ASSERT_NE(enc, nullptr);
    recording_stream first;
    first.size = 200;
    first.fail_commit_at = 3; // inside frame 1: later commits all take everything
    ASSERT_EQ(lyraEncInit(enc, &first.base), 0);
    const auto* p = pcm.data();
    EXPECT_EQ(lyraEncPutBytes(enc, p, static_cast<uint32_t>(values * 2)), 0);
    const size_t delivered = first.output.size();
    for (int f = 1; f < 4; ++f)
        EXPECT_EQ(lyraEncPutBytes(enc, p + values * static_cast<size_t>(f), static_cast<uint32_t>(values * 2)), 2);
    EXPECT_EQ(first.output.size(), delivered); // nothing after the failure
    EXPECT_EQ(texts("err_printf").size(), 3u);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    // The next stream on the same instance starts clean.
    recording_stream second;
    second.size = 200;
    ASSERT_EQ(lyraEncInit(enc, &second.base), 0);
    EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(second.output, reference);
    EXPECT_EQ(texts("err_printf").size(), 3u);
    lyraEncFree(enc);
    EXPECT_EQ(allocs().mallocs, allocs().frees);
}

TEST(HostileHosts, CallsOutOfOrderAreRefusedOrHarmless) {
    const material& m = MATERIALS[1];
    const auto pcm = pcm_of(m);
    const auto reference = e2e::encode(m.settings, m.rate, pcm).bytes;
    const auto put_all = [&](audio_encoder* enc) {
        return lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
    };
    reset();
    audio_encoder* enc = lyraEncNew(&full_lookup, &m.settings, 0, 0, m.rate);
    ASSERT_NE(enc, nullptr);

    // Input before any stream, and after the end of one, is refused without a call to anyone.
    EXPECT_EQ(put_all(enc), 2);
    EXPECT_EQ(lyraEncPutBytes(enc, nullptr, 0), 2);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    recording_stream first;
    ASSERT_EQ(lyraEncInit(enc, &first.base), 0);
    EXPECT_EQ(put_all(enc), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(first.output, reference);
    const size_t calls = first.calls.size();
    const size_t logged = messages().size();
    EXPECT_EQ(put_all(enc), 2);
    EXPECT_EQ(lyraEncPutBytes(enc, nullptr, 0), 2);
    EXPECT_EQ(lyraEncDone(enc, 0), 0); // a second end does nothing
    EXPECT_EQ(lyraEncDone(enc, 1), 0);
    EXPECT_EQ(first.calls.size(), calls);
    EXPECT_EQ(messages().size(), logged);

    // A second start without an end: the first stream hears nothing more,
    // and the new one is exactly a fresh stream.
    recording_stream second;
    ASSERT_EQ(lyraEncInit(enc, &second.base), 0);
    EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), 1000), 0); // some samples pending
    recording_stream third;
    ASSERT_EQ(lyraEncInit(enc, &third.base), 0);
    const size_t second_calls = second.calls.size();
    EXPECT_EQ(put_all(enc), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(second.calls.size(), second_calls);
    EXPECT_EQ(third.output, reference);

    // A start refused for want of a stream ends whatever stream was running.
    recording_stream fourth;
    ASSERT_EQ(lyraEncInit(enc, &fourth.base), 0);
    EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), 1000), 0);
    EXPECT_EQ(lyraEncInit(enc, nullptr), 2);
    const size_t fourth_calls = fourth.calls.size();
    EXPECT_EQ(put_all(enc), 2);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(fourth.calls.size(), fourth_calls);

    // A start whose set-up fails (a rate without a header code, which
    // lyraEncNew never lets through) also leaves nothing to write to.
    enc->sample_rate = 11025;
    recording_stream fifth;
    EXPECT_EQ(lyraEncInit(enc, &fifth.base), 2);
    EXPECT_EQ(put_all(enc), 2);
    EXPECT_EQ(lyraEncPutBytes(enc, nullptr, 0), 2);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_TRUE(fifth.output.empty());
    enc->sample_rate = m.rate;
    recording_stream sixth;
    ASSERT_EQ(lyraEncInit(enc, &sixth.base), 0);
    EXPECT_EQ(put_all(enc), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(sixth.output, reference);
    lyraEncFree(enc);
    EXPECT_EQ(allocs().mallocs, 1);
    EXPECT_EQ(allocs().frees, 1);
}
