// The GStreamer element lyraenc, in process: GStreamer's harness
// (gst/check/gstharness.h) for what one element does with buffers and
// events, and parsed pipelines for what a player, a muxer and a decoder make
// of its output. The stream is compared with the lyraenc program's own
// encode of the same PCM, byte for byte.
//
// The build's plugin comes from its folder (LYRAGST_PLUGIN_DIR); every run
// has a registry of its own in a temporary folder, and plugins load in the
// process (no scanner), which lets the sanitizer builds run these tests too.
#include <gst/audio/audio.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_process.hpp"
#include "encode_util.hpp"
#include "stream_reader.hpp"
#include "wav_util.hpp"

namespace {

using cli_process::temp_dir;

// Samples by which a decoded Layer II stream lags its input: decoded sample delay2 + i is input
// sample i. The expected frame counts, timestamps, clipping and latency below are all computed
// from it.
constexpr int delay2 = LYRAENC_DELAY_LAYER2;

// ---- Helpers ----------------------------------------------------------------

std::vector<int16_t> music(int rate, int channels, double seconds) {
    const std::vector<double> s = cli_process::test_signal(rate, channels, seconds);
    // The values stay interleaved, so the result holds samples times channels entries. Scaling by
    // 32767 puts 1.0 on the largest int16_t; the cast has no clamp, so the signal must stay within
    // -1.0 to 1.0.
    std::vector<int16_t> pcm(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(s[i] * 32767.0));
    return pcm;
}

// Builds fixed caps, such as audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2. A
// test that needs a refusal passes another format, rate or channel count.
std::string caps_text(int rate, int channels, const char* format = "S16LE") {
    return "audio/x-raw,format=" + std::string(format) + ",layout=interleaved,rate=" + std::to_string(rate) +
           ",channels=" + std::to_string(channels);
}

// What a bus said: the first error's text and debug string, and whether EOS came.
struct bus_result {
    // Stays false after an error or a timeout, so it tells a completed run from one that merely
    // stopped.
    bool eos = false;
    std::string error; // message and debug text, empty without an error
};

// Plays the pipeline until its first EOS or error, or until the timeout, then takes it back to
// NULL. A timeout is also reported through the error text. The caller keeps its reference to the
// pipeline and must release it.
bus_result run_pipeline(GstElement* pipeline, int timeout_s = 120) {
    bus_result r;
    GstBus* bus = gst_element_get_bus(pipeline);
    // A failed state change does not return yet: the element's own error message, which holds the
    // reason, is still to be read from the bus. Without such a message the wait below runs its
    // full time and the text becomes "state change failed; timeout".
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        r.error = "state change failed; ";
    // The filter drops other messages, such as state changes and tags, while it waits.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeout_s) * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &err, &debug);
        // Appended, not assigned, so that the note of a failed state change stays in front. The
        // debug string may be null.
        r.error += std::string(err->message) + " | " + (debug ? debug : "");
        g_error_free(err);
        g_free(debug);
    } else if (msg) {
        r.eos = true;
    } else {
        r.error += "timeout";
    }
    if (msg) gst_message_unref(msg);
    // GStreamer wants an element in NULL before its last reference goes. This also stops the
    // streaming threads and closes the files, so callers may read output files and probe logs as
    // soon as this function returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    return r;
}

// Parses and runs a description in gst-launch syntax and owns the pipeline from start to end. A
// description that does not parse comes back as an error text with the prefix "parse: ", so
// callers check one field for both kinds of failure.
bus_result launch(const std::string& description) {
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    // The pipeline pointer decides, not the error: gst_parse_launch can return a usable pipeline
    // and still set an error for something it could recover from. That error is freed below
    // without being reported.
    if (!pipeline) {
        bus_result r;
        r.error = "parse: " + std::string(err ? err->message : "?");
        if (err) g_error_free(err);
        return r;
    }
    if (err) g_error_free(err);
    bus_result r = run_pipeline(pipeline);
    gst_object_unref(pipeline);
    return r;
}

// Quotes a path for a pipeline description, so that spaces do not split it. Nothing is escaped, so
// the path must not contain a double quote or a backslash.
std::string q(const std::string& path) {
    return "\"" + path + "\"";
}

// The lyraenc program's stream for a WAV file with extra arguments.
std::vector<uint8_t> cli_encode(const temp_dir& dir, const std::string& wav, const std::vector<std::string>& args) {
    // The extra arguments go between -q and the two file names. A non-zero exit status is recorded
    // as a failure but does not stop the test, so callers that go on to compare streams check for
    // an empty result themselves.
    const std::string out = dir.file("cli.mp2");
    std::vector<std::string> a = {"-q"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(wav);
    a.push_back(out);
    const auto r = cli_process::run(dir, a);
    EXPECT_EQ(r.status, 0) << r.err;
    return cli_process::read_bytes(out);
}

// The element's stream for a WAV file with properties.
std::vector<uint8_t> gst_encode(const temp_dir& dir, const std::string& wav, const std::string& props,
                                bus_result* result = nullptr) {
    const std::string out = dir.file("gst.mp2");
    // Rows of one test share the folder and this name. Without the removal, a run refused before
    // it writes anything would return the stream of the row before it.
    std::remove(out.c_str());
    const bus_result r =
        launch("filesrc location=" + q(wav) + " ! wavparse ! lyraenc " + props + " ! filesink location=" + q(out));
    // With a result pointer the caller judges the outcome, which the refusal tests need; without
    // one, any error is a test failure here.
    if (result)
        *result = r;
    else
        EXPECT_EQ(r.error, "") << props;
    return cli_process::read_bytes(out);
}

// A harness around one lyraenc with properties, fed `caps`.
struct harness {
    // Owned, like the bus below; both are released in the destructor.
    GstHarness* h;
    GstBus* bus;
    explicit harness(const std::string& caps, const std::string& props = "") {
        h = gst_harness_new_parse(("lyraenc " + props).c_str());
        // An element in a harness has no pipeline around it and so no bus for its messages. The
        // bus must be in place before the caps are set, because caps the element refuses can
        // already make it post the error that error() reads later.
        bus = gst_bus_new();
        gst_element_set_bus(h->element, bus);
        gst_harness_set_src_caps_str(h, caps.c_str());
    }
    ~harness() {
        // Messages hold the element: the bus drops them, and those to come.
        gst_bus_set_flushing(bus, TRUE);
        gst_harness_teardown(h);
        gst_object_unref(bus);
    }
    // A copy would tear down the same harness and release the same bus a second time.
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    // Pushes PCM timestamped by its running sample count, as a source would;
    // the clock goes on across a change of rate.
    GstFlowReturn push(const std::vector<int16_t>& pcm, int rate = 48000, int channels = 2) {
        // The buffer gets its own copy of the samples, so the vector may go away after the call.
        // The size is in bytes, two per value, over all channels.
        GstBuffer* buf = gst_buffer_new_memdup(pcm.data(), pcm.size() * sizeof(int16_t));
        // The order matters: end_time() must still see the old rate and count when it gives the
        // new base. After 13230 samples at 44100 Hz the base becomes 0.3 s, and counting starts
        // again from 0 at the new rate. A first push at a rate other than 48000 also comes here
        // and leaves the base at 0.
        if (rate != rate_) {
            base_ = end_time();
            samples_ = 0;
            rate_ = rate;
        }
        GST_BUFFER_PTS(buf) = end_time();
        // The vector counts interleaved values, the clock counts samples per channel.
        samples_ += pcm.size() / static_cast<size_t>(channels);
        // The duration is the difference of two rounded end times, so each buffer ends exactly
        // where the next one starts. Three one-sample buffers at 48000 Hz start at 0, 20833 and
        // 41666 ns and last 20833, 20833 and 20834 ns, 62500 ns together.
        GST_BUFFER_DURATION(buf) = end_time() - GST_BUFFER_PTS(buf);
        // The harness takes over the buffer's reference, so it is not released here.
        return gst_harness_push(h, buf);
    }
    // Derives the time from the whole count since the base and rounds down once, so rounding
    // errors do not add up from buffer to buffer.
    GstClockTime end_time() const {
        return base_ + gst_util_uint64_scale(samples_, GST_SECOND, static_cast<uint64_t>(rate_));
    }
    // Time in nanoseconds at which the current rate began.
    GstClockTime base_ = 0;
    // Samples per channel pushed since base_.
    uint64_t samples_ = 0;
    // Starts at the default rate of push(), so a 48 kHz test does not rebase its clock.
    int rate_ = 48000;
    // Every buffer that came out, in order.
    std::vector<GstBuffer*> pull_all() {
        // Takes what has already come out and does not wait for more, so tests push EOS first when
        // they want the whole stream. The caller owns the buffers and releases them with
        // unref_all().
        std::vector<GstBuffer*> out;
        while (GstBuffer* b = gst_harness_try_pull(h))
            out.push_back(b);
        return out;
    }
    // Empties the bus and joins the texts of its error messages; other messages are dropped on the
    // way. A second call therefore sees just what was posted since the first, and an empty string
    // means no error.
    std::string error() {
        std::string text;
        while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* err = nullptr;
            gst_message_parse_error(m, &err, nullptr);
            text += err->message;
            g_error_free(err);
            gst_message_unref(m);
        }
        return text;
    }
};

// Joins the buffers' payloads in order, which makes the result comparable with a file from the
// program. The buffers are only read: the caller still has to release them.
std::vector<uint8_t> bytes_of(const std::vector<GstBuffer*>& bufs) {
    std::vector<uint8_t> out;
    for (GstBuffer* b : bufs) {
        // The write position is the size before the resize. The extract call copies across all
        // memory blocks a buffer may consist of.
        const size_t at = out.size();
        out.resize(at + gst_buffer_get_size(b));
        gst_buffer_extract(b, 0, out.data() + at, gst_buffer_get_size(b));
    }
    return out;
}

// Clears the vector too, so that no released pointers stay behind in it.
void unref_all(std::vector<GstBuffer*>& bufs) {
    for (GstBuffer* b : bufs)
        gst_buffer_unref(b);
    bufs.clear();
}

// The program's stream for PCM with default settings.
std::vector<uint8_t> program_encode(const std::vector<int16_t>& pcm, int rate, int channels) {
    // The folder lives until the function returns, by which time the stream has been read into
    // memory. An empty PCM vector is allowed: the end padding test uses it to get the program's
    // stream for no input.
    temp_dir dir;
    const std::string wav = dir.file("in.wav");
    wav_util::write_shorts(wav, rate, channels, pcm);
    return cli_encode(dir, wav, {});
}

// Whether the library takes a sample rate at all (the half rates come with a
// later version).
bool library_takes_rate(int rate) {
    // Asks with the default settings and a low bitrate, so that a refusal points to the rate. The
    // property test skips the rows of a refused rate instead of failing them.
    mpeg_a_settings s;
    lyraEncDefaults(&s, 0);
    s.bitrate_index = 4; // 64 kbit/s Layer II, valid wherever the rate is
    return lyraEncCheckSettings(&s, 0, rate) == LYRAENC_OK;
}

// ---- The stream is the program's ----------------------------------------------

TEST(GstElement, StreamEqualsTheProgramsForEachPropertySet) {
    struct row {
        // The properties and the arguments of a row must describe the same settings, since the two
        // streams have to match byte for byte.
        int rate, channels;
        const char* props;
        std::vector<std::string> args;
        // header fields every frame must carry (-1: not checked)
        int layer, mode, kbps, crc, emphasis, copyright, original, private_bit;
    };
    // The modes are numbered as in the frame header: 0 stereo, 1 joint stereo, 2 dual channel, 3
    // mono. Emphasis is 1 for 50/15 and 3 for CCITT. Rows with empty or partial settings also pin
    // the defaults, such as 224 kbit/s for two channels and 112 for one in Layer II.
    const row rows[] = {
        {44100, 2, "", {}, 2, 1, 224, 0, 0, 0, 0, 0},
        {48000, 2, "bitrate=128", {"-b", "128"}, 2, 1, 128, 0, 0, 0, 0, 0},
        {32000, 2, "mode=stereo psymodel=1", {"-m", "stereo", "--psy", "1"}, 2, 0, 224, 0, 0, 0, 0, 0},
        {48000,
         2,
         "mode=dual psymodel=2 bitrate=384",
         {"-m", "dual", "--psy", "2", "-b", "384"},
         2,
         2,
         384,
         0,
         0,
         0,
         0,
         0},
        {44100, 2, "layer=1", {"-l", "1"}, 1, 1, 384, 0, 0, 0, 0, 0},
        {48000, 1, "layer=1 bitrate=96", {"-l", "1", "-b", "96"}, 1, 3, 96, 0, 0, 0, 0, 0},
        {44100,
         2,
         "crc=on emphasis=50-15 copyright=true original=true private-bit=true",
         {"--crc", "--emphasis", "50/15", "--copyright", "--original", "--private"},
         2,
         1,
         224,
         1,
         1,
         1,
         1,
         1},
        {48000, 2, "emphasis=ccitt psymodel=3", {"--emphasis", "ccitt", "--psy", "3"}, 2, 1, 224, 0, 3, 0, 0, 0},
        {44100, 1, "", {}, 2, 3, 112, 0, 0, 0, 0, 0},
        {32000, 1, "bitrate=48", {"-b", "48"}, 2, 3, 48, 0, 0, 0, 0, 0},
        {48000, 2, "preset=dvb", {"--preset", "dvb"}, 2, 1, 224, 1, 0, 0, 0, 0},
        {48000, 2, "preset=dvd", {"--preset", "dvd"}, 2, 1, 224, 1, 0, 0, 0, 0},
        {44100, 2, "preset=vcd", {"--preset", "vcd"}, 2, 0, 224, 0, 0, 0, 0, 0},
        {44100, 2, "preset=svcd bitrate=192", {"--preset", "svcd", "-b", "192"}, 2, 1, 192, 1, 0, 0, 0, 0},
        {48000, 2, "preset=micromv", {"--preset", "micromv"}, 2, 1, 256, 1, 0, 0, 0, 0},
        {48000, 2, "preset=hdv", {"--preset", "hdv"}, 2, 1, 384, 1, 0, 0, 0, 0},
        {44100, 2, "preset=dvhs bitrate=96", {"--preset", "dvhs", "-b", "96"}, 2, 1, 96, 1, 0, 0, 0, 0},
        {48000, 2, "crc=off preset=dvb", {"--no-crc", "--preset", "dvb"}, -1, -1, -1, -1, -1, -1, -1, -1},
        {16000, 1, "bitrate=32", {"-b", "32"}, -1, -1, -1, -1, -1, -1, -1, -1},
        {24000, 2, "", {}, -1, -1, -1, -1, -1, -1, -1, -1},
    };
    temp_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.props) + " at " + std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) +
                     " ch");
        // Checked before any encode, so that a rate the library lacks is a skipped row and not two
        // failed runs.
        if (!library_takes_rate(r.rate)) {
            std::printf("skipped: the library does not take %d Hz yet (%s)\n", r.rate, r.props);
            continue;
        }
        const std::string wav = dir.file("in.wav");
        wav_util::write_shorts(wav, r.rate, r.channels, music(r.rate, r.channels, 0.7));
        std::vector<std::string> args = r.args;
        // Names the file's own rate as the program's output rate. The element's pipeline has no
        // converter and codes at the input's rate, so both sides must be held to that rate to be
        // comparable.
        args.insert(args.begin(), {"--resample", std::to_string(r.rate)});
        // The row is recognised by its property text, so a change of that text in the table has to
        // be made here too. It runs the program directly because cli_encode() expects status 0.
        if (std::string(r.props) == "crc=off preset=dvb") {
            // The DVB rules want CRCs: both refuse, with the library's words.
            args.push_back(wav);
            const auto refused = cli_process::run(dir, args);
            EXPECT_EQ(refused.status, 2);
            bus_result result;
            EXPECT_TRUE(gst_encode(dir, wav, r.props, &result).empty());
            EXPECT_NE(refused.err.find("A033"), std::string::npos) << refused.err;
            EXPECT_NE(result.error.find("A033"), std::string::npos) << result.error;
            continue;
        }
        const auto cli = cli_encode(dir, wav, args);
        bus_result result;
        const auto gst = gst_encode(dir, wav, r.props, &result);

        EXPECT_EQ(result.error, "");
        // Two empty streams would compare equal, so the program's stream must be shown to hold
        // something first.
        ASSERT_FALSE(cli.empty());
        EXPECT_TRUE(gst == cli) << "the element's stream (" << gst.size() << " bytes) differs from the program's ("
                                << cli.size() << " bytes)";
        // The layer alone decides this: -1 there skips the header checks for the whole row. A -1
        // in another column of a row with a layer would be compared as a real value.
        if (r.layer < 0) continue;
        const auto frames = reader::read_stream(gst);
        // Without a minimum, a stream with no frames would pass the loop below unchecked.
        ASSERT_GE(frames.size(), 2u);
        for (const auto& f : frames) {
            ASSERT_EQ(f.error, "");
            EXPECT_EQ(f.layer, r.layer);
            // Joint stereo codes a frame as stereo at times.
            if (r.mode != 1 || f.mode != 0) {
                // A joint stereo row thus accepts modes 0 and 1 in its frames, but still fails on
                // 2 or 3; the other rows need their exact mode.
                EXPECT_EQ(f.mode, r.mode);
            }
            EXPECT_EQ(f.kbps, r.kbps);
            // The rows expect 1 with crc=on, the reverse of the raw protection bit in the header,
            // where 0 announces a CRC.
            EXPECT_EQ(f.protection, r.crc);
            EXPECT_EQ(f.emphasis, r.emphasis);
            EXPECT_EQ(f.copyright, r.copyright);
            EXPECT_EQ(f.original, r.original);
            EXPECT_EQ(f.private_bit, r.private_bit);
            EXPECT_EQ(f.sample_rate, r.rate);
        }
    }
}

TEST(GstElement, DecodesToTheInputWithMpg123AudiodecAndLibmpg123) {
    temp_dir dir;
    const int rate = 48000, channels = 2;
    // A tone, the signal of the other end-to-end tests' SNR floors.
    const auto pcm = e2e::sine(channels, 2 * rate, 1000.0, rate, 0.5);
    const std::string wav = dir.file("in.wav");
    wav_util::write_shorts(wav, rate, channels, pcm);
    const auto stream = gst_encode(dir, wav, "bitrate=256");
    // libmpg123 directly: decoded sample d + i is input sample i.
    const auto dec = e2e::decode(stream);
    // The signal-to-noise check means little if the decoder lost frames, so the test stops here in
    // that case.
    ASSERT_EQ(dec.errors, 0);
    for (int ch = 0; ch < channels; ++ch)
        EXPECT_GT(
            e2e::snr_db(e2e::channel_of(pcm, channels, ch), e2e::channel_of(dec.pcm, channels, ch), delay2, 4096, 4096),
            40.0);
    // mpg123audiodec honours the clipping meta: the decoded file is the input
    // at its own length and place.
    const std::string out = dir.file("dec.wav");
    const auto r = launch("filesrc location=" + q(wav) +
                          " ! wavparse ! lyraenc bitrate=256 ! mpg123audiodec ! "
                          "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=" +
                          q(out));
    ASSERT_EQ(r.error, "");
    // libsndfile wants the format field at zero when it opens a file for reading, which the empty
    // braces ensure.
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // The frame count is per channel, while the buffer takes interleaved values, hence the
    // product.
    std::vector<int16_t> got(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_read_short(f, got.data(), static_cast<sf_count_t>(got.size()));
    sf_close(f);
    EXPECT_EQ(info.channels, channels);
    // 96000 samples per channel are 83.3 frames of 1152, so a decoder that kept the priming and
    // padding would give a longer file. Equal lengths show that both ends were clipped.
    EXPECT_EQ(static_cast<size_t>(info.frames), pcm.size() / channels);
    // The offset is 0 here, against delay2 for the direct decode above, because the priming
    // samples are already cut from this file.
    for (int ch = 0; ch < channels; ++ch)
        EXPECT_GT(e2e::snr_db(e2e::channel_of(pcm, channels, ch), e2e::channel_of(got, channels, ch), 0, 4096, 4096),
                  40.0);
}

// ---- Settings, presets and refusals -------------------------------------------

TEST(GstElement, PresetsNarrowTheSinkCapsToTheirRates) {
    struct row {
        const char* preset;
        std::vector<int> rates; // the full rates it takes
    };
    const row rows[] = {
        {"none", {32000, 44100, 48000}}, {"vcd", {44100}},     {"svcd", {44100}}, {"dvd", {48000}},
        {"dvb", {32000, 44100, 48000}},  {"micromv", {48000}}, {"hdv", {48000}},  {"dvhs", {32000, 44100, 48000}},
    };
    temp_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.preset);
        GstHarness* h = gst_harness_new_parse((std::string("lyraenc preset=") + r.preset).c_str());
        // The peer of the harness's source pad is the element's sink pad. The query has no filter,
        // so the answer is all the element would take with this preset before any input arrives.
        GstCaps* caps = gst_pad_query_caps(GST_PAD_PEER(h->srcpad), nullptr);
        for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
            GstCaps* one = gst_caps_from_string(caps_text(rate, 2).c_str());
            const bool listed = std::find(r.rates.begin(), r.rates.end(), rate) != r.rates.end();
            // The rates are those the program's --check passes for a
            // two-channel input; a half rate appears once the library takes it.
            std::vector<std::string> args = {"--check", "--resample", std::to_string(rate)};
            // "none" is the element's way of saying no preset; the program is then run without the
            // option.
            if (std::strcmp(r.preset, "none") != 0) args.insert(args.end(), {"--preset", r.preset});
            // The program's verdict is the reference for the element at all six rates. From 32000
            // Hz up it must agree with the table as well, so that a mistake shared by the program
            // and the element still shows.
            const bool expect = cli_process::run(dir, args).status == 0;
            if (rate >= 32000) {
                EXPECT_EQ(expect, listed) << rate << " Hz";
            }
            EXPECT_EQ(gst_caps_can_intersect(caps, one), expect) << rate << " Hz";
            gst_caps_unref(one);
        }
        gst_caps_unref(caps);
        gst_harness_teardown(h);
    }
    // mode=mono takes one channel only, a two-channel mode two.
    for (const char* props : {"mode=mono", "mode=joint"}) {
        GstHarness* h = gst_harness_new_parse((std::string("lyraenc ") + props).c_str());
        GstCaps* caps = gst_pad_query_caps(GST_PAD_PEER(h->srcpad), nullptr);
        GstCaps* mono = gst_caps_from_string(caps_text(48000, 1).c_str());
        GstCaps* stereo = gst_caps_from_string(caps_text(48000, 2).c_str());
        // One flag serves both modes: each must accept one channel count and refuse the other, so
        // the two expectations are opposites.
        const bool is_mono = std::strcmp(props, "mode=mono") == 0;
        EXPECT_EQ(gst_caps_can_intersect(caps, mono), is_mono) << props;
        EXPECT_EQ(gst_caps_can_intersect(caps, stereo), !is_mono) << props;
        gst_caps_unref(mono);
        gst_caps_unref(stereo);
        gst_caps_unref(caps);
        gst_harness_teardown(h);
    }
}

TEST(GstElement, RefusalsPostTheLibrarysMessageAndStopCleanly) {
    temp_dir dir;
    struct row {
        int rate, channels;
        const char* props;
        std::vector<const char*> words; // all in the error text
    };
    const row rows[] = {
        // Refused at every rate: the state change fails.
        {48000, 2, "preset=dvd mode=dual", {"A0", "dual"}},
        {48000, 2, "bitrate=33", {"A025", "64 96 112"}},
        {48000, 2, "layer=1 bitrate=64", {"A0", "128"}},
        {48000, 2, "preset=svcd", {"44100"}},
        // Refused at the input's rate: the negotiation fails with the rates that would do.
        {44100, 2, "preset=dvd", {"A020", "allowed sample rates: 48000 Hz"}},
        {48000, 2, "preset=vcd", {"44100 Hz"}},
        {48000, 2, "bitrate=32", {"allowed bitrates", "64 96"}},
        // What no property makes acceptable, from a source without a converter.
        {8000, 2, "", {"8000", "audioresample", "32000, 44100, 48000"}},
        {48000, 3, "", {"channels=(int)3", "audioconvert"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.props + std::string(" at ") + std::to_string(r.rate));
        const std::string wav = dir.file("in.wav");
        wav_util::write_shorts(wav, r.rate, r.channels, music(r.rate, r.channels, 0.2));
        bus_result result;
        const auto out = gst_encode(dir, wav, r.props, &result);
        // No EOS and no bytes together show that the refusal came before any frame reached the
        // file, not in the middle of a stream.
        EXPECT_FALSE(result.eos);
        EXPECT_TRUE(out.empty());
        for (const char* w : r.words)
            EXPECT_NE(result.error.find(w), std::string::npos) << result.error;
    }
    // 32-bit float, straight from a harness without a converter.
    harness h(caps_text(48000, 2, "F32LE"));
    // 4096 zero values; their content does not matter, as the caps call them F32LE and the push
    // has to fail on the format.
    std::vector<int16_t> pcm(4096);
    EXPECT_NE(h.push(pcm), GST_FLOW_OK);
    // Reading the errors empties the bus, so the text is kept for both checks: the refused format
    // and the one that would do must be named.
    const std::string error = h.error();
    EXPECT_NE(error.find("F32LE"), std::string::npos) << error;
    EXPECT_NE(error.find("S16LE"), std::string::npos) << error;
}

// ---- Ends, flushes and new formats ----------------------------------------------

TEST(GstElement, EndOfStreamGivesTheEndPaddingsFrames) {
    // The lengths lie on both sides of the points where the frame count may change. If delay2 is
    // 481, 1823 samples plus the delay fill exactly two frames (2304), and 1824 need a third.
    for (size_t n : {size_t(0), size_t(1), size_t(1151), size_t(1152), size_t(1153), size_t(1823), size_t(1824)}) {
        SCOPED_TRACE(std::to_string(n) + " samples");
        harness h(caps_text(48000, 2));
        const auto pcm = music(48000, 2, 1.0);
        // n counts samples per channel, and the stereo vector holds two values for each.
        const std::vector<int16_t> input(pcm.begin(), pcm.begin() + static_cast<long>(2 * n));
        // For n = 0 no buffer is pushed at all, so the element must produce its stream from the
        // EOS event alone.
        if (n) {
            ASSERT_EQ(h.push(input), GST_FLOW_OK);
        }
        ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_eos()));
        auto bufs = h.pull_all();
        // The input and the delay are rounded up to whole frames, with a minimum of two. With a
        // delay of 481, n = 0 gives 1632 / 1152 = 1, raised to 2, and n = 1824 gives 3456 / 1152 =
        // 3.
        const size_t frames = std::max<size_t>(2, (n + delay2 + 1151) / 1152);
        EXPECT_EQ(bufs.size(), frames);
        EXPECT_TRUE(bytes_of(bufs) == program_encode(input, 48000, 2));
        // The durations add up to the input's length; the clipping metas
        // name the decoded samples outside it.
        GstClockTime total = 0;
        uint64_t clipped = 0;
        for (GstBuffer* b : bufs) {
            total += GST_BUFFER_DURATION(b);
            // Buffers decoded in full carry no meta, so null is normal here.
            if (auto* m = gst_buffer_get_audio_clipping_meta(b)) clipped += m->start + m->end;
        }
        // Timestamps are whole nanoseconds, so up to 2 ns of rounding is allowed per buffer.
        EXPECT_LE(std::llabs(static_cast<long long>(total) -
                             static_cast<long long>(gst_util_uint64_scale(n, GST_SECOND, 48000))),
                  static_cast<long long>(bufs.size()) * 2);
        // Every decoded sample is either input or clipped, so the two counts fill the frames
        // exactly. For n = 1 that is 2 * 1152 - 1 = 2303 clipped samples.
        EXPECT_EQ(clipped, frames * 1152 - n);
        unref_all(bufs);
        EXPECT_EQ(h.error(), "");
    }
}

TEST(GstElement, FlushEndsTheStreamAndStartsANewOne) {
    harness h(caps_text(48000, 2));
    const auto pcm = music(48000, 2, 0.5);
    ASSERT_EQ(h.push(pcm), GST_FLOW_OK);
    auto before = h.pull_all();
    // Proves that the encoder was well into a stream before the flush; otherwise the comparison
    // below would say nothing about leftover state.
    EXPECT_GT(before.size(), 5u);
    unref_all(before);
    ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_flush_stop(TRUE)));
    // The harness's segment again, then a fresh stream from the first sample on.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_segment(&segment)));
    const std::vector<int16_t> after(pcm.begin(), pcm.begin() + 2 * 10000);
    // push() knows nothing of the flush and goes on with its timestamps from 0.5 s. The test
    // compares bytes only, and those must equal an encode that never saw the first half second.
    ASSERT_EQ(h.push(after), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_eos()));
    auto bufs = h.pull_all();
    EXPECT_TRUE(bytes_of(bufs) == program_encode(after, 48000, 2));
    unref_all(bufs);
    EXPECT_EQ(h.error(), "");
}

TEST(GstElement, ACapsChangeMidStreamEndsOneStreamAndStartsTheNext) {
    harness h(caps_text(44100, 2));
    const auto first = music(44100, 2, 0.3);
    const auto second = music(48000, 2, 0.3);
    ASSERT_EQ(h.push(first, 44100), GST_FLOW_OK);
    // Sent without an EOS, so the element itself has to end the 44.1 kHz stream, padding included,
    // before it starts the next.
    gst_harness_set_src_caps_str(h.h, caps_text(48000, 2).c_str());
    ASSERT_EQ(h.push(second), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_eos()));
    auto bufs = h.pull_all();
    auto expected = program_encode(first, 44100, 2);
    const auto next = program_encode(second, 48000, 2);
    // The expected output is two complete program streams in a row. Samples of the first format
    // carried into the second, or a missing end padding, would change the bytes.
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_TRUE(bytes_of(bufs) == expected) << bytes_of(bufs).size() << " bytes, expected " << expected.size();
    // The harness's sink pad receives the element's output, so its caps are the ones the element
    // announced last. The call returns a reference that must be released.
    GstCaps* caps = gst_pad_get_current_caps(h.h->sinkpad);
    ASSERT_NE(caps, nullptr);
    int rate = 0;
    gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
    EXPECT_EQ(rate, 48000);
    gst_caps_unref(caps);
    // Timestamps go on from the new format's running time.
    ASSERT_GT(bufs.size(), 2u);
    for (size_t i = 1; i < bufs.size(); ++i)
        EXPECT_GE(GST_BUFFER_PTS(bufs[i]), GST_BUFFER_PTS(bufs[i - 1])) << "buffer " << i;
    unref_all(bufs);
    EXPECT_EQ(h.error(), "");
}

TEST(GstElement, TimestampsFollowTheInputsSampleCountAndTagsArePosted) {
    harness h(caps_text(48000, 2));
    const auto pcm = music(48000, 2, 1.0);
    ASSERT_EQ(h.push(pcm), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h.h, gst_event_new_eos()));
    auto bufs = h.pull_all();
    ASSERT_GT(bufs.size(), 10u);
    EXPECT_EQ(GST_BUFFER_PTS(bufs[0]), 0u);
    // The first and the last frame are left out, since clipping may shorten them. Starting at 1
    // also keeps k * 1152 - delay2 from wrapping below zero in unsigned arithmetic.
    for (size_t k = 1; k + 1 < bufs.size(); ++k) {
        // The time of the first input sample in frame k. With a delay of 481, frame 1 starts at
        // sample 671, or 13979166 ns.
        const GstClockTime expected = gst_util_uint64_scale(k * 1152 - delay2, GST_SECOND, 48000);
        EXPECT_LE(std::llabs(static_cast<long long>(GST_BUFFER_PTS(bufs[k])) - static_cast<long long>(expected)), 1)
            << "frame " << k;
        EXPECT_EQ(gst_buffer_get_audio_clipping_meta(bufs[k]), nullptr) << "frame " << k;
    }
    auto* first = gst_buffer_get_audio_clipping_meta(bufs[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->start, static_cast<guint64>(delay2));
    unref_all(bufs);

    bool tagged = false;
    // Takes all events from the queue, as the tags come among others such as caps and segment.
    // More than one tag event may arrive; one that holds all three tags is enough.
    while (GstEvent* e = gst_harness_try_pull_event(h.h)) {
        if (GST_EVENT_TYPE(e) == GST_EVENT_TAG) {
            GstTagList* tags = nullptr;
            // The list belongs to the event, so the event is released after the last use of the
            // list. The two strings are copies and are freed here; g_free accepts null if a tag
            // was not found.
            gst_event_parse_tag(e, &tags);
            gchar* encoder = nullptr;
            guint bitrate = 0;
            gchar* codec = nullptr;
            if (gst_tag_list_get_string(tags, GST_TAG_ENCODER, &encoder) &&
                gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate) &&
                gst_tag_list_get_string(tags, GST_TAG_AUDIO_CODEC, &codec)) {
                tagged = true;
                EXPECT_EQ(std::string(encoder), std::string("lyraenc ") + lyraEncVersion());
                EXPECT_EQ(bitrate, 224000u);
                EXPECT_EQ(std::string(codec), "MPEG-1 Layer 2");
            }
            g_free(encoder);
            g_free(codec);
        }
        gst_event_unref(e);
    }
    EXPECT_TRUE(tagged);
}

// ---- Live sources and latency ------------------------------------------------------

TEST(GstElement, LiveSourceRunsInRealTimeAndLatencyIsTheDelayPlusOneFrame) {
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch("audiotestsrc name=src is-live=true num-buffers=150 samplesperbuffer=480 "
                                            "! audio/x-raw,rate=48000,channels=2 ! lyraenc name=enc ! "
                                            "fakesink name=sink sync=true",
                                            &err);
    ASSERT_NE(pipeline, nullptr) << (err ? err->message : "");
    GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Waits up to 10 s for the state change, so that the latency queries below meet a running
    // pipeline with its format negotiated.
    ASSERT_NE(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_FAILURE);

    // What lyraenc adds to what its source reports.
    GstQuery* upstream = gst_query_new_latency();
    GstPad* sinkpad = gst_element_get_static_pad(enc, "sink");
    // Asked of the peer, the query is answered by the elements before lyraenc. The second one goes
    // to lyraenc's own source pad and so includes its share.
    ASSERT_TRUE(gst_pad_peer_query(sinkpad, upstream));
    GstQuery* total = gst_query_new_latency();
    GstPad* srcpad = gst_element_get_static_pad(enc, "src");
    ASSERT_TRUE(gst_pad_query(srcpad, total));
    gboolean live_up = FALSE, live = FALSE;
    GstClockTime min_up = 0, max_up = 0, min = 0, max = 0;
    gst_query_parse_latency(upstream, &live_up, &min_up, &max_up);
    gst_query_parse_latency(total, &live, &min, &max);
    EXPECT_TRUE(live);
    // The difference is the element's own part: the delay plus one full frame. With a delay of 481
    // that is 1633 samples, about 34 ms at 48 kHz.
    EXPECT_EQ(min - min_up, gst_util_uint64_scale_int(GST_SECOND, delay2 + 1152, 48000));

    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 150 buffers of 10 ms: a live source cannot be faster than 1.5 s.
    EXPECT_GE(seconds, 1.4);
    gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_query_unref(upstream);
    gst_query_unref(total);
    gst_object_unref(sinkpad);
    gst_object_unref(srcpad);
    gst_object_unref(bus);
    gst_object_unref(enc);
    gst_object_unref(pipeline);
}

// ---- Muxers -------------------------------------------------------------------------

// The PTS of every buffer that passes a pad, by name, collected by a probe.
struct pts_log {
    // Filled from a streaming thread without a lock. Reading is left until run_pipeline() has
    // returned, as the pipeline is then in NULL and its threads have stopped.
    std::vector<GstClockTime> pts;
    std::vector<uint8_t> bytes;
    // Static, so that it fits GStreamer's C callback; the log itself comes in as the user data.
    // The probe is added for buffers alone, so the info holds a buffer here.
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<pts_log*>(data);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        self->pts.push_back(GST_BUFFER_PTS(b));
        // The buffer is borrowed for the length of the call, so its bytes are copied out instead
        // of being kept by reference.
        const size_t at = self->bytes.size();
        self->bytes.resize(at + gst_buffer_get_size(b));
        gst_buffer_extract(b, 0, self->bytes.data() + at, gst_buffer_get_size(b));
        // Lets the buffer pass on unchanged and leaves the probe in place for the next one.
        return GST_PAD_PROBE_OK;
    }
};

// Runs a pipeline with a probe on the sink pad of the element named `name`.
bus_result run_with_probe(const std::string& description, const char* name, pts_log& log) {
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    if (err) g_error_free(err);
    if (!pipeline) return bus_result{false, "parse failed"};
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    GstPad* pad = gst_element_get_static_pad(e, "sink");
    // Added before the pipeline plays, so that the very first buffer is logged too.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &pts_log::probe, &log, nullptr);
    const bus_result r = run_pipeline(pipeline, 300);
    gst_object_unref(pad);
    gst_object_unref(e);
    gst_object_unref(pipeline);
    return r;
}

TEST(GstElement, MuxersCarryTheFramesByteIdenticalAndInTime) {
    temp_dir dir;
    struct row {
        const char* preset;
        const char* mux;
        const char* demux;
    };
    const row rows[] = {{"dvb", "mpegtsmux", "tsdemux"}, {"dvd", "mpegpsmux", "mpegpsdemux"}};
    // 200 buffers of 1200 samples are 5 s at 48 kHz. As 1200 is not a multiple of 1152, the frames
    // start at changing places within the input buffers.
    const std::string src = "audiotestsrc num-buffers=200 samplesperbuffer=1200 wave=pink-noise ! "
                            "audio/x-raw,rate=48000,channels=2 ! lyraenc preset=";
    for (const row& r : rows) {
        SCOPED_TRACE(r.mux);
        const std::string es = dir.file("a.mp2"), mux = dir.file("a.mux");
        pts_log direct, demuxed;
        // The tee feeds the probed sink and the muxer from one encode, so both logs describe the
        // same frames. Each branch needs its queue: without a thread of its own, one sink waiting
        // for its first buffer could hold up the other.
        ASSERT_EQ(run_with_probe(src + r.preset + " ! tee name=t ! queue ! fakesink name=es t. ! queue ! " + r.mux +
                                     " ! filesink location=" + q(mux),
                                 "es", direct)
                      .error,
                  "");
        ASSERT_EQ(
            run_with_probe("filesrc location=" + q(mux) + " ! " + r.demux + " ! fakesink name=out", "out", demuxed)
                .error,
            "");
        EXPECT_TRUE(demuxed.bytes == direct.bytes) << demuxed.bytes.size() << " vs " << direct.bytes.size();
        // The loop below indexes both logs with one counter, so their lengths must match first.
        ASSERT_EQ(demuxed.pts.size(), direct.pts.size());
        // The container's clock starts where it likes: the frames keep their spacing.
        for (size_t k = 1; k < direct.pts.size(); ++k) {
            // Frame 1 is the reference on both sides, which cancels the container's start offset
            // and leaves the spacing to compare.
            const long long want = static_cast<long long>(direct.pts[k] - direct.pts[1]);
            const long long got = static_cast<long long>(demuxed.pts[k] - demuxed.pts[1]);
            EXPECT_LE(std::llabs(got - want), 100000) << "frame " << k; // 0.1 ms: the 90 kHz clock's steps
        }
    }
}

TEST(GstElement, TenMinutesKeepTheirTimestampsWithoutDrift) {
    // 10 minutes at 48 kHz, as fast as the encoder runs, through a transport stream.
    temp_dir dir;
    pts_log demuxed;
    const std::string ts = dir.file("long.ts");
    // 6000 buffers of 4800 samples, 28.8 million samples per channel, which make 25000 full Layer
    // II frames.
    const long buffers = 10 * 60 * 48000 / 4800;
    ASSERT_EQ(launch("audiotestsrc num-buffers=" + std::to_string(buffers) +
                     " samplesperbuffer=4800 ! audio/x-raw,rate=48000,channels=2 ! lyraenc preset=dvb bitrate=128 ! "
                     "mpegtsmux ! filesink location=" +
                     q(ts))
                  .error,
              "");
    ASSERT_EQ(run_with_probe("filesrc location=" + q(ts) + " ! tsdemux ! fakesink name=out", "out", demuxed).error, "");
    const size_t frames = demuxed.pts.size();
    ASSERT_GE(frames, static_cast<size_t>(10 * 60 * 48000 / 1152));
    // The container's time of input sample 0, found by stepping back from frame 1, whose first
    // input sample is number 1152 - delay2.
    const GstClockTime base = demuxed.pts[1] - gst_util_uint64_scale(1152 - delay2, GST_SECOND, 48000);
    // One frame near the start, one in the middle and one near the end are enough to tell drift
    // from a fixed offset. An error of 5 ns a frame would reach about 125000 ns by the last one,
    // over the limit of 100000.
    for (size_t k : {size_t(2), frames / 2, frames - 3}) {
        const GstClockTime want = base + gst_util_uint64_scale(k * 1152 - delay2, GST_SECOND, 48000);
        EXPECT_LE(std::llabs(static_cast<long long>(demuxed.pts[k]) - static_cast<long long>(want)), 100000)
            << "frame " << k << " of " << frames;
    }
}

TEST(GstElement, AudioAndVideoStayInSyncThroughATransportStream) {
    // Both sources start at running time 0; after the muxer, the demuxer and
    // the decoder, input sample i of the audio is at i / rate after the
    // first video frame, within 1 ms, from the second frame on (the first
    // one's priming is clipped only where the clipping meta reaches).
    temp_dir dir;
    const std::string ts = dir.file("av.ts");
    // Both sources last 1 s: 50 buffers of 960 samples at 48 kHz, and 25 pictures at 25 a second.
    ASSERT_EQ(launch("mpegtsmux name=m ! filesink location=" + q(ts) +
                     " audiotestsrc num-buffers=50 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! "
                     "lyraenc preset=dvb ! m. "
                     "videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,framerate=25/1 ! "
                     "x264enc ! h264parse ! m.")
                  .error,
              "");
    pts_log audio, video;
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(("filesrc location=" + q(ts) +
                                             " ! tsdemux name=d d. ! queue ! mpegaudioparse ! mpg123audiodec ! "
                                             "fakesink name=a d. ! queue ! h264parse ! fakesink name=v")
                                                .c_str(),
                                            &err);
    ASSERT_NE(pipeline, nullptr);
    // The logs are bound to the sinks before the run, one each, so the audio and video times are
    // collected in a single pass over the file.
    for (auto [name, log] : {std::pair<const char*, pts_log*>{"a", &audio}, {"v", &video}}) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        GstPad* pad = gst_element_get_static_pad(e, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &pts_log::probe, log, nullptr);
        gst_object_unref(pad);
        gst_object_unref(e);
    }
    ASSERT_EQ(run_pipeline(pipeline).error, "");
    gst_object_unref(pipeline);
    ASSERT_GT(audio.pts.size(), 3u);
    ASSERT_FALSE(video.pts.empty());
    // Coded video buffers come in decoding order, where the times need not rise, so the earliest
    // is searched for instead of taking the first.
    const GstClockTime v0 = *std::min_element(video.pts.begin(), video.pts.end());
    // Decoded buffer k >= 1 holds input samples from 1152 k - d on.
    for (size_t k = 1; k < audio.pts.size(); ++k) {
        const long long want = static_cast<long long>(v0 + gst_util_uint64_scale(k * 1152 - delay2, GST_SECOND, 48000));
        EXPECT_LE(std::llabs(static_cast<long long>(audio.pts[k]) - want), static_cast<long long>(GST_MSECOND))
            << "decoded buffer " << k;
    }
}

} // namespace

// GStreamer starts with the first test and ends after the last, not for
// --gtest_list_tests, so that the listing loads no plugin.
class gstreamer_environment : public ::testing::Environment {
  public:
    // The variables must be set before gst_init(), which reads them while it loads the registry.
    // They replace any values from the caller's environment, so an installed copy of the plugin
    // path or registry does not leak in.
    void SetUp() override {
        // The build's plugin, a registry of its own, plugins loaded in this process.
        setenv("GST_PLUGIN_PATH", LYRAGST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", registry_.file("registry.bin").c_str(), 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
    }
    // No GStreamer call may follow gst_deinit(), which makes the end of the whole run the right
    // place for it.
    void TearDown() override { gst_deinit(); }

  private:
    // A member, not a local of SetUp(), so that the folder with the registry file stays until
    // GoogleTest deletes the environment.
    temp_dir registry_;
};

// A main of its own is needed to register the environment before the tests run. GoogleTest takes
// ownership of the object, so it is not deleted here.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new gstreamer_environment);
    return RUN_ALL_TESTS();
}
