// Fault injection over whole streams: every single host call of a short
// stream is made to fail in turn, in each way a host can fail (a commit that
// takes one byte less or nothing, a null buffer, a buffer size of 0 or -1),
// with large and with small buffers, and every run must end as documented:
// the frame during which the call failed is still encoded, each later call
// that completes a frame is refused with exactly one A002, a failure that no
// frame has reported is reported once at the end, the end of the stream still
// reports its statistics, the bytes delivered are exactly the
// clean stream's up to the failure, and the allocator balances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encode_util.hpp"
#include "test_host.hpp"

using namespace test_host;

namespace {

enum class fault { none, commit_short, commit_zero, null_buffer, size_zero, size_negative };

const char* fault_name(fault f) {
    switch (f) {
    case fault::none: return "none";
    case fault::commit_short: return "commit short by one";
    case fault::commit_zero: return "commit returns 0";
    case fault::null_buffer: return "get_buffer null";
    case fault::size_zero: return "buffer_size 0";
    case fault::size_negative: return "buffer_size -1";
    }
    return "?";
}

// A recording stream whose `at`-th call of the faulted operation answers
// wrongly. It notes how many frame headers had been announced when an
// answer that the library must treat as a failure was given: that is the
// number of the frame being written then (0: before the first frame).
struct fault_stream {
    recording_stream rec; // first member: the library sees &rec.base
    fault kind = fault::none;
    int at = -1;
    int commit_calls = 0, get_calls = 0, size_calls = 0;
    int headers = 0;
    int fault_frame = -1;  // -1: no failure was injected
    std::string violation; // a call the library must never make

    fault_stream(fault f, int index, int32_t buffer) : kind(f), at(index) {
        rec.size = buffer;
        rec.base.get_buffer = &get_buffer;
        rec.base.commit = &commit;
        rec.base.buffer_size = &buffer_size;
        rec.base.mark = &mark;
    }
    static fault_stream* self(out_stream* s) { return reinterpret_cast<fault_stream*>(s); }
    void failed_here() {
        if (fault_frame < 0) fault_frame = headers;
    }

    static void* get_buffer(out_stream* s, int32_t n) {
        fault_stream* f = self(s);
        const int i = f->get_calls++;
        if (n <= 0) f->violation = "get_buffer of " + std::to_string(n) + " bytes";
        void* p = recording_stream::get_buffer_cb(s, n);
        if (f->kind == fault::null_buffer && i == f->at) {
            f->failed_here();
            return nullptr;
        }
        return p;
    }
    static int32_t commit(out_stream* s, int32_t n) {
        fault_stream* f = self(s);
        const int i = f->commit_calls++;
        // The library may hand back only bytes of the buffer lent last.
        if (n < 0 || static_cast<size_t>(n) > f->rec.current.size())
            f->violation =
                "commit of " + std::to_string(n) + " bytes, " + std::to_string(f->rec.current.size()) + " lent";
        const int32_t all = recording_stream::commit_cb(s, n);
        int32_t taken = all;
        if (i == f->at && f->kind == fault::commit_short) taken = n - 1;
        if (i == f->at && f->kind == fault::commit_zero) taken = 0;
        if (taken != n) {
            f->failed_here();
            // Keep only what was taken, so `output` is what the host really has.
            if (taken >= 0 && taken < n) f->rec.output.resize(f->rec.output.size() - static_cast<size_t>(n - taken));
        }
        return taken;
    }
    static int32_t buffer_size(out_stream* s) {
        fault_stream* f = self(s);
        const int i = f->size_calls++;
        const int32_t size = recording_stream::buffer_size_cb(s);
        if (i == f->at && (f->kind == fault::size_zero || f->kind == fault::size_negative)) {
            f->failed_here();
            return f->kind == fault::size_zero ? 0 : -1;
        }
        return size;
    }
    static int32_t mark(out_stream* s, int32_t pos, uint32_t code, const void* rec, int32_t n) {
        fault_stream* f = self(s);
        if (code == MARK_FRAME_HEADER) ++f->headers;
        return recording_stream::mark_cb(s, pos, code, rec, n);
    }
};

struct config {
    const char* name;
    mpeg_a_settings settings;
    int32_t rate;
    int32_t buffer;
    int frames; // whole frames fed before the partial tail
};

enum class delivery { per_frame, one_call };

struct stream_input {
    std::vector<std::vector<int16_t>> frames; // one whole frame each
    std::vector<int16_t> tail;                // half a frame, completed by lyraEncDone
    std::vector<int16_t> all;                 // everything in one piece
};

stream_input make_input(const config& c) {
    const size_t spf = c.settings.layer == 1 ? 384 : 1152;
    const auto pcm = e2e::sweep(2, spf * static_cast<size_t>(c.frames) + spf / 2, c.rate, 0.6);
    stream_input in;
    in.all = pcm;
    for (int i = 0; i < c.frames; ++i)
        in.frames.emplace_back(pcm.begin() + static_cast<long>(2 * spf * i),
                               pcm.begin() + static_cast<long>(2 * spf * (i + 1)));
    in.tail.assign(pcm.begin() + static_cast<long>(2 * spf * c.frames), pcm.end());
    return in;
}

int32_t put(audio_encoder* enc, const std::vector<int16_t>& pcm) {
    return lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
}

size_t count_a002() {
    size_t n = 0;
    for (const auto& m : messages())
        if (m.sink == "err_printf" && m.text == "A002:Could not write to audio file") ++n;
    return n;
}

struct run_result {
    std::string error; // empty when the run ended as documented
    std::vector<uint8_t> output;
    std::vector<frame_info> ends;
    int commits = 0, gets = 0, sizes = 0;
};

#define CHECK_OR_RETURN(cond, what)                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            r.error = what;                                                                                            \
            return r;                                                                                                  \
        }                                                                                                              \
    } while (0)

// One stream with one injected fault. `clean` is the run without a fault
// (null while that run itself is made).
run_result run_case(const config& c, const stream_input& in, delivery how, fault kind, int at,
                    const run_result* clean) {
    run_result r;
    reset();
    audio_encoder* enc = lyraEncNew(&full_lookup, &c.settings, 0, 0, c.rate);
    CHECK_OR_RETURN(enc != nullptr, "lyraEncNew failed");
    fault_stream fs(kind, at, c.buffer);
    CHECK_OR_RETURN(lyraEncInit(enc, &fs.rec.base) == 0, "lyraEncInit failed");

    // With the fault in frame F (F = 0: at open), frames 1..F are encoded and
    // every later frame that is gathered is refused.
    auto refused = [&](int frame) { return fs.fault_frame >= 0 && fs.fault_frame < frame; };
    int gathered = 0;
    bool tail_in_stage = false;
    if (how == delivery::per_frame) {
        for (size_t i = 0; i < in.frames.size(); ++i) {
            const size_t before = count_a002();
            const int32_t result = put(enc, in.frames[i]);
            ++gathered;
            const bool expect_refusal = refused(gathered);
            CHECK_OR_RETURN(result == (expect_refusal ? 2 : 0),
                            "put " + std::to_string(i + 1) + " returned " + std::to_string(result));
            CHECK_OR_RETURN(count_a002() - before == (expect_refusal ? 1u : 0u),
                            "put " + std::to_string(i + 1) + ": wrong number of A002");
        }
        const size_t before = count_a002();
        CHECK_OR_RETURN(put(enc, in.tail) == 0 && count_a002() == before,
                        "a call that completes no frame reported something");
        tail_in_stage = true;
    } else {
        const int32_t result = put(enc, in.all);
        // The call stops at the first refused frame; the rest of its input is left unread.
        int refused_at = 0;
        for (int f = 1; f <= c.frames && refused_at == 0; ++f)
            if (refused(f)) refused_at = f;
        CHECK_OR_RETURN(result == (refused_at ? 2 : 0), "the one put returned " + std::to_string(result));
        CHECK_OR_RETURN(count_a002() == (refused_at ? 1u : 0u), "the one put: wrong number of A002");
        gathered = refused_at ? refused_at : c.frames;
        tail_in_stage = refused_at == 0;
    }
    const size_t before_done = count_a002();
    const size_t inf_before = texts("inf_printf").size();
    CHECK_OR_RETURN(lyraEncDone(enc, 0) == 0, "lyraEncDone did not return 0");
    // The last, zero-filled frame is refused like any other. A failure that
    // no frame has reported yet (at the last frame's commit) is reported at
    // the end, once, when a frame was encoded.
    const bool done_refused = tail_in_stage && refused(gathered + 1);
    if (tail_in_stage) ++gathered;
    const int encoded_by_end = fs.fault_frame >= 0 && fs.fault_frame < gathered ? fs.fault_frame : gathered;
    const bool unreported = fs.fault_frame >= 0 && before_done == 0 && encoded_by_end > 0;
    CHECK_OR_RETURN(count_a002() - before_done == (done_refused || unreported ? 1u : 0u),
                    "lyraEncDone: wrong number of A002");
    const auto inf = texts("inf_printf");
    CHECK_OR_RETURN(inf.size() == inf_before + 1 && inf.back().rfind("Avg slots/frame = ", 0) == 0,
                    "lyraEncDone did not send exactly its statistics");
    const int encoded = fs.fault_frame >= 0 && fs.fault_frame < gathered ? fs.fault_frame : gathered;
    if (encoded == 0)
        CHECK_OR_RETURN(inf.back() == "Avg slots/frame = no frame encoded", "statistics of no frame: " + inf.back());
    for (const auto& m : messages())
        CHECK_OR_RETURN(m.sink != "err_printf" || m.text == "A002:Could not write to audio file",
                        "unexpected message " + m.text);
    CHECK_OR_RETURN(fs.violation.empty(), fs.violation);

    r.output = fs.rec.output;
    r.ends = fs.rec.frame_ends();
    r.commits = fs.commit_calls;
    r.gets = fs.get_calls;
    r.sizes = fs.size_calls;
    // Every encoded frame is marked, also those whose bytes were dropped;
    // refused frames are neither encoded nor counted.
    CHECK_OR_RETURN(static_cast<int>(r.ends.size()) == encoded,
                    std::to_string(r.ends.size()) + " frame ends, expected " + std::to_string(encoded));
    const size_t calls_after_done = fs.rec.calls.size();
    lyraEncFree(enc);
    CHECK_OR_RETURN(fs.rec.calls.size() == calls_after_done, "lyraEncFree touched the stream");
    CHECK_OR_RETURN(allocs().mallocs == 1 && allocs().frees == 1, "allocations do not balance");

    if (clean != nullptr) {
        // What the host holds is exactly the clean stream up to the failure:
        // at least the frames before the failing one, at most up to its end.
        CHECK_OR_RETURN(r.output.size() <= clean->output.size() &&
                            std::equal(r.output.begin(), r.output.end(), clean->output.begin()),
                        "output is not a prefix of the clean stream");
        if (fs.fault_frame < 0) {
            CHECK_OR_RETURN(r.output == clean->output, "output differs without a failure");
        } else {
            size_t lower = 0, upper = 0;
            for (int f = 0; f < fs.fault_frame && f < static_cast<int>(clean->ends.size()); ++f) {
                upper += static_cast<size_t>(clean->ends[static_cast<size_t>(f)].frame_bytes);
                if (f + 1 < fs.fault_frame) lower = upper;
            }
            CHECK_OR_RETURN(r.output.size() >= lower && r.output.size() <= upper,
                            std::to_string(r.output.size()) + " bytes delivered, expected " + std::to_string(lower) +
                                ".." + std::to_string(upper));
        }
        for (size_t i = 0; i < r.ends.size(); ++i)
            CHECK_OR_RETURN(r.ends[i].frame_bytes == clean->ends[i].frame_bytes &&
                                r.ends[i].pts_27mhz == clean->ends[i].pts_27mhz,
                            "frame end " + std::to_string(i + 1) + " differs from the clean stream");
    }
    return r;
}

// Runs the whole matrix for one configuration; returns the number of cases.
int run_matrix(const config& c) {
    const stream_input in = make_input(c);
    const run_result clean = run_case(c, in, delivery::per_frame, fault::none, -1, nullptr);
    EXPECT_EQ(clean.error, "") << c.name;
    EXPECT_EQ(clean.ends.size(), static_cast<size_t>(c.frames + 1)) << c.name;
    EXPECT_EQ(e2e::decode(clean.output).errors, 0) << c.name;
    int cases = 0;
    for (delivery how : {delivery::per_frame, delivery::one_call})
        for (fault kind :
             {fault::commit_short, fault::commit_zero, fault::null_buffer, fault::size_zero, fault::size_negative}) {
            const int calls = kind == fault::commit_short || kind == fault::commit_zero ? clean.commits
                              : kind == fault::null_buffer                              ? clean.gets
                                                                                        : clean.sizes;
            // One index past the last call too: a fault that never comes.
            for (int at = 0; at <= calls; ++at) {
                const run_result r = run_case(c, in, how, kind, at, &clean);
                EXPECT_EQ(r.error, "") << c.name << ", "
                                       << (how == delivery::per_frame ? "a call per frame" : "one call") << ", "
                                       << fault_name(kind) << " at call " << at << " of " << calls;
                ++cases;
            }
        }
    std::printf("%s: %d commits, %d buffers, %d size queries per clean stream; %d fault cases\n", c.name, clean.commits,
                clean.gets, clean.sizes, cases);
    return cases;
}

const config CONFIGS[] = {
    // 192 kbit/s at 44.1 kHz pads most frames: 626 or 627 bytes.
    {"Layer II, joint stereo, CRC, 4096-byte buffers", e2e::settings(2, 1, 10, 1, 2), 44100, 4096, 4},
    {"Layer II, joint stereo, CRC, 100-byte buffers", e2e::settings(2, 1, 10, 1, 2), 44100, 100, 3},
    // 384 kbit/s at 44.1 kHz: 104 or 105 slots of 4 bytes.
    {"Layer I, joint stereo, CRC, 4096-byte buffers", e2e::settings(1, 1, 12, 1, 1), 44100, 4096, 4},
    {"Layer I, joint stereo, CRC, 100-byte buffers", e2e::settings(1, 1, 12, 1, 1), 44100, 100, 4},
    // Buffers smaller than a header and its CRC word.
    {"Layer I, joint stereo, CRC, 5-byte buffers", e2e::settings(1, 1, 4, 1, 2), 48000, 5, 1},
};

} // namespace

TEST(FaultInjection, EveryHostCallFailingInTurnEndsAsDocumented) {
    int total = 0;
    for (const config& c : CONFIGS)
        total += run_matrix(c);
    std::printf("fault matrix: %d cases\n", total);
}

TEST(FaultInjection, FailingMallocGivesNullAndNoMessage) {
    for (const config& c : CONFIGS) {
        reset();
        allocs().fail = true;
        EXPECT_EQ(lyraEncNew(&full_lookup, &c.settings, 0, 0, c.rate), nullptr) << c.name;
        EXPECT_EQ(allocs().mallocs, 1);
        EXPECT_EQ(allocs().frees, 0);
        EXPECT_TRUE(messages().empty());
        // The allocator working again, the same lookup gives a working encoder.
        allocs().fail = false;
        audio_encoder* enc = lyraEncNew(&full_lookup, &c.settings, 0, 0, c.rate);
        ASSERT_NE(enc, nullptr);
        lyraEncFree(enc);
        EXPECT_EQ(allocs().mallocs, 2);
        EXPECT_EQ(allocs().frees, 1);
    }
}
