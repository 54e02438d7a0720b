// Scalefactor indices (both searches), their maxima, the joint-stereo
// combined channel and the Layer II scalefactor selection information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/scalefactors.hpp"
#include "instance_util.hpp"
#include "pipeline/stream_setup.hpp"
#include "tables/scalefactor_table.hpp"

namespace {

using test_instance::test_seed;

using lyra::FRAME_SLOTS;
using lyra::SCALEFACTOR_TABLE;

// Feeds hand-built subband samples and index arrays to the scalefactor functions and compares the
// results with literal tables or with a slow reference worked out in the test. Sample tests fill
// samples and read back indices or combined; index tests start from indices and read max_sf or
// scfsi, so neither group needs the other's output. Functions that take a kernel table are tried
// with each entry of kernel_tables, and the forms have to agree. Output cells are often loaded
// beforehand with a value the function cannot produce, which exposes a write outside the requested
// channels, slots or subbands.
struct frame_data {
    // Indexed by channel, slot and subband. The tests treat the slots as three parts of 12, so
    // slot part * 12 + s is sample s of a part; slot 31, for instance, is sample 7 of part 2.
    double samples[2][FRAME_SLOTS][32];
    uint32_t indices[2][3][32];
    double max_sf[2][32];
    int32_t scfsi[2][32];
    double combined[FRAME_SLOTS][32];
};

// make_unique value-initialises the struct, so the arrays start as zeros.
// Layer2WritesOnlyBelowSblimitAndChannelCount depends on this: it leaves samples unfilled and
// expects the index of silence, 62.
std::unique_ptr<frame_data> new_frame() {
    return std::make_unique<frame_data>();
}

// The braces zero the fields that are not set here. A test that wants a particular kernel form
// overwrites fs.kernels after this call; otherwise the form is the one select_kernels returns for
// KERNELS_AUTO.
lyra::frame_setup setup_of(int channels, int sblimit) {
    lyra::frame_setup fs{};
    fs.channels = channels;
    fs.sblimit = sblimit;
    fs.kernels = &lyra::select_kernels(lyra::KERNELS_AUTO);
    return fs;
}

// The index by its definition: the largest k in 0..62 whose scalefactor is
// not below the peak, 0 when the peak exceeds every scalefactor.
uint32_t defined_index(double peak) {
    // Starting at 0 covers a peak such as 2.5, for which no entry qualifies and the loop assigns
    // nothing.
    uint32_t best = 0;
    // The table falls, so the last hit is the largest index. For a peak of 0.6, entries 0 to 5
    // qualify (entry 5 is about 0.63) and entry 6, which is 0.5, does not, so the result is 5.
    // Entry 63 is negative and stays out of the scan.
    for (uint32_t k = 0; k < 63; ++k)
        if (SCALEFACTOR_TABLE[k] >= peak) best = k;
    return best;
}

TEST(ScalefactorTable, Values) {
    EXPECT_EQ(SCALEFACTOR_TABLE[0], 2.0);
    // The comparison is exact, so the entry has to be the double nearest to these printed
    // decimals. 2^(2/3) computed at full precision is a slightly different double and would fail.
    EXPECT_EQ(SCALEFACTOR_TABLE[1], 1.5874010519682);
    EXPECT_EQ(SCALEFACTOR_TABLE[2], 1.25992104989487);
    EXPECT_EQ(SCALEFACTOR_TABLE[3], 1.0);
    EXPECT_EQ(SCALEFACTOR_TABLE[6], 0.5);
    EXPECT_EQ(SCALEFACTOR_TABLE[62], 1.20155435e-06);
    // Entry 63 lies outside the series: being negative, it is below any magnitude, even that of
    // silence.
    EXPECT_EQ(SCALEFACTOR_TABLE[63], -1e-20);
    // Every printed entry is 2^(1 - i/3) to 14 decimals, strictly falling.
    for (int i = 0; i < 63; ++i) {
        // Half a unit in the 14th decimal is the largest error that rounding to 14 decimals may
        // leave, and 1e-17 is a small allowance on top. Entry 6, for example, is compared with
        // 2^(1 - 2) = 0.5.
        EXPECT_NEAR(SCALEFACTOR_TABLE[static_cast<std::size_t>(i)], std::pow(2.0, 1.0 - i / 3.0), 0.5e-14 + 1e-17) << i;
        // Entry 0 has no predecessor, and i - 1 would turn into a huge std::size_t index.
        if (i > 0) {
            EXPECT_LT(SCALEFACTOR_TABLE[static_cast<std::size_t>(i)],
                      SCALEFACTOR_TABLE[static_cast<std::size_t>(i - 1)]);
        }
    }
}

// Peaks at, just above and just below every table value, plus the ends.
std::vector<double> telling_peaks() {
    // The fixed peaks cover silence, values far under the smallest entry and values above the
    // largest one, 2.0.
    std::vector<double> peaks = {0.0, 1e-300, 1e-20, 2.0, std::nextafter(2.0, 3.0), 2.5, 1e6, 0.5};
    for (int k = 0; k < 63; ++k) {
        const double v = SCALEFACTOR_TABLE[static_cast<std::size_t>(k)];
        peaks.push_back(v);
        // For the entry v at index k, v itself and the next double below it must give k, while the
        // next double above it must give k - 1, or 0 when k is 0. A search that confuses >= with
        // >, or rounds before comparing, fails on one of the three.
        peaks.push_back(std::nextafter(v, 10.0));
        peaks.push_back(std::nextafter(v, 0.0));
    }
    return peaks;
}

TEST(Scalefactors, BothSearchesGiveTheDefinedIndex) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);

    std::vector<double> peaks = telling_peaks();
    // Drawing the exponent evenly gives each step of the table a similar share of peaks. The range
    // runs from 2^-21, about 4.8e-7 and under the smallest scalefactor, to 2^1.5, about 2.83 and
    // over the largest.
    std::uniform_real_distribution<double> exponent(-21.0, 1.5);
    for (int i = 0; i < 500; ++i)
        peaks.push_back(std::exp2(exponent(rng)));
    std::uniform_real_distribution<double> fraction(0.0, 1.0);

    // 32 peaks per frame, one per subband; the peak sits in a varying slot
    // with either sign among smaller samples.
    for (std::size_t first = 0; first < peaks.size(); first += 32) {
        auto f = new_frame();
        double peak_of[32] = {};
        for (int sb = 0; sb < 32; ++sb) {
            // Past the end of the list the last peak is repeated, so the final frame still has a
            // known peak in each of its 32 subbands.
            const double peak = peaks[std::min(first + static_cast<std::size_t>(sb), peaks.size() - 1)];
            peak_of[sb] = peak;
            // The factor 0.999 keeps these samples under a nonzero peak in magnitude. They are
            // written first because the next loop puts the peak over one of them in each part.
            for (int part = 0; part < 3; ++part)
                for (int s = 0; s < 12; ++s)
                    f->samples[0][part * 12 + s][sb] = (s % 2 ? -1.0 : 1.0) * peak * fraction(rng) * 0.999;
            for (int part = 0; part < 3; ++part) {
                // The position moves with both subband and part, so the peak visits each of the 12
                // places: subband 5 has it in slots 5, 18 and 31. The sign alternates by subband,
                // which makes a search that forgets the absolute value fail.
                const int slot = part * 12 + (sb + part) % 12;
                f->samples[0][slot][sb] = (sb % 2 ? -peak : peak);
            }
        }
        uint32_t l1[2][3][32] = {};
        lyra::layer1_scalefactors(f->samples, l1, 1);
        for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
            uint32_t l2[2][3][32] = {};
            lyra::layer2_scalefactors(f->samples, l2, 1, 32, *simd);
            for (int sb = 0; sb < 32; ++sb) {
                const uint32_t want = defined_index(peak_of[sb]);
                ASSERT_EQ(l1[0][0][sb], want) << "Layer I, peak " << peak_of[sb];
                for (int part = 0; part < 3; ++part)
                    ASSERT_EQ(l2[0][part][sb], want)
                        << "Layer II form " << simd->name << " part " << part << ", peak " << peak_of[sb];
            }
        }
    }
}

struct peak_case {
    double peak;
    uint32_t index;
};

TEST(Scalefactors, EdgePeaks) {
    const peak_case cases[] = {
        {0.0, 62},      // silence
        {2.0000001, 0}, // above every scalefactor
        {2.0, 0},
        {0.5, 6}, // exactly a table value
        {std::nextafter(0.5, 1.0), 5},
        {1.20155435e-06, 62},
        {std::nextafter(1.20155435e-06, 1.0), 61},
        {1e-30, 62},    // far below the smallest scalefactor
        {4.9e-324, 62}, // subnormal
    };
    for (const peak_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "peak " << c.peak);
        auto f = new_frame();
        // Slots 7, 23 and 27 put one peak into each part, and slot 7 is also within the 12 slots
        // of Layer I. The peak is negative and the other samples are zero, so a search for the
        // largest signed value would report silence.
        for (int ch = 0; ch < 2; ++ch)
            for (int slot = 0; slot < FRAME_SLOTS; ++slot)
                for (int sb = 0; sb < 32; ++sb)
                    f->samples[ch][slot][sb] = (slot == 7 || slot == 12 + 11 || slot == 24 + 3) ? -c.peak : 0.0;
        lyra::layer1_scalefactors(f->samples, f->indices, 2);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb)
                ASSERT_EQ(f->indices[ch][0][sb], c.index) << "Layer I " << ch << " " << sb;
        for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
            lyra::layer2_scalefactors(f->samples, f->indices, 2, 32, *simd);
            for (int ch = 0; ch < 2; ++ch)
                for (int part = 0; part < 3; ++part)
                    for (int sb = 0; sb < 32; ++sb)
                        ASSERT_EQ(f->indices[ch][part][sb], c.index)
                            << "Layer II form " << simd->name << " " << ch << " " << part << " " << sb;
        }
    }
}

// A NaN sample never becomes the peak, an infinite one is above every
// scalefactor; each form agrees, whichever slot holds them.
TEST(Scalefactors, NonFiniteSamplesInEveryForm) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    auto f = new_frame();
    for (int slot = 0; slot < FRAME_SLOTS; ++slot)
        for (int sb = 0; sb < 32; ++sb) {
            // The non-finite slots shift by one from subband to subband, so they turn up at
            // different places within a part.
            const int kind = (sb + slot) % 5;
            // The finite samples are a negative value, zero and a positive value in turn, growing
            // with the subband: -0.1, 0 and 0.1 in subband 9.
            double v = 0.01 * (sb + 1) * ((slot % 3) - 1);
            if (kind == 0 && sb % 4 == 1) v = nan;
            if (kind == 1 && sb % 8 == 2) v = -inf;
            // Subband 28 is NaN throughout and subbands 29 to 31 are negative zero throughout. In
            // both cases the peak stays 0 and the index has to be 62.
            if (sb >= 28) v = sb == 28 ? nan : -0.0;
            f->samples[0][slot][sb] = v;
        }
    for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
        SCOPED_TRACE(simd->name);
        uint32_t got[2][3][32] = {};
        lyra::layer2_scalefactors(f->samples, got, 1, 32, *simd);
        for (int part = 0; part < 3; ++part)
            for (int sb = 0; sb < 32; ++sb) {
                // The reference peak starts at 0 and moves on a true comparison alone. An infinite
                // sample makes it infinite, for which defined_index finds no entry and returns 0.
                double peak = 0.0;
                for (int s = 0; s < 12; ++s) {
                    const double m = std::fabs(f->samples[0][part * 12 + s][sb]);
                    if (m > peak) peak = m; // false for a NaN
                }
                EXPECT_EQ(got[0][part][sb], defined_index(peak)) << part << " " << sb;
            }
    }
}

TEST(Scalefactors, Layer2WritesOnlyBelowSblimitAndChannelCount) {
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int sblimit : {8, 27}) {
            SCOPED_TRACE(testing::Message() << "form " << simd->name << " sblimit " << sblimit);
            auto f = new_frame();
            // 99 is no valid index, so a cell that still holds it was not written.
            for (int ch = 0; ch < 2; ++ch)
                for (int part = 0; part < 3; ++part)
                    for (int sb = 0; sb < 32; ++sb)
                        f->indices[ch][part][sb] = 99;
            // One channel is requested although the array has room for two, so row 1 has to keep
            // its marker. With sblimit 27 a form that works on groups of 2, 4 or 8 subbands cannot
            // end on a whole group and must not spill into subband 27.
            lyra::layer2_scalefactors(f->samples, f->indices, 1, sblimit, *simd);
            for (int part = 0; part < 3; ++part)
                for (int sb = 0; sb < 32; ++sb) {
                    EXPECT_EQ(f->indices[0][part][sb], sb < sblimit ? 62u : 99u) << part << " " << sb;
                    EXPECT_EQ(f->indices[1][part][sb], 99u) << part << " " << sb;
                }
        }
}

TEST(Scalefactors, CombinedChannelIsHalfTheSum) {
    const uint32_t seed = test_seed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    auto f = new_frame();
    for (int ch = 0; ch < 2; ++ch)
        for (int slot = 0; slot < FRAME_SLOTS; ++slot)
            for (int sb = 0; sb < 32; ++sb)
                f->samples[ch][slot][sb] = value(rng);

    // Samples lie in -2..2, so half a sum cannot reach 7.
    const double untouched = 7.0;
    for (int slot = 0; slot < FRAME_SLOTS; ++slot)
        for (int sb = 0; sb < 32; ++sb)
            f->combined[slot][sb] = untouched;
    lyra::combine_channels_l1(f->samples, f->combined);
    for (int slot = 0; slot < FRAME_SLOTS; ++slot)
        for (int sb = 0; sb < 32; ++sb) {
            if (slot < 12)
                ASSERT_EQ(2.0 * f->combined[slot][sb], f->samples[0][slot][sb] + f->samples[1][slot][sb])
                    << slot << " " << sb;
            else
                ASSERT_EQ(f->combined[slot][sb], untouched) << slot << " " << sb;
        }

    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int sblimit : {8, 27, 30}) {
            SCOPED_TRACE(testing::Message() << "form " << simd->name << " sblimit " << sblimit);
            // The marker has to be restored before each run, as the previous form or a larger
            // sblimit has left sums behind.
            for (int slot = 0; slot < FRAME_SLOTS; ++slot)
                for (int sb = 0; sb < 32; ++sb)
                    f->combined[slot][sb] = untouched;
            lyra::combine_channels_l2(f->samples, f->combined, sblimit, *simd);
            for (int slot = 0; slot < FRAME_SLOTS; ++slot)
                for (int sb = 0; sb < 32; ++sb) {
                    if (sb < sblimit)
                        ASSERT_EQ(2.0 * f->combined[slot][sb], f->samples[0][slot][sb] + f->samples[1][slot][sb])
                            << slot << " " << sb;
                    else
                        ASSERT_EQ(f->combined[slot][sb], untouched) << slot << " " << sb;
                }
        }
}

TEST(Scalefactors, MaxScalefactorsLayer1) {
    auto f = new_frame();
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) {
            // The indices differ between the channels, so reading the wrong row shows up. Channel
            // 1, subband 8 gets (56 + 13) % 63 = 6 and so expects 0.5.
            f->indices[ch][0][sb] = static_cast<uint32_t>((sb * 7 + ch * 13) % 63);
            // Index 0 stands for the largest scalefactor, 2.0, so a maximum that took in part 1
            // would be wrong in nearly each subband.
            f->indices[ch][1][sb] = 0; // Layer I has one part only
            f->max_sf[ch][sb] = 42.0;
        }
    // The mono call comes first, while row 1 still holds 42.0 and can show that it was left alone.
    lyra::max_scalefactors_l1(f->indices, setup_of(1, 32), f->max_sf);
    for (int sb = 0; sb < 32; ++sb) {
        EXPECT_EQ(f->max_sf[0][sb], SCALEFACTOR_TABLE[f->indices[0][0][sb]]) << sb;
        EXPECT_EQ(f->max_sf[1][sb], 42.0) << sb;
    }
    lyra::max_scalefactors_l1(f->indices, setup_of(2, 32), f->max_sf);
    for (int sb = 0; sb < 32; ++sb)
        EXPECT_EQ(f->max_sf[1][sb], SCALEFACTOR_TABLE[f->indices[1][0][sb]]) << sb;
}

TEST(Scalefactors, MaxScalefactorsLayer2) {
    for (int channels = 1; channels <= 2; ++channels) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        auto f = new_frame();
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                // The smallest index, i.e. the largest scalefactor, in a different part each time.
                for (int part = 0; part < 3; ++part)
                    f->indices[ch][part][sb] = 40;
                // sb + ch is at most 32 and so below the 40 in the other two parts. It is the
                // index whose scalefactor must be returned, whichever part holds it.
                f->indices[ch][sb % 3][sb] = static_cast<uint32_t>(sb + ch);
                f->max_sf[ch][sb] = 42.0;
            }
        lyra::max_scalefactors_l2(f->indices, setup_of(channels, 12), f->max_sf);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                // From sblimit on, both rows get the floor value even when one channel is coded.
                // In mono, row 1 therefore keeps 42.0 in subband 5 but holds 1e-20 in subband 20.
                double want;
                if (sb >= 12)
                    want = 1e-20; // both rows, also in mono
                else if (ch < channels)
                    want = SCALEFACTOR_TABLE[static_cast<std::size_t>(sb + ch)];
                else
                    want = 42.0;
                EXPECT_EQ(f->max_sf[ch][sb], want) << ch << " " << sb;
            }
    }
}

// in holds the indices of the three parts before the call and out those after the merge. In the
// rows below, scfsi 0 keeps three values, 1 shares one between parts 0 and 1, 2 shares one among
// all parts and 3 shares one between parts 1 and 2. The digits of a pattern name the part each
// index is taken from, counted from 1, and 4 means the lower index of the first and third parts.
struct scfsi_case {
    uint32_t in[3];
    int32_t scfsi;
    uint32_t out[3];
};

// One case for each cell of the pattern table (d1 = i0 - i1 = -3, -1, 0, 1,
// 3 by row and d2 = i1 - i2 = -5, -2, 0, 2, 7 by column, which puts every
// class boundary in some case), then the telling cases and the extremes.
const scfsi_case SCFSI_CASES[] = {
    {{30, 33, 38}, 0, {30, 33, 38}}, // 0x123
    {{30, 33, 35}, 3, {30, 33, 33}}, // 0x122
    {{30, 33, 33}, 3, {30, 33, 33}}, // 0x122
    {{30, 33, 31}, 3, {30, 31, 31}}, // 0x133
    {{30, 33, 26}, 0, {30, 33, 26}}, // 0x123

    {{30, 31, 36}, 1, {30, 30, 36}}, // 0x113
    {{30, 31, 33}, 2, {30, 30, 30}}, // 0x111
    {{30, 31, 31}, 2, {30, 30, 30}}, // 0x111
    {{30, 31, 29}, 2, {29, 29, 29}}, // 0x444, part 2 larger
    {{30, 31, 24}, 1, {30, 30, 24}}, // 0x113

    {{30, 30, 35}, 2, {30, 30, 30}}, // 0x111
    {{30, 30, 32}, 2, {30, 30, 30}}, // 0x111
    {{30, 30, 30}, 2, {30, 30, 30}}, // 0x111
    {{30, 30, 28}, 2, {28, 28, 28}}, // 0x333
    {{30, 30, 23}, 1, {30, 30, 23}}, // 0x113

    {{30, 29, 34}, 2, {29, 29, 29}}, // 0x222
    {{30, 29, 31}, 2, {29, 29, 29}}, // 0x222
    {{30, 29, 29}, 2, {29, 29, 29}}, // 0x222
    {{30, 29, 27}, 2, {27, 27, 27}}, // 0x333
    {{30, 29, 22}, 0, {30, 29, 22}}, // 0x123

    {{30, 27, 32}, 0, {30, 27, 32}}, // 0x123
    {{30, 27, 29}, 3, {30, 27, 27}}, // 0x122
    {{30, 27, 27}, 3, {30, 27, 27}}, // 0x122
    {{30, 27, 25}, 3, {30, 25, 25}}, // 0x133
    {{30, 27, 20}, 0, {30, 27, 20}}, // 0x123

    {{10, 10, 10}, 2, {10, 10, 10}}, // 0x111
    {{10, 12, 11}, 2, {10, 10, 10}}, // 0x444, part 0 larger
    {{10, 20, 30}, 0, {10, 20, 30}}, // 0x123
    {{0, 62, 0}, 0, {0, 62, 0}},     // classes 0 and 4
    {{62, 0, 62}, 0, {62, 0, 62}},   // classes 4 and 0
};

TEST(Scfsi, PatternsAndMerges) {
    constexpr int SBLIMIT = 27;
    constexpr int CASES = static_cast<int>(sizeof SCFSI_CASES / sizeof SCFSI_CASES[0]);
    // Two cases share a subband, one in each channel. The 30 cases fill subbands 0 to 14, or reach
    // channel 0 of subband 15 with shift 1, all below sblimit.
    static_assert(CASES <= 2 * SBLIMIT);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int shift = 0; shift < 2; ++shift) { // the cases in other lanes of the vector forms
            SCOPED_TRACE(testing::Message() << "form " << simd->name << " shift " << shift);
            auto f = new_frame();
            // Cases spread over both channels and the coded subbands; the subbands
            // from sblimit on hold indices that a merge would change.
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb) {
                    // The steps 1, 20, 40 are so wide that coded subbands keep all three indices
                    // and get scfsi 0.
                    const uint32_t filler[3] = {1, 20, 40};
                    for (int part = 0; part < 3; ++part)
                        f->indices[ch][part][sb] = filler[part];
                    f->scfsi[ch][sb] = -7;
                }
            // Case c goes to channel (c + shift) % 2 and subband (c + shift) / 2. Case 5 sits in
            // channel 1, subband 2 without the shift and in channel 0, subband 3 with it.
            for (int c = 0; c < CASES; ++c)
                for (int part = 0; part < 3; ++part)
                    f->indices[(c + shift) % 2][part][(c + shift) / 2] = SCFSI_CASES[c].in[part];

            lyra::frame_setup fs = setup_of(2, SBLIMIT);
            fs.kernels = simd;
            lyra::choose_scfsi(f->indices, f->scfsi, fs);

            for (int c = 0; c < CASES; ++c) {
                const scfsi_case& k = SCFSI_CASES[c];
                SCOPED_TRACE(testing::Message() << "indices " << k.in[0] << ", " << k.in[1] << ", " << k.in[2]);
                EXPECT_EQ(f->scfsi[(c + shift) % 2][(c + shift) / 2], k.scfsi);
                for (int part = 0; part < 3; ++part)
                    EXPECT_EQ(f->indices[(c + shift) % 2][part][(c + shift) / 2], k.out[part]) << "part " << part;
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = (CASES + shift + 1) / 2; sb < 32; ++sb) {
                    // The filler is pattern 0x123 where it is coded, and untouched above.
                    EXPECT_EQ(f->scfsi[ch][sb], sb < SBLIMIT ? 0 : -7) << ch << " " << sb;
                    EXPECT_EQ(f->indices[ch][0][sb], 1u);
                    EXPECT_EQ(f->indices[ch][1][sb], 20u);
                    EXPECT_EQ(f->indices[ch][2][sb], 40u);
                }
        }
}

// Every kernel form makes the choice and merges of the plain one, on random
// indices (differences of every class) and each table's sblimit.
TEST(Scfsi, FormsAgreeOnRandomIndices) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int sblimit : {8, 12, 27, 30})
        for (int round = 0; round < 50; ++round) {
            auto plain = new_frame();
            // Odd rounds draw from the whole range 0..62. Even rounds draw from 30..38, where
            // differences stay within -8..8 and the small classes that lead to merges come up
            // often.
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb)
                    for (int part = 0; part < 3; ++part)
                        plain->indices[ch][part][sb] = round % 2 ? rng() % 63 : 30 + rng() % 9;
            // choose_scfsi changes indices in place, so the input is copied before the reference
            // run and each form begins from that copy.
            const auto start = *plain;
            lyra::choose_scfsi(plain->indices, plain->scfsi, setup_of(2, sblimit));
            for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
                auto fast = new_frame();
                *fast = start;
                lyra::frame_setup fs = setup_of(2, sblimit);
                fs.kernels = simd;
                lyra::choose_scfsi(fast->indices, fast->scfsi, fs);
                // The whole arrays are compared, so a form that touches subbands from sblimit on
                // fails as well.
                ASSERT_EQ(std::memcmp(fast->indices, plain->indices, sizeof plain->indices), 0)
                    << simd->name << " " << sblimit;
                ASSERT_EQ(std::memcmp(fast->scfsi, plain->scfsi, sizeof plain->scfsi), 0)
                    << simd->name << " " << sblimit;
            }
        }
}

TEST(Scfsi, MonoLeavesChannel1Alone) {
    auto f = new_frame();
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) {
            for (int part = 0; part < 3; ++part)
                f->indices[ch][part][sb] = 10 + static_cast<uint32_t>(part); // 0x111 when chosen
            f->scfsi[ch][sb] = -7;
        }
    lyra::choose_scfsi(f->indices, f->scfsi, setup_of(1, 30));
    for (int sb = 0; sb < 32; ++sb) {
        // Below subband 30 the indices 10, 11, 12 merge to 10, so part 2 drops from 12 to 10.
        // Subbands 30 and 31, and the whole of channel 1, keep their input and the -7 marker.
        EXPECT_EQ(f->scfsi[0][sb], sb < 30 ? 2 : -7) << sb;
        EXPECT_EQ(f->indices[0][2][sb], sb < 30 ? 10u : 12u) << sb;
        EXPECT_EQ(f->scfsi[1][sb], -7) << sb;
        EXPECT_EQ(f->indices[1][2][sb], 12u) << sb;
    }
}

} // namespace
