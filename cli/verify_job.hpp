// lyraenc --verify FILE...: every file (or stdin) read as an MPEG-1 Layer I or
// Layer II stream and checked frame by frame (stream_check.hpp); with
// --preset, every frame's settings also go through the format's rules of the
// library. One line per finding and a summary per file on stdout.
#pragma once

#include "options.hpp"

namespace lyracli {

// Returns the highest status of the files: EXIT_OK for a clean one (or one
// with warnings only), EXIT_IO for one that cannot be read, changed while it
// was read or is no stream it reads, EXIT_PROBLEMS for one with problems (with
// --strict: or warnings); 128 + the signal when SIGINT or SIGTERM stopped it,
// after the summary of what was read (the files after it are not read).
int run_verify(const cli_options& options);

} // namespace lyracli
