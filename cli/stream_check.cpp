// The walk over a stream, frame by frame as a decoder goes: each frame where
// its predecessor ends, a search for the next header where none is, and
// every byte that is neither frame nor tag reported as one run with its
// offset and length. The frames' own checks (header changes, side
// information, padding cadence, a format's rules) are made as each is read.
#include "stream_check.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>

#include "stream_tags.hpp"
#include "stream_text.hpp"
#include "stream_window.hpp"

namespace lyracli {
namespace {

using detail::mode_text;
using detail::text;

// Stereo and joint stereo frames may alternate in one stream; the other
// modes keep the stream's channel layout.
int mode_family(int mode) {
    return mode == 0 ? 1 : mode;
}

constexpr uint64_t npos = std::numeric_limits<uint64_t>::max();
// The longest frame (Layer II, 384 kbit/s at 32 kHz) and the header after it.
constexpr size_t frame_reach = 1728 + 1 + 4;
// How far a stream of unknown length is read ahead of the frame being
// checked, so that the tags at its end are known before the walk reaches
// them. An APE tag longer than this in a pipe is read as bytes of the stream.
constexpr size_t lookahead = 1 << 20;

class checker {
  public:
    checker(byte_source& in, const check_options& o) : in_(in), w_(in), opt_(o) {}

    check_summary run() {
        uint64_t pos = skip_start_tags();
        if (in_.size() >= 0) settle_end(static_cast<uint64_t>(in_.size()), pos);
        data_start_ = pos;
        walk(pos);
        if (!w_.failed() && data_start_ > w_.read_bytes()) {
            // A pipe: a tag at the start longer than the lookahead, and than the input.
            const uint64_t size = w_.read_bytes();
            report("tag whose size does not fit the file", 0, last_start_tag_,
                   text("an ID3v2 tag of at most %" PRIu64 " bytes", size - last_start_tag_),
                   text("%" PRIu64 " bytes", data_start_ - last_start_tag_));
            s_.tag_bytes -= data_start_ - last_start_tag_;
            s_.other_bytes += size - last_start_tag_;
        }
        if (!w_.failed()) {
            finish_cadence();
            if (bad_tag_) report_bad_end_tag();
            if (s_.frames == 1)
                report("a stream of one frame", 0, first_.offset,
                       "two frames or more (a decoder finds its sync on two)", "1 frame", true);
        }
        s_.stopped = w_.failed();
        // A file's tags at the end are read apart from the window.
        s_.bytes_read = std::max<uint64_t>(w_.read_bytes(), s_.stopped ? 0 : std::max<int64_t>(in_.size(), 0));
        if (have_first_) {
            if (s_.seconds > 0) s_.mean_kbps = static_cast<double>(s_.frame_bytes) * 8.0 / s_.seconds / 1000.0;
            s_.mode = modes_seen_ == 3 ? 1 : first_.mode; // both stereo and joint stereo frames: joint stereo
        } else if (s_.unreadable.empty()) {
            s_.unreadable = s_.bytes_read == 0 ? "empty file" : "no MPEG-1 or MPEG-2 Layer I or Layer II frame found";
        }
        return s_;
    }

  private:
    void report(const std::string& what, int64_t frame, uint64_t byte, std::string expected, std::string found,
                bool deviation = false) {
        ++(deviation ? s_.deviations : s_.problems)[what];
        if (opt_.on_problem)
            opt_.on_problem(stream_problem{what, frame, byte, std::move(expected), std::move(found), deviation});
    }

    // Bytes of the stream at pos, up to n: fewer at its end.
    size_t bytes(uint64_t pos, size_t n) {
        if (!end_known_) {
            w_.have(pos, lookahead);
            if (w_.failed()) {
                // Stopped: what was read is checked up to its last frames.
                end_known_ = true;
                end_ = w_.read_bytes();
            } else if (w_.ended()) {
                settle_end(w_.read_bytes(), data_start_);
            }
        }
        if (pos >= end_) return 0;
        return static_cast<size_t>(std::min<uint64_t>(w_.have(pos, n), end_ - pos));
    }

    // ID3v2 tags at the start; a tag that does not fit in the input is
    // reported, and the stream read from after its header.
    uint64_t skip_start_tags() {
        uint64_t pos = 0;
        while (w_.have(pos, 10) == 10) {
            const uint64_t length = detail::id3v2_length(w_.at(pos));
            if (length == 0) break;
            uint64_t size = in_.size() >= 0 ? static_cast<uint64_t>(in_.size()) : npos;
            if (size == npos && w_.have(pos, static_cast<size_t>(std::min<uint64_t>(length, lookahead))) < length &&
                w_.ended())
                size = w_.read_bytes();
            if (size != npos && length > size - pos) {
                report("tag whose size does not fit the file", 0, pos,
                       text("an ID3v2 tag of at most %" PRIu64 " bytes", size - pos),
                       text("%" PRIu64 " bytes", length));
                s_.other_bytes += 10;
                return pos + 10;
            }
            s_.tag_bytes += length;
            last_start_tag_ = pos;
            pos += length;
            w_.release(pos);
        }
        return pos;
    }

    // The end of the input is known: the tags there, and where the stream ends.
    void settle_end(uint64_t size, uint64_t data_start) {
        end_known_ = true;
        const bool sized = in_.size() >= 0;
        const detail::end_tags t =
            detail::find_end_tags(size, std::min(size, data_start), [&](uint64_t at, uint8_t* p, size_t n) {
                return sized ? in_.read_at(at, p, n) : w_.copy(at, p, n);
            });
        end_ = t.stream_end;
        s_.tag_bytes += t.tag_bytes;
        tags_ = t;
        bad_tag_ = t.bad;
    }

    void report_bad_end_tag() {
        bad_tag_ = false;
        report("tag whose size does not fit the file", index_, tags_.bad_offset, tags_.bad_expected, tags_.bad_found);
        s_.other_bytes += tags_.bad_length;
    }

    // An APE tag without a header that a frame runs into is no tag: its
    // bytes go back to the stream, its footer is a bad tag.
    bool drop_claim() {
        if (!tags_.claim) return false;
        tags_.claim = false;
        s_.tag_bytes -= tags_.claim_footer + 32 - tags_.claim_start;
        end_ = tags_.claim_footer;
        tags_.bad = bad_tag_ = true;
        tags_.bad_offset = tags_.claim_footer;
        tags_.bad_length = 32;
        tags_.bad_expected = "an APE tag no longer than the bytes after the last frame";
        tags_.bad_found = text("%" PRIu64 " bytes", tags_.claim_footer + 32 - tags_.claim_start);
        return true;
    }

    // A header at q that a stream goes on from: readable, of the stream's
    // layer and rate, and followed by another such header (or the end).
    bool confirmed(uint64_t q) {
        if (bytes(q, 4) < 4 || w_.byte(q) != 0xFF) return false;
        stream_frame f;
        if (read_header(w_.at(q), f) != header_status::ok) return false;
        if (have_first_ && (f.layer != first_.layer || f.sample_rate != first_.sample_rate)) return false;
        const uint64_t next = q + f.length;
        if (bytes(q, f.length + 4) < f.length + 4) return true;
        stream_frame g;
        return read_header(w_.at(next), g) == header_status::ok && g.layer == f.layer && g.sample_rate == f.sample_rate;
    }

    uint64_t find_sync(uint64_t from) {
        for (uint64_t q = from;; ++q) {
            w_.release(q);
            if (near_cut(q) || bytes(q, 4) < 4) break;
            if (confirmed(q)) return q;
        }
        return npos;
    }

    // The input stopped early and pos is too near where: nothing from pos on
    // is checked, since it may go on in the bytes not read.
    bool near_cut(uint64_t pos) { return w_.failed() && bytes(pos, frame_reach) < frame_reach; }

    void walk(uint64_t pos) {
        const uint64_t start = pos;
        for (;;) {
            w_.release(have_prev_ ? std::min(prev_.offset, pos) : pos);
            if (near_cut(pos)) return;
            const size_t n = bytes(pos, 4);
            if (n == 0 || (n < 4 && w_.failed())) return;
            if (n < 4) {
                other(pos, n);
                report("bytes after the last frame", index_, pos, "the end of the stream", text("%zu bytes", n));
                return;
            }
            stream_frame f;
            const header_status st = read_header(w_.at(pos), f);
            if (st == header_status::ok) {
                if (!frame_at(pos, f)) return;
                pos += f.length;
                continue;
            }
            const bool foreign = st == header_status::free_format || st == header_status::not_layer12;
            std::string why;
            if (!have_first_ && foreign) why = unsupported_text(pos, st);
            if (!have_first_ && pos == start && foreign) {
                s_.unreadable = why;
                return;
            }
            if (st != header_status::no_sync) bad_header(pos, st);
            const uint64_t q = find_sync(have_prev_ ? prev_.offset + 1 : pos + 1);
            if (w_.failed()) return;
            if (q == npos) {
                const uint64_t rest = end_ - pos;
                other(pos, rest);
                if (!have_first_) {
                    if (foreign) s_.unreadable = why;
                    return;
                }
                report("lost sync", index_, pos, "a frame header", text("none in the last %" PRIu64 " bytes", rest));
                return;
            }
            lost_header(pos, q, st == header_status::no_sync);
            // A header inside the previous frame: the frames overlap, and their
            // bytes are counted once.
            if (q < pos) s_.frame_bytes -= pos - q;
            pos = q;
        }
    }

    void other(uint64_t, uint64_t count) { s_.other_bytes += count; }

    // The stream's first header names a kind of stream this reader does not read.
    std::string unsupported_text(uint64_t pos, header_status st) {
        if (st == header_status::free_format)
            return text("free format (bitrate index 0) at byte %" PRIu64 ": not supported", pos);
        return text("not MPEG-1 or MPEG-2 Layer I or II (%s) at byte %" PRIu64 ": not supported", foreign_kind(pos),
                    pos);
    }

    // What a header of another kind is: MPEG 2.5 (sync of 11 bits, ID 0) or
    // Layer III.
    const char* foreign_kind(uint64_t pos) { return (w_.byte(pos + 1) & 0x10) == 0 ? "MPEG 2.5" : "Layer III"; }

    void bad_header(uint64_t pos, header_status st) {
        switch (st) {
        case header_status::not_layer12:
            report("frame of another MPEG audio kind", index_, pos, "MPEG-1 or MPEG-2 Layer I or II",
                   foreign_kind(pos));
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
                   (w_.byte(pos + 1) & 0x08) == 0 ? "22050, 24000 or 16000 Hz" : "44100, 48000 or 32000 Hz", "code 3");
            break;
        default: break;
        }
    }

    // No frame where the previous frame's length says the next one starts
    // (`no_sync`: not even a header); the next header that holds is at q.
    // Bytes from pos to q are a run of other data.
    void lost_header(uint64_t pos, uint64_t q, bool no_sync) {
        if (q > pos) other(pos, q - pos);
        if (!have_prev_) {
            report("bytes before the first frame", 0, pos, "a frame header",
                   text("%" PRIu64 " bytes of other data", q - pos));
            return;
        }
        const size_t slot = prev_.layer == 1 ? 4 : 1;
        const int64_t at = index_ - 1;
        if (q < pos) {
            if (!no_sync) return;
            const uint64_t actual = q - prev_.offset;
            if (prev_.padding && actual + slot == prev_.length)
                report("padding bit does not match the frame's length", at, prev_.offset,
                       "0 (no padding slot in the frame)", "1");
            else
                report("frame shorter than its header says", at, prev_.offset, text("%zu bytes", prev_.length),
                       text("%" PRIu64 " bytes", actual));
        } else if (no_sync && !prev_.padding && q - pos == slot) {
            report("padding bit does not match the frame's length", at, prev_.offset,
                   "1 (the frame holds a padding slot)", "0");
        } else {
            report("garbage between frames", index_, pos, "a frame header",
                   text("%" PRIu64 " bytes of other data", q - pos));
        }
    }

    // Checks one frame whose header holds; false when it is the cut-off last one.
    bool frame_at(uint64_t pos, stream_frame& f) {
        f.offset = pos;
        size_t available = bytes(pos, f.length);
        if (available < f.length && w_.failed()) return false; // cut by the stop, not by the stream
        if (available < f.length && drop_claim()) available = bytes(pos, f.length);
        read_frame_body(w_.at(pos), available, f);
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
        count(f, available);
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

    void count(const stream_frame& f, size_t available) {
        ++s_.frames;
        s_.frame_bytes += available;
        s_.seconds += (f.layer == 1 ? 384.0 : 1152.0) / f.sample_rate;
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
        if (prev_.kbps != f.kbps)
            report("bitrate changed", i, f.offset, text("%d kbit/s", prev_.kbps), text("%d kbit/s", f.kbps), true);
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
        // Counts each index 63 but remembers the place of the first only. In Layer II one
        // transmitted value can count up to three times, since read_frame_body copies a shared
        // scalefactor into each part it covers.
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
        // Checks that the header, CRC, side information and samples fit. Using fewer bits is fine,
        // as a frame may have bytes left over.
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
        if (run_frames_ == 0 || f.kbps != run_kbps_ || f.sample_rate != run_rate_ || f.layer != run_layer_) {
            finish_cadence();
            run_frames_ = run_padded_ = 0;
            run_kbps_ = f.kbps;
            run_rate_ = f.sample_rate;
            run_layer_ = f.layer;
            run_bytes_ = 0;
        }
        ++run_frames_;
        run_padded_ += f.padding;
        run_bytes_ += f.length;
        if (remainder == 0) {
            if (f.padding)
                report("padding slot at a rate that needs none", index_, f.offset,
                       text("0 (every frame at %d kbit/s and %d Hz has the same length)", f.kbps, f.sample_rate), "1",
                       true);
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
        const double seconds = static_cast<double>(run_frames_) * (run_layer_ == 1 ? 384.0 : 1152.0) / run_rate_;
        const double mean = static_cast<double>(run_bytes_) * 8.0 / seconds / 1000.0;
        report("padding misses the nominal bitrate", drift_frame_, drift_byte_,
               text("%.0f padded frames of %" PRId64 " (%d kbit/s)", exact, run_frames_, run_kbps_),
               run_padded_ == 0 ? text("no frame padded (mean %.2f kbit/s)", mean)
                                : text("%" PRId64 " (mean %.2f kbit/s)", run_padded_, mean),
               true);
    }

    void format_rules(const stream_frame& f) {
        if (!opt_.format_rules) return;
        // Filled by position, so the order must be that of the members of implied_settings.
        // Padding and mode extension are left out, so frames that differ only there share one
        // verdict.
        const implied_settings key{f.layer,       f.protection, f.bitrate_index, f.mode,       f.emphasis,
                                   f.private_bit, f.copyright,  f.original,      f.sample_rate};
        auto it = rules_.find(key);
        // Asks the callback once for each set of settings and keeps the answer, even an empty one.
        // The report below is still made for each frame concerned.
        if (it == rules_.end()) it = rules_.emplace(key, opt_.format_rules(key)).first;
        for (const std::string& message : it->second)
            report("refused by the " + opt_.format_name + " rules: " + message, index_, f.offset, "", "");
    }

    byte_source& in_;
    detail::byte_window w_;
    const check_options& opt_;
    check_summary s_;
    uint64_t end_ = npos; // the stream's end: the first tag at the end, or the input's end
    bool end_known_ = false;
    uint64_t data_start_ = 0;     // after the tags at the start
    uint64_t last_start_tag_ = 0; // where the last of them starts
    detail::end_tags tags_;
    bool bad_tag_ = false; // a bad tag at the end waits to be reported
    stream_frame first_, prev_;
    bool have_first_ = false, have_prev_ = false;
    int64_t index_ = 0;
    int modes_seen_ = 0; // bit 0: stereo frames, bit 1: joint stereo frames
    int64_t run_frames_ = 0, run_padded_ = 0;
    uint64_t run_bytes_ = 0;
    int run_kbps_ = 0, run_rate_ = 0, run_layer_ = 0;
    bool drift_ = false;
    int64_t drift_frame_ = 0;
    uint64_t drift_byte_ = 0;
    long drift_remainder_ = 0;
    // Answers of the format_rules callback, by the settings they were given for.
    std::map<implied_settings, std::vector<std::string>> rules_;
};

} // namespace

check_summary check_stream(byte_source& input, const check_options& options) {
    return checker(input, options).run();
}

check_summary check_stream(const uint8_t* data, size_t size, const check_options& options) {
    memory_source in(data, size);
    return check_stream(in, options);
}

} // namespace lyracli
