// lyraenc --verify FILE...: every file (or stdin) read as an MPEG-1 Layer I or
// Layer II stream and checked frame by frame (stream_check.hpp); with
// --preset, every frame's settings also go through the format's rules of the
// library. One line per problem and a summary per file on stdout.
#pragma once

#include "options.hpp"

namespace lyracli {

// Returns the highest status of the files: EXIT_OK for a clean one, EXIT_IO
// for one that cannot be read or is no stream it reads, EXIT_PROBLEMS for
// one with problems.
int run_verify(const cli_options& options);

} // namespace lyracli
