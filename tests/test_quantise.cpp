// The quantisers: worked values, every code inside its quantiser for x over
// [-1, 1] (the peak equal to the scalefactor included) against n/2 (x + 1),
// the zeroed subbands above sblimit and the joint-stereo region; the
// scalefactors of least coding error and the codes they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "alloc/quantise.hpp"
#include "analysis/scalefactors.hpp"
#include "instance_util.hpp"
#include "kernel_list.hpp"
#include "pipeline/audio_encoder.hpp"
#include "reference/reference_forms.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"
#include "tables/scalefactor_table.hpp"

namespace {

using test_instance::encoder_ptr;
using test_instance::test_seed;

constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;
constexpr int UNIT_INDEX = 3; // scalefactor 1.0

double scalefactor(int index) {
    return std::pow(2.0, 1.0 - index / 3.0);
}

// A zeroed instance with the frame parameters of a stream start; every code slot holds a marker.
encoder_ptr new_encoder(int layer, int channels, int table = 0) {
    encoder_ptr enc = test_instance::zeroed_encoder();
    header_fields& h = enc->stream.header;
    h.layer = layer;
    h.mode = channels == 1 ? 3 : 0;
    lyra::frame_setup& fs = enc->stream.frame;
    fs.header = &h;
    fs.configured_mode = h.mode;
    fs.channels = channels;
    if (layer == 2) {
        fs.alloc_table = &lyra::LAYER2_ALLOC_TABLES[static_cast<std::size_t>(table)];
        fs.sblimit = lyra::LAYER2_SBLIMIT[static_cast<std::size_t>(table)];
    } else {
        fs.sblimit = 32;
    }
    enc->stream.choice.joint_bound = fs.sblimit;
    for (auto& ch : enc->alloc.quantised_samples)
        for (auto& slot : ch)
            for (uint32_t& v : slot)
                v = UNTOUCHED;
    return enc;
}

const lyra::alloc_entry& entry(const audio_encoder& enc, int sb, int k) {
    return (*enc.stream.frame.alloc_table)[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
}

TEST(Quantise, Layer2WorkedValues) {
    struct worked_case {
        int alloc; // in subband 0 of Table B.2a: 1 = 3 steps, 15 = 65535 steps
        double x;
        uint32_t code;
    };
    const worked_case cases[] = {
        {1, -1.0, 0}, {1, 0.0, 1}, {1, 0.4, 2}, {1, 1.0, 2}, {15, 0.0, 32767}, {15, -1.0, 0}, {15, 1.0, 65534},
    };
    for (const worked_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alloc " << c.alloc << " x " << c.x);
        encoder_ptr enc = new_encoder(2, 1);
        for (int p = 0; p < 3; ++p)
            enc->scale.scalefactor_index[0][p][0] = UNIT_INDEX;
        enc->filterbank.subband_samples[0][0][0] = c.x;
        enc->alloc.allocation[0][0] = c.alloc;
        lyra::layer2_quantise(enc->alloc, enc->stream.frame, enc->filterbank.subband_samples, enc->scale);
        EXPECT_EQ(enc->alloc.quantised_samples[0][0][0], c.code);
    }
}

TEST(Quantise, Layer1WorkedValues) {
    struct worked_case {
        int alloc;
        double x;
        uint32_t code;
    };
    const worked_case cases[] = {
        // v = 0.75 x - 0.25: negative at x = 0, so 0.75 x 2 = 1.5 truncated.
        {1, -1.0, 0}, {1, 0.0, 1}, {1, 0.5, 2}, {1, 1.0, 2}, {14, -1.0, 0}, {14, 0.0, 16383}, {14, 1.0, 32766},
    };
    for (const worked_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alloc " << c.alloc << " x " << c.x);
        encoder_ptr enc = new_encoder(1, 1);
        enc->scale.scalefactor_index[0][0][0] = UNIT_INDEX;
        enc->filterbank.subband_samples[0][0][0] = c.x;
        enc->alloc.allocation[0][0] = c.alloc;
        lyra::layer1_quantise(enc->alloc, enc->stream.frame, enc->filterbank.subband_samples, enc->scale);
        EXPECT_EQ(enc->alloc.quantised_samples[0][0][0], c.code);
    }
}

// x values for one subband: an even grid over [-1, 1] with both ends, or
// random values; each part has its own scalefactor, and the samples are
// x times that scalefactor, so x = +1 is a peak equal to its scalefactor.
void fill_samples(audio_encoder& enc, int slots, std::mt19937* rng, double (*x)[32]) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const int part_index[3] = {UNIT_INDEX, 10, 41};
    for (int sb = 0; sb < 32; ++sb)
        for (int slot = 0; slot < slots; ++slot) {
            const int part = slot / 12;
            const int index = part_index[part] + sb % 7;
            for (int ch = 0; ch < 2; ++ch)
                enc.scale.scalefactor_index[ch][part][sb] = static_cast<uint32_t>(index);
            double v = rng != nullptr ? dist(*rng) : -1.0 + 2.0 * (slot % 12) / 11.0;
            if (rng != nullptr && slot % 12 == 0) v = (slot / 12) % 2 == 0 ? 1.0 : -1.0;
            x[slot][sb] = v;
            for (int ch = 0; ch < 2; ++ch)
                enc.filterbank.subband_samples[ch][slot][sb] = v * scalefactor(index);
        }
}

// The code lies between trunc(n/2 (x + 1)) of the sample's x a little below
// and a little above it (the coefficients are rounded, and x is off by the
// rounding of the normalisation); x = +1 gives the largest valid code.
testing::AssertionResult code_fits(uint32_t code, double x, uint32_t steps, uint32_t largest) {
    const double ideal = steps / 2.0 * (x + 1.0);
    const double slack = 1e-4;
    const bool ok = x == 1.0 ? code == largest
                             : code <= largest && static_cast<double>(code) >= std::floor(ideal - slack) &&
                                   static_cast<double>(code) <= std::floor(ideal + slack);
    if (ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "code " << code << " for x " << x << " with " << steps << " steps";
}

TEST(Quantise, Layer2CodesStayInsideEveryClass) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    double x[lyra::FRAME_SLOTS][32];
    for (int round = 0; round < 4; ++round) {
        encoder_ptr enc = new_encoder(2, 2);
        fill_samples(*enc, lyra::FRAME_SLOTS, round == 0 ? nullptr : &rng, x);
        for (int k = 1; k < 16; ++k) {
            // Table B.2a holds all 17 classes; subbands of shorter rows stay at their last entry.
            for (int sb = 0; sb < 27; ++sb) {
                const int last = (1 << entry(*enc, sb, 0).bits) - 1;
                enc->alloc.allocation[0][sb] = k < last ? k : last;
                enc->alloc.allocation[1][sb] = k < last ? k : last;
            }
            lyra::layer2_quantise(enc->alloc, enc->stream.frame, enc->filterbank.subband_samples, enc->scale);
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 27; ++sb) {
                    const uint32_t steps = entry(*enc, sb, enc->alloc.allocation[ch][sb]).steps;
                    for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot)
                        EXPECT_TRUE(
                            code_fits(enc->alloc.quantised_samples[ch][slot][sb], x[slot][sb], steps, steps - 1));
                }
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST(Quantise, Layer1CodesStayInsideEveryAllocation) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    double x[lyra::FRAME_SLOTS][32];
    for (int round = 0; round < 8; ++round) {
        encoder_ptr enc = new_encoder(1, 2);
        fill_samples(*enc, 12, round == 0 ? nullptr : &rng, x);
        for (int k = 1; k <= 14; ++k) {
            for (auto& row : enc->alloc.allocation)
                for (int32_t& v : row)
                    v = k;
            lyra::layer1_quantise(enc->alloc, enc->stream.frame, enc->filterbank.subband_samples, enc->scale);
            const uint32_t steps = (2u << k) - 1;
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb)
                    // All ones (2^(k+1) - 1) is no code of the quantiser.
                    for (int slot = 0; slot < 12; ++slot)
                        EXPECT_TRUE(
                            code_fits(enc->alloc.quantised_samples[ch][slot][sb], x[slot][sb], steps, steps - 1));
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Subbands from sblimit on hold code 0 in every slot of each channel; below
// sblimit a subband without allocation keeps its old contents.
TEST(Quantise, Layer2ZeroesSubbandsFromSblimit) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        encoder_ptr enc = new_encoder(2, channels, 2); // sblimit 8
        enc->alloc.allocation[0][3] = 2;
        for (int p = 0; p < 3; ++p)
            enc->scale.scalefactor_index[0][p][3] = UNIT_INDEX;
        lyra::layer2_quantise(enc->alloc, enc->stream.frame, enc->filterbank.subband_samples, enc->scale);
        for (int ch = 0; ch < channels; ++ch)
            for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot) {
                for (int sb = 0; sb < 8; ++sb) {
                    const uint32_t expected = ch == 0 && sb == 3 ? 2u : UNTOUCHED; // 5 steps, x = 0
                    EXPECT_EQ(enc->alloc.quantised_samples[ch][slot][sb], expected) << ch << " " << sb;
                }
                for (int sb = 8; sb < 32; ++sb)
                    EXPECT_EQ(enc->alloc.quantised_samples[ch][slot][sb], 0u);
            }
    }
}

// Bound 4, subbands 1 (own channels) and 5 (shared) at 65535 steps. The
// channels hold x = +0.9 and -0.9 on their own scalefactors; the combined
// channel holds x = 0.5 on scalefactors that differ from channel 0's and
// from part to part.
TEST(Quantise, Layer2JointRegionCodesTheCombinedChannel) {
    encoder_ptr enc = new_encoder(2, 2);
    audio_encoder& e = *enc;
    e.stream.choice.joint_bound = 4;
    const int combined_index[3] = {6, 9, UNIT_INDEX};
    for (int sb : {1, 5}) {
        e.alloc.allocation[0][sb] = 15;
        e.alloc.allocation[1][sb] = 15;
        for (int p = 0; p < 3; ++p) {
            e.scale.scalefactor_index[0][p][sb] = UNIT_INDEX;
            e.scale.scalefactor_index[1][p][sb] = 12;
            e.scale.combined_scalefactor_index[p][sb] = static_cast<uint32_t>(combined_index[p]);
            for (int s = 0; s < 12; ++s) {
                const int slot = p * 12 + s;
                e.filterbank.subband_samples[0][slot][sb] = 0.9;
                e.filterbank.subband_samples[1][slot][sb] = -0.9 * scalefactor(12);
                e.scale.combined_samples[slot][sb] = 0.5 * scalefactor(combined_index[p]);
            }
        }
    }
    lyra::layer2_quantise(e.alloc, e.stream.frame, e.filterbank.subband_samples, e.scale);
    for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(e.alloc.quantised_samples[0][slot][1], 62258u); // 32767.5 x 1.9
        EXPECT_EQ(e.alloc.quantised_samples[1][slot][1], 3276u);  // 32767.5 x 0.1
        EXPECT_EQ(e.alloc.quantised_samples[0][slot][5], 49151u); // 32767.5 x 1.5
        EXPECT_EQ(e.alloc.quantised_samples[1][slot][5], UNTOUCHED);
    }
}

TEST(Quantise, Layer1JointRegionCodesTheCombinedChannel) {
    encoder_ptr enc = new_encoder(1, 2);
    audio_encoder& e = *enc;
    e.stream.choice.joint_bound = 4;
    for (int sb : {1, 5, 20}) {
        const int k = sb == 20 ? 0 : 14;
        e.alloc.allocation[0][sb] = k;
        e.alloc.allocation[1][sb] = k;
        e.scale.scalefactor_index[0][0][sb] = UNIT_INDEX;
        e.scale.scalefactor_index[1][0][sb] = 12;
        e.scale.combined_scalefactor_index[0][sb] = 6;
        for (int slot = 0; slot < 12; ++slot) {
            e.filterbank.subband_samples[0][slot][sb] = 0.9;
            e.filterbank.subband_samples[1][slot][sb] = -0.9 * scalefactor(12);
            e.scale.combined_samples[slot][sb] = 0.5 * scalefactor(6);
        }
    }
    lyra::layer1_quantise(e.alloc, e.stream.frame, e.filterbank.subband_samples, e.scale);
    for (int slot = 0; slot < 12; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(e.alloc.quantised_samples[0][slot][1], 31128u); // 32767/2 x 1.9 = 31128.65
        EXPECT_EQ(e.alloc.quantised_samples[1][slot][1], 1638u);  // 32767/2 x 0.1 = 1638.35
        EXPECT_EQ(e.alloc.quantised_samples[0][slot][5], 24575u); // 32767/2 x 1.5 = 24575.25
        EXPECT_EQ(e.alloc.quantised_samples[1][slot][5], UNTOUCHED);
        EXPECT_EQ(e.alloc.quantised_samples[0][slot][20], UNTOUCHED);
        EXPECT_EQ(e.alloc.quantised_samples[1][slot][20], UNTOUCHED);
    }
}

// The row-wise kernel forms against the plain quantiser on random frames:
// every table, one and two channels, joint bounds inside and at sblimit,
// subbands without allocation among coded ones, samples a little past their
// scalefactor and a NaN; the codes (and the untouched ones) to the bit.
TEST(Quantise, Layer2KernelFormsMatchReference) {
    const uint32_t seed = test_seed();
    std::printf("seed %u (LYRA_TEST_SEED)\n", seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> sample(-1.01, 1.01);
    std::uniform_int_distribution<int> scf(0, 62);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int table = 0; table < 4; ++table)
            for (int channels : {1, 2})
                for (int round = 0; round < 4; ++round) {
                    SCOPED_TRACE(testing::Message() << "kernels " << simd->name << " table " << table << " channels "
                                                    << channels << " round " << round);
                    encoder_ptr ref = new_encoder(2, channels, table);
                    audio_encoder& e = *ref;
                    lyra::frame_setup& fs = e.stream.frame;
                    if (channels == 2 && round > 0) e.stream.choice.joint_bound = 4 * round;
                    for (int ch = 0; ch < channels; ++ch)
                        for (int sb = 0; sb < fs.sblimit; ++sb) {
                            const int last = (1 << entry(e, sb, 0).bits) - 1;
                            std::uniform_int_distribution<int> k(-last / 2, last); // about a third uncoded
                            e.alloc.allocation[ch][sb] = std::max(0, k(rng));
                            for (int p = 0; p < 3; ++p) {
                                e.scale.scalefactor_index[ch][p][sb] = static_cast<uint32_t>(scf(rng));
                                e.scale.combined_scalefactor_index[p][sb] = static_cast<uint32_t>(scf(rng));
                            }
                        }
                    for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot)
                        for (int sb = 0; sb < 32; ++sb) {
                            const int p = slot / 12;
                            for (int ch = 0; ch < channels; ++ch)
                                e.filterbank.subband_samples[ch][slot][sb] =
                                    sample(rng) * scalefactor(static_cast<int>(e.scale.scalefactor_index[ch][p][sb]));
                            e.scale.combined_samples[slot][sb] =
                                sample(rng) * scalefactor(static_cast<int>(e.scale.combined_scalefactor_index[p][sb]));
                        }
                    e.filterbank.subband_samples[0][5][1] = std::nan("");
                    encoder_ptr fast = new_encoder(2, channels, table);
                    *fast = e;
                    fast->stream.frame.kernels = simd;
                    lyra::layer2_quantise_reference(e.alloc, e.stream.frame, e.filterbank.subband_samples, e.scale);
                    lyra::layer2_quantise(fast->alloc, fast->stream.frame, fast->filterbank.subband_samples,
                                          fast->scale);
                    for (int ch = 0; ch < channels; ++ch)
                        for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot)
                            for (int sb = 0; sb < 32; ++sb)
                                ASSERT_EQ(e.alloc.quantised_samples[ch][slot][sb],
                                          fast->alloc.quantised_samples[ch][slot][sb])
                                    << ch << " " << slot << " " << sb;
                }
}

// The squared error of subband sb of channel ch over slots [from, to) as a
// decoder rebuilds the codes: each at the centre of its level, (2 code + 1) /
// steps - 1, times the part's scalefactor.
double decoded_error(const audio_encoder& enc, int ch, int sb, int from, int to) {
    const double steps = entry(enc, sb, enc.alloc.allocation[ch][sb]).steps;
    double error = 0.0;
    for (int slot = from; slot < to; ++slot) {
        const double scale = lyra::SCALEFACTOR_TABLE[enc.scale.scalefactor_index[ch][slot / 12][sb]];
        const double code = enc.alloc.quantised_samples[ch][slot][sb];
        const double e = enc.filterbank.subband_samples[ch][slot][sb] - scale * ((2.0 * code + 1.0) / steps - 1.0);
        error += e * e;
    }
    return error;
}

TEST(LeastErrorScalefactors, ThreeLevelsTakeTheNextSmallerScalefactor) {
    // Eleven samples at 0.5 and a peak at 0.95 under scalefactor 1.0 with 3
    // levels (+-2/3, 0): all come out at 2/3, an error of 0.386. Under the next
    // smaller scalefactor, 0.794, the levels are +-0.529: the peak is clipped,
    // but the error falls to 0.187.
    encoder_ptr enc = new_encoder(2, 1);
    audio_encoder& e = *enc;
    for (int p = 0; p < 3; ++p)
        e.scale.scalefactor_index[0][p][0] = UNIT_INDEX;
    for (int slot = 0; slot < 12; ++slot)
        e.filterbank.subband_samples[0][slot][0] = slot == 5 ? 0.95 : 0.5;
    e.alloc.allocation[0][0] = 1;
    lyra::layer2_quantise(e.alloc, e.stream.frame, e.filterbank.subband_samples, e.scale);
    const double covering = decoded_error(e, 0, 0, 0, 12);
    lyra::least_error_scalefactors_l2(e.filterbank.subband_samples, e.alloc.allocation, e.scale.scfsi, e.stream.frame,
                                      e.scale);
    EXPECT_EQ(e.scale.scalefactor_index[0][0][0], static_cast<uint32_t>(UNIT_INDEX + 1));
    lyra::layer2_quantise(e.alloc, e.stream.frame, e.filterbank.subband_samples, e.scale);
    EXPECT_EQ(e.alloc.quantised_samples[0][5][0], 2u); // the clipped peak: the outermost code
    EXPECT_NEAR(covering, 0.386, 0.001);
    EXPECT_NEAR(decoded_error(e, 0, 0, 0, 12), 0.187, 0.001);
}

TEST(LeastErrorScalefactors, NeverMoreErrorAndEveryCodeValid) {
    // Random frames of two channels, peaks and quiet stretches, every class
    // of Table B.2a, each selection pattern, a shared region from subband 8:
    // each transmitted scalefactor of a coded subband outside the shared
    // region moves at most one step down, the parts that share it keep one
    // index, the codes stay inside their quantiser and the decoded error of
    // each group is never above the covering scalefactor's; the shared region
    // and the subbands without bits keep their indices.
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    constexpr int BOUND = 8;
    int moved = 0;
    for (int round = 0; round < 40; ++round) {
        encoder_ptr enc = new_encoder(2, 2);
        audio_encoder& e = *enc;
        e.stream.choice.joint_bound = BOUND;
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 27; ++sb) {
                const double level = std::pow(2.0, -static_cast<double>(rng() % 16));
                for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot) {
                    const double burst = rng() % 9 == 0 ? 1.0 : 0.3;
                    e.filterbank.subband_samples[ch][slot][sb] = level * burst * unit(rng);
                }
                const int last = (1 << entry(e, sb, 0).bits) - 1;
                e.alloc.allocation[ch][sb] = static_cast<int32_t>(rng() % static_cast<uint32_t>(last + 1));
            }
        lyra::frame_setup& fs = e.stream.frame;
        lyra::layer2_scalefactors(e.filterbank.subband_samples, e.scale.scalefactor_index, 2, fs.sblimit, *fs.kernels);
        lyra::choose_scfsi(e.scale.scalefactor_index, e.scale.scfsi, fs);
        const auto covering = std::make_unique<audio_encoder>(e);
        lyra::layer2_quantise(covering->alloc, covering->stream.frame, covering->filterbank.subband_samples,
                              covering->scale);
        lyra::least_error_scalefactors_l2(e.filterbank.subband_samples, e.alloc.allocation, e.scale.scfsi, fs, e.scale);
        lyra::layer2_quantise(e.alloc, fs, e.filterbank.subband_samples, e.scale);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 27; ++sb) {
                SCOPED_TRACE(testing::Message() << "round " << round << " ch " << ch << " sb " << sb);
                const int k = e.alloc.allocation[ch][sb];
                for (int p = 0; p < 3; ++p) {
                    const uint32_t before = covering->scale.scalefactor_index[ch][p][sb];
                    const uint32_t after = e.scale.scalefactor_index[ch][p][sb];
                    if (k == 0 || sb >= BOUND) {
                        EXPECT_EQ(after, before);
                    } else {
                        EXPECT_GE(after, before);
                        EXPECT_LE(after, std::min(before + 1, 62u));
                        moved += after != before;
                    }
                }
                if (k == 0 || (sb >= BOUND && ch == 1)) continue;
                const uint32_t steps = entry(e, sb, k).steps;
                for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot)
                    EXPECT_LT(e.alloc.quantised_samples[ch][slot][sb], steps);
                if (sb >= BOUND) continue;
                // The groups of parts one transmitted scalefactor serves.
                const int32_t sel = e.scale.scfsi[ch][sb];
                const int cuts[4][4] = {{0, 1, 2, 3}, {0, 2, 3, 3}, {0, 3, 3, 3}, {0, 1, 3, 3}};
                for (int g = 0; g < 3 && cuts[sel][g] < 3; ++g) {
                    const int from = cuts[sel][g];
                    const int to = cuts[sel][g + 1];
                    for (int p = from + 1; p < to; ++p)
                        EXPECT_EQ(e.scale.scalefactor_index[ch][p][sb], e.scale.scalefactor_index[ch][from][sb]);
                    EXPECT_LE(decoded_error(e, ch, sb, from * 12, to * 12),
                              decoded_error(*covering, ch, sb, from * 12, to * 12) * (1.0 + 1e-12));
                }
            }
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(moved, 0);
}

TEST(LeastErrorScalefactors, KernelFormsGiveTheSameErrors) {
    // Every form of the coding errors, on random samples, indices and
    // classes, to the last bit: the choice must not depend on the processor.
    // A quarter of the samples lie at a scalefactor's edge (its value, one
    // step of the last digit inside or outside), where a rounding excess
    // takes a level below 0 or to the top.
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double edges[] = {1.0,
                            -1.0,
                            std::nextafter(1.0, 0.0),
                            std::nextafter(-1.0, 0.0),
                            std::nextafter(1.0, 2.0),
                            std::nextafter(-1.0, -2.0)};
    auto unit = [&](std::mt19937& r) { return r() % 4 == 0 ? edges[r() % 6] : uniform(r); };
    const uint32_t classes[] = {3, 5, 7, 9, 15, 31, 63, 127, 65535};
    double slots[lyra::FRAME_SLOTS][32];
    uint32_t index[3][32];
    double steps[32];
    for (int round = 0; round < 8; ++round) {
        for (int sb = 0; sb < 32; ++sb) {
            steps[sb] = classes[rng() % 9];
            for (int p = 0; p < 3; ++p)
                index[p][sb] = static_cast<uint32_t>(rng() % 63);
            for (int slot = 0; slot < lyra::FRAME_SLOTS; ++slot)
                slots[slot][sb] = lyra::SCALEFACTOR_TABLE[index[slot / 12][sb]] * unit(rng);
        }
        double first[2][3][32];
        bool have_first = false;
        for (const lyra::kernel_table* t : kernel_list::kernel_tables()) {
            SCOPED_TRACE(t->name);
            double error[2][3][32];
            t->coding_errors(slots, index, steps, 32, error);
            if (!have_first) {
                std::memcpy(first, error, sizeof error);
                have_first = true;
                continue;
            }
            EXPECT_EQ(std::memcmp(first, error, sizeof error), 0);
        }
    }
}

} // namespace
