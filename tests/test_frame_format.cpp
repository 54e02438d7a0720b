// Frame formatting: header words, CRC-16, the order and widths of the
// allocation fields, scale information and sample codes in small constructed
// frames, and the sample packers' output across buffer sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_writer.hpp"
#include "bitstream/frame_format.hpp"
#include "bitstream_util.hpp"
#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "test_seed.hpp"

using bitstream_test::bit_string;
using bitstream_test::encoder_fixture;
using bitstream_test::trace;

namespace {

// ---- Header word ----------------------------------------------------------

struct header_case {
    // Names the case in the trace when an expectation inside the loop fails.
    const char* name;
    header_fields fields;
    uint32_t word;
};

// Checks each header three ways: the word computed by header_word, the four bytes put_frame_header
// writes, and the fields handed to the recorded callback. In 0xFFFCB000 the first twelve bits are
// the sync word; C is version 1, layer 2 coded as binary 10 and a protection bit of 0, which is
// inverted because a CRC is present; B is bitrate index 11.
TEST(FrameHeader, WordsOfKnownFrames) {
    // version, layer, error_protection, bitrate_index, sampling_frequency, padding,
    // private_bit, mode, mode_extension, copyright, original, emphasis
    const header_case cases[] = {
        {"L2 224k 44.1 stereo crc", {1, 2, 1, 11, 0, 0, 0, 0, 0, 0, 0, 0}, 0xFFFCB000u},
        {"L2 224k 44.1 stereo no crc", {1, 2, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}, 0xFFFDB000u},
        {"L2 384k 48 joint ext 2 crc", {1, 2, 1, 14, 1, 0, 0, 1, 2, 0, 0, 0}, 0xFFFCE460u},
        {"L1 idx 14 48 padded mono c o emph 3", {1, 1, 0, 14, 1, 1, 0, 3, 0, 1, 1, 3}, 0xFFFFE6CFu},
        {"private bit alone", {1, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0xFFFD0100u},
        {"fields masked to width", {1, 2, 0, 0x1F, 0x6, 0, 0, 0x5, 0, 0, 0, 0x6}, 0xFFFDF842u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so bit_count starts at zero and exactly one header gets
        // recorded.
        encoder_fixture f;
        f.enc->stream.header = c.fields;
        EXPECT_EQ(lyra::header_word(f.fs()), c.word);

        lyra::put_frame_header(f.enc->writer, f.enc->stream.frame);
        EXPECT_EQ(f.w().bit_count, 32u);
        const auto& out = f.finish();
        // The word goes out most significant byte first, whatever the byte order of the machine.
        EXPECT_EQ(out, (std::vector<uint8_t>{static_cast<uint8_t>(c.word >> 24), static_cast<uint8_t>(c.word >> 16),
                                             static_cast<uint8_t>(c.word >> 8), static_cast<uint8_t>(c.word)}));
        const auto headers = f.rs.frame_headers();
        ASSERT_EQ(headers.size(), 1u);
        // The callback must receive the fields as they were set, not as they were cut for the
        // word. In the masked case bitrate_index stays 0x1F here while the word carries only 0xF.
        // A byte comparison works only while header_fields has no padding between its members.
        EXPECT_EQ(std::memcmp(&headers[0], &c.fields, sizeof c.fields), 0);
    }
}

// ---- CRC-16 -----------------------------------------------------------------

TEST(Crc16, CheckValueOfTheDigitString) {
    // The catalogued check value of this CRC (generator 0x8005, start 0xFFFF,
    // no reflection, no final XOR) over the ASCII string "123456789".
    uint32_t crc = 0xFFFF;
    // Collects the same bits that go through crc16_update, so that the bitwise long division can
    // confirm the constant independently.
    bit_string msg;
    for (char ch : std::string("123456789")) {
        crc = lyra::crc16_update(static_cast<uint8_t>(ch), 8, crc);
        msg.put(static_cast<uint8_t>(ch), 8);
    }
    EXPECT_EQ(crc, 0xAEE7u);
    EXPECT_EQ(bitstream_test::crc16_by_division(msg), 0xAEE7u);
}

// Feeds the same random fields to crc16_update and to a plain polynomial division, so any width
// from 0 to 32 and any alignment between fields is compared against a method that has no notion of
// fields.
TEST(Crc16, FieldsOfAnyWidthMatchLongDivision) {
    const unsigned seed = test_instance::test_seed();
    // One generator runs through all trials, so a failing trial is reproduced by running from the
    // start with the same seed, not by its number alone.
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        uint32_t crc = 0xFFFF;
        bit_string msg;
        // May be 0: the CRC then stays at its start value 0xFFFF, and the division of an empty
        // message has to give the same.
        const int fields = static_cast<int>(rng() % 40);
        for (int i = 0; i < fields; ++i) {
            const int n = static_cast<int>(rng() % 33);
            const uint32_t v = rng();
            // The value goes in unmasked, so bits above the width n must be ignored by
            // crc16_update. With n = 5, a v of 0xFFFFFFE3 has to count as binary 00011.
            crc = lyra::crc16_update(v, n, crc);
            // Only the low n bits join the reference message. The shift is done in 64 bits, and a
            // width of 0 gives a mask of 0 and adds no bits.
            msg.put(v & (n == 32 ? 0xFFFFFFFFull : ((1ull << n) - 1)), n);
        }
        ASSERT_LE(crc, 0xFFFFu);
        ASSERT_EQ(crc, bitstream_test::crc16_by_division(msg)) << "trial " << trial;
    }
}

// ---- Random frames ----------------------------------------------------------------

// Fills a Layer II frame with valid random side information and codes: the
// shared region (from joint_bound on) has equal allocations in both channels;
// `density` in [0, 1] is the share of coded channel-subband pairs.
void random_layer2(encoder_fixture& f, std::mt19937& rng, int table, int channels, int joint_bound, double density,
                   bool max_alloc = false) {
    // Must come first: it sets up the frame whose sblimit the loop below reads.
    f.layer2(table, channels, joint_bound);
    audio_encoder& e = *f.enc;
    const auto& t = lyra::LAYER2_ALLOC_TABLES[static_cast<size_t>(table)];
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int sb = 0; sb < f.fs().sblimit; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            // Entry 0 of a subband's row holds the width of its allocation field, so the highest
            // index is 2^bits - 1: 15 for a 4-bit field, 3 for a 2-bit one.
            const uint32_t top = (1u << t[static_cast<size_t>(sb)][0].bits) - 1u;
            int32_t a = 0;
            if (max_alloc)
                a = static_cast<int32_t>(top);
            else if (u(rng) < density)
                a = static_cast<int32_t>(1 + rng() % top);
            // Channel 0 comes first in the inner loop, so its allocation is already there to copy.
            // The draw for channel 1 is simply discarded, which makes the density of the shared
            // region that of channel 0.
            if (ch == 1 && sb >= joint_bound) a = e.alloc.allocation[0][sb];
            e.alloc.allocation[ch][sb] = a;
            // Drawn even for uncoded pairs, as are the scalefactors below, so that side
            // information which must not be sent is present in the arrays.
            e.scale.scfsi[ch][sb] = static_cast<int32_t>(rng() % 4);
            for (int p = 0; p < 3; ++p)
                e.scale.scalefactor_index[ch][p][sb] = rng() % 63;
            // An uncoded pair takes 1 step, which makes its codes 0 and avoids looking up entry 0.
            // A coded one gets codes from 0 to steps - 1, the range in which grouped codes fit
            // their field.
            const uint32_t steps = a ? t[static_cast<size_t>(sb)][static_cast<size_t>(a)].steps : 1;
            for (int s = 0; s < lyra::FRAME_SLOTS; ++s)
                e.alloc.quantised_samples[ch][s][sb] = rng() % steps;
        }
}

void random_layer1(encoder_fixture& f, std::mt19937& rng, int channels, int joint_bound, double density,
                   bool max_alloc = false) {
    f.layer1(channels, joint_bound);
    audio_encoder& e = *f.enc;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            // Allocations run from 0 to 14; the field value 15 is never produced.
            int32_t a = max_alloc ? 14 : (u(rng) < density ? static_cast<int32_t>(1 + rng() % 14) : 0);
            if (ch == 1 && sb >= joint_bound) a = e.alloc.allocation[0][sb];
            e.alloc.allocation[ch][sb] = a;
            e.scale.scalefactor_index[ch][0][sb] = rng() % 63;
            // Allocation a means a + 1 bits and 2^(a + 1) - 1 distinct codes, so the all-ones code
            // never occurs. For a = 1 that is 2 bits and codes 0 to 2.
            const uint32_t codes = a ? (1u << (a + 1)) - 1u : 1u;
            for (int s = 0; s < 12; ++s)
                e.alloc.quantised_samples[ch][s][sb] = rng() % codes;
        }
}

// Replaces the whole header but leaves the frame setup alone. It has to run before the CRC is
// computed, since the CRC takes in the low half of the header word.
void set_header(encoder_fixture& f, int layer, int mode, int mode_extension) {
    header_fields& h = f.enc->stream.header;
    h = header_fields{1, layer, 1, 9, 1, 0, 0, mode, mode_extension, 1, 0, 0};
}

// Number of coded (channel, subband) pairs, each with its own scfsi field.
int coded_pairs(const audio_encoder& e, int subbands, int channels) {
    // In the shared region both channels count, although they share one allocation field, because
    // each still sends its own scfsi.
    int n = 0;
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            n += e.alloc.allocation[ch][sb] != 0;
    return n;
}

// The CRC covers exactly the header's low 16 bits, the allocation fields as
// sent and (Layer II) the scfsi fields as sent: computed here from the bits
// the formatting functions put out.
TEST(Crc16, CoversTheFieldsExactlyAsSent) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    struct shape {
        int layer, table, channels, joint_bound;
    };
    // The shapes mix frames with a shared region and frames without one, where joint_bound reaches
    // the last subband, as well as mono and stereo.
    const shape shapes[] = {{2, 0, 2, 8},   {2, 1, 2, 30},  {2, 2, 1, 8}, {2, 3, 2, 4},
                            {1, -1, 2, 12}, {1, -1, 1, 32}, {1, -1, 2, 4}};
    for (const shape& s : shapes) {
        for (int trial = 0; trial < 5; ++trial) {
            SCOPED_TRACE("layer " + std::to_string(s.layer) + " table " + std::to_string(s.table) + " trial " +
                         std::to_string(trial));
            encoder_fixture f;
            if (s.layer == 2)
                random_layer2(f, rng, s.table, s.channels, s.joint_bound, 0.6);
            else
                random_layer1(f, rng, s.channels, s.joint_bound, 0.6);
            // Mode 1, joint stereo, is set when the bound lies below sblimit. The random
            // mode_extension varies header bits that fall inside the CRC's range.
            set_header(f, s.layer, s.joint_bound < f.fs().sblimit ? 1 : 0, static_cast<int>(rng() % 4));
            const audio_encoder& e = *f.enc;
            // Computed from the arrays alone, before anything is written; the loop then compares
            // it with a division over the bits that really went out.
            const uint32_t crc = s.layer == 2 ? lyra::crc_l2(f.fs(), e.alloc.allocation, e.scale.scfsi)
                                              : lyra::crc_l1(f.fs(), e.alloc.allocation);

            lyra::put_frame_header(f.enc->writer, f.enc->stream.frame);
            if (s.layer == 2)
                lyra::put_allocation_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation);
            else
                lyra::put_allocation_l1(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation);
            // Only the 32 header bits and the allocation fields have been written so far, so the
            // difference is the size of the allocation part as sent, with shared fields counted
            // once.
            size_t covered = f.w().bit_count - 32;
            if (s.layer == 2) {
                lyra::put_scale_info_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation, f.enc->scale.scfsi,
                                        f.enc->scale.scalefactor_index);
                // put_scale_info_l2 writes the 2-bit scfsi fields first and the scalefactors after
                // them. Adding 2 bits per coded pair extends the range over the former and stops
                // short of the latter.
                covered += 2u * static_cast<size_t>(coded_pairs(e, f.fs().sblimit, s.channels));
            }
            const bit_string out = bit_string::of_bytes(f.finish());
            // The low half of the header sits at bits 16 to 31. No CRC word is written in this
            // frame, so the allocation follows directly at bit 32.
            bit_string msg = out.slice(16, 16);
            msg.append(out.slice(32, covered));
            EXPECT_EQ(crc, bitstream_test::crc16_by_division(msg));
        }
    }
}

// ---- Layouts of constructed frames ----------------------------------------------

// Mono Layer II with table B.2c (sblimit 8; 4-bit allocation fields in
// subbands 0-1, 3-bit in 2-7; classes 3, 5, 9, 15, 31, 63, 127 steps).
TEST(FrameLayout, MonoLayer2) {
    encoder_fixture f;
    f.layer2(2, 1, 8);
    audio_encoder& e = *f.enc;
    auto& a = e.alloc.allocation[0];
    auto& sel = e.scale.scfsi[0];
    a[0] = 1; // 3 steps, grouped in 5 bits
    a[1] = 0; // nothing but its allocation field, whatever its other arrays hold
    sel[1] = 3;
    a[2] = 2; // 5 steps, grouped in 7 bits
    a[3] = 3; // 9 steps, grouped in 10 bits
    a[7] = 7; // 127 steps, three 7-bit codes
    sel[0] = 2;
    sel[2] = 0;
    sel[3] = 3;
    sel[7] = 1;
    // Values differ between the parts of a subband, so sending the wrong part shows up: subband 7
    // holds 50, 52 and 54. All stay below 63 and fit in 6 bits.
    for (int sb = 0; sb < 32; ++sb)
        for (int p = 0; p < 3; ++p)
            e.scale.scalefactor_index[0][p][sb] = static_cast<uint32_t>((sb * 7 + p * 2 + 1) % 63);
    // Quantiser steps per subband, used to keep the codes in range. Subband 1 has 9 here although
    // it is not allocated, so its arrays hold nonzero codes that must not reach the output.
    const uint32_t steps[8] = {3, 9, 5, 9, 1, 1, 1, 127};
    for (int s = 0; s < lyra::FRAME_SLOTS; ++s)
        for (int sb = 0; sb < 8; ++sb)
            e.alloc.quantised_samples[0][s][sb] = static_cast<uint32_t>(s * 5 + sb) % steps[sb];

    // These three calls append to the same writer, so their order is the order of the fields in
    // the stream.
    lyra::put_allocation_l2(e.writer, e.stream.frame, e.alloc.allocation);
    lyra::put_scale_info_l2(e.writer, e.stream.frame, e.alloc.allocation, e.scale.scfsi, e.scale.scalefactor_index);
    lyra::pack_samples_l2(e.writer, e.stream.frame, e.alloc.allocation, e.alloc.quantised_samples);

    bit_string x;
    x.put(1, 4);
    x.put(0, 4);
    x.put(2, 3);
    x.put(3, 3);
    x.put(0, 3);
    x.put(0, 3);
    x.put(0, 3);
    x.put(7, 3);
    x.put(2, 2); // scfsi of subbands 0, 2, 3, 7
    x.put(0, 2);
    x.put(3, 2);
    x.put(1, 2);
    const auto sf = [&](int p, int sb) { x.put(e.scale.scalefactor_index[0][p][sb], 6); };
    sf(0, 0);                     // scfsi 2: one
    sf(0, 2), sf(1, 2), sf(2, 2); // scfsi 0: three
    sf(0, 3), sf(2, 3);           // scfsi 3: first and third part
    sf(0, 7), sf(2, 7);           // scfsi 1: first and third part
    const auto& q = e.alloc.quantised_samples[0];
    // Twelve granules of three slots each. Within a granule the subbands ascend, and the triple of
    // one subband is complete before the next begins.
    for (int part = 0; part < 3; ++part)
        for (int g = 0; g < 4; ++g) {
            const int s = part * 12 + 3 * g;
            // The first slot is the lowest digit in base 3. The largest value is 2 + 6 + 18 = 26,
            // which fits in 5 bits; likewise 124 fits in 7 bits for 5 steps and 728 in 10 bits for
            // 9 steps.
            x.put(q[s][0] + 3 * q[s + 1][0] + 9 * q[s + 2][0], 5);
            x.put(q[s][2] + 5 * q[s + 1][2] + 25 * q[s + 2][2], 7);
            x.put(q[s][3] + 9 * q[s + 1][3] + 81 * q[s + 2][3], 10);
            x.put(q[s][7], 7);
            x.put(q[s + 1][7], 7);
            x.put(q[s + 2][7], 7);
        }
    // The length is 26 allocation bits, 8 of scfsi, 48 of scalefactors and 12 * 43 of samples, 598
    // in all. It is compared before finish, as the byte comparison alone could not tell the last
    // bits from padding.
    EXPECT_EQ(f.w().bit_count, x.size());
    EXPECT_EQ(f.finish(), x.bytes());
}

// Joint stereo Layer II with table B.2a and joint_bound 8: two alternating
// allocation fields below subband 8, one from 8 on; scale information for both
// channels wherever the shared allocation is nonzero; channel 0's codes only.
TEST(FrameLayout, JointStereoLayer2WithBound8) {
    encoder_fixture f;
    f.layer2(0, 2, 8);
    audio_encoder& e = *f.enc;
    auto& a = e.alloc.allocation;
    auto& sel = e.scale.scfsi;
    a[0][0] = 2;             // subbands 0-2: index 2 = 7 steps, three 3-bit codes
    a[1][1] = 1;             // 3 steps, grouped 5 bits
    a[0][9] = a[1][9] = 4;   // subbands 3-10: index 4 = 9 steps, grouped 10 bits
    a[0][12] = a[1][12] = 5; // subbands 11-22: index 5 = 15 steps, three 4-bit codes
    a[0][23] = a[1][23] = 3; // subbands 23-26: index 3 = 65535 steps, three 16-bit codes
    // The two channels get different scfsi values even in the shared region, since only the
    // allocation and the codes are common there.
    sel[0][0] = 0;
    sel[1][1] = 2;
    sel[0][9] = 1, sel[1][9] = 3;
    sel[0][12] = 2, sel[1][12] = 0;
    sel[0][23] = 0, sel[1][23] = 2;
    for (int ch = 0; ch < 2; ++ch)
        for (int p = 0; p < 3; ++p)
            for (int sb = 0; sb < 32; ++sb)
                e.scale.scalefactor_index[ch][p][sb] = static_cast<uint32_t>((ch * 31 + p * 11 + sb) % 63);
    // Steps of the quantiser per channel and subband. The rows stop at subband 23, and the
    // language fills the remaining entries with 0.
    const uint32_t limit[2][32] = {{7, 1, 1, 1, 1, 1, 1, 1, 1, 9, 1, 1, 15, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 65535},
                                   {1, 3, 1, 1, 1, 1, 1, 1, 1, 9, 1, 1, 15, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 65535}};
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < lyra::FRAME_SLOTS; ++s)
            for (int sb = 0; sb < 32; ++sb) {
                // Turns the zero-filled entries into 1, so the modulo never divides by zero and
                // those subbands get code 0.
                const uint32_t l = limit[ch][sb] ? limit[ch][sb] : 1;
                // Channel 1 codes of the shared region differ from channel 0's and must not appear.
                e.alloc.quantised_samples[ch][s][sb] =
                    (static_cast<uint32_t>(s * 13 + sb * 3 + ch * 7) * 2654435761u >> 7) % l;
            }

    lyra::put_allocation_l2(e.writer, e.stream.frame, e.alloc.allocation);
    lyra::put_scale_info_l2(e.writer, e.stream.frame, e.alloc.allocation, e.scale.scfsi, e.scale.scalefactor_index);
    lyra::pack_samples_l2(e.writer, e.stream.frame, e.alloc.allocation, e.alloc.quantised_samples);

    bit_string x;
    // Below the bound both channels send a field even when it is 0, as most are here. The fields
    // alternate by channel within each subband.
    for (int sb = 0; sb < 8; ++sb) {
        x.put(static_cast<uint32_t>(a[0][sb]), 4);
        x.put(static_cast<uint32_t>(a[1][sb]), 4);
    }
    // From the bound on there is one field per subband, and its width follows the table: 4 bits up
    // to subband 10, 3 up to 22, 2 up to 26. With the 64 bits below the bound this makes 120.
    for (int sb = 8; sb <= 10; ++sb)
        x.put(static_cast<uint32_t>(a[0][sb]), 4);
    for (int sb = 11; sb <= 22; ++sb)
        x.put(static_cast<uint32_t>(a[0][sb]), 3);
    for (int sb = 23; sb <= 26; ++sb)
        x.put(static_cast<uint32_t>(a[0][sb]), 2);
    // scfsi, subband outer, channel inner.
    x.put(0, 2);              // sb 0 ch 0
    x.put(2, 2);              // sb 1 ch 1
    x.put(1, 2), x.put(3, 2); // sb 9
    x.put(2, 2), x.put(0, 2); // sb 12
    x.put(0, 2), x.put(2, 2); // sb 23
    const auto sf = [&](int ch, int p, int sb) { x.put(e.scale.scalefactor_index[ch][p][sb], 6); };
    // Scalefactors follow the scfsi fields in the same order, subband outer and channel inner,
    // with the parts innermost. An scfsi of 0 sends three, 2 sends one, and 1 or 3 sends the first
    // and third.
    sf(0, 0, 0), sf(0, 1, 0), sf(0, 2, 0);
    sf(1, 0, 1);
    sf(0, 0, 9), sf(0, 2, 9), sf(1, 0, 9), sf(1, 2, 9);
    sf(0, 0, 12), sf(1, 0, 12), sf(1, 1, 12), sf(1, 2, 12);
    sf(0, 0, 23), sf(0, 1, 23), sf(0, 2, 23), sf(1, 0, 23);
    const auto& q = e.alloc.quantised_samples;
    for (int part = 0; part < 3; ++part)
        for (int g = 0; g < 4; ++g) {
            const int s = part * 12 + 3 * g;
            for (int i = 0; i < 3; ++i)
                x.put(q[0][s + i][0], 3);
            // Subband 1 lies below the bound, so channel 1's own codes are sent although channel 0
            // has nothing there.
            x.put(q[1][s][1] + 3 * q[1][s + 1][1] + 9 * q[1][s + 2][1], 5);
            x.put(q[0][s][9] + 9 * q[0][s + 1][9] + 81 * q[0][s + 2][9], 10);
            for (int i = 0; i < 3; ++i)
                x.put(q[0][s + i][12], 4);
            for (int i = 0; i < 3; ++i)
                x.put(q[0][s + i][23], 16);
        }
    // 120 allocation bits, 16 of scfsi, 96 of scalefactors and 12 * 84 of samples give 1240 bits,
    // exactly 155 bytes with no padding.
    EXPECT_EQ(f.w().bit_count, x.size());
    EXPECT_EQ(f.finish(), x.bytes());
}

// Layer I, stereo with joint_bound 8: allocation k means k + 1 bits per code,
// so allocation 14 gives 15-bit codes; scalefactors for both channels above the bound.
TEST(FrameLayout, Layer1JointStereo) {
    encoder_fixture f;
    f.layer1(2, 8);
    audio_encoder& e = *f.enc;
    auto& a = e.alloc.allocation;
    a[0][0] = 14, a[1][0] = 1;
    // Coded in channel 1 only, which is allowed below the bound; channel 0 sends a zero field and
    // nothing more.
    a[1][3] = 5;
    a[0][10] = a[1][10] = 14;
    a[0][31] = a[1][31] = 2;
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) {
            e.scale.scalefactor_index[ch][0][sb] = static_cast<uint32_t>(ch * 20 + sb + 1);
            e.scale.scalefactor_index[ch][1][sb] = 63; // never sent in Layer I
            for (int s = 0; s < 12; ++s)
                e.alloc.quantised_samples[ch][s][sb] = 0;
        }
    auto& q = e.alloc.quantised_samples;
    for (int s = 0; s < 12; ++s) {
        // The XOR touches only the low four bits, as s is at most 11, so the code keeps its 15
        // bits and still changes with each slot.
        q[0][s][0] = 0x7ABCu ^ static_cast<uint32_t>(s); // 15 bits
        q[1][s][0] = static_cast<uint32_t>(s % 3);
        // Reaches 55 at most, which fits the 6 bits that allocation 5 gives.
        q[1][s][3] = static_cast<uint32_t>(s * 5);
        q[0][s][10] = 0x4001u + static_cast<uint32_t>(s);
        q[1][s][10] = 0x1111u; // shared region: not sent
        q[0][s][31] = static_cast<uint32_t>(s % 7);
    }

    lyra::put_allocation_l1(e.writer, e.stream.frame, e.alloc.allocation);
    lyra::put_scalefactors_l1(e.writer, e.stream.frame, e.alloc.allocation, e.scale.scalefactor_index);
    lyra::pack_samples_l1(e.writer, e.stream.frame, e.alloc.allocation, e.alloc.quantised_samples);

    bit_string x;
    for (int sb = 0; sb < 8; ++sb) {
        x.put(static_cast<uint32_t>(a[0][sb]), 4);
        x.put(static_cast<uint32_t>(a[1][sb]), 4);
    }
    for (int sb = 8; sb < 32; ++sb)
        x.put(static_cast<uint32_t>(a[0][sb]), 4);
    const auto sf = [&](int ch, int sb) { x.put(e.scale.scalefactor_index[ch][0][sb], 6); };
    // Both channels' scalefactors are sent for subbands 10 and 31 although the allocation field
    // and the codes there appear once.
    sf(0, 0), sf(1, 0), sf(1, 3), sf(0, 10), sf(1, 10), sf(0, 31), sf(1, 31);
    for (int s = 0; s < 12; ++s) {
        x.put(q[0][s][0], 15);
        x.put(q[1][s][0], 2);
        x.put(q[1][s][3], 6);
        x.put(q[0][s][10], 15);
        x.put(q[0][s][31], 3);
    }
    EXPECT_EQ(f.w().bit_count, x.size());
    EXPECT_EQ(f.finish(), x.bytes());
}

// Mono, table B.2c: only subband 0 coded, with 3 steps.
encoder_fixture& one_subband_frame(encoder_fixture& f, int32_t scfsi) {
    // The tests that use this count on every other allocation and code in the fixture being zero,
    // as only subband 0 is filled in here.
    f.layer2(2, 1, 8);
    f.enc->alloc.allocation[0][0] = 1;
    // Stored as given, so a caller can pass values outside 0 to 3.
    f.enc->scale.scfsi[0][0] = scfsi;
    f.enc->scale.scalefactor_index[0][0][0] = 11;
    f.enc->scale.scalefactor_index[0][1][0] = 22;
    f.enc->scale.scalefactor_index[0][2][0] = 33;
    return f;
}
// Two 4-bit fields and six 3-bit ones, 26 bits; they are sent whether or not the subband is coded.
constexpr size_t ONE_SUBBAND_ALLOCATION_BITS = 2 * 4 + 6 * 3;

TEST(FrameLayout, GroupedThreeStepCode) {
    encoder_fixture f;
    one_subband_frame(f, 2);
    auto& q = f.enc->alloc.quantised_samples[0];
    // Distinct digits, so a reversed digit order would give 2 * 9 + 1 * 3 = 21 instead of 5.
    q[0][0] = 2, q[1][0] = 1, q[2][0] = 0;
    lyra::put_allocation_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation);
    lyra::put_scale_info_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation, f.enc->scale.scfsi,
                            f.enc->scale.scalefactor_index);
    const size_t start = f.w().bit_count;
    EXPECT_EQ(start, ONE_SUBBAND_ALLOCATION_BITS + 2 + 6); // scfsi 2: one scalefactor
    lyra::pack_samples_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation, f.enc->alloc.quantised_samples);
    // Twelve granules with one 5-bit group each.
    EXPECT_EQ(f.w().bit_count, start + 12 * 5);
    const bit_string out = bit_string::of_bytes(f.finish());
    bit_string code;
    code.put(5, 5); // 2 + 3 * 1 + 9 * 0
    EXPECT_EQ(out.slice(start, 5).bits, code.bits);
    bit_string rest;
    // The other eleven groups hold only zero codes: 11 * 5 = 55 bits.
    rest.put(0, 55);
    EXPECT_EQ(out.slice(start + 5, 55).bits, rest.bits);
}

TEST(FrameLayout, ScfsiSelectsTheScalefactorsSent) {
    struct scfsi_case {
        int32_t scfsi;
        // The scalefactors expected in the stream, in sending order.
        std::vector<uint32_t> sent;
    };
    // The last two cases lie outside the 2-bit range. No scalefactor is sent for them, yet the
    // scfsi field still is, holding the low two bits: 4 appears as 0 and -1 as 3.
    const scfsi_case cases[] = {{0, {11, 22, 33}}, {1, {11, 33}}, {2, {11}}, {3, {11, 33}}, {4, {}}, {-1, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scfsi);
        encoder_fixture f;
        one_subband_frame(f, c.scfsi);
        lyra::put_allocation_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation);
        lyra::put_scale_info_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation, f.enc->scale.scfsi,
                                f.enc->scale.scalefactor_index);
        // First bit after the scfsi field: 26 allocation bits plus 2.
        const size_t start = ONE_SUBBAND_ALLOCATION_BITS + 2;
        EXPECT_EQ(f.w().bit_count, start + 6 * c.sent.size());
        const bit_string out = bit_string::of_bytes(f.finish());
        bit_string x;
        x.put(static_cast<uint32_t>(c.scfsi) & 3u, 2);
        for (uint32_t v : c.sent)
            x.put(v, 6);
        EXPECT_EQ(out.slice(start - 2, x.size()).bits, x.bits);
    }
}

// ---- Packers across buffer sizes ---------------------------------------------------

// The sample codes put one by one through bw_put_bits, in the packers' order:
// the plain form the packers must match bit for bit.
void reference_pack_l1(audio_encoder& e) {
    // The channel loop below stops at one channel from joint_bound on, so channel 1's codes in the
    // shared region are skipped; below the bound fs.channels also covers mono.
    const lyra::frame_setup& fs = e.stream.frame;
    for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < fs.choice->joint_bound ? fs.channels : 1); ++ch) {
                const int32_t b = e.alloc.allocation[ch][sb];
                if (b) lyra::bw_put_bits(e.writer, e.alloc.quantised_samples[ch][s][sb], b + 1);
            }
}

void reference_pack_l2(audio_encoder& e) {
    const lyra::frame_setup& fs = e.stream.frame;
    const auto& q = e.alloc.quantised_samples;
    for (int part = 0; part < 3; ++part)
        for (int g = 0; g < 4; ++g)
            for (int sb = 0; sb < fs.sblimit; ++sb)
                for (int ch = 0; ch < (sb < fs.choice->joint_bound ? fs.channels : 1); ++ch) {
                    const int32_t b = e.alloc.allocation[ch][sb];
                    // Skips uncoded pairs before the table lookup, as entry 0 describes the
                    // allocation field and not a quantiser.
                    if (!b) continue;
                    const lyra::alloc_entry& en = (*fs.alloc_table)[static_cast<size_t>(sb)][static_cast<size_t>(b)];
                    const int s = part * 12 + 3 * g;
                    // A group of 3 means three separate codes of en.bits each; otherwise the three
                    // are joined into one number in base en.steps.
                    if (en.group == 3) {
                        for (int i = 0; i < 3; ++i)
                            lyra::bw_put_bits(e.writer, q[ch][s + i][sb], static_cast<int>(en.bits));
                    } else {
                        // The arithmetic is unsigned, so codes beyond the quantiser wrap modulo
                        // 2^32, and bw_put_bits then keeps the low en.bits. The library's packers
                        // have to arrive at the same bits.
                        lyra::bw_put_bits(e.writer,
                                          q[ch][s][sb] + en.steps * q[ch][s + 1][sb] +
                                              en.steps * en.steps * q[ch][s + 2][sb],
                                          static_cast<int>(en.bits));
                    }
                }
}

struct frame_shape {
    const char* name;
    int layer, table, channels, joint_bound;
    double density;
    // When set, density has no effect and each pair gets the highest allocation.
    bool max_alloc;
    bool wild_codes = false; // codes of any 32 bits: each packer cuts them to their fields alike
};

struct frame_output {
    std::vector<uint8_t> bytes;
    // Positions around the packer call, so that a wrong bit count is pinned to the packer and not
    // to the side information.
    uint64_t bits_before_pack, bits_after_pack;
    int32_t bits_left_after_pack;
    uint32_t pending_after_pack;
    std::string trace;
    bool in_bounds;
};

// One whole frame the way the frame driver lays it out, with the library's
// packer or the reference one.
frame_output write_frame(const frame_shape& sh, unsigned seed, int32_t buffer_size, bool reference,
                         const lyra::kernel_table* simd = &lyra::select_kernels(lyra::KERNELS_SCALAR)) {
    encoder_fixture f(buffer_size);
    f.enc->stream.frame.kernels = simd;
    // Every draw below depends only on the shape and the seed, never on buffer size, kernels or
    // the packer chosen. That is what makes two calls with equal shape and seed comparable.
    std::mt19937 rng(seed);
    if (sh.layer == 2)
        random_layer2(f, rng, sh.table, sh.channels, sh.joint_bound, sh.density, sh.max_alloc);
    else
        random_layer1(f, rng, sh.channels, sh.joint_bound, sh.density, sh.max_alloc);
    // Runs after the random fill, which would otherwise overwrite these codes. Allocations and
    // scale information stay valid; only the codes leave their range.
    if (sh.wild_codes)
        for (auto& channel : f.enc->alloc.quantised_samples)
            for (auto& slot : channel)
                for (uint32_t& code : slot)
                    code = static_cast<uint32_t>(rng());
    set_header(f, sh.layer, sh.joint_bound < f.fs().sblimit ? 1 : 0, 1);
    audio_encoder& e = *f.enc;
    const uint32_t crc = sh.layer == 2 ? lyra::crc_l2(f.fs(), e.alloc.allocation, e.scale.scfsi)
                                       : lyra::crc_l1(f.fs(), e.alloc.allocation);
    lyra::put_frame_header(e.writer, e.stream.frame);
    // The CRC word stands between the header and the allocation fields.
    lyra::bw_put_bits(e.writer, crc, 16);
    frame_output o{};
    if (sh.layer == 2) {
        lyra::put_allocation_l2(e.writer, e.stream.frame, e.alloc.allocation);
        lyra::put_scale_info_l2(e.writer, e.stream.frame, e.alloc.allocation, e.scale.scfsi, e.scale.scalefactor_index);
        o.bits_before_pack = e.writer.bit_count;
        reference ? reference_pack_l2(e)
                  : lyra::pack_samples_l2(e.writer, e.stream.frame, e.alloc.allocation, e.alloc.quantised_samples);
    } else {
        lyra::put_allocation_l1(e.writer, e.stream.frame, e.alloc.allocation);
        lyra::put_scalefactors_l1(e.writer, e.stream.frame, e.alloc.allocation, e.scale.scalefactor_index);
        o.bits_before_pack = e.writer.bit_count;
        reference ? reference_pack_l1(e)
                  : lyra::pack_samples_l1(e.writer, e.stream.frame, e.alloc.allocation, e.alloc.quantised_samples);
    }
    o.bits_after_pack = e.writer.bit_count;
    o.bits_left_after_pack = e.writer.bits_left;
    // bits_left counts the free bits of the current byte: with 5 left, 3 are pending and the mask
    // is 7; with 8 left the mask is 0. Bits above the pending ones are left out, as they are not
    // part of the output still to come.
    o.pending_after_pack = e.writer.bit_acc & ((1u << (8 - e.writer.bits_left)) - 1u);
    // Writes a random number of zero bits after packing, so the writer state the packer leaves
    // behind must also work for the calls that follow, including buffer changes.
    const int fill = static_cast<int>(rng() % 200);
    for (int i = 0; i < fill; ++i)
        lyra::bw_put_bit(e.writer, 0);
    o.bytes = f.finish();
    o.trace = trace(f.rs);
    o.in_bounds = bitstream_test::commits_within_buffers(f.rs, e.writer.capacity) && e.writer.failed == 0;
    return o;
}

TEST(SamplePackers, ByteIdenticalForEveryBufferSize) {
    const frame_shape shapes[] = {
        {"L2 B.2a joint 8", 2, 0, 2, 8, 0.7, false},
        {"L2 B.2b stereo", 2, 1, 2, 30, 0.9, false},
        {"L2 B.2c mono", 2, 2, 1, 8, 0.8, false},
        {"L2 B.2d joint 4", 2, 3, 2, 4, 1.0, false},
        {"L2 B.2b everything at the top index", 2, 1, 2, 30, 1.0, true},
        {"L1 stereo", 1, -1, 2, 32, 0.8, false},
        {"L1 joint 16", 1, -1, 2, 16, 0.6, false},
        {"L1 everything at 14", 1, -1, 2, 32, 1.0, true},
        {"L2 nothing coded", 2, 0, 2, 27, 0.0, false},
        {"L2 B.2a codes beyond their quantisers", 2, 0, 2, 12, 0.9, false, true},
        {"L1 codes beyond their quantisers", 1, -1, 2, 32, 0.9, false, true},
    };
    const unsigned seed = test_instance::test_seed();
    for (const auto& sh : shapes) {
        SCOPED_TRACE(sh.name);
        // The reference is written once into a large buffer; each kernel form and buffer size is
        // then held against it.
        const frame_output ref = write_frame(sh, seed, 1 << 16, true);
        ASSERT_TRUE(ref.in_bounds);
        for (const lyra::kernel_table* simd : test_instance::kernel_tables())
            for (int32_t size : {1, 2, 3, 7, 100, 1500, 4096, 1 << 16}) {
                SCOPED_TRACE(testing::Message() << "form " << simd->name << " buffer " << size);
                const frame_output out = write_frame(sh, seed, size, false, simd);
                EXPECT_TRUE(out.in_bounds);
                EXPECT_EQ(out.bytes, ref.bytes);
                EXPECT_EQ(out.bits_before_pack, ref.bits_before_pack);
                EXPECT_EQ(out.bits_after_pack, ref.bits_after_pack);
                // Together with the pending bits this shows that the packer hands the writer back
                // in the same state as bit-by-bit writing would.
                EXPECT_EQ(out.bits_left_after_pack, ref.bits_left_after_pack);
                EXPECT_EQ(out.pending_after_pack, ref.pending_after_pack);
                // A buffer bigger than the frame takes it in one piece at its end.
                if (size == 4096 && ref.bytes.size() < 4096) {
                    // Exactly one commit carries data, and it carries the whole frame. Larger
                    // frames are excluded because they would fill the 4096-byte buffer at least
                    // once before the end.
                    EXPECT_EQ(out.trace, "size H@0 commit(0) size get(4096) commit(" +
                                             std::to_string(ref.bytes.size()) + ") size get(4096) E@0");
                }
            }
    }
}

TEST(SamplePackers, FailedWriterStoresNothingButCountsTheBits) {
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int layer : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "form " << simd->name << " layer " << layer);
            encoder_fixture f(8);
            f.enc->stream.frame.kernels = simd;
            // Buffer requests count from 0, so the first one succeeds and the second returns null.
            f.rs.null_buffer_at = 1;
            std::mt19937 rng(7);
            if (layer == 2)
                random_layer2(f, rng, 0, 2, 8, 0.7);
            else
                random_layer1(f, rng, 2, 12, 0.7);
            for (int i = 0; i < 8; ++i)
                lyra::bw_put_bits(f.w(), 0xA5, 8); // fills the buffer: the next one is refused
            // Leaves the writer three bits into a byte, so the packers start unaligned as well as
            // failed.
            lyra::bw_put_bits(f.w(), 0x5, 3);
            ASSERT_EQ(f.w().failed, 1);
            // Snapshots of the callback log and the writer, taken after the failure, so that what
            // changes later is the packer's doing.
            const size_t calls = f.rs.calls.size();
            const uint64_t before = f.w().bit_count;
            const int32_t filled = f.w().filled;

            encoder_fixture g; // the same frame through the reference on a working writer
            // The same seed and the same arguments as for f give identical allocations, so the
            // reference's bit count is the one to expect.
            std::mt19937 rng2(7);
            if (layer == 2)
                random_layer2(g, rng2, 0, 2, 8, 0.7);
            else
                random_layer1(g, rng2, 2, 12, 0.7);
            layer == 2 ? reference_pack_l2(*g.enc) : reference_pack_l1(*g.enc);
            const uint64_t packed = g.w().bit_count;
            // Guards against a random frame with nothing coded, for which the checks below would
            // hold trivially.
            ASSERT_GT(packed, 0u);

            layer == 2 ? lyra::pack_samples_l2(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation,
                                               f.enc->alloc.quantised_samples)
                       : lyra::pack_samples_l1(f.enc->writer, f.enc->stream.frame, f.enc->alloc.allocation,
                                               f.enc->alloc.quantised_samples);
            // bit_count goes on as if the bits had been stored, so the length of the frame stays
            // known after a failure.
            EXPECT_EQ(f.w().bit_count, before + packed);
            EXPECT_EQ(f.w().filled, filled);
            EXPECT_EQ(f.rs.calls.size(), calls);
            // Only the eight bytes of the first buffer ever reached the output.
            EXPECT_EQ(f.rs.output.size(), 8u);
        }
}

} // namespace
