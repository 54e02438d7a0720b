/*
 * Runs the jobs on worker threads that claim them through a shared counter, while the calling
 * thread loops over progress, stop signals and completion. The atomics in each job_progress are
 * read while its job runs, but its plain fields and the status list only after the join. Once a
 * stop signal is seen, workers begin no further jobs, and the loop waits about a second for the
 * running ones before it ends the process. After a normal join come the closing lines, then the
 * signal raised again or the highest status returned.
 */
#include "job_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "audio_input.hpp"
#include "console.hpp"
#include "job_plan.hpp"
#include "output_file.hpp"

namespace lyracli {

namespace {

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" rather than "0:60"; 3725
// gives "1:02:05".
std::string clock_text(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// " 45%  12.3x  0:07 left" over all jobs, by audio time.
std::string progress_text(const std::vector<std::unique_ptr<job_progress>>& jobs, double elapsed) {
    // Both sums are in seconds of audio, so files of different sample rates can be added. With a
    // finished file of 60 s and one of 40 s read up to 10 s, done is 70 of 100; after 7 s of
    // running that is 70%, 10.0x and 0:03 left.
    double done = 0.0, total = 0.0;
    bool total_known = true;
    size_t finished = 0;
    for (const auto& p : jobs) {
        const int rate = p->rate.load();
        const int64_t frames = p->total_frames.load();
        const bool over = p->finished.load();
        if (over) ++finished;
        // A job with no rate yet leaves the total open, which turns the percentage into "encoded"
        // time. One that finished without a rate adds nothing and must not hold the percentage
        // back.
        if (rate <= 0) {
            if (!over) total_known = false;
            continue;
        }
        if (frames < 0)
            total_known = false;
        else
            total += static_cast<double>(frames) / rate;
        // A finished job counts at its full length even if it read less, so that a failed file
        // does not keep the line below 100%.
        done += over && frames >= 0 ? static_cast<double>(frames) / rate
                                    : static_cast<double>(p->frames_read.load()) / rate;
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

} // namespace

int run_jobs(const cli_options& o, const std::vector<job_spec>& jobs) {
    console::enable_progress(!o.quiet && ::isatty(STDERR_FILENO));
    std::vector<std::unique_ptr<job_progress>> progress;
    // Held by pointer because a struct with atomics can be neither copied nor moved, as a growing
    // vector would require.
    for (size_t i = 0; i < jobs.size(); ++i)
        progress.push_back(std::make_unique<job_progress>());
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
            // A file that does not open here keeps rate 0 and length -1, and its error text is
            // dropped.
            if (probe.open(r, ignored)) {
                progress[i]->total_frames = probe.frames();
                progress[i]->rate = probe.rate();
            }
        }
    }

    std::vector<int> status(jobs.size(), EXIT_OK);
    std::atomic<size_t> next{0};
    // At least one thread, even when o.jobs is 0, and no more than there are jobs: -j 8 with three
    // files starts three.
    const size_t workers = std::min(jobs.size(), static_cast<size_t>(std::max(1, o.jobs)));
    std::vector<std::thread> pool;
    // A finished job wakes the waiting loop below at once, so that the run
    // ends when its last job does, not at the loop's next turn.
    std::mutex finished_lock;
    std::condition_variable job_finished;
    const auto started = std::chrono::steady_clock::now();
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            // The atomic increment gives each index to one worker, so status[i] has a single
            // writer and needs no lock.
            for (size_t i = next++; i < jobs.size(); i = next++) {
                if (g_stop_signal.load() != 0)
                    progress[i]->finished = true; // not started
                else
                    status[i] = run_job(o, jobs[i], *progress[i]);
                { const std::lock_guard<std::mutex> hold(finished_lock); }
                // Taking the lock once after the finished flag is set closes the gap between the
                // waiting thread's test and its sleep. Without it the wake-up could fall into that
                // gap and be missed until the timeout.
                job_finished.notify_all();
            }
        });
    }

    // Waits for the jobs, drawing the progress line on a terminal. A job that
    // waits for input that does not come (a stalled pipe or FIFO) cannot see
    // a stop signal: a second after one, the run ends without it, every
    // output not yet in place removed, by the signal itself.
    auto last = started - std::chrono::seconds(1);
    auto stop_seen = std::chrono::steady_clock::time_point::max();
    auto every_job_finished = [&] {
        return std::all_of(progress.begin(), progress.end(), [](const auto& p) { return p->finished.load(); });
    };
    for (;;) {
        // Sampled before drawing, so the last turn draws the final state whatever the 250 ms limit
        // says.
        const bool all_done = every_job_finished();
        const auto now = std::chrono::steady_clock::now();
        if (console::progress_enabled() && (all_done || now - last >= std::chrono::milliseconds(250))) {
            last = now;
            const std::string text = progress_text(progress, std::chrono::duration<double>(now - started).count());
            if (!text.empty()) console::progress(text);
        }
        if (all_done) break;
        if (const int signo = g_stop_signal.load(); signo != 0) {
            // The minimum keeps the time of the first sighting, as later turns would otherwise
            // keep restarting the one-second wait.
            stop_seen = std::min(stop_seen, now);
            if (now - stop_seen >= std::chrono::seconds(1)) {
                console::end_progress();
                for (size_t i = 0; i < jobs.size(); ++i) {
                    if (progress[i]->finished.load()) continue;
                    const job_spec& j = jobs[i];
                    // Standard output and existing non-regular files such as a FIFO have already
                    // received their bytes, so nothing can be taken back there.
                    const bool in_place = j.output == "-" || (is_existing(j.output) && !is_regular_file(j.output));
                    console::error((j.input == "-" ? "(stdin)" : j.input) + ": interrupted while waiting for input; " +
                                   (in_place ? (j.output == "-" ? "(stdout)" : j.output) + " holds a partial stream"
                                             : "its partial stream is removed (" + j.output + " is not written)"));
                }
                // Has to come before the raise, which normally does not return. If it does, _Exit
                // ends the process without destroying the threads still joinable, which would call
                // std::terminate.
                output_file::discard_all_pending();
                std::signal(signo, SIG_DFL);
                std::raise(signo);
                std::_Exit(128 + signo);
            }
        }
        std::unique_lock<std::mutex> hold(finished_lock);
        // The timeout is what lets the loop notice a signal and redraw, since a signal handler may
        // not notify a condition variable.
        job_finished.wait_for(hold, std::chrono::milliseconds(50), every_job_finished);
    }
    for (auto& t : pool)
        t.join();
    console::end_progress();
    // Relies on at least one job, as does the maximum taken at the end.
    if (!progress[0]->summary.empty()) console::line(progress[0]->summary);
    const int stop_signal = g_stop_signal.load();
    if (stop_signal != 0 && o.jobs > 0) {
        // What the run leaves: the files done, and those cut short or never
        // begun, which are not written.
        size_t done = 0, failed = 0, cut = 0, waiting = 0;
        // The order of the tests matters: a job never started still has its initial EXIT_OK and
        // would otherwise count as done.
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (!progress[i]->started)
                ++waiting;
            else if (progress[i]->interrupted)
                ++cut;
            else if (status[i] == EXIT_OK)
                ++done;
            else
                ++failed;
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
        // Audio is summed over all jobs against one wall clock, so four threads at 10x each show
        // about 40x.
        double audio = 0.0;
        for (const auto& p : progress)
            audio += p->audio_seconds;
        char speed[32] = "";
        if (elapsed > 0.0) std::snprintf(speed, sizeof speed, ", %.1fx real time", audio / elapsed);
        const size_t done = jobs.size() - failed;
        console::line(std::to_string(done) + (done == 1 ? " file" : " files") + " done, " + std::to_string(failed) +
                      " failed, " + duration_text(audio) + " of audio" + speed);
    }

    // Ended by the signal itself, so that a shell sees 128 + its number (130
    // for Ctrl-C) and a script running lyraenc stops too.
    if (stop_signal != 0) {
        // The default action must be restored first, or the raise would only run the installed
        // handler and return.
        std::signal(stop_signal, SIG_DFL);
        std::raise(stop_signal);
    }
    return *std::max_element(status.begin(), status.end());
}

} // namespace lyracli
