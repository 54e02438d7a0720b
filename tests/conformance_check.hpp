// Checks of one encoded stream against the settings it was made with, frame
// by frame: the header bits and the MARK_FRAME_HEADER records carry exactly
// the settings, the lengths follow the padding rule, the frame_info marks
// agree with the bytes, the count matches the input, the stream checker of
// lyraenc --verify finds no problem in it (side information, CRC words,
// padding cadence, the standard's tables), and libmpg123 decodes the whole
// stream without an error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encode_util.hpp"
#include "quality.hpp"
#include "stream_reader.hpp"

namespace conformance {

inline const char* mode_name(int mode) {
    static const char* names[] = {"stereo", "joint", "dual", "mono"};
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

inline int kbps_of(int layer, int index) {
    return reader::bitrate_row(layer)[index];
}

inline int sampling_code(int rate) {
    return rate == 44100 ? 0 : rate == 48000 ? 1 : 2;
}

// One line that names every setting of a stream.
inline std::string label(const mpeg_a_settings& s, int rate) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "rate=%d layer=%d mode=%s psy=%d crc=%d index=%d (%d kbit/s) emphasis=%d private=%d copyright=%d "
                  "original=%d",
                  rate, s.layer, mode_name(s.mode), s.psych_model, s.crc, s.bitrate_index,
                  kbps_of(s.layer, s.bitrate_index), s.emphasis, s.private_bit, s.copyright, s.original);
    return buf;
}

// The padding bit of each of `frames` frames, from the rule: the average
// frame is avg = (samples per frame / kHz) * (kbit/s / bits per slot) slots;
// its fraction frac is made up by padding slots; a lag that starts at -frac
// pads a frame whenever it has fallen to frac - 1 or below.
inline std::vector<int> padding_sequence(int layer, int kbps, int rate, size_t frames) {
    const double spf = layer == 1 ? 384.0 : 1152.0;
    const double bits_per_slot = layer == 1 ? 32.0 : 8.0;
    const double khz = rate == 44100 ? 44.1 : rate == 48000 ? 48.0 : 32.0;
    const double avg = (spf / khz) * ((1.0 / bits_per_slot) * kbps);
    const double frac = avg - static_cast<double>(static_cast<long>(avg));
    std::vector<int> pad(frames, 0);
    if (frac == 0.0) return pad;
    double lag = -frac;
    for (size_t i = 0; i < frames; ++i) {
        if (lag <= frac - 1.0) {
            pad[i] = 1;
            lag += 1.0 - frac;
        } else {
            lag -= frac;
        }
    }
    return pad;
}

// Frame length in bytes: floor(factor * kbit/s / kHz) slots, plus the padding slot.
inline size_t frame_length(int layer, int kbps, int rate, int padding) {
    const long factor = layer == 1 ? 12 : 144;
    const long slots = factor * kbps * 1000L / rate + padding;
    return static_cast<size_t>(layer == 1 ? 4 * slots : slots);
}

struct stream_report {
    std::vector<std::string> problems;
    size_t frames = 0;
    size_t joint_frames = 0;                  // frames whose header says joint stereo
    std::set<std::pair<int, int>> modes_seen; // (mode, mode_extension) in the bytes
    double snr_db = 0;                        // decoded against the input, the worse channel
};

// `pcm` is the interleaved input the stream was encoded from.
inline stream_report check_stream(const mpeg_a_settings& s, int rate, const std::vector<int16_t>& pcm,
                                  const e2e::encoded& enc) {
    stream_report rep;
    auto problem = [&rep](const std::string& p) { rep.problems.push_back(p); };
    const size_t spf = s.layer == 1 ? 384 : 1152;
    const int channels = s.mode == 3 ? 1 : 2;
    const size_t samples = pcm.size() / static_cast<size_t>(channels);
    const int kbps = kbps_of(s.layer, s.bitrate_index);
    const size_t expected = (samples + spf - 1) / spf;
    if (enc.init_result != 0 || enc.put_result != 0) {
        problem("lyraEncInit " + std::to_string(enc.init_result) + ", lyraEncPutBytes " +
                std::to_string(enc.put_result));
        return rep;
    }
    if (enc.ends.size() != expected)
        problem("frame_info marks " + std::to_string(enc.ends.size()) + ", expected " + std::to_string(expected));
    if (enc.headers.size() != expected)
        problem("header marks " + std::to_string(enc.headers.size()) + ", expected " + std::to_string(expected));
    const reader::stream read = reader::read(enc.bytes);
    const std::vector<reader::frame>& frames = read.frames;
    const size_t end = read.end;
    rep.frames = frames.size();
    // lyraenc --verify finds the stream clean.
    for (const lyracli::stream_problem& p : read.problems)
        problem("verify: " + lyracli::problem_text(p));
    if (!read.summary.unreadable.empty()) problem("verify: unreadable: " + read.summary.unreadable);
    if (frames.size() != expected)
        problem("frames read " + std::to_string(frames.size()) + ", expected " + std::to_string(expected));
    if (end != enc.bytes.size())
        problem("frames end at byte " + std::to_string(end) + " of " + std::to_string(enc.bytes.size()));

    const std::vector<int> pad = padding_sequence(s.layer, kbps, rate, frames.size());
    // The padding keeps the average length exact: after k frames the padding
    // slots number floor((k + 1) * remainder / rate) (remainder = factor *
    // bit/s mod rate; the lag starts one fraction ahead), give or take one
    // where the running sum meets a whole slot exactly and rounding decides.
    const long remainder = (s.layer == 1 ? 12L : 144L) * kbps * 1000L % rate;
    long padded = 0;
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const reader::frame& f = frames[i];
        const std::string at = "frame " + std::to_string(i) + ": ";
        auto expect = [&](const char* what, long got, long want) {
            if (got != want) problem(at + what + " " + std::to_string(got) + ", expected " + std::to_string(want));
        };
        expect("offset", static_cast<long>(f.offset), static_cast<long>(offset));
        expect("layer", f.layer, s.layer);
        expect("protected", f.protection, s.crc);
        expect("bitrate index", f.bitrate_index, s.bitrate_index);
        expect("sampling frequency", f.sampling, sampling_code(rate));
        expect("padding", f.padding, pad[i]);
        padded += f.padding;
        const long exact = remainder * static_cast<long>(i + 2) / rate;
        if (padded < exact - 1 || padded > exact + 1)
            problem(at + std::to_string(padded) + " padding slots so far, exactly " + std::to_string(exact));
        expect("private bit", f.private_bit, s.private_bit);
        expect("copyright", f.copyright, s.copyright);
        expect("original", f.original, s.original);
        expect("emphasis", f.emphasis, s.emphasis);
        if (s.mode == 1) {
            if (f.mode != 0 && f.mode != 1)
                problem(at + "mode " + std::to_string(f.mode) + " in a joint stereo stream");
            if (f.mode == 0) expect("mode extension of a stereo frame", f.mode_extension, 0);
        } else {
            expect("mode", f.mode, s.mode);
            expect("mode extension", f.mode_extension, 0);
        }
        if (f.mode == 1) ++rep.joint_frames;
        rep.modes_seen.insert({f.mode, f.mode_extension});
        const size_t length = frame_length(s.layer, kbps, rate, pad[i]);
        expect("length", static_cast<long>(f.length), static_cast<long>(length));
        if (i < enc.headers.size()) {
            const header_fields& h = enc.headers[i];
            expect("mark version", h.version, 1);
            expect("mark layer", h.layer, s.layer);
            expect("mark error_protection", h.error_protection, s.crc);
            expect("mark bitrate_index", h.bitrate_index, s.bitrate_index);
            expect("mark sampling_frequency", h.sampling_frequency, sampling_code(rate));
            expect("mark padding", h.padding, pad[i]);
            expect("mark private_bit", h.private_bit, s.private_bit);
            expect("mark mode", h.mode, f.mode);
            expect("mark mode_extension", h.mode_extension, f.mode_extension);
            expect("mark copyright", h.copyright, s.copyright);
            expect("mark original", h.original, s.original);
            expect("mark emphasis", h.emphasis, s.emphasis);
        }
        if (i < enc.ends.size()) {
            expect("frame_info frame_bytes", enc.ends[i].frame_bytes, static_cast<long>(f.length));
            const int64_t pts = static_cast<int64_t>(i) * static_cast<int64_t>(spf) * 27000000 / rate;
            expect("frame_info pts_27mhz", static_cast<long>(enc.ends[i].pts_27mhz), static_cast<long>(pts));
        }
        offset += f.length;
    }

    const e2e::decoded dec = e2e::decode(enc.bytes);
    if (dec.errors != 0) problem("libmpg123: " + std::to_string(dec.errors) + " decoding error(s)");
    if (dec.rate != rate) problem("libmpg123: rate " + std::to_string(dec.rate));
    if (dec.channels != channels) problem("libmpg123: channels " + std::to_string(dec.channels));
    const size_t want = expected * spf * static_cast<size_t>(channels);
    if (dec.pcm.size() != want)
        problem("libmpg123: " + std::to_string(dec.pcm.size()) + " values decoded, expected " + std::to_string(want));
    rep.snr_db = 1e9;
    for (int ch = 0; ch < channels && dec.channels == channels; ++ch)
        rep.snr_db =
            std::min(rep.snr_db, e2e::snr_db(e2e::channel_of(pcm, channels, ch), e2e::channel_of(dec.pcm, channels, ch),
                                             quality::delay_of(s.layer), 0, 0));
    return rep;
}

} // namespace conformance
