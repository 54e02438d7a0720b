// Model 1's fast kernels against their plain forms (tests/reference), to the
// bit, in every kernel form this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "instance_util.hpp"
#include "model1_util.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"
#include "reference/reference_forms.hpp"
#include "test_seed.hpp"

namespace {

using test_instance::encoder_ptr;
using test_instance::model1_encoder;
using test_instance::test_seed;

// Components on random lines with levels over the range real music gives,
// the empty level, and now and then one far outside it (whose contributions
// the clamps of the level conversion reach).
void random_components(std::mt19937& rng, lyra::model1_state& m, int lines, int tonal, int nontonal) {
    std::uniform_int_distribution<int> line(1, lines - 1);
    std::uniform_real_distribution<double> level(-20.0, 110.0);
    std::uniform_int_distribution<int> pick(0, 40);
    auto draw = [&]() {
        const int p = pick(rng);
        if (p == 0) return lyra::MODEL1_EMPTY_DB;
        if (p == 1) return 2000.0;
        if (p == 2) return -1500.0;
        return level(rng);
    };
    m.tonal_count = tonal;
    m.nontonal_count = nontonal;
    for (int i = 0; i < tonal; ++i)
        m.tonal_list[i] = {line(rng), draw()};
    for (int i = 0; i < nontonal; ++i)
        m.nontonal_list[i] = {line(rng), draw()};
}

// Every table (both layers, the three rates), both threshold-in-quiet
// offsets, no components up to the most either list holds.
TEST(Model1Kernels, GlobalThresholdGivesThePowerSumsBits) {
    std::mt19937 rng(test_seed());
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int layer : {1, 2})
            for (int code : {0, 1, 2})
                for (int kbps : {80, 96}) {
                    SCOPED_TRACE(testing::Message() << "kernels " << simd->name << " layer " << layer << " code "
                                                    << code << " kbps " << kbps);
                    encoder_ptr enc = model1_encoder(layer, code, 1, 8);
                    lyra::model1_state& m = enc->model1;
                    const int lines = layer == 1 ? 256 : 512;
                    for (const int count : {0, 1, 5, 20, lyra::MODEL1_MAX_NONTONAL}) {
                        random_components(rng, m, lines, count == lyra::MODEL1_MAX_NONTONAL ? 60 : count, count);
                        lyra::model1_global_threshold_powers_reference(m, kbps);
                        std::vector<double> ref(m.global_threshold, m.global_threshold + m.freq_table_size);
                        lyra::model1_global_threshold(m, *simd, kbps);
                        for (int r = 1; r + 1 < m.freq_table_size; ++r)
                            ASSERT_EQ(std::memcmp(&m.global_threshold[r], &ref[static_cast<size_t>(r)], sizeof(double)),
                                      0)
                                << "record " << r << " count " << count << ": " << m.global_threshold[r] << " vs "
                                << ref[static_cast<size_t>(r)];
                    }
                }
}

// The non-tonal step in every kernel form, from the same tonal step's
// output on random spectra: the same components and emptied lines, to the
// bit (the plain step, which converts levels again, is compared within a
// limit in test_kernels).
TEST(Model1Kernels, NontonalStepGivesTheSameBitsInEveryForm) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> level(-100.0, 40.0);
    for (int layer : {1, 2})
        for (int code : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << " code " << code);
            encoder_ptr enc = model1_encoder(layer, code, 1, 8);
            lyra::model1_state& m = enc->model1;
            const lyra::model1_layer p = lyra::model1_layer_params(layer);
            for (int trial = 0; trial < 8; ++trial) {
                std::uniform_int_distribution<int> peak(3, p.lines - 14);
                for (int k = 0; k < p.lines; ++k) {
                    m.line_level[k] = level(rng);
                    m.line_kind[k] = lyra::LINE_NONE;
                }
                for (int i = 0; i < 12; ++i)
                    m.line_level[peak(rng)] = 85.0;
                for (int k = 0; k < p.lines; ++k)
                    m.line_power[k] = std::pow(10.0, m.line_level[k] / 10.0);
                lyra::model1_find_tonal(m, lyra::select_kernels(lyra::KERNELS_SCALAR), p);
                lyra::model1_state first = m;
                lyra::model1_find_nontonal(first, lyra::select_kernels(lyra::KERNELS_SCALAR));
                for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
                    lyra::model1_state other = m;
                    lyra::model1_find_nontonal(other, *simd);
                    ASSERT_EQ(other.nontonal_count, first.nontonal_count) << "kernels " << simd->name;
                    for (int i = 0; i < first.nontonal_count; ++i) {
                        EXPECT_EQ(other.nontonal_list[i].line, first.nontonal_list[i].line) << i;
                        EXPECT_EQ(
                            std::memcmp(&other.nontonal_list[i].level, &first.nontonal_list[i].level, sizeof(double)),
                            0)
                            << i;
                    }
                    EXPECT_EQ(std::memcmp(other.line_level, first.line_level, sizeof first.line_level), 0);
                    EXPECT_EQ(std::memcmp(other.line_kind, first.line_kind, sizeof first.line_kind), 0);
                }
            }
        }
}

} // namespace
