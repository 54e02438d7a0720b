// lyraenc: the command-line MPEG-1 Layer I/II encoder.
//
// main parses the options, settles every input's output path and refuses
// dangerous combinations (any two paths of the run that are one file: an
// output that is the input, two inputs writing one output), then runs one encoder job per input on a pool of -j threads while
// this thread draws the progress line.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_input.hpp"
#include "console.hpp"
#include "check_job.hpp"
#include "encode_job.hpp"
#include "lyraenc.h"
#include "options.hpp"
#include "output_file.hpp"
#include "path_clash.hpp"
#include "stream_plan.hpp"
#include "verify_job.hpp"

namespace lyracli {
namespace {

extern "C" void on_stop_signal(int signo) { g_stop_signal.store(signo); }

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = &on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking read returns and the job stops
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write error (exit 3), not a silent death
}

int usage_error(const std::string& text) {
    console::error(text);
    console::line("Try 'lyraenc --help'.");
    return EXIT_USAGE;
}

// Extensions of the inputs lyraenc reads; an existing file with one of them
// is never taken as OUTPUT, which catches "lyraenc a.wav b.wav" meant as two
// inputs.
bool looks_like_audio_input(const std::string& path) {
    static const char* const extensions[] = {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga",
                                             ".opus", ".au", ".snd", ".caf", ".w64", ".rf64", ".raw", ".pcm"};
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* e : extensions)
        if (ext == e) return true;
    return false;
}

bool is_existing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string clock_text(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// " 45%  12.3x  0:07 left" over all jobs, by audio time.
std::string progress_text(const std::vector<std::unique_ptr<job_progress>>& jobs, double elapsed) {
    double done = 0.0, total = 0.0;
    bool total_known = true;
    size_t finished = 0;
    for (const auto& p : jobs) {
        const int rate = p->rate.load();
        const int64_t frames = p->total_frames.load();
        const bool over = p->finished.load();
        if (over) ++finished;
        if (rate <= 0) {
            if (!over) total_known = false;
            continue;
        }
        if (frames < 0) total_known = false;
        else total += static_cast<double>(frames) / rate;
        done += over && frames >= 0 ? static_cast<double>(frames) / rate : static_cast<double>(p->frames_read.load()) / rate;
    }
    if (done == 0.0 && total == 0.0) return std::string(); // nothing opened yet
    std::string text;
    char part[64];
    if (jobs.size() > 1) {
        std::snprintf(part, sizeof part, "[%zu/%zu files] ", finished, jobs.size());
        text = part;
    }
    if (total_known && total > 0.0) {
        std::snprintf(part, sizeof part, "%3.0f%%", std::min(100.0, 100.0 * done / total));
        text += part;
    } else {
        text += clock_text(done) + " encoded";
    }
    if (elapsed > 0.05 && done > 0.0) {
        const double speed = done / elapsed;
        std::snprintf(part, sizeof part, "  %.1fx real time", speed);
        text += part;
        if (total_known && total > done) text += "  " + clock_text((total - done) / speed) + " left";
    }
    return text;
}

int run(int argc, char** argv) {
    install_signal_handlers();
    output_file::capture_umask();

    parse_result parsed = parse_arguments(argc, argv);
    if (!parsed.ok) return usage_error(parsed.error);
    const cli_options& o = parsed.options;
    if (o.help) {
        std::fputs(std::string(help_text()).c_str(), stdout);
        return EXIT_OK;
    }
    if (o.version) {
        std::printf("lyraenc %s (%s, libsoxr)\n", lyraEncVersion(), sf_version_string());
        return EXIT_OK;
    }

    if (o.verify) {
        std::vector<planned_path> paths;
        for (const auto& in : o.inputs) paths.push_back({in, path_role::input, in});
        if (!o.frames_csv.empty()) paths.push_back({o.frames_csv, path_role::table, o.inputs.front()});
        if (const std::string clash = find_clash(paths); !clash.empty()) return usage_error(clash);
        return run_verify(o);
    }

    if (o.check_only) {
        if (o.inputs.empty()) return run_check(o, nullptr);
        int worst = EXIT_OK;
        for (const auto& in : o.inputs) {
            job_spec job;
            job.input = in;
            if (o.inputs.size() > 1) job.label = in + ": ";
            worst = std::max(worst, run_check(o, &job));
        }
        return worst;
    }

    // Outputs: explicit, or beside the input with the layer's extension.
    mpeg_a_settings preset;
    lyraEncDefaults(&preset, o.video_type);
    const int layer = o.layer.value_or(preset.layer);
    std::vector<job_spec> jobs;
    for (const auto& in : o.inputs) {
        job_spec job;
        job.input = in;
        job.output = o.output.empty() ? default_output_path(in, layer) : o.output;
        if (o.inputs.size() > 1) job.label = in + ": ";
        jobs.push_back(job);
    }
    // "-j N a.wav b.wav out.mp2": with -j every name is an INPUT, and a last
    // one that would be its own output is an OUTPUT given by habit.
    if (o.jobs > 0 && jobs.size() > 1 && jobs.back().output == jobs.back().input)
        return usage_error("-j takes no OUTPUT: each output goes beside its input, and " + jobs.back().input +
                           " would be read as one more INPUT");
    // Every file the run reads or writes, before any is opened for writing.
    std::vector<planned_path> paths;
    for (const job_spec& j : jobs) {
        paths.push_back({j.input, path_role::input, j.input});
        paths.push_back({j.output, path_role::output, j.input});
        if (!o.frames_csv.empty()) paths.push_back({o.frames_csv, path_role::table, j.input});
    }
    if (const std::string clash = find_clash(paths); !clash.empty()) return usage_error(clash);
    for (const job_spec& j : jobs) {
        if (!o.output.empty() && j.output != "-" && is_regular_file(j.output) && looks_like_audio_input(j.output))
            return usage_error(j.output + ": not overwriting what looks like an audio input (to encode several files use -j N)");
        if (j.input == "-" && ::isatty(STDIN_FILENO))
            return usage_error("not reading audio from a terminal; redirect stdin or name an INPUT");
        if (j.output == "-" && ::isatty(STDOUT_FILENO))
            return usage_error("not writing an MPEG stream to a terminal; redirect stdout or name an OUTPUT");
    }

    // An MPEG stream under the name of an audio input ("lyraenc a.wav b.wav"
    // with no b.wav yet) is written as asked, with a word.
    if (!o.output.empty() && o.output != "-" && looks_like_audio_input(o.output))
        console::error(o.output + ": warning: this file will hold an MPEG audio stream, not " +
                       o.output.substr(o.output.find_last_of('.')) + " audio (the usual name ends in " +
                       (layer == 1 ? ".mp1" : ".mp2") + ")");
    console::enable_progress(!o.quiet && ::isatty(STDERR_FILENO));
    std::vector<std::unique_ptr<job_progress>> progress;
    for (size_t i = 0; i < jobs.size(); ++i) progress.push_back(std::make_unique<job_progress>());
    if (console::progress_enabled() && jobs.size() > 1) {
        // Know every file's length up front, so the percentage covers them all.
        for (size_t i = 0; i < jobs.size(); ++i) {
            audio_input probe;
            std::string ignored;
            input_request r;
            r.path = jobs[i].input;
            r.raw = o.raw;
            r.raw_rate = o.raw_rate;
            r.raw_channels = o.raw_channels;
            if (probe.open(r, ignored)) {
                progress[i]->total_frames = probe.frames();
                progress[i]->rate = probe.rate();
            }
        }
    }

    std::vector<int> status(jobs.size(), EXIT_OK);
    std::atomic<size_t> next{0};
    const size_t workers = std::min(jobs.size(), static_cast<size_t>(std::max(1, o.jobs)));
    std::vector<std::thread> pool;
    const auto started = std::chrono::steady_clock::now();
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < jobs.size(); i = next++) {
                if (g_stop_signal.load() != 0) progress[i]->finished = true; // not started
                else status[i] = run_job(o, jobs[i], *progress[i]);
            }
        });
    }

    // Waits for the jobs, drawing the progress line on a terminal. A job that
    // waits for input that does not come (a stalled pipe or FIFO) cannot see
    // a stop signal: a second after one, the run ends without it, every
    // output not yet in place removed, by the signal itself.
    auto last = started - std::chrono::seconds(1);
    auto stop_seen = std::chrono::steady_clock::time_point::max();
    for (;;) {
        const bool all_done = std::all_of(progress.begin(), progress.end(), [](const auto& p) { return p->finished.load(); });
        const auto now = std::chrono::steady_clock::now();
        if (console::progress_enabled() && (all_done || now - last >= std::chrono::milliseconds(250))) {
            last = now;
            const std::string text = progress_text(progress, std::chrono::duration<double>(now - started).count());
            if (!text.empty()) console::progress(text);
        }
        if (all_done) break;
        if (const int signo = g_stop_signal.load(); signo != 0) {
            stop_seen = std::min(stop_seen, now);
            if (now - stop_seen >= std::chrono::seconds(1)) {
                console::end_progress();
                for (size_t i = 0; i < jobs.size(); ++i) {
                    if (progress[i]->finished.load()) continue;
                    const job_spec& j = jobs[i];
                    const bool in_place = j.output == "-" || (is_existing(j.output) && !is_regular_file(j.output));
                    console::error((j.input == "-" ? "(stdin)" : j.input) + ": interrupted while waiting for input; " +
                                   (in_place ? (j.output == "-" ? "(stdout)" : j.output) + " holds a partial stream"
                                             : "its partial stream is removed (" + j.output + " is not written)"));
                }
                output_file::discard_all_pending();
                std::signal(signo, SIG_DFL);
                std::raise(signo);
                std::_Exit(128 + signo);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& t : pool) t.join();
    console::end_progress();
    if (!progress[0]->summary.empty()) console::line(progress[0]->summary);
    const int stop_signal = g_stop_signal.load();
    if (stop_signal != 0 && o.jobs > 0) {
        // What the run leaves: the files done, and those cut short or never
        // begun, which are not written.
        size_t done = 0, failed = 0, cut = 0, waiting = 0;
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (!progress[i]->started) ++waiting;
            else if (progress[i]->interrupted) ++cut;
            else if (status[i] == EXIT_OK) ++done;
            else ++failed;
        }
        std::string text = "interrupted: " + std::to_string(done) + " done";
        if (failed) text += ", " + std::to_string(failed) + " failed";
        if (cut) text += ", " + std::to_string(cut) + " cut short";
        text += ", " + std::to_string(waiting) + " not started";
        console::error(text);
    } else if (o.jobs > 0 && !o.quiet) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto failed =
            static_cast<size_t>(std::count_if(status.begin(), status.end(), [](int s) { return s != EXIT_OK; }));
        double audio = 0.0;
        for (const auto& p : progress) audio += p->audio_seconds;
        char speed[32] = "";
        if (elapsed > 0.0) std::snprintf(speed, sizeof speed, ", %.1fx real time", audio / elapsed);
        const size_t done = jobs.size() - failed;
        console::line(std::to_string(done) + (done == 1 ? " file" : " files") + " done, " + std::to_string(failed) +
                      " failed, " + duration_text(audio) + " of audio" + speed);
    }

    // Ended by the signal itself, so that a shell sees 128 + its number (130
    // for Ctrl-C) and a script running lyraenc stops too.
    if (stop_signal != 0) {
        std::signal(stop_signal, SIG_DFL);
        std::raise(stop_signal);
    }
    return *std::max_element(status.begin(), status.end());
}

} // namespace
} // namespace lyracli

int main(int argc, char** argv) {
    // Short of memory: a message and the I/O status rather than an abort.
    try {
        return lyracli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("lyraenc: out of memory\n", stderr);
        return lyracli::EXIT_IO;
    }
}
