// Fuzzes a whole encoder session steered by the input: settings, sample rate,
// PCM, call sizes, null buffers, the stream's buffer sizes, which host call
// fails and when, the end with or without abort, a second stream and the
// release; which host function (a stream entry, a sink, "free") calls back
// into the same encoder, with which call; and which of "malloc" and "free"
// the host answers, from an arena allocator. Every lent buffer is exactly as
// large as asked, so the sanitizers catch any write past it. A session with
// nested calls is run again without them and must give the same bytes: a
// nested call is refused and changes nothing.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "lyraenc.h"

namespace {

// ---- Nested calls -------------------------------------------------------------

enum hook_site {
    SITE_NONE,
    SITE_GET_BUFFER,
    SITE_COMMIT,
    SITE_BUFFER_SIZE,
    SITE_MARK,
    SITE_ERR,
    SITE_INF,
    SITE_FREE,
    SITE_COUNT
};

// One session runs at a time per process; the sinks and "free" are plain
// functions, so what they call back with is kept here.
struct nesting {
    int site = SITE_NONE;
    int call = 0;  // which nested call
    int every = 1; // on every n-th visit of the site
    int visits = 0;
    audio_encoder* enc = nullptr;
    out_stream* other = nullptr;
    const uint8_t* pcm = nullptr;
    size_t pcm_size = 0;
};
nesting g_nest;

void nested_call(int site) {
    nesting& n = g_nest;
    if (n.site != site || n.enc == nullptr || ++n.visits % n.every != 0) return;
    // Each nested call must be refused; lyraEncDone and lyraEncFree have no
    // result to show it, but the comparison with a run without nested calls does.
    bool refused = true;
    switch (n.call) {
    case 0:
        refused = lyraEncPutBytes(n.enc, n.pcm, static_cast<uint32_t>(n.pcm_size < 10 ? n.pcm_size : 10)) == 2;
        break;
    case 1: refused = lyraEncPutBytes(n.enc, n.pcm, static_cast<uint32_t>(n.pcm_size)) == 2; break;
    case 2: refused = lyraEncPutBytes(n.enc, nullptr, 0) == 2; break;
    case 3: refused = lyraEncInit(n.enc, n.other) == 2; break;
    case 4: lyraEncDone(n.enc, 0); break;
    case 5: lyraEncDone(n.enc, 1); break;
    case 6: refused = lyraEncSetParam(n.enc, LYRAENC_PARAM_PSY_MODEL, 3) == 2; break;
    default: lyraEncFree(n.enc); break;
    }
    if (!refused) __builtin_trap();
}

int err_sink(const char*, ...) {
    nested_call(SITE_ERR);
    return 0;
}
int inf_sink(const char*, ...) {
    nested_call(SITE_INF);
    return 0;
}

// ---- The host's allocator ----------------------------------------------------------

void arena_release(void* p) {
    nested_call(SITE_FREE);
    fuzz::arena::release(p);
}

unsigned g_allocator_names = 0; // bit 0: "malloc" answered, bit 1: "free"

void* lookup(const char* name) {
    if (std::strcmp(name, "malloc") == 0)
        return g_allocator_names & 1u ? reinterpret_cast<void*>(&fuzz::arena::allocate) : nullptr;
    if (std::strcmp(name, "free") == 0)
        return g_allocator_names & 2u ? reinterpret_cast<void*>(&arena_release) : nullptr;
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&err_sink);
    if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&inf_sink);
    return nullptr;
}

// ---- The stream -------------------------------------------------------------------

struct fuzz_stream {
    out_stream base{};
    std::vector<int32_t> sizes; // successive buffer_size answers, the last repeats
    size_t size_calls = 0;
    int fail_call = -1; // index of the host call (get_buffer or commit) that fails
    int calls = 0;
    unsigned char* buffer = nullptr;
    int32_t lent = 0;
    std::vector<uint8_t> output;
    int marks = 0;
    ~fuzz_stream() { std::free(buffer); }
};

fuzz_stream* self(out_stream* s) {
    return reinterpret_cast<fuzz_stream*>(s);
}

void* get_buffer(out_stream* s, int32_t n) {
    nested_call(SITE_GET_BUFFER);
    fuzz_stream* f = self(s);
    std::free(f->buffer);
    f->buffer = nullptr;
    f->lent = 0;
    if (f->calls++ == f->fail_call || n <= 0) return nullptr;
    f->buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    f->lent = n;
    return f->buffer;
}

int32_t commit(out_stream* s, int32_t n) {
    nested_call(SITE_COMMIT);
    fuzz_stream* f = self(s);
    if (n < 0 || n > f->lent) __builtin_trap(); // a commit of bytes never lent
    if (n > 0) f->output.insert(f->output.end(), f->buffer, f->buffer + n);
    if (f->calls++ == f->fail_call) return n - 1;
    return n;
}

int32_t buffer_size(out_stream* s) {
    nested_call(SITE_BUFFER_SIZE);
    fuzz_stream* f = self(s);
    if (f->sizes.empty()) return 4096;
    const size_t i = f->size_calls < f->sizes.size() ? f->size_calls : f->sizes.size() - 1;
    ++f->size_calls;
    return f->sizes[i];
}

int32_t mark(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
    nested_call(SITE_MARK);
    fuzz_stream* f = self(s);
    if (pos < 0 || (f->lent > 0 && pos > f->lent)) __builtin_trap();
    if (code == MARK_FRAME_HEADER && n != 48) __builtin_trap();
    if (code == MARK_FRAME_END && n != 16) __builtin_trap();
    volatile unsigned char sink = 0;
    for (int32_t i = 0; i < n; ++i)
        sink = static_cast<unsigned char>(sink ^ static_cast<const unsigned char*>(rec)[i]);
    ++f->marks;
    return 0;
}

struct plan {
    mpeg_a_settings settings;
    int32_t rate;
    std::vector<int32_t> sizes;
    int fail_call;
    std::vector<uint32_t> chunks;
    bool abort_end;
    bool second_stream;
    bool end_padding;
    unsigned allocator_names;
    nesting nest;
    int32_t kernels; // LYRAENC_PARAM_KERNELS
};

std::vector<uint8_t> run(const plan& p, const uint8_t* pcm, size_t pcm_size, bool nest) {
    g_allocator_names = p.allocator_names;
    const int before = fuzz::arena::allocations;
    audio_encoder* enc = lyraEncNew(&lookup, &p.settings, 0, 0, p.rate);
    if (!enc) return {};
    if (p.end_padding && lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 1) != 0) __builtin_trap();
    // The host's allocator only as a pair.
    if ((fuzz::arena::allocations != before) != (p.allocator_names == 3)) __builtin_trap();
    if (lyraEncSetParam(enc, LYRAENC_PARAM_KERNELS, p.kernels) != 0) __builtin_trap();
    fuzz_stream other;
    other.base.get_buffer = [](out_stream*, int32_t) -> void* { __builtin_trap(); };
    other.base.commit = [](out_stream*, int32_t) -> int32_t { __builtin_trap(); };
    other.base.buffer_size = [](out_stream*) -> int32_t { __builtin_trap(); };
    other.base.mark = [](out_stream*, int32_t, uint32_t, const void*, int32_t) -> int32_t { __builtin_trap(); };
    g_nest = nest ? p.nest : nesting{};
    g_nest.enc = enc;
    g_nest.other = &other.base;
    g_nest.pcm = pcm;
    g_nest.pcm_size = pcm_size;
    std::vector<uint8_t> all;
    for (int stream_no = 0; stream_no < (p.second_stream ? 2 : 1); ++stream_no) {
        fuzz_stream s;
        s.base.get_buffer = &get_buffer;
        s.base.commit = &commit;
        s.base.buffer_size = &buffer_size;
        s.base.mark = &mark;
        s.sizes = p.sizes;
        s.fail_call = p.fail_call;
        if (lyraEncInit(enc, &s.base) != 0) __builtin_trap(); // valid settings always start
        size_t off = 0;
        for (uint32_t c : p.chunks) {
            if (c == 0xFFFFFFFFu) {
                lyraEncPutBytes(enc, nullptr, 0); // completes the pending frame
                continue;
            }
            const size_t n = c < pcm_size - off ? c : pcm_size - off;
            // Copy into a block of exactly that size so reads past it are caught.
            unsigned char* chunk = static_cast<unsigned char*>(std::malloc(n ? n : 1));
            if (n) std::memcpy(chunk, pcm + off, n);
            lyraEncPutBytes(enc, chunk, static_cast<uint32_t>(n));
            std::free(chunk);
            off += n;
        }
        if (lyraEncDone(enc, p.abort_end ? 1 : 0) != 0) __builtin_trap();
        all.insert(all.end(), s.output.begin(), s.output.end());
    }
    lyraEncFree(enc);
    g_nest = nesting{};
    if (fuzz::arena::live != nullptr) __builtin_trap(); // the arena's block was not given back
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::input in(data, size);
    plan p{};
    mpeg_a_settings& s = p.settings;
    lyraEncDefaults(&s, static_cast<int32_t>(in.below(20)));
    s.layer = 1 + static_cast<int32_t>(in.below(2));
    s.mode = static_cast<int32_t>(in.below(4));
    s.psych_model = 1 + static_cast<int32_t>(in.below(2));
    s.bitrate_index = 1 + static_cast<int32_t>(in.below(14));
    s.crc = in.flag();
    s.emphasis = static_cast<int32_t>(in.below(4));
    if (s.emphasis == 2) s.emphasis = 3;
    s.private_bit = in.flag();
    s.copyright = in.flag();
    s.original = in.flag();
    static const int32_t rates[] = {32000, 44100, 48000, 16000, 22050, 24000};
    p.rate = rates[in.below(6)];
    const uint32_t size_count = in.below(4);
    for (uint32_t i = 0; i < size_count; ++i) {
        const uint8_t k = in.u8();
        p.sizes.push_back(k < 16 ? static_cast<int32_t>(k) - 1 : k < 128 ? static_cast<int32_t>(k) * 3 : 4096);
    }
    p.fail_call = in.below(4) == 0 ? static_cast<int>(in.below(64)) : -1;
    const uint32_t chunk_count = 1 + in.below(8);
    for (uint32_t i = 0; i < chunk_count; ++i) {
        const uint8_t k = in.u8();
        p.chunks.push_back(k == 255 ? 0xFFFFFFFFu : k < 32 ? k : static_cast<uint32_t>(k) * 37);
    }
    p.chunks.push_back(1u << 30); // and the rest
    p.abort_end = in.below(4) == 0;
    p.second_stream = in.below(8) == 0;
    // Mostly the pair: the arena's block is reused, where a fresh one from
    // the C library costs page faults at every input.
    p.allocator_names = in.below(32);
    if (p.allocator_names > 3) p.allocator_names = 3;
    // One input in eight nests calls, at one of the seven sites.
    const uint32_t site = in.below(8 * (SITE_COUNT - 1));
    p.nest.site = site < SITE_COUNT - 1 ? static_cast<int>(site) + 1 : SITE_NONE;
    p.nest.call = static_cast<int>(in.below(8));
    p.nest.every = 1 + static_cast<int>(in.below(4));
    p.end_padding = in.flag();
    p.kernels = static_cast<int32_t>(in.below(3));
    size_t pcm_size = 0;
    const uint8_t* pcm = in.rest(&pcm_size);
    // A frame and a quarter of PCM for the layer and channel count: two
    // frames per stream with the one lyraEncDone completes, which reaches
    // every path of the frame loop (padding from frame to frame, Layer I's
    // carried samples) and keeps each input fast.
    const size_t frame_bytes = size_t{s.layer == 1 ? 384u : 1152u} * (s.mode == 3 ? 1u : 2u) * 2u;
    if (pcm_size > frame_bytes + frame_bytes / 4) pcm_size = frame_bytes + frame_bytes / 4;

    // Invalid layer/mode/bitrate pairs are refused by lyraEncNew; that is fine.
    const std::vector<uint8_t> first = run(p, pcm, pcm_size, true);
    const bool faults = p.fail_call >= 0;
    bool non_positive = false;
    for (int32_t v : p.sizes)
        non_positive |= v <= 0;
    // The nested calls changed nothing, failing host calls included (they
    // fail by their count, and a refused call makes none); and without
    // nested calls or faults the session is deterministic, checked for one
    // input in 32. The second run takes the next kernel level, which must
    // give the same bytes.
    const bool nested = p.nest.site != SITE_NONE;
    const bool again = nested || (!faults && !non_positive && pcm_size > 0 && pcm[0] % 32 == 0);
    plan other_level = p;
    other_level.kernels = (p.kernels + 1) % 3;
    if (again && run(other_level, pcm, pcm_size, false) != first) __builtin_trap();
    return 0;
}
