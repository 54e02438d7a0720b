// Unit tests of the command-line encoder's own pieces: option parsing, the
// settings plan, channel mixing and 16-bit reduction, input conversion
// through libsndfile and libsoxr, the all-or-nothing output file and the
// frame table. The settings plan asks the encoder library's checks, as the
// program does; nothing else here needs the library.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio_input.hpp"
#include "frame_log.hpp"
#include "mixdown.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "path_clash.hpp"
#include "stream_plan.hpp"
#include "temp_dir.hpp"
#include "test_seed.hpp"
#include "wav_util.hpp"

namespace fs = std::filesystem;
using namespace lyracli;

namespace {

using test_files::temp_dir;

// Binary mode keeps every byte as stored, which the encoded output and the CSV comparisons need. A
// file that cannot be opened reads as an empty string, so a comparison with non-empty expected
// text still fails.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes when the function returns, so the contents
// are complete on disk before the caller opens the file by another route.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Writes interleaved float samples with libsndfile in the given format.
void write_sound(const std::string& path, int format, int rate, int channels, const std::vector<float>& samples) {
    // For writing, libsndfile takes the rate, channel count and format from this record; the other
    // fields start at zero.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper, not the test that called it, so a test can go on
    // without its file and then fail again when it opens the input. With no handle to ask,
    // sf_strerror(nullptr) gives the reason of the last failed open.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Floats beyond full scale must reach float files unchanged.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    // libsndfile counts in frames, one sample per channel: 4000 samples in two channels are 2000
    // frames. The division drops an incomplete last frame, so callers pass whole frames.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    ASSERT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
}

// Reads a whole input through audio_input in the requested output shape.
std::vector<int16_t> convert(const input_request& request, int out_channels, int out_rate,
                             audio_input* keep = nullptr) {
    // A caller that wants to look at deep(), dithering() or frames() after the conversion passes
    // its own object through keep; otherwise a local one serves and goes away on return.
    audio_input local;
    audio_input& in = keep ? *keep : local;
    std::string error;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns a vector. The order matters: open learns the
    // input's shape, then start fixes the output shape, and only then may read be called.
    EXPECT_TRUE(in.open(request, error)) << error;
    EXPECT_TRUE(in.start(out_channels, out_rate, error)) << error;
    std::vector<int16_t> all, block(static_cast<size_t>(1000 * out_channels));
    for (;;) {
        // read counts frames, not samples: a positive result is the number of frames put into
        // block, 0 is the end of the input and a negative value is an error. Both of the latter
        // end the loop, so an error cannot spin here.
        const long n = in.read(block.data(), 1000, error);
        EXPECT_GE(n, 0) << error;
        if (n <= 0) break;
        // Only the filled part of the block is kept. A last read of 200 stereo frames adds 400
        // samples; the rest of the block still holds samples of the read before.
        all.insert(all.end(), block.begin(), block.begin() + n * out_channels);
    }
    return all;
}

// Leaves the raw fields at their defaults, so the input describes its own shape. The raw test
// starts from this record and sets raw, raw_rate and raw_channels itself.
input_request file_request(const std::string& path) {
    input_request r;
    r.path = path;
    return r;
}

// ---- Option parsing ---------------------------------------------------------

TEST(CliOptions, ParsesEveryOption) {
    // The list mixes the ways to give a value, as a separate word (-b 192) and after an equals
    // sign (--layer=2), with flags that take none. A flag that wrongly took a value would swallow
    // the next option and upset the checks below.
    const parse_result r = parse_arguments(std::vector<std::string>{
        "-b",         "192",      "--layer=2",   "-m",         "joint",     "--psy",    "1",   "--crc",
        "--emphasis", "ccitt",    "--copyright", "--original", "--private", "--preset", "dvb", "--resample",
        "48000",      "--frames", "f.csv",       "-q",         "in.wav",    "out.mp2"});
    ASSERT_TRUE(r.ok) << r.error;
    const cli_options& o = r.options;
    EXPECT_EQ(o.bitrate_kbps, 192);
    EXPECT_EQ(o.layer, 2);
    // Names turn into the numeric codes of the settings record: joint is mode 1, ccitt is emphasis
    // 3 and the dvb preset is video type 8.
    EXPECT_EQ(o.mode, 1);
    EXPECT_EQ(o.psych_model, 1);
    EXPECT_EQ(o.crc, 1);
    EXPECT_EQ(o.emphasis, 3);
    EXPECT_TRUE(o.copyright && o.original && o.private_bit && o.quiet);
    EXPECT_EQ(o.video_type, 8);
    EXPECT_EQ(o.resample_hz, 48000);
    EXPECT_EQ(o.frames_csv, "f.csv");
    // Without -j, two plain arguments are one input and the output path, so only the first lands
    // in inputs.
    EXPECT_EQ(o.inputs, std::vector<std::string>{"in.wav"});
    EXPECT_EQ(o.output, "out.mp2");
}

TEST(CliOptions, ShortFormsAndGroups) {
    // In this table 0 stands for an option that was not given: bitrate and layer are optional
    // values read with value_or(0), while jobs is a plain number that is 0 by default.
    struct item {
        std::vector<std::string> args;
        int bitrate, layer, jobs;
        bool quiet, verbose;
        size_t inputs;
    };
    // With -j each plain argument is an input and none is the output, so three names give three
    // inputs. -vj 4 shows a flag and an option with a value sharing one dash, and after -- a name
    // that starts with a dash is an input.
    const item cases[] = {
        {{"-b128", "-l1", "x.wav"}, 128, 1, 0, false, false, 1},
        {{"-j", "3", "a.wav", "b.wav", "c.wav"}, 0, 0, 3, false, false, 3},
        {{"-j2", "-q", "a.wav"}, 0, 0, 2, true, false, 1},
        {{"-vj", "4", "a.wav", "b.wav"}, 0, 0, 4, false, true, 2},
        {{"--jobs=2", "--", "-odd.wav", "b.wav"}, 0, 0, 2, false, false, 2},
    };
    for (const item& c : cases) {
        const parse_result r = parse_arguments(c.args);
        ASSERT_TRUE(r.ok) << c.args[0] << ": " << r.error;
        EXPECT_EQ(r.options.bitrate_kbps.value_or(0), c.bitrate) << c.args[0];
        EXPECT_EQ(r.options.layer.value_or(0), c.layer) << c.args[0];
        EXPECT_EQ(r.options.jobs, c.jobs) << c.args[0];
        EXPECT_EQ(r.options.quiet, c.quiet) << c.args[0];
        EXPECT_EQ(r.options.verbose, c.verbose) << c.args[0];
        EXPECT_EQ(r.options.inputs.size(), c.inputs) << c.args[0];
    }
}

TEST(CliOptions, ModesModelsEmphasisAndPresets) {
    // Each mode has a full name and a one-letter form with the same code. Other shortenings are
    // refused, as the js case in RejectsBadUsage shows.
    const std::pair<const char*, int> modes[] = {{"stereo", 0}, {"joint", 1}, {"dual", 2}, {"mono", 3},
                                                 {"s", 0},      {"j", 1},     {"d", 2},    {"m", 3}};
    for (const auto& [name, code] : modes)
        EXPECT_EQ(parse_arguments(std::vector<std::string>{"-m", name, "x"}).options.mode, code) << name;
    // An absent option and an explicit auto both give an empty value, which leaves the choice of
    // model to the plan. The last case shows that a later --psy replaces an earlier one, and that
    // auto clears a model already chosen.
    const std::pair<std::vector<std::string>, std::optional<int>> models[] = {
        {{"x"}, std::nullopt},    {{"--psy", "auto", "x"}, std::nullopt},
        {{"--psy", "1", "x"}, 1}, {{"--psy=2", "x"}, 2},
        {{"--psy", "3", "x"}, 3}, {{"--psy", "1", "--psy", "auto", "x"}, std::nullopt}};
    for (const auto& [args, model] : models) {
        const parse_result r = parse_arguments(args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.psych_model, model) << args[0] << " " << args[1];
    }
    // The level is a plain number, not an optional: 0 is both the default and auto, 1 is sse2 and
    // 2 is scalar.
    const std::pair<std::vector<std::string>, int> kernels[] = {
        {{"x"}, 0}, {{"--kernels", "auto", "x"}, 0}, {{"--kernels", "sse2", "x"}, 1}, {{"--kernels=scalar", "x"}, 2}};
    for (const auto& [args, level] : kernels) {
        const parse_result r = parse_arguments(args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.kernels, level) << args[0];
    }
    // Code 2 is reserved in the MPEG audio header, hence the step from 1 to 3.
    const std::pair<const char*, int> emphases[] = {{"none", 0}, {"50/15", 1}, {"ccitt", 3}};
    for (const auto& [name, code] : emphases)
        EXPECT_EQ(parse_arguments(std::vector<std::string>{"--emphasis", name, "x"}).options.emphasis, code) << name;
    // The video type codes neither run in sequence nor follow the order of the names, so a preset
    // added to the parser needs its own row here.
    const std::pair<const char*, int> presets[] = {{"vcd", 1},    {"svcd", 3},   {"dvd", 4},   {"dvd-b", 13},
                                                   {"dvd-c", 14}, {"dvd-d", 15}, {"dvb", 8},   {"micromv", 9},
                                                   {"dvhs", 10},  {"hdv", 18},   {"hdv-b", 19}};
    for (const auto& [name, vt] : presets) {
        const parse_result r = parse_arguments(std::vector<std::string>{"--preset", name, "x"});
        ASSERT_TRUE(r.ok) << name;
        EXPECT_EQ(r.options.video_type, vt) << name;
    }
}

TEST(CliOptions, RejectsBadUsage) {
    // Only a part of each message is compared, so the wording around it may change. The part
    // should still be specific enough to show that the intended check refused the arguments and
    // not an earlier one.
    struct item {
        std::vector<std::string> args;
        const char* message_part;
    };
    // Several rows turn on how options combine rather than on one bad value: three plain arguments
    // without -j are too many for an input and an output, --raw lacks its rate, --rate without
    // --raw points to --resample, and stdin or a frame table does not go with several jobs.
    const item cases[] = {
        {{"--bogus", "x"}, "unknown option '--bogus'"},
        {{"-y", "a"}, "unknown option '-y'"},
        {{"-b"}, "needs a value"},
        {{"-b", "12x", "x"}, "not a bitrate"},
        {{"-l", "3", "x"}, "the layer is 1 or 2, not '3'"},
        {{"-m", "quad", "x"}, "mode must be"},
        {{"-m", "js", "x"}, "mode must be"},
        {{"--psy", "0", "x"}, "model must be auto, 1, 2 or 3"},
        {{"--psy", "4", "x"}, "model must be auto, 1, 2 or 3"},
        {{"--emphasis", "2", "x"}, "emphasis must be"},
        {{"--kernels", "avx2", "x"}, "kernels must be auto, sse2 or scalar"},
        {{"--preset", "bluray", "x"}, "unknown preset 'bluray'"},
        {{"--crc=1", "x"}, "takes no value"},
        {{"-j", "0", "a"}, "-j"},
        {{}, "no INPUT"},
        {{"a.wav", "b.wav", "c.wav"}, "use -j N"},
        {{"--raw", "x"}, "--raw needs --rate"},
        {{"--rate", "22050", "x"}, "use --resample"},
        {{"-q", "-v", "x"}, "exclude"},
        {{"-j", "2", "a.wav", "-"}, "stdin"},
        {{"-j", "2", "--frames", "f.csv", "a.wav", "b.wav"}, "--frames takes one INPUT"},
    };
    for (const item& c : cases) {
        const parse_result r = parse_arguments(c.args);
        // One case has no arguments at all, so args[0] may not be read without this test.
        EXPECT_FALSE(r.ok) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_NE(r.error.find(c.message_part), std::string::npos) << "error was: " << r.error;
    }
}

TEST(CliOptions, CheckNeedsNoInputAndHelpNeedsNothing) {
    // --check writes no stream, so it may run with options alone; the same list without --check
    // would be refused for want of an input.
    EXPECT_TRUE(parse_arguments(std::vector<std::string>{"--check", "--preset", "dvd"}).ok);
    // Every argument of --check is an INPUT to check.
    const parse_result several = parse_arguments(std::vector<std::string>{"--check", "a.wav", "b.wav", "c.wav"});
    ASSERT_TRUE(several.ok) << several.error;
    // The same three names are refused without --check, where the second would be the output. Here
    // the output stays empty and the order of the inputs is kept.
    EXPECT_EQ(several.options.inputs, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_TRUE(several.options.output.empty());
    // Help and version need no input either, and the option record must carry the flag so that the
    // caller can act on it.
    EXPECT_TRUE(parse_arguments(std::vector<std::string>{"--help"}).options.help);
    EXPECT_TRUE(parse_arguments(std::vector<std::string>{"-V"}).options.version);
}

TEST(CliOptions, HelpFitsOneScreen) {
    const std::string_view help = help_text();
    size_t lines = 0, start = 0;
    while (start < help.size()) {
        const size_t end = help.find('\n', start);
        // Every line, the last one included, must end in a newline. The ASSERT also guards the
        // loop: with no newline found, end is npos, end + 1 wraps to 0 and the scan would begin
        // again without end.
        ASSERT_NE(end, std::string_view::npos);
        // The length leaves out the newline, so 79 visible characters are allowed and the last
        // column of an 80-column terminal stays free.
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        ++lines;
        start = end + 1;
    }
    EXPECT_LE(lines, 24u);
}

TEST(CliOptions, BitrateTablesRoundTrip) {
    // The 14 rates stand in index order. The bitrate index of a frame header counts from 1, so
    // kbps[0] has index 1 and kbps[13] has index 14.
    struct table {
        int layer, rate;
        int kbps[14];
    };
    const table tables[] = {
        {1, 44100, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {2, 48000, {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
        {1, 22050, {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}},
        {2, 24000, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {2, 16000, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    for (const table& t : tables)
        for (int i = 0; i < 14; ++i) {
            // Both directions are checked against the same cell. In Layer II at 48000, i = 6 is
            // 112 kbit/s, so 112 must give index 7 and index 7 must give 112.
            EXPECT_EQ(bitrate_index_for(t.layer, t.kbps[i], t.rate), i + 1) << t.layer << " " << t.rate;
            EXPECT_EQ(bitrate_kbps_for(t.layer, i + 1, t.rate), t.kbps[i]) << t.layer << " " << t.rate;
        }
    // -b 64 in Layer II: index 4 at the full rates, 8 at the half rates.
    EXPECT_EQ(bitrate_index_for(2, 64, 44100), 4);
    // The same bitrate has another index in the half-rate tables, so a lookup without the sample
    // rate would put the wrong rate in the record.
    EXPECT_EQ(bitrate_index_for(2, 64, 22050), 8);
    EXPECT_EQ(bitrate_index_for(2, 288, 44100), 0);
    EXPECT_EQ(bitrate_index_for(2, 192, 24000), 0);
    EXPECT_EQ(bitrate_index_for(1, 48, 32000), 0);
    EXPECT_EQ(bitrate_index_for(1, 288, 16000), 0);
    EXPECT_EQ(bitrate_index_for(3, 128, 44100), 0);
    // Indices 0 and 15 lie outside the 14 rates on either side, and both give 0 kbit/s instead of
    // reading past the table.
    EXPECT_EQ(bitrate_kbps_for(2, 0, 44100), 0);
    EXPECT_EQ(bitrate_kbps_for(2, 15, 24000), 0);
}

// ---- Settings plan ------------------------------------------------------

// The plan's check as the program makes it: the number of messages of a
// check that reports every problem, 0 when the library accepts the record.
int t_messages = 0;
// Stands in for the library's printf-style error output. Only the number of calls matters, so the
// format and its arguments are ignored and nothing is printed during the test.
int32_t count_messages(const char*, ...) {
    ++t_messages;
    return 0;
}
// The library asks for its callbacks by name. Only err_printf is supplied, and each other name
// gets a null pointer.
void* counting_lookup(const char* name) {
    return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&count_messages) : nullptr;
}
// Has the signature plan_stream and format_allows_mode expect of a check, so the tests hand it to
// them and also call it directly. The count lives in a global, so two checks must not run at the
// same time.
int32_t problems(const mpeg_a_settings* s, int32_t video_type, int32_t sample_rate) {
    // Without this reset the messages of earlier checks would be added to this one, and the plan
    // makes checks of its own before a test asks for the count.
    t_messages = 0;
    if (lyraEncChkSettings(&counting_lookup, s, video_type, sample_rate, CHECK_REPORT_ALL) == LYRAENC_OK) return 0;
    // A refusal that printed nothing still counts as one problem; a 0 here would read as
    // acceptance.
    return std::max(1, t_messages);
}

// Runs the program's chain from arguments to plan: parse, fill a settings record with the defaults
// of the chosen video type, then lay the options and the input's shape over it. A parse error is
// reported but does not stop the function, so the plan is then built from whatever options were
// read.
stream_plan plan_for(const std::vector<std::string>& args, int input_rate, int input_channels) {
    const parse_result r = parse_arguments(args);
    EXPECT_TRUE(r.ok) << r.error;
    mpeg_a_settings preset;
    lyraEncDefaults(&preset, r.options.video_type);
    return plan_stream(r.options, preset, input_rate, input_channels, &problems);
}

// Where the options leave no record that the library accepts, the mode is
// still the one the format's rules give, and a bitrate left to the plan is
// one that adds no problem of its own: the refusal names only what was asked.
TEST(CliPlan, RefusedOptionsKeepTheFormatsMode) {
    // The fields are the expected plan, and problems is the number of messages the library still
    // gives for it. The indices follow the bitrate tables: in Layer II 10 is 192, 11 is 224 and 12
    // is 256 kbit/s, while in Layer I 11 is 352 and 12 is 384.
    struct item {
        std::vector<std::string> args;
        int channels;
        int mode, layer, index, problems;
    };
    const item cases[] = {
        // VCD has no joint stereo: stereo, whatever -b and -l say.
        {{"--preset", "vcd", "-b", "192", "x"}, 2, 0, 2, 10, 1},
        {{"--preset", "vcd", "-l", "1", "x"}, 2, 0, 1, 11, 1},
        {{"--preset", "vcd", "--resample", "48000", "x"}, 2, 0, 2, 11, 1},
        // ... nor mono: a mono input is coded in stereo, also with -b.
        {{"--preset", "vcd", "-b", "224", "x"}, 1, 0, 2, 11, 0},
        // DVD: joint stereo, also where the sample rate is refused.
        {{"--preset", "dvd", "--resample", "44100", "x"}, 2, 1, 2, 11, 1},
        {{"--preset", "dvd", "-l", "1", "x"}, 2, 1, 1, 12, 1},
        // Without a preset a mono input stays mono where -b is refused.
        {{"-b", "256", "x"}, 1, 3, 2, 12, 1},
        // -m mono under VCD: no rate fits, the default one is kept.
        {{"--preset", "vcd", "-m", "mono", "x"}, 2, 3, 2, 7, 1},
    };
    for (const item& c : cases) {
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        // The checks below carry no text of their own, so this trace is what names the failing row
        // in the output.
        SCOPED_TRACE(what + "(" + std::to_string(c.channels) + " channels)");
        // The input rate is 48000 for every row, so a VCD plan has to change the rate by itself;
        // its rows would otherwise show a second problem for the sample rate.
        const stream_plan plan = plan_for(c.args, 48000, c.channels);
        EXPECT_EQ(plan.settings.mode, c.mode);
        EXPECT_EQ(plan.settings.layer, c.layer);
        EXPECT_EQ(plan.settings.bitrate_index, c.index);
        // The finished plan goes through the check once more. One problem means that only the
        // requested conflict is left, for example 192 kbit/s under VCD, and not a further one
        // brought in by the plan's own choices. The mono VCD input shows 0, since stereo at 224 is
        // accepted.
        EXPECT_EQ(problems(&plan.settings, plan.video_type, plan.sample_rate), c.problems);
    }
}

TEST(CliPlan, FormatsAllowModesByTheirRulesAlone) {
    struct item {
        const char* preset;
        std::vector<int> modes; // stereo, joint, dual, mono: 1 where allowed
    };
    // The columns are the mode codes 0 to 3 in order, so {1, 1, 0, 1} for dvd means that dual
    // channel alone is refused.
    const item cases[] = {
        {"", {1, 1, 1, 1}},      {"vcd", {1, 0, 0, 0}},   {"svcd", {1, 1, 1, 1}},    {"dvd", {1, 1, 0, 1}},
        {"dvd-b", {1, 1, 0, 1}}, {"dvd-c", {1, 1, 1, 1}}, {"micromv", {1, 1, 1, 0}}, {"hdv", {1, 1, 1, 0}},
    };
    for (const item& c : cases) {
        // An empty name means no preset, which is video type 0, rather than a name to look up.
        const int vt = *c.preset ? preset_video_type(c.preset) : 0;
        mpeg_a_settings preset;
        lyraEncDefaults(&preset, vt);
        for (int mode = 0; mode < 4; ++mode)
            EXPECT_EQ(format_allows_mode(preset, vt, mode, &problems), c.modes[static_cast<size_t>(mode)] == 1)
                << c.preset << " mode " << mode;
    }
}

TEST(CliPlan, SampleRateChoice) {
    // expected is the rate of the encoded stream. Where it differs from input_rate, the input has
    // to be resampled.
    struct item {
        std::vector<std::string> args;
        int input_rate, expected;
    };
    // Without a preset a supported rate stays, and multiples come down within their family: 88200
    // and 176400 to 44100, 96000 to 48000. An unknown rate of 0 gives 48000. The family must match
    // exactly: 11025 doubles to 22050, but four times 5512 is 22048, and that input goes to 24000.
    const item cases[] = {
        {{"x"}, 44100, 44100},
        {{"x"}, 48000, 48000},
        {{"x"}, 32000, 32000},
        {{"x"}, 88200, 44100},
        {{"x"}, 176400, 44100},
        {{"x"}, 96000, 48000},
        {{"x"}, 0, 48000},
        {{"x"}, 28000, 48000},
        {{"x"}, 33075, 44100},
        // The half rates stay; lower rates go up to the half rate of their family.
        {{"x"}, 22050, 22050},
        {{"x"}, 16000, 16000},
        {{"x"}, 24000, 24000},
        {{"x"}, 11025, 22050},
        {{"x"}, 8000, 16000},
        {{"x"}, 12000, 24000},
        {{"x"}, 5512, 24000},
        {{"x"}, 20000, 24000},
        {{"--resample", "44100", "x"}, 22050, 44100},
        {{"--resample", "24000", "x"}, 48000, 24000},
        // A preset's rules take the full rates only.
        {{"--preset", "dvb", "x"}, 24000, 48000},
        {{"--preset", "dvb", "x"}, 11025, 44100},
        {{"--preset", "vcd", "x"}, 48000, 44100},
        {{"--preset", "svcd", "x"}, 22050, 44100},
        {{"--preset", "dvd", "x"}, 44100, 48000},
        {{"--preset", "micromv", "x"}, 32000, 48000},
        {{"--preset", "hdv-b", "x"}, 44100, 48000},
        {{"--preset", "dvb", "x"}, 32000, 32000},
        {{"--preset", "dvhs", "x"}, 22050, 44100},
        {{"--resample", "32000", "x"}, 44100, 32000},
        {{"--resample", "44100", "--preset", "dvd", "x"}, 48000, 44100},
    };
    for (const item& c : cases) {
        const parse_result r = parse_arguments(c.args);
        ASSERT_TRUE(r.ok) << r.error;
        // The function only chooses and does not judge: --resample 44100 under the dvd preset is
        // kept, although DVD wants 48000, so that the library's check can refuse it later by name.
        EXPECT_EQ(choose_sample_rate(r.options, c.input_rate), c.expected) << c.args[0] << " from " << c.input_rate;
    }
}

TEST(CliPlan, OptionsOverThePreset) {
    struct item {
        std::vector<std::string> args;
        int input_channels;
        mpeg_a_settings expected; // mode, layer, psy, index, emphasis, private, crc, copyright, original
    };
    // Only a one-channel input changes the default mode: 0, 2 and 6 channels all lead to joint
    // stereo. An explicit -m wins over the channel count both ways, stereo from a mono input and
    // mono from six channels. In the last row 100 is no bitrate of the table, so the record
    // carries index 0.
    const item cases[] = {
        // Two channels: joint stereo, 224 kbit/s, model 3 (the record keeps model 2).
        {{"x"}, 2, {1, 2, 2, 11, 0, 0, 0, 0, 0}},
        {{"x"}, 0, {1, 2, 2, 11, 0, 0, 0, 0, 0}},
        {{"x"}, 6, {1, 2, 2, 11, 0, 0, 0, 0, 0}},
        // Mono input: mono at 112 kbit/s, model 3.
        {{"x"}, 1, {3, 2, 2, 7, 0, 0, 0, 0, 0}},
        {{"-m", "stereo", "x"}, 1, {0, 2, 2, 11, 0, 0, 0, 0, 0}},
        {{"-m", "m", "x"}, 6, {3, 2, 2, 7, 0, 0, 0, 0, 0}},
        {{"-m", "s", "x"}, 2, {0, 2, 2, 11, 0, 0, 0, 0, 0}},
        // Layer I without -b: 384 kbit/s (index 12), 192 (index 6) in mono;
        // model 3 at 44.1 kHz (the record keeps model 2).
        {{"-l", "1", "x"}, 2, {1, 1, 2, 12, 0, 0, 0, 0, 0}},
        {{"-l", "1", "x"}, 1, {3, 1, 2, 6, 0, 0, 0, 0, 0}},
        {{"-l", "1", "-b", "448", "x"}, 2, {1, 1, 2, 14, 0, 0, 0, 0, 0}},
        // Every flag.
        {{"-b", "128", "-m", "dual", "--psy", "1", "--emphasis", "50/15", "--private", "--crc", "--copyright",
          "--original", "x"},
         2,
         {2, 2, 1, 8, 1, 1, 1, 1, 1}},
        {{"--no-crc", "--preset", "dvb", "x"}, 2, {1, 2, 2, 11, 0, 0, 0, 0, 0}},
        // An explicit -b on a mono input keeps the mono mode even where the
        // library refuses it, so that the refusal says why.
        {{"-b", "256", "x"}, 1, {3, 2, 2, 12, 0, 0, 0, 0, 0}},
        {{"-b", "100", "x"}, 2, {1, 2, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const item& c : cases) {
        // All rows use a 44100 input, a rate the encoder takes as it is, so no row depends on the
        // choice of sample rate.
        const stream_plan plan = plan_for(c.args, 44100, c.input_channels);
        const mpeg_a_settings& s = plan.settings;
        const mpeg_a_settings& e = c.expected;
        const std::string what = c.args[0] + " (" + std::to_string(c.input_channels) + " channels)";
        // Comparing the fields one by one lets a failure name the field that differs.
        EXPECT_EQ(s.mode, e.mode) << what;
        EXPECT_EQ(s.layer, e.layer) << what;
        EXPECT_EQ(s.psych_model, e.psych_model) << what;
        EXPECT_EQ(s.bitrate_index, e.bitrate_index) << what;
        EXPECT_EQ(s.emphasis, e.emphasis) << what;
        EXPECT_EQ(s.private_bit, e.private_bit) << what;
        EXPECT_EQ(s.crc, e.crc) << what;
        EXPECT_EQ(s.copyright, e.copyright) << what;
        EXPECT_EQ(s.original, e.original) << what;
        // Mode 3 is the only one with a single coded channel; dual channel, mode 2, also needs
        // two. The channel count steers the mixdown, so it must agree with the mode in the record.
        EXPECT_EQ(plan.channels, e.mode == 3 ? 1 : 2) << what;
    }
}

// --psy auto names the library's choice: in Layer II model 3 at 44.1 kHz,
// and at the other rates from 112 kbit/s per coded channel up and below it in
// two channels (model 1 in mono), but model 2 from 65 to 80 kbit/s per
// channel; in Layer I model 3 at 44.1 and 48 kHz and
// model 1 at 32 kHz.
TEST(CliPlan, AutoModelByBitratePerChannel) {
    struct item {
        // mode uses the record's codes, 0 stereo, 1 joint, 2 dual and 3 mono, and kbps is the
        // total for the stream, which two-channel modes share. Joint stereo at 160 is therefore 80
        // per channel and takes model 2 at 48 kHz, while 192 is 96 per channel and takes model 3.
        int layer, mode, kbps, rate, model;
    };
    const item cases[] = {
        {2, 1, 64, 48000, 3},
        {2, 1, 128, 48000, 3},
        {2, 1, 160, 48000, 2},
        {2, 1, 192, 48000, 3},
        {2, 0, 160, 48000, 2},
        {2, 0, 224, 48000, 3},
        {2, 2, 160, 48000, 2},
        {2, 2, 192, 48000, 3},
        {2, 1, 384, 48000, 3},
        {2, 3, 32, 48000, 1},
        {2, 3, 80, 48000, 2},
        {2, 3, 96, 48000, 3},
        {2, 3, 64, 48000, 1},
        {2, 3, 112, 48000, 3},
        {2, 3, 192, 32000, 3},
        {2, 1, 192, 32000, 3},
        {2, 3, 96, 32000, 1},
        {2, 1, 160, 44100, 3},
        {2, 1, 192, 44100, 3},
        {2, 3, 96, 44100, 3},
        {1, 0, 128, 44100, 3},
        {1, 1, 256, 48000, 3},
        {1, 3, 96, 48000, 3},
        {1, 3, 448, 44100, 3},
        {1, 1, 256, 32000, 1},
        {2, 3, 64, 32000, 3},
        {2, 3, 32, 32000, 3},
        {2, 0, 128, 32000, 3},
        // The half rates never take model 1.
        {2, 1, 96, 24000, 2},
        {2, 3, 32, 22050, 2},
        {2, 3, 160, 16000, 2},
        {1, 0, 192, 24000, 2},
        {1, 3, 32, 16000, 2},
    };
    for (const item& c : cases) {
        // The record is filled in field order, with the bitrate turned into an index for this
        // layer and rate. Its model is 2 in every row, so an expected 1 or 3 can only come from
        // the function's choice.
        mpeg_a_settings s{c.mode, c.layer, 2, bitrate_index_for(c.layer, c.kbps, c.rate), 0, 0, 0, 0, 0};
        EXPECT_EQ(auto_psych_model(s, c.rate), c.model)
            << "Layer " << c.layer << " mode " << c.mode << " " << c.kbps << " at " << c.rate;
    }
}

// The defaults every preset gives a two-channel and a mono input: the mode is
// joint stereo wherever the format's rules allow it, the model follows the
// bitrate (model 3 for all of these, the record keeping the preset's model 2),
// and a mono stream takes 112 kbit/s or the allowed rate nearest it.
TEST(CliPlan, DefaultsPerPreset) {
    // Each row is a preset with a channel count at a 48000 input and no other option, so index and
    // model show what a user gets without asking for anything.
    struct item {
        const char* preset;
        int channels;
        int mode, index, model;
    };
    // Index 11 is 224 kbit/s, 12 is 256 and 14 is 384 in Layer II. For mono, 7 is 112 and 8 is
    // 128; 96 and 128 both lie 16 away from 112, which is the tie in the dvhs row.
    const item cases[] = {
        {"", 2, 1, 11, 3},
        {"", 1, 3, 7, 3},
        // VCD: stereo or mono only, and its one rate, 224 kbit/s, has no mono form.
        {"vcd", 2, 0, 11, 3},
        {"vcd", 1, 0, 11, 3},
        {"svcd", 2, 1, 11, 3},
        {"svcd", 1, 3, 7, 3},
        {"dvd", 2, 1, 11, 3},
        {"dvd", 1, 3, 7, 3},
        {"dvd-b", 2, 1, 11, 3},
        {"dvd-c", 2, 1, 11, 3},
        {"dvd-d", 1, 3, 7, 3},
        {"dvb", 2, 1, 11, 3},
        {"dvb", 1, 3, 7, 3},
        // MicroMV and HDV allow one two-channel rate each: no mono stream.
        {"micromv", 2, 1, 12, 3},
        {"micromv", 1, 0, 12, 3},
        // DVHS refuses 112 kbit/s: mono takes 128 (a tie with 96 goes up).
        {"dvhs", 2, 1, 11, 3},
        {"dvhs", 1, 3, 8, 3},
        {"hdv", 2, 1, 14, 3},
        {"hdv-b", 1, 0, 14, 3},
    };
    for (const item& c : cases) {
        std::vector<std::string> args;
        // An empty name adds no option at all, since --preset with an empty value would be parsed
        // as a preset name.
        if (*c.preset) args = {"--preset", c.preset};
        args.push_back("x");
        const stream_plan plan = plan_for(args, 48000, c.channels);
        const std::string what = std::string(c.preset) + " " + std::to_string(c.channels) + " channel(s)";
        EXPECT_EQ(plan.settings.mode, c.mode) << what;
        EXPECT_EQ(plan.settings.bitrate_index, c.index) << what;
        EXPECT_EQ(plan.psych_model, c.model) << what;
        // The record cannot hold model 3, so a plan with model 3 must leave 2 there. Any other
        // model is the same in both places.
        EXPECT_EQ(plan.settings.psych_model, c.model == 3 ? 2 : c.model) << what;
        // The library's own check has the last word: each default plan must be accepted as it
        // stands, with the rate the plan chose and not the 48000 of the input.
        EXPECT_EQ(lyraEncCheckSettings(&plan.settings, plan.video_type, plan.sample_rate), 0) << what;
    }
}

// The rates offered after a refusal are the library's answer for the record.
TEST(CliPlan, AllowedBitratesAskTheLibrary) {
    struct item {
        std::vector<std::string> args;
        int channels;
        std::vector<int> kbps;
    };
    // In Layer II two channels cannot use 32, 48, 56 or 80 kbit/s and mono ends at 192, so the two
    // lists differ. A list is empty when something other than the bitrate is refused: no rate
    // helps a mono VCD stream or DVD at 44100.
    const item cases[] = {
        {{"x"}, 2, {64, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
        {{"x"}, 1, {32, 48, 56, 64, 80, 96, 112, 128, 160, 192}},
        {{"-l", "1", "x"}, 2, {128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {{"-l", "1", "x"}, 1, {96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {{"--preset", "svcd", "x"}, 1, {32, 48, 56, 64, 80, 96, 112, 128, 160, 192}},
        {{"--preset", "dvd", "x"}, 1, {64, 80, 96, 112, 128, 160, 192}},
        {{"--preset", "dvhs", "x"}, 2, {64, 96, 128, 160, 192, 224, 256, 320, 384}},
        {{"--preset", "vcd", "x"}, 2, {224}},
        {{"--preset", "vcd", "-m", "mono", "x"}, 1, {}},
        {{"--preset", "dvd", "--resample", "44100", "x"}, 2, {}},
    };
    for (const item& c : cases) {
        const stream_plan plan = plan_for(c.args, 48000, c.channels);
        // The plan already holds a bitrate index, but it must not narrow the answer: the default
        // plan at 224 still lists all ten rates. The list is compared whole, so its rising order
        // counts too.
        EXPECT_EQ(allowed_bitrates(plan.settings, plan.video_type, plan.sample_rate, &lyraEncCheckSettings), c.kbps)
            << c.args[0] << " " << c.channels;
    }
}

// Model 3 lies outside the settings record: the record keeps the preset's
// model (or the one a format demands) and the plan names model 3.
TEST(CliPlan, ModelThreeStaysOutOfTheRecord) {
    // record_model is what the library's settings structure holds, and plan_model is the field
    // beside it that names the model to run.
    struct item {
        std::vector<std::string> args;
        int record_model;
        int plan_model;
    };
    const item cases[] = {
        {{"--psy", "3", "x"}, 2, 3},
        {{"--psy", "1", "x"}, 1, 1},
        {{"x"}, 2, 3},
    };
    for (const item& c : cases) {
        const stream_plan plan = plan_for(c.args, 44100, 2);
        EXPECT_EQ(plan.settings.psych_model, c.record_model) << c.args[0];
        EXPECT_EQ(plan.psych_model, c.plan_model) << c.args[0];
        // The description takes the model as its own argument, because the record shows 2 both for
        // model 2 and for model 3. Text built from the record alone would name the wrong model.
        EXPECT_NE(
            describe_settings(plan.settings, 44100, plan.psych_model).find("model " + std::to_string(c.plan_model)),
            std::string::npos);
    }
}

TEST(CliPlan, DefaultOutputPath) {
    struct item {
        const char* input;
        int layer;
        const char* expected;
    };
    // Only the part after the last dot of the file name is replaced, so a.b.flac keeps a.b. Dots
    // in directory names do not count, nor does the leading dot of a hidden file. The name - stays
    // as it is, and x.mp2 gives its own name back, so the result can be equal to the input path.
    const item cases[] = {
        {"song.wav", 2, "song.mp2"},
        {"song.wav", 1, "song.mp1"},
        {"dir/a.b.flac", 2, "dir/a.b.mp2"},
        {"dir.d/noext", 2, "dir.d/noext.mp2"},
        {".hidden", 2, ".hidden.mp2"},
        {"d/.hidden", 1, "d/.hidden.mp1"},
        {"-", 2, "-"},
        {"x.mp2", 2, "x.mp2"},
    };
    for (const item& c : cases)
        EXPECT_EQ(default_output_path(c.input, c.layer), c.expected) << c.input;
}

// ---- Mixing and 16-bit reduction -------------------------------------------

TEST(CliMix, DownmixGainsFollowTheLayout) {
    // One over the square root of two, a cut of 3 dB, is the weight of the centre and surround
    // channels against the front pair.
    const float k = 0.70710678f;
    struct item {
        int channels;
        std::vector<float> left, right; // expected gains before normalisation
    };
    // The columns follow the default channel order. For six channels these are left, right,
    // centre, low-frequency, left surround and right surround. The low-frequency channel has
    // weight 0 on both sides, and the centre is the same on both.
    const item cases[] = {
        {2, {1, 0}, {0, 1}},
        {3, {1, 0, k}, {0, 1, k}},
        {4, {1, 0, k, 0}, {0, 1, 0, k}},
        {5, {1, 0, k, k, 0}, {0, 1, k, 0, k}},
        {6, {1, 0, k, 0, k, 0}, {0, 1, k, 0, 0, k}},
        {7, {1, 0, k, 0, k, k, 0}, {0, 1, k, 0, k, 0, k}},
        {8, {1, 0, k, 0, k, 0, k, 0}, {0, 1, k, 0, 0, k, 0, k}},
    };
    for (const item& c : cases) {
        const mix_matrix m = make_mix(default_layout(c.channels), 2);
        ASSERT_EQ(m.in_channels, c.channels);
        // Each row is divided by its sum, so its gains add up to 1. For six channels the sum is 1
        // + 2 * 0.7071 = 2.4142, which makes the front gain 0.4142 and the centre and surround
        // gains 0.2929.
        float lsum = 0, rsum = 0;
        for (float g : c.left)
            lsum += g;
        for (float g : c.right)
            rsum += g;
        for (int i = 0; i < c.channels; ++i) {
            // The gains lie row after row: the gain from input i to output o is at o * in_channels
            // + i, so the right row starts at index in_channels.
            EXPECT_NEAR(m.gains[static_cast<size_t>(i)], c.left[static_cast<size_t>(i)] / lsum, 1e-6)
                << c.channels << " ch, in " << i;
            EXPECT_NEAR(m.gains[static_cast<size_t>(c.channels + i)], c.right[static_cast<size_t>(i)] / rsum, 1e-6)
                << c.channels << " ch, in " << i;
        }
        // Mono: the mean of the two rows.
        const mix_matrix mono = make_mix(default_layout(c.channels), 1);
        // Each of the two rows sums to 1, so their mean does too and the mono mix keeps the same
        // headroom.
        for (int i = 0; i < c.channels; ++i)
            EXPECT_NEAR(mono.gains[static_cast<size_t>(i)],
                        0.5f * (c.left[static_cast<size_t>(i)] / lsum + c.right[static_cast<size_t>(i)] / rsum), 1e-6);
    }
    // An identity mix marks input that needs no arithmetic. It holds when the input channels
    // already are the output channels.
    EXPECT_TRUE(make_mix(default_layout(2), 2).identity);
    EXPECT_TRUE(make_mix(default_layout(1), 1).identity);
    const mix_matrix up = make_mix(default_layout(1), 2);
    // Normalisation works per output, not over the whole matrix: one input sent to two outputs
    // keeps gain 1 in each.
    EXPECT_EQ(up.gains, (std::vector<float>{1.0f, 1.0f}));
}

TEST(CliMix, FullScaleChannelsCannotClip) {
    // Goes past the eight channels of the table above, so layouts without a listed row must keep
    // the limit as well.
    for (int channels = 1; channels <= 10; ++channels) {
        for (int outs = 1; outs <= 2; ++outs) {
            const mix_matrix m = make_mix(default_layout(channels), outs);
            // With gains that are not negative, every input at +1 together is the largest sum a
            // row can give. A result of at most 1 here bounds the output for any input within full
            // scale.
            std::vector<float> in(static_cast<size_t>(channels), 1.0f), out(static_cast<size_t>(outs));
            apply_mix(m, in.data(), out.data(), 1);
            for (float v : out)
                EXPECT_LE(v, 1.0f + 1e-6f) << channels << " -> " << outs;
            // The lower bound catches a layout whose output would get no input at all.
            for (float v : out)
                EXPECT_GT(v, 0.0f) << channels << " -> " << outs;
        }
    }
}

TEST(CliMix, SndfileChannelMap) {
    // The centre stands first here, unlike in the default order. The mix has to follow the map and
    // not the position, or the centre would be treated as the left channel.
    const int map[] = {SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT,
                       SF_CHANNEL_MAP_SIDE_LEFT,    SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_LFE};
    const std::vector<speaker> layout = layout_from_sndfile_map(map, 6);
    const std::vector<speaker> expected = {speaker::centre,        speaker::left,           speaker::right,
                                           speaker::surround_left, speaker::surround_right, speaker::lfe};
    EXPECT_EQ(layout, expected);
    // A frame with only the centre (first) channel: both sides get the same.
    const mix_matrix m = make_mix(layout, 2);
    const float in[6] = {0.5f, 0, 0, 0, 0, 0};
    float out[2];
    apply_mix(m, in, out, 1);
    EXPECT_FLOAT_EQ(out[0], out[1]);
    // The centre's gain is 0.7071 / 2.4142 = 0.2929, so 0.5 at the input gives about 0.1464 on
    // each side.
    EXPECT_NEAR(out[0], 0.5f * 0.70710678f / (1.0f + 2 * 0.70710678f), 1e-6);
}

TEST(CliMix, ApplyMixMatchesTheMatrix) {
    const mix_matrix m = make_mix(default_layout(6), 2);
    // A fixed seed gives the same samples in each run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> in(6 * 50), out(2 * 50);
    for (float& v : in)
        v = u(rng);
    apply_mix(m, in.data(), out.data(), 50);
    for (size_t f = 0; f < 50; ++f)
        for (size_t o = 0; o < 2; ++o) {
            // The reference sums in double, so the tolerance of 1e-6 covers the float rounding of
            // apply_mix alone. Its indices spell out the layout: interleaved frames, and gains in
            // rows of six.
            double expect = 0;
            for (size_t i = 0; i < 6; ++i)
                expect += static_cast<double>(m.gains[o * 6 + i]) * in[f * 6 + i];
            EXPECT_NEAR(out[f * 2 + o], expect, 1e-6);
        }
}

TEST(CliQuantiser, WithoutDitherIsExactAndClips) {
    sample_quantiser q(false);
    // A 16-bit value over 32768 is exact in a float, so multiplying by 32768 must return the very
    // integer. The scale has no code for +1.0, which would be 32768, so positive overs stop at
    // 32767 while -1.0 itself fits as -32768. A NaN becomes 0 instead of reaching the integer
    // conversion.
    const float in[] = {0.0f, 1.0f / 32768, -1.0f,        12345.0f / 32768, -32768.0f / 32768, 32767.0f / 32768,
                        1.5f, -2.0f,        std::nanf("")};
    const int16_t expected[] = {0, 1, -32768, 12345, -32768, 32767, 32767, -32768, 0};
    int16_t out[9];
    q.run(in, out, 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(CliQuantiser, TriangularDitherIsUnbiasedWithQuarterLsbPower) {
    // A constant a quarter LSB above zero: plain rounding would give 0 for
    // ever; TPDF dither gives -1, 0 or 1 with a mean of 0.25 and a total error
    // power of 1/12 (rounding) + 1/6 (the triangle) = 1/4 LSB^2.
    sample_quantiser q(true);
    // Enough samples to make the statistics firm: with a variance of 0.25 the mean of 200000
    // values strays by about 0.5 / sqrt(200000) = 0.0011, well inside the tolerance of 0.01 below.
    const size_t n = 200000;
    std::vector<float> in(n, 0.25f / 32768);
    std::vector<int16_t> out(n);
    q.run(in.data(), out.data(), n);
    double sum = 0, power = 0;
    for (int16_t v : out) {
        // The dither lies between -1 and 1, so the value before rounding lies between -0.75 and
        // 1.25 and cannot round to anything outside -1 to 1.
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 1);
        sum += v;
        // The error is taken against the true 0.25 and not the measured mean, so a bias would
        // raise the power as well.
        power += (v - 0.25) * (v - 0.25);
    }
    EXPECT_NEAR(sum / n, 0.25, 0.01);
    EXPECT_NEAR(power / n, 0.25, 0.01);
    // Reproducible: a fresh quantiser gives the same values.
    sample_quantiser again(true);
    std::vector<int16_t> out2(n);
    again.run(in.data(), out2.data(), n);
    EXPECT_EQ(out, out2);
}

// The dither stream one value after the other, as a plain loop: the quantiser
// must give these values whatever the lengths of its calls.
std::vector<int16_t> dithered_one_by_one(const std::vector<float>& in) {
    // The start value must equal the one in sample_quantiser, or the two streams part at the first
    // sample. It must not be zero either, since xorshift would then give zeros for ever.
    uint32_t x = 0x9e3779b9u;
    // One xorshift step on 32 bits, scaled by 2^32 to a value from 0 up to but not including 1.
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x) / 4294967296.0;
    };
    std::vector<int16_t> out;
    for (float f : in) {
        double v = static_cast<double>(f) * 32768.0;
        // Only a NaN differs from itself. It becomes 0 before the dither is added, and it still
        // uses up two random values, so the samples after it get the same dither as if it had been
        // a number.
        v = v != v ? 0.0 : v;
        // The two draws stand in separate statements to fix their order and to spend exactly two
        // per sample. Their sum less 1 has the triangular distribution between -1 and 1.
        const double a = next();
        const double b = next();
        v += (a + b) - 1.0;
        // The clamp comes before the conversion, because a double outside the range of int16_t has
        // no defined result there. nearbyint rounds ties to the even neighbour in the default
        // rounding mode.
        v = std::min(32767.0, std::max(-32768.0, v));
        out.push_back(static_cast<int16_t>(std::nearbyint(v)));
    }
    return out;
}

TEST(CliQuantiser, DitherStreamDoesNotDependOnCallLengths) {
    // The seed can differ between runs, so the failure message prints it; with it the same samples
    // can be made again.
    const uint32_t seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    // The range goes beyond full scale so that the clamp is used on both sides, and the NaN put in
    // below covers that path too.
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    std::vector<float> in(5000);
    for (float& v : in)
        v = sample(rng);
    in[17] = std::nanf("");
    const std::vector<int16_t> expected = dithered_one_by_one(in);
    // Lengths of 1, 2, 3 and 5 and a single call for everything are meant to catch work done in
    // groups of samples that loses or repeats dither at a call's end. Calls of 64 leave a short
    // last one: 78 * 64 = 4992, so 8 samples remain.
    for (size_t call : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{1000}, in.size()}) {
        // A new quantiser for each length starts the dither stream afresh; between the calls of
        // one length the object has to carry the state on.
        sample_quantiser q(true);
        std::vector<int16_t> out(in.size());
        for (size_t k = 0; k < in.size(); k += call)
            q.run(in.data() + k, out.data() + k, std::min(call, in.size() - k));
        EXPECT_EQ(out, expected) << "calls of " << call << " samples, seed " << seed;
    }
}

// ---- Input conversion ---------------------------------------------------

std::vector<float> tone(int rate, int channels, size_t frames, double hz, double amplitude) {
    // Channel c carries the frequency hz * (c + 1), so swapped or merged channels show up as wrong
    // samples. A 440 Hz stereo tone has 440 on the left and 880 on the right.
    std::vector<float> s(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<float>(amplitude * std::sin(2 * M_PI * hz * (c + 1) * static_cast<double>(f) / rate));
    return s;
}

// Scales by 32767 and not 32768, so that an amplitude of 1 still fits: 0.8 gives a peak near
// 26214.
std::vector<int16_t> as_16bit(const std::vector<float>& s) {
    std::vector<int16_t> r(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        r[i] = static_cast<int16_t>(std::lrint(s[i] * 32767.0f));
    return r;
}

TEST(CliInput, SixteenBitPassesThroughExactly) {
    temp_dir dir;
    const std::vector<int16_t> s = as_16bit(tone(44100, 2, 3000, 440, 0.8));
    wav_util::write_shorts(dir.file("a.wav"), 44100, 2, s);
    // Passed to convert and read afterwards: the flags must show that no dither and no resampling
    // took part, which is why the samples can be required to match bit for bit.
    audio_input in;
    const std::vector<int16_t> out = convert(file_request(dir.file("a.wav")), 2, 44100, &in);
    EXPECT_FALSE(in.deep());
    EXPECT_FALSE(in.dithering());
    EXPECT_FALSE(in.resampling());
    EXPECT_EQ(in.frames(), 3000);
    EXPECT_EQ(out, s);
}

TEST(CliInput, MonoFeedsBothChannelsAndStereoAveragesToMono) {
    temp_dir dir;
    const std::vector<int16_t> mono = as_16bit(tone(48000, 1, 2000, 300, 0.5));
    wav_util::write_shorts(dir.file("m.wav"), 48000, 1, mono);
    const std::vector<int16_t> up = convert(file_request(dir.file("m.wav")), 2, 48000);
    ASSERT_EQ(up.size(), 4000u);
    // Copying one channel into two needs no arithmetic that could leave a fraction, so the 16-bit
    // values must come through unchanged, without dither.
    for (size_t f = 0; f < 2000; ++f) {
        ASSERT_EQ(up[2 * f], mono[f]);
        ASSERT_EQ(up[2 * f + 1], up[2 * f]);
    }

    const std::vector<int16_t> st = as_16bit(tone(48000, 2, 2000, 300, 0.5));
    wav_util::write_shorts(dir.file("s.wav"), 48000, 2, st);
    const std::vector<int16_t> down = convert(file_request(dir.file("s.wav")), 1, 48000);
    ASSERT_EQ(down.size(), 2000u);
    for (size_t f = 0; f < 2000; ++f) {
        // The mean of two integers can end in a half, which no 16-bit value holds, so this path
        // goes through the dither and gets a tolerance instead of an exact match.
        const double mean = 0.5 * (st[2 * f] + st[2 * f + 1]);
        ASSERT_NEAR(down[f], mean, 1.5) << f; // dithered by at most one LSB, plus rounding
    }
}

TEST(CliInput, DeepFormatsAreDitheredToWithinOneLsb) {
    temp_dir dir;
    const std::vector<float> s = tone(32000, 2, 2000, 1000, 0.9);
    // Each of these holds more than 16 bits per sample, as integers or as floating point, and in
    // different containers, so the depth has to be found from the sample format and not from the
    // container.
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_WAV | SF_FORMAT_PCM_32,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_AIFF | SF_FORMAT_DOUBLE,
                           SF_FORMAT_FLAC | SF_FORMAT_PCM_24};
    for (int format : formats) {
        const std::string path =
            dir.file("deep" + std::to_string(format) + (format & SF_FORMAT_FLAC ? ".flac" : ".snd"));
        write_sound(path, format, 32000, 2, s);
        audio_input in;
        const std::vector<int16_t> out = convert(file_request(path), 2, 32000, &in);
        EXPECT_TRUE(in.deep()) << format;
        EXPECT_TRUE(in.dithering()) << format;
        // Stops the test before the loop below would index past a short result.
        ASSERT_EQ(out.size(), s.size());
        double err_sum = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const double exact = static_cast<double>(s[i]) * 32768.0;
            ASSERT_NEAR(out[i], exact, 1.5) << format << " at " << i;
            // The signed sum finds a bias that the limit per sample lets through: cutting the
            // fraction off instead of rounding would shift the mean by about half an LSB while
            // staying within 1.5.
            err_sum += out[i] - exact;
        }
        EXPECT_NEAR(err_sum / static_cast<double>(s.size()), 0.0, 0.05) << format; // unbiased
    }
}

TEST(CliInput, FloatOversClip) {
    temp_dir dir;
    // This needs write_sound to turn libsndfile's clipping off, so that 1.5 and -3.0 really are in
    // the file. 1.5 becomes 49152 before the clamp, too far out for the dither to bring it back
    // below 32767, so the clipped values are exact and the other two may move by one.
    const std::vector<float> s = {0.0f, 1.5f, -3.0f, 0.5f};
    write_sound(dir.file("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, s);
    const std::vector<int16_t> out = convert(file_request(dir.file("f.wav")), 1, 44100);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(out[0], 0, 1);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32768);
    EXPECT_NEAR(out[3], 16384, 1);
}

TEST(CliInput, SurroundCentreReachesBothSidesEqually) {
    temp_dir dir;
    const size_t frames = 2000;
    // Five of the six channels are silent and only index 2, the centre, carries a tone. Anything
    // heard on just one side would come from a wrong layout.
    std::vector<float> s(frames * 6, 0.0f);
    for (size_t f = 0; f < frames; ++f)
        s[f * 6 + 2] = 0.6f * static_cast<float>(std::sin(2 * M_PI * 500 * f / 48000.0));
    write_sound(dir.file("c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 6, s);
    const std::vector<int16_t> out = convert(file_request(dir.file("c.wav")), 2, 48000);
    ASSERT_EQ(out.size(), frames * 2);
    // The normalised centre gain, about 0.2929. With the amplitude of 0.6 the expected peak is
    // near 5758, far below clipping.
    const double gain = 0.70710678 / (1 + 2 * 0.70710678);
    for (size_t f = 0; f < frames; ++f) {
        const double expect = s[f * 6 + 2] * gain * 32768.0;
        ASSERT_NEAR(out[2 * f], expect, 1.5) << f;
        ASSERT_NEAR(out[2 * f + 1], expect, 1.5) << f;
    }
}

// Frequency of a sine from its upward zero crossings over a stretch.
double measured_hz(const std::vector<int16_t>& s, int channels, size_t from, size_t to, int rate) {
    // Counts whole periods between the first and the last crossing: n crossings span n - 1
    // periods. Crossings at frames 48, 96 and 144 at 48000 Hz give 2 * 48000 / 96 = 1000 Hz. Fewer
    // than two crossings give 0, which also avoids a division by zero.
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t f = from + 1; f < to; ++f) {
        // Only the first channel is looked at. Each sample is compared with the one before it,
        // which is why the loop starts at from + 1.
        const int a = s[(f - 1) * static_cast<size_t>(channels)], b = s[f * static_cast<size_t>(channels)];
        if (a < 0 && b >= 0) {
            if (crossings == 0) first = f;
            last = f;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first) : 0.0;
}

TEST(CliInput, ResamplingKeepsLengthPitchAndLevel) {
    temp_dir dir;
    struct item {
        int from, to;
    };
    // Covers doubling, halving, the uneven step from 44100 to 48000 and a sixfold rise.
    const item cases[] = {{22050, 44100}, {96000, 48000}, {44100, 48000}, {8000, 48000}};
    for (const item& c : cases) {
        const size_t frames = static_cast<size_t>(c.from) / 2; // half a second
        const std::vector<float> s = tone(c.from, 1, frames, 1000, 0.5);
        const std::string path = dir.file(std::string("r").append(std::to_string(c.from)).append(".wav"));
        write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.from, 1, s);
        audio_input in;
        const std::vector<int16_t> out = convert(file_request(path), 2, c.to, &in);
        EXPECT_TRUE(in.resampling());
        // Half a second stays half a second: 22050 frames at 44100 become 24000 at 48000. The
        // tolerance of two frames allows for rounding at the ends, but not for a filter delay left
        // in or a tail cut off.
        const double expected_frames = static_cast<double>(frames) * c.to / c.from;
        EXPECT_NEAR(static_cast<double>(out.size() / 2), expected_frames, 2.0) << c.from;
        const size_t n = out.size() / 2;
        // Pitch and level are measured over the middle half only, away from the start and end,
        // where the resampler's filter reaches past the signal.
        EXPECT_NEAR(measured_hz(out, 2, n / 4, 3 * n / 4, c.to), 1000.0, 2.0) << c.from;
        int peak = 0;
        for (size_t f = n / 4; f < 3 * n / 4; ++f)
            peak = std::max(peak, std::abs(static_cast<int>(out[2 * f])));
        // The peak must be 16384 within 2 percent, about 328. That leaves room for crests that
        // fall between two samples, and for dither.
        EXPECT_NEAR(peak, 0.5 * 32768, 0.5 * 32768 * 0.02) << c.from;
    }
}

TEST(CliInput, RawInputNeedsItsShape) {
    temp_dir dir;
    std::vector<int16_t> pcm(2 * 500);
    // The subtraction wraps for small i because size_t has no negative values, and the conversion
    // brings the result back: i = 0 gives -9000 and i = 999 gives 27963. Neighbouring samples all
    // differ, so a shift or a swap of channels shows.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(i * 37 - 9000);
    {
        // The inner block closes the stream before the file is opened as input, so no bytes are
        // still waiting in its buffer.
        std::ofstream out(dir.file("a.raw"), std::ios::binary);
        for (int16_t v : pcm) {
            // The low byte goes first whatever the byte order of the machine: -9000 is 0xDCD8 and
            // is written as D8, DC.
            const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff),
                                        static_cast<unsigned char>((v >> 8) & 0xff)};
            out.write(reinterpret_cast<const char*>(b), 2);
        }
    }
    // A file without a header cannot state its rate or channel count, so the request supplies
    // both, and the object must report them back below.
    input_request r = file_request(dir.file("a.raw"));
    r.raw = true;
    r.raw_rate = 32000;
    r.raw_channels = 2;
    audio_input in;
    const std::vector<int16_t> out = convert(r, 2, 32000, &in);
    EXPECT_EQ(in.rate(), 32000);
    EXPECT_EQ(in.channels(), 2);
    // Raw 16-bit samples at the output's rate and channel count take the same exact path as a
    // 16-bit WAV file, so no tolerance is needed.
    EXPECT_EQ(out, pcm);
}

TEST(CliInput, OpenFailuresSayWhy) {
    temp_dir dir;
    write_text(dir.file("text.wav"), "this is not a sound file at all, just some text\n");
    fs::create_directory(dir.file("sub"));
    struct item {
        std::string path;
        const char* message_part;
    };
    // Three different stages fail here: the file system finds nothing, libsndfile does not know
    // the contents, and the path can be reached but is not a file. Each needs its own message
    // instead of one general refusal.
    const item cases[] = {
        {dir.file("missing.wav"), "No such file"},
        {dir.file("text.wav"), "not an audio file"},
        {dir.file("sub"), "directory"},
    };
    for (const item& c : cases) {
        audio_input in;
        std::string error;
        EXPECT_FALSE(in.open(file_request(c.path), error)) << c.path;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

// ---- Output files -------------------------------------------------------

TEST(CliOutput, CommitPutsTheFileInPlaceAndNothingElse) {
    temp_dir dir;
    const std::string target = dir.file("out.mp2");
    // An older file at the target makes it visible if open or write touches the target too early.
    write_text(target, "old contents");
    {
        output_file out;
        std::string error;
        ASSERT_TRUE(out.open(target, error)) << error;
        EXPECT_FALSE(out.in_place());
        EXPECT_EQ(out.write("new", 3), 3u);
        // Until the commit the old file is untouched; the bytes sit in a hidden temporary.
        EXPECT_EQ(read_text(target), "old contents");
        // The two names are the target and the temporary file beside it. Being in the same
        // directory keeps both on one file system, which a rename needs.
        EXPECT_EQ(dir.names().size(), 2u);
        ASSERT_TRUE(out.commit(error)) << error;
    }
    // Read after the object is gone: its destructor must not remove a file that has been
    // committed.
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mp2"});
}

TEST(CliOutput, DiscardOrDestructionLeavesNothing) {
    temp_dir dir;
    const std::string target = dir.file("out.mp2");
    // A file that is not the output's own shows that the clean-up removes only the temporary file
    // and nothing else in the directory.
    write_text(dir.file("keep"), "x");
    {
        output_file out;
        std::string error;
        ASSERT_TRUE(out.open(target, error));
        out.write("abc", 3);
        // discard is followed by the destructor at the end of the block, so cleaning up twice must
        // do no harm. The second block relies on the destructor alone, as an early return in the
        // program would.
        out.discard();
    }
    {
        output_file out;
        std::string error;
        ASSERT_TRUE(out.open(target, error));
        out.write("abc", 3);
    } // destroyed without commit
    EXPECT_EQ(dir.names(), std::vector<std::string>{"keep"});
}

TEST(CliOutput, NewFilesFollowTheUmask) {
    temp_dir dir;
    // 027 takes write from the group and everything from others, so a new file's usual 0666 must
    // become 0640. The mask belongs to the whole process, so it is put back before the checks.
    const mode_t old = ::umask(027);
    // output_file works from a captured mask, so it has to be captured again after each change,
    // here and again once the old mask is back.
    output_file::capture_umask();
    output_file out;
    std::string error;
    ASSERT_TRUE(out.open(dir.file("m.mp2"), error));
    ASSERT_TRUE(out.commit(error));
    ::umask(old);
    output_file::capture_umask();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("m.mp2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(CliOutput, SymlinkTargetIsReplacedThroughTheLink) {
    temp_dir dir;
    write_text(dir.file("real.mp2"), "old");
    fs::create_symlink(dir.file("real.mp2"), dir.file("link.mp2"));
    output_file out;
    std::string error;
    // The output has to follow the link when it opens. A rename onto the link's own name would put
    // a plain file in its place and leave real.mp2 with the old contents.
    ASSERT_TRUE(out.open(dir.file("link.mp2"), error));
    out.write("new", 3);
    ASSERT_TRUE(out.commit(error));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.mp2")));
    EXPECT_EQ(read_text(dir.file("real.mp2")), "new");
}

TEST(CliOutput, FailuresAreReported) {
    temp_dir dir;
    output_file missing;
    std::string error;
    // A missing directory is reported by open, before any encoding work is done.
    EXPECT_FALSE(missing.open(dir.file("no/such/dir/x.mp2"), error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    fs::create_directory(dir.file("d"));
    output_file is_dir;
    // An existing directory is refused at open as well, not only when the commit tries to replace
    // it.
    EXPECT_FALSE(is_dir.open(dir.file("d"), error));

    // Devices are written in place; /dev/full refuses every byte.
    output_file full;
    ASSERT_TRUE(full.open("/dev/full", error)) << error;
    EXPECT_TRUE(full.in_place());
    // A device is written directly and not gathered first, so the refusal shows at this very write
    // as a short count. The object remembers it: failed() stays set and the commit fails too.
    EXPECT_LT(full.write("abcd", 4), 4u);
    EXPECT_TRUE(full.failed());
    EXPECT_NE(full.error_text().find("No space"), std::string::npos) << full.error_text();
    EXPECT_FALSE(full.commit(error));

    output_file null_dev;
    ASSERT_TRUE(null_dev.open("/dev/null", error));
    EXPECT_EQ(null_dev.write("abcd", 4), 4u);
    EXPECT_TRUE(null_dev.commit(error));
    // /dev/null must still be a device after the commit. A rename over it, possible for a
    // privileged user, would have turned it into a plain file.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A new file gathers its writes in blocks: every byte arrives in order
// across the block boundary and past writes larger than a block, and a
// refusal of the file system (here the file size limit) still fails the
// write that meets it, the commit, and leaves no file behind.
TEST(CliOutput, NewFileGathersWritesAndStillSeesRefusals) {
    temp_dir dir;
    std::string expected;
    {
        output_file out;
        std::string error;
        ASSERT_TRUE(out.open(dir.file("whole.mp2"), error)) << error;
        EXPECT_FALSE(out.in_place());
        std::mt19937 rng(7);
        // The small sizes are written 300 times each, so that block boundaries fall at many places
        // within a write. The sizes above 1000 are written once, because of the break below, and
        // meet whatever the earlier writes left in the buffer.
        for (size_t size : {size_t{417}, size_t{626}, size_t{300000}, size_t{627}, size_t{1}, size_t{262144}}) {
            for (int rep = 0; rep < 300; ++rep) {
                std::string chunk(size, '\0');
                for (char& c : chunk)
                    c = static_cast<char>(rng());
                // The return value counts the bytes accepted, including those only gathered so
                // far, so a full count does not mean that they have reached the file.
                ASSERT_EQ(out.write(chunk.data(), chunk.size()), chunk.size());
                expected += chunk;
                if (size > 1000) break;
            }
        }
        ASSERT_TRUE(out.commit(error)) << error;
    }
    EXPECT_EQ(read_text(dir.file("whole.mp2")), expected);

    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the system call fails with an error that the output file can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, which is what the restore below depends on.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    output_file out;
    std::string error;
    ASSERT_TRUE(out.open(dir.file("big.mp2"), error)) << error;
    const std::string frame(627, 'x');
    bool refused = false;
    // The writes pass the limit at the 160th (160 * 627 = 100320), but the refusal appears only
    // when a gathered block goes to the file. The loop therefore offers up to 627000 bytes and
    // stops at the first short count.
    for (int i = 0; i < 1000 && !refused; ++i)
        refused = out.write(frame.data(), frame.size()) < frame.size();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(out.failed());
    EXPECT_NE(out.error_text().find("too large"), std::string::npos) << out.error_text();
    // After a failed write the commit must fail as well. The checks below run while the object
    // still exists, so the temporary file has to be gone by now and not only after the destructor.
    EXPECT_FALSE(out.commit(error));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(fs::exists(dir.file("big.mp2")));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"whole.mp2"}); // no temporary file left
}

TEST(CliOutput, IdentitySeesLinksAndSpellings) {
    temp_dir dir;
    write_text(dir.file("a.wav"), "a");
    write_text(dir.file("b.wav"), "b");
    fs::create_hard_link(dir.file("a.wav"), dir.file("hard.mp2"));
    fs::create_directory(dir.file("sub"));
    // A link inside the directory that points back to the directory gives each file a second path
    // through it.
    fs::create_directory_symlink(dir.path(), dir.file("here"));
    // Gives the identity of a name within the test directory, seen as an output path. Comparing
    // two of these tells whether two paths would mean the same file, whether or not it exists yet.
    const auto id = [&](const std::string& name) { return identify(dir.file(name), path_role::output); };
    // Existing files by device and inode, new ones by their directory and name.
    for (const char* same : {"hard.mp2", "sub/../a.wav", "./a.wav", "here/a.wav"})
        EXPECT_TRUE(id("a.wav") == id(same)) << same;
    for (const char* same : {"./none.mp2", "sub/../none.mp2", "here/none.mp2"})
        EXPECT_TRUE(id("none.mp2") == id(same)) << same;
    EXPECT_FALSE(id("a.wav") == id("b.wav"));
    EXPECT_FALSE(id("a.wav") == id("none.mp2"));
    // The file name alone is not enough: equal names in different directories are different files.
    EXPECT_FALSE(id("none.mp2") == id("sub/none.mp2"));
    EXPECT_FALSE(id("nodir/x.mp2") == id("nodir/x.mp2")); // no directory: nothing known
}

// ---- Frame table --------------------------------------------------------

TEST(CliFrameLog, RowsCarryOffsetsFromHeadersAndLengthsFromEnds) {
    temp_dir dir;
    // The table is written through an output_file like the encoded stream, so it too appears only
    // after its commit. The log holds a pointer to it, so csv has to outlive the log's use.
    output_file csv;
    std::string error;
    ASSERT_TRUE(csv.open(dir.file("f.csv"), error));
    frame_log log(&csv);
    // Layer I frames with its delay of 545 samples: the first frame and 161
    // samples of the second come before the input; 500 input samples end 107
    // samples before the third frame does.
    log.set_timing(384, 545);
    header_fields h{};
    h.mode = 1;
    for (int i = 0; i < 3; ++i) {
        // The input length becomes known only after two frames are logged, as with a stream whose
        // end is not known in advance. The trim at the end is 3 * 384 - 545 - 500 = 107 samples.
        if (i == 2) log.set_input_samples(500);
        // Only the second frame is padded, which makes it 627 bytes instead of 626. The third
        // frame thus starts at 626 + 627 = 1253, and the (i > 1) term below adds that one byte.
        h.padding = i == 1;
        h.mode_extension = i;
        // A row needs both calls in this order: the header brings the offset and the header
        // fields, and the end of the frame brings its length and time stamp.
        log.on_header(int64_t{626} * i + (i > 1), h);
        frame_info fi{};
        fi.frame_bytes = 626 + (i == 1);
        fi.pts_27mhz = int64_t{705306} * i;
        log.on_end(fi);
    }
    // The log has to hand over its remaining text before the commit puts the file in place; rows
    // flushed later would miss it.
    ASSERT_TRUE(log.flush());
    ASSERT_TRUE(csv.commit(error));
    EXPECT_EQ(log.frames(), 3);
    EXPECT_EQ(log.bytes(), 626 * 3 + 1);
    // The delay of 545 samples is spread over the frames as 384 and then 545 - 384 = 161, which
    // leaves 0 for the third. The whole text is compared, so the column order, the heading and the
    // newline of the last row are fixed as well.
    EXPECT_EQ(read_text(dir.file("f.csv")),
              "index,offset,length,pts_27mhz,padding,mode,mode_extension,trim_start,trim_end\n"
              "0,0,626,0,0,1,0,384,0\n"
              "1,626,627,705306,1,1,1,161,0\n"
              "2,1253,626,1410612,0,1,2,0,107\n");
}

} // namespace
