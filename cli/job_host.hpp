// What every job of the command line shares as a host of the library: the
// message sinks, which find the job a message belongs to through the calling
// thread, the out_stream that writes the stream file, and the opening of the
// job's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "audio_input.hpp"
#include "frame_log.hpp"
#include "lyraenc.h"
#include "options.hpp"
#include "output_file.hpp"

namespace lyracli {

// ---- Message sinks ----------------------------------------------------------

// The library asks a plain function for its sinks, so the job that a message
// belongs to is found through the calling thread: every job runs on one thread
// and sets its context (message_scope) before it calls the library.
struct message_context {
    std::string label; // "a.wav: " when several jobs run, else empty
    bool verbose = false;
    int errors = 0; // messages sent to err_printf
};

// The library's resource lookup: the sinks, which write the calling
// thread's job's messages ("malloc", "free": the system's; "prg_printf":
// the library's silent one).
void* host_lookup(const char* name);

// Sets the calling thread's message context for the lifetime of the guard.
class message_scope {
  public:
    explicit message_scope(message_context& c);
    ~message_scope();
    message_scope(const message_scope&) = delete;
    message_scope& operator=(const message_scope&) = delete;

  private:
    message_context* saved_;
};

// ---- The out_stream ---------------------------------------------------------
// Lends one buffer, large enough for any frame; every commit goes straight to
// the output file, so a failing write is seen at the frame it belongs to.

struct host_stream {
    out_stream base; // first member: the library holds a pointer to it
    output_file* file = nullptr;
    frame_log* log = nullptr;
    int64_t committed = 0; // stream bytes written so far
    bool failed = false;
    static constexpr int32_t capacity = 64 * 1024;
    unsigned char buffer[capacity];

    host_stream() : base{} {
        base.get_buffer = &get_buffer;
        base.commit = &commit;
        base.buffer_size = &buffer_size;
        base.mark = &mark;
    }

    static host_stream* self(out_stream* s) { return reinterpret_cast<host_stream*>(s); }

    static void* get_buffer(out_stream* s, int32_t size) {
        host_stream* h = self(s);
        if (size < 0 || size > capacity) return nullptr;
        return h->buffer;
    }

    static int32_t commit(out_stream* s, int32_t count) {
        host_stream* h = self(s);
        if (count <= 0) return count == 0 ? 0 : -1;
        if (count > capacity) {
            h->failed = true;
            return 0;
        }
        const size_t written = h->file->write(h->buffer, static_cast<size_t>(count));
        h->committed += static_cast<int64_t>(written);
        if (written != static_cast<size_t>(count)) h->failed = true;
        return static_cast<int32_t>(written);
    }

    static int32_t buffer_size(out_stream*) { return capacity; }

    static int32_t mark(out_stream* s, int32_t position, uint32_t code, const void* record, int32_t record_size) {
        host_stream* h = self(s);
        if (!h->log || !record) return 0;
        if (code == MARK_FRAME_HEADER && record_size >= static_cast<int32_t>(sizeof(header_fields))) {
            header_fields fields;
            std::memcpy(&fields, record, sizeof fields);
            h->log->on_header(h->committed + position, fields);
        } else if (code == MARK_FRAME_END && record_size >= static_cast<int32_t>(sizeof(frame_info))) {
            frame_info info;
            std::memcpy(&info, record, sizeof info);
            h->log->on_end(info);
        }
        return 0;
    }
};

static_assert(std::is_standard_layout_v<host_stream>, "the out_stream must be reachable by a pointer cast");
static_assert(offsetof(host_stream, base) == 0, "out_stream must be the first member");

// ---- Names and notes --------------------------------------------------------

// A path as messages name it: "(stdin)" and "(stdout)" for "-".
std::string display_name(const std::string& path, bool output);
// A line on stderr, after the job's label.
void note(const message_context& ctx, const std::string& text);
// Prefix of a note about one file: the job label when several jobs run (it
// names the input already), else the file's own name.
std::string about(const message_context& ctx, const std::string& path, bool output);

// Opens the job's input, or reports why it cannot (with the raw-PCM hint
// where it fits).
bool open_input(const message_context& ctx, const cli_options& o, const std::string& path, audio_input& input);

} // namespace lyracli
