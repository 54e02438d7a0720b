#include "stream_plan.hpp"

namespace lyracli {
namespace {

bool is_svcd_or_dvd(int video_type) {
    return video_type == 3 || video_type == 4 || video_type == 13 || video_type == 14 || video_type == 15;
}

} // namespace

int choose_sample_rate(const cli_options& options, int input_rate) {
    if (options.resample_hz) return *options.resample_hz;
    if (const int demanded = preset_sample_rate(options.video_type); demanded != 0) return demanded;
    if (input_rate == 32000 || input_rate == 44100 || input_rate == 48000) return input_rate;
    if (input_rate > 0 && input_rate % 11025 == 0) return 44100;
    return 48000;
}

stream_plan plan_stream(const cli_options& options, const mpeg_a_settings& preset, int input_rate,
                        int input_channels) {
    stream_plan plan;
    plan.video_type = options.video_type;
    mpeg_a_settings s = preset;

    if (options.mode) s.mode = *options.mode;
    else if (input_channels == 1) s.mode = 3;
    if (options.layer) s.layer = *options.layer;
    if (options.psych_model) s.psych_model = *options.psych_model;
    if (options.crc) s.crc = *options.crc;
    if (options.emphasis) s.emphasis = *options.emphasis;
    if (options.copyright) s.copyright = 1;
    if (options.original) s.original = 1;
    if (options.private_bit) s.private_bit = 1;

    const bool mono = s.mode == 3;
    if (options.bitrate_kbps) {
        s.bitrate_index = bitrate_index_for(s.layer, *options.bitrate_kbps);
    } else if (s.layer == 1 && preset.layer != 1) {
        // The preset's index means a Layer II rate; pick the usual Layer I one.
        s.bitrate_index = bitrate_index_for(1, mono ? 192 : 384);
    } else if (mono && is_svcd_or_dvd(options.video_type) && s.bitrate_index > 10) {
        s.bitrate_index = 10; // 192 kbit/s
    }

    plan.settings = s;
    plan.sample_rate = choose_sample_rate(options, input_rate);
    plan.channels = mono ? 1 : 2;
    return plan;
}

std::string default_output_path(const std::string& input, int layer) {
    if (input == "-") return "-";
    const char* ext = layer == 1 ? ".mp1" : ".mp2";
    const size_t slash = input.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.find_last_of('.');
    // A leading dot (".hidden") names the file, it is no extension.
    if (dot == std::string::npos || dot <= base) return input + ext;
    return input.substr(0, dot) + ext;
}

std::string describe_settings(const mpeg_a_settings& s, int sample_rate) {
    std::string text = s.layer == 1 ? "Layer I" : s.layer == 2 ? "Layer II" : "Layer " + std::to_string(s.layer);
    text += ", ";
    text += mode_name(s.mode);
    const int kbps = bitrate_kbps_for(s.layer, s.bitrate_index);
    text += ", " + (kbps ? std::to_string(kbps) + " kbit/s" : "bitrate index " + std::to_string(s.bitrate_index));
    text += ", " + std::to_string(sample_rate) + " Hz";
    text += ", model " + std::to_string(s.psych_model);
    text += s.crc ? ", CRC" : ", no CRC";
    if (s.emphasis != 0) text += ", emphasis " + std::string(emphasis_name(s.emphasis));
    if (s.copyright) text += ", copyright";
    if (s.original) text += ", original";
    if (s.private_bit) text += ", private";
    return text;
}

} // namespace lyracli
