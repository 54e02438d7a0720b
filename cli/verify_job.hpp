// lyraenc --verify FILE...: every file (or stdin) read as an MPEG-1 Layer I or
// Layer II stream and checked frame by frame (stream_check.hpp); with
// --preset, every frame's settings also go through the format's rules of the
// library. One line per problem and a summary per file on stdout.
#pragma once

#include "options.hpp"

namespace lyracli {

// Returns EXIT_OK when every file is clean, EXIT_PROBLEMS when a problem was
// found, EXIT_IO when a file could not be read or is no stream it can read.
int run_verify(const cli_options& options);

} // namespace lyracli
