/*
 * Turns the command line into a checked set of options, and holds the small lookups for bitrates,
 * presets and names. parse_arguments gives the arguments to a parser, whose run walks them from
 * left to right, finds each option in the tables and lets apply convert and store its value.
 * finish then checks what only the whole line can tell, such as options that exclude each other,
 * and hands --verify runs to finish_verify. The first error ends the parse through fail; result.ok
 * is set to true only at the end of a successful path.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "audio_input.hpp"
#include "bitrates.hpp"
#include "lyraenc.h"

namespace lyracli {
namespace {

struct preset_entry {
    std::string_view name;
    int video_type;
};

// The error for an unknown preset lists the names in this order. The help text and
// preset_sample_rate do not read this table, so a new preset needs a change there too, and its
// type must not be 0, which stands for not found.
constexpr std::array<preset_entry, 11> presets = {{
    {"vcd", VIDEO_TYPE_VCD},
    {"svcd", VIDEO_TYPE_SVCD},
    {"dvd", VIDEO_TYPE_DVD},
    {"dvd-b", VIDEO_TYPE_DVD_B},
    {"dvd-c", VIDEO_TYPE_DVD_C},
    {"dvd-d", VIDEO_TYPE_DVD_D},
    {"dvb", VIDEO_TYPE_DVB},
    {"micromv", VIDEO_TYPE_MICROMV},
    {"dvhs", VIDEO_TYPE_DVHS},
    {"hdv", VIDEO_TYPE_HDV},
    {"hdv-b", VIDEO_TYPE_HDV_B},
}};

// The help text, the option names and their table keep their layout.
// clang-format off
constexpr std::string_view help =
    "Usage: lyraenc [options] INPUT [OUTPUT]\n"
    "       lyraenc [options] -j N INPUT...   N at a time, outputs beside the inputs\n"
    "       lyraenc --verify [--strict] FILE...  check MPEG streams of any encoder\n"
    "Encode WAV, AIFF, FLAC, Ogg or raw audio to MPEG-1 (MPEG-2 at 16 to 24 kHz)\n"
    "Layer II (.mp2) or I (.mp1). OUTPUT: INPUT with the new extension, '-' stdio.\n"
    "  -b, --bitrate KBPS  default: preset's (224), mono 112; Layer I 384 (mono 192)\n"
    "     Layer II, two channels: 64 96 112 128 160 192 224 256 320 384\n"
    "     Layer II, mono:         32 48 56 64 80 96 112 128 160 192\n"
    "     Layer I: 128 to 448 (mono 96 to 448) in steps of 32\n"
    "     16 to 24 kHz, any mode: Layer II 8 to 160, Layer I 32 to 256 (manual)\n"
    "  -l, --layer 1|2     layer (default 2)          -a, --downmix  as -m mono\n"
    "  -m, --mode MODE     stereo, joint, dual, mono, auto (s j d m a); auto: joint\n"
    "                      where the preset allows it, else stereo; mono input: mono\n"
    "      --psy auto|1|2|3 psychoacoustic model, 3 is lyraenc's own (auto: manual)\n"
    "  -p, --crc, --no-crc CRC-16 in every frame (default off; on for most presets)\n"
    "  -e, --emphasis E    none, 50/15, ccitt (n 5 c)  -c, --copyright  --original\n"
    "      --preset P      vcd svcd dvd dvd-b dvd-c dvd-d dvb micromv dvhs hdv hdv-b\n"
    "      --check         the settings only  --private  --kernels auto|sse2|scalar\n"
    "      --resample HZ   32000, 44100, 48000 or (MPEG-2) 16000, 22050, 24000 Hz;\n"
    "                      default: the preset's, else the input's or the nearest\n"
    "      --raw --rate HZ --channels N   input is headerless signed 16-bit LE PCM\n"
    "      --frames FILE   write one CSV row per frame (offset, length, pts, ...)\n"
    "  -q, --quiet  no progress  -v, --verbose  encoder notes  -h, --help  --version\n"
    "Exit: 0 done, 1 usage, 2 settings refused, 3 I/O error, 4 stream problems.\n";

// Names what an option does, not how it is spelled: --crc and --protect share OPT_CRC. A new id
// needs a case in parser::apply, or using it ends in the internal error there.
enum option_id {
    OPT_BITRATE, OPT_LAYER, OPT_MODE, OPT_PSY, OPT_CRC, OPT_NO_CRC, OPT_EMPHASIS,
    OPT_COPYRIGHT, OPT_ORIGINAL, OPT_PRIVATE, OPT_PRESET, OPT_CHECK, OPT_RESAMPLE,
    OPT_RAW, OPT_RATE, OPT_CHANNELS, OPT_FRAMES, OPT_JOBS, OPT_QUIET, OPT_VERBOSE,
    OPT_HELP, OPT_VERSION, OPT_KERNELS,
    OPT_VERIFY, OPT_STRICT,
    OPT_DOWNMIX, OPT_NON_ORIGINAL,
};

// One spelling of an option. takes_value decides whether run uses up the next argument, so a wrong
// entry would turn a file name into a value or a value into an INPUT.
struct option_spec {
    std::string_view long_name; // without "--"; empty when there is none
    char short_name;            // 0 when there is none
    bool takes_value;
    option_id id;
};

// find_spec takes the first match from the top, so a name or letter entered twice would hide the
// later entry.
constexpr std::array<option_spec, 25> option_specs = {{
    {"bitrate", 'b', true, OPT_BITRATE},
    {"layer", 'l', true, OPT_LAYER},
    {"mode", 'm', true, OPT_MODE},
    {"psy", 0, true, OPT_PSY},
    {"kernels", 0, true, OPT_KERNELS},
    {"crc", 'p', false, OPT_CRC},
    {"no-crc", 0, false, OPT_NO_CRC},
    {"emphasis", 'e', true, OPT_EMPHASIS},
    {"copyright", 'c', false, OPT_COPYRIGHT},
    {"original", 0, false, OPT_ORIGINAL},
    {"private", 0, false, OPT_PRIVATE},
    {"preset", 0, true, OPT_PRESET},
    {"check", 0, false, OPT_CHECK},
    {"resample", 0, true, OPT_RESAMPLE},
    {"raw", 0, false, OPT_RAW},
    {"rate", 0, true, OPT_RATE},
    {"channels", 0, true, OPT_CHANNELS},
    {"frames", 0, true, OPT_FRAMES},
    {"jobs", 'j', true, OPT_JOBS},
    {"quiet", 'q', false, OPT_QUIET},
    {"verbose", 'v', false, OPT_VERBOSE},
    {"help", 'h', false, OPT_HELP},
    {"version", 0, false, OPT_VERSION}, // -V only alone: see parser::run
    {"verify", 0, false, OPT_VERIFY},
    {"strict", 0, false, OPT_STRICT},
}};
// clang-format on

// twolame's spellings of what lyraenc does too, with twolame's meaning.
constexpr option_spec twolame_specs[] = {
    {"protect", 0, false, OPT_CRC},
    {"deemphasis", 0, true, OPT_EMPHASIS},
    {"downmix", 'a', false, OPT_DOWNMIX},
    {"non-original", 'o', false, OPT_NON_ORIGINAL}, // lyraenc's default
};

// twolame's options for what lyraenc does not do: each is answered with
// what lyraenc does instead, and the run stops.
struct foreign_option {
    // An entry is reached only when find_spec finds nothing. The two texts are parts of a
    // sentence: foreign_text puts the first after "is twolame's" and the second, which starts with
    // a verb, after "lyraenc".
    std::string_view long_name;
    char short_name;
    std::string_view what;    // in twolame
    std::string_view instead; // what lyraenc does
};

constexpr std::string_view constant_bitrate = "writes constant-bitrate streams, choose one with -b";
constexpr std::string_view talk_levels = "has -q (quiet) and -v (verbose)";
constexpr foreign_option foreign_options[] = {
    {"vbr-level", 'V', "VBR level", constant_bitrate},
    {"vbr", 0, "VBR switch", constant_bitrate},
    {"max-bitrate", 'B', "VBR upper bitrate", constant_bitrate},
    {"quick", 0, "psychoacoustic shortcut", "runs its psychoacoustic model on every frame"},
    {"scale", 0, "input scaling", "encodes the input at its own level"},
    {"scale-l", 0, "input scaling", "encodes the input at its own level"},
    {"scale-r", 0, "input scaling", "encodes the input at its own level"},
    {"byte-swap", 'x', "byte swap", "takes the byte order from the file's header (--raw: little-endian)"},
    {"swap-channels", 'g', "channel swap", "keeps the channels in the input's order"},
    {"talkativity", 't', "talkativity", talk_levels},
    {"brief", 0, "talkativity 1", talk_levels},
    {"padding", 'd', "padding switch", "pads a frame wherever the mean bitrate needs it"},
    {"ath", 0, "ATH level", "leaves the threshold in quiet to its psychoacoustic models (--psy)"},
};

// "lyraenc: -V is twolame's VBR level; lyraenc writes constant-bitrate ..."
// (the program's name is added where the line is printed).
std::string foreign_text(const std::string& typed, const foreign_option& f) {
    return typed + " is twolame's " + std::string(f.what) + "; lyraenc " + std::string(f.instead);
}

bool is_existing_path(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A whole decimal number in [lo, hi], nothing else.
bool parse_int(std::string_view text, int lo, int hi, int& out) {
    // The length limit counts leading zeros: 0224 is 224, but eleven digits are refused whatever
    // their value. An empty text would otherwise pass through the loop as 0.
    if (text.empty() || text.size() > 10) return false;
    long value = 0;
    for (char c : text) {
        // Digits only, so a sign, a space, a decimal point or a unit as in 192k makes the whole
        // text invalid. out is written only on success.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < lo || value > hi) return false;
    out = static_cast<int>(value);
    return true;
}

// Error messages name the long option even if the short one was typed, so -b x is reported as
// --bitrate.
std::string option_label(const option_spec& spec) {
    if (!spec.long_name.empty()) return "--" + std::string(spec.long_name);
    return std::string("-") + spec.short_name;
}

// Holds the state of one parse and serves for one command line. Methods that can fail return false
// once fail has stored the message, and their callers within the class pass that false straight
// on.
class parser {
  public:
    parse_result result;

    // Checks the form of one value and stores it; flags come with an empty value. Options are
    // applied as they are read, so the last one counts: --crc --no-crc ends with 0. Whether the
    // settings fit together is not checked here: -b 225 passes, although no layer has that
    // bitrate.
    bool apply(const option_spec& spec, std::string_view value) {
        cli_options& o = result.options;
        const std::string label = option_label(spec);
        int n = 0;
        switch (spec.id) {
        case OPT_BITRATE:
            if (!parse_int(value, 1, 100000, n))
                return fail(label + ": '" + std::string(value) + "' is not a bitrate in kbit/s");
            o.bitrate_kbps = n;
            return true;
        case OPT_LAYER:
            if (!parse_int(value, 1, 2, n))
                return fail("-l, --layer: the layer is 1 or 2, not '" + std::string(value) +
                            "' (twolame's -l, the ATH level, lyraenc does not have)");
            o.layer = n;
            return true;
        // auto clears the optional, which also undoes an earlier -m or -a, and so leaves the mode
        // undecided at this stage.
        case OPT_MODE:
            // The long names, or twolame's one-letter ones.
            if (value == "stereo" || value == "s")
                o.mode = MODE_STEREO;
            else if (value == "joint" || value == "j")
                o.mode = MODE_JOINT_STEREO;
            else if (value == "dual" || value == "d")
                o.mode = MODE_DUAL_CHANNEL;
            else if (value == "mono" || value == "m")
                o.mode = MODE_MONO;
            else if (value == "auto" || value == "a")
                o.mode.reset();
            else
                return fail(label + ": mode must be stereo, joint, dual, mono or auto (s, j, d, m, a), not '" +
                            std::string(value) + "'");
            return true;
        case OPT_PSY:
            if (value == "auto")
                o.psych_model.reset();
            else if (parse_int(value, 1, 3, n))
                o.psych_model = n;
            else
                return fail(label + ": model must be auto, 1, 2 or 3, not '" + std::string(value) + "'");
            return true;
        case OPT_KERNELS:
            if (value == "auto")
                o.kernels = 0;
            else if (value == "sse2")
                o.kernels = 1;
            else if (value == "scalar")
                o.kernels = 2;
            else
                return fail(label + ": kernels must be auto, sse2 or scalar, not '" + std::string(value) + "'");
            return true;
        case OPT_CRC: o.crc = 1; return true;
        case OPT_NO_CRC: o.crc = 0; return true;
        // The numbers are the codes of the emphasis field in the MPEG audio frame header, where 2
        // is reserved, so ccitt is 3. emphasis_name turns the same numbers back into names.
        case OPT_EMPHASIS:
            // The names, or twolame's letters.
            if (value == "none" || value == "n")
                o.emphasis = 0;
            else if (value == "50/15" || value == "5")
                o.emphasis = 1;
            else if (value == "ccitt" || value == "c")
                o.emphasis = 3;
            else
                return fail(label + ": emphasis must be none, 50/15 or ccitt (n, 5, c), not '" + std::string(value) +
                            "'");
            return true;
        case OPT_COPYRIGHT: o.copyright = true; return true;
        case OPT_ORIGINAL: o.original = true; return true;
        case OPT_PRIVATE: o.private_bit = true; return true;
        case OPT_PRESET: {
            // 0 means unknown. The names in the error are collected from the table, so that list
            // follows any change there.
            const int vt = preset_video_type(value);
            if (vt == 0) {
                std::string names;
                for (const auto& p : presets)
                    names += (names.empty() ? "" : ", ") + std::string(p.name);
                return fail(label + ": unknown preset '" + std::string(value) + "'; known: " + names);
            }
            o.video_type = vt;
            o.preset_name = std::string(value);
            return true;
        }
        case OPT_CHECK: o.check_only = true; return true;
        case OPT_RESAMPLE:
            if (!parse_int(value, 1, 1000000, n))
                return fail(label + ": '" + std::string(value) + "' is not a sample rate in Hz");
            o.resample_hz = n;
            return true;
        case OPT_RAW: o.raw = true; return true;
        case OPT_RATE:
            if (!parse_int(value, min_input_rate, max_input_rate, n))
                return fail(label + ": '" + std::string(value) + "' is not an input sample rate (" +
                            std::to_string(min_input_rate) + " to " + std::to_string(max_input_rate) + " Hz)");
            o.raw_rate = n;
            return true;
        case OPT_CHANNELS:
            if (!parse_int(value, 1, 64, n))
                return fail(label + ": channels must be 1 to 64, not '" + std::string(value) + "'");
            o.raw_channels = n;
            return true;
        case OPT_FRAMES:
            if (value.empty()) return fail(label + ": needs a file name");
            o.frames_csv = std::string(value);
            return true;
        case OPT_JOBS:
            // At least 1, because jobs above 0 is how finish knows that -j was given, and even -j
            // 1 changes what a second file name means.
            if (!parse_int(value, 1, 1024, n))
                return fail("-j: needs a number of jobs from 1 to 1024, not '" + std::string(value) + "'");
            o.jobs = n;
            return true;
        case OPT_QUIET: o.quiet = true; return true;
        case OPT_VERBOSE: o.verbose = true; return true;
        case OPT_HELP: o.help = true; return true;
        case OPT_VERSION: o.version = true; return true;
        case OPT_VERIFY: o.verify = true; return true;
        case OPT_STRICT: o.strict = true; return true;
        case OPT_DOWNMIX: o.mode = MODE_MONO; return true;
        case OPT_NON_ORIGINAL: o.original = false; return true;
        }
        // Reached only by an id without a case. The switch has no default, so a compiler that
        // checks enum switches can report the gap at build time.
        return fail("internal: unhandled option");
    }

    // The option of lyraenc's or of twolame's spellings that `match` picks.
    template <typename Match> static const option_spec* find_spec(Match match) {
        // lyraenc's own table comes first, so its meaning wins where both have a name or a letter.
        // The pointer leads into a constant table and stays valid after the return.
        for (const auto& s : option_specs)
            if (match(s)) return &s;
        for (const auto& s : twolame_specs)
            if (match(s)) return &s;
        return nullptr;
    }

    // Returns false so that a check can end with a single return statement. A second call would
    // replace the first message, so callers return at once.
    bool fail(std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return false;
    }

    // Sorts the arguments into options, applied at once, and names, which finish interprets after
    // the loop: their meaning depends on -j, --check and --verify, and those may come after the
    // names.
    bool run(const std::vector<std::string>& args) {
        // -V alone is the version; anywhere else it is twolame's VBR level.
        if (args.size() == 1 && args[0] == "-V") {
            result.options.version = true;
            result.ok = true;
            return true;
        }
        std::vector<std::string> positional;
        bool options_done = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // A lone - (stdin or stdout) and an empty argument count as names; finish reports an
            // empty OUTPUT. Past this test arg starts with a dash and has at least two characters,
            // so arg[1] can be read.
            if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
                positional.push_back(arg);
                continue;
            }
            // Everything after -- is a name, so a file called -x.wav can be given. This has to
            // come before the branch for long options, which would look up an empty name.
            if (arg == "--") {
                options_done = true;
                continue;
            }
            if (arg[1] == '-') {
                // --name or --name=value
                std::string_view body = std::string_view(arg).substr(2);
                std::string_view name = body;
                std::optional<std::string_view> inline_value;
                // The cut is at the first =, so --frames=a=b.csv has the value a=b.csv. --frames=
                // has a value too, an empty one; the optional keeps that apart from no value,
                // where the next argument is taken.
                if (const size_t eq = body.find('='); eq != std::string_view::npos) {
                    name = body.substr(0, eq);
                    inline_value = body.substr(eq + 1);
                }
                const option_spec* spec = find_spec([&](const option_spec& s) { return s.long_name == name; });
                if (!spec) {
                    for (const auto& f : foreign_options)
                        if (f.long_name == name) return fail(foreign_text("--" + std::string(name), f));
                    return fail("unknown option '--" + std::string(name) + "'");
                }
                if (!spec->takes_value) {
                    // An error rather than ignored, because --crc=0 would otherwise switch the CRC
                    // on.
                    if (inline_value) return fail("option '--" + std::string(name) + "' takes no value");
                    if (!apply(*spec, {})) return false;
                    continue;
                }
                if (inline_value) {
                    if (!apply(*spec, *inline_value)) return false;
                } else {
                    if (i + 1 >= args.size()) return fail("option '--" + std::string(name) + "' needs a value");
                    // The increment makes the outer loop skip the value. The next argument is
                    // taken whatever it looks like, so --bitrate --crc fails with --crc as a bad
                    // bitrate.
                    if (!apply(*spec, args[++i])) return false;
                }
                continue;
            }
            // -x, -xVALUE, -x VALUE, or grouped flags such as -qv.
            for (size_t k = 1; k < arg.size(); ++k) {
                // One letter at a time: in -qvb192 the flags q and v are applied, and b takes the
                // remaining 192 as its value.
                const char letter = arg[k];
                const option_spec* spec =
                    find_spec([&](const option_spec& s) { return s.short_name != 0 && s.short_name == letter; });
                if (!spec) {
                    for (const auto& f : foreign_options)
                        if (f.short_name != 0 && f.short_name == letter)
                            return fail(foreign_text(std::string("-") + letter, f));
                    return fail(std::string("unknown option '-") + letter + "'");
                }
                if (!spec->takes_value) {
                    if (!apply(*spec, {})) return false;
                    // twolame's "-q 5" (its psychoacoustic shortcut): a number
                    // after lyraenc's -q that names no file is no INPUT.
                    if (spec->id == OPT_QUIET) {
                        // If q ends the argument, the number to look for is the next argument, as
                        // in -q 5; otherwise it is the rest of this one, as in -q5. With nothing
                        // behind it next is empty, which parse_int refuses, so a plain -q passes.
                        const bool last = k + 1 == arg.size();
                        const std::string next =
                            last ? (i + 1 < args.size() ? args[i + 1] : std::string()) : arg.substr(k + 1);
                        int ignored = 0;
                        // Without this check -q 5 in.wav would make 5 the INPUT and in.wav the
                        // OUTPUT. In -q5 the 5 cannot be a name, so the file system is asked only
                        // about a separate argument: -q 5 goes on if something called 5 exists.
                        if (parse_int(next, 0, 1000000, ignored) && (!last || !is_existing_path(next)))
                            return fail(
                                "-q (quiet) takes no value, and '" + next +
                                "' is no file; twolame's -q N, the psychoacoustic shortcut, lyraenc does not have");
                    }
                    continue;
                }
                if (k + 1 < arg.size()) {
                    if (!apply(*spec, std::string_view(arg).substr(k + 1))) return false;
                } else {
                    if (i + 1 >= args.size()) return fail(std::string("option '-") + arg[k] + "' needs a value");
                    if (!apply(*spec, args[++i])) return false;
                }
                // The rest of the argument was the value; without the break -b192 would go on to
                // look for an option called 1.
                break;
            }
        }
        return finish(positional);
    }

    bool finish(std::vector<std::string>& positional) {
        cli_options& o = result.options;
        if (o.help || o.version) {
            // An encode that exits 0 must have written its output.
            if (!positional.empty())
                return fail(std::string(o.help ? "--help" : "--version") + " takes no INPUT: it " +
                            (o.help ? "lists the options" : "shows the version") + " and encodes nothing");
            result.ok = true;
            return true;
        }
        // Comes before the checks on --raw, the jobs and INPUT, which are meant for encoding;
        // finish_verify has its own.
        if (o.verify) return finish_verify(positional);
        if (o.strict) return fail("--strict goes with --verify");
        if (o.raw) {
            if (o.raw_rate == 0 || o.raw_channels == 0) return fail("--raw needs --rate HZ and --channels N");
        } else if (o.raw_rate != 0 || o.raw_channels != 0) {
            return fail("--rate and --channels describe --raw input; use --resample HZ to change the output rate");
        }
        if (o.quiet && o.verbose) return fail("-q and -v exclude each other");
        // With -j or --check every name is an input: -j 1 a.wav b.wav takes both as inputs, while
        // a.wav b.wav alone reads a.wav and names b.wav as the output.
        if (o.jobs > 0 || o.check_only) {
            o.inputs = std::move(positional);
        } else if (positional.size() <= 2) {
            if (!positional.empty()) o.inputs.push_back(positional[0]);
            if (positional.size() == 2) {
                if (positional[1].empty()) return fail("OUTPUT is an empty name: name a file, or '-' for stdout");
                o.output = positional[1];
            }
        } else {
            return fail("more than one INPUT: use -j N to encode several files (outputs go beside the inputs)");
        }
        // --check may go without a file, on the settings alone.
        if (o.inputs.empty() && !o.check_only) return fail("no INPUT given");
        if (o.inputs.size() > 1) {
            for (const auto& in : o.inputs)
                if (in == "-") return fail("'-' (stdin) cannot be one of several inputs");
            if (!o.frames_csv.empty()) return fail("--frames takes one INPUT only");
        }
        if (o.frames_csv == "-" && o.output == "-") return fail("--frames cannot go to stdout when the stream does");
        result.ok = true;
        return true;
    }

    // --verify FILE...: every positional argument is a stream to check; of
    // the other options only --preset (its rules) and --frames (one FILE) apply.
    bool finish_verify(std::vector<std::string>& positional) {
        cli_options& o = result.options;
        // mode and psych_model are optionals and count as given whatever value they hold, while -m
        // auto leaves the mode empty and passes. A new encoder option has to be added here, or
        // --verify would accept it without a word.
        if (o.bitrate_kbps || o.layer || o.mode || o.psych_model || o.crc || o.emphasis || o.copyright || o.original ||
            o.private_bit || o.check_only || o.resample_hz || o.raw || o.raw_rate || o.raw_channels || o.jobs)
            return fail(
                "--verify reads streams: of the other options it takes only --preset, --frames, --strict, -q and -v");
        if (positional.empty()) return fail("--verify needs a FILE to check ('-' for stdin)");
        if (std::count(positional.begin(), positional.end(), "-") > 1) return fail("'-' (stdin) can be read only once");
        if (!o.frames_csv.empty()) {
            if (positional.size() > 1) return fail("--frames takes one FILE only");
            if (o.frames_csv == "-") return fail("--frames cannot go to stdout with --verify");
            // Keeps the CSV from being written over the stream to be checked. positional[0]
            // exists, since an empty list was refused above.
            if (o.frames_csv == positional[0]) return fail(o.frames_csv + ": --frames must name a file of its own");
        }
        o.inputs = std::move(positional);
        result.ok = true;
        return true;
    }
};

} // namespace

parse_result parse_arguments(const std::vector<std::string>& args) {
    parser p;
    p.run(args);
    // A member of a local object is not moved by itself on return, hence the std::move. The bool
    // from run can be dropped because result.ok says the same.
    return std::move(p.result);
}

// argv[0], the program's name, is skipped. With no arguments after it the parse fails for want of
// an INPUT.
parse_result parse_arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return parse_arguments(args);
}

// Tries the 14 usable indices, as 15 is forbidden in MPEG audio, and returns 0 if none has this
// bitrate. MPEG-1 Layer II has 224 kbit/s at index 11; at 24000 Hz, where Layer II ends at 160,
// the same request gives 0.
int bitrate_index_for(int layer, int kbps, int sample_rate) {
    for (int i = 1; i <= 14; ++i)
        if (bitrate_kbps_for(layer, i, sample_rate) == kbps) return i;
    return 0;
}

int bitrate_kbps_for(int layer, int index, int sample_rate) {
    // Index 0, free format, is never used. Which of the others a layer and
    // mode may use is the library's rule.
    if (index < 1) return 0;
    return bitrate_kbps(is_half_rate(sample_rate) ? 0 : 1, layer, index);
}

// These are half of 32000, 44100 and 48000. Any other number, even one that is no MPEG rate,
// returns false and is looked up as MPEG-1 in bitrate_kbps_for.
bool is_half_rate(int sample_rate) {
    return sample_rate == 16000 || sample_rate == 22050 || sample_rate == 24000;
}

// Upper and lower case differ: dvd is found, DVD gives 0, which apply reports as an unknown
// preset.
int preset_video_type(std::string_view name) {
    for (const auto& p : presets)
        if (p.name == name) return p.video_type;
    return 0;
}

// A new preset with a fixed rate needs a case here, or it falls to the default and counts as one
// that leaves the rate open.
int preset_sample_rate(int video_type) {
    switch (video_type) {
    case VIDEO_TYPE_VCD:
    case VIDEO_TYPE_SVCD: return 44100;
    case VIDEO_TYPE_DVD:
    case VIDEO_TYPE_DVD_B:
    case VIDEO_TYPE_DVD_C:
    case VIDEO_TYPE_DVD_D:
    case VIDEO_TYPE_MICROMV:
    case VIDEO_TYPE_HDV:
    case VIDEO_TYPE_HDV_B: return 48000;
    default: // DVB, DVHS and no preset: any rate the encoder takes
        return 0;
    }
}

std::string_view mode_name(int mode) {
    switch (mode) {
    case MODE_STEREO: return "stereo";
    case MODE_JOINT_STEREO: return "joint stereo";
    case MODE_DUAL_CHANNEL: return "dual channel";
    case MODE_MONO: return "mono";
    default: return "?";
    }
}

// Reads the codes that apply stores for --emphasis; the reserved 2 gives a question mark.
std::string_view emphasis_name(int emphasis) {
    switch (emphasis) {
    case 0: return "none";
    case 1: return "50/15";
    case 3: return "ccitt";
    default: return "?";
    }
}

std::string_view help_text() {
    return help;
}

} // namespace lyracli
