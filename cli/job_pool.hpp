// The jobs of an encode run on a pool of -j threads, while the calling thread
// draws the progress line, ends a run stalled after a stop signal, and
// writes the run's closing lines.
#pragma once

#include <vector>

#include "encode_job.hpp"
#include "options.hpp"

namespace lyracli {

// Runs every job; returns the worst status. A stop signal ends the process
// by that signal once the jobs have stopped.
int run_jobs(const cli_options& o, const std::vector<job_spec>& jobs);

} // namespace lyracli
