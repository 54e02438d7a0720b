// After lyraEncNew the library allocates nothing: neither through the host's
// "malloc" nor through the system's allocator. The test program replaces
// the C allocator and every form of operator new with counting versions that
// forward to the C library's own entry points, and counts only while a call
// into the library runs; the host's own callbacks (the stream, the sinks)
// pause the count, since what the host does there is its own business.
// The sanitizers bring allocators of their own, so this program is built
// only without them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "encode_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "test_host.hpp"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocator_calls{0};

inline void note() {
    if (counting.load(std::memory_order_relaxed)) allocator_calls.fetch_add(1, std::memory_order_relaxed);
}

void* aligned(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n ? n : 1);
}

} // namespace

extern "C" {
void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    note();
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void free(void* p) {
    note();
    __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t n) {
    return aligned(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
    return aligned(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = aligned(alignment, n);
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}
}

void* operator new(size_t n) {
    note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    std::abort();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void* operator new(size_t n, std::align_val_t a) {
    if (void* p = aligned(static_cast<size_t>(a), n)) return p;
    std::abort();
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return aligned(static_cast<size_t>(a), n);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return aligned(static_cast<size_t>(a), n);
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}
void operator delete[](void* p, size_t) noexcept {
    free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    free(p);
}

using namespace test_host;

namespace {

// Counts allocator calls while it lives, unless a host callback pauses it.
struct counted_call {
    counted_call() { counting = true; }
    ~counted_call() { counting = false; }
};
struct host_side {
    bool was = counting.exchange(false);
    ~host_side() { counting = was; }
};

// The recording stream's operations, with the count paused inside them.
void* get_buffer(out_stream* s, int32_t n) {
    host_side h;
    return recording_stream::get_buffer_cb(s, n);
}
int32_t commit(out_stream* s, int32_t n) {
    host_side h;
    return recording_stream::commit_cb(s, n);
}
int32_t buffer_size(out_stream* s) {
    host_side h;
    return recording_stream::buffer_size_cb(s);
}
int32_t mark(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
    host_side h;
    return recording_stream::mark_cb(s, pos, code, rec, n);
}
void host_stream(recording_stream& r) {
    r.base.get_buffer = &get_buffer;
    r.base.commit = &commit;
    r.base.buffer_size = &buffer_size;
    r.base.mark = &mark;
}

int err_paused(const char* fmt, ...) {
    host_side h;
    va_list ap;
    va_start(ap, fmt);
    sink_into("err_printf", fmt, ap);
    va_end(ap);
    return 0;
}
int inf_paused(const char* fmt, ...) {
    host_side h;
    va_list ap;
    va_start(ap, fmt);
    sink_into("inf_printf", fmt, ap);
    va_end(ap);
    return 0;
}
void* paused_malloc(size_t n) {
    host_side h;
    return counting_malloc(n);
}
void paused_free(void* p) {
    host_side h;
    counting_free(p);
}

// The counting allocator and the sinks, each with the count paused inside.
void* lookup(const char* name) {
    const std::string n = name;
    if (n == "malloc") return reinterpret_cast<void*>(&paused_malloc);
    if (n == "free") return reinterpret_cast<void*>(&paused_free);
    if (n == "err_printf") return reinterpret_cast<void*>(&err_paused);
    if (n == "inf_printf") return reinterpret_cast<void*>(&inf_paused);
    return nullptr;
}

int32_t counted_init(audio_encoder* enc, out_stream* s) {
    counted_call c;
    return lyraEncInit(enc, s);
}
int32_t counted_put(audio_encoder* enc, const void* pcm, uint32_t n) {
    counted_call c;
    return lyraEncPutBytes(enc, pcm, n);
}
int32_t counted_done(audio_encoder* enc, int32_t abort) {
    counted_call c;
    return lyraEncDone(enc, abort);
}

} // namespace

TEST(NoAllocation, TheCountersSeeEveryAllocator) {
    // Through function pointers, so that the compiler cannot drop the pairs.
    void* (*volatile m)(size_t) = &malloc;
    void* (*volatile c)(size_t, size_t) = &calloc;
    void* (*volatile r)(void*, size_t) = &realloc;
    void (*volatile f)(void*) = &free;
    void* (*volatile n)(size_t) = &::operator new;
    void (*volatile d)(void*) noexcept = &::operator delete;
    allocator_calls = 0;
    {
        counted_call during;
        f(r(m(8), 64));
        f(c(2, 8));
        d(n(16));
        std::vector<int> v(10); // the library's kind of mistake
        {
            host_side paused;
            f(m(8));
        }
    }
    EXPECT_EQ(allocator_calls.load(), 9); // the vector's block is freed inside too
    f(m(8));
    EXPECT_EQ(allocator_calls.load(), 9);
}

TEST(NoAllocation, StreamsAllocateNothingAfterCreation) {
    struct config {
        mpeg_a_settings s;
        int32_t rate;
        bool model3 = false; // chosen through lyraEncSetParam
    };
    const config configs[] = {
        {e2e::settings(2, 0, 14, 1, 2), 32000},       {e2e::settings(2, 1, 10, 1, 1), 44100},
        {e2e::settings(2, 2, 8, 0, 2), 48000},        {e2e::settings(2, 3, 4, 1, 1), 48000},
        {e2e::settings(1, 1, 12, 1, 2), 44100},       {e2e::settings(1, 3, 3, 0, 1), 32000},
        {e2e::settings(2, 1, 11, 1, 2), 44100, true}, {e2e::settings(1, 3, 6, 0, 2), 48000, true},
    };
    for (const config& c : configs) {
        SCOPED_TRACE("layer " + std::to_string(c.s.layer) + " mode " + std::to_string(c.s.mode) + " model " +
                     std::to_string(c.model3 ? 3 : c.s.psych_model));
        reset();
        allocator_calls = 0;
        audio_encoder* enc = lyraEncNew(&lookup, &c.s, 0, 0, c.rate);
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(allocs().mallocs, 1);
        if (c.model3) {
            ASSERT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3), 0);
        }
        const auto pcm = e2e::noise(c.s.mode == 3 ? 1 : 2, 1152 * 4 + 77, 0.5, 11);
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        const uint32_t total = static_cast<uint32_t>(pcm.size() * 2);
        // Four streams on one instance: large buffers and one call; small
        // buffers, odd call sizes and a flush in the middle; a failing stream
        // ended normally; and one abandoned.
        for (int round = 0; round < 4; ++round) {
            recording_stream stream;
            host_stream(stream);
            stream.record_calls = false;
            stream.size = round == 1 ? 100 : 8192;
            if (round == 2) stream.fail_commit_at = 2;
            ASSERT_EQ(counted_init(enc, &stream.base), 0);
            if (round == 1) {
                for (uint32_t off = 0, n = 1; off < total; off += n, n = n * 3 + 1) {
                    n = std::min(n, total - off);
                    EXPECT_EQ(counted_put(enc, bytes + off, n), 0);
                    if (off < total / 2 && off + n >= total / 2) {
                        EXPECT_EQ(counted_put(enc, nullptr, 0), 0);
                    }
                }
            } else {
                counted_put(enc, bytes, total);
            }
            EXPECT_EQ(counted_done(enc, round == 3 ? 1 : 0), 0);
            if (round < 3) {
                EXPECT_FALSE(stream.output.empty());
            }
        }
        EXPECT_EQ(texts("err_printf").size(), 1u); // the failing stream's A002
        // A start whose set-up fails (a rate lyraEncNew never lets through).
        enc->sample_rate = 11025;
        recording_stream refused;
        host_stream(refused);
        EXPECT_EQ(counted_init(enc, &refused.base), 2);
        EXPECT_EQ(counted_put(enc, bytes, total), 2);
        EXPECT_EQ(counted_done(enc, 0), 0);
        EXPECT_EQ(allocator_calls.load(), 0);
        EXPECT_EQ(allocs().mallocs, 1);
        EXPECT_EQ(allocs().frees, 0);
        lyraEncFree(enc);
        EXPECT_EQ(allocs().frees, 1);
    }
}
