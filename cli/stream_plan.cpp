#include "stream_plan.hpp"

#include <algorithm>
#include <cstdlib>

#include "settings/model_choice.hpp"

namespace lyracli {
namespace {

constexpr int LAYER2_MONO_KBPS = 112;

// Layer II without -b at a half rate, kbit/s (see plan_stream).
int half_rate_default_kbps(int sample_rate, bool mono) {
    for (const half_rate_default& d : HALF_RATE_DEFAULTS)
        if (d.sample_rate == sample_rate) return mono ? d.mono_kbps : d.kbps;
    return 0;
}

// The bitrate index a record takes without -b (see plan_stream).
int default_bitrate_index(const mpeg_a_settings& s, const mpeg_a_settings& preset, int video_type, int sample_rate,
                          settings_check check) {
    const bool mono = s.mode == MODE_MONO;
    if (is_half_rate(sample_rate)) {
        if (s.layer == 1) return bitrate_index_for(1, mono ? 96 : 192, sample_rate);
        return bitrate_index_for(2, half_rate_default_kbps(sample_rate, mono), sample_rate);
    }
    if (s.layer == 1 && preset.layer != 1) return bitrate_index_for(1, mono ? 192 : 384, sample_rate);
    if (s.layer != 2 || !mono) return preset.bitrate_index;
    // The rates come in increasing order, so a tie goes to the higher one.
    int best = LAYER2_MONO_KBPS;
    bool found = false;
    for (int kbps : allowed_bitrates(s, video_type, sample_rate, check)) {
        if (!found || std::abs(kbps - LAYER2_MONO_KBPS) <= std::abs(best - LAYER2_MONO_KBPS)) best = kbps;
        found = true;
    }
    return bitrate_index_for(2, best, sample_rate);
}

} // namespace

int choose_sample_rate(const cli_options& options, int input_rate) {
    if (options.resample_hz) return *options.resample_hz;
    if (const int demanded = preset_sample_rate(options.video_type); demanded != 0) return demanded;
    if (input_rate == 32000 || input_rate == 44100 || input_rate == 48000) return input_rate;
    // The half rates only where no format's rules apply: DVB and DVHS take
    // the full rates alone.
    if (options.video_type == 0 && input_rate > 0 && input_rate <= 24000) {
        if (is_half_rate(input_rate)) return input_rate;
        if (input_rate % 11025 == 0) return 22050;
        if (input_rate % 8000 == 0) return 16000;
        return 24000;
    }
    if (input_rate > 0 && input_rate % 11025 == 0) return 44100;
    return 48000;
}

int auto_psych_model(const mpeg_a_settings& s, int sample_rate) {
    const int channels = s.mode == MODE_MONO ? 1 : 2;
    return lyra::auto_psych_model(s.layer, sample_rate, s.mode,
                                  bitrate_kbps_for(s.layer, s.bitrate_index, sample_rate) / channels);
}

bool format_allows_mode(const mpeg_a_settings& preset, int video_type, int mode, settings_check check) {
    mpeg_a_settings t = preset;
    t.mode = mode;
    for (int rate : {32000, 44100, 48000}) {
        for (int index = 1; index <= 14; ++index) {
            t.bitrate_index = index;
            if (check(&t, video_type, rate) == 0) return true;
        }
    }
    return false;
}

namespace {

// The bitrate indices to try for a record, best first: -b's alone, else the
// default and then every other index by its distance from the default in
// kbit/s (the higher rate first on a tie).
std::vector<int> bitrate_candidates(const cli_options& options, const mpeg_a_settings& t, const mpeg_a_settings& preset,
                                    int video_type, int sample_rate, settings_check check) {
    if (options.bitrate_kbps) return {bitrate_index_for(t.layer, *options.bitrate_kbps, sample_rate)};
    const int preferred = default_bitrate_index(t, preset, video_type, sample_rate, check);
    const int preferred_kbps = bitrate_kbps_for(t.layer, preferred, sample_rate);
    std::vector<int> others;
    for (int index = 14; index >= 1; --index)
        if (index != preferred) others.push_back(index);
    std::stable_sort(others.begin(), others.end(), [&](int a, int b) {
        return std::abs(bitrate_kbps_for(t.layer, a, sample_rate) - preferred_kbps) <
               std::abs(bitrate_kbps_for(t.layer, b, sample_rate) - preferred_kbps);
    });
    others.insert(others.begin(), preferred);
    return others;
}

} // namespace

stream_plan plan_stream(const cli_options& options, const mpeg_a_settings& preset, int input_rate, int input_channels,
                        settings_check check) {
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

    // The mode: -m's, else the first of the preferred modes that the format
    // has at all, whatever the other options say.
    int mode = input_channels == 1 ? MODE_MONO : MODE_JOINT_STEREO;
    if (options.mode)
        mode = *options.mode;
    else if (!format_allows_mode(preset, plan.video_type, mode, check) &&
             format_allows_mode(preset, plan.video_type, preset.mode, check))
        mode = preset.mode;
    s.mode = mode;
    // The bitrate: the first the library accepts; when it accepts none, the
    // first with the fewest problems, so that the refusal is about the
    // options the user gave and not about a default taken for them.
    mpeg_a_settings chosen = s;
    int fewest = -1;
    for (int index : bitrate_candidates(options, s, preset, plan.video_type, plan.sample_rate, check)) {
        mpeg_a_settings t = s;
        t.bitrate_index = index;
        const int problems = check(&t, plan.video_type, plan.sample_rate);
        if (fewest < 0 || problems < fewest) {
            chosen = t;
            fewest = problems;
        }
        if (fewest == 0) break;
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
    plan.kbps =
        options.bitrate_kbps ? *options.bitrate_kbps : bitrate_kbps_for(s.layer, s.bitrate_index, plan.sample_rate);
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
        if (check(&probe, video_type, sample_rate) == 0) kbps.push_back(bitrate_kbps_for(s.layer, index, sample_rate));
    }
    return kbps;
}

std::string layer_name(int layer) {
    return layer == 1 ? "Layer I" : layer == 2 ? "Layer II" : "Layer " + std::to_string(layer);
}

std::string stream_kind(int layer, int sample_rate) {
    return (is_half_rate(sample_rate) ? "MPEG-2 " : "") + layer_name(layer);
}

std::string describe_settings(const mpeg_a_settings& s, int sample_rate, int model, int asked_kbps) {
    std::string text = stream_kind(s.layer, sample_rate) + ", ";
    text += mode_name(s.mode);
    const int kbps = asked_kbps != 0 ? asked_kbps : bitrate_kbps_for(s.layer, s.bitrate_index, sample_rate);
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

std::string rates_text(const std::vector<int>& kbps) {
    std::string text;
    for (size_t i = 0; i < kbps.size(); ++i) {
        if (i > 0) text += i + 1 == kbps.size() ? " or " : ", ";
        text += std::to_string(kbps[i]);
    }
    return text + " kbit/s";
}

} // namespace lyracli
