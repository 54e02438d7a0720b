/*
 * Composes each message as one string and writes it to stderr under g_lock. g_progress_shown
 * carries state between calls: it tells the next writer whether a progress text still occupies the
 * current line.
 */
#include "console.hpp"

#include <mutex>
#include <string>

#include <unistd.h>

namespace lyracli::console {
namespace {

std::mutex g_lock;
bool g_progress_enabled = false;
bool g_progress_shown = false;
bool g_progress_closed = false; // set by end_progress: no progress line is drawn after it

// Callers hold g_lock, since write() may take only part of the text and the loop then resumes at
// `done`.
void write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (w <= 0) return; // nowhere to report a failing stderr
        done += static_cast<size_t>(w);
    }
}

constexpr const char* erase_line = "\r\033[K";

} // namespace

void enable_progress(bool on) {
    g_progress_enabled = on;
}
bool progress_enabled() {
    return g_progress_enabled;
}

void line(std::string_view text) {
    std::string out(text);
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_progress_shown) out.insert(0, erase_line);
    g_progress_shown = false;
    write_all(out);
}

// Leaves locking to line(): g_lock is not recursive, so taking it here too would deadlock.
void error(std::string_view text) {
    std::string out = "lyraenc: ";
    out.append(text);
    line(out);
}

void progress(std::string_view text) {
    if (!g_progress_enabled) return;
    std::string out = "\r";
    out.append(text);
    // Clears the tail of a longer previous text, which "\r" alone would leave visible.
    out.append("\033[K");
    std::lock_guard<std::mutex> guard(g_lock);
    // Tested under the lock, so a call that waited while end_progress() ran draws nothing.
    if (g_progress_closed) return;
    g_progress_shown = true;
    write_all(out);
}

void end_progress() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_progress_shown) write_all(erase_line);
    g_progress_shown = false;
    g_progress_closed = true;
}

} // namespace lyracli::console
