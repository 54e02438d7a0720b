// A small host for the tests: a recording out_stream, a resource lookup with
// recording message sinks, and a counting allocator. Every host call is kept
// in order so that tests can check the library's call sequence.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lyraenc.h"

namespace test_host {

// A new encoder for a record whose psych_model may also be 3: the record then
// carries model 2, as a host's must, and lyraEncSetParam chooses model 3.
inline audio_encoder* new_encoder(const mpeg_a_settings& s, int32_t rate) {
    if (s.psych_model != 3) return lyraEncNew(nullptr, &s, 0, 0, rate);
    mpeg_a_settings record = s;
    record.psych_model = 2;
    audio_encoder* enc = lyraEncNew(nullptr, &record, 0, 0, rate);
    if (enc != nullptr && lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3) != 0) {
        lyraEncFree(enc);
        return nullptr;
    }
    return enc;
}

enum class call_kind { get_buffer, commit, buffer_size, mark };

struct host_call {
    call_kind kind;
    int32_t arg = 0;             // size (get_buffer), count (commit), position (mark)
    uint32_t code = 0;           // mark code
    std::vector<uint8_t> record; // mark record bytes
    size_t committed_before = 0; // output bytes committed before this call
};

// An out_stream that lends buffers of a chosen size, appends committed
// bytes to `output` and records every call. Failures can be injected.
struct recording_stream {
    out_stream base{};                // first member: the library sees a pointer to it
    int32_t size = 4096;              // what buffer_size answers
    std::vector<int32_t> size_script; // if non-empty, successive buffer_size answers (last repeats)
    size_t size_calls = 0;
    std::vector<uint8_t> output;
    std::vector<host_call> calls;
    std::vector<uint8_t> current; // the buffer lent now
    int fail_commit_at = -1;      // index of the commit call that takes one byte less (or refuses)
    int null_buffer_at = -1;      // index of the get_buffer call that answers null
    int commits = 0;
    int buffers = 0;
    bool record_calls = true;

    recording_stream() {
        base.get_buffer = &get_buffer_cb;
        base.commit = &commit_cb;
        base.buffer_size = &buffer_size_cb;
        base.mark = &mark_cb;
    }
    recording_stream(const recording_stream&) = delete;
    recording_stream& operator=(const recording_stream&) = delete;

    static recording_stream* self(out_stream* s) { return reinterpret_cast<recording_stream*>(s); }

    static void* get_buffer_cb(out_stream* s, int32_t n) {
        auto* r = self(s);
        if (r->record_calls) r->calls.push_back({call_kind::get_buffer, n, 0, {}, r->output.size()});
        const int index = r->buffers++;
        if (index == r->null_buffer_at) return nullptr;
        // Poison the buffer so that bytes the library did not write show up.
        // A fresh block of exactly n bytes each time, so that the sanitizer
        // build catches any write past the size asked for.
        r->current = std::vector<uint8_t>(static_cast<size_t>(n > 0 ? n : 0), 0xA5);
        return r->current.empty() ? static_cast<void*>(r) : r->current.data();
    }
    static int32_t commit_cb(out_stream* s, int32_t n) {
        auto* r = self(s);
        if (r->record_calls) r->calls.push_back({call_kind::commit, n, 0, {}, r->output.size()});
        const int index = r->commits++;
        if (n > 0 && static_cast<size_t>(n) <= r->current.size())
            r->output.insert(r->output.end(), r->current.begin(), r->current.begin() + n);
        if (index == r->fail_commit_at) return n - 1;
        return n;
    }
    static int32_t buffer_size_cb(out_stream* s) {
        auto* r = self(s);
        if (r->record_calls) r->calls.push_back({call_kind::buffer_size, 0, 0, {}, r->output.size()});
        if (!r->size_script.empty()) {
            const size_t i = r->size_calls < r->size_script.size() ? r->size_calls : r->size_script.size() - 1;
            ++r->size_calls;
            return r->size_script[i];
        }
        ++r->size_calls;
        return r->size;
    }
    static int32_t mark_cb(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
        auto* r = self(s);
        host_call c{call_kind::mark, pos, code, {}, r->output.size()};
        if (rec && n > 0) {
            const auto* p = static_cast<const uint8_t*>(rec);
            c.record.assign(p, p + n);
        }
        r->calls.push_back(std::move(c)); // marks are always kept
        return 0;
    }

    std::vector<frame_info> frame_ends() const {
        std::vector<frame_info> v;
        for (const auto& c : calls)
            if (c.kind == call_kind::mark && c.code == MARK_FRAME_END && c.record.size() == sizeof(frame_info)) {
                frame_info fi;
                std::memcpy(&fi, c.record.data(), sizeof fi);
                v.push_back(fi);
            }
        return v;
    }
    std::vector<header_fields> frame_headers() const {
        std::vector<header_fields> v;
        for (const auto& c : calls)
            if (c.kind == call_kind::mark && c.code == MARK_FRAME_HEADER && c.record.size() == sizeof(header_fields)) {
                header_fields h;
                std::memcpy(&h, c.record.data(), sizeof h);
                v.push_back(h);
            }
        return v;
    }
};

// Message sinks and allocator reached through a lookup. The lookup is a
// plain function, so the sinks write into one process-wide log; tests clear
// it before use. Tests that run encoders on several threads use no lookup.
struct message {
    std::string sink;
    std::string text;
};

inline std::vector<message>& messages() {
    static std::vector<message> log;
    return log;
}

inline int sink_into(const char* name, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    messages().push_back({name, buf});
    return 0;
}

inline int err_sink(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = sink_into("err_printf", fmt, ap);
    va_end(ap);
    return r;
}
inline int inf_sink(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = sink_into("inf_printf", fmt, ap);
    va_end(ap);
    return r;
}
inline int prg_sink(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = sink_into("prg_printf", fmt, ap);
    va_end(ap);
    return r;
}
inline int wrn_sink(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = sink_into("wrn_printf", fmt, ap);
    va_end(ap);
    return r;
}

struct alloc_counter {
    int mallocs = 0;
    int frees = 0;
    size_t last_size = 0;
    bool fail = false;
};
inline alloc_counter& allocs() {
    static alloc_counter c;
    return c;
}
inline void* counting_malloc(size_t n) {
    ++allocs().mallocs;
    allocs().last_size = n;
    return allocs().fail ? nullptr : std::malloc(n);
}
inline void counting_free(void* p) {
    ++allocs().frees;
    std::free(p);
}

inline std::vector<std::string>& lookups() {
    static std::vector<std::string> names;
    return names;
}

// Answers every resource name the library asks for, and records the names.
inline void* full_lookup(const char* name) {
    lookups().push_back(name);
    const std::string n = name;
    if (n == "malloc") return reinterpret_cast<void*>(&counting_malloc);
    if (n == "free") return reinterpret_cast<void*>(&counting_free);
    if (n == "err_printf") return reinterpret_cast<void*>(&err_sink);
    if (n == "inf_printf") return reinterpret_cast<void*>(&inf_sink);
    if (n == "prg_printf") return reinterpret_cast<void*>(&prg_sink);
    if (n == "wrn_printf") return reinterpret_cast<void*>(&wrn_sink);
    return nullptr;
}

inline void reset() {
    messages().clear();
    lookups().clear();
    allocs() = alloc_counter{};
}

inline std::vector<std::string> texts(const std::string& sink) {
    std::vector<std::string> v;
    for (const auto& m : messages())
        if (m.sink == sink) v.push_back(m.text);
    return v;
}

} // namespace test_host
