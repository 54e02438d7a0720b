#include "encode_job.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <sys/stat.h>

#include "audio_input.hpp"
#include "console.hpp"
#include "frame_log.hpp"
#include "lyraenc.h"
#include "output_file.hpp"
#include "stream_plan.hpp"

namespace lyracli {

std::atomic<int> g_stop_signal{0};

namespace {

// ---- Message sinks ----------------------------------------------------------
// The library asks a plain function for its sinks, so the job that a message
// belongs to is found through the calling thread: every job runs on one thread
// and sets this before it calls the library.

struct message_context {
    std::string label; // "a.wav: " when several jobs run, else empty
    bool verbose = false;
    int errors = 0;    // messages sent to err_printf
};

thread_local message_context* t_messages = nullptr;

void emit(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n < 0) {
        text = format;
    } else if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::string& label = t_messages ? t_messages->label : std::string();
    // One line per message line, each as "lyraenc: " + the job's label + text.
    size_t start = 0;
    do {
        const size_t end = text.find('\n', start);
        console::error(label + text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? std::string::npos : end + 1;
    } while (start != std::string::npos);
}

int err_sink(const char* format, ...) {
    if (t_messages) ++t_messages->errors;
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return 0;
}

int wrn_sink(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return 0;
}

int inf_sink(const char* format, ...) {
    if (!t_messages || !t_messages->verbose) return 0;
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return 0;
}

void* host_lookup(const char* name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&err_sink);
    if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(&wrn_sink);
    if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&inf_sink);
    return nullptr; // "malloc", "free": the system's; "prg_printf": the library's silent one
}

// Sets the calling thread's message context for the lifetime of the guard.
class message_scope {
public:
    explicit message_scope(message_context& c) : saved_(t_messages) { t_messages = &c; }
    ~message_scope() { t_messages = saved_; }
    message_scope(const message_scope&) = delete;
    message_scope& operator=(const message_scope&) = delete;

private:
    message_context* saved_;
};

// ---- The out_stream ---------------------------------------------------------
// Lends one buffer, large enough for any frame; every commit goes straight to
// the output file, so a failing write is seen at the frame it belongs to.

struct host_stream {
    out_stream base; // first member: the library holds a pointer to it
    output_file* file = nullptr;
    frame_log* log = nullptr;
    int64_t committed = 0; // stream bytes written so far
    bool failed = false;
    static constexpr int32_t capacity = 64 * 1024;
    unsigned char buffer[capacity];

    host_stream() : base{} {
        base.get_buffer = &get_buffer;
        base.commit = &commit;
        base.buffer_size = &buffer_size;
        base.mark = &mark;
    }

    static host_stream* self(out_stream* s) { return reinterpret_cast<host_stream*>(s); }

    static void* get_buffer(out_stream* s, int32_t size) {
        host_stream* h = self(s);
        if (size < 0 || size > capacity) return nullptr;
        return h->buffer;
    }

    static int32_t commit(out_stream* s, int32_t count) {
        host_stream* h = self(s);
        if (count <= 0) return count == 0 ? 0 : -1;
        if (count > capacity) {
            h->failed = true;
            return 0;
        }
        const size_t written = h->file->write(h->buffer, static_cast<size_t>(count));
        h->committed += static_cast<int64_t>(written);
        if (written != static_cast<size_t>(count)) h->failed = true;
        return static_cast<int32_t>(written);
    }

    static int32_t buffer_size(out_stream*) { return capacity; }

    static int32_t mark(out_stream* s, int32_t position, uint32_t code, const void* record, int32_t record_size) {
        host_stream* h = self(s);
        if (!h->log || !record) return 0;
        if (code == MARK_FRAME_HEADER && record_size >= static_cast<int32_t>(sizeof(header_fields))) {
            header_fields fields;
            std::memcpy(&fields, record, sizeof fields);
            h->log->on_header(h->committed + position, fields);
        } else if (code == MARK_FRAME_END && record_size >= static_cast<int32_t>(sizeof(frame_info))) {
            frame_info info;
            std::memcpy(&info, record, sizeof info);
            h->log->on_end(info);
        }
        return 0;
    }
};

static_assert(std::is_standard_layout_v<host_stream>, "the out_stream must be reachable by a pointer cast");
static_assert(offsetof(host_stream, base) == 0, "out_stream must be the first member");

// ---- Helpers --------------------------------------------------------------

std::string display_name(const std::string& path, bool output) {
    if (path == "-") return output ? "(stdout)" : "(stdin)";
    return path;
}

void note(const message_context& ctx, const std::string& text) { console::error(ctx.label + text); }

// Prefix of a note about one file: the job label when several jobs run (it
// names the input already), else the file's own name.
std::string about(const message_context& ctx, const std::string& path, bool output) {
    if (!ctx.label.empty() && !output) return std::string();
    return display_name(path, output) + ": ";
}

input_request request_for(const cli_options& o, const std::string& path) {
    input_request r;
    r.path = path;
    r.raw = o.raw;
    r.raw_rate = o.raw_rate;
    r.raw_channels = o.raw_channels;
    return r;
}

} // namespace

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
std::string preset_text(const cli_options& o) { return o.video_type ? " with --preset " + o.preset_name : std::string(); }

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
    const std::string at = is_half_rate(plan.sample_rate) ? " at " + std::to_string(plan.sample_rate) + " Hz (MPEG-2)" : "";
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
        note(ctx, "--psy 1 does not work at " + std::to_string(plan.sample_rate) + " Hz (MPEG-2); --psy 2, 3 and auto do");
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

// The settings for this input: preset, options, then the library's checks
// with the format's rules. Returns EXIT_OK or EXIT_SETTINGS (messages
// already printed).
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

// A file that libsndfile did not take but whose name, or its lack of one,
// suggests headerless PCM.
bool looks_like_raw_pcm(const std::string& path) {
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return st.st_size % 2 == 0;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : {"raw", "pcm", "s16", "sw", "l16", "lpcm", "bin"})
        if (ext == e) return true;
    return false;
}

// Opens the job's input, or reports why it cannot (with the raw-PCM hint
// where it fits).
bool open_input(const message_context& ctx, const cli_options& o, const std::string& path, audio_input& input) {
    std::string error;
    if (input.open(request_for(o, path), error)) return true;
    note(ctx, about(ctx, path, false) + error);
    if (!o.raw && looks_like_raw_pcm(path)) note(ctx, "use --raw --rate HZ --channels N for headerless PCM");
    return false;
}

} // namespace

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

namespace {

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
                 host_stream& stream, frame_log& log, job_progress& progress,
                 int64_t& input_samples) {
    audio_encoder* enc = lyraEncNew(&host_lookup, &plan.settings, 0, 0, plan.sample_rate);
    if (!enc) {
        note(ctx, "the encoder could not be created");
        return EXIT_SETTINGS;
    }
    if (plan.psych_model == 3 && lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3) != 0) {
        lyraEncFree(enc);
        note(ctx, "the encoder refused model 3");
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
        text += "\n" + display_name(job.output, true) + ": the stream's delay is " + std::to_string(t.delay) +
                " samples; trim " + std::to_string(t.delay) + " at the start and " + std::to_string(after) +
                " at the end (keep samples " + std::to_string(t.delay) + " to " +
                std::to_string(t.delay + input_samples - 1) + ")";
    }
    // Among several files each one's line comes when it is done; a lone
    // job's line ends the run and is written once the progress line has
    // gone for good.
    if (o.jobs > 0) console::line(text);
    else progress.summary = text;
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
        note(ctx, "settings refused: " + describe_settings(plan.settings, plan.sample_rate, plan.psych_model, plan.kbps));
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
