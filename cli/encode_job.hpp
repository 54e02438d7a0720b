// One input encoded to one output: the input opened and its settings
// checked, the loop that feeds the library, the outputs kept or discarded,
// and the job's report (the host side it shares with the other jobs is
// job_host.hpp's).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "options.hpp"

namespace lyracli {

struct job_spec {
    std::string input;
    std::string output; // "-" for stdout
    std::string label;  // prefix of the job's messages ("a.wav: "), empty for a single job
};

// Shared with the progress display, which reads it from another thread.
struct job_progress {
    std::atomic<int64_t> frames_read{0};   // input frames consumed
    std::atomic<int64_t> total_frames{-1}; // -1 until known
    std::atomic<int> rate{0};              // input rate once known
    std::atomic<bool> finished{false};
    bool started = false;       // run_job was called; set before finished
    bool interrupted = false;   // cut short by SIGINT or SIGTERM; set before finished
    double audio_seconds = 0.0; // of the stream written; set before finished
    std::string summary;        // the line a lone job leaves for the end of the run
};

// Set by the SIGINT/SIGTERM handler; jobs stop and clean up when it is nonzero.
extern std::atomic<int> g_stop_signal;

// Encodes; returns an exit status (EXIT_OK, EXIT_SETTINGS, EXIT_IO).
int run_job(const cli_options& options, const job_spec& job, job_progress& progress);

// "0:12.34", "3:05.20", "1:02:03.00": minutes and seconds, as --verify writes them.
std::string duration_text(double seconds);

} // namespace lyracli
