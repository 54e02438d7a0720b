/*
 * Adapts C calls to the lyracli planning code, copying its C++ results into caller-owned structs
 * and text and keeping no state between calls. The settings record that planning fills is the kind
 * the bitrate and description calls read.
 */
#include "plan_bridge.h"

#include <cstring>
#include <string>

#include "options.hpp"
#include "stream_plan.hpp"

namespace {

// Cuts text that does not fit: with size 8, a 10-character string keeps 7 bytes plus the
// terminator. Size 0 writes nothing.
void copy_out(const std::string& s, char* text, size_t size) {
    if (size == 0) return;
    const size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(text, s.data(), n);
    text[n] = '\0';
}

} // namespace

extern "C" void lyragst_plan_stream(const lyragst_request* request, int32_t sample_rate, int32_t channels,
                                    lyragst_plan* plan) {
    lyracli::cli_options o;
    o.video_type = request->video_type;
    if (request->bitrate_kbps > 0) o.bitrate_kbps = request->bitrate_kbps;
    o.layer = request->layer;
    // Tests >= 0, unlike bitrate and model, because 0 is a real choice here (stereo), as it is for
    // crc (off).
    if (request->mode >= 0) o.mode = request->mode;
    if (request->psych_model > 0) o.psych_model = request->psych_model;
    if (request->crc >= 0) o.crc = request->crc;
    if (request->emphasis != 0) o.emphasis = request->emphasis;
    o.copyright = request->copyright != 0;
    o.original = request->original != 0;
    o.private_bit = request->private_bit != 0;
    o.resample_hz = sample_rate;

    mpeg_a_settings preset;
    lyraEncDefaults(&preset, o.video_type);
    const lyracli::stream_plan p = lyracli::plan_stream(o, preset, sample_rate, channels, &lyraEncCheckSettings);
    plan->settings = p.settings;
    // Kept apart from the settings because their psych_model field accepts only 1 or 2, while this
    // may be 3.
    plan->psych_model = p.psych_model;
    plan->channels = p.channels;
}

extern "C" int32_t lyragst_preset_sample_rate(int32_t video_type) {
    return lyracli::preset_sample_rate(video_type);
}

// The rate matters: Layer II index 8 is 128 kbit/s at 48000 Hz but 64 at 24000.
extern "C" int32_t lyragst_bitrate_kbps(const mpeg_a_settings* settings, int32_t sample_rate) {
    return lyracli::bitrate_kbps_for(settings->layer, settings->bitrate_index, sample_rate);
}

extern "C" void lyragst_allowed_bitrates(const mpeg_a_settings* settings, int32_t video_type, int32_t sample_rate,
                                         char* text, size_t size) {
    // Stays empty when no bitrate is accepted.
    std::string s;
    for (int kbps : lyracli::allowed_bitrates(*settings, video_type, sample_rate, &lyraEncCheckSettings)) {
        if (!s.empty()) s += ' ';
        s += std::to_string(kbps);
    }
    copy_out(s, text, size);
}

extern "C" void lyragst_describe(const mpeg_a_settings* settings, int32_t sample_rate, int32_t model, char* text,
                                 size_t size) {
    copy_out(lyracli::describe_settings(*settings, sample_rate, model), text, size);
}
