// The bit writer over a recording out_stream: host call order, marks, bit
// packing, failure handling, close, and buffers of changing size.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/bit_writer.hpp"
#include "bitstream_util.hpp"
#include "test_host.hpp"
#include "test_seed.hpp"

using bitstream_test::bit_string;
using bitstream_test::trace;
using lyra::bit_writer;
using test_host::recording_stream;

namespace {

struct opened {
    recording_stream rs;
    bit_writer w{};

    explicit opened(int32_t size = 4096) {
        rs.size = size;
        lyra::bw_open(w, &rs.base);
    }
    explicit opened(std::vector<int32_t> script) {
        rs.size_script = std::move(script);
        lyra::bw_open(w, &rs.base);
    }
};

header_fields sample_header() {
    header_fields h{};
    h.version = 1;
    h.layer = 2;
    h.bitrate_index = 11;
    h.mode = 1;
    h.mode_extension = 2;
    h.emphasis = 3;
    return h;
}

std::vector<uint8_t> record_of(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Opening asks the stream for its buffer size and nothing else; the first
// bits written then start the first buffer, of that size, at its first byte.
TEST(BitWriter, OpenAsksTheSizeOnceAndTheFirstBitsStartTheFirstBuffer) {
    opened o(1000);
    EXPECT_EQ(trace(o.rs), "size");
    lyra::bw_put_bits(o.w, 0x5, 3);
    lyra::bw_put_bits(o.w, 0x3, 5);
    lyra::bw_close(o.w);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(1000) commit(1)");
    EXPECT_EQ(o.rs.output, std::vector<uint8_t>{0xA3});
}

TEST(BitWriter, HostCallOrderOverTwoFrames) {
    opened o;
    const header_fields h1 = sample_header();
    header_fields h2 = h1;
    h2.padding = 1;
    const frame_info f1{7, 0, 0};
    const frame_info f2{5, 0, 2177280};

    lyra::bw_put_header(o.w, 0xFFFCB000u, &h1);
    lyra::bw_put_bits(o.w, 0xABCD, 16);
    lyra::bw_put_bits(o.w, 0x5, 3); // completed with zero bits at the frame end
    lyra::bw_end_frame(o.w, &f1);
    lyra::bw_put_header(o.w, 0xFFFCB200u, &h2);
    lyra::bw_put_bits(o.w, 0x55, 8);
    lyra::bw_end_frame(o.w, &f2);
    lyra::bw_close(o.w);

    // The first header's mark comes before the first buffer, and the first
    // commit carries no bytes.
    EXPECT_EQ(trace(o.rs), "size H@0 commit(0) size get(4096) commit(7) size get(4096) E@0 "
                           "H@0 commit(5) size get(4096) E@0");
    const std::vector<uint8_t> expected = {0xFF, 0xFC, 0xB0, 0x00, 0xAB, 0xCD, 0xA0, 0xFF, 0xFC, 0xB2, 0x00, 0x55};
    EXPECT_EQ(o.rs.output, expected);
    EXPECT_EQ(o.w.bit_count, 96u);

    const auto& c = o.rs.calls;
    ASSERT_EQ(c.size(), 14u);
    EXPECT_EQ(c[1].record, record_of(&h1, sizeof h1));
    EXPECT_EQ(c[1].record.size(), 48u);
    EXPECT_EQ(c[8].record, record_of(&f1, sizeof f1));
    EXPECT_EQ(c[8].record.size(), 16u);
    EXPECT_EQ(c[8].committed_before, 7u);
    EXPECT_EQ(c[9].record, record_of(&h2, sizeof h2));
    EXPECT_EQ(c[9].committed_before, 7u);
    EXPECT_EQ(c[13].committed_before, 12u);
    EXPECT_EQ(c[13].record, record_of(&f2, sizeof f2));
}

TEST(BitWriter, HeaderMarkPositionIsTheByteTheWordStartsAt) {
    opened o;
    lyra::bw_put_bits(o.w, 0x3, 2);
    lyra::bw_put_bits(o.w, 0x1234, 16); // two whole bytes stored, 2 bits pending
    const header_fields h = sample_header();
    lyra::bw_put_header(o.w, 0x01020304u, &h);
    // The pending bits were completed to a third byte before the mark.
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(4096) H@3");
    EXPECT_EQ(o.w.filled, 7);
    EXPECT_EQ(o.w.bit_count, 2u + 16u + 6u + 32u);
}

TEST(BitWriter, FirstCommitRefusedFailsBeforeAnyByteIsStored) {
    opened o;
    o.rs.fail_commit_at = 0; // answers -1 to the commit of 0 bytes
    const header_fields h = sample_header();
    lyra::bw_put_header(o.w, 0xFFFCB000u, &h);
    EXPECT_EQ(trace(o.rs), "size H@0 commit(0) size get(4096)");
    EXPECT_EQ(o.w.failed, 1);
    EXPECT_EQ(o.w.bit_count, 0u); // the word is neither stored nor counted
    lyra::bw_put_bits(o.w, 0xDEADBEEF, 32);
    lyra::bw_close(o.w);
    EXPECT_TRUE(o.rs.output.empty());
}

TEST(BitWriter, NullBufferFails) {
    opened o;
    o.rs.null_buffer_at = 0;
    lyra::bw_put_bits(o.w, 0xAB, 8);
    EXPECT_EQ(o.w.failed, 1);
    EXPECT_EQ(o.w.buffer, nullptr);
    EXPECT_EQ(o.w.bit_count, 8u);
    EXPECT_EQ(o.w.filled, 0);
}

TEST(BitWriter, BufferThatFillsExactlyIsExchangedAtOnce) {
    opened o(4);
    lyra::bw_put_bits(o.w, 0x01020304u, 32);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(4) commit(4) size get(4)");
    EXPECT_EQ(o.rs.output, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(o.w.filled, 0);
}

struct put_case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> puts;
    std::vector<uint8_t> expected; // empty: only checked against the reference bit string
};

TEST(BitWriter, PutBitsIsMostSignificantFirst) {
    const std::vector<put_case> cases = {
        {"n16 keeps the low 16 bits", {{0x12345, 16}}, {0x23, 0x45}},
        {"single bits then six", {{1, 1}, {0, 1}, {0x3F, 6}}, {0xBF}},
        {"partial byte padded", {{0x5, 3}}, {0xA0}},
        {"a whole word", {{0xDEADBEEF, 32}}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"word across bytes", {{0x3, 2}, {0xDEADBEEF, 32}, {1, 1}}, {}},
        {"high bits above n ignored", {{0xFFFFFFF0u, 5}, {0xFFFFFF00u, 9}}, {0x84, 0x00}},
        {"zero width between", {{0xA, 4}, {0xFFFF, 0}, {0xB, 4}}, {0xAB}},
        {"wide zero-led fields", {{1, 40}}, {0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened o;
        bit_string ref;
        uint64_t bits = 0;
        for (const auto& [v, n] : c.puts) {
            lyra::bw_put_bits(o.w, v, n);
            if (n > 32) ref.put(0, n - 32);
            ref.put(v & (n >= 32 ? 0xFFFFFFFFull : ((1ull << n) - 1)), n < 32 ? n : 32);
            bits += static_cast<uint64_t>(n);
        }
        EXPECT_EQ(o.w.bit_count, bits);
        lyra::bw_end_frame(o.w, nullptr);
        EXPECT_EQ(o.rs.output, ref.bytes());
        if (!c.expected.empty()) {
            EXPECT_EQ(o.rs.output, c.expected);
        }
    }
}

TEST(BitWriter, PutBitUsesTheLowestBit) {
    opened o;
    for (uint32_t v : {3u, 2u, 1u, 0u, 5u, 4u, 7u, 6u})
        lyra::bw_put_bit(o.w, v);
    lyra::bw_end_frame(o.w, nullptr);
    EXPECT_EQ(o.rs.output, (std::vector<uint8_t>{0xAA}));
    EXPECT_EQ(o.w.bit_count, 8u);
}

TEST(BitWriter, ZeroWidthChangesNothing) {
    opened o;
    lyra::bw_put_bits(o.w, 0x2D, 6);
    const bit_writer before = o.w;
    const size_t calls = o.rs.calls.size();
    lyra::bw_put_bits(o.w, 0xFFFFFFFFu, 0);
    EXPECT_EQ(o.w.bit_acc, before.bit_acc);
    EXPECT_EQ(o.w.bits_left, before.bits_left);
    EXPECT_EQ(o.w.filled, before.filled);
    EXPECT_EQ(o.w.bit_count, before.bit_count);
    EXPECT_EQ(o.w.buffer, before.buffer);
    EXPECT_EQ(o.w.failed, before.failed);
    EXPECT_EQ(o.rs.calls.size(), calls);
}

TEST(BitWriter, RefusedCommitKeepsCountingBitsButNotLaterHeaders) {
    opened o(8);
    o.rs.fail_commit_at = 1; // the commit of the first full buffer takes one byte less
    const header_fields h = sample_header();
    lyra::bw_put_header(o.w, 0xFFFCB000u, &h);
    EXPECT_EQ(o.w.bit_count, 32u);
    lyra::bw_put_bits(o.w, 0xAABBCCDDu, 32); // fills the buffer: exchange, refused
    EXPECT_EQ(o.w.failed, 1);
    EXPECT_EQ(o.w.bit_count, 64u);
    const size_t calls = o.rs.calls.size();
    lyra::bw_put_bits(o.w, 0x1234, 16);
    lyra::bw_put_bits(o.w, 0x5, 3);
    EXPECT_EQ(o.w.bit_count, 83u);
    EXPECT_EQ(o.rs.calls.size(), calls); // dropped bytes cause no host call
    lyra::bw_put_header(o.w, 0xFFFCB000u, &h);
    EXPECT_EQ(o.w.bit_count, 88u); // the 5 alignment bits only
    const frame_info f{0, 0, 0};
    lyra::bw_end_frame(o.w, &f);
    // The frame end still exchanges and marks; nothing more is committed.
    EXPECT_EQ(trace(o.rs, calls), "H@0 commit(0) size get(8) E@0");
    lyra::bw_close(o.w);
    EXPECT_EQ(trace(o.rs, calls), "H@0 commit(0) size get(8) E@0");
    EXPECT_EQ(o.w.failed, 1);
}

TEST(BitWriter, CloseCommitsPendingWholeBytesOnce) {
    opened o;
    lyra::bw_put_bits(o.w, 0xABCD, 16);
    lyra::bw_put_bits(o.w, 1, 1); // a partial byte is not delivered
    lyra::bw_close(o.w);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(4096) commit(2)");
    EXPECT_EQ(o.rs.output, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(o.w.stream, nullptr);
    EXPECT_EQ(o.w.buffer, nullptr);
    lyra::bw_close(o.w);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(4096) commit(2)");
}

TEST(BitWriter, CloseOfAFailedWriterCommitsNothing) {
    opened o;
    lyra::bw_put_bits(o.w, 0xABCD, 16);
    o.w.failed = 1; // as if the stream had refused something
    lyra::bw_close(o.w);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(4096)");
    EXPECT_TRUE(o.rs.output.empty());
    EXPECT_EQ(o.w.stream, nullptr);
}

TEST(BitWriter, CloseWithNothingPendingCommitsNothing) {
    opened o;
    lyra::bw_put_bits(o.w, 0xAB, 8);
    lyra::bw_end_frame(o.w, nullptr);
    const size_t calls = o.rs.calls.size();
    lyra::bw_close(o.w);
    EXPECT_EQ(o.rs.calls.size(), calls);
}

TEST(BitWriter, WritingAfterCloseFailsWithoutCallingTheStream) {
    opened o;
    lyra::bw_close(o.w);
    const size_t calls = o.rs.calls.size();
    lyra::bw_put_bits(o.w, 0xAB, 8);
    EXPECT_EQ(o.w.failed, 1);
    EXPECT_EQ(o.rs.calls.size(), calls);
}

TEST(BitWriter, BufferSizeNotPositiveAtOpenFails) {
    for (int32_t size : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(size);
        opened o(size);
        EXPECT_NE(o.w.failed, 0);
        const header_fields h = sample_header();
        lyra::bw_put_header(o.w, 0xFFFCB000u, &h);
        lyra::bw_put_bits(o.w, 0xDEADBEEF, 32);
        lyra::bw_end_frame(o.w, nullptr);
        lyra::bw_close(o.w);
        // No buffer is ever asked for with a size of nothing.
        EXPECT_EQ(trace(o.rs), "size H@0 commit(0) size E@0");
        EXPECT_TRUE(o.rs.output.empty());
        EXPECT_EQ(o.w.bit_count, 32u);
    }
}

TEST(BitWriter, BufferSizeNotPositiveAtAnExchangeFails) {
    for (int32_t size : {0, -5}) {
        SCOPED_TRACE(size);
        // First exchange.
        opened a(std::vector<int32_t>{64, size});
        lyra::bw_put_bits(a.w, 0xAB, 8);
        EXPECT_EQ(trace(a.rs), "size commit(0) size");
        EXPECT_EQ(a.w.failed, 1);
        EXPECT_EQ(a.w.buffer, nullptr);
        // A later one, at a frame end.
        opened b(std::vector<int32_t>{64, 64, size});
        lyra::bw_put_bits(b.w, 0xAB, 8);
        lyra::bw_end_frame(b.w, nullptr);
        lyra::bw_put_bits(b.w, 0xCD, 8);
        EXPECT_EQ(trace(b.rs), "size commit(0) size get(64) commit(1) size E@0");
        EXPECT_EQ(b.w.failed, 1);
        EXPECT_EQ(b.rs.output, (std::vector<uint8_t>{0xAB}));
    }
}

// A section packed outside the writer: an exchange first unless more than
// 1024 bytes of room follow, the bytes straight into the buffer only where
// the whole section fits, and the writer left as bw_put_bits would leave it.
TEST(BitWriter, SectionsExchangeUnlessRoomFollowsAndGoDirectOnlyWhereTheyFit) {
    opened o(2048);
    lyra::bw_put_bits(o.w, 0x5, 3); // three pending bits, no buffer yet
    lyra::bw_section s = lyra::bw_begin_section(o.w, 13);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(2048)");
    EXPECT_EQ(s.pending, 3);
    EXPECT_EQ(s.pending_bits, 0x5u);
    ASSERT_EQ(s.direct, o.w.buffer);
    // The pending 101 and a section of 13 bits: two whole bytes, nothing left pending.
    s.direct[0] = 0xBF;
    s.direct[1] = 0xF0;
    lyra::bw_end_section(o.w, s, 0xBFF0, 0, 13);
    EXPECT_EQ(o.w.bit_count, 16u);
    EXPECT_EQ(o.w.filled, 2);
    EXPECT_EQ(o.w.bits_left, 8);
    for (int i = 0; i < 1020; ++i)
        lyra::bw_put_bits(o.w, 0, 8);
    s = lyra::bw_begin_section(o.w, 8); // 1022 + 1024 < 2048: room enough
    EXPECT_EQ(o.w.filled, 1022);
    lyra::bw_end_section(o.w, s, 0, 0, 0);
    lyra::bw_put_bits(o.w, 0, 8);
    s = lyra::bw_begin_section(o.w, 8); // 1023 + 1024 = 2047 < 2048 still
    EXPECT_EQ(o.w.filled, 1023);
    lyra::bw_put_bits(o.w, 0, 8);
    s = lyra::bw_begin_section(o.w, 8); // 1024 + 1024 = 2048: exchanged
    EXPECT_EQ(o.w.filled, 0);
    EXPECT_EQ(trace(o.rs), "size commit(0) size get(2048) commit(1024) size get(2048)");
    // A section as long as the whole buffer goes byte by byte.
    EXPECT_EQ(lyra::bw_begin_section(o.w, 8 * 2048).direct, nullptr);
    o.w.failed = 1;
    const size_t calls = o.rs.calls.size();
    EXPECT_EQ(lyra::bw_begin_section(o.w, 8).direct, nullptr);
    EXPECT_EQ(o.rs.calls.size(), calls);
}

// Frames of a few hundred bytes with a 4096-byte buffer are each committed in
// one piece, right before their end mark.
TEST(BitWriter, BigBuffersCommitEachFrameInOnePiece) {
    opened o(4096);
    const header_fields h = sample_header();
    const int32_t lengths[] = {417, 418, 417, 1728};
    size_t committed = 0;
    for (int32_t len : lengths) {
        lyra::bw_put_header(o.w, 0xFFFCB000u, &h);
        for (int32_t i = 4; i < len; ++i)
            lyra::bw_put_bits(o.w, static_cast<uint32_t>(i), 8);
        const frame_info f{len, 0, 0};
        const size_t before = o.rs.calls.size();
        lyra::bw_end_frame(o.w, &f);
        EXPECT_EQ(trace(o.rs, before), "commit(" + std::to_string(len) + ") size get(4096) E@0");
        committed += static_cast<size_t>(len);
        EXPECT_EQ(o.rs.calls.back().committed_before, committed);
    }
    EXPECT_EQ(o.rs.frame_ends().size(), 4u);
    EXPECT_EQ(o.rs.frame_headers().size(), 4u);
}

// Buffer sizes that shrink below, and grow above, the size read at open: the
// bytes stay those of one big buffer, and no buffer is filled past what was
// asked for (the sanitizer build checks the writes, this test the commits).
TEST(BitWriter, ChangingBufferSizesKeepTheBytesAndTheBounds) {
    const std::vector<std::vector<int32_t>> scripts = {
        {16, 16, 5, 3, 1, 2, 7, 1, 40, 1000}, {4, 100, 100, 100}, {1}, {2, 1, 3}, {5, 4, 3, 2, 1}, {7},
    };
    const unsigned seed = test_instance::test_seed();
    for (const auto& script : scripts) {
        SCOPED_TRACE(::testing::PrintToString(script));
        std::mt19937 rng(seed);
        opened o(script);
        bit_string ref;
        const header_fields h = sample_header();
        for (int frame = 0; frame < 6; ++frame) {
            if (ref.size() % 8 != 0) ref.put(0, static_cast<int>(8 - ref.size() % 8));
            const uint32_t word = rng();
            lyra::bw_put_header(o.w, word, &h);
            ref.put(word, 32);
            const int fields = static_cast<int>(rng() % 60);
            for (int i = 0; i < fields; ++i) {
                const int n = static_cast<int>(rng() % 33);
                const uint32_t v = rng();
                lyra::bw_put_bits(o.w, v, n);
                ref.put(v & (n == 32 ? 0xFFFFFFFFull : ((1ull << n) - 1)), n);
                ASSERT_TRUE(o.w.buffer == nullptr || o.w.filled < o.w.room);
                ASSERT_LE(o.w.room, o.w.capacity);
            }
            lyra::bw_end_frame(o.w, nullptr);
            if (ref.size() % 8 != 0) ref.put(0, static_cast<int>(8 - ref.size() % 8));
        }
        EXPECT_EQ(o.w.failed, 0);
        EXPECT_EQ(o.rs.output, ref.bytes());
        EXPECT_EQ(o.w.bit_count, ref.size());
        EXPECT_TRUE(bitstream_test::commits_within_buffers(o.rs, o.w.capacity));
    }
}

// A header word in buffers too small to take it in one piece.
TEST(BitWriter, HeaderWordInTinyBuffers) {
    for (int32_t size : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(size);
        opened o(size);
        const header_fields h = sample_header();
        lyra::bw_put_bits(o.w, 0x7, 3);
        lyra::bw_put_header(o.w, 0xFFFCE460u, &h);
        lyra::bw_put_bits(o.w, 0x99, 8);
        lyra::bw_end_frame(o.w, nullptr);
        EXPECT_EQ(o.rs.output, (std::vector<uint8_t>{0xE0, 0xFF, 0xFC, 0xE4, 0x60, 0x99}));
        EXPECT_EQ(o.w.bit_count, 48u);
        EXPECT_TRUE(bitstream_test::commits_within_buffers(o.rs, o.w.capacity));
    }
}

} // namespace
