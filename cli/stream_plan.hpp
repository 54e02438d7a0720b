// From options and the input's properties to the settings record, the
// output sample rate and the output path. The preset record comes from the
// library (lyraEncDefaults) and is passed in, and so is the library's check,
// which decides every "where the format allows it"; this part holds no rule
// of its own.
#pragma once

#include <string>
#include <vector>

#include "lyraenc.h"
#include "options.hpp"

namespace lyracli {

// Answers 0 when the library accepts a record at a sample rate under
// video_type's rules, else the number of problems the library reports (at
// least 1): in the program, lyraEncChkSettings under CHECK_REPORT_ALL with a
// sink that counts.
using settings_check = int32_t (*)(const mpeg_a_settings* settings, int32_t video_type, int32_t sample_rate);

struct stream_plan {
    mpeg_a_settings settings{};
    int video_type = 0;
    int sample_rate = 0;     // output rate in Hz
    int channels = 0;        // coded channels: 1 for mono, else 2
    int psych_model = 0;     // the model the encoder runs: the record's, or 3 through lyraEncSetParam
    bool auto_model = false; // no --psy: the library chooses (lyraEncSetParam's model 0), psych_model names its choice
    int kernels = 0;         // --kernels, given to lyraEncSetParam
    int kbps = 0;            // the stream's kbit/s, or -b's where the layer has no such rate
};

// Layer II without -b at the half rates, kbit/s, with two channels and in
// mono: the lowest bitrate whose mean grade on music (bench/quality.sh, the
// validation set) reaches -1.0, or the top one, 160, where none does.
struct half_rate_default {
    int sample_rate, kbps, mono_kbps;
};
inline constexpr half_rate_default HALF_RATE_DEFAULTS[] = {{24000, 160, 96}, {22050, 160, 80}, {16000, 128, 64}};

// The output sample rate: --resample, else the rate the preset demands, else
// the input's when the encoder takes it (32000, 44100, 48000, and without a
// preset 16000, 22050, 24000); else, without a preset, an input below 24000 Hz
// goes up to 22050 (multiples of 11025 Hz), 16000 (multiples of 8000) or
// 24000; else 44100 for the 44.1 kHz family (multiples of 11025 Hz), else
// 48000. input_rate 0 (no input known) counts as 48000.
int choose_sample_rate(const cli_options& options, int input_rate);

// The psychoacoustic model of --psy auto (1, 2 or 3) for a record's layer,
// mode and bitrate at a sample rate: the library's own choice for its model 0
// (the table at LYRAENC_PARAM_PSY_MODEL in lyraenc.h), named here for the
// program's messages.
int auto_psych_model(const mpeg_a_settings& s, int sample_rate);

// Whether the format of video_type has any stream in `mode`: the preset's
// record in that mode passes `check` at some bitrate and some sample rate.
// Nothing but the format's rules decides, whatever else the options change.
bool format_allows_mode(const mpeg_a_settings& preset, int video_type, int mode, settings_check check);

// Applies the options to `preset` (the record lyraEncDefaults gave for
// options.video_type). input_channels 0 means unknown and counts as two.
//  - no -m: two channels are coded as joint stereo where the format allows
//    it (format_allows_mode), else in the preset's mode; a mono input gives a
//    mono stream, or the preset's two-channel mode where the format has no
//    mono stream at all;
//  - no -b: Layer I chosen over the preset's Layer II takes 384 kbit/s (192
//    mono); Layer II mono takes 112 kbit/s, or the allowed rate nearest to it
//    (the higher one on a tie); otherwise the preset's index stays. At the
//    half rates Layer I takes 192 kbit/s (96 mono) and Layer II the
//    HALF_RATE_DEFAULTS. Where
//    the options refuse every rate, the rate with the fewest problems is
//    taken (the nearest on a tie), so that a refusal names only what the
//    options got wrong;
//  - no --psy: auto_model, and psych_model names auto_psych_model's choice.
//    Model 3 lies outside the record's range: the record keeps the preset's
//    model and psych_model names 3.
stream_plan plan_stream(const cli_options& options, const mpeg_a_settings& preset, int input_rate, int input_channels,
                        settings_check check);

// kbit/s of every bitrate index that `check` accepts with the rest of `s` as
// it stands, in increasing order.
std::vector<int> allowed_bitrates(const mpeg_a_settings& s, int video_type, int sample_rate, settings_check check);

// INPUT with its extension replaced by .mp2 (.mp1 for Layer I), or with the
// extension appended when it has none. "-" stays "-".
std::string default_output_path(const std::string& input, int layer);

// "Layer II" or "Layer I".
std::string layer_name(int layer);

// The layer's name, with "MPEG-2 " before it at the half rates.
std::string stream_kind(int layer, int sample_rate);

// One line describing a record: "Layer II, joint stereo, 224 kbit/s, 44100 Hz, ...";
// a nonzero model names the model the encoder runs instead of the record's,
// a nonzero kbps the bitrate asked for where the record has no index for it.
std::string describe_settings(const mpeg_a_settings& s, int sample_rate, int model = 0, int kbps = 0);

// "224 kbit/s", "64, 96 or 112 kbit/s": a list of rates in words.
std::string rates_text(const std::vector<int>& kbps);

} // namespace lyracli
