// What lyraenc.h tells a host, held to the library: the bitrate table and
// its refusals, messages without line feeds, a mark's ignored result, the
// end of the input at a half sample, and the version. (The presets, the
// rule-free video_types, the commit rules and the delay have their tests
// beside the settings, the bit writer and the decoded quality.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "determinism_util.hpp"
#include "encode_util.hpp"
#include "test_host.hpp"

using namespace test_host;

namespace {

// The header's table: kbit/s of bitrate_index 1..14 per layer.
constexpr int KBPS[2][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
};

// Every index at 48 kHz, where a frame holds no padding slot: a Layer II
// frame is 3 bytes per kbit/s, a Layer I frame 1 byte. The refusals are the
// header's: Layer I below 96 kbit/s in mono and 128 with two channels,
// Layer II with two channels at 32, 48, 56 and 80, in mono above 192.
TEST(HeaderPromises, BitrateTableAndItsRefusals) {
    for (int layer : {1, 2})
        for (int mode : {0, 3})
            for (int index = 1; index <= 14; ++index) {
                const int kbps = KBPS[layer - 1][index - 1];
                SCOPED_TRACE("layer " + std::to_string(layer) + " mode " + std::to_string(mode) + " index " +
                             std::to_string(index));
                const bool mono = mode == 3;
                const bool refused = layer == 1 ? kbps < (mono ? 96 : 128)
                                     : mono     ? kbps > 192
                                                : (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80);
                const mpeg_a_settings s = e2e::settings(layer, mode, index);
                EXPECT_EQ(lyraEncCheckSettings(&s, 0, 48000), refused ? CHECK_ERR_BITRATE : LYRAENC_OK);
                if (refused) continue;
                const auto out = determinism::run_fresh(s, 48000, e2e::noise(mono ? 1 : 2, 1152, 0.2, 3));
                ASSERT_FALSE(out.ends.empty());
                for (const frame_info& f : out.ends)
                    EXPECT_EQ(f.frame_bytes, layer == 1 ? kbps : 3 * kbps);
                EXPECT_EQ(out.headers[0].bitrate_index, index);
            }
}

// Every message of the library, from the checks, the parameters and the
// stream, is one line without its line feed, and none goes to prg_printf
// or wrn_printf.
TEST(HeaderPromises, MessagesCarryNoLineFeed) {
    reset();
    mpeg_a_settings bad;
    std::memset(&bad, 0x7F, sizeof bad);
    for (int32_t vt : {0, VIDEO_TYPE_VCD, VIDEO_TYPE_SVCD, VIDEO_TYPE_DVD, VIDEO_TYPE_DVB, VIDEO_TYPE_MICROMV,
                       VIDEO_TYPE_DVHS, VIDEO_TYPE_HDV}) {
        lyraEncChkSettings(&full_lookup, &bad, vt, 22050, CHECK_REPORT_ALL);
        for (int32_t layer : {1, 2}) {
            mpeg_a_settings s = e2e::settings(layer, 2, 2, 0);
            s.emphasis = 1;
            s.private_bit = 1;
            lyraEncChkSettings(&full_lookup, &s, vt, 32000, CHECK_REPORT_ALL);
        }
    }
    lyraEncChkSettings(&full_lookup, nullptr, 0, 44100, 0);
    // Model 1 at a half rate, refused by the checks and by the parameter.
    const mpeg_a_settings half_model1 = e2e::settings(2, 0, 11, 0, 1);
    lyraEncChkSettings(&full_lookup, &half_model1, 0, 22050, 0);
    const mpeg_a_settings half = e2e::settings(2, 0, 11);
    audio_encoder* half_enc = lyraEncNew(&full_lookup, &half, 0, 0, 24000);
    ASSERT_NE(half_enc, nullptr);
    lyraEncSetParam(half_enc, LYRAENC_PARAM_PSY_MODEL, 1);
    lyraEncFree(half_enc);
    const mpeg_a_settings s = e2e::settings(2, 0, 11);
    audio_encoder* enc = lyraEncNew(&full_lookup, &s, 0, 0, 44100);
    ASSERT_NE(enc, nullptr);
    lyraEncSetParam(enc, 99, 0);
    lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 9);
    lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 9);
    recording_stream stream;
    stream.fail_commit_at = 2;
    ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
    lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 1);
    const auto pcm = e2e::noise(2, 1152 * 3, 0.2, 4);
    lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
    lyraEncDone(enc, 0);
    ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
    lyraEncDone(enc, 0);
    lyraEncFree(enc);

    std::vector<std::string> tags;
    for (const message& m : messages()) {
        EXPECT_EQ(m.text.find('\n'), std::string::npos) << m.sink << ": " << m.text;
        EXPECT_TRUE(m.sink == "err_printf" || m.sink == "inf_printf") << m.sink << ": " << m.text;
        if (m.sink == "err_printf") tags.push_back(m.text.substr(0, 5));
    }
    // The run reached the kinds of message there are: general checks, format
    // rules, the null record, parameters, a failed write, the statistics.
    for (const char* tag : {"A021:", "A003:", "A008:", "A018:", "A043:", "A031:", "A049:", "A050:", "A051:", "A002:"})
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tag;
    EXPECT_EQ(texts("inf_printf").size(), 2u);
}

// The stream's mark result is ignored: whatever it answers, the bytes and
// the calls are those of a stream that answers 0.
TEST(HeaderPromises, AMarksResultIsIgnored) {
    struct answering_stream : recording_stream {
        int32_t answer = 0;
        answering_stream() { base.mark = &mark_answering; }
        static int32_t mark_answering(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
            mark_cb(s, pos, code, rec, n);
            return reinterpret_cast<answering_stream*>(s)->answer;
        }
    };
    const mpeg_a_settings s = e2e::settings(2, 1, 11);
    const auto pcm = e2e::noise(2, 1152 * 4 + 100, 0.3, 6);
    std::vector<uint8_t> bytes[3];
    size_t calls[3] = {};
    const int32_t answers[3] = {0, -1, 1};
    for (int i = 0; i < 3; ++i) {
        audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 44100);
        answering_stream stream;
        stream.answer = answers[i];
        ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
        EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
        lyraEncDone(enc, 0);
        lyraEncFree(enc);
        bytes[i] = stream.output;
        calls[i] = stream.calls.size();
    }
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_EQ(bytes[2], bytes[0]);
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_EQ(calls[2], calls[0]);
}

// At the end of the input a left value without its right one makes a
// sample whose right value is zero, with and without the end padding.
TEST(HeaderPromises, AHalfSampleAtTheEndHasAZeroRightValue) {
    const mpeg_a_settings s = e2e::settings(2, 0, 11);
    const auto pcm = e2e::noise(2, 2000, 0.3, 7);
    auto completed = pcm;
    completed.push_back(0x5555); // run_stream's tail bytes are 0x55
    completed.push_back(0);
    for (int padding : {0, 1}) {
        auto encode = [&](const std::vector<int16_t>& input, size_t tail) {
            audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 44100);
            EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, padding), 0);
            auto out = determinism::run_stream(enc, input, {}, 8192, determinism::ending::done, tail);
            lyraEncFree(enc);
            return out;
        };
        EXPECT_EQ(determinism::difference(encode(pcm, 2), encode(completed, 0)), "") << "padding " << padding;
        EXPECT_EQ(determinism::difference(encode(pcm, 3), encode(completed, 0)), "") << "padding " << padding;
    }
}

// lyraEncVersion is the header's version, which is also the build's.
TEST(HeaderPromises, VersionIsTheHeadersMacros) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%d.%d", LYRAENC_VERSION_MAJOR, LYRAENC_VERSION_MINOR,
                  LYRAENC_VERSION_PATCH);
    ASSERT_NE(lyraEncVersion(), nullptr);
    EXPECT_STREQ(lyraEncVersion(), expected);
    EXPECT_STREQ(lyraEncVersion(), LYRA_PROJECT_VERSION);
    EXPECT_EQ(lyraEncVersion(), lyraEncVersion()); // one constant string
}

} // namespace
