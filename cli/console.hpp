// Everything lyraenc writes to stderr goes through here, under one lock, so
// that the lines of parallel jobs and the progress line never interleave.
// The progress line is redrawn in place ("\r" ... erase to end of line) and
// only when stderr is a terminal; a message first erases it, and the next
// tick draws it again below the message.
#pragma once

#include <string>
#include <string_view>

namespace lyracli::console {

// Enables the progress line (call once, before any thread starts).
void enable_progress(bool on);
bool progress_enabled();

// Writes one line (a newline is added when the text has none).
void line(std::string_view text);
// Writes "lyraenc: " + text as one line.
void error(std::string_view text);
// Replaces the progress line with `text`.
void progress(std::string_view text);
// Erases the progress line for good: later calls of progress() draw nothing.
void end_progress();

} // namespace lyracli::console
