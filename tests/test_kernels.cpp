// Every kernel that has a faster form against its plain reference form, on
// the same random input: the filterbank's window sums, cosine transform and
// frame form; the Hartley transform and model 1's spectrum; model 2's line
// measures and spreading; model 1's tonal candidates, tonal, non-tonal and subband steps and
// global threshold; model 3's onset energies; and whole streams with every kernel in its baseline form
// against the wider forms. (The greedy allocations' selections are checked in
// the allocation tests.) The fast forms promise the reference's results to
// the last bit (compared as bytes), except where model 1 converts between
// levels and powers: its own conversions (psycho/level_math.hpp) and its sums
// of powers where the plain steps accumulate dB levels agree with the
// library's pow and log10 to far below what the allocation can tell apart.
// Every kernel table this processor runs (test_instance::kernel_tables: the
// portable one, SSE2 and AVX2 where present) is checked; the benchmarks
// (bench/bench_kernels.cpp) time the same tables beside the plain forms.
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

#include "analysis/filterbank.hpp"
#include "core/kernels.hpp"
#include "instance_util.hpp"
#include "lyraenc.h"
#include "model1_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/fht.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"
#include "psycho/model2.hpp"
#include "reference/reference_forms.hpp"
#include "test_host.hpp"

namespace {

using test_instance::encoder_ptr;

uint32_t test_seed() {
    static const uint32_t seed = [] { return test_instance::test_seed(); }();
    return seed;
}

template <class T> bool same_bytes(const T* a, const T* b, size_t n) {
    return std::memcmp(a, b, n * sizeof(T)) == 0;
}

// Index of the first differing element, for the failure message.
template <class T> size_t first_difference(const T* a, const T* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(a + i, b + i, sizeof(T)) != 0) return i;
    return n;
}

std::vector<int16_t> random_pcm(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(n);
    for (int16_t& s : v)
        s = static_cast<int16_t>(d(rng));
    return v;
}

// ---- filterbank -------------------------------------------------------------

encoder_ptr filterbank_encoder() {
    encoder_ptr enc = test_instance::zeroed_encoder();
    lyra::filterbank_setup(enc->filterbank);
    return enc;
}

TEST(Kernels, WindowSumsMatchReference) {
    std::mt19937 rng(test_seed());
    encoder_ptr enc = filterbank_encoder();
    for (int trial = 0; trial < 50; ++trial) {
        const std::vector<int16_t> h = random_pcm(rng, 512);
        double ref[64];
        lyra::filterbank_window_sums_baseline(enc->filterbank.analysis_window, h.data(), ref);
        for (const lyra::kernel_table* k : test_instance::kernel_tables()) {
            double fast[64];
            k->window_sums(enc->filterbank.analysis_window, h.data(), fast);
            ASSERT_TRUE(same_bytes(ref, fast, 64)) << k->name << " " << first_difference(ref, fast, 64);
        }
    }
}

TEST(Kernels, CosineTransformMatchesReference) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> d(-4.0, 4.0);
    encoder_ptr enc = filterbank_encoder();
    const lyra::filterbank_state& fb = enc->filterbank;
    for (int trial = 0; trial < 50; ++trial) {
        double in[32];
        for (double& v : in)
            v = d(rng);
        double ref[32];
        std::memcpy(ref, in, sizeof ref);
        lyra::filterbank_dct32_reference(ref, fb.dct_cos_table);
        double before[32];
        std::memcpy(before, in, sizeof before);
        double fast[32];
        lyra::filterbank_dct32(in, fb.dct_cos_table, fast);
        ASSERT_TRUE(same_bytes(ref, fast, 32)) << first_difference(ref, fast, 32);
        ASSERT_TRUE(same_bytes(before, in, 32)); // the input is left alone
    }
}

// The frame form against the same number of single calls, over block counts
// that leave part of the old history in place, fill whole groups of lanes,
// and leave blocks over; the histories must end alike too.
TEST(Kernels, FilterBlocksMatchSingleCalls) {
    std::mt19937 rng(test_seed());
    for (const lyra::kernel_table* level : test_instance::kernel_tables())
        for (int blocks : {1, 3, 5, 12, 15, 16, 17, 36}) {
            SCOPED_TRACE(testing::Message() << level->name << " blocks " << blocks);
            encoder_ptr one = filterbank_encoder();
            encoder_ptr many = filterbank_encoder();
            // A history from earlier input, the same in both.
            const std::vector<int16_t> earlier = random_pcm(rng, 512);
            std::memcpy(one->filterbank.pcm_history[1], earlier.data(), 1024);
            std::memcpy(many->filterbank.pcm_history[1], earlier.data(), 1024);
            const std::vector<int16_t> pcm = random_pcm(rng, static_cast<size_t>(32 * blocks));

            std::vector<double> expected(static_cast<size_t>(32 * blocks));
            const int16_t* cursor = pcm.data();
            for (int s = 0; s < blocks; ++s)
                lyra::analysis_filter(one->filterbank, lyra::select_kernels(lyra::KERNELS_SCALAR), cursor, 1,
                                      expected.data() + 32 * s);

            double got[36][32];
            const int16_t* cursor2 = pcm.data();
            lyra::analysis_filter_blocks(many->filterbank, *level, cursor2, 1, blocks, got);
            EXPECT_EQ(cursor2, cursor);
            ASSERT_TRUE(same_bytes(expected.data(), &got[0][0], expected.size()))
                << first_difference(expected.data(), &got[0][0], expected.size());
            EXPECT_TRUE(same_bytes(one->filterbank.pcm_history[1], many->filterbank.pcm_history[1], 512));
            EXPECT_TRUE(same_bytes(one->filterbank.pcm_history[0], many->filterbank.pcm_history[0], 512));
        }
}

// ---- transforms ---------------------------------------------------------------

TEST(Kernels, HartleyTransformMatchesReference) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> d(-30000.0, 30000.0);
    for (const lyra::kernel_table* level : test_instance::kernel_tables())
        for (int n = 8; n <= 1024; n *= 2) {
            SCOPED_TRACE(testing::Message() << level->name << " N " << n);
            encoder_ptr enc = test_instance::zeroed_encoder();
            lyra::fht_setup(enc->hartley, n);
            std::vector<double> ref(static_cast<size_t>(n));
            for (double& v : ref)
                v = d(rng);
            std::vector<double> fast = ref;
            lyra::fht_reference(enc->hartley, ref.data(), n);
            lyra::fht(enc->hartley, *level, fast.data(), n);
            ASSERT_TRUE(same_bytes(ref.data(), fast.data(), ref.size()))
                << first_difference(ref.data(), fast.data(), ref.size());
        }
}

TEST(Kernels, PowerSpectrumMatchesReference) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (const lyra::kernel_table* level : test_instance::kernel_tables())
        for (int layer : {1, 2}) {
            SCOPED_TRACE(testing::Message() << level->name << " layer " << layer);
            encoder_ptr enc = test_instance::zeroed_encoder();
            lyra::spectrum_setup(enc->spectrum, layer);
            const int n = layer == 1 ? 512 : 1024;
            std::vector<double> a(static_cast<size_t>(n));
            for (double& v : a)
                v = d(rng);
            std::vector<double> b = a;
            std::vector<double> ref(static_cast<size_t>(n / 2));
            std::vector<double> fast(static_cast<size_t>(n / 2));
            lyra::power_spectrum_db_reference(enc->spectrum, a.data(), ref.data());
            std::vector<double> energy(enc->spectrum.energy, enc->spectrum.energy + n / 2);
            for (double& e : energy)
                e = std::max(e, 1e-20);
            lyra::power_spectrum_db(enc->spectrum, *level, b.data(), fast.data());
            // The energies to the last bit; the levels within the error of
            // the logarithm.
            ASSERT_TRUE(same_bytes(energy.data(), enc->spectrum.energy, energy.size()))
                << first_difference(energy.data(), enc->spectrum.energy, energy.size());
            for (size_t k = 0; k < ref.size(); ++k)
                ASSERT_NEAR(ref[k], fast[k], 1e-12) << k;
            ASSERT_TRUE(same_bytes(a.data(), b.data(), a.size())); // the windowed samples
        }
}

// ---- model 2 ------------------------------------------------------------------

// Random Hartley values and memories; a few lines get zero magnitudes in the
// previous blocks so that every branch of the prediction is taken.
TEST(Kernels, LineMeasuresMatchReference) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::uniform_int_distribution<int> pick(0, 3);
    constexpr int L = lyra::MODEL2_LINES;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> h(1024);
        for (double& v : h)
            v = d(rng);
        if (trial == 0) std::fill(h.begin() + 100, h.begin() + 140, 0.0); // lines whose energy is 0
        std::vector<double> a1(L), b1(L), r1(L), a2(L), b2(L), r2(L);
        for (int j = 0; j < L; ++j) {
            a1[j] = d(rng);
            b1[j] = d(rng);
            r1[j] = std::sqrt((a1[j] * a1[j] + b1[j] * b1[j]) * 0.5);
            a2[j] = d(rng);
            b2[j] = d(rng);
            r2[j] = std::sqrt((a2[j] * a2[j] + b2[j] * b2[j]) * 0.5);
            const int z = pick(rng);
            if (z == 1) a1[j] = b1[j] = r1[j] = 0.0;
            if (z == 2) a2[j] = b2[j] = r2[j] = 0.0;
        }
        auto run = [&](auto fn, const double* spectrum, std::vector<double>& e, std::vector<double>& c,
                       std::vector<double>& ma, std::vector<double>& mb, std::vector<double>& mr) {
            ma = a2;
            mb = b2;
            mr = r2;
            fn(spectrum, a1.data(), b1.data(), r1.data(), ma.data(), mb.data(), mr.data(), e.data(), c.data());
        };
        std::vector<double> e0(L), c0(L), a0(L), bb0(L), m0(L);
        run(&lyra::model2_line_measures_reference, h.data(), e0, c0, a0, bb0, m0);
        // The spectrum in every lane of 1, 2 and 4, the other lanes holding other values.
        for (const lyra::kernel_table* k : test_instance::kernel_tables())
            for (int lanes : {1, 2, 4})
                for (int lane = 0; lane < lanes; ++lane) {
                    SCOPED_TRACE(testing::Message() << k->name << " lanes " << lanes << " lane " << lane);
                    std::vector<double> x(static_cast<size_t>(1024 * lanes));
                    for (double& v : x)
                        v = d(rng);
                    for (int i = 0; i < 1024; ++i)
                        x[static_cast<size_t>(lanes * i + lane)] = h[static_cast<size_t>(i)];
                    auto form = [&](const double* spectrum, const double* pa1, const double* pb1, const double* pr1,
                                    double* pa2, double* pb2, double* pr2, double* pe, double* pc) {
                        k->model2_line_measures(spectrum, lanes, pa1, pb1, pr1, pa2, pb2, pr2, pe, pc);
                    };
                    std::vector<double> e(L), c(L), ma(L), mb(L), mr(L);
                    run(form, x.data() + lane, e, c, ma, mb, mr);
                    ASSERT_TRUE(same_bytes(e0.data(), e.data(), L)) << first_difference(e0.data(), e.data(), L);
                    ASSERT_TRUE(same_bytes(c0.data(), c.data(), L)) << first_difference(c0.data(), c.data(), L);
                    ASSERT_TRUE(same_bytes(a0.data(), ma.data(), L));
                    ASSERT_TRUE(same_bytes(bb0.data(), mb.data(), L));
                    ASSERT_TRUE(same_bytes(m0.data(), mr.data(), L));
                }
    }
}

TEST(Kernels, SpreadingMatchesReference) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> d(0.0, 1e12);
    for (int rate : {32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        encoder_ptr enc = test_instance::zeroed_encoder();
        enc->stream.header.layer = 2;
        enc->stream.frame.sample_rate = rate;
        lyra::model2_setup(enc->model2, enc->stream.frame);
        constexpr int P = lyra::MODEL2_PARTITIONS;
        // Scattered silent partitions, then a silent low band: rows whose
        // whole range is silent spread no energy at all.
        for (int silent_below : {0, 24}) {
            SCOPED_TRACE(silent_below);
            double eb[P];
            double cw[P];
            for (int b = 0; b < P; ++b) {
                eb[b] = b % 7 == 3 || b < silent_below ? 0.0 : d(rng);
                cw[b] = eb[b] * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
            }
            double en0[P], cb0[P];
            lyra::model2_spread_reference(enc->model2, eb, cw, en0, cb0);
            if (silent_below > 0) {
                ASSERT_EQ(cb0[0], 0.0);
            }
            for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
                SCOPED_TRACE(simd->name);
                double en1[P], cb1[P];
                lyra::model2_spread(enc->model2, *simd, eb, cw, en1, cb1);
                ASSERT_TRUE(same_bytes(en0, en1, P)) << first_difference(en0, en1, P);
                ASSERT_TRUE(same_bytes(cb0, cb1, P)) << first_difference(cb0, cb1, P);
            }
        }
    }
}

// Partition thresholds around the threshold in quiet (some below it, some
// above, a few equal to it) against last thresholds around them, with and
// without the pre-echo limits, at every rate.
TEST(Kernels, LineThresholdsMatchReference) {
    const unsigned seed = test_seed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> db(-30.0, 30.0);
    for (int rate : {32000, 44100, 48000}) {
        encoder_ptr enc = test_instance::zeroed_encoder();
        enc->stream.header.layer = 2;
        enc->stream.frame.sample_rate = rate;
        lyra::model2_setup(enc->model2, enc->stream.frame);
        const lyra::model2_state& m = enc->model2;
        constexpr int P = lyra::MODEL2_PARTITIONS;
        constexpr int L = lyra::MODEL2_LINES;
        double nb[P];
        int j = 0;
        for (int b = 0; b < P; ++b) {
            const double quiet = m.abs_threshold[std::min(j, L - 1)]; // partitions past the last have no lines
            nb[b] = b % 9 == 4 ? quiet : quiet * std::pow(10.0, db(rng) / 10);
            j += m.partition_lines[b];
        }
        double last[L];
        for (int i = 0; i < L; ++i)
            last[i] = m.abs_threshold[i] * std::pow(10.0, db(rng) / 5);
        for (bool pre_echo : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " pre-echo " << pre_echo << " seed " << seed);
            double prev0[L], t0[L];
            std::memcpy(prev0, last, sizeof last);
            lyra::model2_line_thresholds_reference(m, nb, prev0, pre_echo, t0);
            for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
                SCOPED_TRACE(simd->name);
                double prev1[L], t1[L];
                std::memcpy(prev1, last, sizeof last);
                lyra::model2_line_thresholds(m, *simd, nb, prev1, pre_echo, t1);
                ASSERT_TRUE(same_bytes(t0, t1, L)) << first_difference(t0, t1, L);
                ASSERT_TRUE(same_bytes(prev0, prev1, L)) << first_difference(prev0, prev1, L);
            }
        }
    }
}

// ---- model 1 ------------------------------------------------------------------

using test_instance::model1_encoder;

// A spectrum of random levels with a few strong peaks, as model 1 sees it.
void random_spectrum(std::mt19937& rng, lyra::model1_state& m, int lines) {
    std::uniform_real_distribution<double> d(-100.0, 40.0);
    std::uniform_int_distribution<int> peak(3, lines - 14);
    for (int k = 0; k < lines; ++k) {
        m.line_level[k] = d(rng);
        m.line_kind[k] = lyra::LINE_NONE;
    }
    for (int i = 0; i < 12; ++i)
        m.line_level[peak(rng)] = 85.0;
}

// The energy-weighted mean line of critical band i, from the lines that the
// non-tonal step will sum, and whether it lies on a whole line: where it does
// (a band of one line, say), truncation may land on either side of it.
bool mean_on_whole_line(const lyra::model1_state& m, int32_t i) {
    const int32_t lo = m.crit_bounds[i];
    const int32_t hi = m.crit_bounds[i + 1];
    long double sum = 0.0L;
    long double weight = 0.0L;
    for (int32_t l = lo; l < hi; ++l) {
        if (m.line_kind[l] == lyra::LINE_TONAL || m.line_level[l] == lyra::MODEL1_EMPTY_DB) continue;
        const long double p = powl(10.0L, m.line_level[l] / 10.0L);
        sum += p;
        weight += p * (l - lo);
    }
    if (sum == 0.0L) return false;
    const long double mean = weight / sum;
    return fabsl(mean - roundl(mean)) < 1e-9L;
}

// The tonal candidates by vector comparisons against the plain scan, on
// levels drawn from a few values so that equal neighbours (where > and >=
// differ) are common, for search ends that leave every kind of tail.
TEST(Kernels, TonalCandidatesMatchReference) {
    std::mt19937 rng(test_seed());
    std::uniform_int_distribution<int> step(0, 3);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int32_t last : {2, 3, 4, 5, 6, 63, 64, 65, 249, 250, 499}) {
            SCOPED_TRACE(testing::Message() << simd->name << " last " << last);
            for (int trial = 0; trial < 20; ++trial) {
                double level[lyra::MODEL1_LINES];
                for (double& l : level)
                    l = -200.0 + 20.0 * step(rng);
                uint64_t ref[lyra::MODEL1_LINES / 64 + 1] = {};
                uint64_t fast[lyra::MODEL1_LINES / 64 + 1] = {};
                lyra::model1_tonal_candidates_reference(level, last, ref);
                lyra::model1_tonal_candidates(*simd, level, last, fast);
                ASSERT_TRUE(same_bytes(ref, fast, sizeof ref / sizeof ref[0])) << first_difference(ref, fast, 9);
            }
        }
}

// The tonal and non-tonal steps that read cached powers against the plain
// steps that convert every level again: the same components, lines and
// emptied lines, levels within 1e-11 dB.
TEST(Kernels, TonalAndNontonalWithCachedPowersMatchPlainSteps) {
    std::mt19937 rng(test_seed());
    for (int layer : {1, 2})
        for (int code : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << " code " << code);
            encoder_ptr a = model1_encoder(layer, code, 1, 8);
            const lyra::model1_layer p = lyra::model1_layer_params(layer);
            for (int trial = 0; trial < 10; ++trial) {
                lyra::model1_state& m = a->model1;
                random_spectrum(rng, m, p.lines);
                for (int k = 0; k < p.lines; ++k)
                    m.line_power[k] = std::pow(10.0, m.line_level[k] / 10.0);
                lyra::model1_state copy = m;
                lyra::model1_find_tonal_reference(m, p);
                lyra::model1_find_tonal(copy, *a->stream.frame.kernels, p);
                ASSERT_EQ(m.tonal_count, copy.tonal_count);
                for (int i = 0; i < m.tonal_count; ++i) {
                    EXPECT_EQ(m.tonal_list[i].line, copy.tonal_list[i].line) << i;
                    EXPECT_NEAR(m.tonal_list[i].level, copy.tonal_list[i].level, 1e-11) << i;
                }
                EXPECT_TRUE(same_bytes(m.line_kind, copy.line_kind, static_cast<size_t>(p.lines)));

                std::vector<bool> knife_edge;
                for (int32_t i = 0; i + 1 < m.crit_bounds_count; ++i)
                    knife_edge.push_back(mean_on_whole_line(m, i));
                lyra::model1_find_nontonal_reference(m);
                lyra::model1_find_nontonal(copy, *a->stream.frame.kernels);
                ASSERT_EQ(m.nontonal_count, copy.nontonal_count);
                for (int i = 0; i < m.nontonal_count; ++i) {
                    if (knife_edge[static_cast<size_t>(i)])
                        EXPECT_LE(std::abs(m.nontonal_list[i].line - copy.nontonal_list[i].line), 1) << i;
                    else
                        EXPECT_EQ(m.nontonal_list[i].line, copy.nontonal_list[i].line) << i;
                    if (m.nontonal_list[i].level == lyra::MODEL1_EMPTY_DB)
                        EXPECT_EQ(copy.nontonal_list[i].level, lyra::MODEL1_EMPTY_DB) << i;
                    else
                        EXPECT_NEAR(m.nontonal_list[i].level, copy.nontonal_list[i].level, 1e-11) << i;
                }
                for (int k = 0; k < p.lines; ++k)
                    EXPECT_NEAR(m.line_level[k], copy.line_level[k], 1e-11) << k;
            }
        }
}

TEST(Kernels, SubbandLevelsFromCachedPowersMatchPlainStep) {
    std::mt19937 rng(test_seed());
    encoder_ptr a = model1_encoder(2, 1, 1, 10);
    lyra::model1_state& m = a->model1;
    random_spectrum(rng, m, 512);
    for (int k = 0; k < 512; ++k)
        m.line_power[k] = std::pow(10.0, m.line_level[k] / 10.0);
    double plain[32];
    lyra::model1_subband_levels_reference(m.line_level, 16, plain);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
        double cached[32];
        lyra::model1_subband_levels(*simd, m.line_power, 16, cached);
        for (int n = 0; n < 32; ++n)
            EXPECT_NEAR(plain[n], cached[n], 1e-12) << simd->name << " subband " << n;
    }
}

// The fast global threshold sums powers and converts with its own
// functions; it agrees with the dB accumulation of the plain form to far
// below what the allocation can tell apart, also where no component reaches
// a record (the threshold in quiet with the empty level added).
TEST(Kernels, GlobalThresholdAgreesWithReference) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<double> level(-20.0, 100.0);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (int layer : {1, 2})
            for (int code : {0, 1, 2})
                for (int kbps : {80, 96}) {
                    SCOPED_TRACE(testing::Message()
                                 << simd->name << " layer " << layer << " code " << code << " kbps " << kbps);
                    encoder_ptr enc = model1_encoder(layer, code, 1, 8);
                    lyra::model1_state& m = enc->model1;
                    const int lines = layer == 1 ? 256 : 512;
                    std::uniform_int_distribution<int> line(1, lines - 1);
                    for (int trial = 0; trial < 6; ++trial) {
                        m.tonal_count = trial == 0 ? 0 : 1 + trial * 3;
                        m.nontonal_count = trial == 0 ? 0 : 2 + trial * 4;
                        for (int i = 0; i < m.tonal_count; ++i)
                            m.tonal_list[i] = {line(rng), level(rng)};
                        for (int i = 0; i < m.nontonal_count; ++i)
                            m.nontonal_list[i] = {line(rng), level(rng)};
                        lyra::model1_global_threshold_reference(m, kbps);
                        std::vector<double> ref(m.global_threshold, m.global_threshold + m.freq_table_size);
                        lyra::model1_global_threshold(m, *simd, kbps);
                        for (int r = 1; r + 1 < m.freq_table_size; ++r)
                            ASSERT_NEAR(m.global_threshold[r], ref[static_cast<size_t>(r)], 1e-10) << r;
                    }
                }
}

// ---- model 3 ------------------------------------------------------------------

// The onset test's stretch energies against the doubles added in sample
// order: random samples, full-scale square waves (the largest difference,
// 65535, in every sample, so the largest sums), silence, and every stretch
// count of a frame's history, each table on the same samples.
TEST(Kernels, OnsetEnergiesMatchReference) {
    std::mt19937 rng(test_seed());
    constexpr int STRETCHES = lyra::MODEL3_HISTORY / lyra::MODEL3_ONSET_STRETCH;
    std::vector<std::vector<int16_t>> inputs = {random_pcm(rng, lyra::MODEL3_HISTORY),
                                                std::vector<int16_t>(lyra::MODEL3_HISTORY, 0)};
    std::vector<int16_t> square(lyra::MODEL3_HISTORY);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 == 0 ? 32767 : -32768;
    inputs.push_back(square);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables())
        for (size_t input = 0; input < inputs.size(); ++input)
            for (int stretches = 1; stretches <= STRETCHES; ++stretches) {
                SCOPED_TRACE(testing::Message() << simd->name << " input " << input << " stretches " << stretches);
                double ref[STRETCHES] = {};
                double fast[STRETCHES] = {};
                lyra::model3_onset_energies_reference(inputs[input].data(), stretches, ref);
                simd->onset_energies(inputs[input].data(), stretches, fast);
                ASSERT_TRUE(same_bytes(ref, fast, STRETCHES)) << first_difference(ref, fast, STRETCHES);
            }
}

// ---- Layer II allocation ------------------------------------------------------

// ---- whole streams ----------------------------------------------------------

// A stream with the kernels of `level` (lyraEncSetParam's LYRAENC_PARAM_KERNELS),
// from 2 s of tones over noise fed in uneven chunks.
std::vector<uint8_t> stream_with_forms(const mpeg_a_settings& s, int32_t level) {
    const int rate = 44100;
    const int channels = s.mode == 3 ? 1 : 2;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<int16_t> pcm(static_cast<size_t>(2 * rate * channels));
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i / static_cast<size_t>(channels)) / rate;
        const double tone =
            12000.0 * std::sin(2 * M_PI * 440.0 * t) + 6000.0 * std::sin(2 * M_PI * 3150.0 * t * (1 + t));
        pcm[i] = static_cast<int16_t>(tone + noise(rng));
    }
    audio_encoder* enc = test_host::new_encoder(s, rate);
    test_host::recording_stream stream;
    stream.record_calls = false;
    EXPECT_EQ(lyraEncSetParam(enc, LYRAENC_PARAM_KERNELS, level), 0);
    EXPECT_EQ(lyraEncInit(enc, &stream.base), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    for (size_t off = 0, total = pcm.size() * 2; off < total; off += 3001)
        EXPECT_EQ(lyraEncPutBytes(enc, bytes + off, static_cast<uint32_t>(std::min<size_t>(3001, total - off))), 0);
    lyraEncDone(enc, 0);
    lyraEncFree(enc);
    return stream.output;
}

// The portable kernels against the SSE2 ones and the processor's best,
// through the public interface, byte for byte: both layers and models, and
// the modes that take different paths (joint stereo shares subbands).
TEST(Kernels, WholeStreamsAgreeAcrossKernelForms) {
    struct setting {
        int32_t layer, psy, mode, index;
    };
    for (const setting c : {setting{2, 2, 0, 10}, setting{2, 1, 1, 8}, setting{2, 1, 3, 6}, setting{2, 2, 3, 8},
                            setting{1, 1, 0, 12}, setting{1, 2, 1, 8}, setting{2, 3, 1, 9}, setting{1, 3, 0, 10}}) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " model " << c.psy << " mode " << c.mode);
        mpeg_a_settings s{};
        s.layer = c.layer;
        s.psych_model = c.psy;
        s.mode = c.mode;
        s.bitrate_index = c.index;
        const std::vector<uint8_t> scalar = stream_with_forms(s, 2);
        ASSERT_GT(scalar.size(), 1000u);
        EXPECT_TRUE(scalar == stream_with_forms(s, 1));
        EXPECT_TRUE(scalar == stream_with_forms(s, 0));
    }
}

} // namespace
