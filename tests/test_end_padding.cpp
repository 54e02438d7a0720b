// The end of the input: with LYRAENC_PARAM_END_PADDING, lyraEncDone encodes
// the delay's silence and at least two frames, so that libmpg123, libmad
// (madplay) and ffmpeg each decode every input sample; without it the stream
// is the plain one, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "determinism_util.hpp"
#include "encode_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "test_host.hpp"

using namespace test_host;

namespace {

constexpr int32_t RATE = 44100;

int64_t delay_of(int layer) {
    return layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
}
int64_t frame_samples(int layer) {
    return layer == 1 ? 384 : 1152;
}

// One stream of `pcm` on a fresh encoder (psych_model 3 as test_host takes
// it), the end padding set to `padding` (-1: never set), the input in one
// call followed by `extra_tail` bytes.
determinism::output encode(const mpeg_a_settings& s, const std::vector<int16_t>& pcm, int padding,
                           size_t extra_tail = 0) {
    audio_encoder* enc = test_host::new_encoder(s, RATE);
    EXPECT_NE(enc, nullptr);
    if (padding >= 0) {
        EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, padding), 0);
    }
    determinism::output out = determinism::run_stream(enc, pcm, {}, 8192, determinism::ending::done, extra_tail);
    lyraEncFree(enc);
    return out;
}

// Samples per channel of the raw 16-bit output that `command` writes to
// `raw`; -1 when it fails.
int64_t decoded_samples(const std::string& command, const std::string& raw, int channels) {
    int status = 0;
    e2e::run_capture(command, &status);
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    long bytes = -1;
    if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
    if (f != nullptr) std::fclose(f);
    std::remove(raw.c_str());
    return status != 0 || bytes < 0 ? -1 : bytes / (2 * channels);
}

struct decoded_lengths {
    int64_t mpg123, mad, ffmpeg;
};

decoded_lengths decode_three(const std::vector<uint8_t>& bytes, int layer, int channels) {
    const std::string path = e2e::temp_path(layer == 1 ? ".mp1" : ".mp2");
    const std::string raw = path + ".raw";
    e2e::write_file(path, bytes);
    const auto d = e2e::decode(bytes);
    decoded_lengths n{d.errors == 0 ? static_cast<int64_t>(d.pcm.size()) / channels : -1, 0, 0};
    n.mad = decoded_samples("madplay -q -o 'raw:" + raw + "' '" + path + "'", raw, channels);
    n.ffmpeg =
        decoded_samples("ffmpeg -nostdin -v error -f mp3 -i '" + path + "' -f s16le -y '" + raw + "'", raw, channels);
    std::remove(path.c_str());
    return n;
}

// The short inputs of the question "does every decoder get every sample?":
// around one Layer II frame less its delay (671, 672) and one frame.
const int64_t SHORT_INPUTS[] = {0, 1, 671, 672, 1151, 1152, 1153};

// ffmpeg's demuxer takes a stream's first frame as junk when the second
// frame's header differs from it in the mode bits, and refuses a stream of
// two such frames; a joint-stereo stream writes each frame as stereo or
// joint stereo by its content. So ffmpeg is held to the whole stream where
// the first two frames agree in mode.
TEST(EndPadding, EveryDecoderReadsEveryInputSample) {
    for (int layer : {1, 2})
        for (int mode : {0, 1, 3}) {
            const int channels = mode == 3 ? 1 : 2;
            // Joint stereo with model 3, as the lyraenc program encodes at 44.1 kHz.
            const mpeg_a_settings s =
                e2e::settings(layer, mode, layer == 1 ? 14 : (mode == 3 ? 10 : 11), 0, mode == 1 ? 3 : 2);
            for (int64_t n : SHORT_INPUTS) {
                SCOPED_TRACE("layer " + std::to_string(layer) + ", " + std::to_string(channels) + " channels, " +
                             std::to_string(n) + " samples");
                const auto pcm = e2e::sine(channels, static_cast<size_t>(n), 440.0, RATE, 0.5);
                const auto out = encode(s, pcm, 1);
                const int64_t spf = frame_samples(layer);
                const int64_t frames = std::max<int64_t>(2, (n + delay_of(layer) + spf - 1) / spf);
                ASSERT_EQ(static_cast<int64_t>(out.ends.size()), frames);
                const decoded_lengths d = decode_three(out.bytes, layer, channels);
                // Every decoder gives the whole stream, so every input sample, the last at
                // delay + n - 1, is in it.
                EXPECT_EQ(d.mpg123, frames * spf);
                EXPECT_EQ(d.mad, frames * spf);
                const bool same_mode = out.headers[0].mode == out.headers[1].mode;
                if (same_mode) {
                    EXPECT_EQ(d.ffmpeg, frames * spf);
                }
                EXPECT_GE(frames * spf, delay_of(layer) + n);
                std::printf("layer %d, %s, %4lld samples: %lld frames, decoded: libmpg123 %lld, libmad %lld, "
                            "ffmpeg %lld%s\n",
                            layer,
                            mode == 0   ? "stereo"
                            : mode == 1 ? "joint "
                                        : "mono  ",
                            static_cast<long long>(n), static_cast<long long>(frames), static_cast<long long>(d.mpg123),
                            static_cast<long long>(d.mad), static_cast<long long>(d.ffmpeg),
                            same_mode ? "" : " (frame modes differ)");
            }
        }
}

// The padded stream is what a host gets by putting the delay's silence after
// its input itself, and, where that makes a single frame, that frame followed
// by a silent one.
TEST(EndPadding, IsTheDelaysSilenceAndASecondFrame) {
    for (int layer : {1, 2})
        for (int mode : {1, 3}) {
            const int channels = mode == 3 ? 1 : 2;
            const mpeg_a_settings s = e2e::settings(layer, mode, layer == 1 ? 14 : (mode == 3 ? 10 : 11));
            for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{671}, int64_t{672}, int64_t{1152}, int64_t{5000}}) {
                SCOPED_TRACE("layer " + std::to_string(layer) + ", mode " + std::to_string(mode) + ", " +
                             std::to_string(n) + " samples");
                auto pcm = e2e::noise(channels, static_cast<size_t>(n), 0.3, 12);
                const auto padded = encode(s, pcm, 1);
                pcm.resize(pcm.size() + static_cast<size_t>(delay_of(layer) * channels), 0);
                const auto by_host = encode(s, pcm, -1);
                if (by_host.ends.size() >= 2) {
                    EXPECT_EQ(determinism::difference(padded, by_host), "");
                } else {
                    ASSERT_EQ(padded.ends.size(), 2u);
                    ASSERT_GE(padded.bytes.size(), by_host.bytes.size());
                    EXPECT_TRUE(std::equal(by_host.bytes.begin(), by_host.bytes.end(), padded.bytes.begin()));
                    EXPECT_EQ(padded.ends[1].pts_27mhz, frame_samples(layer) * 27000000 / RATE);
                }
            }
        }
}

// A host that never opts in, or opts out again, gets the plain stream: the
// pending samples in one last frame, nothing after it.
TEST(EndPadding, OffByDefaultAndForTheStreamsAfterItIsCleared) {
    const mpeg_a_settings s = e2e::settings(2, 1, 11);
    const auto pcm = e2e::noise(2, 3000, 0.3, 13);
    const auto plain = encode(s, pcm, -1);
    EXPECT_EQ(plain.ends.size(), 3u); // 3000 samples: two frames and the pending 696 samples
    EXPECT_EQ(determinism::difference(encode(s, pcm, 0), plain), "");
    const auto padded = encode(s, pcm, 1);
    EXPECT_EQ(padded.ends.size(), 4u); // 3000 + 481 samples

    // The parameter holds for every later stream of the encoder until it is set again.
    audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, RATE);
    ASSERT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 1), 0);
    EXPECT_EQ(determinism::difference(determinism::run_stream(enc, pcm, {}), padded), "");
    EXPECT_EQ(determinism::difference(determinism::run_stream(enc, pcm, {}), padded), "");
    ASSERT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 0), 0);
    EXPECT_EQ(determinism::difference(determinism::run_stream(enc, pcm, {}), plain), "");
    lyraEncFree(enc);
}

// A stream whose output has failed ends as it would without the padding:
// no frame more is attempted and A002 is not sent again.
TEST(EndPadding, AFailedStreamEndsAsWithout) {
    const mpeg_a_settings s = e2e::settings(2, 0, 11);
    const auto pcm = e2e::noise(2, 2000, 0.3, 15);
    auto run = [&](int padding) {
        reset();
        audio_encoder* enc = lyraEncNew(&full_lookup, &s, 0, 0, RATE);
        EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, padding), 0);
        recording_stream stream;
        stream.fail_commit_at = 1; // the first frame's bytes
        EXPECT_EQ(lyraEncInit(enc, &stream.base), 0);
        EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
        lyraEncDone(enc, 0);
        lyraEncFree(enc);
        return std::make_pair(messages().size(), stream.output);
    };
    const auto plain = run(0);
    const auto padded = run(1);
    EXPECT_EQ(texts("err_printf"), std::vector<std::string>{"A002:Could not write to audio file"});
    EXPECT_EQ(padded, plain);
}

} // namespace
