// Layer I bit allocation: fixed costs, the no-noise estimate on worked
// values, the joint-stereo bound choice, the greedy loop's order, closing and
// costs, and the bit accounting of random frames checked from the final
// allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "alloc/layer1_allocation.hpp"
#include "alloc_util.hpp"
#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "tables/frame_tables.hpp"
#include "tables/quant_tables.hpp"

namespace {

using test_instance::encoder_ptr;
using test_instance::test_seed;

// A Layer I stream's instance after its start (alloc_util.hpp).
encoder_ptr new_encoder(int mode, bool crc) {
    return alloc_test::started_encoder(1, 0, mode, crc);
}

void fill_smr(audio_encoder& enc, double smr) {
    for (auto& row : enc.alloc.smr)
        for (double& v : row)
            v = smr;
}

int allocated_count(const audio_encoder& enc) {
    int n = 0;
    for (const auto& row : enc.alloc.allocation)
        for (int32_t v : row)
            n += v != 0;
    return n;
}

// First step of a channel and subband: 12 samples of 2 bits and a 6-bit
// scalefactor; in the shared region the scalefactors of both channels.
constexpr int FIRST_STEP = 24 + 6;
constexpr int FIRST_STEP_SHARED = 24 + 12;
// From allocation 0 to 14: 15 bits for each of 12 samples and the scalefactor.
constexpr int FULL_SUBBAND = 12 * 15 + 6;

// Fixed cost: 32 header bits, 16 CRC bits, 4 allocation bits per subband,
// and per subband below the bound a second field for channel 1.
TEST(Layer1Allocation, FixedCostAndExactFit) {
    struct fixed_case {
        int mode;
        bool crc;
        int joint_bound;
        int fixed;
    };
    const fixed_case cases[] = {
        {3, false, 32, 32 + 128}, {3, true, 32, 48 + 128},      {0, false, 32, 32 + 256},
        {2, true, 32, 48 + 256},  {1, false, 4, 32 + 128 + 16},
    };
    for (const fixed_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " crc " << c.crc << " bound " << c.joint_bound);
        for (int extra : {0, FIRST_STEP - 1, FIRST_STEP}) {
            encoder_ptr enc = new_encoder(c.mode, c.crc);
            fill_smr(*enc, 20.0);
            enc->stream.choice.joint_bound = c.joint_bound;
            const int32_t left = alloc_test::greedy(*enc, c.fixed + extra);
            if (extra == FIRST_STEP) {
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

TEST(Layer1Allocation, NoNoiseEstimateWorkedValues) {
    struct estimate_case {
        const char* name;
        int mode, joint_bound;
        bool crc;
        double smr0, smr1;
        int32_t expected;
    };
    const estimate_case cases[] = {
        {"mono silent", 3, 32, true, 0.0, 0.0, 176},
        // 16 dB (3 bits) covers 10 dB: 36 + 6 bits per channel and subband.
        {"stereo smr 10", 0, 32, false, 10.0, 10.0, 288 + 64 * 42},
        // An SNR equal to the SMR is enough: 2 bits everywhere.
        {"mono smr equals snr", 3, 32, false, 7.0, 0.0, 160 + 32 * FIRST_STEP},
        // Nothing is enough: allocation 14 everywhere.
        {"mono smr beyond reach", 3, 32, false, 200.0, 0.0, 160 + 32 * FULL_SUBBAND},
        // Bound 4: channel 0 wants 2 bits, channel 1 (20 dB) 4 bits; the
        // shared region takes 4 bits once with two scalefactors.
        {"joint bound 4", 1, 4, false, 5.0, 20.0, 176 + 4 * ((24 + 6) + (48 + 6)) + 28 * (48 + 12)},
    };
    for (const estimate_case& c : cases) {
        SCOPED_TRACE(c.name);
        encoder_ptr enc = new_encoder(c.mode, c.crc);
        enc->stream.choice.joint_bound = c.joint_bound;
        for (int sb = 0; sb < 32; ++sb) {
            enc->alloc.smr[0][sb] = c.smr0;
            enc->alloc.smr[1][sb] = c.smr1;
        }
        EXPECT_EQ(alloc_test::bits_for_no_noise(*enc), c.expected);
    }
}

// With smr 0 the estimate is the fixed cost of the bound: 160 + 4 x bound
// (+16 with CRC), i.e. 288, 224, 208, 192, 176 for bounds 32, 16, 12, 8, 4.
TEST(Layer1Allocation, JointBoundChoice) {
    struct bound_case {
        bool crc;
        int budget, mode, mode_extension, joint_bound;
    };
    const bound_case cases[] = {
        {false, 100000, 0, 0, 32}, {false, 288, 0, 0, 32}, {false, 287, 1, 3, 16}, {false, 224, 1, 3, 16},
        {false, 223, 1, 2, 12},    {false, 208, 1, 2, 12}, {false, 207, 1, 1, 8},  {false, 192, 1, 1, 8},
        {false, 191, 1, 0, 4},     {false, 176, 1, 0, 4},  {false, 100, 1, 0, 4},  {true, 304, 0, 0, 32},
        {true, 303, 1, 3, 16},     {true, 192, 1, 0, 4},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget << " crc " << c.crc);
        encoder_ptr enc = new_encoder(1, c.crc);
        fill_smr(*enc, 0.0);
        // Left from an earlier frame.
        enc->stream.header.mode_extension = 2;
        enc->stream.choice.joint_bound = 12;
        alloc_test::allocate(*enc, c.budget);
        EXPECT_EQ(enc->stream.header.mode, c.mode);
        EXPECT_EQ(enc->stream.header.mode_extension, c.mode_extension);
        EXPECT_EQ(enc->stream.choice.joint_bound, c.joint_bound);
    }
}

TEST(Layer1Allocation, OtherModesKeepTheirHeader) {
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        encoder_ptr enc = new_encoder(mode, false);
        fill_smr(*enc, 30.0);
        const int32_t left = alloc_test::allocate(*enc, 288 + 10);
        EXPECT_EQ(enc->stream.header.mode, mode);
        EXPECT_EQ(enc->stream.header.mode_extension, 0);
        EXPECT_EQ(enc->stream.choice.joint_bound, 32);
        EXPECT_EQ(left, 10);
    }
}

// Equal SMR everywhere: subband 0 of channel 0, subband 0 of channel 1, then
// subband 1 of channel 0.
TEST(Layer1Allocation, TiesGoSubbandMajor) {
    encoder_ptr enc = new_encoder(0, false);
    fill_smr(*enc, 30.0);
    const int32_t left = alloc_test::allocate(*enc, 288 + 3 * FIRST_STEP);
    EXPECT_EQ(enc->alloc.allocation[0][0], 1);
    EXPECT_EQ(enc->alloc.allocation[1][0], 1);
    EXPECT_EQ(enc->alloc.allocation[0][1], 1);
    EXPECT_EQ(allocated_count(*enc), 3);
    EXPECT_EQ(left, 0);
}

// Subband 0's MNR stays the smallest even at allocation 14 (92.01 dB against
// 1000 dB); it closes there and the rest of the budget goes to subband 1.
TEST(Layer1Allocation, ClosesAtFourteen) {
    struct close_case {
        int extra, alloc_sb1, leftover;
    };
    const close_case cases[] = {{FULL_SUBBAND + FIRST_STEP, 1, 0}, {FULL_SUBBAND + 12, 0, 12}};
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.extra);
        encoder_ptr enc = new_encoder(3, false);
        fill_smr(*enc, 0.0);
        enc->alloc.smr[0][0] = 1000.0;
        const int32_t left = alloc_test::allocate(*enc, 160 + c.extra);
        EXPECT_EQ(enc->alloc.allocation[0][0], 14);
        EXPECT_EQ(enc->alloc.allocation[0][1], c.alloc_sb1);
        EXPECT_EQ(allocated_count(*enc), 1 + c.alloc_sb1);
        EXPECT_EQ(left, c.leftover);
    }
}

TEST(Layer1Allocation, AmpleBudgetFillsEverySubband) {
    encoder_ptr enc = new_encoder(0, true);
    fill_smr(*enc, -10.0);
    const int32_t left = alloc_test::allocate(*enc, 100000);
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb)
            EXPECT_EQ(enc->alloc.allocation[ch][sb], 14);
    EXPECT_EQ(left, 100000 - 304 - 64 * FULL_SUBBAND);
}

// Bound 4 (fixed cost 176): subband 10 of both channels has the smallest MNR
// and its first step costs two scalefactors.
TEST(Layer1Allocation, SharedRegionFirstStep) {
    struct shared_case {
        int extra, alloc_sb10, alloc_ch0_sb0;
    };
    // With 30 bits subband 10 closes in both channels and the loop goes on
    // to channel 0 subband 0.
    const shared_case cases[] = {{FIRST_STEP_SHARED, 1, 0}, {FIRST_STEP, 0, 1}};
    for (const shared_case& c : cases) {
        SCOPED_TRACE(c.extra);
        encoder_ptr enc = new_encoder(1, false);
        fill_smr(*enc, 10.0);
        enc->alloc.smr[0][10] = 50.0;
        enc->alloc.smr[1][10] = 40.0;
        enc->stream.choice.joint_bound = 4;
        const int32_t left = alloc_test::greedy(*enc, 176 + c.extra);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(enc->alloc.allocation[0][10], c.alloc_sb10);
        EXPECT_EQ(enc->alloc.allocation[1][10], c.alloc_sb10);
        EXPECT_EQ(enc->alloc.allocation[0][0], c.alloc_ch0_sb0);
        EXPECT_EQ(allocated_count(*enc), 2 * c.alloc_sb10 + c.alloc_ch0_sb0);
    }
}

TEST(Layer1Allocation, MonoScansChannelZeroOnly) {
    encoder_ptr enc = new_encoder(3, false);
    fill_smr(*enc, 10.0);
    for (double& v : enc->alloc.smr[1])
        v = 500.0;
    const int32_t left = alloc_test::allocate(*enc, 160 + FIRST_STEP);
    EXPECT_EQ(enc->alloc.allocation[0][0], 1);
    EXPECT_EQ(allocated_count(*enc), 1);
    EXPECT_EQ(left, 0);
}

// Random frames: the bits of the final allocation, counted here, plus what
// is left over make up the budget exactly; no channel and subband below 14
// could still afford its next step.
TEST(Layer1Allocation, RandomFramesStayWithinBudget) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> smr_dist(-20.0, 80.0);
    std::uniform_int_distribution<int> budget_dist(320, 12000);

    for (int iter = 0; iter < 400; ++iter) {
        const int mode = static_cast<int>(rng() % 4);
        const bool crc = (rng() & 1) != 0;
        encoder_ptr enc = new_encoder(mode, crc);
        audio_encoder& e = *enc;
        for (auto& row : e.alloc.smr)
            for (double& v : row)
                v = smr_dist(rng);
        const int budget = budget_dist(rng);
        const int32_t left = alloc_test::allocate(e, budget);

        SCOPED_TRACE(testing::Message() << "iteration " << iter << " mode " << mode);
        const int channels = e.stream.frame.channels;
        const int jb = e.stream.choice.joint_bound;
        if (mode == 1 && e.stream.header.mode == 1)
            EXPECT_EQ(jb, lyra::JOINT_BOUNDS[0][static_cast<std::size_t>(e.stream.header.mode_extension)]);
        else
            EXPECT_EQ(jb, 32);

        const int leftover = left;
        const int fixed = 32 + (crc ? 16 : 0) + 128 + 4 * (channels - 1) * jb;
        int spent = 0;
        for (int sb = 0; sb < 32; ++sb) {
            const bool shared = channels == 2 && sb >= jb;
            if (shared) {
                ASSERT_EQ(e.alloc.allocation[0][sb], e.alloc.allocation[1][sb]) << "subband " << sb;
            }
            for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
                const int a = e.alloc.allocation[ch][sb];
                ASSERT_GE(a, 0);
                ASSERT_LE(a, 14);
                if (a > 0) spent += 12 * (a + 1) + 6 * (shared ? 2 : 1);
                if (a == 14) continue;
                const int next = a == 0 ? 24 + 6 * (shared ? 2 : 1) : 12;
                EXPECT_GT(next, leftover) << "channel " << ch << " subband " << sb;
            }
        }
        EXPECT_GE(leftover, 0);
        EXPECT_EQ(fixed + spent, budget - leftover);
        if (testing::Test::HasFailure()) break;
    }
}

// The vector selection in every kernel form against the plain scan, on random
// frames with ties, passed-over MNRs and every joint bound.
TEST(Layer1Allocation, FastSelectionAgreesWithThePlainScan) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> smr(-30.0, 80.0);
    std::uniform_int_distribution<int> budget(200, 12000);
    for (int mode : {0, 1, 3})
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " trial " << trial);
            encoder_ptr a = new_encoder(mode, trial % 2 == 0);
            if (mode == 1) a->stream.choice.joint_bound = 4 * (1 + trial % 4);
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb)
                    // Some equal MNRs, so that the order of ties counts.
                    a->alloc.smr[ch][sb] = trial % 3 == 0 ? std::round(smr(rng) / 10.0) * 10.0 : smr(rng);
            if (trial % 5 == 4) {
                a->alloc.smr[0][3] = NAN;
                a->alloc.smr[1][5] = -2e6;
            }
            alloc_test::expect_greedy_forms_agree(*a, budget(rng));
        }
}

} // namespace
