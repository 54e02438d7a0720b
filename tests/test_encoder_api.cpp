// The exported encoder functions: resources, creation, release, stream start
// and the calling order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encode_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "test_host.hpp"

using namespace test_host;

namespace {

mpeg_a_settings defaults(int video_type = 0) {
    mpeg_a_settings s;
    lyraEncDefaults(&s, video_type);
    return s;
}

// Answers only the names listed in `answered`.
std::vector<std::string> answered;
void* partial_lookup(const char* name) {
    lookups().push_back(name);
    for (const auto& n : answered)
        if (n == name) return full_lookup(name);
    return nullptr;
}

} // namespace

TEST(EncoderApi, AsksForResourcesInOrderAndUsesThem) {
    reset();
    const mpeg_a_settings s = defaults();
    audio_encoder* enc = lyraEncNew(&full_lookup, &s, 7, 9, 44100);
    ASSERT_NE(enc, nullptr);
    // The check inside asks for its sink first; then the instance's six names in order.
    const std::vector<std::string> expected = {"err_printf", "malloc",     "free",      "err_printf",
                                               "prg_printf", "wrn_printf", "inf_printf"};
    EXPECT_EQ(lookups(), expected);
    EXPECT_EQ(allocs().mallocs, 1);
    EXPECT_EQ(allocs().last_size, sizeof(audio_encoder));
    EXPECT_EQ(enc->sample_rate, 44100);
    EXPECT_EQ(std::memcmp(&enc->settings, &s, sizeof s), 0);
    EXPECT_EQ(enc->host.err_printf, &err_sink);
    lyraEncFree(enc);
    EXPECT_EQ(allocs().frees, 1);
    EXPECT_TRUE(messages().empty());
}

TEST(EncoderApi, NullLookupUsesSystemAllocatorAndSilentSinks) {
    reset();
    const mpeg_a_settings s = defaults();
    audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 48000);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(allocs().mallocs, 0);
    EXPECT_NE(enc->host.inf_printf, nullptr);
    EXPECT_EQ(enc->host.inf_printf("%d", 1), 0);
    lyraEncFree(enc);
    // Still validated, silently.
    mpeg_a_settings bad = s;
    bad.layer = 3;
    EXPECT_EQ(lyraEncNew(nullptr, &bad, 0, 0, 48000), nullptr);
    EXPECT_TRUE(messages().empty());
}

TEST(EncoderApi, PartialLookupGetsFallbacksForExactlyTheMissingNames) {
    reset();
    answered = {"malloc", "inf_printf"};
    const mpeg_a_settings s = defaults();
    audio_encoder* enc = lyraEncNew(&partial_lookup, &s, 0, 0, 32000);
    ASSERT_NE(enc, nullptr);
    // "malloc" without "free": the C library's pair instead of half of the host's.
    EXPECT_EQ(allocs().mallocs, 0);
    EXPECT_EQ(enc->host.inf_printf, &inf_sink);
    EXPECT_NE(enc->host.err_printf, &err_sink);
    enc->host.err_printf("A999:not shown");
    EXPECT_TRUE(messages().empty());
    lyraEncFree(enc);
    EXPECT_EQ(allocs().frees, 0);
}

TEST(EncoderApi, RefusedSettingsAllocateNothing) {
    struct refusal {
        int32_t rate;
        int32_t layer;
        int32_t bitrate_index;
        const char* message;
    };
    const refusal cases[] = {
        {11025, 2, 11, "A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000"},
        {44100, 3, 11, "A023:Invalid audio layer (3), range is 1 .. 2"},
        {44100, 2, 5, "A025:Invalid audio bitrate code (5), range is 6 .. 14"},
    };
    for (const refusal& c : cases) {
        reset();
        mpeg_a_settings s = defaults();
        s.layer = c.layer;
        s.bitrate_index = c.bitrate_index;
        EXPECT_EQ(lyraEncNew(&full_lookup, &s, 0, 0, c.rate), nullptr);
        EXPECT_EQ(allocs().mallocs, 0);
        EXPECT_EQ(texts("err_printf"), std::vector<std::string>{c.message});
    }
    // Format rules are not run: an SVCD record at 48 kHz is fine for the encoder.
    reset();
    const mpeg_a_settings svcd = defaults(VIDEO_TYPE_SVCD);
    audio_encoder* enc = lyraEncNew(&full_lookup, &svcd, 0, 0, 48000);
    EXPECT_NE(enc, nullptr);
    lyraEncFree(enc);
}

TEST(EncoderApi, NullSettingsAndFailingMalloc) {
    reset();
    EXPECT_EQ(lyraEncNew(&full_lookup, nullptr, 0, 0, 44100), nullptr);
    EXPECT_EQ(texts("err_printf"), std::vector<std::string>{"A031:Invalid mpeg_a_settings parameter"});
    EXPECT_EQ(allocs().mallocs, 0);

    reset();
    allocs().fail = true;
    const mpeg_a_settings s = defaults();
    EXPECT_EQ(lyraEncNew(&full_lookup, &s, 0, 0, 44100), nullptr);
    EXPECT_EQ(allocs().mallocs, 1);
    EXPECT_TRUE(messages().empty());
    lyraEncFree(nullptr);
}

TEST(EncoderApi, StreamStartFailureAndMisuseAreRefused) {
    reset();
    const mpeg_a_settings s = defaults();
    audio_encoder* enc = lyraEncNew(&full_lookup, &s, 0, 0, 44100);
    ASSERT_NE(enc, nullptr);
    // The set-up's own guard: a rate without a header code (unreachable through lyraEncNew).
    enc->sample_rate = 11025;
    recording_stream stream;
    EXPECT_EQ(lyraEncInit(enc, &stream.base), 2);
    EXPECT_EQ(texts("err_printf"), std::vector<std::string>{"A001:Unknown audio sampling rate"});
    EXPECT_EQ(enc->writer.stream, nullptr); // closed
    EXPECT_TRUE(stream.output.empty());
    // After a failed start the stream is ended: input is refused, Done is harmless.
    const int16_t pcm[4] = {1, 2, 3, 4};
    EXPECT_EQ(lyraEncPutBytes(enc, pcm, sizeof pcm), 2);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(lyraEncInit(enc, nullptr), 2);
    enc->sample_rate = 44100;
    EXPECT_EQ(lyraEncInit(enc, &stream.base), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0); // a second end does nothing
    lyraEncFree(enc);
}

TEST(EncoderApi, SetParamRefusesUnknownParametersValuesAndRunningStreams) {
    struct refusal {
        int32_t param;
        int32_t value;
        const char* message;
    };
    const refusal cases[] = {
        {0, 1, "A049:Unknown encoder parameter (0)"},
        {99, 1, "A049:Unknown encoder parameter (99)"},
        {-1, 3, "A049:Unknown encoder parameter (-1)"},
        {LYRAENC_PARAM_PSY_MODEL, 4, "A050:Invalid psychoacoustic model (4), should be 0 (auto), 1, 2 or 3"},
        {LYRAENC_PARAM_PSY_MODEL, -1, "A050:Invalid psychoacoustic model (-1), should be 0 (auto), 1, 2 or 3"},
        {LYRAENC_PARAM_PSY_MODEL, -2, "A050:Invalid psychoacoustic model (-2), should be 0 (auto), 1, 2 or 3"},
        {LYRAENC_PARAM_END_PADDING, 2, "A050:Invalid end padding (2), should be 0 or 1"},
        {LYRAENC_PARAM_END_PADDING, -1, "A050:Invalid end padding (-1), should be 0 or 1"},
        {LYRAENC_PARAM_KERNELS, 3, "A050:Invalid kernel level (3), should be 0, 1 or 2"},
        {LYRAENC_PARAM_KERNELS, -1, "A050:Invalid kernel level (-1), should be 0, 1 or 2"},
    };
    const mpeg_a_settings s = defaults();
    for (const refusal& c : cases) {
        reset();
        audio_encoder* enc = lyraEncNew(&full_lookup, &s, 0, 0, 44100);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(lyraEncSetParam(enc, c.param, c.value), 2);
        EXPECT_EQ(texts("err_printf"), std::vector<std::string>{c.message});
        EXPECT_EQ(enc->psych_model, 0); // a refused value changes nothing
        EXPECT_EQ(enc->end_padding, 0);
        lyraEncFree(enc);
    }
    reset();
    EXPECT_EQ(lyraEncSetParam(nullptr, LYRAENC_PARAM_PSY_MODEL, 3), 2);
    EXPECT_TRUE(messages().empty());

    // During a stream the choice is refused and the stream goes on with its
    // model; once the stream has ended the next one may take another.
    audio_encoder* enc = lyraEncNew(&full_lookup, &s, 0, 0, 44100);
    ASSERT_NE(enc, nullptr);
    recording_stream stream;
    ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
    EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3), 2);
    EXPECT_EQ(
        texts("err_printf"),
        std::vector<std::string>{"A051:Encoder parameter 1 set during a stream, should be set before lyraEncInit"});
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3), 0);
    EXPECT_EQ(enc->psych_model, 3);
    lyraEncFree(enc);
}

namespace {

// The stream of `pcm` from a fresh encoder of record s at rate, with
// lyraEncSetParam's model `chosen` (none when negative).
template <class Pcm>
std::vector<uint8_t> stream_with_model(const mpeg_a_settings& s, int32_t rate, int32_t chosen, const Pcm& pcm) {
    audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, rate);
    EXPECT_NE(enc, nullptr);
    if (enc == nullptr) return {};
    if (chosen >= 0) {
        EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, chosen), 0);
    }
    recording_stream out;
    out.record_calls = false;
    EXPECT_EQ(lyraEncInit(enc, &out.base), 0);
    EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
    lyraEncDone(enc, 0);
    lyraEncFree(enc);
    return out.output;
}

} // namespace

// A host that never calls lyraEncSetParam gets the record's model; choosing
// the record's own model, or the other standard model over it, gives exactly
// the stream that record would give; model 3 gives a stream of its own.
TEST(EncoderApi, SetParamChoosesTheModelOfTheNextStream) {
    const auto pcm = e2e::noise(2, 1152 * 6, 0.3, 5);
    auto stream_of = [&](int32_t record_model, int32_t chosen) {
        mpeg_a_settings s = defaults();
        s.psych_model = record_model;
        return stream_with_model(s, 44100, chosen, pcm);
    };
    const auto model1 = stream_of(1, -1);
    const auto model2 = stream_of(2, -1);
    EXPECT_NE(model1, model2);
    EXPECT_EQ(stream_of(1, 1), model1);
    EXPECT_EQ(stream_of(2, 2), model2);
    EXPECT_EQ(stream_of(2, 1), model1);
    EXPECT_EQ(stream_of(1, 2), model2);
    const auto model3 = stream_of(2, 3);
    EXPECT_EQ(stream_of(1, 3), model3);
    EXPECT_NE(model3, model1);
    EXPECT_NE(model3, model2);
    EXPECT_EQ(model3.size(), model2.size());
}

// Model 0 lets the library choose by layer, rate, mode and bitrate per
// channel: each stream is the one its table's model gives, whatever the
// record's model (Layer I at 48 kHz model 3, at 32 kHz model 1; Layer II at
// 48 kHz 80 kbit/s per channel model 2, 96 in two channels model 3, 128
// model 3, in mono 64 model 1 and 96 model 3; at 32 kHz mono 64 model 3).
TEST(EncoderApi, AutoModelIsTheTablesChoice) {
    struct item {
        int32_t layer, mode, kbps, rate, model;
    };
    const item cases[] = {
        {1, lyra::MODE_STEREO, 256, 48000, 3},       {1, lyra::MODE_STEREO, 256, 32000, 1},
        {2, lyra::MODE_JOINT_STEREO, 160, 48000, 2}, {2, lyra::MODE_STEREO, 192, 48000, 3},
        {2, lyra::MODE_MONO, 128, 48000, 3},         {2, lyra::MODE_JOINT_STEREO, 192, 44100, 3},
        {2, lyra::MODE_MONO, 64, 48000, 1},          {2, lyra::MODE_MONO, 96, 48000, 3},
        {2, lyra::MODE_MONO, 64, 32000, 3},
    };
    for (const item& c : cases) {
        const int channels = c.mode == lyra::MODE_MONO ? 1 : 2;
        const auto pcm = e2e::noise(channels, 1152 * 4, 0.3, 9);
        auto stream_of = [&](int32_t record_model, int32_t chosen) {
            mpeg_a_settings s = defaults();
            s.layer = c.layer;
            s.mode = c.mode;
            while (lyra::bitrate_kbps(c.layer, s.bitrate_index) != c.kbps)
                s.bitrate_index = (s.bitrate_index + 1) % 15;
            s.psych_model = record_model;
            return stream_with_model(s, c.rate, chosen, pcm);
        };
        SCOPED_TRACE(testing::Message() << "Layer " << c.layer << " mode " << c.mode << " " << c.kbps << " at "
                                        << c.rate);
        const auto chosen = stream_of(2, c.model);
        EXPECT_EQ(stream_of(1, 0), chosen);
        EXPECT_EQ(stream_of(2, 0), chosen);
        EXPECT_NE(stream_of(2, c.model == 1 ? 2 : 1), chosen);
    }
}
