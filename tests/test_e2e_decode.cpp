// Every sample rate, layer, mode, CRC setting and psychoacoustic model 2 or 3
// (the default and lyraenc's own) at several bitrates: the
// stream decodes with libmpg123 without a single error into the expected
// number of samples, and madplay and ffmpeg find every CRC word right.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "encode_util.hpp"
#include "stream_reader.hpp"

namespace {

using combo = std::tuple<int /*rate*/, int /*layer*/, int /*mode*/, int /*crc*/, int /*model*/>;

// A few valid bitrate indices per layer and channel count: low, middle, top.
std::vector<int> bitrates(int layer, int mode) {
    if (layer == 1) return mode == 3 ? std::vector<int>{3, 8, 14} : std::vector<int>{4, 9, 14};
    return mode == 3 ? std::vector<int>{1, 6, 10} : std::vector<int>{4, 8, 11, 14};
}

// Tones, a transient and silence, so every part of the coder is exercised.
std::vector<int16_t> material(int channels, int rate, size_t frames) {
    auto v = e2e::sweep(channels, frames, rate, 0.4);
    const auto n = e2e::noise(channels, frames, 0.1, 7);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(v[i] / 2 + n[i]);
    const size_t quiet_from = v.size() * 3 / 4;
    for (size_t i = quiet_from; i < v.size(); ++i)
        v[i] = 0; // digital silence after loud material
    v[v.size() / 2] = 32767;
    return v;
}

class Decode : public ::testing::TestWithParam<combo> {};

TEST_P(Decode, DecodesCleanlyWithCheckedCrc) {
    const auto [rate, layer, mode, crc, psy] = GetParam();
    const int channels = mode == 3 ? 1 : 2;
    const size_t spf = layer == 1 ? 384 : 1152;
    const size_t frames = 12;
    const auto pcm = material(channels, rate, spf * frames - 100);
    for (int index : bitrates(layer, mode)) {
        SCOPED_TRACE("bitrate index " + std::to_string(index));
        const auto enc = e2e::encode(e2e::settings(layer, mode, index, crc, psy), rate, pcm);
        ASSERT_EQ(enc.put_result, 0);
        ASSERT_EQ(enc.ends.size(), frames);
        const auto dec = e2e::decode(enc.bytes);
        EXPECT_EQ(dec.errors, 0);
        EXPECT_EQ(dec.rate, rate);
        EXPECT_EQ(dec.channels, channels);
        EXPECT_EQ(dec.pcm.size(), frames * spf * static_cast<size_t>(channels));
        // lyraenc --verify's reader walks every frame's side information as a decoder does.
        size_t end = 0;
        const auto frames_read = reader::read_stream(enc.bytes, &end);
        EXPECT_EQ(end, enc.bytes.size());
        ASSERT_EQ(frames_read.size(), frames);
        for (size_t i = 0; i < frames_read.size(); ++i) {
            const reader::frame& f = frames_read[i];
            EXPECT_EQ(f.error, "") << "frame " << i;
            EXPECT_EQ(f.layer, layer);
            EXPECT_EQ(f.bitrate_index, index);
            EXPECT_EQ(f.protection, crc);
            EXPECT_EQ(static_cast<int>(f.length), enc.ends[i].frame_bytes);
            if (mode != 1) {
                EXPECT_EQ(f.mode, mode);
            } else {
                EXPECT_TRUE(f.mode == 0 || f.mode == 1);
            }
        }
        // Model 3 keeps the first two frames of a joint stereo stream in one
        // mode, and ffmpeg, which takes a change of mode between them for
        // junk and drops the first frame, decodes every frame.
        if (psy == 3 && mode == 1) {
            EXPECT_EQ(frames_read[0].mode, frames_read[1].mode);
            const std::string path = e2e::temp_path(layer == 1 ? ".mp1" : ".mp2");
            e2e::write_file(path, enc.bytes);
            EXPECT_EQ(e2e::ffmpeg_sample_count(path), frames * spf * static_cast<size_t>(channels));
            std::remove(path.c_str());
        }
        if (crc) {
            const std::string path = e2e::temp_path(layer == 1 ? ".mp1" : ".mp2");
            e2e::write_file(path, enc.bytes);
            EXPECT_EQ(e2e::madplay_errors(path), "");
            // ffmpeg's Layer I CRC check always covers 256 allocation bits,
            // whatever the joint-stereo bound, so it rejects right frames there.
            if (!(layer == 1 && mode == 1)) {
                EXPECT_EQ(e2e::ffmpeg_errors(path), "");
            }
            std::remove(path.c_str());
        }
    }
}

std::string name(const ::testing::TestParamInfo<combo>& info) {
    static const char* modes[] = {"stereo", "joint", "dual", "mono"};
    const auto [rate, layer, mode, crc, psy] = info.param;
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in a
    // chain of temporary strings in optimised builds.
    std::string text = "L";
    text += std::to_string(layer);
    text += '_';
    text += std::to_string(rate);
    text += '_';
    text += modes[mode];
    if (crc) text += "_crc";
    if (psy == 3) text += "_psy3";
    return text;
}

INSTANTIATE_TEST_SUITE_P(AllSettings, Decode,
                         ::testing::Combine(::testing::Values(32000, 44100, 48000), ::testing::Values(1, 2),
                                            ::testing::Values(0, 1, 2, 3), ::testing::Values(0, 1),
                                            ::testing::Values(2, 3)),
                         name);

} // namespace
