// Hosts that call back into the encoder they are serving, hosts that give
// only half of an allocator, and the failure of a stream's last frame.
//
// A nested call from any host function (stream entries, sinks, "free") on
// the same encoder is refused and must leave the outer call exactly as it
// would have been: the same bytes, the same host calls, the same messages.
// Allocators are an arena, not a wrapper around malloc, so a block released
// by the wrong "free" shows up (a bad free under the sanitizers, a foreign
// pointer in the arena's own count).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "encode_util.hpp"
#include "test_host.hpp"

using namespace test_host;

namespace {

// ---- Nested calls ------------------------------------------------------------

enum class callback { get_buffer, commit, buffer_size, mark, err_printf, inf_printf, host_free };
enum class nested { put_pcm, put_null, init, done, done_abort, free, set_param };

const char* callback_name(callback c) {
    static const char* const names[] = {"get_buffer", "commit",     "buffer_size", "mark",
                                        "err_printf", "inf_printf", "free"};
    return names[static_cast<int>(c)];
}
const char* nested_name(nested n) {
    static const char* const names[] = {"lyraEncPutBytes", "lyraEncPutBytes(null)", "lyraEncInit",    "lyraEncDone(0)",
                                        "lyraEncDone(1)",  "lyraEncFree",           "lyraEncSetParam"};
    return names[static_cast<int>(n)];
}

// What the hook does, and what it saw. One test runs at a time, and the sinks
// and "free" are plain functions, so the hook's state is process-wide.
struct nesting {
    bool armed = false;
    callback where = callback::get_buffer;
    nested what = nested::put_pcm;
    audio_encoder* enc = nullptr;
    recording_stream* other = nullptr; // the stream a nested lyraEncInit names
    const std::vector<int16_t>* pcm = nullptr;
    int made = 0;                 // nested calls made
    std::vector<int32_t> results; // their results (functions that have one)
};
nesting g_nest;

void hook(callback c) {
    if (!g_nest.armed || c != g_nest.where || g_nest.enc == nullptr) return;
    ++g_nest.made;
    audio_encoder* enc = g_nest.enc;
    switch (g_nest.what) {
    case nested::put_pcm:
        // Ten bytes and two whole frames: either would start the frame loop again.
        g_nest.results.push_back(lyraEncPutBytes(enc, g_nest.pcm->data(), 10));
        g_nest.results.push_back(
            lyraEncPutBytes(enc, g_nest.pcm->data(), static_cast<uint32_t>(g_nest.pcm->size() * 2)));
        break;
    case nested::put_null: g_nest.results.push_back(lyraEncPutBytes(enc, nullptr, 0)); break;
    case nested::init: g_nest.results.push_back(lyraEncInit(enc, &g_nest.other->base)); break;
    case nested::done: g_nest.results.push_back(lyraEncDone(enc, 0)); break;
    case nested::done_abort: g_nest.results.push_back(lyraEncDone(enc, 1)); break;
    case nested::free: lyraEncFree(enc); break;
    case nested::set_param: g_nest.results.push_back(lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3)); break;
    }
}

void* nest_get_buffer(out_stream* s, int32_t n) {
    hook(callback::get_buffer);
    return recording_stream::get_buffer_cb(s, n);
}
int32_t nest_commit(out_stream* s, int32_t n) {
    hook(callback::commit);
    return recording_stream::commit_cb(s, n);
}
int32_t nest_buffer_size(out_stream* s) {
    hook(callback::buffer_size);
    return recording_stream::buffer_size_cb(s);
}
int32_t nest_mark(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
    hook(callback::mark);
    return recording_stream::mark_cb(s, pos, code, rec, n);
}
int nest_err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sink_into("err_printf", fmt, ap);
    va_end(ap);
    hook(callback::err_printf);
    return 0;
}
int nest_inf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sink_into("inf_printf", fmt, ap);
    va_end(ap);
    hook(callback::inf_printf);
    return 0;
}
void nest_free(void* p) {
    hook(callback::host_free);
    counting_free(p);
}
void* nest_lookup(const char* name) {
    const std::string n = name;
    if (n == "malloc") return reinterpret_cast<void*>(&counting_malloc);
    if (n == "free") return reinterpret_cast<void*>(&nest_free);
    if (n == "err_printf") return reinterpret_cast<void*>(&nest_err);
    if (n == "inf_printf") return reinterpret_cast<void*>(&nest_inf);
    return nullptr;
}

struct session_record {
    std::vector<uint8_t> output;
    std::vector<host_call> calls;
    std::vector<int32_t> results; // Init, each PutBytes, Done
    std::vector<message> log;
};

bool same_calls(const std::vector<host_call>& a, const std::vector<host_call>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].arg != b[i].arg || a[i].code != b[i].code || a[i].record != b[i].record ||
            a[i].committed_before != b[i].committed_before)
            return false;
    return true;
}

// One stream in three calls (two frames, a partial one, the rest) on a small
// buffer, ended normally, then the release. With `failing` a commit inside
// the second frame is short, so that A002 reaches err_printf.
session_record run_session(const mpeg_a_settings& s, int32_t rate, const std::vector<int16_t>& pcm, bool failing,
                           bool nest) {
    reset();
    session_record r;
    recording_stream stream;
    stream.size = 300;
    stream.base.get_buffer = &nest_get_buffer;
    stream.base.commit = &nest_commit;
    stream.base.buffer_size = &nest_buffer_size;
    stream.base.mark = &nest_mark;
    if (failing) stream.fail_commit_at = 4;
    recording_stream other;
    audio_encoder* enc = lyraEncNew(&nest_lookup, &s, 0, 0, rate);
    EXPECT_NE(enc, nullptr);
    if (!enc) return r;
    g_nest.enc = enc;
    g_nest.other = &other;
    g_nest.armed = nest;
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2;
    const size_t cuts[] = {0, total / 2, total / 2 + 333, total};
    r.results.push_back(lyraEncInit(enc, &stream.base));
    for (int i = 0; i < 3; ++i)
        r.results.push_back(lyraEncPutBytes(enc, bytes + cuts[i], static_cast<uint32_t>(cuts[i + 1] - cuts[i])));
    r.results.push_back(lyraEncDone(enc, 0));
    lyraEncFree(enc);
    g_nest.armed = false;
    g_nest.enc = nullptr;
    EXPECT_TRUE(other.calls.empty()) << "a nested lyraEncInit reached the other stream";
    EXPECT_EQ(allocs().mallocs, 1);
    EXPECT_EQ(allocs().frees, 1);
    r.output = stream.output;
    r.calls = stream.calls;
    r.log = messages();
    return r;
}

TEST(NestedCalls, EveryCallbackRefusesEveryNestedCallAndTheOuterCallGoesOn) {
    const callback callbacks[] = {callback::get_buffer, callback::commit,     callback::buffer_size, callback::mark,
                                  callback::err_printf, callback::inf_printf, callback::host_free};
    const nested calls[] = {nested::put_pcm,    nested::put_null, nested::init,     nested::done,
                            nested::done_abort, nested::free,     nested::set_param};
    struct material {
        const char* name;
        mpeg_a_settings settings;
        int32_t rate;
        size_t samples; // per channel
    };
    const material materials[] = {
        {"Layer II stereo 44.1 kHz 192 kbit/s", e2e::settings(2, 0, 10, 1, 1), 44100, 2 * 1152 + 500},
        {"Layer I joint stereo CRC 48 kHz 384 kbit/s", e2e::settings(1, 1, 12, 1, 2), 48000, 3 * 384 + 100},
    };
    for (const material& m : materials) {
        const auto pcm = e2e::sweep(2, m.samples, m.rate, 0.6);
        for (const bool failing : {false, true}) {
            const session_record reference = run_session(m.settings, m.rate, pcm, failing, false);
            ASSERT_FALSE(reference.output.empty());
            for (const callback c : callbacks) {
                for (const nested n : calls) {
                    SCOPED_TRACE(std::string(m.name) + (failing ? ", failing stream" : "") + ": " + nested_name(n) +
                                 " from " + callback_name(c));
                    g_nest = nesting{};
                    g_nest.where = c;
                    g_nest.what = n;
                    g_nest.pcm = &pcm;
                    const session_record got = run_session(m.settings, m.rate, pcm, failing, true);
                    // Every callback is reached by these sessions (err_printf
                    // only when a write fails).
                    if (c != callback::err_printf || failing) {
                        EXPECT_GT(g_nest.made, 0);
                    }
                    const int32_t refused = (n == nested::done || n == nested::done_abort) ? 0 : 2;
                    for (const int32_t result : g_nest.results)
                        EXPECT_EQ(result, refused);
                    EXPECT_EQ(got.results, reference.results);
                    EXPECT_EQ(got.output, reference.output);
                    EXPECT_TRUE(same_calls(got.calls, reference.calls));
                    ASSERT_EQ(got.log.size(), reference.log.size());
                    for (size_t i = 0; i < got.log.size(); ++i) {
                        EXPECT_EQ(got.log[i].sink, reference.log[i].sink);
                        EXPECT_EQ(got.log[i].text, reference.log[i].text);
                    }
                }
            }
        }
    }
}

TEST(NestedCalls, AnotherEncoderMayBeUsedFromACallback) {
    // Only the busy encoder refuses: a host may run a second one from its sinks.
    const mpeg_a_settings s = e2e::settings(2, 0, 10, 1, 1);
    const auto pcm = e2e::sweep(2, 1152 * 2, 44100, 0.5);
    const auto reference = e2e::encode(s, 44100, pcm).bytes;
    static std::vector<uint8_t> inner_bytes;
    static const std::vector<int16_t>* inner_pcm;
    static const mpeg_a_settings* inner_settings;
    inner_bytes.clear();
    inner_pcm = &pcm;
    inner_settings = &s;
    recording_stream outer;
    outer.base.mark = [](out_stream* st, int32_t pos, uint32_t code, const void* rec, int32_t n) -> int32_t {
        if (inner_bytes.empty() && code == MARK_FRAME_END)
            inner_bytes = e2e::encode(*inner_settings, 44100, *inner_pcm).bytes;
        return recording_stream::mark_cb(st, pos, code, rec, n);
    };
    audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 44100);
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(lyraEncInit(enc, &outer.base), 0);
    EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
    EXPECT_EQ(lyraEncDone(enc, 0), 0);
    lyraEncFree(enc);
    EXPECT_EQ(outer.output, reference);
    EXPECT_EQ(inner_bytes, reference);
}

// ---- Allocator given in part --------------------------------------------------

// A bump allocator over a static block: its blocks are no C library blocks,
// so the C library's free on one of them is a bad free, and its own "free"
// knows which pointers it handed out.
struct arena {
    alignas(64) static inline unsigned char memory[1u << 20];
    static inline size_t used = 0;
    static inline int mallocs = 0;
    static inline int frees = 0;   // of its own blocks
    static inline int foreign = 0; // pointers it never handed out
    static inline std::vector<void*> live;

    static void reset() {
        used = 0;
        mallocs = frees = foreign = 0;
        live.clear();
    }
    static void* allocate(size_t n) {
        const size_t start = (used + 63) & ~size_t{63};
        if (start + n > sizeof memory) return nullptr;
        used = start + n;
        ++mallocs;
        live.push_back(memory + start);
        return memory + start;
    }
    static void release(void* p) {
        for (size_t i = 0; i < live.size(); ++i)
            if (live[i] == p) {
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
                ++frees;
                return;
            }
        ++foreign; // not ours: leave it alone (it leaks, and the count says so)
    }
};

unsigned g_allocator_names = 0; // bit 0: "malloc" answered, bit 1: "free"

void* arena_lookup(const char* name) {
    const std::string n = name;
    if (n == "malloc" && (g_allocator_names & 1u)) return reinterpret_cast<void*>(&arena::allocate);
    if (n == "free" && (g_allocator_names & 2u)) return reinterpret_cast<void*>(&arena::release);
    return nullptr;
}

TEST(AllocatorPairs, TheHostsAllocatorIsUsedOnlyWithBothNames) {
    const mpeg_a_settings s = e2e::settings(2, 1, 10, 1, 1);
    const auto pcm = e2e::sweep(2, 1152 * 2 + 77, 44100, 0.5);
    const auto reference = e2e::encode(s, 44100, pcm).bytes;
    for (g_allocator_names = 0; g_allocator_names < 4; ++g_allocator_names) {
        const bool pair = g_allocator_names == 3;
        SCOPED_TRACE(std::string("host gives") + (g_allocator_names & 1u ? " malloc" : "") +
                     (g_allocator_names & 2u ? " free" : "") + (g_allocator_names == 0 ? " neither" : ""));
        arena::reset();
        audio_encoder* enc = lyraEncNew(&arena_lookup, &s, 0, 0, 44100);
        ASSERT_NE(enc, nullptr);
        const auto* p = reinterpret_cast<const unsigned char*>(enc);
        EXPECT_EQ(p >= arena::memory && p < arena::memory + sizeof arena::memory, pair);
        recording_stream stream;
        stream.record_calls = false;
        ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
        EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
        EXPECT_EQ(lyraEncDone(enc, 0), 0);
        lyraEncFree(enc); // under the sanitizers a mismatched release fails here
        EXPECT_EQ(stream.output, reference);
        EXPECT_EQ(arena::mallocs, pair ? 1 : 0);
        EXPECT_EQ(arena::frees, pair ? 1 : 0);
        EXPECT_EQ(arena::foreign, 0);
        EXPECT_TRUE(arena::live.empty());
    }
}

// ---- The last frame's failure ----------------------------------------------

// Index of the last commit that carries bytes in an ordinary run of the session.
int last_commit_with_bytes(const mpeg_a_settings& s, const std::vector<int16_t>& pcm) {
    recording_stream probe;
    audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, 44100);
    EXPECT_EQ(lyraEncInit(enc, &probe.base), 0);
    EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), 0);
    lyraEncDone(enc, 0);
    lyraEncFree(enc);
    int index = -1, commits = 0;
    for (const auto& c : probe.calls)
        if (c.kind == call_kind::commit) {
            if (c.arg > 0) index = commits;
            ++commits;
        }
    return index;
}

TEST(LastFrame, AFailedWriteOfTheLastFrameIsReported) {
    const mpeg_a_settings s = e2e::settings(2, 0, 10, 1, 1);
    struct failure_case {
        const char* name;
        size_t samples;    // per channel
        int fail_from_end; // 0: the last commit with bytes fails; 1: the one before it; -1: none
        int32_t put_result;
        size_t a002; // messages in all
    };
    const failure_case cases[] = {
        // lyraEncDone encodes the pending part: its commit is the last one.
        {"last frame made by lyraEncDone", 1152 * 2 + 300, 0, 0, 1},
        // Whole frames only: lyraEncPutBytes wrote the last frame, lyraEncDone has none left.
        {"last frame made by lyraEncPutBytes", 1152 * 3, 0, 0, 1},
        // The frame before the last fails: lyraEncDone's frame finds it failed, as any frame does.
        {"frame before the last", 1152 * 2 + 300, 1, 0, 1},
        {"nothing fails", 1152 * 2 + 300, -1, 0, 0},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pcm = e2e::sweep(2, c.samples, 44100, 0.5);
        reset();
        recording_stream stream;
        if (c.fail_from_end >= 0) stream.fail_commit_at = last_commit_with_bytes(s, pcm) - c.fail_from_end;
        audio_encoder* enc = lyraEncNew(&full_lookup, &s, 0, 0, 44100);
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(lyraEncInit(enc, &stream.base), 0);
        EXPECT_EQ(lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), c.put_result);
        EXPECT_EQ(lyraEncDone(enc, 0), 0);
        lyraEncFree(enc);
        const auto errors = texts("err_printf");
        EXPECT_EQ(errors.size(), c.a002);
        for (const auto& e : errors)
            EXPECT_EQ(e, "A002:Could not write to audio file");
        EXPECT_EQ(texts("inf_printf").size(), 1u); // the statistics still come
    }
}

} // namespace
