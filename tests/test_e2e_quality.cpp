// Decoded quality through libmpg123: the delay, SNR floors for tones with
// each model and layer, SNR rising with the bitrate, joint-stereo decisions
// and every format preset at its own rate.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quality.hpp"
#include "stream_reader.hpp"

namespace {

TEST(Quality, DelayIsTheFilterbanksPlusLayerOnesLag) {
    // A sweep has no period, so the best alignment is unambiguous. The delay
    // is a count of samples, the same at every rate (lyraenc's summary and
    // --frames table report it).
    for (int rate : {32000, 44100, 48000})
        for (int layer : {1, 2}) {
            const auto pcm = quality::make(quality::signal::sweep, 1, rate);
            const auto enc = e2e::encode(e2e::settings(layer, 3, layer == 1 ? 8 : 10), rate, pcm);
            const auto dec = e2e::decode(enc.bytes);
            ASSERT_EQ(dec.errors, 0);
            EXPECT_EQ(quality::find_delay(e2e::channel_of(pcm, 1, 0), e2e::channel_of(dec.pcm, 1, 0), 1200),
                      quality::delay_of(layer))
                << "layer " << layer << ", " << rate << " Hz";
        }
}

TEST(Quality, TonesComeBackCleanWithEitherModel) {
    struct floor_case {
        int layer, mode, index, psy, rate;
        double min_snr;
    };
    const floor_case cases[] = {
        {2, 0, 10, 2, 44100, 60.0},                             // the default path: model 2, 192 kbit/s stereo
        {2, 0, 10, 1, 44100, 50.0},                             // model 1, 192 kbit/s stereo
        {1, 0, 12, 1, 44100, 50.0},                             // Layer I, model 1, 384 kbit/s stereo
        {1, 0, 12, 2, 44100, 50.0}, {2, 3, 10, 2, 48000, 40.0}, // 48 kHz mono at 192 kbit/s, the top of Layer II mono
        {2, 1, 10, 2, 32000, 50.0}, {1, 3, 8, 1, 32000, 50.0},
    };
    for (const floor_case& c : cases) {
        const auto m = quality::encode_and_measure(quality::signal::sine,
                                                   e2e::settings(c.layer, c.mode, c.index, 1, c.psy), c.rate);
        EXPECT_EQ(m.errors, 0);
        EXPECT_GT(m.snr_db, c.min_snr) << "layer " << c.layer << " mode " << c.mode << " index " << c.index << " model "
                                       << c.psy << " rate " << c.rate;
    }
}

TEST(Quality, SnrRisesWithTheBitrate) {
    for (int psy : {1, 2})
        for (quality::signal sig : {quality::signal::sweep, quality::signal::noise}) {
            double last = -1e9;
            for (int index : {8, 10, 12, 14}) {
                const auto m = quality::encode_and_measure(sig, e2e::settings(2, 0, index, 0, psy), 44100);
                EXPECT_EQ(m.errors, 0);
                EXPECT_GT(m.snr_db, last) << quality::name(sig) << " model " << psy << " index " << index;
                last = m.snr_db;
            }
        }
}

TEST(Quality, JointStereoDecidesPerFrameAndDecodes) {
    // Noise and a sweep at 128 kbit/s provoke plain stereo frames and every bound.
    std::set<std::pair<int, int>> seen;
    for (quality::signal sig : {quality::signal::noise, quality::signal::sweep}) {
        const auto pcm = quality::make(sig, 2, 44100);
        const auto enc = e2e::encode(e2e::settings(2, 1, 8, 1), 44100, pcm);
        const auto frames = reader::read_stream(enc.bytes);
        ASSERT_EQ(frames.size(), enc.headers.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            // The bytes say what the marks say.
            EXPECT_EQ(frames[i].mode, enc.headers[i].mode);
            EXPECT_EQ(frames[i].mode_extension, enc.headers[i].mode_extension);
            EXPECT_EQ(frames[i].error, "");
            seen.insert({frames[i].mode, frames[i].mode_extension});
        }
        EXPECT_EQ(e2e::decode(enc.bytes).errors, 0);
        const std::string path = e2e::temp_path(".mp2");
        e2e::write_file(path, enc.bytes);
        EXPECT_EQ(e2e::madplay_errors(path), "");
        EXPECT_EQ(e2e::ffmpeg_errors(path), "");
        std::remove(path.c_str());
    }
    const std::set<std::pair<int, int>> all = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}};
    EXPECT_EQ(seen, all);
}

TEST(Quality, EveryPresetAtItsRateDecodesWithCheckedCrc) {
    struct preset {
        int video_type, rate;
    };
    const preset presets[] = {{VIDEO_TYPE_VCD, 44100},   {VIDEO_TYPE_SVCD, 44100},    {VIDEO_TYPE_DVD, 48000},
                              {VIDEO_TYPE_DVB, 48000},   {VIDEO_TYPE_MICROMV, 48000}, {VIDEO_TYPE_DVHS, 44100},
                              {VIDEO_TYPE_DVD_B, 48000}, {VIDEO_TYPE_DVD_C, 48000},   {VIDEO_TYPE_DVD_D, 48000},
                              {VIDEO_TYPE_HDV, 48000},   {VIDEO_TYPE_HDV_B, 48000},   {0, 32000}};
    for (const preset& p : presets) {
        SCOPED_TRACE("video type " + std::to_string(p.video_type));
        mpeg_a_settings s;
        lyraEncDefaults(&s, p.video_type);
        ASSERT_EQ(lyraEncCheckSettings(&s, p.video_type, p.rate), 0);
        const auto m = quality::encode_and_measure(quality::signal::sweep, s, p.rate);
        EXPECT_EQ(m.errors, 0);
        EXPECT_GT(m.snr_db, 40.0);
        const auto enc = e2e::encode(s, p.rate, quality::make(quality::signal::noise, 2, p.rate));
        const std::string path = e2e::temp_path(".mp2");
        e2e::write_file(path, enc.bytes);
        EXPECT_EQ(e2e::madplay_errors(path), "");
        EXPECT_EQ(e2e::ffmpeg_errors(path), "");
        std::remove(path.c_str());
    }
}

} // namespace
