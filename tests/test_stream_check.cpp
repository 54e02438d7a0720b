// The stream checker behind lyraenc --verify: streams broken by hand from a
// clean lyraenc stream, each reported at the right frame and byte; tags
// around a stream skipped; and real streams of other encoders (twolame,
// ffmpeg's mp2 encoder) reported with exactly the problems they have.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conformance_signal.hpp"
#include "encode_util.hpp"
#include "stream_reader.hpp"

namespace {

using bytes_t = std::vector<uint8_t>;

// Clean streams to break: Layer II at 44.1 kHz (some frames padded, some
// not) and Layer I at 48 kHz, both with CRC words.
const bytes_t& clean_stream(int layer) {
    // Function-local statics, so each stream is encoded once, on the first call, and then shared
    // by the tests. Callers get a const reference and must copy the bytes before breaking them.
    static const bytes_t l2 = e2e::encode(e2e::settings(2, 0, 11, 1), 44100, conformance::mixed(2, 44100, 0)).bytes;
    static const bytes_t l1 = e2e::encode(e2e::settings(1, 0, 14, 1), 48000, conformance::mixed(2, 48000, 0)).bytes;
    return layer == 1 ? l1 : l2;
}

// Overwrites `width` bits starting at bit offset `bit`, most significant bit first as in the MPEG
// bit stream, and leaves the neighbouring bits alone. Bit 10, width 3, value 5 touches byte 1: it
// sets 0x20, clears 0x10 and sets 0x08. The range must lie inside b, since nothing here grows it.
void set_bits(bytes_t& b, size_t bit, int width, uint32_t value) {
    for (int i = 0; i < width; ++i, ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        if ((value >> (width - 1 - i)) & 1u)
            b[bit >> 3] |= mask;
        else
            b[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

// Bit offset (from the frame's start) of the first scalefactor of a Layer II
// frame: after the header, the CRC word, every allocation field and the
// scfsi of every coded subband.
size_t first_scalefactor_bit(const reader::frame& f) {
    // 32 header bits, then 16 more when the frame carries a CRC word.
    size_t bit = 32 + (f.protection ? 16 : 0);
    for (int sb = 0; sb < f.sblimit; ++sb) {
        // Width of one allocation field, which depends on the table and the subband. From f.bound
        // upward the channels share one field. With table 1, sblimit and bound 30 and two
        // channels, the fields take 2 * (11 * 4 + 12 * 3 + 7 * 2) = 188 bits.
        const int width = f.table <= 1 ? (sb < 11 ? 4 : sb < 23 ? 3 : 2) : (sb < 2 ? 4 : 3);
        bit += static_cast<size_t>(width * (sb < f.bound ? f.channels : 1));
    }
    // Two scfsi bits per channel and subband with a nonzero allocation. These are counted per
    // channel even above the bound, where the allocation itself is shared.
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch)
            if (f.allocation[ch][sb]) bit += 2;
    return bit;
}

// Finds the first frame at or after `from` with the given padding bit, or returns the frame count
// if there is none. The edits below index with the result directly, so they rely on the 44.1 kHz
// stream holding both padded and unpadded frames from frame 3 on.
size_t first_frame_where(const reader::stream& s, int padding, size_t from) {
    for (size_t i = from; i < s.frames.size(); ++i)
        if (s.frames[i].padding == padding) return i;
    return s.frames.size();
}

// One way to damage a clean stream and the finding it must cause. `edit` receives a private copy
// of the bytes together with the parse of the undamaged stream, so the offsets it uses are those
// from before its own change.
struct broken_case {
    const char* name;
    int layer;
    // Breaks the bytes; returns the frame where the problem is expected.
    std::function<size_t(bytes_t&, const reader::stream&)> edit;
    // Compared in full with the finding's `what`, so it must repeat the checker's wording exactly.
    const char* what;
    // Where the problem starts: the clean stream's offset of the frame, plus this.
    size_t extra_byte = 0;
    int64_t frames_read = -1; // -1: as many as the clean stream has
};

// The unbroken streams must first give no findings, otherwise a finding in the broken copies would
// prove nothing. More than 20 frames are required because the edits index frames as high as 12.
TEST(StreamCheck, HandBrokenStreamsAreReportedAtTheirFrameAndByte) {
    for (int layer : {1, 2}) {
        const reader::stream clean = reader::read(clean_stream(layer));
        ASSERT_GT(clean.frames.size(), 20u);
        EXPECT_EQ(reader::problem_lines(clean), std::vector<std::string>{}) << "layer " << layer;
    }
    // Needed for the forbidden bitrate index: that frame cannot be read as a frame, so the count
    // must come out one lower than in the clean stream.
    const int64_t l2_frames = static_cast<int64_t>(reader::read(clean_stream(2)).frames.size());
    const broken_case cases[] = {
        {"flipped CRC bit", 2,
         [](bytes_t& b, const reader::stream& s) {
             // Bytes 4 and 5 of a frame with protection hold the CRC word, so this changes the
             // stored check value and leaves the data it covers intact.
             b[s.frames[5].offset + 5] ^= 0x10;
             return 5;
         },
         "CRC mismatch"},
        {"scalefactor 63", 2,
         [](bytes_t& b, const reader::stream& s) {
             // A scalefactor index is six bits wide, and 63 sets all of them. Layer II's CRC does
             // not cover scalefactors, so the check word still agrees after this edit.
             set_bits(b, s.frames[6].offset * 8 + first_scalefactor_bit(s.frames[6]), 6, 63);
             return 6;
         },
         "scalefactor index 63 (not in the table)"},
        {"Layer I allocation code 15", 1,
         [](bytes_t& b, const reader::stream& s) {
             // Bit 48 follows the 32 header bits and the 16 CRC bits, which is where Layer I's
             // first four-bit allocation field starts.
             set_bits(b, s.frames[4].offset * 8 + 48, 4, 15);
             return 4;
         },
         "allocation code outside the table"},
        {"frame 9 ten bytes short", 2,
         [](bytes_t& b, const reader::stream& s) {
             // The cut starts 200 bytes into the frame, so the header survives and still announces
             // the full length, while the next header arrives ten bytes early.
             const auto at = b.begin() + static_cast<std::ptrdiff_t>(s.frames[9].offset + 200);
             b.erase(at, at + 10);
             return 9;
         },
         "frame shorter than its header says"},
        {"padding bit cleared", 2,
         [](bytes_t& b, const reader::stream& s) {
             // Bit 1 of header byte 2 is the padding bit. Clearing it makes the header announce
             // one byte less than the frame really occupies; the next case sets it in an unpadded
             // frame for the opposite mismatch.
             const size_t k = first_frame_where(s, 1, 3);
             b[s.frames[k].offset + 2] &= 0xFD;
             return k;
         },
         "padding bit does not match the frame's length"},
        {"padding bit set", 2,
         [](bytes_t& b, const reader::stream& s) {
             const size_t k = first_frame_where(s, 0, 3);
             b[s.frames[k].offset + 2] |= 0x02;
             return k;
         },
         "padding bit does not match the frame's length"},
        {"37 junk bytes before frame 7", 2,
         [](bytes_t& b, const reader::stream& s) {
             // 0x55 contains no sync pattern, so the run cannot be taken for a header. It begins
             // where frame 7 began in the clean stream, which is the byte the finding must name.
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(s.frames[7].offset), 37, 0x55);
             return 7;
         },
         "garbage between frames"},
        {"last frame cut by 50 bytes", 2,
         [](bytes_t& b, const reader::stream& s) {
             // 50 bytes is less than a frame, so the last header remains and the cut frame is
             // still expected in the frame count.
             b.resize(b.size() - 50);
             return s.frames.size() - 1;
         },
         "truncated last frame"},
        {"zeros from frame 11 on", 2,
         [](bytes_t& b, const reader::stream& s) {
             // Frames 0 to 10 stay whole, hence the 11 frames expected as read.
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(s.frames[11].offset), b.end(), 0);
             return 11;
         },
         "lost sync", 0, 11},
        {"bitrate index 15 in frame 3", 2,
         [](bytes_t& b, const reader::stream& s) {
             // The upper four bits of header byte 2 are the bitrate index, and setting them all
             // gives the forbidden value 15.
             b[s.frames[3].offset + 2] |= 0xF0;
             return 3;
         },
         "forbidden bitrate index", 0, l2_frames - 1},
        {"reserved emphasis in frame 8", 2,
         [](bytes_t& b, const reader::stream& s) {
             // Emphasis is the low two bits of header byte 3. They are cleared before 2, the
             // reserved value, is put in, so the result does not depend on what the encoder wrote.
             b[s.frames[8].offset + 3] = static_cast<uint8_t>((b[s.frames[8].offset + 3] & 0xFC) | 2);
             return 8;
         },
         "reserved emphasis"},
        {"frame 12 in mono", 2,
         [](bytes_t& b, const reader::stream& s) {
             // Mode is the top two bits of header byte 3, and 11 means single channel, while the
             // frames around it stay in stereo.
             b[s.frames[12].offset + 3] |= 0xC0;
             return 12;
         },
         "channel mode changed"},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes_t& original = clean_stream(c.layer);
        const reader::stream clean = reader::read(original);
        bytes_t b = original;
        const size_t frame = c.edit(b, clean);
        // Taken from the clean parse on purpose: after the edit, the damaged stream's own frame
        // table may be shifted or lack this frame.
        const size_t byte = clean.frames[frame].offset + c.extra_byte;
        const reader::stream got = reader::read(b);
        const std::vector<std::string> lines = reader::problem_lines(got);
        bool found = false;
        for (const lyracli::stream_problem& p : got.problems) {
            // One edit may cause several findings, for example a changed header bit that the CRC
            // also covers. Extra findings are accepted as long as none lies before the broken
            // frame, and one must match text, frame and byte together.
            EXPECT_GE(p.frame, static_cast<int64_t>(frame)) << lyracli::problem_text(p);
            found |= p.what == c.what && p.frame == static_cast<int64_t>(frame) && p.byte == byte;
        }
        EXPECT_TRUE(found) << "expected '" << c.what << "' at frame " << frame << ", byte " << byte << "; got:\n"
                           << ::testing::PrintToString(lines);
        EXPECT_EQ(got.summary.frames, c.frames_read >= 0 ? c.frames_read : static_cast<int64_t>(clean.frames.size()));
    }
}

TEST(StreamCheck, ProblemTextsSayWhatWasExpectedAndFound) {
    bytes_t b = clean_stream(2);
    const reader::stream clean = reader::read(b);
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(clean.frames[7].offset), 37, 0x55);
    const reader::stream got = reader::read(b);
    // The junk goes in exactly at a frame boundary, so the frames on both sides stay whole and one
    // finding is the full list.
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_EQ(lyracli::problem_text(got.problems[0]),
              "frame 7 at byte " + std::to_string(clean.frames[7].offset) +
                  ": garbage between frames, expected a frame header, found 37 bytes of other data");
}

TEST(StreamCheck, TagsAroundTheStreamAreSkipped) {
    const bytes_t& clean = clean_stream(2);
    // ID3v2 sizes carry seven bits per byte, so the size bytes 0, 0, 1, 0 mean 1 * 128 and not
    // 256. The size leaves out the 10-byte header and the 10-byte footer, giving 148 bytes in
    // total.
    bytes_t id3v2 = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0}; // 128 bytes of frames, plus a footer
    id3v2.resize(10 + 128 + 10, 0xFF);                       // 0xFF: a tag body that looks like sync
    bytes_t ape(32, 0);
    const char* key = "APETAGEX";
    std::copy(key, key + 8, ape.begin());
    ape[8] = 0xD0, ape[9] = 0x07; // version 2000
    // An APE tag's size field counts the items and the footer but not the header, so the finished
    // tag is 32 + 48 = 80 bytes long.
    ape[12] = 32 + 16;            // footer and 16 bytes of items
    ape[23] = 0x80;               // with a header
    bytes_t ape_tag = ape;        // header
    ape_tag.insert(ape_tag.end(), 16, 'x');
    ape_tag.insert(ape_tag.end(), ape.begin(), ape.end()); // footer
    bytes_t id3v1(128, ' ');
    id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
    const struct {
        const char* name;
        bytes_t before, after;
    } cases[] = {
        {"ID3v2 with footer", id3v2, {}},
        {"ID3v1", {}, id3v1},
        {"APE then ID3v1",
         {},
         [&] {
             // An ID3v1 tag occupies the last 128 bytes of a file, so here the APE footer ends 128
             // bytes before the end and the reader has to look for it behind the other tag.
             bytes_t t = ape_tag;
             t.insert(t.end(), id3v1.begin(), id3v1.end());
             return t;
         }()},
        {"ID3v2 and APE", id3v2, ape_tag},
    };
    const size_t frames = reader::read(clean).frames.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t b = c.before;
        b.insert(b.end(), clean.begin(), clean.end());
        b.insert(b.end(), c.after.begin(), c.after.end());
        const reader::stream s = reader::read(b);
        EXPECT_EQ(reader::problem_lines(s), std::vector<std::string>{});
        ASSERT_EQ(s.frames.size(), frames);
        // Leading tags must push the first frame back by exactly their length, and the bytes of
        // both tags must be counted as tag bytes.
        EXPECT_EQ(s.frames[0].offset, c.before.size());
        EXPECT_EQ(s.summary.tag_bytes, c.before.size() + c.after.size());
    }
}

TEST(StreamCheck, WhatItCannotReadIsSaidSo) {
    bytes_t free_format = clean_stream(2);
    // This alters the first frame alone. The later ones keep their valid index, yet the whole
    // stream is expected to be refused with no frames read.
    free_format[2] &= 0x0F; // bitrate index 0
    // The four-byte inputs are bare headers. In byte 1, bits 4 and 3 give the version and bits 2
    // and 1 the layer: 0xE4 has 00 and 10, MPEG 2.5 Layer II, while 0xF3 has 10 and 01, MPEG-2
    // Layer III.
    const struct {
        const char* name;
        bytes_t bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "empty file"},
        {"text", bytes_t(500, 'a'), "no MPEG-1 or MPEG-2 Layer I or Layer II frame found"},
        {"free format", free_format, "free format"},
        {"MPEG 2.5 Layer II", bytes_t{0xFF, 0xE4, 0x90, 0x00}, "(MPEG 2.5) at byte 0: not supported"},
        {"Layer III", bytes_t{0xFF, 0xFB, 0x90, 0x00}, "(Layer III) at byte 0: not supported"},
        {"MPEG-2 Layer III", bytes_t{0xFF, 0xF3, 0x90, 0x00}, "(Layer III) at byte 0: not supported"},
        {"MPEG-2 free format", bytes_t{0xFF, 0xF4, 0x00, 0x00},
         "free format (bitrate index 0) at byte 0: not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const reader::stream s = reader::read(c.bytes);
        EXPECT_EQ(s.summary.frames, 0);
        EXPECT_NE(s.summary.unreadable.find(c.reason), std::string::npos) << s.summary.unreadable;
    }
}

// ---- Other encoders' streams -------------------------------------------------

void write_wav(const std::string& path, const std::vector<int16_t>& pcm, int channels, int rate) {
    // The canonical 44-byte WAV header; fields not written below stay zero, including the high
    // bytes of the 16-bit ones.
    bytes_t h(44, 0);
    // Stores the low byte first, as RIFF requires.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    std::copy_n("RIFF", 4, h.begin());
    // The RIFF size leaves out the first 8 bytes of the file: 44 + data - 8 = 36 + data.
    put32(4, 36 + data);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    put32(16, 16);
    h[20] = 1;
    h[22] = static_cast<uint8_t>(channels);
    put32(24, static_cast<uint32_t>(rate));
    put32(28, static_cast<uint32_t>(rate * channels * 2));
    h[32] = static_cast<uint8_t>(channels * 2);
    h[34] = 16;
    std::copy_n("data", 4, h.begin() + 36);
    put32(40, data);
    // The samples are copied as they lie in memory, which gives WAV's byte order on a
    // little-endian machine.
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    h.insert(h.end(), p, p + data);
    e2e::write_file(path, h);
}

// A file that cannot be opened gives an empty vector, which the caller's check on the frame count
// then turns into a failure.
bytes_t read_file(const std::string& path) {
    bytes_t b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

// Runs `command` with IN and OUT replaced by a WAV of the material and the
// stream's path; returns the stream.
bytes_t peer_stream(const std::string& command, const std::vector<int16_t>& pcm, int channels, int rate) {
    const std::string in = e2e::temp_path(".wav"), out = e2e::temp_path(".mp2");
    write_wav(in, pcm, channels, rate);
    std::string cmd = command;
    // The search is case-sensitive and takes the first match, so options such as -i are not
    // touched. A command lacking IN or OUT makes replace throw std::out_of_range.
    cmd.replace(cmd.find("IN"), 2, "'" + in + "'");
    cmd.replace(cmd.find("OUT"), 3, "'" + out + "'");
    int status = -1;
    const std::string said = e2e::run_capture(cmd, &status);
    // A failing command is recorded without leaving the function, so both temporary files are
    // still removed.
    EXPECT_EQ(status, 0) << cmd << ": " << said;
    bytes_t b = read_file(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return b;
}

TEST(StreamCheck, OtherEncodersStreamsWithTheirProblems) {
    // Material without silence, and digital silence.
    const auto music = e2e::sweep(2, 2 * 44100, 44100, 0.5);
    const auto music48 = e2e::sweep(2, 48000, 48000, 0.5);
    const auto music24 = e2e::sweep(2, 36000, 24000, 0.5);
    const auto music22 = e2e::sweep(1, 33075, 22050, 0.5);
    const auto music16 = e2e::sweep(1, 24000, 16000, 0.5);
    const std::vector<int16_t> silence(2 * 44100, 0);
    // One encoder run. `pcm` points at the vectors above, which must outlive the table. A row
    // states the complete findings: a kind that turns up without being listed fails the comparison
    // as well.
    struct peer {
        std::string command;
        const std::vector<int16_t>* pcm;
        int rate;
        // kinds of problem expected, each with its count (-1: one per frame)
        std::map<std::string, int64_t> problems;
        std::map<std::string, int64_t> deviations; // decoders accept them
        int channels = 2;
    };
    // These strings are map keys and must equal the checker's own texts.
    const std::string padding = "padding misses the nominal bitrate";
    const std::string table = "bitrate not allowed in this mode";
    const std::string sf63 = "scalefactor index 63 (not in the table)";
    const peer peers[] = {
        // twolame leaves padding off at 44.1 kHz unless told (-d): a deviation decoders accept.
        {"twolame --quiet IN OUT", &music, 44100, {}, {{padding, 1}}},
        {"twolame --quiet -P 1 IN OUT", &music, 44100, {}, {{padding, 1}}},
        // Its VBR streams switch the bitrate from frame to frame: deviations as well.
        {"twolame --quiet -v IN OUT", &music, 44100, {}, {{"bitrate changed", -2}, {padding, -2}}},
        // On digital silence it writes scalefactor index 63, which the table lacks.
        {"twolame --quiet -d IN OUT", &silence, 44100, {{sf63, -1}}, {}},
        // With padding and CRC on, its streams are clean: the CRC words agree.
        {"twolame --quiet -d -p -m j -b 128 IN OUT", &music, 44100, {}, {}},
        // ffmpeg takes bitrates that the standard's table of modes leaves out.
        {"ffmpeg -loglevel error -y -i IN -ac 1 -c:a mp2 -b:a 384k -f mp2 OUT", &music, 44100, {{table, -1}}, {}},
        {"ffmpeg -loglevel error -y -i IN -c:a mp2 -b:a 32k -f mp2 OUT", &music, 44100, {{table, -1}}, {}},
        {"ffmpeg -loglevel error -y -i IN -c:a mp2 -b:a 192k -f mp2 OUT", &music48, 48000, {}, {}},
        // The half rates (MPEG-2): clean, with the CRC words checked, but for
        // twolame's scalefactor 63 in its silent last frame.
        {"twolame --quiet -d -p -b 96 IN OUT", &music24, 24000, {{sf63, 1}}, {}},
        {"twolame --quiet -d -p -m m -b 48 IN OUT", &music22, 22050, {}, {}, 1},
        {"twolame --quiet -d -p -m m -b 32 IN OUT", &music16, 16000, {}, {}, 1},
        {"ffmpeg -loglevel error -y -i IN -c:a mp2 -b:a 64k -f mp2 OUT", &music24, 24000, {}, {}},
        {"ffmpeg -loglevel error -y -i IN -c:a mp2 -b:a 48k -f mp2 OUT", &music22, 22050, {}, {}, 1},
        {"ffmpeg -loglevel error -y -i IN -c:a mp2 -b:a 32k -f mp2 OUT", &music16, 16000, {}, {}, 1},
    };
    for (const peer& p : peers) {
        SCOPED_TRACE(p.command);
        const bytes_t b = peer_stream(p.command, *p.pcm, p.channels, p.rate);
        const reader::stream s = reader::read(b);
        ASSERT_GT(s.summary.frames, 10) << s.summary.unreadable;
        EXPECT_EQ(s.summary.sample_rate, p.rate);
        EXPECT_EQ(s.summary.version, p.rate < 32000 ? 0 : 1);
        // -1: one per frame; -2: any number but none.
        auto expected = [&](const std::map<std::string, int64_t>& counts, const std::map<std::string, int64_t>& got) {
            std::map<std::string, int64_t> want;
            for (const auto& [what, count] : counts) {
                const auto it = got.find(what);
                // Turns the placeholder counts into real ones: in a stream of 39 frames, -1
                // becomes 39. For -2 the count found is copied over. If the kind is absent, -2
                // itself stays in the map and the comparison fails, which enforces "any number but
                // none".
                want[what] = count == -1 ? s.summary.frames : count == -2 && it != got.end() ? it->second : count;
            }
            return want;
        };
        EXPECT_EQ(s.summary.problems, expected(p.problems, s.summary.problems))
            << ::testing::PrintToString(reader::problem_lines(s));
        EXPECT_EQ(s.summary.deviations, expected(p.deviations, s.summary.deviations))
            << ::testing::PrintToString(reader::problem_lines(s));
        if (p.deviations.count(padding)) {
            // back() on an empty vector is undefined, so the test stops here first. The padding
            // deviation is expected as the last one in the list.
            ASSERT_FALSE(s.deviations.empty());
            EXPECT_NE(s.deviations.back().found.find("no frame padded"), std::string::npos)
                << s.deviations.back().found;
        }
    }
}

} // namespace

// ---- Every byte, tags that lie, reading as a pipe -------------------------------

namespace {

// The bytes a junk finding accounts for (the first number of its text), 0 for other findings.
uint64_t junk_bytes(const lyracli::stream_problem& p) {
    static const char* const kinds[] = {"bytes before the first frame", "garbage between frames", "lost sync",
                                        "bytes after the last frame"};
    // For these kinds the length is read out of the message, so "37 bytes of other data" gives 37.
    for (const char* k : kinds)
        if (p.what == k) return std::stoull(p.found.substr(p.found.find_first_of("0123456789")));
    // A rejected tag accounts for its fixed-size header or footer alone, 10 bytes for ID3v2 and 32
    // for APE, because the bytes it claimed beyond that are read as stream.
    if (p.what == "tag whose size does not fit the file")
        return p.expected.find("ID3v2") != std::string::npos ? 10 : 32;
    return 0;
}

} // namespace

TEST(StreamCheck, EveryByteIsAFrameATagOrAReportedRun) {
    const bytes_t& clean = clean_stream(2);
    const reader::stream c = reader::read(clean);
    // Random bytes with pieces of the stream in them, and the stream with junk runs.
    bytes_t random;
    uint32_t seed = 25;
    // A small generator with a fixed seed, so each run tests the same bytes. Unsigned arithmetic
    // wraps modulo 2^32, and the shift drops the low bits, which repeat quickly in such
    // generators.
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    while (random.size() < 200000) {
        if (next() % 4 == 0) {
            // Staying clear of the last four frames keeps the 2000 bytes copied below inside the
            // stream, as its frames are over 700 bytes long. Each piece holds two whole frames and
            // part of a third.
            const size_t from = c.frames[next() % (c.frames.size() - 4)].offset;
            random.insert(random.end(), clean.begin() + static_cast<std::ptrdiff_t>(from),
                          clean.begin() + static_cast<std::ptrdiff_t>(from + 2000));
        } else {
            for (uint32_t n = next() % 5000; n > 0; --n)
                random.push_back(static_cast<uint8_t>(next() >> 16));
        }
    }
    bytes_t junk = clean;
    // These offsets come from the clean parse, so the insertions run from the back toward the
    // front, and the 77 bytes at the start go in after both at frame 5. The 0xFF bytes are
    // inserted at the same place as the zeros and so end up before them, making one run of 5004
    // bytes.
    junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(c.frames[5].offset), 5000, 0);
    junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(c.frames[5].offset), 4, 0xFF);
    junk.insert(junk.begin(), 77, 0x20);
    junk.insert(junk.end(), 3, 0xFF);
    const struct {
        const char* name;
        bytes_t bytes;
    } cases[] = {{"random bytes around pieces of a stream", random},
                 {"junk at the start, inside and at the end", junk}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const reader::stream file = reader::read(k.bytes);
        const lyracli::check_summary& s = file.summary;
        EXPECT_GT(s.frames, 10) << ::testing::PrintToString(reader::problem_lines(file));
        // Each byte must be counted exactly once, as frame, tag or other; the findings must then
        // add up to the same number of other bytes.
        EXPECT_EQ(s.frame_bytes + s.tag_bytes + s.other_bytes, k.bytes.size());
        uint64_t reported = 0;
        for (const lyracli::stream_problem& p : file.problems)
            reported += junk_bytes(p);
        EXPECT_EQ(reported, s.other_bytes) << ::testing::PrintToString(reader::problem_lines(file));
        // A pipe gives what a file gives.
        const reader::stream pipe = reader::read(k.bytes, {}, false);
        EXPECT_EQ(reader::problem_lines(pipe), reader::problem_lines(file));
        EXPECT_EQ(pipe.summary.other_bytes, s.other_bytes);
    }
}

TEST(StreamCheck, ATagWhoseSizeDoesNotFitIsReportedAndTheFramesRead) {
    const bytes_t& clean = clean_stream(2);
    const int64_t frames = reader::read(clean).summary.frames;
    // Puts the clean stream between two pieces; `before` is taken by value so it can serve as the
    // result buffer.
    auto with = [&](bytes_t before, const bytes_t& after) {
        before.insert(before.end(), clean.begin(), clean.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    // One item: value size, flags, key "Title" and its end, the value.
    const bytes_t items = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'h', 'e', 'l', 'l', 'o'};
    // Each tag claims a size the file contradicts. A size of 600, for instance, puts 600 - 32 =
    // 568 bytes of supposed items inside the last frame. The planted item takes 14 + 5 = 19 of its
    // 50 claimed bytes, so one readable item must not be enough to accept a tag.
    const struct {
        const char* name;
        bytes_t bytes;
        uint64_t byte; // where the bad tag is reported
    } cases[] = {
        {"APE footer larger than the file", with({}, reader::ape_footer(4000000, false)), clean.size()},
        {"APE footer without header over the last frame", with({}, reader::ape_footer(600, false)), clean.size()},
        {"APE footer that says it has a header", with({}, reader::ape_footer(32, true)), clean.size()},
        {"APE footer whose first item lies in the last frame",
         [&] {
             // Samples of the last frame that read as an item.
             bytes_t b = with({}, reader::ape_footer(50 + 32, false));
             const uint8_t item[] = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0};
             std::copy(std::begin(item), std::end(item), b.begin() + static_cast<std::ptrdiff_t>(clean.size() - 50));
             return b;
         }(),
         clean.size()},
        {"APE footer smaller than itself", with({}, reader::ape_footer(8, false)), clean.size()},
        {"ID3v2 larger than the file", with({'I', 'D', '3', 3, 0, 0, 0, 0x10, 0, 0}, {}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is read with the file size known and again as a pipe, and both must reach the
        // same verdict.
        for (const bool sized : {true, false}) {
            const reader::stream s = reader::read(c.bytes, {}, sized);
            ASSERT_EQ(s.problems.size(), 1u) << ::testing::PrintToString(reader::problem_lines(s));
            EXPECT_EQ(s.problems[0].what, "tag whose size does not fit the file");
            EXPECT_EQ(s.problems[0].byte, c.byte);
            EXPECT_EQ(s.summary.frames, frames);
            // The false claim must not cost any audio: the full clean stream still counts as
            // frames, and just the tag's own 10 or 32 bytes become other bytes.
            EXPECT_EQ(s.summary.frame_bytes, clean.size());
            EXPECT_EQ(s.summary.other_bytes, c.byte == 0 ? 10u : 32u);
        }
    }
    // A tag that holds, with a header or without, is still a tag.
    bytes_t header = reader::ape_footer(static_cast<uint32_t>(32 + items.size()), true);
    header.insert(header.end(), items.begin(), items.end());
    const bytes_t tail_footer = reader::ape_footer(static_cast<uint32_t>(32 + items.size()), true);
    header.insert(header.end(), tail_footer.begin(), tail_footer.end());
    bytes_t plain = items;
    const bytes_t plain_footer = reader::ape_footer(static_cast<uint32_t>(32 + items.size()), false);
    plain.insert(plain.end(), plain_footer.begin(), plain_footer.end());
    for (const bytes_t& tag : {header, plain})
        for (const bool sized : {true, false}) {
            const reader::stream s = reader::read(with({}, tag), {}, sized);
            EXPECT_EQ(reader::problem_lines(s), std::vector<std::string>{});
            EXPECT_EQ(s.summary.tag_bytes, tag.size());
        }
}

TEST(StreamCheck, FindingsThatDecodersAcceptAreDeviations) {
    const bytes_t& clean = clean_stream(2);
    const reader::stream c = reader::read(clean);
    // One frame; and Layer II at 44.1 kHz followed by Layer I at 48 kHz, its
    // duration from every frame's own layer and rate.
    const bytes_t one(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(c.frames[1].offset));
    const reader::stream s1 = reader::read(one);
    EXPECT_EQ(reader::problem_lines(s1), std::vector<std::string>{});
    ASSERT_EQ(s1.deviations.size(), 1u);
    EXPECT_EQ(s1.deviations[0].what, "a stream of one frame");
    bytes_t mixed = clean;
    mixed.insert(mixed.end(), clean_stream(1).begin(), clean_stream(1).end());
    const reader::stream m = reader::read(mixed);
    const int64_t l1_frames = reader::read(clean_stream(1)).summary.frames;
    EXPECT_EQ(m.summary.frames, c.summary.frames + l1_frames);
    // Each part uses its own frame length and rate: 100 frames of each would last 2.612 + 0.8 =
    // 3.412 seconds. Applying the first frame's values throughout would give a wrong total.
    EXPECT_NEAR(m.summary.seconds,
                static_cast<double>(c.summary.frames) * 1152 / 44100 + static_cast<double>(l1_frames) * 384 / 48000,
                1e-9);
}

// A run's line cannot be written until its last frame is known, yet it must come before lines for
// frames that start later. The warnings at frames 3 and 7 therefore have to wait for the run that
// began at frame 0. They are not adjacent, so they stay separate lines.
TEST(StreamCheck, PrinterJoinsRunsAndKeepsStreamOrder) {
    std::vector<std::string> lines;
    lyracli::problem_printer printer("f", [&](const std::string& l) { lines.push_back(l); });
    auto finding = [](const char* what, int64_t frame, bool deviation = false) {
        // The byte is frame * 100, which makes the expected range 0 to 900 for frames 0 to 9.
        return lyracli::stream_problem{what, frame, static_cast<uint64_t>(frame) * 100, "x", "y", deviation};
    };
    for (int64_t i = 0; i < 10; ++i) {
        printer.add(finding("every frame", i));
        if (i == 3 || i == 7) printer.add(finding("now and then", i, true));
        // Called after the frame's findings have been added, which tells the printer that the
        // frame is complete.
        printer.frame_read(i);
    }
    // The run still reaches the last frame at this point, so finish() is what closes it and lets
    // the held lines out.
    printer.finish();
    const std::vector<std::string> want = {
        "f: frames 0 to 9 at bytes 0 to 900, 10 frames: every frame, expected x, found y",
        "f: warning: frame 3 at byte 300: now and then, expected x, found y",
        "f: warning: frame 7 at byte 700: now and then, expected x, found y",
    };
    EXPECT_EQ(lines, want);
}
