// The jobs of an encode run, planned before any file is opened for writing:
// each input's output (explicit, or beside the input with the layer's
// extension), and the refusals of a run that would lose data or make no
// sense: any two of its paths that are one file, an existing audio input as
// OUTPUT, audio from or a stream to a terminal.
#pragma once

#include <string>
#include <vector>

#include "encode_job.hpp"
#include "options.hpp"

namespace lyracli {

// Fills jobs, one per input; returns the usage error that refuses the run,
// empty when it may go ahead (after the warning of a stream written under
// an audio input's name).
std::string plan_jobs(const cli_options& o, std::vector<job_spec>& jobs);

bool is_existing(const std::string& path);
bool is_regular_file(const std::string& path);

} // namespace lyracli
