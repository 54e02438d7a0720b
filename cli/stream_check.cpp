#include "stream_check.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <tuple>

namespace lyracli {
namespace {

// kbit/s of bitrate indices 0..14 (0 is free format).
constexpr int layer1_kbps[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr int layer2_kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int sample_rates[3] = {44100, 48000, 32000};
// The half rates (the header's ID bit 0), by the same sampling codes.
constexpr int half_layer1_kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr int half_layer2_kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int half_sample_rates[3] = {22050, 24000, 16000};

// Layer II allocation tables B.2a to B.2d: per band of subbands the width of
// the allocation field and the quantiser steps of allocation index 1 ..
// 2^width - 1 (index 0: not coded).
struct alloc_band {
    int first, last, width;
    const int* steps;
};
constexpr int steps_high[15] = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr int steps_mid4[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr int steps_mid3[7] = {3, 5, 7, 9, 15, 31, 65535};
constexpr int steps_top2[3] = {3, 5, 65535};
constexpr int steps_low4[15] = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int steps_low3[7] = {3, 5, 9, 15, 31, 63, 127};
constexpr alloc_band table_a[4] = {
    {0, 2, 4, steps_high}, {3, 10, 4, steps_mid4}, {11, 22, 3, steps_mid3}, {23, 26, 2, steps_top2}};
constexpr alloc_band table_b[4] = {
    {0, 2, 4, steps_high}, {3, 10, 4, steps_mid4}, {11, 22, 3, steps_mid3}, {23, 29, 2, steps_top2}};
constexpr alloc_band table_c[2] = {{0, 1, 4, steps_low4}, {2, 7, 3, steps_low3}};
constexpr alloc_band table_d[2] = {{0, 1, 4, steps_low4}, {2, 11, 3, steps_low3}};
// Table 4: the half rates' one table, at every bitrate.
constexpr int steps_half4[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr int steps_half2[3] = {3, 5, 9};
constexpr alloc_band table_half[3] = {{0, 3, 4, steps_half4}, {4, 10, 3, steps_low3}, {11, 29, 2, steps_half2}};
constexpr int table_sblimit[5] = {27, 30, 8, 12, 30};

const alloc_band& band_of(int table, int sb) {
    const alloc_band* bands =
        table == 0 ? table_a : table == 1 ? table_b : table == 2 ? table_c : table == 3 ? table_d : table_half;
    const int count = table <= 1 ? 4 : table == 4 ? 3 : 2;
    for (int i = 0; i + 1 < count; ++i)
        if (sb <= bands[i].last) return bands[i];
    return bands[count - 1];
}

// Bits of three samples: one grouped code for 3, 5 and 9 steps, else three
// codes of the width that holds the steps.
int granule_bits(int steps) {
    if (steps == 3) return 5;
    if (steps == 5) return 7;
    if (steps == 9) return 10;
    int width = 0;
    while ((1 << width) < steps + 1)
        ++width;
    return 3 * width;
}

// The table a decoder chooses from the bitrate per channel and the rate;
// the half rates have one table.
int choose_table(int version, int sampling, int kbps, int channels) {
    if (version == 0) return 4;
    const int per = kbps / channels;
    const bool is48 = sampling == 1, is32 = sampling == 2;
    if ((is48 && per >= 56) || (per >= 56 && per <= 80)) return 0;
    if (!is48 && per >= 96) return 1;
    if (!is32 && per <= 48) return 2;
    return 3;
}

class bit_reader {
  public:
    bit_reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint32_t get(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const size_t byte = pos_ >> 3;
            const uint32_t bit = byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1u : 0u;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    void skip(size_t count) { pos_ += count; }
    size_t pos() const { return pos_; }

  private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

const char* mode_text(int mode) {
    static const char* const names[] = {"stereo", "joint stereo", "dual channel", "mono"};
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

// Stereo and joint stereo frames may alternate in one stream; the other
// modes keep the stream's channel layout.
int mode_family(int mode) {
    return mode == 0 ? 1 : mode;
}

std::string clock_text(double seconds) {
    const long whole = static_cast<long>(seconds);
    if (whole >= 3600)
        return text("%ld:%02ld:%05.2f", whole / 3600, (whole / 60) % 60,
                    seconds - static_cast<double>(whole / 60 * 60));
    return text("%ld:%05.2f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
}

// Bytes of tags around the stream: ID3v2 at the start (any number of them),
// ID3v1 and APEv2 at the end, in either order.
size_t id3v2_length(const uint8_t* p, size_t n) {
    if (n < 10 || p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (p[i] & 0x80) return 0;
        size = (size << 7) | p[i];
    }
    const size_t total = 10u + size + ((p[5] & 0x10) ? 10u : 0u);
    return total <= n ? total : 0;
}

size_t end_tag_length(const uint8_t* p, size_t n) {
    if (n >= 128 && p[n - 128] == 'T' && p[n - 127] == 'A' && p[n - 126] == 'G') return 128;
    if (n >= 32 && std::equal(p + n - 32, p + n - 24, "APETAGEX")) {
        const uint8_t* f = p + n - 32;
        const uint32_t size = f[12] | (f[13] << 8) | (f[14] << 16) | (static_cast<uint32_t>(f[15]) << 24);
        const bool has_header = (f[23] & 0x80) != 0;
        const uint64_t total = static_cast<uint64_t>(size) + (has_header ? 32u : 0u);
        if (size >= 32 && total <= n) return static_cast<size_t>(total);
    }
    return 0;
}

constexpr size_t npos = static_cast<size_t>(-1);

class checker {
  public:
    checker(const uint8_t* data, size_t size, const check_options& o) : d_(data), end_(size), opt_(o) {}

    check_summary run() {
        size_t pos = 0;
        while (size_t n = id3v2_length(d_ + pos, end_ - pos))
            pos += n;
        while (size_t n = end_tag_length(d_ + pos, end_ - pos))
            end_ -= n;
        s_.tag_bytes = pos + (size_ - end_);
        walk(pos);
        finish_cadence();
        if (have_first_) {
            s_.seconds = static_cast<double>(s_.frames) * (s_.layer == 1 ? 384.0 : 1152.0) / s_.sample_rate;
            if (s_.seconds > 0) s_.mean_kbps = static_cast<double>(s_.frame_bytes) * 8.0 / s_.seconds / 1000.0;
            s_.mode = modes_seen_ == 3 ? 1 : first_.mode; // both stereo and joint stereo frames: joint stereo
        } else if (s_.unreadable.empty()) {
            s_.unreadable = size_ == 0 ? "empty file" : "no MPEG-1 or MPEG-2 Layer I or Layer II frame found";
        }
        return s_;
    }

  private:
    void report(const std::string& what, int64_t frame, uint64_t byte, std::string expected, std::string found) {
        ++s_.problems[what];
        if (opt_.on_problem) opt_.on_problem(stream_problem{what, frame, byte, std::move(expected), std::move(found)});
    }

    // A header at q that a stream goes on from: readable, of the stream's
    // layer and rate, and followed by another such header (or the end).
    bool confirmed(size_t q) const {
        if (end_ - q < 4 || d_[q] != 0xFF) return false;
        stream_frame f;
        if (read_header(d_ + q, f) != header_status::ok) return false;
        if (have_first_ && (f.layer != first_.layer || f.sample_rate != first_.sample_rate)) return false;
        const size_t next = q + f.length;
        if (next >= end_ || end_ - next < 4) return true;
        stream_frame g;
        return read_header(d_ + next, g) == header_status::ok && g.layer == f.layer && g.sample_rate == f.sample_rate;
    }

    size_t find_sync(size_t from) const {
        for (size_t q = from; q + 4 <= end_; ++q)
            if (confirmed(q)) return q;
        return npos;
    }

    void walk(size_t pos) {
        const size_t start = pos;
        while (pos < end_) {
            if (end_ - pos < 4) {
                report("bytes after the last frame", index_, pos, "the end of the stream",
                       text("%zu bytes", end_ - pos));
                return;
            }
            stream_frame f;
            const header_status st = read_header(d_ + pos, f);
            if (st == header_status::ok) {
                if (!frame_at(pos, f)) return;
                pos += f.length;
                continue;
            }
            const bool foreign = st == header_status::free_format || st == header_status::not_layer12;
            if (!have_first_ && pos == start && foreign) return unsupported(pos, st);
            if (st != header_status::no_sync) bad_header(pos, st);
            const size_t q = find_sync(have_prev_ ? prev_.offset + 1 : pos + 1);
            if (q == npos) {
                if (!have_first_) {
                    if (foreign) unsupported(pos, st);
                    return;
                }
                report("lost sync", index_, pos, "a frame header", text("none in the last %zu bytes", end_ - pos));
                return;
            }
            if (st == header_status::no_sync) lost_header(pos, q);
            // A header inside the previous frame: the frames overlap, and their
            // bytes are counted once.
            if (q < pos) s_.frame_bytes -= pos - q;
            pos = q;
        }
    }

    // The stream's first header names a kind of stream this reader does not read.
    void unsupported(size_t pos, header_status st) {
        if (st == header_status::free_format)
            s_.unreadable = text("free format (bitrate index 0) at byte %zu: not supported", pos);
        else
            s_.unreadable = text("not MPEG-1 or MPEG-2 Layer I or II (%s) at byte %zu: not supported",
                                 foreign_kind(pos), pos);
    }

    // What a header of another kind is: MPEG 2.5 (sync of 11 bits, ID 0) or
    // Layer III.
    const char* foreign_kind(size_t pos) const {
        return (d_[pos + 1] & 0x10) == 0 ? "MPEG 2.5" : "Layer III";
    }

    void bad_header(size_t pos, header_status st) {
        switch (st) {
        case header_status::not_layer12:
            report("frame of another MPEG audio kind", index_, pos, "MPEG-1 or MPEG-2 Layer I or II", foreign_kind(pos));
            break;
        case header_status::reserved_layer:
            report("reserved layer code", index_, pos, "Layer I or II", "layer code 0");
            break;
        case header_status::free_format:
            report("free format frame (not supported)", index_, pos, "bitrate index 1..14", "0");
            break;
        case header_status::bad_bitrate: report("forbidden bitrate index", index_, pos, "1..14", "15"); break;
        case header_status::reserved_rate:
            report("reserved sampling frequency", index_, pos,
                   (d_[pos + 1] & 0x08) == 0 ? "22050, 24000 or 16000 Hz" : "44100, 48000 or 32000 Hz", "code 3");
            break;
        default: break;
        }
    }

    // No header where the previous frame's length says the next one starts;
    // the next header that holds is at q.
    void lost_header(size_t pos, size_t q) {
        if (!have_prev_) {
            report("bytes before the first frame", 0, pos, "a frame header", text("%zu bytes of other data", q - pos));
            return;
        }
        const size_t slot = prev_.layer == 1 ? 4 : 1;
        const int64_t at = index_ - 1;
        if (q < pos) {
            const size_t actual = q - prev_.offset;
            if (prev_.padding && actual + slot == prev_.length)
                report("padding bit does not match the frame's length", at, prev_.offset,
                       "0 (no padding slot in the frame)", "1");
            else
                report("frame shorter than its header says", at, prev_.offset, text("%zu bytes", prev_.length),
                       text("%zu bytes", actual));
        } else if (!prev_.padding && q - pos == slot) {
            report("padding bit does not match the frame's length", at, prev_.offset,
                   "1 (the frame holds a padding slot)", "0");
        } else {
            report("garbage between frames", index_, pos, "a frame header", text("%zu bytes of other data", q - pos));
        }
    }

    // Checks one frame whose header holds; false when it is the cut-off last one.
    bool frame_at(size_t pos, stream_frame& f) {
        f.offset = pos;
        const size_t available = std::min(f.length, end_ - pos);
        read_frame_body(d_ + pos, available, f);
        const int64_t i = index_;
        if (!have_first_) {
            have_first_ = true;
            first_ = f;
            s_.layer = f.layer;
            s_.version = f.version;
            s_.sample_rate = f.sample_rate;
            s_.kbps = f.kbps;
            s_.crc = f.protection != 0;
        }
        if (have_prev_) header_changes(f);
        if (f.emphasis == 2) report("reserved emphasis", i, pos, "none, 50/15 or CCITT J.17", "code 2");
        // The half rates take every bitrate in every mode.
        if (f.layer == 2 && f.version == 1) {
            const bool mono = f.mode == 3;
            if (mono ? f.bitrate_index > 10 : (f.bitrate_index <= 3 || f.bitrate_index == 5))
                report("bitrate not allowed in this mode", i, pos,
                       mono ? "32 to 192 kbit/s in mono" : "64 kbit/s or more, not 80, with two channels",
                       text("%d kbit/s %s", f.kbps, mode_text(f.mode)));
        }
        count(f);
        if (available < f.length) {
            report("truncated last frame", i, pos, text("%zu bytes", f.length), text("%zu bytes", available));
            if (opt_.on_frame) opt_.on_frame(f);
            return false;
        }
        side_information(f);
        cadence(f);
        format_rules(f);
        if (opt_.on_frame) opt_.on_frame(f);
        prev_ = f;
        have_prev_ = true;
        ++index_;
        return true;
    }

    void count(const stream_frame& f) {
        ++s_.frames;
        s_.frame_bytes += std::min(f.length, end_ - f.offset);
        if (f.kbps != s_.kbps) s_.bitrate_changes = true;
        modes_seen_ |= f.mode == 0 ? 1 : f.mode == 1 ? 2 : 0;
    }

    void header_changes(const stream_frame& f) {
        const int64_t i = index_;
        auto changed = [&](const char* what, int was, int now, std::string (*show)(int)) {
            if (was != now) report(what, i, f.offset, show(was), show(now));
        };
        changed("layer changed", prev_.layer, f.layer,
                [](int v) { return std::string(v == 1 ? "Layer I" : "Layer II"); });
        changed("sampling frequency changed", prev_.sample_rate, f.sample_rate, [](int v) { return text("%d Hz", v); });
        changed("bitrate changed", prev_.kbps, f.kbps, [](int v) { return text("%d kbit/s", v); });
        changed("CRC protection changed", prev_.protection, f.protection,
                [](int v) { return std::string(v ? "CRC" : "no CRC"); });
        if (mode_family(prev_.mode) != mode_family(f.mode))
            report("channel mode changed", i, f.offset, mode_text(prev_.mode), mode_text(f.mode));
        changed("emphasis changed", prev_.emphasis, f.emphasis, [](int v) { return text("code %d", v); });
        changed("copyright bit changed", prev_.copyright, f.copyright, [](int v) { return text("%d", v); });
        changed("original/copy bit changed", prev_.original, f.original, [](int v) { return text("%d", v); });
    }

    void side_information(const stream_frame& f) {
        const int64_t i = index_;
        if (f.layer == 1) {
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < f.channels; ++ch)
                    if (f.allocation[ch][sb] == 15) {
                        report("allocation code outside the table", i, f.offset, "0..14",
                               text("15 in subband %d, channel %d", sb, ch));
                        sb = 32;
                        break;
                    }
        }
        int bad = 0, first_sb = 0, first_ch = 0;
        for (int ch = 0; ch < f.channels; ++ch)
            for (int sb = 0; sb < f.sblimit; ++sb)
                for (int part = 0; part < (f.layer == 1 ? 1 : 3); ++part)
                    if (f.allocation[ch][sb] && f.scalefactor[ch][part][sb] == 63 && bad++ == 0) {
                        first_sb = sb;
                        first_ch = ch;
                    }
        if (bad)
            report("scalefactor index 63 (not in the table)", i, f.offset, "0..62",
                   text("63 in subband %d, channel %d%s", first_sb, first_ch,
                        bad > 1 ? text(" and %d more in the frame", bad - 1).c_str() : ""));
        if (f.bits_used > f.length * 8)
            report("side information and samples overrun the frame", i, f.offset,
                   text("at most %zu bits", f.length * 8), text("%zu bits", f.bits_used));
        if (f.protection && f.crc_read != f.crc_computed)
            report("CRC mismatch", i, f.offset, text("0x%04X (recomputed)", f.crc_computed),
                   text("0x%04X", f.crc_read));
    }

    // The padding slots keep the mean bitrate at the nominal one: after k
    // frames of a run of one bitrate and rate, about k x (the fraction of a
    // slot in the average frame) frames carry one. A rate where the average
    // frame is whole slots pads no frame.
    void cadence(const stream_frame& f) {
        const long factor = f.layer == 1 ? 12 : 144;
        const long remainder = factor * f.kbps * 1000L % f.sample_rate;
        if (run_frames_ == 0 || f.kbps != run_kbps_ || f.sample_rate != run_rate_) {
            finish_cadence();
            run_frames_ = run_padded_ = 0;
            run_kbps_ = f.kbps;
            run_rate_ = f.sample_rate;
            run_bytes_ = 0;
        }
        ++run_frames_;
        run_padded_ += f.padding;
        run_bytes_ += f.length;
        if (remainder == 0) {
            if (f.padding)
                report("padding slot at a rate that needs none", index_, f.offset,
                       text("0 (every frame at %d kbit/s and %d Hz has the same length)", f.kbps, f.sample_rate), "1");
            return;
        }
        const double exact = static_cast<double>(run_frames_) * static_cast<double>(remainder) / f.sample_rate;
        if (!drift_ && std::fabs(static_cast<double>(run_padded_) - exact) >= 2.0) {
            drift_ = true;
            drift_frame_ = index_;
            drift_byte_ = f.offset;
            drift_remainder_ = remainder;
        }
    }

    void finish_cadence() {
        if (!drift_) return;
        drift_ = false;
        const double exact = static_cast<double>(run_frames_) * static_cast<double>(drift_remainder_) / run_rate_;
        const double seconds = static_cast<double>(run_frames_) * (first_.layer == 1 ? 384.0 : 1152.0) / run_rate_;
        const double mean = static_cast<double>(run_bytes_) * 8.0 / seconds / 1000.0;
        report("padding misses the nominal bitrate", drift_frame_, drift_byte_,
               text("%.0f padded frames of %" PRId64 " (%d kbit/s)", exact, run_frames_, run_kbps_),
               run_padded_ == 0 ? text("no frame padded (mean %.2f kbit/s)", mean)
                                : text("%" PRId64 " (mean %.2f kbit/s)", run_padded_, mean));
    }

    void format_rules(const stream_frame& f) {
        if (!opt_.format_rules) return;
        const implied_settings key{f.layer,       f.protection, f.bitrate_index, f.mode,       f.emphasis,
                                   f.private_bit, f.copyright,  f.original,      f.sample_rate};
        auto it = rules_.find(key);
        if (it == rules_.end()) it = rules_.emplace(key, opt_.format_rules(key)).first;
        for (const std::string& message : it->second)
            report("refused by the " + opt_.format_name + " rules: " + message, index_, f.offset, "", "");
    }

    const uint8_t* d_;
    size_t end_;
    const size_t size_ = end_;
    const check_options& opt_;
    check_summary s_;
    stream_frame first_, prev_;
    bool have_first_ = false, have_prev_ = false;
    int64_t index_ = 0;
    int modes_seen_ = 0; // bit 0: stereo frames, bit 1: joint stereo frames
    int64_t run_frames_ = 0, run_padded_ = 0;
    uint64_t run_bytes_ = 0;
    int run_kbps_ = 0, run_rate_ = 0;
    bool drift_ = false;
    int64_t drift_frame_ = 0;
    uint64_t drift_byte_ = 0;
    long drift_remainder_ = 0;
    std::map<implied_settings, std::vector<std::string>> rules_;
};

} // namespace

bool implied_settings::operator<(const implied_settings& o) const {
    return std::tie(layer, crc, bitrate_index, mode, emphasis, private_bit, copyright, original, sample_rate) <
           std::tie(o.layer, o.crc, o.bitrate_index, o.mode, o.emphasis, o.private_bit, o.copyright, o.original,
                    o.sample_rate);
}

uint32_t crc16_feed(uint32_t crc, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const uint32_t in = (value >> i) & 1u;
        const uint32_t top = (crc >> 15) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if (top ^ in) crc ^= 0x8005u;
    }
    return crc;
}

header_status read_header(const uint8_t* p, stream_frame& f) {
    const uint32_t h = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | p[3];
    // MPEG 2.5 has a sync of 11 bits, then 0 and the ID bit 0.
    if ((h >> 21) == 0x7FF && ((h >> 19) & 3) == 0) return header_status::not_layer12;
    if ((h >> 20) != 0xFFF) return header_status::no_sync;
    const uint32_t id = (h >> 19) & 1, layer_code = (h >> 17) & 3;
    f.version = static_cast<int>(id);
    f.protection = ((h >> 16) & 1) == 0;
    f.bitrate_index = static_cast<int>((h >> 12) & 15);
    f.sampling = static_cast<int>((h >> 10) & 3);
    f.padding = static_cast<int>((h >> 9) & 1);
    f.private_bit = static_cast<int>((h >> 8) & 1);
    f.mode = static_cast<int>((h >> 6) & 3);
    f.mode_extension = static_cast<int>((h >> 4) & 3);
    f.copyright = static_cast<int>((h >> 3) & 1);
    f.original = static_cast<int>((h >> 2) & 1);
    f.emphasis = static_cast<int>(h & 3);
    if (layer_code == 0) return header_status::reserved_layer;
    if (layer_code == 1) return header_status::not_layer12;
    f.layer = 4 - static_cast<int>(layer_code);
    if (f.bitrate_index == 0) return header_status::free_format;
    if (f.bitrate_index == 15) return header_status::bad_bitrate;
    if (f.sampling == 3) return header_status::reserved_rate;
    if (id == 1) {
        f.kbps = (f.layer == 1 ? layer1_kbps : layer2_kbps)[f.bitrate_index];
        f.sample_rate = sample_rates[f.sampling];
    } else {
        f.kbps = (f.layer == 1 ? half_layer1_kbps : half_layer2_kbps)[f.bitrate_index];
        f.sample_rate = half_sample_rates[f.sampling];
    }
    const size_t slots = static_cast<size_t>((f.layer == 1 ? 12 : 144) * f.kbps * 1000 / f.sample_rate + f.padding);
    f.length = f.layer == 1 ? 4 * slots : slots;
    f.channels = f.mode == 3 ? 1 : 2;
    return header_status::ok;
}

void read_frame_body(const uint8_t* p, size_t available, stream_frame& f) {
    bit_reader b(p, available);
    b.skip(32);
    uint32_t crc = crc16_feed(0xFFFF, (static_cast<uint32_t>(p[2]) << 8) | p[3], 16);
    if (f.protection) f.crc_read = b.get(16);
    const int joint_bound = 4 + 4 * f.mode_extension;
    size_t sample_bits = 0;
    if (f.layer == 1) {
        f.sblimit = 32;
        f.table = -1;
        f.bound = f.mode == 1 ? joint_bound : 32;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch) {
                const int a = static_cast<int>(b.get(4));
                crc = crc16_feed(crc, static_cast<uint32_t>(a), 4);
                f.allocation[ch][sb] = a;
                if (sb >= f.bound) f.allocation[1][sb] = a;
            }
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < f.channels; ++ch)
                if (f.allocation[ch][sb]) f.scalefactor[ch][0][sb] = static_cast<int>(b.get(6));
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch)
                if (f.allocation[ch][sb]) sample_bits += 12u * static_cast<size_t>(f.allocation[ch][sb] + 1);
    } else {
        f.table = choose_table(f.version, f.sampling, f.kbps, f.channels);
        f.sblimit = table_sblimit[f.table];
        f.bound = f.mode == 1 ? std::min(joint_bound, f.sblimit) : f.sblimit;
        for (int sb = 0; sb < f.sblimit; ++sb) {
            const int width = band_of(f.table, sb).width;
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch) {
                const int a = static_cast<int>(b.get(width));
                crc = crc16_feed(crc, static_cast<uint32_t>(a), width);
                f.allocation[ch][sb] = a;
                if (sb >= f.bound) f.allocation[1][sb] = a;
            }
        }
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < f.channels; ++ch)
                if (f.allocation[ch][sb]) {
                    f.scfsi[ch][sb] = static_cast<int>(b.get(2));
                    crc = crc16_feed(crc, static_cast<uint32_t>(f.scfsi[ch][sb]), 2);
                }
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < f.channels; ++ch) {
                if (!f.allocation[ch][sb]) continue;
                int(&s)[3][32] = f.scalefactor[ch];
                // scfsi: 0 three scalefactors; 1 one for the first two thirds, one for the last;
                // 2 one for all; 3 one for the first third, one for the last two.
                switch (f.scfsi[ch][sb]) {
                case 0:
                    for (int part = 0; part < 3; ++part)
                        s[part][sb] = static_cast<int>(b.get(6));
                    break;
                case 1:
                    s[0][sb] = s[1][sb] = static_cast<int>(b.get(6));
                    s[2][sb] = static_cast<int>(b.get(6));
                    break;
                case 2: s[0][sb] = s[1][sb] = s[2][sb] = static_cast<int>(b.get(6)); break;
                default:
                    s[0][sb] = static_cast<int>(b.get(6));
                    s[1][sb] = s[2][sb] = static_cast<int>(b.get(6));
                    break;
                }
            }
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch)
                if (const int a = f.allocation[ch][sb])
                    sample_bits += 12u * static_cast<size_t>(granule_bits(band_of(f.table, sb).steps[a - 1]));
    }
    f.crc_computed = crc;
    f.bits_used = b.pos() + sample_bits;
}

int64_t check_summary::problem_count() const {
    int64_t n = 0;
    for (const auto& [what, count] : problems)
        n += count;
    return n;
}

check_summary check_stream(const uint8_t* data, size_t size, const check_options& options) {
    return checker(data, size, options).run();
}

std::string problem_text(const stream_problem& p) {
    std::string t = "frame " + std::to_string(p.frame) + " at byte " + std::to_string(p.byte) + ": " + p.what;
    if (!p.expected.empty()) t += ", expected " + p.expected;
    if (!p.found.empty()) t += ", found " + p.found;
    return t;
}

std::string summary_text(const check_summary& s) {
    std::string t = std::to_string(s.frames) + (s.frames == 1 ? " frame, " : " frames, ") + clock_text(s.seconds) +
                    (s.version == 0 ? ", MPEG-2 Layer " : ", Layer ") + (s.layer == 1 ? "I" : "II") + ", " + std::to_string(s.sample_rate) + " Hz, ";
    t += s.bitrate_changes ? text("bitrate changing (mean %.1f kbit/s)", s.mean_kbps) : text("%d kbit/s", s.kbps);
    t += std::string(", ") + mode_text(s.mode) + (s.crc ? ", CRC" : ", no CRC");
    return t;
}

problem_printer::problem_printer(std::string file, std::function<void(const std::string&)> out, int shown_per_kind)
    : file_(std::move(file)), out_(std::move(out)), shown_per_kind_(shown_per_kind) {}

void problem_printer::add(const stream_problem& p) {
    int64_t& n = seen_[p.what];
    if (n == 0) order_.push_back(p.what);
    if (++n <= shown_per_kind_) out_(file_ + ": " + problem_text(p));
}

void problem_printer::finish() {
    for (const std::string& what : order_) {
        const int64_t more = seen_[what] - shown_per_kind_;
        if (more > 0) out_(file_ + ": " + std::to_string(more) + " more of: " + what);
    }
}

const char* verify_csv_header() {
    return "index,offset,length,pts_27mhz,padding,mode,mode_extension,layer,bitrate_kbps,sample_rate,crc,bits_used,"
           "problems\n";
}

std::string verify_csv_row(int64_t index, const stream_frame& f) {
    const int64_t pts = index * (f.layer == 1 ? 384 : 1152) * int64_t{27000000} / f.sample_rate;
    const char* crc = !f.protection ? "none" : f.crc_read == f.crc_computed ? "ok" : "mismatch";
    return text("%" PRId64 ",%zu,%zu,%" PRId64 ",%d,%d,%d,%d,%d,%d,%s,%zu", index, f.offset, f.length, pts, f.padding,
                f.mode, f.mode_extension, f.layer, f.kbps, f.sample_rate, crc, f.bits_used);
}

} // namespace lyracli
