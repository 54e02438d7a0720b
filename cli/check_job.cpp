#include "check_job.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lyraenc.h"

namespace lyracli {

namespace {

// Counts the messages of a check (see count_problems).
thread_local int t_problems = 0;

int count_sink(const char*, ...) {
    ++t_problems;
    return 0;
}

void* counting_lookup(const char* name) {
    return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&count_sink) : nullptr;
}

// The plan's check: 0 when the library accepts the record, else the number
// of problems it reports.
int32_t count_problems(const mpeg_a_settings* s, int32_t video_type, int32_t sample_rate) {
    t_problems = 0;
    if (lyraEncChkSettings(&counting_lookup, s, video_type, sample_rate, CHECK_REPORT_ALL) == LYRAENC_OK) return 0;
    return std::max(1, t_problems);
}

// " with --preset dvd", or nothing without a preset.
std::string preset_text(const cli_options& o) {
    return o.video_type ? " with --preset " + o.preset_name : std::string();
}

// The -m spelling of a mode.
std::string_view mode_option(int mode) {
    switch (mode) {
    case MODE_STEREO: return "stereo";
    case MODE_JOINT_STEREO: return "joint";
    case MODE_DUAL_CHANNEL: return "dual";
    default: return "mono";
    }
}

// After a refusal, the bitrate in the user's terms, each line after the
// library's: a rate the library refuses while it accepts others with
// everything else as it stands gets the rates it accepts; where it accepts
// none because the format's rates and those the layer carries in this mode
// do not meet (VCD's 224 kbit/s in mono), one line says so and names the
// modes that fit. Nothing when the bitrate is not what stands in the way.
void explain_bitrate(const message_context& ctx, const cli_options& o, const stream_plan& plan) {
    const mpeg_a_settings& s = plan.settings;
    const std::vector<int> allowed = allowed_bitrates(s, plan.video_type, plan.sample_rate, &count_problems);
    // The half rates have bitrate tables of their own.
    const std::string at =
        is_half_rate(plan.sample_rate) ? " at " + std::to_string(plan.sample_rate) + " Hz (MPEG-2)" : "";
    const std::string what = layer_name(s.layer) + " " + std::string(mode_name(s.mode)) + at + preset_text(o);
    if (!allowed.empty()) {
        if (std::find(allowed.begin(), allowed.end(), plan.kbps) != allowed.end()) return;
        // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
        // chains of temporary strings in optimised builds.
        std::string text = std::to_string(plan.kbps);
        text += " kbit/s is not allowed for ";
        text += what;
        text += "; allowed:";
        for (int a : allowed) {
            text += ' ';
            text += std::to_string(a);
        }
        note(ctx, text);
        return;
    }
    if (!o.video_type) return;
    const std::vector<int> carried = allowed_bitrates(s, 0, plan.sample_rate, &count_problems);
    std::vector<int> taken;
    std::vector<int> fitting; // the other modes with a rate
    for (int mode : {MODE_STEREO, MODE_JOINT_STEREO, MODE_DUAL_CHANNEL, MODE_MONO}) {
        mpeg_a_settings t = s;
        t.mode = mode;
        const std::vector<int> rates = allowed_bitrates(t, plan.video_type, plan.sample_rate, &count_problems);
        if (mode == s.mode || rates.empty()) continue;
        fitting.push_back(mode);
        for (int r : rates)
            if (std::find(taken.begin(), taken.end(), r) == taken.end()) taken.push_back(r);
    }
    for (int r : taken)
        if (std::find(carried.begin(), carried.end(), r) != carried.end()) return; // not the bitrate's fault
    if (taken.empty() || carried.empty()) return;
    std::sort(taken.begin(), taken.end());
    std::string text = "no bitrate fits ";
    text += what;
    text += ": the preset takes ";
    text += rates_text(taken);
    text += ", ";
    text += layer_name(s.layer);
    text += ' ';
    text += mode_name(s.mode);
    text += " carries ";
    text += std::to_string(carried.front());
    text += " to ";
    text += std::to_string(carried.back());
    text += " kbit/s; -m ";
    for (size_t i = 0; i < fitting.size(); ++i) {
        if (i > 0) text += i + 1 == fitting.size() ? " or " : ", ";
        text += mode_option(fitting[i]);
    }
    text += " would fit";
    note(ctx, text);
}

// After a refusal: when the sample rate is one at which no bitrate of the
// layer would do while other rates take one, one line with those rates.
void explain_sample_rate(const message_context& ctx, const cli_options& o, const stream_plan& plan) {
    const mpeg_a_settings& s = plan.settings;
    // Model 1 has no tables at the half rates; it is the model, not the rate,
    // that stands in the way.
    if (is_half_rate(plan.sample_rate) && plan.psych_model == 1 && o.video_type == 0) {
        note(ctx,
             "--psy 1 does not work at " + std::to_string(plan.sample_rate) + " Hz (MPEG-2); --psy 2, 3 and auto do");
        return;
    }
    if (!allowed_bitrates(s, plan.video_type, plan.sample_rate, &count_problems).empty()) return;
    std::string rates;
    for (int rate : {16000, 22050, 24000, 32000, 44100, 48000})
        if (!allowed_bitrates(s, plan.video_type, rate, &count_problems).empty()) {
            rates += ' ';
            rates += std::to_string(rate);
        }
    if (rates.empty()) return;
    std::string text = std::to_string(plan.sample_rate);
    text += " Hz is not allowed for ";
    text += layer_name(s.layer);
    text += preset_text(o);
    text += "; allowed:";
    text += rates;
    if (o.video_type == 0) text += " (below 32000: MPEG-2)";
    note(ctx, text);
}

} // namespace

int plan_and_check(const message_context& ctx, const cli_options& o, int input_rate, int input_channels,
                   stream_plan& plan) {
    mpeg_a_settings preset;
    lyraEncDefaults(&preset, o.video_type);
    plan = plan_stream(o, preset, input_rate, input_channels, &count_problems);
    // A -b value that is no rate of the layer at all has no index for the
    // library to judge; the explanation says it all.
    const bool known_rate = plan.settings.bitrate_index != 0;
    if (known_rate && lyraEncChkSettings(&host_lookup, &plan.settings, plan.video_type, plan.sample_rate,
                                         CHECK_REPORT_ALL) == LYRAENC_OK)
        return EXIT_OK;
    explain_sample_rate(ctx, o, plan);
    explain_bitrate(ctx, o, plan);
    return EXIT_SETTINGS;
}

int run_check(const cli_options& o, const job_spec* job) {
    message_context ctx;
    ctx.label = job ? job->label : std::string();
    ctx.verbose = o.verbose;
    message_scope scope(ctx);

    int rate = 0, channels = 0;
    if (job) {
        audio_input input;
        if (!open_input(ctx, o, job->input, input)) return EXIT_IO;
        rate = input.rate();
        channels = input.channels();
    }
    stream_plan plan;
    const int status = plan_and_check(ctx, o, rate, channels, plan);
    const std::string what = (job ? display_name(job->input, false) + ": " : std::string()) +
                             describe_settings(plan.settings, plan.sample_rate, plan.psych_model, plan.kbps) +
                             (o.video_type ? " (preset " + o.preset_name + ")" : std::string());
    if (status == EXIT_OK) {
        std::printf("settings pass: %s\n", what.c_str());
        std::fflush(stdout);
    } else {
        note(ctx, "settings refused (" + std::to_string(ctx.errors) + (ctx.errors == 1 ? " problem" : " problems") +
                      "): " + describe_settings(plan.settings, plan.sample_rate, plan.psych_model, plan.kbps));
    }
    return status;
}

} // namespace lyracli
