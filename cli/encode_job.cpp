#include "encode_job.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

#include "check_job.hpp"
#include "console.hpp"
#include "frame_log.hpp"
#include "job_host.hpp"
#include "lyraenc.h"
#include "output_file.hpp"
#include "stream_plan.hpp"

namespace lyracli {

std::atomic<int> g_stop_signal{0};

std::string duration_text(double seconds) {
    char text[64];
    const long whole = static_cast<long>(seconds);
    const double in_minute = seconds - static_cast<double>(whole / 60 * 60);
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%05.2f", whole / 3600, (whole / 60) % 60, in_minute);
    else
        std::snprintf(text, sizeof text, "%ld:%05.2f", whole / 60, in_minute);
    return text;
}

namespace {

// "0:07.00 (308700 samples)": an input length, exact to the sample.
std::string length_text(int64_t frames, int rate) {
    return duration_text(static_cast<double>(frames) / rate) + " (" + std::to_string(frames) + " samples)";
}

// -v: what the input is and what becomes of it on its way to the encoder.
void describe_input(const message_context& ctx, const cli_options& o, const job_spec& job, const audio_input& input,
                    const stream_plan& plan) {
    if (o.verbose) {
        note(ctx, about(ctx, job.input, false) + input.format_text() + ", " + std::to_string(input.channels()) +
                      (input.channels() == 1 ? " channel, " : " channels, ") + std::to_string(input.rate()) + " Hz");
        if (input.channels() == 1 && plan.channels == 2)
            note(ctx, "the mono input feeds both channels");
        else if (input.channels() != plan.channels)
            note(ctx, "mixing " + std::to_string(input.channels()) + " channels to " +
                          (plan.channels == 1 ? "mono" : "stereo"));
        if (input.dithering()) note(ctx, "reducing to 16 bits with TPDF dither");
    }
    if (input.resampling() && !o.quiet)
        note(ctx, "resampling " + std::to_string(input.rate()) + " Hz to " + std::to_string(plan.sample_rate) + " Hz");
}

// The stream file and the --frames table; both appear only when everything
// has been written (commit_outputs).
struct job_outputs {
    output_file out;
    std::unique_ptr<output_file> csv;
};

bool open_outputs(const message_context& ctx, const cli_options& o, const job_spec& job, job_outputs& files) {
    std::string error;
    if (!files.out.open(job.output, error)) {
        note(ctx, about(ctx, job.output, true) + "cannot create: " + error);
        return false;
    }
    if (!o.frames_csv.empty()) {
        files.csv = std::make_unique<output_file>();
        if (!files.csv->open(o.frames_csv, error)) {
            note(ctx, o.frames_csv + ": cannot create: " + error);
            return false;
        }
    }
    return true;
}

// The stream's timing: samples per frame and the delay of the decoded stream
// behind the input, per channel.
struct stream_timing {
    int64_t samples_per_frame;
    int64_t delay;
};

// The library's part: the whole input through one encoder into the stream,
// with the library's end padding. input_samples receives the input's length
// per channel. Returns an exit status.
int encode_input(const message_context& ctx, const job_spec& job, const stream_plan& plan, audio_input& input,
                 host_stream& stream, frame_log& log, job_progress& progress, int64_t& input_samples) {
    audio_encoder* enc = lyraEncNew(&host_lookup, &plan.settings, 0, 0, plan.sample_rate);
    if (!enc) {
        note(ctx, "the encoder could not be created");
        return EXIT_SETTINGS;
    }
    if ((plan.auto_model || plan.psych_model == 3) &&
        lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, plan.auto_model ? 0 : 3) != 0) {
        lyraEncFree(enc);
        note(ctx, "the encoder refused model " + std::string(plan.auto_model ? "auto" : "3"));
        return EXIT_SETTINGS;
    }
    if (lyraEncSetParam(enc, LYRAENC_PARAM_KERNELS, plan.kernels) != 0) {
        lyraEncFree(enc);
        note(ctx, "the encoder refused the kernels");
        return EXIT_SETTINGS;
    }
    // Exact ends: the library encodes the delay's silence after the input, so
    // that the decoded stream holds the input's last sample too.
    if (lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 1) != 0 || lyraEncInit(enc, &stream.base) != 0) {
        lyraEncFree(enc);
        note(ctx, "the encoder could not start the stream");
        return EXIT_SETTINGS;
    }

    constexpr long chunk_frames = 4608; // four Layer II frames
    std::vector<int16_t> pcm(static_cast<size_t>(chunk_frames) * static_cast<size_t>(plan.channels));
    std::string error;
    int status = EXIT_OK;
    input_samples = 0; // per channel, at the output rate
    for (;;) {
        if (g_stop_signal.load() != 0) {
            status = EXIT_IO;
            break;
        }
        const long n = input.read(pcm.data(), chunk_frames, error);
        progress.frames_read = input.frames_read();
        // A signal during a read may end it as if the input had ended; the
        // input is cut short then, whatever the read returned.
        if (g_stop_signal.load() != 0) {
            status = EXIT_IO;
            break;
        }
        if (n < 0) {
            note(ctx, about(ctx, job.input, false) + error);
            status = EXIT_IO;
            break;
        }
        if (n == 0) break;
        input_samples += n;
        const uint32_t bytes = static_cast<uint32_t>(n) * static_cast<uint32_t>(plan.channels) * 2u;
        if (lyraEncPutBytes(enc, pcm.data(), bytes) != 0) {
            status = EXIT_IO; // the library has reported A002
            break;
        }
    }
    if (status == EXIT_OK && input_samples > 0) log.set_input_samples(input_samples);
    lyraEncDone(enc, status == EXIT_OK ? 0 : 1);
    lyraEncFree(enc);
    if (status == EXIT_OK && stream.failed) status = EXIT_IO; // the last frame's commit
    return status;
}

// Keeps both outputs after a whole encode, else discards them; returns the
// job's status.
int commit_outputs(const message_context& ctx, const cli_options& o, const job_spec& job, int status,
                   job_outputs& files, frame_log& log) {
    std::string error;
    if (status == EXIT_OK && files.csv && !log.flush()) {
        note(ctx, o.frames_csv + ": write error: " + files.csv->error_text());
        status = EXIT_IO;
    }
    if (status != EXIT_OK) {
        if (files.out.failed()) note(ctx, about(ctx, job.output, true) + "write error: " + files.out.error_text());
        files.out.discard();
        if (files.csv) files.csv->discard();
        return status;
    }
    if (!files.out.commit(error)) {
        note(ctx, about(ctx, job.output, true) + error);
        if (files.csv) files.csv->discard();
        return EXIT_IO;
    }
    if (files.csv && !files.csv->commit(error)) {
        note(ctx, o.frames_csv + ": " + error);
        return EXIT_IO;
    }
    return EXIT_OK;
}

// The job's closing lines: what was written, how fast, and where the input
// lies in the decoded stream.
void report_job(const cli_options& o, const job_spec& job, const stream_plan& plan, const stream_timing& t,
                const frame_log& log, int64_t input_samples, std::chrono::steady_clock::time_point started,
                job_progress& progress) {
    const double audio = static_cast<double>(log.frames()) * (plan.settings.layer == 1 ? 384.0 : 1152.0) /
                         static_cast<double>(plan.sample_rate);
    progress.audio_seconds = audio;
    if (o.quiet) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char speed[32] = "";
    if (seconds > 0.0) std::snprintf(speed, sizeof speed, ", %.1fx real time", audio / seconds);
    const int kbps = bitrate_kbps_for(plan.settings.layer, plan.settings.bitrate_index, plan.sample_rate);
    std::string text = display_name(job.input, false) + " -> " + display_name(job.output, true) + ": " +
                       std::to_string(log.frames()) + " frames, " + duration_text(audio) + ", " +
                       stream_kind(plan.settings.layer, plan.sample_rate) + " " + std::to_string(kbps) + " kbit/s " +
                       std::string(mode_name(plan.settings.mode)) + " " + std::to_string(plan.sample_rate) +
                       " Hz, model " + std::to_string(plan.psych_model) + speed;
    // The exact ends, on a line of their own: what a decoder's output holds
    // before and after the input.
    if (input_samples > 0) {
        const int64_t after = log.frames() * t.samples_per_frame - t.delay - input_samples;
        text += '\n';
        text += display_name(job.output, true) + ": the stream's delay is " + std::to_string(t.delay) +
                " samples; trim " + std::to_string(t.delay) + " at the start and " + std::to_string(after) +
                " at the end (keep samples " + std::to_string(t.delay) + " to " +
                std::to_string(t.delay + input_samples - 1) + ")";
    }
    // Among several files each one's line comes when it is done; a lone
    // job's line ends the run and is written once the progress line has
    // gone for good.
    if (o.jobs > 0)
        console::line(text);
    else
        progress.summary = text;
}

} // namespace

int run_job(const cli_options& o, const job_spec& job, job_progress& progress) {
    struct finish_guard {
        job_progress& p;
        ~finish_guard() { p.finished = true; }
    } finish{progress};
    progress.started = true;

    message_context ctx;
    ctx.label = job.label;
    ctx.verbose = o.verbose;
    message_scope scope(ctx);
    const auto started = std::chrono::steady_clock::now();

    // Input first: its rate and channels shape the settings.
    audio_input input;
    if (!open_input(ctx, o, job.input, input)) return EXIT_IO;
    progress.total_frames = input.frames();
    progress.rate = input.rate();

    stream_plan plan;
    if (plan_and_check(ctx, o, input.rate(), input.channels(), plan) != EXIT_OK) {
        note(ctx,
             "settings refused: " + describe_settings(plan.settings, plan.sample_rate, plan.psych_model, plan.kbps));
        return EXIT_SETTINGS;
    }
    std::string error;
    if (!input.start(plan.channels, plan.sample_rate, error)) {
        note(ctx, about(ctx, job.input, false) + error);
        return EXIT_IO;
    }
    describe_input(ctx, o, job, input, plan);

    job_outputs files;
    if (!open_outputs(ctx, o, job, files)) return EXIT_IO;
    const stream_timing timing{plan.settings.layer == 1 ? 384 : 1152, stream_delay(plan.settings.layer)};
    frame_log log(files.csv.get());
    log.set_timing(timing.samples_per_frame, timing.delay);
    auto stream = std::make_unique<host_stream>();
    stream->file = &files.out;
    stream->log = &log;

    int64_t input_samples = 0;
    int status = encode_input(ctx, job, plan, input, *stream, log, progress, input_samples);
    const bool in_place = files.out.in_place();
    status = commit_outputs(ctx, o, job, status, files, log);
    if (g_stop_signal.load() != 0 && status != EXIT_OK) {
        progress.interrupted = true;
        note(ctx, about(ctx, job.input, false) + "interrupted; " +
                      (in_place ? display_name(job.output, true) + " holds a partial stream"
                                : "its partial stream is removed (" + job.output + " is not written)"));
        return status;
    }
    // Shown under -q too: the output is shorter than the input claims to be.
    if (status == EXIT_OK && input.ended_early())
        note(ctx, about(ctx, job.input, false) + "warning: the input ends early: its header promises " +
                      length_text(input.frames(), input.rate()) + ", it holds " +
                      length_text(input.frames_read(), input.rate()) +
                      (input.stop_reason().empty() ? "" : " before decoding stopped (" + input.stop_reason() + ")") +
                      "; encoded as far as it goes");
    if (status == EXIT_OK) report_job(o, job, plan, timing, log, input_samples, started, progress);
    return status;
}

} // namespace lyracli
