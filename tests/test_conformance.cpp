// The exhaustive conformance matrix: every sample rate, layer, mode,
// psychoacoustic model and CRC setting, each at every bitrate index that the
// general checks accept for its layer and mode, with the emphasis, private,
// copyright and original bits cycling through all their combinations. Each
// stream is checked frame by frame (conformance_check.hpp), decoded by
// libmpg123, and checked by madplay and by ffmpeg's CRC check.
//
// One test instance per rate x layer x mode x model x CRC, so that ctest -j
// spreads them over the cores. Every failing stream also prints one line,
//     CONFORMANCE FAIL <settings>: <count> problem(s); first: <problem>
// so that a run's failures can be listed with grep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "conformance_check.hpp"
#include "conformance_signal.hpp"
#include "encode_util.hpp"

namespace {

using combo = std::tuple<int /*rate*/, int /*layer*/, int /*mode*/, int /*psy*/, int /*crc*/>;

// The lowest decoded SNR over the whole mixed signal that any stream may
// have. The material is dominated by full-scale tones, squares and DC, which
// even the lowest bitrates keep; a swapped channel, a lost or misaligned
// frame, or a broken subband comes out far below it.
constexpr double MIN_SNR_DB = 3.0;

struct stream {
    mpeg_a_settings settings;
    e2e::encoded enc;
    conformance::stream_report report;
    std::string label;
};

// ffmpeg's Layer I CRC check always covers 256 allocation bits, as for plain
// stereo, so it reports every right Layer I frame whose header says joint stereo.
bool ffmpeg_misjudges(const mpeg_a_settings& s, const reader::frame& f) {
    return s.layer == 1 && s.crc && f.mode == 1;
}

std::vector<uint8_t> frame_bytes(const std::vector<uint8_t>& bytes, const reader::frame& f) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(f.offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.length)};
}

// Runs an external checker over a file of bytes; returns what it reported.
std::string run_checker(const std::vector<uint8_t>& bytes, int layer, std::string (*checker)(const std::string&)) {
    if (bytes.empty()) return "";
    const std::string path = e2e::temp_path(layer == 1 ? ".mp1" : ".mp2");
    e2e::write_file(path, bytes);
    std::string out = checker(path);
    std::remove(path.c_str());
    return out;
}

std::string first_line(const std::string& s) {
    return s.substr(0, s.find('\n'));
}

class Conformance : public ::testing::TestWithParam<combo> {};

TEST_P(Conformance, EveryBitrateIndex) {
    const auto [rate, layer, mode, psy, crc] = GetParam();
    const int channels = mode == 3 ? 1 : 2;
    const std::vector<int16_t> pcm = conformance::mixed(channels, rate, 37, static_cast<unsigned>(rate + mode));
    // Where this instance starts in the cycle of the 24 flag combinations.
    const int cycle_start = (((rate / 1000) * 2 + layer) * 4 + mode) * 4 + psy * 2 + crc;

    std::vector<stream> streams;
    for (int index = 1; index <= 14; ++index) {
        stream st;
        st.settings = e2e::settings(layer, mode, index, crc, psy);
        const int j = cycle_start + index;
        st.settings.emphasis = std::vector<int>{0, 1, 3}[static_cast<size_t>(j % 3)];
        st.settings.private_bit = (j / 3) % 2;
        st.settings.copyright = (j / 6) % 2;
        st.settings.original = (j / 12) % 2;
        if (lyraEncCheckSettings(&st.settings, 0, rate) != 0) continue;
        st.label = conformance::label(st.settings, rate);
        st.enc = e2e::encode(st.settings, rate, pcm);
        st.report = conformance::check_stream(st.settings, rate, pcm, st.enc);
        if (st.report.snr_db < MIN_SNR_DB)
            st.report.problems.push_back("decoded SNR " + std::to_string(st.report.snr_db) + " dB, below " +
                                         std::to_string(MIN_SNR_DB));
        streams.push_back(std::move(st));
    }
    // So that the matrix cannot shrink unseen: Layer I takes indices 3..14 in
    // mono and 4..14 with two channels, Layer II 1..10 in mono and all but
    // 1, 2, 3 and 5 with two channels.
    const size_t accepted = layer == 1 ? (mode == 3 ? 12 : 11) : 10;
    ASSERT_EQ(streams.size(), accepted);

    // madplay and ffmpeg run once over all streams of this instance joined
    // (only the bitrate and the flag bits change between them, which both
    // follow frame by frame); a complaint is traced to its stream afterwards.
    std::vector<uint8_t> for_madplay, for_ffmpeg;
    size_t ffmpeg_unchecked = 0;
    std::vector<std::vector<uint8_t>> ffmpeg_part(streams.size());
    for (size_t k = 0; k < streams.size(); ++k) {
        const stream& st = streams[k];
        for_madplay.insert(for_madplay.end(), st.enc.bytes.begin(), st.enc.bytes.end());
        for (const reader::frame& f : reader::read_stream(st.enc.bytes)) {
            if (ffmpeg_misjudges(st.settings, f)) {
                ++ffmpeg_unchecked;
                continue;
            }
            const auto b = frame_bytes(st.enc.bytes, f);
            ffmpeg_part[k].insert(ffmpeg_part[k].end(), b.begin(), b.end());
        }
        for_ffmpeg.insert(for_ffmpeg.end(), ffmpeg_part[k].begin(), ffmpeg_part[k].end());
    }
    if (!run_checker(for_madplay, layer, e2e::madplay_errors).empty()) {
        for (stream& st : streams) {
            const std::string out = run_checker(st.enc.bytes, layer, e2e::madplay_errors);
            if (!out.empty()) st.report.problems.push_back("madplay: " + first_line(out));
        }
    }
    if (!run_checker(for_ffmpeg, layer, e2e::ffmpeg_errors).empty()) {
        for (size_t k = 0; k < streams.size(); ++k) {
            const std::string out = run_checker(ffmpeg_part[k], layer, e2e::ffmpeg_errors);
            if (!out.empty()) streams[k].report.problems.push_back("ffmpeg: " + first_line(out));
        }
    }

    size_t failed = 0;
    for (const stream& st : streams) {
        const auto& p = st.report.problems;
        if (p.empty()) continue;
        ++failed;
        std::printf("CONFORMANCE FAIL %s: %zu problem(s); first: %s\n", st.label.c_str(), p.size(), p[0].c_str());
        for (size_t i = 0; i < p.size() && i < 8; ++i)
            ADD_FAILURE() << st.label << ": " << p[i];
        if (p.size() > 8) ADD_FAILURE() << st.label << ": ... " << p.size() - 8 << " more";
    }
    size_t joint = 0;
    const stream* worst = &streams[0];
    for (const stream& st : streams) {
        joint += st.report.joint_frames;
        if (st.report.snr_db < worst->report.snr_db) worst = &st;
    }
    std::printf("conformance: %zu streams, %zu failed; "
                "ffmpeg could not check %zu Layer I joint-stereo frames; %zu frames in joint stereo; "
                "lowest SNR %.2f dB at index %d\n",
                streams.size(), failed, ffmpeg_unchecked, joint, worst->report.snr_db, worst->settings.bitrate_index);
    RecordProperty("streams", static_cast<int>(streams.size()));
}

std::string name(const ::testing::TestParamInfo<combo>& info) {
    const auto [rate, layer, mode, psy, crc] = info.param;
    return "L" + std::to_string(layer) + "_" + std::to_string(rate) + "_" + conformance::mode_name(mode) + "_psy" +
           std::to_string(psy) + (crc ? "_crc" : "");
}

INSTANTIATE_TEST_SUITE_P(AllSettings, Conformance,
                         ::testing::Combine(::testing::Values(32000, 44100, 48000), ::testing::Values(1, 2),
                                            ::testing::Values(0, 1, 2, 3), ::testing::Values(1, 2),
                                            ::testing::Values(0, 1)),
                         name);

} // namespace
