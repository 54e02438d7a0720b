// --check, and the check of the settings every encode starts with: the
// plan of the stream from the preset, the options and the input, then the
// library's checks with the format's rules, and, after a refusal, the
// bitrate and sample rate in the user's terms.
#pragma once

#include "encode_job.hpp"
#include "job_host.hpp"
#include "stream_plan.hpp"

namespace lyracli {

// The settings for this input: preset, options, then the library's checks
// with the format's rules. Returns EXIT_OK or EXIT_SETTINGS (messages
// already printed).
int plan_and_check(const message_context& ctx, const cli_options& o, int input_rate, int input_channels,
                   stream_plan& plan);

// --check: settings of one input (job non-null) or of the options alone.
int run_check(const cli_options& options, const job_spec* job);

} // namespace lyracli
