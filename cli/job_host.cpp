/*
 * Carries the library's printf-style messages to the console under the right job's label, and
 * opens a job's input with a readable report on failure. A message_scope puts the job's context in
 * a thread-local pointer; the sinks handed out by host_lookup read it, so jobs on different
 * threads need no lock to tell their messages apart. Without a context, messages are printed with
 * no label and not counted, and informational ones are dropped.
 */
#include "job_host.hpp"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include <sys/stat.h>

#include "console.hpp"

namespace lyracli {

namespace {

thread_local message_context* t_messages = nullptr;

// Formats into the stack buffer first and again into a string of the exact size when the text is
// 512 bytes or longer. The first pass runs on a copy because vsnprintf uses up its va_list. A
// formatting error falls back to the bare format string.
void emit(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n < 0) {
        text = format;
    } else if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    // Without this, a message ending in a newline would print an extra line holding only the
    // label.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::string& label = t_messages ? t_messages->label : std::string();
    // One line per message line, each as "lyraenc: " + the job's label + text.
    size_t start = 0;
    // Testing at the end lets an empty message still print one line; "a\nb" prints two, each with
    // the label.
    do {
        const size_t end = text.find('\n', start);
        console::error(label + text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? std::string::npos : end + 1;
    } while (start != std::string::npos);
}

int err_sink(const char* format, ...) {
    if (t_messages) ++t_messages->errors;
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return 0;
}

int wrn_sink(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return 0;
}

int inf_sink(const char* format, ...) {
    if (!t_messages || !t_messages->verbose) return 0;
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return 0;
}
} // namespace

void* host_lookup(const char* name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&err_sink);
    if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(&wrn_sink);
    if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&inf_sink);
    return nullptr; // "malloc", "free": the system's; "prg_printf": the library's silent one
}

// Saving the earlier context lets scopes nest: the inner one ends by restoring the outer.
message_scope::message_scope(message_context& c) : saved_(t_messages) {
    t_messages = &c;
}
message_scope::~message_scope() {
    t_messages = saved_;
}

std::string display_name(const std::string& path, bool output) {
    if (path == "-") return output ? "(stdout)" : "(stdin)";
    return path;
}

void note(const message_context& ctx, const std::string& text) {
    console::error(ctx.label + text);
}

// Prefix of a note about one file: the job label when several jobs run (it
// names the input already), else the file's own name.
std::string about(const message_context& ctx, const std::string& path, bool output) {
    // An output is named even when there is a label, since the label holds only the input's name.
    if (!ctx.label.empty() && !output) return std::string();
    return display_name(path, output) + ": ";
}

namespace {

input_request request_for(const cli_options& o, const std::string& path) {
    input_request r;
    r.path = path;
    r.raw = o.raw;
    r.raw_rate = o.raw_rate;
    r.raw_channels = o.raw_channels;
    return r;
}

// A file that libsndfile did not take but whose name, or its lack of one,
// suggests headerless PCM.
bool looks_like_raw_pcm(const std::string& path) {
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.find_last_of('.');
    // A leading dot is no extension, so ".take" counts as having none. Such a name passes only
    // with an even size, as whole 16-bit samples would give.
    if (dot == std::string::npos || dot == 0) return st.st_size % 2 == 0;
    std::string ext = name.substr(dot + 1);
    // "TAKE.PCM" matches too; the cast is needed because tolower is undefined for negative char
    // values.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : {"raw", "pcm", "s16", "sw", "l16", "lpcm", "bin"})
        if (ext == e) return true;
    return false;
}

} // namespace

bool open_input(const message_context& ctx, const cli_options& o, const std::string& path, audio_input& input) {
    std::string error;
    if (input.open(request_for(o, path), error)) return true;
    note(ctx, about(ctx, path, false) + error);
    if (!o.raw && looks_like_raw_pcm(path)) note(ctx, "use --raw --rate HZ --channels N for headerless PCM");
    return false;
}

} // namespace lyracli
