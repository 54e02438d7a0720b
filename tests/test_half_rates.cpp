// The half rates (16, 22.05 and 24 kHz, the header's ID bit 0): the Layer II
// allocation table through three independent decoders, every layer, rate,
// mode and bitrate through libmpg123 and madplay, and the decoded SNR of
// tones at the top bitrates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encode_util.hpp"
#include "stream_reader.hpp"

namespace {

constexpr int HALF_RATES[] = {16000, 22050, 24000};

// Tones in each class of subbands of the table (0..3, 4..10, 11..29) over a
// little noise, with a loud transient: every class gets coarse and fine
// quantisers as the bitrate goes up.
std::vector<int16_t> material(int channels, int rate, size_t frames) {
    std::vector<int16_t> v = e2e::noise(channels, frames, 0.02, 11);
    const double subband_hz = rate / 64.0;
    const double tones[][2] = {{1.5 * subband_hz, 0.3}, {7.5 * subband_hz, 0.12}, {20.5 * subband_hz, 0.05}};
    for (const auto& t : tones) {
        const auto s = e2e::sine(channels, frames, t[0], rate, t[1]);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16_t>(v[i] + s[i]);
    }
    v[v.size() / 2] = 30000;
    return v;
}

std::vector<int16_t> read_s16(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return v;
}

// The stream at `path` decoded by a command line with IN and OUT in place of
// the stream's and the output's paths, read back as interleaved
// little-endian 16-bit PCM.
std::vector<int16_t> decoded_by(std::string command, const std::string& path) {
    const std::string out = path + ".raw";
    command.replace(command.find("IN"), 2, "'" + path + "'");
    command.replace(command.find("OUT"), 3, "'" + out + "'");
    e2e::run_capture(command);
    auto v = read_s16(out);
    std::remove(out.c_str());
    return v;
}

// madplay without dither, and ffmpeg.
std::vector<int16_t> madplay_pcm(const std::string& path) {
    return decoded_by("madplay -q -d -b 16 -o raw:OUT IN", path);
}
std::vector<int16_t> ffmpeg_pcm(const std::string& path) {
    return decoded_by("ffmpeg -nostdin -hide_banner -v error -f mp3 -i IN -f s16le -y OUT", path);
}

// SNR of one decoder's output against another's, over every sample.
double agreement_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<double> x(a.begin(), a.end()), y(b.begin(), b.end());
    return e2e::snr_db(x, y, 0, 0, 0);
}

// Which allocation codes of each class of subbands a stream carries.
struct code_table {
    static constexpr int CLASSES = 3;
    static constexpr int TOP[CLASSES] = {15, 7, 3};
    bool seen[CLASSES][16] = {};
    static int class_of(int sb) { return sb <= 3 ? 0 : sb <= 10 ? 1 : 2; }
    void add(const reader::frame& f) {
        for (int ch = 0; ch < f.channels; ++ch)
            for (int sb = 0; sb < f.sblimit; ++sb)
                seen[class_of(sb)][f.allocation[ch][sb]] = true;
    }
};

// Layer II streams at each half rate, from 8 to 160 kbit/s, decoded by
// libmpg123, libmad (madplay) and ffmpeg: all three read every frame, agree
// with one another, and together the streams carry every allocation code of
// every class of subbands of the table (checked and printed as a table of
// codes per class).
TEST(HalfRates, AllocationTableThroughThreeDecoders) {
    code_table codes;
    for (int rate : HALF_RATES)
        for (int mode : {0, 3})
            for (int index : {1, 3, 6, 9, 11, 13, 14}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz mode " << mode << " index " << index);
                const int channels = mode == 3 ? 1 : 2;
                const auto pcm = material(channels, rate, 1152 * 6);
                const auto enc = e2e::encode(e2e::settings(2, mode, index, 1), rate, pcm);
                ASSERT_EQ(enc.put_result, 0);
                const auto frames = reader::read_stream(enc.bytes);
                ASSERT_FALSE(frames.empty());
                for (const reader::frame& f : frames) {
                    EXPECT_EQ(f.error, "");
                    EXPECT_EQ(f.version, 0);
                    EXPECT_EQ(f.sample_rate, rate);
                    EXPECT_EQ(f.sblimit, 30);
                    codes.add(f);
                }
                const auto dec = e2e::decode(enc.bytes);
                EXPECT_EQ(dec.errors, 0);
                EXPECT_EQ(dec.rate, rate);
                ASSERT_EQ(dec.pcm.size(), frames.size() * 1152 * static_cast<size_t>(channels));
                const std::string path = e2e::temp_path(".mp2");
                e2e::write_file(path, enc.bytes);
                EXPECT_EQ(e2e::madplay_errors(path), "");
                EXPECT_EQ(e2e::ffmpeg_errors(path), "");
                const auto mad = madplay_pcm(path);
                const auto ff = ffmpeg_pcm(path);
                std::remove(path.c_str());
                ASSERT_EQ(mad.size(), dec.pcm.size());
                ASSERT_EQ(ff.size(), dec.pcm.size());
                // Three decoders of the same bits differ by their rounding
                // only; a field read with the wrong width or quantiser would
                // derail the rest of the frame.
                EXPECT_GT(agreement_db(dec.pcm, mad), 60.0);
                EXPECT_GT(agreement_db(dec.pcm, ff), 60.0);
            }
    std::printf("subbands  allocation codes seen\n");
    const char* ranges[] = {"0..3", "4..10", "11..29"};
    for (int c = 0; c < code_table::CLASSES; ++c) {
        std::printf("%-8s ", ranges[c]);
        for (int k = 0; k <= code_table::TOP[c]; ++k) {
            if (codes.seen[c][k]) std::printf(" %d", k);
            EXPECT_TRUE(codes.seen[c][k]) << "class " << c << " code " << k;
        }
        for (int k = code_table::TOP[c] + 1; k < 16; ++k)
            EXPECT_FALSE(codes.seen[c][k]) << "class " << c << " code " << k;
        std::printf("\n");
    }
}

// Every layer, half rate, mode and bitrate index: libmpg123 decodes the
// stream without an error into the frames written, the stream checker finds
// nothing, and madplay (and ffmpeg at three indices) find every CRC word right.
TEST(HalfRates, EveryLayerRateModeAndBitrateDecodes) {
    for (int layer : {1, 2})
        for (int rate : HALF_RATES)
            for (int mode : {0, 1, 2, 3}) {
                const int channels = mode == 3 ? 1 : 2;
                const size_t spf = layer == 1 ? 384 : 1152;
                const auto pcm = material(channels, rate, spf * 4);
                for (int index = 1; index <= 14; ++index) {
                    SCOPED_TRACE(testing::Message()
                                 << "layer " << layer << " " << rate << " Hz mode " << mode << " index " << index);
                    const auto enc = e2e::encode(e2e::settings(layer, mode, index, 1), rate, pcm);
                    ASSERT_EQ(enc.put_result, 0);
                    const auto dec = e2e::decode(enc.bytes);
                    EXPECT_EQ(dec.errors, 0);
                    EXPECT_EQ(dec.rate, rate);
                    EXPECT_EQ(dec.channels, channels);
                    EXPECT_EQ(dec.pcm.size(), enc.ends.size() * spf * static_cast<size_t>(channels));
                    const reader::stream s = reader::read(enc.bytes);
                    EXPECT_EQ(reader::problem_lines(s), std::vector<std::string>{});
                    const std::string path = e2e::temp_path(layer == 1 ? ".mp1" : ".mp2");
                    e2e::write_file(path, enc.bytes);
                    EXPECT_EQ(e2e::madplay_errors(path), "");
                    // ffmpeg too, at a low, a middle and the top index (its
                    // Layer I CRC check covers 256 allocation bits whatever the
                    // joint-stereo bound, so it rejects right frames there).
                    if ((index == 1 || index == 8 || index == 14) && !(layer == 1 && mode == 1)) {
                        EXPECT_EQ(e2e::ffmpeg_errors(path), "");
                    }
                    std::remove(path.c_str());
                }
            }
}

// Tones at the top bitrates come back as cleanly as at the full rates.
TEST(HalfRates, TonesComeBackClean) {
    struct floor_case {
        int layer, mode, index, psy;
        double min_snr;
    };
    const floor_case cases[] = {
        {2, 3, 14, 2, 50.0}, // 160 kbit/s mono
        {2, 0, 14, 2, 40.0}, // 160 kbit/s stereo
        {2, 3, 14, 3, 40.0},
        {1, 0, 14, 2, 50.0}, // Layer I, 256 kbit/s stereo
    };
    for (int rate : HALF_RATES)
        for (const floor_case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << rate << " Hz layer " << c.layer << " mode " << c.mode << " model " << c.psy);
            const int channels = c.mode == 3 ? 1 : 2;
            const auto pcm = e2e::sine(channels, 1152 * 10, 440.0, rate, 0.5);
            const auto enc = e2e::encode(e2e::settings(c.layer, c.mode, c.index, 1, c.psy), rate, pcm);
            const auto dec = e2e::decode(enc.bytes);
            ASSERT_EQ(dec.errors, 0);
            const size_t delay = c.layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_GT(e2e::snr_db(e2e::channel_of(pcm, channels, ch), e2e::channel_of(dec.pcm, channels, ch), delay,
                                      1152, 1152),
                          c.min_snr)
                    << "channel " << ch;
        }
}

// Layer II at the half rates ends its band at low bitrates: at 22.05 and
// 24 kHz at 9 kHz up to 48 kbit/s per channel, at 16 kHz at 6 kHz up to 32.
// Over noise with tones, the subbands wholly past the edge get no bits, and
// above those bitrates they do (model 2, stereo and mono).
TEST(HalfRates, LowBitratesEndTheBand) {
    struct band_case {
        int rate, mode, index; // index 4: 32 kbit/s, 6: 48, 8: 64, 10: 96, 12: 128
        bool narrow;
    };
    const band_case cases[] = {
        {22050, 3, 4, true},  {22050, 3, 6, true},   {22050, 3, 8, false}, {22050, 0, 8, true},
        {22050, 0, 10, true}, {22050, 0, 12, false}, {24000, 3, 4, true},  {24000, 3, 6, true},
        {24000, 3, 8, false}, {24000, 0, 8, true},   {24000, 0, 10, true}, {24000, 0, 12, false},
        {16000, 3, 4, true},  {16000, 3, 6, false},  {16000, 0, 8, true},  {16000, 0, 10, false},
    };
    for (const band_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz mode " << c.mode << " index " << c.index);
        const int channels = c.mode == 3 ? 1 : 2;
        auto pcm = material(channels, c.rate, 1152 * 8);
        const auto top = e2e::sine(channels, pcm.size() / channels, 0.45 * c.rate, c.rate, 0.01);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(pcm[i] + top[i]);
        const auto enc = e2e::encode(e2e::settings(2, c.mode, c.index), c.rate, pcm);
        ASSERT_EQ(enc.put_result, 0);
        const double edge_hz = c.rate == 16000 ? 6000.0 : 9000.0;
        const int first_past = static_cast<int>(std::ceil(edge_hz / (c.rate / 64.0)));
        int coded_past = 0;
        for (const reader::frame& f : reader::read_stream(enc.bytes)) {
            ASSERT_EQ(f.error, "");
            for (int ch = 0; ch < f.channels; ++ch)
                for (int sb = first_past; sb < f.sblimit; ++sb)
                    coded_past += f.allocation[ch][sb] != 0;
        }
        if (c.narrow)
            EXPECT_EQ(coded_past, 0);
        else
            EXPECT_GT(coded_past, 0);
        EXPECT_EQ(e2e::decode(enc.bytes).errors, 0);
    }
}

} // namespace
