#include "stream_plan.hpp"

#include <cstdlib>

#include "settings/model_choice.hpp"

namespace lyracli {
namespace {

constexpr int LAYER2_MONO_KBPS = 112;

// The bitrate index a record takes without -b (see plan_stream).
int default_bitrate_index(const mpeg_a_settings& s, const mpeg_a_settings& preset, int video_type, int sample_rate,
                          settings_check check) {
    const bool mono = s.mode == MODE_MONO;
    if (s.layer == 1 && preset.layer != 1) return bitrate_index_for(1, mono ? 192 : 384);
    if (s.layer != 2 || !mono) return preset.bitrate_index;
    // The rates come in increasing order, so a tie goes to the higher one.
    int best = LAYER2_MONO_KBPS;
    bool found = false;
    for (int kbps : allowed_bitrates(s, video_type, sample_rate, check)) {
        if (!found || std::abs(kbps - LAYER2_MONO_KBPS) <= std::abs(best - LAYER2_MONO_KBPS)) best = kbps;
        found = true;
    }
    return bitrate_index_for(2, best);
}

} // namespace

int choose_sample_rate(const cli_options& options, int input_rate) {
    if (options.resample_hz) return *options.resample_hz;
    if (const int demanded = preset_sample_rate(options.video_type); demanded != 0) return demanded;
    if (input_rate == 32000 || input_rate == 44100 || input_rate == 48000) return input_rate;
    if (input_rate > 0 && input_rate % 11025 == 0) return 44100;
    return 48000;
}

int auto_psych_model(const mpeg_a_settings& s, int sample_rate) {
    const int channels = s.mode == MODE_MONO ? 1 : 2;
    return lyra::auto_psych_model(s.layer, sample_rate, s.mode, bitrate_kbps_for(s.layer, s.bitrate_index) / channels);
}

stream_plan plan_stream(const cli_options& options, const mpeg_a_settings& preset, int input_rate,
                        int input_channels, settings_check check) {
    stream_plan plan;
    plan.video_type = options.video_type;
    plan.sample_rate = choose_sample_rate(options, input_rate);
    mpeg_a_settings s = preset;
    if (options.layer) s.layer = *options.layer;
    if (options.crc) s.crc = *options.crc;
    if (options.emphasis) s.emphasis = *options.emphasis;
    if (options.copyright) s.copyright = 1;
    if (options.original) s.original = 1;
    if (options.private_bit) s.private_bit = 1;

    // The modes to try, best first: the first that the library accepts wins.
    // When none is accepted the first stays, so that the refusal is
    // explained for the mode the user would have had.
    std::vector<int> modes;
    if (options.mode) {
        modes = {*options.mode};
    } else if (input_channels == 1) {
        modes = {MODE_MONO};
        if (!options.bitrate_kbps) modes.push_back(preset.mode);
    } else {
        modes = {MODE_JOINT_STEREO, preset.mode};
    }
    mpeg_a_settings chosen{};
    for (size_t k = 0; k < modes.size(); ++k) {
        mpeg_a_settings t = s;
        t.mode = modes[k];
        t.bitrate_index = options.bitrate_kbps
                              ? bitrate_index_for(t.layer, *options.bitrate_kbps)
                              : default_bitrate_index(t, preset, plan.video_type, plan.sample_rate, check);
        if (k == 0) chosen = t;
        if (check(&t, plan.video_type, plan.sample_rate) == 0) {
            chosen = t;
            break;
        }
    }
    s = chosen;
    plan.auto_model = !options.psych_model;
    plan.psych_model = options.psych_model ? *options.psych_model : auto_psych_model(s, plan.sample_rate);
    plan.kernels = options.kernels;
    // Model 3 lies outside the record's range: the record keeps the preset's
    // model and the encoder is told through lyraEncSetParam.
    if (plan.psych_model != 3) s.psych_model = plan.psych_model;

    plan.settings = s;
    plan.channels = s.mode == MODE_MONO ? 1 : 2;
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

std::vector<int> allowed_bitrates(const mpeg_a_settings& s, int video_type, int sample_rate, settings_check check) {
    std::vector<int> kbps;
    mpeg_a_settings probe = s;
    for (int index = 1; index <= 14; ++index) {
        probe.bitrate_index = index;
        if (check(&probe, video_type, sample_rate) == 0) kbps.push_back(bitrate_kbps_for(s.layer, index));
    }
    return kbps;
}

std::string layer_name(int layer) {
    return layer == 1 ? "Layer I" : layer == 2 ? "Layer II" : "Layer " + std::to_string(layer);
}

std::string describe_settings(const mpeg_a_settings& s, int sample_rate, int model) {
    std::string text = layer_name(s.layer) + ", ";
    text += mode_name(s.mode);
    const int kbps = bitrate_kbps_for(s.layer, s.bitrate_index);
    text += ", " + (kbps ? std::to_string(kbps) + " kbit/s" : "bitrate index " + std::to_string(s.bitrate_index));
    text += ", " + std::to_string(sample_rate) + " Hz";
    text += ", model " + std::to_string(model != 0 ? model : s.psych_model);
    text += s.crc ? ", CRC" : ", no CRC";
    if (s.emphasis != 0) text += ", emphasis " + std::string(emphasis_name(s.emphasis));
    if (s.copyright) text += ", copyright";
    if (s.original) text += ", original";
    if (s.private_bit) text += ", private";
    return text;
}

} // namespace lyracli
