// From options and the input's properties to the settings record, the
// output sample rate and the output path. The preset record itself comes from
// the library (lyraEncDefaults) and is passed in, so this part links without it.
#pragma once

#include <string>

#include "lyraenc.h"
#include "options.hpp"

namespace lyracli {

struct stream_plan {
    mpeg_a_settings settings{};
    int video_type = 0;
    int sample_rate = 0; // output rate in Hz
    int channels = 0;    // coded channels: 1 for mono, else 2
};

// The output sample rate: --resample, else the rate the preset demands, else
// the input's when the encoder takes it (32000, 44100, 48000), else 44100 for
// the 44.1 kHz family (multiples of 11025 Hz), else 48000. input_rate 0 (no
// input known) counts as 48000.
int choose_sample_rate(const cli_options& options, int input_rate);

// Applies the options to `preset` (the record lyraEncDefaults gave for
// options.video_type). input_channels 0 means unknown and counts as two.
//  - no -m: a mono input gives a mono stream, anything else the preset's mode;
//  - no -b: Layer I chosen over the preset's Layer II takes 384 kbit/s
//    (192 mono); a mono SVCD or DVD stream takes 192 kbit/s, the top of those
//    formats' mono range; otherwise the preset's index stays.
stream_plan plan_stream(const cli_options& options, const mpeg_a_settings& preset, int input_rate,
                        int input_channels);

// INPUT with its extension replaced by .mp2 (.mp1 for Layer I), or with the
// extension appended when it has none. "-" stays "-".
std::string default_output_path(const std::string& input, int layer);

// One line describing a record: "Layer II, joint stereo, 224 kbit/s, 44100 Hz, ...".
std::string describe_settings(const mpeg_a_settings& s, int sample_rate);

} // namespace lyracli
