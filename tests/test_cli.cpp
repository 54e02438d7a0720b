// The lyraenc program as a user runs it: a process started with arguments,
// inputs made with libsndfile in a temporary directory, and outputs checked
// by reading them with the stream checker of lyraenc --verify (every one
// verifies clean) and decoding them with libmpg123.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.hpp"
#include "lyraenc.h"
#include "stream_reader.hpp"

namespace fs = std::filesystem;

namespace {

using namespace cli_process;

// ---- Streams ----------------------------------------------------------------

// Every frame, as lyraenc --verify's checker reads it, with the problems it
// finds; `whole` when the frames tile the file from its first byte to its last.
struct walk_result {
    std::vector<reader::frame> frames;
    std::vector<std::string> problems;
    // False as soon as a gap, an overlap or trailing bytes turn up. It says nothing about the
    // content of the frames; that is what `problems` is for.
    bool whole = false;
};

// Reads the stream once, then follows the frames with `at`, the byte where the next one has to
// start. If a first frame is 731 bytes long, the second must have offset 731. No frames at all in
// an empty file also count as whole, which is why check_stream turns an empty file away before it
// calls this.
walk_result walk(const std::vector<uint8_t>& b) {
    reader::stream s = reader::read(b);
    walk_result r;
    r.problems = reader::problem_lines(s);
    size_t at = 0;
    r.whole = true;
    for (const reader::frame& f : s.frames) {
        r.whole = r.whole && f.offset == at;
        at = f.offset + f.length;
    }
    // The loop proves only that the frames join up. This last comparison catches bytes left over
    // behind the final frame.
    r.whole = r.whole && at == b.size();
    // The frames are moved out last, after problem_lines and the loop above have read them from
    // the stream.
    r.frames = std::move(s.frames);
    return r;
}

struct decoded {
    bool ok = false;
    std::string error;
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> pcm; // interleaved
    // Samples per channel. Before the decoder has announced a format, channels is 0, and the
    // result is then 0 instead of a division by zero.
    size_t frames() const { return channels ? pcm.size() / static_cast<size_t>(channels) : 0; }
};

// Decodes a whole file to interleaved 16-bit samples with libmpg123. Failures come back in `error`
// with `ok` false, not as test failures, so the caller decides what they mean. Both early returns
// and the normal end release the handle if one was made.
decoded decode(const std::string& path) {
    decoded d;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) {
        d.error = "mpg123_new";
        return d;
    }
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // All output formats are cleared and then signed 16-bit is allowed at six rates. The read loop
    // relies on this: it takes the decoder's bytes as int16_t without looking at the encoding that
    // mpg123_getformat reports.
    mpg123_format_none(h);
    for (long r : {32000L, 44100L, 48000L, 16000L, 22050L, 24000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, path.c_str()) != MPG123_OK) {
        d.error = mpg123_strerror(h);
        mpg123_delete(h);
        return d;
    }
    unsigned char buf[16384];
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(h, buf, sizeof buf, &done);
        // The library announces the format with this code before the first audio arrives, so it is
        // a normal step here and not an error. Rate and channel count become known at this point.
        if (rc == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(h, &d.rate, &d.channels, &enc);
        }
        const int16_t* s = reinterpret_cast<const int16_t*>(buf);
        // `done` counts bytes, so half of it is the number of samples: a full buffer of 16384
        // bytes holds 8192 samples, or 4096 per channel in stereo. The samples are stored before
        // the return code is judged, so that audio delivered together with the end code is kept.
        d.pcm.insert(d.pcm.end(), s, s + done / 2);
        // Reaching the end of the stream is the one way to `ok`. Any other stop leaves the samples
        // decoded so far, with the reason in `error`.
        if (rc == MPG123_DONE) {
            d.ok = true;
            break;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            d.error = mpg123_strerror(h);
            break;
        }
    }
    mpg123_close(h);
    mpg123_delete(h);
    return d;
}

// The defaults of a two-channel input: Layer II, joint stereo, 224 kbit/s.
struct expectation {
    int layer = 2;
    int bitrate_index = 11;
    // The header's code, not a rate in Hz. Together with `version` it selects an entry of the
    // rates table in check_stream: version 1 and code 0 give 44100 Hz, version 0 and code 0 give
    // 22050 Hz.
    int sampling_frequency = 0;
    int mode = 1;
    // The sense of the header bit: 1 means no CRC and 0 means that a CRC follows. The reader's
    // `protection` field runs the other way, so check_stream compares with 1 - h.protection.
    int protection_bit = 1;
    int emphasis = 0;
    int copyright = 0;
    int original = 0;
    int private_bit = 0;
    int version = 1; // 0: a half rate (MPEG-2)
};

// Checks a stream file: every frame header as expected, frames back to back
// up to the end, the decoder's output of frames x samples per frame, and the
// number of frames that the input's length asks for (when given). Returns
// the decoded audio.
decoded check_stream(const std::string& path, const expectation& e, int64_t expected_frames = -1) {
    SCOPED_TRACE(path);
    decoded d;
    const std::vector<uint8_t> bytes = read_bytes(path);
    EXPECT_FALSE(bytes.empty());
    // An empty file would pass the tiling test below, since zero frames end at byte 0, which is
    // also its size. Each early return in this function hands back an empty `decoded`, so a
    // caller's later checks see no audio.
    if (bytes.empty()) return d;
    const walk_result w = walk(bytes);
    EXPECT_TRUE(w.whole) << "frames do not tile the file (" << w.frames.size() << " parsed)";
    if (!w.whole) return d;
    // lyraenc --verify finds no problem.
    EXPECT_EQ(w.problems, std::vector<std::string>{});
    for (const reader::frame& h : w.frames) {
        // A joint stereo stream codes each frame as stereo or joint stereo, as it fits.
        const bool mode_ok = e.mode == 1 ? (h.mode == 1 || h.mode == 0) : h.mode == e.mode;
        // Every field is compared in one condition, so a mismatch prints the whole header once.
        // The return that follows stops at the first bad frame, because a wrong setting would
        // otherwise repeat the same message for the rest of the stream.
        const bool ok = h.version == e.version && h.layer == e.layer && h.bitrate_index == e.bitrate_index &&
                        h.sampling == e.sampling_frequency && mode_ok && 1 - h.protection == e.protection_bit &&
                        h.emphasis == e.emphasis && h.copyright == e.copyright && h.original == e.original &&
                        h.private_bit == e.private_bit;
        EXPECT_TRUE(ok) << "header at " << h.offset << ": version " << h.version << ", layer " << h.layer << ", index "
                        << h.bitrate_index << ", fs " << h.sampling << ", mode " << h.mode << ", CRC " << h.protection
                        << ", emphasis " << h.emphasis << ", c/o/p " << h.copyright << h.original << h.private_bit;
        if (!ok) return d;
    }
    // The frame length in samples depends on the layer alone. It is the same for the half rates,
    // which therefore have frames that last twice as long as at the doubled rate.
    const int per_frame = e.layer == 1 ? 384 : 1152;
    if (expected_frames >= 0) {
        EXPECT_EQ(static_cast<int64_t>(w.frames.size()), expected_frames);
    }
    d = decode(path);
    EXPECT_TRUE(d.ok) << d.error;
    // Indexed by version first and then by the sampling code, in the header's order 44100, 48000,
    // 32000 and not in rising order.
    static const long rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    EXPECT_EQ(d.rate, rates[e.version][e.sampling_frequency]);
    EXPECT_EQ(d.channels, e.mode == 3 ? 1 : 2);
    // The decoder must give back a full frame of samples for each frame in the file: 39 Layer II
    // frames make 39 x 1152 = 44928 samples per channel. A frame that it skipped or could not
    // decode would leave the total short.
    EXPECT_EQ(d.frames(), w.frames.size() * static_cast<size_t>(per_frame));
    return d;
}

// The encoder's delay: decoded samples before the first input sample.
int64_t delay_of(int layer) {
    return layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
}

// Frames of an encode: enough for the input and the delay, so that the
// decoded stream holds the input's last sample, and at least two.
int64_t frames_for(int64_t samples, int layer) {
    const int64_t n = layer == 1 ? 384 : 1152;
    // Adding n - 1 before the division rounds up. One second at 44100 Hz in Layer II, with the
    // delay of 481 samples, gives (44100 + 481 + 1151) / 1152 = 39 frames, which hold 44928
    // samples for the 44581 needed. An input of 671 samples plus the delay fills exactly one
    // frame, and the minimum raises that to two.
    return std::max<int64_t>(2, (samples + delay_of(layer) + n - 1) / n);
}

// Signal-to-noise ratio (dB) of one channel of `d` against the input, at
// the decoder delay in 0..1500 that matches best on a short stretch.
double best_snr(const decoded& d, const std::vector<double>& input, int in_channels, int channel) {
    const size_t n_in = input.size() / static_cast<size_t>(in_channels);
    const size_t ic = static_cast<size_t>(in_channels), oc = static_cast<size_t>(d.channels);
    const size_t ch = static_cast<size_t>(channel);
    // Compares input sample i with decoded sample i + lag over [from, to). The caller has to keep
    // to + lag within the decoded length, as there is no bounds check in here.
    auto snr = [&](size_t lag, size_t from, size_t to) {
        double sig = 0, err = 0;
        for (size_t i = from; i < to; ++i) {
            // The input runs from -1 to 1 while the decoder delivers 16-bit integers, so it is
            // scaled by 32768 before the two are subtracted.
            const double x = input[i * ic + ch] * 32768.0;
            const double y = d.pcm[(i + lag) * oc + ch];
            sig += x * x;
            err += (x - y) * (x - y);
        }
        // The floor under `err` keeps an exact match from dividing by zero.
        return 10.0 * std::log10(sig / std::max(err, 1e-9));
    };
    // Only the middle half of the input is measured, so silence and transients at either end do
    // not count. For 44100 samples that is 11025 up to 33075.
    const size_t from = n_in / 4, to = 3 * n_in / 4;
    size_t best_lag = 0;
    double best = -1e9;
    // The second condition keeps i + lag inside the decoded audio. Where the output is too short
    // even for lag 0, the loop does not run and the return below yields -100 dB, which fails any
    // threshold used in these tests.
    for (size_t lag = 0; lag <= 1500 && to + lag < d.frames(); ++lag) {
        // At most 1024 samples are compared per lag, about 1.5 million over the whole search. The
        // whole middle half is measured just once, at the winning lag.
        const double v = snr(lag, from, std::min(to, from + 1024));
        if (v > best) {
            best = v;
            best_lag = lag;
        }
    }
    return to + best_lag < d.frames() ? snr(best_lag, from, to) : -100.0;
}

// ---- Defaults, options and presets ----------------------------------------

TEST(Cli, DefaultsEncodeBesideTheInput) {
    temp_dir dir;
    const int64_t n = make_input(dir.file("in.wav"), 44100, 2, 1.0);
    // With no OUTPUT argument the name is derived from the input: the same directory and stem,
    // with the extension of the layer. The directory listing below also shows that no temporary
    // file stays behind.
    const run_result r = run(dir, {dir.file("in.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output stays empty because it may carry the stream itself when OUTPUT is `-`.
    // Summaries and messages go to stderr.
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(contains(r.err, "frames")) << r.err; // the summary
    EXPECT_FALSE(contains(r.err, "\r")) << r.err;    // no progress line off a terminal
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.mp2", "in.wav"}));
    // Loosely the input: the decoded audio follows it after the codec's delay.
    const decoded d = check_stream(dir.file("in.mp2"), expectation{}, frames_for(n, 2));
    const std::vector<double> input = test_signal(44100, 2, 1.0);
    EXPECT_GT(best_snr(d, input, 2, 0), 10.0);
    EXPECT_GT(best_snr(d, input, 2, 1), 10.0);
}

// Every kernel level writes the same stream.
TEST(Cli, KernelLevelsWriteTheSameStream) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 1.0);
    std::vector<uint8_t> first;
    for (const char* level : {"auto", "sse2", "scalar"}) {
        const std::string out = dir.file(std::string(level) + ".mp2");
        const run_result r = run(dir, {"-q", "--kernels", level, dir.file("in.wav"), out});
        ASSERT_EQ(r.status, 0) << level << ": " << r.err;
        const std::vector<uint8_t> bytes = read_bytes(out);
        // Without a lower bound on the size, runs that all wrote empty files would compare equal.
        ASSERT_GT(bytes.size(), 1000u) << level;
        // The first level's bytes become the reference, so on that pass the comparison is with
        // itself. The other two levels are the real test.
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << level;
    }
}

TEST(Cli, EachOptionReachesTheHeader) {
    struct item {
        std::vector<std::string> args;
        expectation e;
        const char* extension;
    };
    // Starts from the default expectation and lets the row change just the fields its option
    // moves, so a row also proves that its option leaves the rest of the header alone.
    auto exp = [](auto f) {
        expectation e;
        f(e);
        return e;
    };
    const item cases[] = {
        {{"-b", "128"}, exp([](expectation& e) { e.bitrate_index = 8; }), ".mp2"},
        {{"--bitrate=384"}, exp([](expectation& e) { e.bitrate_index = 14; }), ".mp2"},
        {{"-b", "32", "-m", "mono"},
         exp([](expectation& e) {
             e.bitrate_index = 1;
             e.mode = 3;
         }),
         ".mp2"},
        {{"-b", "192", "-m", "m"},
         exp([](expectation& e) {
             e.bitrate_index = 10;
             e.mode = 3;
         }),
         ".mp2"},
        {{"-l", "1"},
         exp([](expectation& e) {
             e.layer = 1;
             e.bitrate_index = 12;
         }),
         ".mp1"},
        {{"-l", "1", "-m", "mono"},
         exp([](expectation& e) {
             e.layer = 1;
             e.bitrate_index = 6;
             e.mode = 3;
         }),
         ".mp1"},
        {{"-l", "1", "-b", "448"},
         exp([](expectation& e) {
             e.layer = 1;
             e.bitrate_index = 14;
         }),
         ".mp1"},
        {{"-m", "stereo"}, exp([](expectation& e) { e.mode = 0; }), ".mp2"},
        {{"-m", "s"}, exp([](expectation& e) { e.mode = 0; }), ".mp2"},
        {{"-m", "j"}, exp([](expectation& e) { e.mode = 1; }), ".mp2"},
        {{"-m", "dual"}, exp([](expectation& e) { e.mode = 2; }), ".mp2"},
        {{"-m", "d"}, exp([](expectation& e) { e.mode = 2; }), ".mp2"},
        {{"-m", "mono"},
         exp([](expectation& e) {
             e.mode = 3;
             e.bitrate_index = 7;
         }),
         ".mp2"},
        {{"--psy", "1"}, exp([](expectation&) {}), ".mp2"},
        {{"--psy", "2"}, exp([](expectation&) {}), ".mp2"},
        {{"--psy", "auto", "-b", "128"}, exp([](expectation& e) { e.bitrate_index = 8; }), ".mp2"},
        {{"--psy", "1", "-l", "1"},
         exp([](expectation& e) {
             e.layer = 1;
             e.bitrate_index = 12;
         }),
         ".mp1"},
        {{"--psy", "3"}, exp([](expectation&) {}), ".mp2"},
        {{"--psy", "3", "-l", "1", "-m", "joint"},
         exp([](expectation& e) {
             e.layer = 1;
             e.bitrate_index = 12;
             e.mode = 1;
         }),
         ".mp1"},
        {{"--crc"}, exp([](expectation& e) { e.protection_bit = 0; }), ".mp2"},
        {{"--emphasis", "50/15"}, exp([](expectation& e) { e.emphasis = 1; }), ".mp2"},
        {{"--emphasis", "ccitt"}, exp([](expectation& e) { e.emphasis = 3; }), ".mp2"},
        {{"--copyright"}, exp([](expectation& e) { e.copyright = 1; }), ".mp2"},
        {{"--original"}, exp([](expectation& e) { e.original = 1; }), ".mp2"},
        {{"--private"}, exp([](expectation& e) { e.private_bit = 1; }), ".mp2"},
        {{"--resample", "32000"}, exp([](expectation& e) { e.sampling_frequency = 2; }), ".mp2"},
    };
    temp_dir dir;
    const int64_t n = make_input(dir.file("in.wav"), 44100, 2, 0.25);
    for (const item& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("in.wav"));
        const run_result r = run(dir, args);
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        ASSERT_EQ(r.status, 0) << label << r.err;
        SCOPED_TRACE(label);
        const std::string out = dir.file(std::string("in") + c.extension);
        // The input is at 44100 Hz, code 0. Another code means the audio was resampled, so `n` no
        // longer counts the samples that were encoded, and the number of frames is left unchecked.
        const bool resampled = c.e.sampling_frequency != 0;
        check_stream(out, c.e, resampled ? -1 : frames_for(n, c.e.layer));
        // Removed after each row, so that a run which wrote nothing cannot pass on the previous
        // row's file.
        fs::remove(out);
    }

    // The header names no model, so the --psy rows above show only that the
    // stream stays well formed. Its bytes show that the choice reaches the
    // encoder: each model writes a stream of its own, and auto takes model 3
    // at 44.1 kHz in both layers (at 128 kbit/s, 64 per channel in Layer II).
    auto encode = [&](std::vector<std::string> args) {
        // The layer decides which extension the default output gets. The lambda relies on the
        // callers to put the layer second in the list.
        const bool layer1 = args[1] == "1"; // args begin with -l LAYER
        args.push_back(dir.file("in.wav"));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return the bytes. A failed run shows here first and then again in the
        // comparisons.
        EXPECT_EQ(run(dir, args).status, 0);
        const std::string out = dir.file(layer1 ? "in.mp1" : "in.mp2");
        std::vector<uint8_t> bytes = read_bytes(out);
        fs::remove(out);
        return bytes;
    };
    for (const char* layer : {"1", "2"}) {
        SCOPED_TRACE(std::string("layer ") + layer);
        const auto one = encode({"-l", layer, "--psy", "1"});
        const auto two = encode({"-l", layer, "--psy", "2"});
        const auto three = encode({"-l", layer, "--psy", "3"});
        EXPECT_NE(one, two);
        EXPECT_NE(one, three);
        EXPECT_NE(two, three);
        EXPECT_EQ(encode({"-l", layer, "--psy", "auto", "-b", "128"}),
                  encode({"-l", layer, "--psy", "3", "-b", "128"}));
    }
}

// A final newline adds no empty entry at the end, but an empty line inside the text is kept.
// MessagesAndExitStatus depends on that to detect stray blank lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What a person reads: each invocation's exit status, lines that must stand
// on stderr whole (in this order) and parts that must not appear. Every
// message of the library comes as "lyraenc: A...:" on a line of its own.
TEST(Cli, MessagesAndExitStatus) {
    temp_dir dir;
    const std::string in = dir.file("in.wav"), mono = dir.file("mono.wav");
    make_input(in, 44100, 2, 0.2);
    make_input(mono, 44100, 1, 0.2);
    write_text(dir.file("notes.txt"), "not audio, just words\n");
    {
        std::ofstream raw(dir.file("take1.raw"), std::ios::binary);
        // A fixed pattern of 4000 bytes, the same in each run. Read as two channels of 16-bit
        // samples, it is 1000 samples per channel.
        for (int i = 0; i < 4000; ++i)
            raw.put(static_cast<char>((i * 7919) & 0xff));
    }
    // The two lists are not ranges of one another: stereo has gaps at the low end and goes up to
    // 384, while mono starts at 32 and stops at 192. So 80 kbit/s is refused in stereo although 64
    // and 96 are both allowed, and is fine in mono.
    const std::string l2_stereo = "64 96 112 128 160 192 224 256 320 384";
    const std::string l2_mono = "32 48 56 64 80 96 112 128 160 192";
    struct item {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // whole lines of stderr, in this order
        std::vector<std::string> absent; // parts stderr must not hold
    };
    // The statuses in use here are 1 for usage, 2 for refused settings and 3 for input that cannot
    // be read. A rate such as 80 has a table index, so the library's A025 appears next to the
    // program's own line; 100 is in no table, and there A025 must be absent. The row with -v can
    // be worked out: 0.2 s is 8820 samples, which with the delay needs nine frames, five of 731
    // bytes and four of 732, or 6583 bytes, and 6583 / 9 = 731.444.
    const item cases[] = {
        // A refused bitrate: the library's message, then the CLI's in the user's terms.
        {{"-b", "80", in, dir.file("o.mp2")},
         2,
         {"lyraenc: A025:Invalid audio bitrate code (5), range is 6 .. 14",
          "lyraenc: 80 kbit/s is not allowed for Layer II joint stereo; allowed: " + l2_stereo},
         {}},
        {{"-b", "80", "-m", "stereo", in, dir.file("o.mp2")},
         2,
         {"lyraenc: 80 kbit/s is not allowed for Layer II stereo; allowed: " + l2_stereo},
         {}},
        {{"-b", "100", in, dir.file("o.mp2")},
         2,
         {"lyraenc: 100 kbit/s is not allowed for Layer II joint stereo; allowed: " + l2_stereo},
         {"A025"}},
        {{"-l", "1", "-b", "96", in, dir.file("o.mp1")},
         2,
         {"lyraenc: A025:Invalid audio bitrate code (3), range is 4 .. 14",
          "lyraenc: 96 kbit/s is not allowed for Layer I joint stereo; allowed: 128 160 192 224 256 288 320 352 384 "
          "416 448"},
         {}},
        {{"-b", "224", mono, dir.file("o.mp2")},
         2,
         {"lyraenc: A025:Invalid audio bitrate code (11), range is 1 .. 10",
          "lyraenc: 224 kbit/s is not allowed for Layer II mono; allowed: " + l2_mono},
         {}},
        {{"--check", "--preset", "svcd", "-m", "mono", "-b", "224"},
         2,
         {"lyraenc: A025:Invalid audio bitrate code (11), range is 1 .. 10",
          "lyraenc: A010:Invalid mono audio bitrate (224 kbps) for SVCD, range is 32 kbps .. 192 kbps",
          "lyraenc: 224 kbit/s is not allowed for Layer II mono with --preset svcd; allowed: " + l2_mono},
         {}},
        {{"--check", "--preset", "dvd", "-m", "mono", "-b", "32"},
         2,
         {"lyraenc: A017:Invalid mono audio bitrate (32 kbps) for DVD, range is 64 kbps .. 192 kbps",
          "lyraenc: 32 kbit/s is not allowed for Layer II mono with --preset dvd; allowed: 64 80 96 112 128 160 192"},
         {}},
        // Refused for another reason: no bitrate would do, so none is offered;
        // the rates that would do are.
        {{"--resample", "11025", in, dir.file("o.mp2")},
         2,
         {"lyraenc: A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000",
          "lyraenc: 11025 Hz is not allowed for Layer II; allowed: 16000 22050 24000 32000 44100 48000 (below 32000: "
          "MPEG-2)"},
         {"kbit/s is not allowed"}},
        {{"--resample", "24000", "--preset", "dvb", in, dir.file("o.mp2")},
         2,
         {"lyraenc: A021:Invalid audio sample rate (24000), should be 32000, 44100 or 48000",
          "lyraenc: 24000 Hz is not allowed for Layer II with --preset dvb; allowed: 32000 44100 48000"},
         {"kbit/s is not allowed"}},
        // The half rates: their own bitrates, and no model 1.
        {{"--resample", "24000", "-b", "192", in, dir.file("o.mp2")},
         2,
         {"lyraenc: 192 kbit/s is not allowed for Layer II joint stereo at 24000 Hz (MPEG-2); allowed: 8 16 24 32 40 "
          "48 56 64 80 96 112 128 144 160"},
         {}},
        {{"--resample", "22050", "-l", "1", "-m", "mono", "-b", "288", in, dir.file("o.mp1")},
         2,
         {"lyraenc: 288 kbit/s is not allowed for Layer I mono at 22050 Hz (MPEG-2); allowed: 32 48 56 64 80 96 112 "
          "128 144 160 176 192 224 256"},
         {}},
        {{"--resample", "16000", "--psy", "1", in, dir.file("o.mp2")},
         2,
         {"lyraenc: A024:Invalid audio psychoacoustic model (1) at 16000 Hz, should be 2 (or 3 through "
          "lyraEncSetParam)",
          "lyraenc: --psy 1 does not work at 16000 Hz (MPEG-2); --psy 2, 3 and auto do"},
         {"Hz is not allowed"}},
        {{"--preset", "vcd", "-m", "mono", in, dir.file("o.mp2")},
         2,
         {"lyraenc: A005:Invalid audio bitrate (112 kbps) for VCD, should be 224 kbps"},
         {"not allowed"}},
        // Usage: the hint once.
        {{}, 1, {"lyraenc: no INPUT given", "Try 'lyraenc --help'."}, {"(try"}},
        {{"-m", "quad", in}, 1, {"Try 'lyraenc --help'."}, {}},
        {{"--psy", "4", in},
         1,
         {"lyraenc: --psy: model must be auto, 1, 2 or 3, not '4'", "Try 'lyraenc --help'."},
         {}},
        // Input that is no audio: headerless PCM by its name gets the hint.
        {{dir.file("take1.raw"), dir.file("o.mp2")},
         3,
         {"lyraenc: use --raw --rate HZ --channels N for headerless PCM"},
         {}},
        {{dir.file("notes.txt"), dir.file("o.mp2")}, 3, {}, {"--raw"}},
        {{"--raw", "--rate", "44100", "--channels", "2", dir.file("take1.raw"), dir.file("o.mp2")},
         0,
         {},
         {"lyraenc: "}},
        // --check takes every argument as an INPUT and reports the worst.
        {{"--check", in, mono}, 0, {}, {"lyraenc: "}},
        {{"--check", in, dir.file("none.wav"), mono},
         3,
         {"lyraenc: " + dir.file("none.wav") + ": No such file or directory"},
         {}},
        // -v: the library's information message, prefixed like the others (nine
        // frames: the input and the silence that carries its end past the delay).
        {{"-v", in, dir.file("o.mp2")},
         0,
         {"lyraenc: Avg slots/frame = 731.444; b/smp = 5.08; br = 224.005 kbps."},
         {}},
        {{in, dir.file("o.mp2")}, 0, {}, {"Avg slots", "lyraenc: "}},
    };
    for (const item& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        const run_result r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        auto at = lines.begin();
        for (const std::string& want : c.lines) {
            // Each search starts where the last match was found, which enforces the order. After a
            // miss `at` stands at the end, so the row's remaining lines are reported as missing
            // too.
            at = std::find(at, lines.end(), want);
            EXPECT_NE(at, lines.end()) << "missing or out of order: " << want << "\nstderr:\n" << r.err;
        }
        for (const std::string& part : c.absent)
            EXPECT_FALSE(contains(r.err, part)) << r.err;
        // Output is either absent or ends in a newline, so a shell prompt or the next message does
        // not land on the same line.
        EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << r.err;
        for (const std::string& line : lines) {
            EXPECT_FALSE(line.empty()) << "an empty line in:\n" << r.err;
            // A library tag is the letter A, three digits and a colon, as in A025:, which puts the
            // colon at index 4. A line that begins that way has lost its program prefix.
            if (line.size() > 5 && line[0] == 'A' && line[4] == ':') ADD_FAILURE() << "unprefixed: " << line;
            // Catches a tag glued behind other text without a space, and a tag in a line without
            // the prefix. The proper form, `lyraenc: A025:`, has a space before the A and passes
            // both.
            if (contains(line, ":A0") || (contains(line, "A0") && !contains(line, "lyraenc: ")))
                ADD_FAILURE() << "library message not on a line of its own: " << line;
        }
        // A successful --check prints one line on stdout per argument after the option itself:
        // with two inputs, args has three entries and two lines are expected.
        if (c.args.size() > 1 && c.args[0] == "--check" && c.status == 0) {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(c.args.size() - 1)) << r.out;
        }
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.wav", "mono.wav", "notes.txt", "o.mp2", "take1.raw"}));
}

// Each preset is run twice on the same input: once with options its format allows, with the stream
// checked, and once with a violation, which must end in status 2, name the rule and write nothing.
TEST(Cli, PresetsEnforceTheirFormats) {
    struct item {
        const char* preset;
        int input_rate;
        std::vector<std::string> conforming; // extra options that the format allows
        expectation e;                       // of the conforming run
        std::vector<std::string> violating;
        const char* message; // the library's tag for the violation
    };
    // `crc` is a plain yes or no and is turned into the header's sense here, so 1 becomes
    // protection bit 0. Mode and layer default to joint stereo and Layer II.
    auto exp = [](int index, int fs, int crc, int mode = 1, int layer = 2) {
        expectation e;
        e.bitrate_index = index;
        e.sampling_frequency = fs;
        e.protection_bit = crc ? 0 : 1;
        e.mode = mode;
        e.layer = layer;
        return e;
    };
    // Several input rates are chosen to differ from the expected one, which shows that the preset
    // picks the output rate: vcd gets 48000 Hz and must write code 0, 44100 Hz; dvd gets 44100 and
    // must write code 1, 48000 Hz. The violation for hdv-b is then simply to ask for the input's
    // own 44100 Hz.
    const item cases[] = {
        {"vcd", 48000, {}, exp(11, 0, 0, 0), {"-b", "192"}, "A005:"},
        {"svcd", 44100, {"-b", "128"}, exp(8, 0, 1), {"--no-crc"}, "A008:"},
        {"dvd", 44100, {"-m", "joint"}, exp(11, 1, 1, 1), {"-m", "dual"}, "A018:"},
        {"dvd-b", 48000, {"-b", "192"}, exp(10, 1, 1), {"--private"}, "A016:"},
        {"dvd-c", 48000, {"-m", "dual"}, exp(11, 1, 1, 2), {"--emphasis", "50/15"}, "A015:"},
        {"dvd-d", 48000, {"-m", "dual"}, exp(11, 1, 1, 2), {"-l", "1"}, "A013:"},
        {"dvb", 32000, {"-l", "1"}, exp(12, 2, 1, 0, 1), {"--no-crc"}, "A033:"},
        {"micromv", 48000, {}, exp(12, 1, 1), {"-b", "224"}, "A039:"},
        {"dvhs", 44100, {"-l", "1", "-b", "128"}, exp(4, 0, 1, 1, 1), {"-b", "112"}, "A043:"},
        {"hdv", 48000, {}, exp(14, 1, 1), {"-b", "256"}, "A048:"},
        {"hdv-b", 44100, {}, exp(14, 1, 1), {"--resample", "44100"}, "A047:"},
    };
    for (const item& c : cases) {
        SCOPED_TRACE(c.preset);
        temp_dir dir;
        make_input(dir.file("in.wav"), c.input_rate, 2, 0.2);
        std::vector<std::string> args = {"--preset", c.preset};
        args.insert(args.end(), c.conforming.begin(), c.conforming.end());
        args.push_back(dir.file("in.wav"));
        const run_result ok = run(dir, args);
        ASSERT_EQ(ok.status, 0) << ok.err;
        const std::string out = dir.file(c.e.layer == 1 ? "in.mp1" : "in.mp2");
        check_stream(out, c.e);
        // The good stream has to go before the second run, because the listing at the end of the
        // row expects the input alone.
        fs::remove(out);

        // The violating run starts again from the bare preset and does not keep the conforming
        // options, so the reported rule belongs to the violation.
        args = {"--preset", c.preset};
        args.insert(args.end(), c.violating.begin(), c.violating.end());
        args.push_back(dir.file("in.wav"));
        const run_result bad = run(dir, args);
        EXPECT_EQ(bad.status, 2) << bad.err;
        EXPECT_TRUE(contains(bad.err, c.message)) << bad.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
    }
}

// A mono input without -m normally becomes mono at 112 kbit/s. The rows cover how a preset bends
// that: the rate moves up where 112 is refused, and the mode falls back to stereo, header mode 0,
// where the format has no mono rate.
TEST(Cli, MonoInputTakesTheMonoDefaultWhereTheFormatAllowsIt) {
    struct item {
        std::vector<std::string> preset;
        int mode, index, fs, protection_bit;
    };
    const item cases[] = {
        {{}, 3, 7, 1, 1},                   // 112 kbit/s mono
        {{"--preset", "dvd"}, 3, 7, 1, 0},  // within DVD's mono range
        {{"--preset", "dvhs"}, 3, 8, 1, 0}, // DVHS refuses 112: 128
        {{"--preset", "vcd"}, 0, 11, 0, 1}, // VCD has no mono rate: stereo
        {{"--preset", "micromv"}, 0, 12, 1, 0},
    };
    temp_dir dir;
    make_input(dir.file("in.wav"), 48000, 1, 0.3);
    for (const item& c : cases) {
        std::vector<std::string> args = c.preset;
        args.push_back(dir.file("in.wav"));
        SCOPED_TRACE(args[0]);
        const run_result r = run(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        expectation e;
        e.mode = c.mode;
        e.bitrate_index = c.index;
        e.sampling_frequency = c.fs;
        e.protection_bit = c.protection_bit;
        check_stream(dir.file("in.mp2"), e);
        // All rows share one input and so the same default output name. Removing it keeps a row
        // from checking its predecessor's stream.
        fs::remove(dir.file("in.mp2"));
    }
}

TEST(Cli, CheckReportsEveryProblemAndWritesNothing) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.2);
    const run_result pass = run(dir, {"--check", "--preset", "svcd", dir.file("in.wav")});
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_TRUE(contains(pass.out, "pass")) << pass.out;

    // SVCD with Layer I and no CRC: both rules speak, not just the first.
    const run_result fail = run(dir, {"--check", "--preset", "svcd", "-l", "1", "--no-crc", dir.file("in.wav")});
    EXPECT_EQ(fail.status, 2);
    EXPECT_TRUE(contains(fail.err, "A007:")) << fail.err;
    EXPECT_TRUE(contains(fail.err, "A008:")) << fail.err;
    // The order of the two reports. A missing A008 would make find return npos, the largest value,
    // and this comparison would still hold, so the two checks above it are needed as well.
    EXPECT_LT(fail.err.find("A007:"), fail.err.find("A008:"));

    // Without an input: the preset's own rate, or --resample.
    EXPECT_EQ(run(dir, {"--check", "--preset", "dvd"}).status, 0);
    // The preset alone passes at its own rate. Adding a rate that DVD does not allow must fail
    // even though no file is involved.
    const run_result rate = run(dir, {"--check", "--preset", "dvd", "--resample", "44100"});
    EXPECT_EQ(rate.status, 2);
    EXPECT_TRUE(contains(rate.err, "A020:")) << rate.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
}

// ---- Pipes, resampling, channels and formats ------------------------------

TEST(Cli, WorksInPipes) {
    temp_dir dir;
    const int64_t n = make_input(dir.file("in.wav"), 48000, 2, 0.5);
    const std::string in = dir.file("in.wav");
    // The input is at 48000 Hz, sampling code 1. The rest are the defaults of a two-channel input.
    expectation e;
    e.sampling_frequency = 1;

    ASSERT_EQ(run_shell("cat '" + in + "' | LYRAENC -q - - > '" + dir.file("a.mp2") + "'"), 0);
    // The frame count is checked also where the program cannot seek in its input or learn its
    // length from the file size. The byte comparisons below then show that the pipe changes
    // nothing in the stream.
    check_stream(dir.file("a.mp2"), e, frames_for(n, 2));
    ASSERT_EQ(run_shell("cat '" + in + "' | LYRAENC -q - '" + dir.file("b.mp2") + "'"), 0);
    check_stream(dir.file("b.mp2"), e, frames_for(n, 2));
    ASSERT_EQ(run_shell("LYRAENC -q '" + in + "' - | cat > '" + dir.file("c.mp2") + "'"), 0);
    check_stream(dir.file("c.mp2"), e, frames_for(n, 2));
    // The three are the same stream.
    EXPECT_EQ(read_bytes(dir.file("a.mp2")), read_bytes(dir.file("b.mp2")));
    EXPECT_EQ(read_bytes(dir.file("a.mp2")), read_bytes(dir.file("c.mp2")));

    // FLAC cannot be decoded from a pipe directly; it still works.
    make_input(dir.file("in.flac"), 48000, 2, 0.5, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(run_shell("cat '" + dir.file("in.flac") + "' | LYRAENC -q - - > '" + dir.file("f.mp2") + "'"), 0);
    EXPECT_EQ(read_bytes(dir.file("f.mp2")), read_bytes(dir.file("a.mp2")));

    // Raw PCM from a pipe.
    {
        std::vector<double> s = test_signal(32000, 2, 0.3);
        std::ofstream raw(dir.file("in.raw"), std::ios::binary);
        for (double v : s) {
            // The samples are written by hand as 16-bit, low byte first, so the file does not
            // depend on the host's byte order. A value of -2 becomes the bytes FE FF.
            const int16_t x = static_cast<int16_t>(std::lrint(v * 32767));
            const char b[2] = {static_cast<char>(x & 0xff), static_cast<char>((x >> 8) & 0xff)};
            raw.write(b, 2);
        }
    }
    ASSERT_EQ(run_shell("cat '" + dir.file("in.raw") + "' | LYRAENC -q --raw --rate 32000 --channels 2 - '" +
                        dir.file("r.mp2") + "'"),
              0);
    // Raw input has no header, so the 32000 Hz come from --rate alone and must appear as code 2.
    // The 0.3 s are 9600 samples per channel, which with the delay round up to nine frames.
    expectation er;
    er.sampling_frequency = 2;
    check_stream(dir.file("r.mp2"), er, frames_for(9600, 2));
}

TEST(Cli, ClosedPipeIsAnOutputError) {
    temp_dir dir;
    // Three seconds at 384 kbit/s make 144000 bytes. That is more than a Linux pipe holds by
    // default, 64 KiB, so the program is still writing when head has taken its ten bytes and gone.
    make_input(dir.file("in.wav"), 48000, 2, 3.0);
    const std::string status = dir.file("status");
    // The exit status of a pipeline is that of its last command, here head. The braces therefore
    // store the program's own status in a file, which is read back below.
    run_shell("{ LYRAENC -q -b 384 '" + dir.file("in.wav") + "' - 2>'" + dir.file("err") + "'; echo $? > '" + status +
              "'; } | head -c 10 > /dev/null");
    EXPECT_EQ(read_text(status), "3\n");
    EXPECT_TRUE(contains(read_text(dir.file("err")), "A002:")) << read_text(dir.file("err"));
}

// A 16, 22.05 or 24 kHz input is encoded at its own rate as MPEG-2, with
// the half rate's default bitrate; --resample 44100 still gives MPEG-1, and
// --verify names the kind of stream.
TEST(Cli, HalfRateInputsStayAtTheirRate) {
    struct item {
        int rate, channels, fs_code, bitrate_index;
    };
    // The indexes refer to the MPEG-2 table of the low rates, where 14 is 160 kbit/s, 12 is 128,
    // 10 is 96, 9 is 80 and 8 is 64. The sampling codes count 22050, 24000, 16000 as 0, 1, 2.
    const item cases[] = {{24000, 2, 1, 14}, {22050, 1, 0, 9}, {16000, 1, 2, 8}, {16000, 2, 2, 12}, {24000, 1, 1, 10}};
    for (const item& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        temp_dir dir;
        const int64_t n = make_input(dir.file("in.wav"), c.rate, c.channels, 0.5);
        const run_result r = run(dir, {dir.file("in.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "resampling")) << r.err;
        EXPECT_TRUE(contains(r.err, "MPEG-2 Layer II")) << r.err;
        expectation e;
        e.version = 0;
        e.sampling_frequency = c.fs_code;
        e.bitrate_index = c.bitrate_index;
        e.mode = c.channels == 1 ? 3 : 1;
        // No resampling takes place, so the input's own sample count gives the number of frames:
        // 0.5 s at 24000 Hz are 12000 samples, or eleven frames with the delay.
        check_stream(dir.file("in.mp2"), e, frames_for(n, 2));
        const run_result v = run(dir, {"--verify", dir.file("in.mp2")});
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        EXPECT_TRUE(contains(v.out, ", MPEG-2 Layer II, " + std::to_string(c.rate) + " Hz, ")) << v.out;
        const run_result full = run(dir, {"--resample", "44100", dir.file("in.wav"), dir.file("full.mp2")});
        ASSERT_EQ(full.status, 0) << full.err;
        // The expectation keeps version 1 and code 0, which is 44100 Hz, and returns to the
        // full-rate bitrate defaults: index 7 for mono and 11 for two channels. The frame count is
        // not passed, since `n` was counted at the input's rate.
        expectation f;
        f.mode = e.mode;
        f.bitrate_index = c.channels == 1 ? 7 : 11;
        check_stream(dir.file("full.mp2"), f);
    }
}

TEST(Cli, ResamplesToTheNearestEncoderRate) {
    struct item {
        int from;
        int fs_code;
        int to;
        int version, bitrate_index; // the defaults' at the output rate
    };
    // The four inputs lie outside the encoder's rates: 11025, 8000 and 12000 Hz are doubled into
    // the MPEG-2 range, while 96000 is halved to 48000 and stays MPEG-1. The bitrate index follows
    // the output rate, not the input's.
    const item cases[] = {
        {11025, 0, 22050, 0, 14}, {96000, 1, 48000, 1, 11}, {8000, 2, 16000, 0, 12}, {12000, 1, 24000, 0, 14}};
    for (const item& c : cases) {
        SCOPED_TRACE(c.from);
        temp_dir dir;
        const int64_t n = make_input(dir.file("in.wav"), c.from, 2, 0.5);
        const run_result r = run(dir, {dir.file("in.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "resampling " + std::to_string(c.from) + " Hz to " + std::to_string(c.to) + " Hz"))
            << r.err;
        expectation e;
        e.sampling_frequency = c.fs_code;
        e.version = c.version;
        e.bitrate_index = c.bitrate_index;
        check_stream(dir.file("in.mp2"), e);
        // The length after resampling, multiplied before the division so that nothing is lost
        // early: 48000 samples at 96000 Hz become 24000 at 48000 Hz.
        const int64_t out_samples = n * c.to / c.from;
        const int64_t frames = static_cast<int64_t>(walk(read_bytes(dir.file("in.mp2"))).frames.size());
        // One frame of tolerance, because a resampled length that differs from the computed one by
        // a few samples can tip the rounding in frames_for either way.
        EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(frames_for(out_samples, 2)), 1.0);
        // The resampling notice is information, so -q has to suppress it and leave stderr empty.
        const run_result q = run(dir, {"-q", dir.file("in.wav"), dir.file("q.mp2")});
        EXPECT_EQ(q.status, 0);
        EXPECT_TRUE(q.err.empty()) << q.err;
    }
}

// From two channels upwards the output is the same two-channel default with the same number of
// frames, so the additional channels must neither be refused nor be mistaken for more samples.
TEST(Cli, OneToSixChannels) {
    for (int channels = 1; channels <= 6; ++channels) {
        SCOPED_TRACE(channels);
        temp_dir dir;
        const int64_t n = make_input(dir.file("in.wav"), 44100, channels, 0.3);
        const run_result r = run(dir, {dir.file("in.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        expectation e;
        if (channels == 1) {
            e.mode = 3;
            e.bitrate_index = 7;
        }
        check_stream(dir.file("in.mp2"), e, frames_for(n, 2));
        if (channels == 1) {
            // A mono input with a two-channel mode: both channels alike.
            ASSERT_EQ(run(dir, {"-m", "stereo", dir.file("in.wav"), dir.file("st.mp2")}).status, 0);
            const decoded d = decode(dir.file("st.mp2"));
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(d.channels, 2);
            // The difference between left and right is summed over the whole stream and measured
            // against the level of the left channel, with one percent allowed. A silent result
            // fails too, because 0 is not less than 0.
            double diff = 0, level = 0;
            for (size_t f = 0; f < d.frames(); ++f) {
                diff += std::abs(d.pcm[2 * f] - d.pcm[2 * f + 1]);
                level += std::abs(d.pcm[2 * f]);
            }
            EXPECT_LT(diff, 0.01 * level);
        }
    }
}

TEST(Cli, EveryInputFormat) {
    // The same signal goes through every container and sample format in the list, and the decoded
    // stream is compared with the signal itself, not with the file. A reader that mixed up widths,
    // signs or byte order would show as a poor ratio.
    struct item {
        const char* name;
        int format;
    };
    const item cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},    {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},   {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},   {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"v.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},     {"s16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"s24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24},
    };
    // Ogg Opus as opus-tools writes it, at 48 kHz.
    {
        temp_dir odir;
        make_input(odir.file("o.wav"), 48000, 2, 0.3);
        ASSERT_EQ(run_shell("opusenc --quiet '" + odir.file("o.wav") + "' '" + odir.file("o.opus") + "'"), 0)
            << "opusenc (opus-tools) is needed";
        const run_result r = run(odir, {odir.file("o.opus"), odir.file("out.mp2")});
        ASSERT_EQ(r.status, 0) << r.err;
        expectation e;
        e.sampling_frequency = 1;
        const decoded d = check_stream(odir.file("out.mp2"), e);
        // The audio has passed through two lossy codecs here, and the limit is 8 dB where
        // DefaultsEncodeBesideTheInput asks for more than 10. The frame count is not checked for
        // this input.
        EXPECT_GT(best_snr(d, test_signal(48000, 2, 0.3), 2, 0), 8.0);
    }
    temp_dir dir;
    const std::vector<double> input = test_signal(44100, 2, 0.3);
    for (const item& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = make_input(dir.file(c.name), 44100, 2, 0.3, c.format);
        const run_result r = run(dir, {dir.file(c.name), dir.file("out.mp2")});
        ASSERT_EQ(r.status, 0) << r.err;
        const decoded d = check_stream(dir.file("out.mp2"), expectation{}, frames_for(n, 2));
        EXPECT_GT(best_snr(d, input, 2, 0), 8.0);
        fs::remove(dir.file("out.mp2"));
    }
}

// Inputs shorter than a frame, the empty one among them: at least two
// frames, which decoders play (libmpg123 plays no one-frame stream), and
// every input sample in the decoded stream.
TEST(Cli, ShortInputsMakeTwoFramesOrMore) {
    temp_dir dir;
    // The values sit around the frame boundary. With the delay of 481, 671 samples fill one frame
    // of 1152 exactly and are raised to the minimum of two; 672 need a second frame anyway; 1153
    // make 1634 and still fit into two.
    for (int64_t n : {0, 1, 671, 672, 1153}) {
        SCOPED_TRACE(std::to_string(n) + " samples");
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(dir.file("short.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // `n` counts samples per channel, so the interleaved buffer is twice as long, and for the
        // empty input it has no elements at all.
        std::vector<int16_t> pcm(static_cast<size_t>(n) * 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(3000.0 * std::sin(0.05 * static_cast<double>(i)));
        EXPECT_EQ(sf_writef_short(f, pcm.data(), n), n);
        sf_close(f);
        const run_result r = run(dir, {dir.file("short.wav"), dir.file("short.mp2")});
        ASSERT_EQ(r.status, 0) << r.err;
        const decoded d = check_stream(dir.file("short.mp2"), expectation{}, frames_for(n, 2));
        // The last input sample sits at delay + n - 1 in the decoded audio, so the decoded length
        // has to reach at least delay + n: for 1153 that is 1634 of the 2304 samples in two
        // frames.
        EXPECT_GE(static_cast<int64_t>(d.frames()), delay_of(2) + n);
    }
}

// ---- Frame table and several inputs -----------------------------------------

TEST(Cli, FramesTableMatchesTheStream) {
    // The table written by the encoder is compared row by row with what the stream reader finds in
    // the file, two independent sources for the same offsets, lengths and modes.
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 1.0);
    const run_result r = run(dir, {"-m", "joint", "-b", "192", "--frames", dir.file("f.csv"), dir.file("in.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const walk_result w = walk(read_bytes(dir.file("in.mp2")));
    ASSERT_TRUE(w.whole);
    std::istringstream csv(read_text(dir.file("f.csv")));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line, "index,offset,length,pts_27mhz,padding,mode,mode_extension,trim_start,trim_end");
    size_t rows = 0;
    bool padded = false, unpadded = false;
    while (std::getline(csv, line)) {
        // Stops at a table that has more rows than the stream has frames, before the index below
        // could run past the end. Too few rows are caught by the count after the loop.
        ASSERT_LT(rows, w.frames.size());
        const reader::frame& f = w.frames[rows];
        long long index, offset, length, pts, padding, mode, ext, trim_start, trim_end;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld", &index, &offset, &length,
                              &pts, &padding, &mode, &ext, &trim_start, &trim_end),
                  9)
            << line;
        EXPECT_EQ(index, static_cast<long long>(rows));
        EXPECT_EQ(offset, static_cast<long long>(f.offset));
        EXPECT_EQ(length, static_cast<long long>(f.length));
        // Computed from the row number and not by adding a rounded step, so the error stays below
        // one tick. A frame lasts 705306.12 ticks: row 1 has 705306, but row 9 has 6347755, one
        // more than nine times the rounded step.
        EXPECT_EQ(pts, static_cast<long long>(rows) * 1152 * 27000000 / 44100);
        EXPECT_EQ(padding, f.padding);
        EXPECT_EQ(mode, f.mode);
        EXPECT_EQ(ext, f.mode_extension);
        padded |= padding == 1;
        unpadded |= padding == 0;
        ++rows;
    }
    EXPECT_EQ(rows, w.frames.size());
    // At this setting a frame should average 626.94 bytes, so the encoder alternates between 626
    // and 627, and the second of audio must contain both kinds. At 48000 Hz the length would be
    // whole and this check would prove nothing.
    EXPECT_TRUE(padded && unpadded); // 192 kbit/s at 44.1 kHz pads some frames only
}

// The decoded stream starts the summary's delay before the input and ends
// the number of samples it names after it; the --frames rows carry the same
// numbers frame by frame, so that a muxer can trim to the exact input.
TEST(Cli, ExactEndsTrimToTheInput) {
    for (int layer : {1, 2}) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        temp_dir dir;
        const int64_t n = make_input(dir.file("in.wav"), 44100, 2, 0.5);
        const run_result r = run(
            dir, {"-l", std::to_string(layer), "--frames", dir.file("f.csv"), dir.file("in.wav"), dir.file("out.mp2")});
        ASSERT_EQ(r.status, 0) << r.err;
        // The numbers are read out of the summary text itself, since that is what a user or a
        // script would copy. The scan must fill all five, so a change of wording fails here.
        const size_t at = r.err.find("delay is ");
        ASSERT_NE(at, std::string::npos) << r.err;
        long long delay = -1, trimmed = -1, after = -1, first = -1, last = -1;
        ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                              "delay is %lld samples; trim %lld at the start and %lld at the end (keep samples %lld to "
                              "%lld)",
                              &delay, &trimmed, &after, &first, &last),
                  5)
            << r.err;
        EXPECT_EQ(trimmed, delay);
        EXPECT_EQ(delay, delay_of(layer));
        EXPECT_EQ(first, delay);
        // The range to keep includes both its ends. In Layer II with 22050 input samples it runs
        // from 481 to 22530.
        EXPECT_EQ(last, delay + n - 1);
        const decoded d = decode(dir.file("out.mp2"));
        ASSERT_TRUE(d.ok) << d.error;
        // The three parts must add up to the decoded length. For Layer II that is 481 + 22050 +
        // 509 = 23040, or twenty frames. The limits below keep `after` under one frame, so no
        // frame of pure padding is added.
        EXPECT_EQ(static_cast<long long>(d.frames()), delay + n + after);
        EXPECT_GE(after, 0);
        EXPECT_LT(after, layer == 1 ? 384 : 1152);
        // The input lines up with the decoded audio exactly `delay` samples in.
        const std::vector<double> input = test_signal(44100, 2, 0.5);
        size_t best_lag = 0;
        double best = 1e300;
        // Slides the left channel of the decoded audio along the input and keeps the shift with
        // the smallest squared error. The stretch from 4000 to 7999 plus the largest shift ends at
        // 9498, well inside both signals, so no bounds check is needed.
        for (size_t lag = 0; lag < 1500; ++lag) {
            double err = 0;
            for (size_t i = 4000; i < 8000; ++i) {
                const double e = input[2 * i] * 32768.0 - d.pcm[2 * (i + lag)];
                err += e * e;
            }
            if (err < best) {
                best = err;
                best_lag = lag;
            }
        }
        EXPECT_EQ(static_cast<long long>(best_lag), delay);
        // The table: trim_start adds up to the delay, trim_end to the samples after the end.
        std::istringstream csv(read_text(dir.file("f.csv")));
        std::string line;
        std::getline(csv, line);
        long long trim_start = 0, trim_end = 0, rows = 0;
        while (std::getline(csv, line)) {
            long long v[9];
            ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2],
                                  &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
                      9);
            // Columns 7 and 8 of the row, counted from 0, are trim_start and trim_end. They are
            // summed because the delay may be longer than one frame and then spreads over several
            // rows, which matters for the short frames of Layer I.
            trim_start += v[7];
            trim_end += v[8];
            ++rows;
        }
        EXPECT_EQ(trim_start, delay);
        EXPECT_EQ(trim_end, after);
        // Ties the table to the decoder: rows times samples per frame must be the decoded length,
        // so the table has neither a missing nor a surplus frame.
        EXPECT_EQ(rows * (layer == 1 ? 384 : 1152), static_cast<long long>(d.frames()));
    }
}

// ---- --verify -----------------------------------------------------------------

// Lines of a text that contain `part`.
size_t count_lines_with(const std::string& text, const std::string& part) {
    // A line counts once however often it contains the text, and a last line without a newline
    // counts as well.
    size_t count = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(part) != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

TEST(Cli, VerifyReportsProblemsAndExitsByThem) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 1.0);
    // Stereo: the summary names the frames' mode, which joint stereo may change frame by frame.
    ASSERT_EQ(run(dir, {"-q", "-m", "stereo", dir.file("in.wav"), dir.file("clean.mp2")}).status, 0);
    const std::vector<uint8_t> clean = read_bytes(dir.file("clean.mp2"));
    const walk_result w = walk(clean);
    ASSERT_TRUE(w.whole);
    // The damage is 37 bytes of 0x55 placed exactly before frame 3. Such bytes cannot look like a
    // sync word, which begins with 0xFF, so the reader should find the untouched frame 3 right
    // behind them and report a single problem.
    std::vector<uint8_t> broken = clean;
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(w.frames[3].offset), 37, 0x55);
    {
        std::ofstream f(dir.file("broken.mp2"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(broken.data()), static_cast<std::streamsize>(broken.size()));
    }
    write_text(dir.file("text.mp2"), std::string(2000, 'x'));
    const std::string clean_path = dir.file("clean.mp2"), broken_path = dir.file("broken.mp2");

    // A clean stream: its summary, exit 0.
    run_result r = run(dir, {"--verify", clean_path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The whole line is compared, duration included: 39 frames of 1152 samples at 44100 Hz last
    // 1.0188 s, shown as 0:01.02. This is the length of the stream, not the one second of the
    // input.
    EXPECT_EQ(r.out, clean_path + ": " + std::to_string(w.frames.size()) +
                         " frames, 0:01.02, Layer II, 44100 Hz, 224 kbit/s, stereo, no CRC: clean\n");
    // One problem: its line, then the summary that counts it; exit 4.
    r = run(dir, {"--verify", broken_path, "--frames", dir.file("v.csv")});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(
        contains(r.out, broken_path + ": frame 3 at byte " + std::to_string(w.frames[3].offset) +
                            ": garbage between frames, expected a frame header, found 37 bytes of other data\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, ": 1 problem (1 garbage between frames)\n")) << r.out;
    // The CSV of the stream read: a row per frame, the problem on the frame after the junk.
    std::istringstream csv(read_text(dir.file("v.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "index,offset,length,pts_27mhz,padding,mode,mode_extension,layer,bitrate_kbps,sample_rate,crc,"
                    "bits_used,problems");
    size_t rows = 0;
    while (std::getline(csv, line)) {
        // The problem count is the last column, so the text after the final comma is enough and
        // the other columns need no parsing.
        const std::string problems = line.substr(line.rfind(',') + 1);
        EXPECT_EQ(problems, rows == 3 ? "1" : "0") << line;
        ++rows;
    }
    // The inserted bytes add no row of their own, so the table has as many rows as the undamaged
    // stream has frames.
    EXPECT_EQ(rows, w.frames.size());
    // stdin, several files, and files that cannot be read.
    r = run(dir, {"--verify", "-"}, clean_path);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "(stdin): ")) << r.out;
    EXPECT_EQ(run(dir, {"--verify", clean_path, broken_path}).status, 4);
    EXPECT_EQ(run(dir, {"--verify", clean_path, dir.file("missing.mp2")}).status, 3);
    r = run(dir, {"--verify", broken_path, dir.file("text.mp2"), dir.file("missing.mp2")});
    EXPECT_EQ(r.status, 4); // the highest of all
    EXPECT_TRUE(contains(r.out, "text.mp2: unreadable: no MPEG-1 or MPEG-2 Layer I or Layer II frame found")) << r.out;
    EXPECT_TRUE(contains(r.err, "missing.mp2: No such file or directory")) << r.err;
    // Verdicts that cannot be written are an output error.
    EXPECT_EQ(run(dir, {"--verify", clean_path}, "/dev/null", "/dev/full").status, 3);
    // Options that make no sense for reading streams.
    EXPECT_EQ(run(dir, {"--verify"}).status, 1);
    EXPECT_EQ(run(dir, {"--verify", "-b", "128", clean_path}).status, 1);
    EXPECT_EQ(run(dir, {"--verify", "--frames", "-", clean_path}).status, 1);
}

TEST(Cli, VerifyFoldsRepeatedProblems) {
    // ffmpeg's encoder writes Layer II mono at 384 kbit/s, which the standard's table leaves out.
    temp_dir dir;
    // The input is mono, which is what makes the rate wrong: 384 kbit/s is allowed for stereo in
    // Layer II but mono ends at 192.
    make_input(dir.file("in.wav"), 44100, 1, 1.0);
    // The ffmpeg program has to be installed; without it the test fails here and is not skipped.
    ASSERT_EQ(run_shell("ffmpeg -loglevel error -y -i '" + dir.file("in.wav") + "' -c:a mp2 -b:a 384k -f mp2 '" +
                        dir.file("ff.mp2") + "'"),
              0);
    const size_t frames = walk(read_bytes(dir.file("ff.mp2"))).frames.size();
    ASSERT_GT(frames, 10u);
    const run_result r = run(dir, {"--verify", dir.file("ff.mp2")});
    EXPECT_EQ(r.status, 4);
    // A problem of every frame is one line: the frames, the first and last offset, the count.
    const size_t last = walk(read_bytes(dir.file("ff.mp2"))).frames.back().offset;
    EXPECT_EQ(count_lines_with(r.out, "ff.mp2: frames 0 to " + std::to_string(frames - 1) + " at bytes 0 to " +
                                          std::to_string(last) + ", " + std::to_string(frames) +
                                          " frames: bitrate not allowed in this mode, expected 32 to 192 kbit/s "
                                          "in mono, found 384 kbit/s mono"),
              1u)
        << r.out;
    // Two lines name the file, the folded problem and the summary. More would mean that the
    // folding had let single frames through.
    EXPECT_EQ(count_lines_with(r.out, "ff.mp2: "), 2u) << r.out;
    EXPECT_TRUE(contains(r.out, std::to_string(frames) + " problems (" + std::to_string(frames) +
                                    " bitrate not allowed in this mode)"))
        << r.out;
    // -v: every one; -q: the summary only.
    const run_result v = run(dir, {"--verify", "-v", dir.file("ff.mp2")});
    // With -v the folding is off, so the number of matching lines is the number of frames, and the
    // next check makes sure that no line stands in for further ones.
    EXPECT_EQ(count_lines_with(v.out, ": bitrate not allowed in this mode, expected"), frames) << v.out;
    EXPECT_EQ(count_lines_with(v.out, "more of:"), 0u) << v.out;
    const run_result q = run(dir, {"--verify", "-q", dir.file("ff.mp2")});
    EXPECT_EQ(q.status, 4);
    EXPECT_EQ(count_lines_with(q.out, "ff.mp2: "), 1u) << q.out;
}

TEST(Cli, VerifyWithAPresetRunsItsRules) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 48000, 2, 0.5);
    make_input(dir.file("in44.wav"), 44100, 2, 0.5);
    ASSERT_EQ(run(dir, {"-q", "--preset", "dvd", dir.file("in.wav"), dir.file("dvd.mp2")}).status, 0);
    // Encoded with plain defaults from a 44100 Hz input, so it has neither the CRC nor the 48000
    // Hz that the dvd preset writes. That gives the two broken rules expected below, both in every
    // frame.
    ASSERT_EQ(run(dir, {"-q", dir.file("in44.wav"), dir.file("plain.mp2")}).status, 0);
    EXPECT_EQ(run(dir, {"--verify", "--preset", "dvd", dir.file("dvd.mp2")}).status, 0);
    const run_result r = run(dir, {"--verify", "--preset", "dvd", dir.file("plain.mp2")});
    EXPECT_EQ(r.status, 4);
    // Rules broken by every frame: one line each.
    EXPECT_EQ(count_lines_with(r.out, "plain.mp2: frames 0 to "), 2u) << r.out;
    EXPECT_EQ(count_lines_with(r.out, "frames: refused by the dvd rules: A014:"), 1u) << r.out;
    EXPECT_EQ(
        count_lines_with(r.out, "frames: refused by the dvd rules: A020:Invalid audio sample rate (44100) for DVD"), 1u)
        << r.out;
    // One line for each of the two rules and one for the summary.
    EXPECT_EQ(count_lines_with(r.out, "plain.mp2: "), 3u) << r.out;
    // Without the preset the same stream is clean.
    EXPECT_EQ(run(dir, {"--verify", dir.file("plain.mp2")}).status, 0);
}

TEST(Cli, SeveralInputsInParallel) {
    temp_dir dir;
    const int64_t a = make_input(dir.file("a.wav"), 44100, 2, 0.4);
    const int64_t b = make_input(dir.file("b.flac"), 48000, 1, 0.4, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const int64_t c = make_input(dir.file("c.aiff"), 32000, 2, 0.4, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    const run_result r = run(dir, {"-j", "2", dir.file("a.wav"), dir.file("b.flac"), dir.file("c.aiff")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each file needs its own expectation: the first uses the plain defaults, the second is mono
    // at 48000 Hz and the third runs at 32000 Hz. Settings that leaked from one parallel job into
    // another would show up here.
    expectation ea, eb, ec;
    eb.sampling_frequency = 1;
    eb.mode = 3;
    eb.bitrate_index = 7;
    ec.sampling_frequency = 2;
    check_stream(dir.file("a.mp2"), ea, frames_for(a, 2));
    check_stream(dir.file("b.mp2"), eb, frames_for(b, 2));
    check_stream(dir.file("c.mp2"), ec, frames_for(c, 2));
    // Two lines per file (the summary and its exact ends), then one for the whole run.
    const std::vector<std::string> lines = lines_of(r.err);
    // Three files with two lines each and one total make seven.
    ASSERT_EQ(lines.size(), 7u) << r.err;
    // Two jobs run at once, so the lines of the files may come in any order and are counted
    // instead of being compared by position. The last line is left out of the search because it
    // belongs to the whole run.
    for (const char* name : {"a.wav", "b.flac", "c.aiff", "a.mp2: the stream's delay", "b.mp2: the stream's delay",
                             "c.mp2: the stream's delay"})
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end() - 1, [&](const std::string& l) { return contains(l, name); }), 1)
            << r.err;
    // Three inputs of 0.4 s add up to 1.2 s. Calling rfind with position 0 tests for a prefix; the
    // hundredths and the elapsed time behind it are left open.
    EXPECT_EQ(lines.back().rfind("3 files done, 0 failed, 0:01.2", 0), 0u) << r.err;
    EXPECT_TRUE(contains(lines.back(), " of audio, ") && contains(lines.back(), "x real time")) << r.err;

    // The same encodes one at a time give the same bytes.
    fs::create_directory(dir.file("seq"));
    // The copy keeps its name but sits in a directory of its own, so the default output does not
    // overwrite the stream it is compared with.
    fs::copy_file(dir.file("a.wav"), dir.file("seq/a.wav"));
    ASSERT_EQ(run(dir, {"-q", dir.file("seq/a.wav")}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("seq/a.mp2")), read_bytes(dir.file("a.mp2")));
}

TEST(Cli, SeveralInputsLabelTheirMessagesAndKeepTheWorstStatus) {
    temp_dir dir;
    make_input(dir.file("good.wav"), 44100, 2, 0.3);
    // VCD refuses 48000 Hz (status 2); the missing input is status 3, the worse.
    const run_result r =
        run(dir, {"-j", "2", "--preset", "vcd", "--resample", "48000", dir.file("good.wav"), dir.file("missing.wav")});
    // The two inputs fail for different reasons, with 2 and 3, and the run reports the higher one
    // whichever job finished first.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "lyraenc: " + dir.file("good.wav") + ": A006:")) << r.err;
    EXPECT_TRUE(contains(r.err, dir.file("missing.wav") + ": ")) << r.err;
    // The newline in front makes sure that the total starts a line of its own. No audio was
    // encoded, so the total duration is zero.
    EXPECT_TRUE(contains(r.err, "\n0 files done, 2 failed, 0:00.00 of audio")) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"good.wav"});
}

// ---- Errors: status and nothing left behind ---------------------------------

TEST(Cli, UsageErrors) {
    temp_dir dir;
    make_input(dir.file("a.wav"), 44100, 2, 0.2);
    make_input(dir.file("b.wav"), 44100, 2, 0.2);
    make_input(dir.file("a.flac"), 44100, 2, 0.2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // b.wav is named as OUTPUT in one of the rows, so its bytes are kept to prove that the refusal
    // came before the file was opened for writing.
    const std::vector<uint8_t> b_before = read_bytes(dir.file("b.wav"));
    struct item {
        std::vector<std::string> args;
        const char* message;
    };
    // Most rows would destroy or confuse files if they were accepted: an output or a frame table
    // on top of the input, an OUTPUT that looks like another input, or two inputs, a.wav and
    // a.flac, that both map to a.mp2. Three names without -j are refused with a hint at that
    // option.
    const item cases[] = {
        {{"--bogus", dir.file("a.wav")}, "unknown option"},
        {{}, "no INPUT"},
        {{dir.file("a.wav"), dir.file("a.wav")}, "overwrite the input"},
        {{dir.file("a.wav"), dir.file("b.wav")}, "looks like an audio input"},
        {{dir.file("a.wav"), dir.file("b.wav"), dir.file("a.flac")}, "-j"},
        {{"-j", "2", dir.file("a.wav"), dir.file("a.flac")}, "would both write"},
        {{"--frames", dir.file("a.wav"), dir.file("a.wav"), dir.file("x.mp2")}, "--frames"},
    };
    for (const item& c : cases) {
        const run_result r = run(dir, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_EQ(read_bytes(dir.file("b.wav")), b_before);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.flac", "a.wav", "b.wav"}));
}

TEST(Cli, OutputThatIsTheInputUnderAnotherName) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.2);
    const std::vector<uint8_t> before = read_bytes(dir.file("in.wav"));
    // A hard link has a different path but is the same file, so comparing names would not notice
    // it. Opening it for output would have truncated the input.
    fs::create_hard_link(dir.file("in.wav"), dir.file("linked.mp2"));
    EXPECT_EQ(run(dir, {dir.file("in.wav"), dir.file("linked.mp2")}).status, 1);
    // The default output of an .mp2 input is itself.
    fs::copy_file(dir.file("in.wav"), dir.file("x.mp2"));
    // The copy still holds WAV audio, which the program could read. What makes it fail is the
    // name, as the derived output name equals the input's.
    EXPECT_EQ(run(dir, {dir.file("x.mp2")}).status, 1);
    EXPECT_EQ(read_bytes(dir.file("in.wav")), before);
    EXPECT_EQ(read_bytes(dir.file("x.mp2")), before);
}

TEST(Cli, InputAndOutputErrorsLeaveNothingBehind) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.5);
    write_text(dir.file("notes.txt"), "not audio, just words\n");
    // The earlier content is what the last row must preserve: a run that is refused may not touch
    // the output that already exists. It is read again after the loop.
    write_text(dir.file("old.mp2"), "previous stream");
    struct item {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    const item cases[] = {
        {"missing input", {dir.file("none.wav")}, "No such file"},
        {"not audio", {dir.file("notes.txt"), dir.file("t.mp2")}, "not an audio file"},
        {"directory input", {dir.path().string(), dir.file("d.mp2")}, "directory"},
        {"output directory missing", {dir.file("in.wav"), dir.file("nodir/out.mp2")}, "cannot create"},
        {"device that is full", {dir.file("in.wav"), "/dev/full"}, "A002:"},
        {"settings refused keeps the old output", {"-b", "80", dir.file("in.wav"), dir.file("old.mp2")}, "A025:"},
    };
    for (const item& c : cases) {
        const run_result r = run(dir, c.args);
        // The expected status hangs on the first letter of the label: the row that begins with
        // `settings` expects 2, the others 3. A new row whose label starts with an s would be held
        // to 2 as well.
        EXPECT_EQ(r.status, c.what[0] == 's' ? 2 : 3) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
        // Checked after each row and not just at the end, so that a partial or temporary file is
        // blamed on the run that left it.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.wav", "notes.txt", "old.mp2"})) << c.what;
    }
    EXPECT_EQ(read_text(dir.file("old.mp2")), "previous stream");
}

// An input that cannot be read: status 3, the reason, nothing written. No
// one reads a directory; a file without read permission, no one but root.
TEST(Cli, UnreadableInput) {
    temp_dir dir;
    fs::create_directory(dir.file("folder.wav"));
    make_input(dir.file("locked.wav"), 44100, 2, 0.2);
    // Taking away the permissions of the file does not stop the cleanup, since deleting a file
    // needs write access to its directory and not to the file.
    fs::permissions(dir.file("locked.wav"), fs::perms::none);
    struct item {
        const char* name;
        const char* reason;
        bool root_reads;
    };
    const item cases[] = {{"folder.wav", "is a directory", false}, {"locked.wav", "Permission denied", true}};
    int ran = 0;
    for (const item& c : cases) {
        // Root can read a file whatever its mode, so the locked file proves nothing then. The
        // directory row runs for any user, which is why at least one row has run in the check
        // below.
        if (c.root_reads && ::geteuid() == 0) continue;
        const run_result r = run(dir, {dir.file(c.name)});
        EXPECT_EQ(r.status, 3) << c.name;
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
        ++ran;
    }
    EXPECT_GE(ran, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder.wav", "locked.wav"}));
}

// ---- Damaged headers, short inputs and overwrites ----------------------------

// "0.680 s (30000 samples)", as the warning names a length.
std::string length_text(int64_t frames, int rate) {
    // Minutes, then seconds with two decimals padded to five characters, then the exact count.
    // 30000 samples at 44100 Hz give `0:00.68 (30000 samples)`, and 90.5 seconds would start with
    // `1:30.50`.
    char text[80];
    const double seconds = static_cast<double>(frames) / rate;
    std::snprintf(text, sizeof text, "%d:%05.2f (%lld samples)", static_cast<int>(seconds) / 60,
                  seconds - static_cast<int>(seconds) / 60 * 60, static_cast<long long>(frames));
    return text;
}

// Offset of FLAC frame `k` of a fixed-blocksize stream: its sync code, the
// same block size and format bytes as frame 0, and frame number k.
size_t flac_frame_offset(const std::vector<uint8_t>& b, int k) {
    // Returns 0 for not found, which cannot be a real position because the search begins at 4,
    // behind the stream marker. Frame 0 is located first, as a sync code with number 0. Later
    // candidates must repeat its two format bytes, which weeds out the same pair of sync bytes
    // occurring inside compressed audio. The number is compared as a single byte, so k has to stay
    // below 128.
    size_t first = 0;
    for (size_t at = 4; at + 5 < b.size(); ++at) {
        if (b[at] != 0xFF || b[at + 1] != 0xF8) continue;
        if (first == 0) {
            if (b[at + 4] == 0) first = at;
            if (k == 0 && first) return at;
            continue;
        }
        if (b[at + 2] == b[first + 2] && b[at + 3] == b[first + 3] && b[at + 4] == k) return at;
    }
    return 0;
}

TEST(Cli, InputShorterThanItsHeaderIsEncodedAsFarAsItGoesWithAWarning) {
    temp_dir dir;
    constexpr int rate = 44100;
    // Three ways to make the header promise more than can be read: the file ends early on a sample
    // boundary, it ends inside a compressed frame, or it is complete but has a frame that cannot
    // be decoded.
    enum class damage { cut, cut_in_frame, broken_frame };
    struct item {
        const char* name;
        int format;
        double seconds;
        damage how;
    };
    const item cases[] = {
        {"short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, damage::cut},
        {"short.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.0, damage::cut},
        // Ten FLAC frames of 4096 samples: cut inside frame 7, or frame 7's header broken.
        {"short.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 40960.0 / rate, damage::cut_in_frame},
        {"broken.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 40960.0 / rate, damage::broken_frame},
    };
    for (const item& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file(c.name);
        const int64_t promised = make_input(in, rate, 2, c.seconds, c.format);
        std::vector<uint8_t> bytes = read_bytes(in);
        int64_t held = 0;
        if (c.how == damage::cut) {
            // The audio is the end of the file: keep 30000 of its frames.
            held = 30000;
            // Two channels of 16 bits are 4 bytes per sample frame, so 14100 missing frames take
            // 56400 bytes off the end. The header is not touched and still promises 44100.
            bytes.resize(bytes.size() - static_cast<size_t>(promised - held) * 4);
        } else {
            // The duration passes through floating point on its way to a sample count. The
            // assertion makes sure that it came out as ten whole blocks, because the arithmetic
            // below counts in blocks of 4096.
            ASSERT_EQ(promised, 40960);
            const size_t frame7 = flac_frame_offset(bytes, 7);
            ASSERT_GT(frame7, 0u);
            ASSERT_GT(flac_frame_offset(bytes, 8), frame7);
            // Frames 0 to 6 are intact, which makes 7 x 4096 = 28672 samples. The same number is
            // expected when just the header of frame 7 is broken, although frames 8 and 9 are
            // still in the file: the input counts as ended at the damage.
            held = 7 * 4096;
            if (c.how == damage::cut_in_frame)
                bytes.resize(frame7 + 500);
            else
                bytes[frame7 + 2] ^= 0xFF;
        }
        // The stream is a temporary that is destroyed at the end of the statement, so the damaged
        // file is flushed and closed before the program is started on it.
        std::ofstream(in, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string out = dir.file(std::string(c.name) + ".mp2");
        // The warning has to appear even with -q, since the result is shorter than the header
        // promised while the exit status is still 0.
        for (const char* quiet : {"-q", "-v"}) {
            const run_result r = run(dir, {quiet, in, out});
            EXPECT_EQ(r.status, 0) << quiet << ": " << r.err;
            EXPECT_TRUE(contains(r.err, "warning: the input ends early: its header promises " +
                                            length_text(promised, rate) + ", it holds " + length_text(held, rate)))
                << quiet << ": " << r.err;
            // The number of frames follows from what the input holds, not from what it promises:
            // 30000 samples give 27 frames and 28672 give 26.
            check_stream(out, expectation{}, frames_for(held, 2));
        }
    }
    // A whole input has no warning.
    make_input(dir.file("whole.flac"), rate, 2, 0.3, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const run_result whole = run(dir, {"-q", dir.file("whole.flac")});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
}

TEST(Cli, InputRatesOutsideWhatAnythingRecordsAreRefused) {
    temp_dir dir;
    const std::string base = dir.file("base.wav");
    make_input(base, 8000, 1, 0.2);
    const std::vector<uint8_t> original = read_bytes(base);
    // The patches below use fixed positions, byte 24 for the rate and byte 28 for the byte rate.
    // They are right only if the fmt chunk follows directly after the first twelve bytes, so this
    // is asserted before anything is changed.
    ASSERT_EQ(std::string(original.begin() + 12, original.begin() + 16), "fmt ");
    struct item {
        uint32_t rate;
        int status;
        const char* message;
    };
    // The rows stand on both sides of each limit: 7999 and 8000, 768000 and 768001. The largest
    // value does not fit into a signed 32-bit integer and gets the same message as a rate of zero.
    const item cases[] = {
        {0, 3, "no usable sample rate or channel count in the header"},
        {1, 3, "sample rate 1 Hz: lyraenc reads 8000 to 768000 Hz"},
        {7999, 3, "sample rate 7999 Hz: lyraenc reads 8000 to 768000 Hz"},
        {8000, 0, ""},
        {768000, 0, ""},
        {768001, 3, "sample rate 768001 Hz: lyraenc reads 8000 to 768000 Hz"},
        {2000000000u, 3, "sample rate 2000000000 Hz: lyraenc reads 8000 to 768000 Hz"},
        {4000000000u, 3, "no usable sample rate or channel count in the header"},
    };
    for (const item& c : cases) {
        SCOPED_TRACE("header rate " + std::to_string(c.rate));
        // The rate and byte rate fields of the fmt chunk (mono 16-bit).
        std::vector<uint8_t> bytes = original;
        // Two bytes per sample in mono. The product is unsigned and wraps for the largest row,
        // where 8000000000 becomes 3705032704, which does no harm as that header is refused
        // anyway.
        const uint32_t byte_rate = c.rate * 2u;
        std::memcpy(bytes.data() + 24, &c.rate, 4);
        std::memcpy(bytes.data() + 28, &byte_rate, 4);
        const std::string in = dir.file("rate.wav"), out = dir.file("rate.mp2");
        std::ofstream(in, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The rows share one output name. Without the removal, the file left by an accepted rate
        // would make the existence check fail for the next refused one.
        std::remove(out.c_str());
        const run_result r = run(dir, {"-q", in, out});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(fs::exists(out), c.status == 0);
    }
    // --raw --rate takes the same range, as a usage error.
    write_text(dir.file("pcm.raw"), std::string(4000, '\0'));
    for (const char* hz : {"1", "7999", "768001", "2000000000"}) {
        const run_result r =
            run(dir, {"--raw", "--rate", hz, "--channels", "1", dir.file("pcm.raw"), dir.file("raw.mp2")});
        // A rate given on the command line is a usage error with status 1, whereas the same rate
        // found in a file's header is an input error with status 3.
        EXPECT_EQ(r.status, 1) << hz << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "is not an input sample rate (8000 to 768000 Hz)")) << r.err;
    }
    EXPECT_EQ(run(dir, {"--raw", "--rate", "8000", "--channels", "1", dir.file("pcm.raw"), dir.file("raw.mp2")}).status,
              0);
}

TEST(Cli, AnEmptyOutputNameIsAUsageError) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.2);
    // An empty string is still an argument, so it must not be treated as if OUTPUT had been left
    // out; in that case the program would write in.mp2.
    const run_result r = run(dir, {dir.file("in.wav"), ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "OUTPUT is an empty name")) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
}

TEST(Cli, AnOverwriteReplacesTheFileWithItsModeAndOwnerAndFollowsLinks) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.2);
    const std::string in = dir.file("in.wav");
    // Giving a file to another owner takes root, so the part about owner and group runs only then.
    // The mode is checked for any user.
    const bool root = ::geteuid() == 0;
    struct stat st {};

    // An existing file: mode (and, as root, owner and group) stay.
    write_text(dir.file("old.mp2"), "previous stream");
    ::chmod(dir.file("old.mp2").c_str(), 0640);
    if (root) {
        ASSERT_EQ(::chown(dir.file("old.mp2").c_str(), 12345, 23456), 0);
    }
    // Another hard link to it keeps the old contents: the file is replaced, not rewritten.
    fs::create_hard_link(dir.file("old.mp2"), dir.file("hardlink.mp2"));
    ASSERT_EQ(run(dir, {"-q", in, dir.file("old.mp2")}).status, 0);
    check_stream(dir.file("old.mp2"), expectation{});
    ASSERT_EQ(::stat(dir.file("old.mp2").c_str(), &st), 0);
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    EXPECT_EQ(read_text(dir.file("hardlink.mp2")), "previous stream");

    // A symbolic link is written through: the link stays, its target gets the stream.
    write_text(dir.file("target.mp2"), "previous stream");
    // The link holds a relative name, which is resolved from the directory of the link and not
    // from the one the program runs in.
    fs::create_symlink("target.mp2", dir.file("link.mp2"));
    ASSERT_EQ(run(dir, {"-q", in, dir.file("link.mp2")}).status, 0);
    // Replacing the file under the link's own name would have turned the link into a regular file.
    // It has to stay a link, and the stream must be found in its target.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.mp2")));
    check_stream(dir.file("target.mp2"), expectation{});

    // A link to nothing, or a loop, is refused and left as it is.
    fs::create_symlink("missing.mp2", dir.file("dangling.mp2"));
    fs::create_symlink("loop.mp2", dir.file("loop.mp2"));
    // Taken after the two bad links exist, so the comparison at the end shows that neither refusal
    // created missing.mp2 or a temporary file.
    const std::vector<std::string> before = dir.names();
    const struct {
        const char* name;
        const char* message;
    } refused[] = {{"dangling.mp2", "a symbolic link to nothing"}, {"loop.mp2", "a loop of symbolic links"}};
    for (const auto& c : refused) {
        const run_result r = run(dir, {"-q", in, dir.file(c.name)});
        EXPECT_EQ(r.status, 3) << c.name;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir.file(c.name)));
    }
    EXPECT_EQ(dir.names(), before);
}

// ---- Messages, help and version -------------------------------------------

TEST(Cli, QuietAndVerbose) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.3);
    // On an ordinary encode -q leaves stderr completely empty, -v adds the library's own
    // statistics, and the plain run must not show those statistics.
    const run_result q = run(dir, {"-q", dir.file("in.wav")});
    EXPECT_EQ(q.status, 0);
    EXPECT_TRUE(q.err.empty()) << q.err;
    const run_result v = run(dir, {"-v", dir.file("in.wav"), dir.file("v.mp2")});
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(contains(v.err, "Avg slots/frame")) << v.err; // the library's information message
    EXPECT_TRUE(contains(v.err, "44100 Hz")) << v.err;
    const run_result plain = run(dir, {dir.file("in.wav"), dir.file("p.mp2")});
    EXPECT_FALSE(contains(plain.err, "Avg slots/frame")) << plain.err;
}

TEST(Cli, ProgressOnlyOnATerminal) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.5);
    // A pseudo-terminal stands in for the user's screen. The program gets its far end as stderr,
    // and the test reads what appears there from this one. O_NOCTTY keeps the device from becoming
    // the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Only descriptor 2 is the terminal; input and output go to /dev/null. The progress line must
    // therefore depend on stderr being a terminal and not on the other two.
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR, 0);
    // The child has no use for the test's end. The test itself does not open the far end, so once
    // the program exits nothing holds it open and the read loop below comes to its end.
    posix_spawn_file_actions_addclose(&actions, master);
    const std::string in = dir.file("in.wav");
    char* argv[] = {const_cast<char*>(lyraenc.c_str()), const_cast<char*>(in.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, lyraenc.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string seen;
    char buf[4096];
    for (;;) {
        // The output is drained before waitpid. The other order could block both sides: the
        // program on a full terminal buffer and the test on a program that does not exit.
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            seen.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has closed the terminal
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(contains(seen, "\r")) << seen;
    EXPECT_TRUE(contains(seen, "100%")) << seen;
    EXPECT_TRUE(contains(seen, "real time")) << seen;
    EXPECT_TRUE(contains(seen, "frames")) << seen;
    // The progress line is cleared, then the summary comes with its exact
    // ends, and nothing after them.
    const size_t summary = seen.rfind(in + " -> ");
    // The search runs from the back, so it finds the final summary even if the same text had
    // appeared earlier. This assertion and the next one guard the substr below, which needs four
    // characters in front of the match.
    ASSERT_NE(summary, std::string::npos) << seen;
    ASSERT_GE(summary, 4u);
    // A carriage return followed by the escape sequence that erases to the end of the line. It
    // must stand directly before the summary, or the rest of a longer progress line would remain
    // behind it.
    EXPECT_EQ(seen.substr(summary - 4, 4), "\r\033[K") << seen;
    const size_t end = seen.find('\n', summary);
    ASSERT_NE(end, std::string::npos) << seen;
    const size_t ends_end = seen.find('\n', end + 1);
    ASSERT_NE(ends_end, std::string::npos) << seen;
    EXPECT_TRUE(
        contains(seen.substr(end + 1, ends_end - end), ": the stream's delay is 481 samples; trim 481 at the start"))
        << seen;
    // Text after the second line would mean that the progress line was drawn again once the encode
    // was finished.
    EXPECT_EQ(seen.substr(ends_end + 1), "") << seen;
}

TEST(Cli, HelpAndVersion) {
    temp_dir dir;
    const run_result h = run(dir, {"--help"});
    EXPECT_EQ(h.status, 0);
    size_t lines = 0, start = 0;
    while (start < h.out.size()) {
        const size_t end = h.out.find('\n', start);
        // Each line of the help must end in a newline, the last one included. It also keeps npos
        // out of the arithmetic that follows.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 80u);
        ++lines;
        start = end + 1;
    }
    EXPECT_GE(lines, 10u);
    // With lines of at most 80 characters, 24 lines let the help fit on a classic 80 by 24
    // terminal without scrolling. The lower bound catches a help text that has gone missing.
    EXPECT_LE(lines, 24u);
    const run_result v = run(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(contains(v.out, std::string("lyraenc ") + LYRAENC_EXPECTED_VERSION)) << v.out;
}

} // namespace
