// Streams through the public interface: host call order, frame lengths,
// padding, time stamps, chunking, end of stream and write failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encode_util.hpp"
#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "pipeline/gather.hpp"
#include "stream_reader.hpp"
#include "test_host.hpp"
#include "test_seed.hpp"

using namespace test_host;

namespace {

struct session {
    audio_encoder* enc = nullptr;
    recording_stream stream;
    session(const mpeg_a_settings& s, int32_t rate, int32_t buffer_size = 8192) {
        reset();
        enc = lyraEncNew(&full_lookup, &s, 0, 0, rate);
        stream.size = buffer_size;
        EXPECT_NE(enc, nullptr);
        EXPECT_EQ(lyraEncInit(enc, &stream.base), 0);
    }
    ~session() { lyraEncFree(enc); }
    int32_t put(const std::vector<int16_t>& pcm) {
        return lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
    }
};

} // namespace

TEST(Stream, HostCallOrderOverAWholeStream) {
    session t(e2e::settings(2, 0, 10), 48000);
    const auto pcm = e2e::sine(2, 1152 * 2, 440.0, 48000, 0.3);
    EXPECT_EQ(t.put(pcm), 0);
    lyraEncDone(t.enc, 0);
    std::vector<std::string> seq;
    for (const host_call& c : t.stream.calls) {
        switch (c.kind) {
        case call_kind::buffer_size: seq.push_back("size"); break;
        case call_kind::get_buffer: seq.push_back("get"); break;
        case call_kind::commit: seq.push_back("commit " + std::to_string(c.arg)); break;
        case call_kind::mark:
            seq.push_back(std::string(c.code == MARK_FRAME_HEADER ? "header@" : "end@") + std::to_string(c.arg));
            break;
        }
    }
    const std::vector<std::string> expected = {
        "size",                                               // open
        "header@0",   "commit 0",   "size", "get",            // first frame's header
        "commit 576", "size",       "get",  "end@0",          // frame 1 end
        "header@0",   "commit 576", "size", "get",   "end@0", // frame 2
    };
    EXPECT_EQ(seq, expected);
    ASSERT_EQ(t.stream.frame_headers().size(), 2u);
    const header_fields h = t.stream.frame_headers()[0];
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.layer, 2);
    EXPECT_EQ(h.bitrate_index, 10);
    EXPECT_EQ(h.sampling_frequency, 1);
    const auto ends = t.stream.frame_ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].frame_bytes, 576);
    EXPECT_EQ(ends[1].reserved, 0);
    EXPECT_EQ(ends[1].pts_27mhz, 648000);
}

TEST(Stream, FrameLengthsPaddingAndTimeStamps) {
    struct sequence {
        int layer, mode, index, rate;
        std::vector<int32_t> bytes; // expected frame_bytes of the first frames
        std::vector<int64_t> pts;
    };
    const sequence cases[] = {
        {2, 0, 8, 44100, std::vector<int32_t>(17, 418), {0, 705306, 1410612, 2115918}},
        {2, 0, 10, 44100, std::vector<int32_t>(15, 627), {}},
        {2, 0, 11, 44100, {731}, {}},
        {2, 0, 10, 48000, {576, 576, 576, 576}, {0, 648000, 1296000}},
        {1, 0, 12, 48000, std::vector<int32_t>(17, 384), {}},
        {1, 3, 3, 32000, {}, {0, 324000, 648000}},
    };
    for (const sequence& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.layer) + " index " + std::to_string(c.index) + " rate " +
                     std::to_string(c.rate));
        const int channels = c.mode == 3 ? 1 : 2;
        const size_t spf = c.layer == 1 ? 384 : 1152;
        session t(e2e::settings(c.layer, c.mode, c.index), c.rate);
        const auto pcm = e2e::noise(channels, spf * 17, 0.2, 5);
        EXPECT_EQ(t.put(pcm), 0);
        const auto ends = t.stream.frame_ends();
        const auto heads = t.stream.frame_headers();
        ASSERT_EQ(ends.size(), 17u);
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(ends[i].frame_bytes, c.bytes[i]) << "frame " << i;
        for (size_t i = 0; i < c.pts.size(); ++i)
            EXPECT_EQ(ends[i].pts_27mhz, c.pts[i]) << "frame " << i;
        size_t total = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            total += static_cast<size_t>(ends[i].frame_bytes);
            const int kbps = c.layer == 1 ? 32 * c.index : std::vector<int>{0,   32,  48,  56,  64,  80,  96, 112,
                                                                            128, 160, 192, 224, 256, 320, 384}[c.index];
            const int base = (c.layer == 1 ? 12 : 144) * kbps * 1000 / c.rate;
            EXPECT_EQ(ends[i].frame_bytes, (base + heads[i].padding) * (c.layer == 1 ? 4 : 1)) << "frame " << i;
        }
        EXPECT_EQ(total, t.stream.output.size());
        // Every frame is exactly as long as its header says, with no stray bits.
        size_t end = 0;
        EXPECT_EQ(reader::read_stream(t.stream.output, &end).size(), 17u);
        EXPECT_EQ(end, t.stream.output.size());
        EXPECT_TRUE(texts("inf_printf").empty()); // no frame left a partial slot
    }
    // At 192 kbit/s, 44.1 kHz, frames 1 to 15 carry the padding slot and frame 16 does not.
    session t(e2e::settings(2, 0, 10), 44100);
    EXPECT_EQ(t.put(e2e::noise(2, 1152 * 16, 0.2, 1)), 0);
    const auto ends = t.stream.frame_ends();
    ASSERT_EQ(ends.size(), 16u);
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(ends[i].frame_bytes, 627);
    EXPECT_EQ(ends[15].frame_bytes, 626);
}

TEST(Stream, ChunkingAndBufferSizesDoNotChangeTheBytes) {
    const unsigned seed = test_instance::test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const auto& s : {e2e::settings(2, 1, 11, 1), e2e::settings(1, 0, 14, 1), e2e::settings(2, 3, 6, 0, 1)}) {
        const int channels = s.mode == 3 ? 1 : 2;
        auto pcm = e2e::sweep(channels, 1152 * 5 + 333, 44100, 0.5);
        const auto whole = e2e::encode(s, 44100, pcm);
        ASSERT_FALSE(whole.bytes.empty());
        EXPECT_EQ(e2e::encode(s, 44100, pcm, 1).bytes, whole.bytes);
        EXPECT_EQ(e2e::encode(s, 44100, pcm, 4095).bytes, whole.bytes);
        for (int32_t buffer : {1, 2, 3, 7, 100, 1000})
            EXPECT_EQ(e2e::encode(s, 44100, pcm, 0, buffer).bytes, whole.bytes) << buffer;
        // Odd random call sizes, including odd byte counts split across calls.
        audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 44100);
        recording_stream stream;
        stream.record_calls = false;
        ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
        std::mt19937 rng(seed);
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        size_t off = 0;
        while (off < pcm.size() * 2) {
            size_t n = 1 + rng() % 5000;
            n = std::min(n, pcm.size() * 2 - off);
            ASSERT_EQ(lyraEncPutBytes(enc, bytes + off, static_cast<uint32_t>(n)), 0);
            off += n;
        }
        lyraEncDone(enc, 0);
        EXPECT_EQ(stream.output, whole.bytes);
        // A second stream on the same instance gives the same bytes as the first.
        recording_stream second;
        second.record_calls = false;
        ASSERT_EQ(lyraEncInit(enc, &second.base), 0);
        ASSERT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
        lyraEncDone(enc, 0);
        EXPECT_EQ(second.output, whole.bytes);
        lyraEncFree(enc);
    }
}

TEST(Stream, PartialFramesAndTheEndOfAStream) {
    // Not a whole frame: no output, no host call beyond the open.
    {
        session t(e2e::settings(2, 0, 11), 44100);
        const size_t calls_after_open = t.stream.calls.size();
        EXPECT_EQ(t.put(e2e::noise(2, 1000, 0.1, 2)), 0);
        EXPECT_EQ(t.stream.calls.size(), calls_after_open);
        const int16_t odd[1] = {5};
        EXPECT_EQ(lyraEncPutBytes(t.enc, odd, 1), 0); // one byte adds nothing
        EXPECT_EQ(lyraEncPutBytes(t.enc, odd, 0), 0);
        EXPECT_EQ(t.stream.calls.size(), calls_after_open);
        // Done encodes the pending samples as one last frame filled up with zeros.
        lyraEncDone(t.enc, 0);
        EXPECT_EQ(t.stream.frame_ends().size(), 1u);
        const auto inf = texts("inf_printf");
        ASSERT_EQ(inf.size(), 1u);
        EXPECT_EQ(inf[0].rfind("Avg slots/frame = ", 0), 0u);
        EXPECT_NE(inf[0].find("kbps."), std::string::npos);
    }
    // Exactly whole frames: Done encodes none more.
    {
        session t(e2e::settings(2, 3, 10), 48000);
        EXPECT_EQ(t.put(e2e::noise(1, 1152 * 2, 0.1, 3)), 0);
        lyraEncDone(t.enc, 0);
        EXPECT_EQ(t.stream.frame_ends().size(), 2u);
        EXPECT_EQ(texts("inf_printf"),
                  std::vector<std::string>{"Avg slots/frame = 576.000; b/smp = 4.00; br = 192.000 kbps."});
    }
    // No frame at all.
    {
        session t(e2e::settings(2, 0, 11), 44100);
        lyraEncDone(t.enc, 0);
        EXPECT_EQ(texts("inf_printf"), std::vector<std::string>{"Avg slots/frame = no frame encoded"});
        EXPECT_TRUE(t.stream.output.empty());
    }
    // Abandoned: no message, pending samples lost.
    {
        session t(e2e::settings(2, 0, 11), 44100);
        EXPECT_EQ(t.put(e2e::noise(2, 1000, 0.1, 2)), 0);
        lyraEncDone(t.enc, 1);
        EXPECT_TRUE(messages().empty());
        EXPECT_TRUE(t.stream.output.empty());
    }
    // A null buffer completes the pending frame but keeps the stream open.
    {
        session t(e2e::settings(2, 0, 11), 44100);
        EXPECT_EQ(t.put(e2e::noise(2, 100, 0.1, 2)), 0);
        EXPECT_EQ(lyraEncPutBytes(t.enc, nullptr, 0), 0);
        EXPECT_EQ(t.stream.frame_ends().size(), 1u);
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(t.put(e2e::noise(2, 1152, 0.1, 2)), 0);
        EXPECT_EQ(t.stream.frame_ends().size(), 2u);
        lyraEncDone(t.enc, 0);
    }
}

TEST(Stream, AnOddByteWaitsForTheNextCallButNotPastAFlush) {
    const auto first = e2e::noise(2, 300, 0.2, 8);
    const auto second = e2e::noise(2, 1152, 0.2, 9);
    // Split in the middle of a value: the two halves still make one sample.
    const mpeg_a_settings s = e2e::settings(2, 0, 11);
    auto encode_calls = [&](const std::vector<std::pair<const void*, uint32_t>>& calls) {
        audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 44100);
        recording_stream stream;
        stream.record_calls = false;
        EXPECT_EQ(lyraEncInit(enc, &stream.base), 0);
        for (const auto& c : calls)
            EXPECT_EQ(lyraEncPutBytes(enc, c.first, c.second), 0);
        lyraEncDone(enc, 0);
        lyraEncFree(enc);
        return stream.output;
    };
    const auto* a = reinterpret_cast<const uint8_t*>(first.data());
    const uint32_t a_bytes = static_cast<uint32_t>(first.size() * 2);
    const uint32_t b_bytes = static_cast<uint32_t>(second.size() * 2);
    EXPECT_EQ(encode_calls({{a, 201}, {a + 201, a_bytes - 201}, {second.data(), b_bytes}}),
              encode_calls({{a, a_bytes}, {second.data(), b_bytes}}));
    // A flush ends the partial frame; the lone byte before it is dropped, so
    // the next call starts on a whole sample.
    EXPECT_EQ(encode_calls({{a, 201}, {nullptr, 0}, {second.data(), b_bytes}}),
              encode_calls({{a, 200}, {nullptr, 0}, {second.data(), b_bytes}}));
}

// The frame's rows are the interleaved values taken apart, the extremes of
// 16 bits included, by every kernel table's form.
TEST(Stream, GatherSplitsStereoPairsIntoRows) {
    const int16_t telling[] = {-32768, 32767, -1, 0, 1, -2, 256, -257, 0x7f00, -0x7f01, 12345};
    std::vector<int16_t> pcm(2 * lyra::FRAME_PCM_SAMPLES);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = telling[(i * 7 + i / 5) % (sizeof telling / sizeof telling[0])];
    for (const lyra::kernel_table* k : test_instance::kernel_tables()) {
        SCOPED_TRACE(k->name);
        auto g = std::make_unique<lyra::gather_state>();
        lyra::gather_reset(*g);
        ASSERT_EQ(lyra::gather_frame(*g, *k, 2, 2, pcm.data(), static_cast<uint32_t>(pcm.size() * 2), 0), pcm.size());
        for (int i = 0; i < lyra::FRAME_PCM_SAMPLES; ++i) {
            ASSERT_EQ(g->frame_pcm[0][i], pcm[2 * static_cast<size_t>(i)]) << i;
            ASSERT_EQ(g->frame_pcm[1][i], pcm[2 * static_cast<size_t>(i) + 1]) << i;
        }
    }
}

TEST(Stream, WriteFailuresReportA002OnTheNextFrame) {
    struct failure {
        const char* what;
        int commit_at;
        int null_at;
    };
    for (const failure f : {failure{"refused commit", 2, -1}, failure{"null buffer", -1, 2}}) {
        SCOPED_TRACE(f.what);
        session t(e2e::settings(2, 0, 11), 44100);
        // Commit and buffer 0 come with frame 1's header, 1 with its end, 2 with frame 2's end.
        t.stream.fail_commit_at = f.commit_at;
        t.stream.null_buffer_at = f.null_at;
        const auto frame = e2e::noise(2, 1152, 0.2, 4);
        EXPECT_EQ(t.put(frame), 0); // frame 1 is written
        EXPECT_EQ(t.put(frame), 0); // frame 2: the writer fails while handing it over
        EXPECT_TRUE(texts("err_printf").empty());
        EXPECT_EQ(t.put(frame), 2); // frame 3 finds the failure: not encoded, not counted
        EXPECT_EQ(texts("err_printf"), std::vector<std::string>{"A002:Could not write to audio file"});
        EXPECT_EQ(t.enc->driver.frame_count, 2);
        EXPECT_EQ(t.put(frame), 2);
        EXPECT_EQ(texts("err_printf").size(), 2u);
        EXPECT_EQ(lyraEncDone(t.enc, 0), 0);
        EXPECT_FALSE(texts("inf_printf").empty()); // statistics still sent
    }
}

TEST(Stream, NonPositiveBufferSizeFailsTheWriter) {
    for (int32_t size : {0, -5}) {
        session t(e2e::settings(2, 0, 11), 44100, size);
        // The writer fails at open, so the very first frame is refused.
        const auto frame = e2e::noise(2, 1152, 0.2, 4);
        EXPECT_EQ(t.put(frame), 2);
        EXPECT_EQ(texts("err_printf"), std::vector<std::string>{"A002:Could not write to audio file"});
        EXPECT_TRUE(t.stream.output.empty());
        lyraEncDone(t.enc, 0);
    }
}
