// Command-line options of lyraenc: the parsed form of argv, the standard's
// bitrate index of each kbit/s value, the preset names and the help text.
// Nothing here touches the encoder library; the options are turned into a
// settings record by stream_plan.hpp, and which settings are allowed is
// always the library's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyracli {

// Process exit codes.
enum exit_status : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_SETTINGS = 2,
    EXIT_IO = 3,
    EXIT_PROBLEMS = 4, // --verify found problems in a stream
};

// The values of mpeg_a_settings::mode.
inline constexpr int MODE_STEREO = 0;
inline constexpr int MODE_JOINT_STEREO = 1;
inline constexpr int MODE_DUAL_CHANNEL = 2;
inline constexpr int MODE_MONO = 3;

struct cli_options {
    // Settings overrides; unset means "take the preset's value".
    std::optional<int> bitrate_kbps;
    std::optional<int> layer;       // 1 or 2
    std::optional<int> mode;        // MODE_*
    std::optional<int> psych_model; // 1 or 2; unset (--psy auto) chooses by bitrate
    std::optional<int> crc;         // --crc 1, --no-crc 0
    std::optional<int> emphasis;    // 0, 1 or 3
    bool copyright = false;
    bool original = false;
    bool private_bit = false;

    int video_type = 0; // 0 when no --preset was given
    std::string preset_name;

    bool check_only = false;
    std::optional<int> resample_hz; // output sample rate asked for

    // Headerless input: signed 16-bit little-endian PCM.
    bool raw = false;
    int raw_rate = 0;
    int raw_channels = 0;

    std::string frames_csv; // --frames FILE, empty when not asked
    int jobs = 0;           // -j N; 0 when not given
    bool quiet = false;
    bool verbose = false;
    int kernels = 0; // LYRAENC_PARAM_KERNELS: 0 auto, 1 sse2, 2 scalar
    bool help = false;
    bool version = false;

    // --verify FILE...: the inputs are streams to check, not audio to encode.
    bool verify = false;
    bool strict = false; // --strict: with --verify, deviations count as problems

    std::vector<std::string> inputs; // with -j or --check, every positional argument
    std::string output;              // explicit OUTPUT, empty when defaulted
};

struct parse_result {
    bool ok = false;
    std::string error; // one line, without the program name
    cli_options options;
};

// Parses argv[1..argc-1]. The syntax of every value is validated here;
// whether a bitrate is allowed is left to the library's checks.
parse_result parse_arguments(int argc, const char* const* argv);
parse_result parse_arguments(const std::vector<std::string>& args);

// The bitrate index 1..14 of kbps in a layer (1 or 2) at a sample rate (the
// half rates have tables of their own), 0 when the layer has no such rate.
int bitrate_index_for(int layer, int kbps, int sample_rate);
// kbit/s of an index of a layer at a sample rate, 0 when out of range.
int bitrate_kbps_for(int layer, int index, int sample_rate);

// 16000, 22050 and 24000 Hz: the rates of MPEG-2's half-rate extension.
bool is_half_rate(int sample_rate);

// video_type of a preset name (vcd, svcd, dvd, ...), 0 when unknown.
int preset_video_type(std::string_view name);

// The sample rate a format demands, 0 when any of 32000, 44100, 48000 will do
// (or, without a format, a half rate too).
int preset_sample_rate(int video_type);

std::string_view mode_name(int mode);
std::string_view emphasis_name(int emphasis);

// The --help text; at most 24 lines of at most 79 columns.
std::string_view help_text();

} // namespace lyracli
