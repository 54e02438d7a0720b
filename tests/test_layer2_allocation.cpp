// Layer II bit allocation: fixed costs, the no-noise estimate on worked
// values, the joint-stereo bound choice, the greedy loop's order and costs,
// and the bit accounting of random frames checked from the final allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "alloc/layer2_allocation.hpp"
#include "alloc_util.hpp"
#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "pipeline/stream_setup.hpp"
#include "psycho/model2.hpp"
#include "tables/frame_tables.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace {

using test_instance::encoder_ptr;
using test_instance::test_seed;

// A Layer II stream's instance after its start with allocation table
// `table` (alloc_util.hpp).
encoder_ptr new_encoder(int table, int mode, bool crc) {
    return alloc_test::started_encoder(2, table, mode, crc);
}

void fill_smr(audio_encoder& enc, double smr) {
    for (auto& row : enc.alloc.smr)
        for (double& v : row)
            v = smr;
}

void fill_scfsi(audio_encoder& enc, int32_t scfsi) {
    for (auto& row : enc.scale.scfsi)
        for (int32_t& v : row)
            v = scfsi;
}

int allocated_count(const audio_encoder& enc) {
    int n = 0;
    for (const auto& row : enc.alloc.allocation)
        for (int32_t v : row)
            n += v != 0;
    return n;
}

const lyra::alloc_entry& entry(const audio_encoder& enc, int sb, int k) {
    return (*enc.stream.frame.alloc_table)[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
}
int nbal(const audio_encoder& enc, int sb) {
    return static_cast<int>(entry(enc, sb, 0).bits);
}
int samples_bits(const audio_encoder& enc, int sb, int k) {
    return k == 0 ? 0 : 12 * static_cast<int>(entry(enc, sb, k).bits * entry(enc, sb, k).group);
}
int side_bits(int32_t scfsi) {
    return 2 + 6 * lyra::SCALEFACTOR_GROUPS[static_cast<std::size_t>(scfsi)].count;
}

// The first allocation of any subband is the grouped 3-step class: 12
// granules of 5 bits, plus 2 scfsi bits and one scalefactor (scfsi 2).
constexpr int FIRST_STEP_SCFSI2 = 60 + 2 + 6;

// Fixed costs by table and mode: 32 header bits, 16 CRC bits, and the
// allocation fields of Tables B.2a-d (nbal sums 88, 94, 26, 38).
TEST(Layer2Allocation, FixedCostAndExactFit) {
    struct fixed_case {
        int table, mode;
        bool crc;
        int fixed;
    };
    const fixed_case cases[] = {
        {0, 0, false, 32 + 2 * 88}, {0, 0, true, 48 + 2 * 88}, {1, 2, false, 32 + 2 * 94},
        {2, 3, false, 32 + 26},     {3, 3, true, 48 + 38},
    };
    for (const fixed_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " mode " << c.mode << " crc " << c.crc);
        for (int extra : {0, FIRST_STEP_SCFSI2 - 1, FIRST_STEP_SCFSI2}) {
            encoder_ptr enc = new_encoder(c.table, c.mode, c.crc);
            fill_smr(*enc, 20.0);
            fill_scfsi(*enc, 2);
            const int32_t left = alloc_test::allocate(*enc, c.fixed + extra);
            if (extra == FIRST_STEP_SCFSI2) {
                // The step that uses the budget up exactly is taken.
                EXPECT_EQ(left, 0);
                EXPECT_EQ(enc->alloc.allocation[0][0], 1);
                EXPECT_EQ(allocated_count(*enc), 1);
            } else {
                EXPECT_EQ(left, extra);
                EXPECT_EQ(allocated_count(*enc), 0);
            }
        }
    }
}

TEST(Layer2Allocation, NoNoiseEstimateWorkedValues) {
    struct estimate_case {
        const char* name;
        int table, mode, joint_bound;
        double smr0, smr1;
        int32_t scfsi0, scfsi1;
        int32_t expected;
    };
    const estimate_case cases[] = {
        // 5 steps (84 bits) + 8 side bits in each of 8 subbands, fixed 58.
        {"mono smr 10", 2, 3, 8, 10.0, 0.0, 2, 2, 58 + 8 * (84 + 8)},
        // An SNR equal to the SMR is enough: 3 steps everywhere.
        {"mono smr equals snr", 2, 3, 8, 7.0, 0.0, 2, 2, 58 + 8 * FIRST_STEP_SCFSI2},
        // Nothing is enough: 2^nbal - 2, never the last entry: 16383 steps
        // (504 bits) in subbands 0-1, 63 steps (216 bits) in 2-7, scfsi 0.
        {"mono smr beyond reach", 2, 3, 8, 200.0, 0.0, 0, 0, 58 + 2 * (504 + 20) + 6 * (216 + 20)},
        // Bound 4: channel 0 wants 3 steps (60), channel 1 9 steps (120); in
        // the shared region 9 steps once, with both channels' side bits.
        {"joint bound 4", 2, 1, 4, 5.0, 15.0, 2, 1, 72 + 4 * ((60 + 8) + (120 + 14)) + 4 * (120 + 8 + 14)},
    };
    for (const estimate_case& c : cases) {
        SCOPED_TRACE(c.name);
        encoder_ptr enc = new_encoder(c.table, c.mode, false);
        enc->stream.choice.joint_bound = c.joint_bound;
        for (int sb = 0; sb < 32; ++sb) {
            enc->alloc.smr[0][sb] = c.smr0;
            enc->alloc.smr[1][sb] = c.smr1;
            enc->scale.scfsi[0][sb] = c.scfsi0;
            enc->scale.scfsi[1][sb] = c.scfsi1;
        }
        EXPECT_EQ(alloc_test::bits_for_no_noise(*enc), c.expected);
    }
}

// With smr 0 every subband is noise-free at allocation 0, so the estimate is
// the fixed cost of the bound: 208, 179, 167, 152, 136 bits for bounds 27,
// 16, 12, 8, 4 of Table B.2a without CRC.
TEST(Layer2Allocation, JointBoundChoice) {
    struct bound_case {
        int budget, mode, mode_extension, joint_bound, leftover;
    };
    const bound_case cases[] = {
        {100000, 0, 0, 27, -1}, {208, 0, 0, 27, 0}, {207, 1, 3, 16, 28}, {179, 1, 3, 16, 0},
        {178, 1, 2, 12, 11},    {167, 1, 2, 12, 0}, {166, 1, 1, 8, 14},  {152, 1, 1, 8, 0},
        {151, 1, 0, 4, 15},     {136, 1, 0, 4, 0},  {140, 1, 0, 4, 4},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget);
        encoder_ptr enc = new_encoder(0, 1, false);
        fill_smr(*enc, 0.0);
        fill_scfsi(*enc, 2);
        // Left from an earlier frame.
        enc->stream.header.mode_extension = 2;
        enc->stream.choice.joint_bound = 12;
        const int32_t left = alloc_test::allocate(*enc, c.budget);
        EXPECT_EQ(enc->stream.header.mode, c.mode);
        EXPECT_EQ(enc->stream.header.mode_extension, c.mode_extension);
        EXPECT_EQ(enc->stream.choice.joint_bound, c.joint_bound);
        if (c.leftover >= 0) {
            EXPECT_EQ(left, c.leftover);
        }
    }
}

// A joint stereo frame of SMR 0 dB, scfsi 2 in every subband and the given
// sharing limits from the model, allocated with `budget` bits: the header's
// mode and mode_extension and the frame's bound it gets.
void expect_joint_choice(int share_from, int free_from, int budget, int mode, int mode_extension, int joint_bound) {
    encoder_ptr enc = new_encoder(0, 1, false);
    fill_smr(*enc, 0.0);
    fill_scfsi(*enc, 2);
    enc->alloc.joint_share_from = share_from;
    enc->alloc.joint_free_from = free_from;
    alloc_test::allocate(*enc, budget);
    EXPECT_EQ(enc->stream.header.mode, mode);
    EXPECT_EQ(enc->stream.header.mode_extension, mode_extension);
    EXPECT_EQ(enc->stream.choice.joint_bound, joint_bound);
}

// Where sharing the subbands from a bound on costs nothing heard
// (joint_free_from, from model 3), a frame that fits as plain stereo shares
// from the lowest such bound and one short of bits still shares more; a
// bound above every one of the table's shares nothing for free.
TEST(Layer2Allocation, FreeSharingSetsTheLeastSharing) {
    struct free_case {
        int free_from, budget, mode, mode_extension, joint_bound;
    };
    const free_case cases[] = {
        {8, 100000, 1, 1, 8},   {5, 100000, 1, 1, 8}, {13, 100000, 1, 3, 16}, {17, 100000, 0, 0, 27},
        {32, 100000, 0, 0, 27}, {8, 151, 1, 0, 4},    {16, 207, 1, 3, 16},
    };
    for (const free_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "free from " << c.free_from << " budget " << c.budget);
        expect_joint_choice(0, c.free_from, c.budget, c.mode, c.mode_extension, c.joint_bound);
    }
}

// A frame short of bits shares no subband below the lowest bound at or above
// joint_share_from (from model 3): it stops there however short it is, stays
// plain stereo where no bound of the table qualifies, and still shares from
// its free bound; where it fits, nothing changes. The fixed costs are those
// of JointBoundChoice (bounds 16, 12, 8, 4: 179, 167, 152, 136 bits).
TEST(Layer2Allocation, ShortFramesShareNoLowerThanTheImageAllows) {
    struct share_case {
        int share_from, free_from, budget, mode, mode_extension, joint_bound;
    };
    const share_case cases[] = {
        {0, 32, 140, 1, 0, 4},   {4, 32, 140, 1, 0, 4},     {5, 32, 140, 1, 1, 8},     {8, 32, 100, 1, 1, 8},
        {13, 32, 140, 1, 3, 16}, {17, 32, 140, 0, 0, 27},   {32, 32, 100, 0, 0, 27},   {5, 32, 160, 1, 1, 8},
        {5, 32, 170, 1, 2, 12},  {8, 32, 100000, 0, 0, 27}, {8, 12, 100000, 1, 2, 12}, {8, 12, 140, 1, 1, 8},
        {17, 13, 140, 1, 3, 16},
    };
    for (const share_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "share from " << c.share_from << " free from " << c.free_from << " budget "
                                        << c.budget);
        expect_joint_choice(c.share_from, c.free_from, c.budget, c.mode, c.mode_extension, c.joint_bound);
    }
}

TEST(Layer2Allocation, OtherModesKeepTheirHeader) {
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        encoder_ptr enc = new_encoder(0, mode, false);
        fill_smr(*enc, 30.0);
        fill_scfsi(*enc, 2);
        const int32_t left = alloc_test::allocate(*enc, 208 + 10);
        EXPECT_EQ(enc->stream.header.mode, mode);
        EXPECT_EQ(enc->stream.header.mode_extension, 0);
        EXPECT_EQ(enc->stream.choice.joint_bound, 27);
        EXPECT_EQ(left, 10);
    }
}

// Equal SMR everywhere: channel 0 subband 0, then channel 0 subband 1 (now
// below subband 0's raised MNR), before channel 1 is served.
TEST(Layer2Allocation, TiesGoChannelMajor) {
    encoder_ptr enc = new_encoder(0, 0, false);
    fill_smr(*enc, 30.0);
    fill_scfsi(*enc, 2);
    const int32_t left = alloc_test::allocate(*enc, 208 + 2 * FIRST_STEP_SCFSI2);
    EXPECT_EQ(enc->alloc.allocation[0][0], 1);
    EXPECT_EQ(enc->alloc.allocation[0][1], 1);
    EXPECT_EQ(allocated_count(*enc), 2);
    EXPECT_EQ(left, 0);
}

// Channel 0 subband 0 has the smallest MNR but its first step (3
// scalefactors: 80 bits) does not fit; the loop goes on with the others.
TEST(Layer2Allocation, ClosedCandidateDoesNotStopTheLoop) {
    encoder_ptr enc = new_encoder(0, 0, false);
    fill_smr(*enc, 10.0);
    fill_scfsi(*enc, 2);
    enc->alloc.smr[0][0] = 50.0;
    enc->scale.scfsi[0][0] = 0;
    const int32_t left = alloc_test::allocate(*enc, 208 + 70);
    EXPECT_EQ(enc->alloc.allocation[0][0], 0);
    EXPECT_EQ(enc->alloc.allocation[0][1], 1);
    EXPECT_EQ(allocated_count(*enc), 1);
    EXPECT_EQ(left, 2);
}

// Bound 4 (fixed cost 136): channel 1 subband 5, in the shared region, is
// served first. Its first step costs the samples once, 4 scfsi bits and the
// scalefactors of both channels: 60 + 4 + 18 + 12 = 94.
TEST(Layer2Allocation, SharedRegionFirstStep) {
    struct shared_case {
        int extra, leftover, alloc_sb5, alloc_ch0_sb0;
    };
    const shared_case cases[] = {
        {94, 0, 1, 0},
        // Not enough for subband 5: it closes in both channels, and channel 0
        // subband 0 gets its 68 bits.
        {93, 25, 0, 1},
    };
    for (const shared_case& c : cases) {
        SCOPED_TRACE(c.extra);
        encoder_ptr enc = new_encoder(0, 1, false);
        fill_smr(*enc, 10.0);
        fill_scfsi(*enc, 2);
        enc->alloc.smr[1][5] = 60.0;
        enc->scale.scfsi[0][5] = 0;
        enc->scale.scfsi[1][5] = 1;
        enc->stream.choice.joint_bound = 4;
        const int32_t left = alloc_test::greedy(*enc, 136 + c.extra);
        EXPECT_EQ(left, c.leftover);
        EXPECT_EQ(enc->alloc.allocation[0][5], c.alloc_sb5);
        EXPECT_EQ(enc->alloc.allocation[1][5], c.alloc_sb5);
        EXPECT_EQ(enc->alloc.allocation[0][0], c.alloc_ch0_sb0);
        EXPECT_EQ(allocated_count(*enc), 2 * c.alloc_sb5 + c.alloc_ch0_sb0);
    }
}

// A mono Layer II stream's instance after its start at a half rate, at
// 64 kbit/s (index 8).
encoder_ptr half_rate_encoder(int32_t rate) {
    encoder_ptr enc = test_instance::zeroed_encoder();
    lyraEncDefaults(&enc->settings, 0);
    enc->settings.layer = 2;
    enc->settings.mode = 3;
    enc->settings.bitrate_index = 8;
    enc->sample_rate = rate;
    EXPECT_EQ(lyra::stream_setup(*enc), 0);
    return enc;
}

// At the half rates a subband narrower than a critical band ranks its steps
// after the first by its share of the band; the full rates keep every share
// at 0. At 24 kHz subband 2 (750-1125 Hz) spans more than a band and
// subband 20 (7.5-7.875 kHz) about a quarter of one (-6 dB). Subband 20 asks
// 2 dB more: it takes the first step, since a first step ranks by the plain
// MNR; but its second then waits behind subband 2's first and second, so
// that with the bits of three steps subband 2 has two (without the shares
// subband 20 would).
TEST(Layer2Allocation, NarrowSubbandsRankLaterStepsByTheirShare) {
    for (int table = 0; table < 4; ++table) {
        encoder_ptr full = new_encoder(table, 0, false);
        for (double v : full->alloc.critical_share_db)
            EXPECT_EQ(v, 0.0) << "table " << table;
    }
    for (int32_t rate : {16000, 22050, 24000}) {
        encoder_ptr enc = half_rate_encoder(rate);
        const double* share = enc->alloc.critical_share_db;
        EXPECT_EQ(share[0], 0.0) << rate;
        for (int sb = 1; sb < 32; ++sb)
            EXPECT_LE(share[sb], share[sb - 1] + 1e-9) << rate << " Hz subband " << sb;
        EXPECT_LT(share[29], -7.0) << rate;
    }
    struct step_case {
        int steps, alloc_sb2, alloc_sb20;
    };
    const int fixed = 32 + 4 * 4 + 7 * 3 + 19 * 2;
    const int second_step = 84 - 60; // 5 steps instead of 3: 7 bits a group instead of 5
    const step_case cases[] = {{1, 0, 1}, {3, 2, 1}};
    for (const step_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps");
        encoder_ptr enc = half_rate_encoder(24000);
        EXPECT_EQ(enc->alloc.critical_share_db[2], 0.0);
        EXPECT_NEAR(enc->alloc.critical_share_db[20], -6.0, 0.1);
        fill_smr(*enc, -100.0);
        fill_scfsi(*enc, 2);
        enc->alloc.smr[0][2] = 20.0;
        enc->alloc.smr[0][20] = 22.0;
        const int budget = fixed + (c.steps == 1 ? FIRST_STEP_SCFSI2 : 2 * FIRST_STEP_SCFSI2 + second_step);
        EXPECT_EQ(alloc_test::allocate(*enc, budget), 0);
        EXPECT_EQ(enc->alloc.allocation[0][2], c.alloc_sb2);
        EXPECT_EQ(enc->alloc.allocation[0][20], c.alloc_sb20);
        EXPECT_EQ(allocated_count(*enc), (c.alloc_sb2 > 0) + (c.alloc_sb20 > 0));
    }
}

// A subband whose SMR a model raised to a floor (floor_lift_db) takes its
// steps up to that floor as any other, but beyond it ranks by its own SMR:
// with the same raised SMR in subbands 0 and 1 of a mono table C frame,
// subband 1 lying 25 dB deeper under its mask, the bits beyond both floors go
// to subband 0, while without the lift the two share them step by step. At
// an SMR of 9 dB the first class (7 dB) is short of the floor, and subband 1
// still takes its second step before subband 0 goes further.
TEST(Layer2Allocation, StepsBeyondARaisedFloorRankByTheSubbandsOwnSMR) {
    const struct {
        double smr, lift;
        int alloc0, alloc1;
    } cases[] = {{5.0, 0.0, 2, 2}, {5.0, 25.0, 3, 1}, {9.0, 0.0, 3, 3}, {9.0, 25.0, 5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "SMR " << c.smr << " lift " << c.lift);
        encoder_ptr enc = new_encoder(2, 3, false);
        fill_smr(*enc, -100.0);
        fill_scfsi(*enc, 2);
        enc->alloc.smr[0][0] = c.smr;
        enc->alloc.smr[0][1] = c.smr;
        enc->alloc.floor_lift_db[0][1] = c.lift;
        const int budget = 58 + samples_bits(*enc, 0, c.alloc0) + samples_bits(*enc, 1, c.alloc1) + 2 * side_bits(2);
        EXPECT_EQ(alloc_test::allocate(*enc, budget), 0);
        EXPECT_EQ(enc->alloc.allocation[0][0], c.alloc0);
        EXPECT_EQ(enc->alloc.allocation[0][1], c.alloc1);
        EXPECT_EQ(allocated_count(*enc), 2);
    }
}

// A mono stream never looks at channel 1, however large its SMR.
TEST(Layer2Allocation, MonoScansChannelZeroOnly) {
    encoder_ptr enc = new_encoder(2, 3, false);
    fill_smr(*enc, 10.0);
    fill_scfsi(*enc, 2);
    for (double& v : enc->alloc.smr[1])
        v = 500.0;
    const int32_t left = alloc_test::allocate(*enc, 58 + FIRST_STEP_SCFSI2);
    EXPECT_EQ(enc->alloc.allocation[0][0], 1);
    EXPECT_EQ(allocated_count(*enc), 1);
    EXPECT_EQ(left, 0);
}

TEST(Layer2Allocation, NothingAboveSblimit) {
    for (int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        encoder_ptr enc = new_encoder(2, mode, false);
        fill_smr(*enc, 40.0);
        fill_scfsi(*enc, 0);
        for (auto& row : enc->alloc.allocation)
            for (int32_t& v : row)
                v = 7;
        alloc_test::allocate(*enc, 100000);
        for (int ch = 0; ch < enc->stream.frame.channels; ++ch) {
            for (int sb = 0; sb < 8; ++sb)
                EXPECT_EQ(enc->alloc.allocation[ch][sb], (1 << nbal(*enc, sb)) - 1);
            for (int sb = 8; sb < 32; ++sb)
                EXPECT_EQ(enc->alloc.allocation[ch][sb], 0) << ch << " " << sb;
        }
    }
}

// Random frames: the bits of the final allocation, counted here from the
// tables, plus what is left over make up the budget exactly; no channel and
// subband below its last allocation could still afford its next step.
TEST(Layer2Allocation, RandomFramesStayWithinBudget) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> smr_dist(-20.0, 80.0);
    std::uniform_int_distribution<int> budget_dist(300, 8000);

    for (int iter = 0; iter < 400; ++iter) {
        const int table = static_cast<int>(rng() % 4);
        const int mode = static_cast<int>(rng() % 4);
        const bool crc = (rng() & 1) != 0;
        encoder_ptr enc = new_encoder(table, mode, crc);
        audio_encoder& e = *enc;
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                e.alloc.smr[ch][sb] = smr_dist(rng);
                e.scale.scfsi[ch][sb] = static_cast<int32_t>(rng() % 4);
            }
        const int budget = budget_dist(rng);
        const int32_t left = alloc_test::allocate(e, budget);

        SCOPED_TRACE(testing::Message() << "iteration " << iter << " table " << table << " mode " << mode);
        const lyra::frame_setup& fs = e.stream.frame;
        const int channels = fs.channels;
        const int sblimit = fs.sblimit;
        const int jb = fs.choice->joint_bound;
        if (mode == 1 && e.stream.header.mode == 1)
            EXPECT_EQ(jb, lyra::JOINT_BOUNDS[1][static_cast<std::size_t>(e.stream.header.mode_extension)]);
        else
            EXPECT_EQ(jb, sblimit);

        const int leftover = left;
        int fixed = 32 + (crc ? 16 : 0);
        int spent = 0;
        for (int sb = 0; sb < sblimit; ++sb) {
            const bool shared = channels == 2 && sb >= jb;
            fixed += (shared ? 1 : channels) * nbal(e, sb);
            const int last = (1 << nbal(e, sb)) - 1;
            for (int ch = 0; ch < channels; ++ch) {
                const int a = e.alloc.allocation[ch][sb];
                ASSERT_GE(a, 0);
                ASSERT_LE(a, last);
                if (a > 0) spent += side_bits(e.scale.scfsi[ch][sb]);
            }
            if (shared) {
                ASSERT_EQ(e.alloc.allocation[0][sb], e.alloc.allocation[1][sb]) << "subband " << sb;
                spent += samples_bits(e, sb, e.alloc.allocation[0][sb]);
            } else {
                for (int ch = 0; ch < channels; ++ch)
                    spent += samples_bits(e, sb, e.alloc.allocation[ch][sb]);
            }
            for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
                const int a = e.alloc.allocation[ch][sb];
                if (a == last) continue;
                int next = samples_bits(e, sb, a + 1) - samples_bits(e, sb, a);
                if (a == 0) {
                    next += side_bits(e.scale.scfsi[ch][sb]);
                    if (shared) next += side_bits(e.scale.scfsi[1][sb]);
                }
                EXPECT_GT(next, leftover) << "channel " << ch << " subband " << sb;
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int sb = sblimit; sb < 32; ++sb)
                EXPECT_EQ(e.alloc.allocation[ch][sb], 0);
        EXPECT_GE(leftover, 0);
        EXPECT_EQ(fixed + spent, budget - leftover);
        if (testing::Test::HasFailure()) break;
    }
}

// The vector selection in every kernel form against the plain scan, on random
// frames with ties, passed-over MNRs and every joint bound.
TEST(Layer2Allocation, FastSelectionAgreesWithThePlainScan) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> smr(-30.0, 60.0);
    std::uniform_int_distribution<int> sel(0, 3);
    std::uniform_int_distribution<int> budget(200, 9000);
    for (int table = 0; table < 4; ++table)
        for (int mode : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "table " << table << " mode " << mode);
            for (int trial = 0; trial < 30; ++trial) {
                encoder_ptr a = new_encoder(table, mode, false);
                if (mode == 1) a->stream.choice.joint_bound = 4 * (1 + trial % 4);
                for (int ch = 0; ch < 2; ++ch)
                    for (int sb = 0; sb < 32; ++sb) {
                        // Some equal MNRs, so that the order of ties counts.
                        a->alloc.smr[ch][sb] = trial % 3 == 0 ? std::round(smr(rng) / 10.0) * 10.0 : smr(rng);
                        a->scale.scfsi[ch][sb] = sel(rng);
                    }
                // Every other trial with the shares of a critical band of a half rate.
                if (trial % 2 == 1)
                    lyra::subband_critical_share_db(trial % 4 == 1 ? 24000 : 16000, a->alloc.critical_share_db);
                // Every third with floors that raised some SMRs.
                if (trial % 3 == 1)
                    for (auto& row : a->alloc.floor_lift_db)
                        for (double& v : row)
                            v = sel(rng) == 0 ? 10.0 * sel(rng) : 0.0;
                // MNRs that the selection passes over: NaN and not below 999999.
                if (trial % 5 == 4) {
                    a->alloc.smr[0][1] = NAN;
                    a->alloc.smr[1][2] = -2e6;
                    a->alloc.smr[0][7] = -2e6;
                }
                alloc_test::expect_greedy_forms_agree(*a, budget(rng));
            }
        }
}

} // namespace
