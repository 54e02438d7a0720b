// Psychoacoustic model 2: the partitions, spreading and thresholds built per
// stream, and the analysis of silence, noise and steady sines, with the
// unpredictability checked against its polar form and the Layer I pre-echo
// limits against their rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/fht.hpp"
#include "psycho/model2.hpp"
#include "reference/reference_forms.hpp"
#include "tables/model1_tables.hpp"

namespace {

using test_instance::encoder_ptr;

constexpr double PI = 3.14159265358979323846;
// Distance in dB between the model's energy scale and the scale of the threshold tables. A table
// value of 96 dB becomes 96 + 41.837 = 137.837 dB of line energy.
constexpr double ABS_OFFSET_DB = 41.837375813;
// Start value of prev_threshold. In dB it is 137.839, which is why it nearly matches the 96 dB
// threshold in quiet used above the top grid line.
constexpr double CEILING = 60802371420160.0;
constexpr int LINES = lyra::MODEL2_LINES;
// Array size, not the number in use: a rate may leave partitions at the end without lines, and
// partition_count gives the part that is filled.
constexpr int PARTS = lyra::MODEL2_PARTITIONS;

// A zeroed instance on the heap (it is far too large for the stack), set up
// as the stream set-up does for model 2.
encoder_ptr make_encoder(int32_t rate, int32_t layer) {
    encoder_ptr enc = test_instance::zeroed_encoder();
    enc->stream.frame.sample_rate = rate;
    enc->stream.header.layer = layer;
    lyra::fht_setup(enc->hartley, 1024);
    lyra::model2_setup(enc->model2, enc->stream.frame);
    return enc;
}

// Turns a line's stored threshold, an energy, back into table dB. It needs a threshold above 0.
double quiet_db(const lyra::model2_state& m, int j) {
    return 10.0 * std::log10(m.abs_threshold[j]) - ABS_OFFSET_DB;
}

// ---------------------------------------------------------------- set-up

struct partition_case {
    // count is the number of partitions that hold at least one line, not the array size.
    int32_t rate;
    int count;
};
constexpr partition_case RATES[] = {{32000, 59}, {44100, 63}, {48000, 63}};

TEST(Model2Setup, PartitionsCoverEveryLineOnce) {
    for (const partition_case c : RATES) {
        auto enc = make_encoder(c.rate, 2);
        const lyra::model2_state& m = enc->model2;
        int total = 0;
        int with_lines = 0;
        for (int b = 0; b < PARTS; ++b) {
            total += m.partition_lines[b];
            if (m.partition_lines[b] > 0) ++with_lines;
        }
        EXPECT_EQ(total, LINES) << c.rate;
        EXPECT_EQ(with_lines, c.count) << c.rate;
        // Together with the contiguity check below, this shows that the partitions with lines come
        // first and the empty ones last, so a loop up to partition_count misses nothing.
        EXPECT_EQ(m.partition_count, c.count) << c.rate;

        // Contiguous, ascending, and each partition's rate is the mean of its lines'.
        std::vector<int> seen(PARTS, 0);
        std::vector<double> bark_sum(PARTS, 0.0);
        EXPECT_EQ(m.partition_of_line[0], 0);
        for (int j = 0; j < LINES; ++j) {
            const int p = m.partition_of_line[j];
            if (j > 0) {
                // The index may stay or rise by one, so no partition is skipped and none is split
                // into separate runs of lines.
                EXPECT_TRUE(p == m.partition_of_line[j - 1] || p == m.partition_of_line[j - 1] + 1) << j;
            }
            ++seen[static_cast<size_t>(p)];
            bark_sum[static_cast<size_t>(p)] += m.line_bark[j];
        }
        for (int b = 0; b < c.count; ++b) {
            // Ties the two views of the layout together: the line-to-partition map and the stored
            // line counts must agree for each partition.
            EXPECT_EQ(seen[static_cast<size_t>(b)], m.partition_lines[b]) << c.rate << " partition " << b;
            EXPECT_NEAR(m.partition_bark[b], bark_sum[static_cast<size_t>(b)] / m.partition_lines[b], 1e-12);
            // A partition spans at most 0.33 Bark from its first line.
        }
        // Checks the greedy rule from both sides. Walking back to the first line of the partition
        // shows that it is not too wide, and each opening line shows that the partition before it
        // could not have taken one line more.
        for (int j = 1; j < LINES; ++j) {
            const int p = m.partition_of_line[j];
            int first = j;
            while (first > 0 && m.partition_of_line[first - 1] == p)
                --first;
            EXPECT_LE(m.line_bark[j] - m.line_bark[first], 0.33) << c.rate << " line " << j;
            if (first == j && j > 0) {
                int prev_first = j - 1;
                while (prev_first > 0 && m.partition_of_line[prev_first - 1] == p - 1)
                    --prev_first;
                // A line opens a partition only when it lies more than 0.33 Bark above the first
                // line of the previous one; a partition closed too early fails here.
                EXPECT_GT(m.line_bark[j] - m.line_bark[prev_first], 0.33) << c.rate << " line " << j;
            }
        }
    }
}

// Where a run of partitions lies inside one critical band of width W Hz,
// whose rate grows linearly, each partition takes the lines within 0.33 Bark
// of its first: floor(0.33 W / (rate / 1024)) + 1 of them. So at 32 kHz
// (31.25 Hz per line) the 100 Hz bands give 2 lines and the band 12 to
// 15.5 kHz (3500 Hz) 37; at 44.1 and 48 kHz the top band, 15.5 to 25 kHz
// (9500 Hz), gives 73 and 67. The last partition takes the lines left up to
// line 512.
TEST(Model2Setup, PartitionShapesPerRate) {
    struct shape {
        int32_t rate;
        int first, last; // partitions first .. last
        int lines;       // lines each
        double band_hz;  // width of the critical band they lie in; 0: the lines left
    };
    const shape shapes[] = {
        {32000, 0, 17, 2, 100.0},    {32000, 56, 58, 37, 3500.0}, {32000, 59, PARTS - 1, 0, 0.0},
        {44100, 0, 14, 1, 100.0},    {44100, 61, 61, 73, 9500.0}, {44100, 62, 62, 66, 0.0},
        {48000, 60, 61, 67, 9500.0}, {48000, 62, 62, 32, 0.0},
    };
    // Rates on the Bark scale: kind 'p' a partition's, 'l' a line's.
    struct rate_value {
        int32_t rate;
        char kind;
        int index;
        double bark, tolerance;
    };
    const rate_value values[] = {
        {32000, 'p', 0, 0.15625, 1e-15}, // the mean of lines 0 and 1: 0 and 31.25 / 100 Bark
        {32000, 'l', 0, 0.0, 0.0},
        {32000, 'l', 512, 24.0526, 5e-5}, // 16 kHz: 24 + 500 / 9500
        {44100, 'p', 62, 24.542, 5e-4},   // the mean of lines 447 .. 512
        {48000, 'l', 512, 24.0 + 8500.0 / 9500.0, 1e-12},
    };
    for (const shape& s : shapes) {
        auto enc = make_encoder(s.rate, 2);
        const lyra::model2_state& m = enc->model2;
        if (s.band_hz > 0.0) {
            EXPECT_EQ(s.lines, static_cast<int>(std::floor(0.33 * s.band_hz / (s.rate / 1024.0))) + 1) << s.rate;
        }
        int first_line = 0;
        for (int b = 0; b < s.first; ++b)
            first_line += m.partition_lines[b];
        if (s.band_hz == 0.0 && s.lines > 0) {
            EXPECT_EQ(s.lines, LINES - first_line) << s.rate;
        }
        for (int b = s.first; b <= s.last; ++b) {
            EXPECT_EQ(m.partition_lines[b], s.lines) << s.rate << " partition " << b;
            if (s.lines == 0) {
                EXPECT_EQ(m.partition_bark[b], 0.0) << s.rate << " partition " << b;
            }
        }
    }
    for (const rate_value& v : values) {
        auto enc = make_encoder(v.rate, 2);
        const lyra::model2_state& m = enc->model2;
        EXPECT_NEAR(v.kind == 'p' ? m.partition_bark[v.index] : m.line_bark[v.index], v.bark, v.tolerance)
            << v.rate << " " << v.kind << v.index;
    }
}

// The spreading function written out: masker at rate zk, maskee at zb.
double spreading_function(double zb, double zk) {
    // Positive when the maskee lies above the masker. The sign matters, as masking reaches much
    // further upwards than downwards.
    double t = (zb - zk) * 1.05;
    // A dip that is 0 at both ends of its range and deepest, -8 dB, at t = 1.5. It must be taken
    // before t is shifted on the next line.
    const double x = t >= 0.5 && t <= 2.5 ? 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5)) : 0.0;
    t += 0.474;
    // The shift of 0.474 brings the peak level to 0 dB: for equal rates 15.811 + 3.555 - 19.366 is
    // almost 0, so a partition spreads to itself with a factor just under 1. Far out the slope is
    // 25 dB per unit below the masker and 10 dB per unit above it.
    const double y = 15.811389 + 7.5 * t - 17.5 * std::sqrt(1.0 + t * t);
    // Cutting at -100 dB gives exact zeros, which is what lets the model keep a finite first and
    // end index per partition.
    return y > -100.0 ? std::pow(10.0, (x + y) / 10.0) : 0.0;
}

TEST(Model2Setup, SpreadingFunctionAndItsRanges) {
    for (const partition_case c : RATES) {
        auto enc = make_encoder(c.rate, 2);
        const lyra::model2_state& m = enc->model2;
        for (int b = 0; b < c.count; ++b) {
            EXPECT_NEAR(m.spread_by_masker[b][b], 0.99999999, 1e-8);
            // The norm takes the whole row, also the partitions without lines.
            double row = 0.0;
            // Runs to PARTS rather than c.count on purpose. Empty partitions sit at rate 0 and so
            // add to the sum of the lowest partitions.
            for (int k = 0; k < PARTS; ++k)
                row += spreading_function(m.partition_bark[b], m.partition_bark[k]);
            EXPECT_NEAR(m.partition_norm[b], m.partition_lines[b] * row, 1e-12 * m.partition_lines[b] * row);
            // The floor of 24.5 holds up to 9 Bark; above that the value rises with the rate, for
            // example 35.5 at 20 Bark.
            EXPECT_DOUBLE_EQ(m.partition_tmn[b], std::max(m.partition_bark[b] + 15.5, 24.5));

            for (int k = 0; k < c.count; ++k) {
                const double t = (m.partition_bark[b] - m.partition_bark[k]) * 1.05;
                // The stored matrix is indexed masker first, maskee second, the reverse of the
                // argument order of spreading_function.
                const double s = m.spread_by_masker[k][b];
                // The limits are where the function falls to -100 dB. A gap of 0.001 on each side
                // is left unchecked, because rounding may decide either way there.
                if (t <= -5.0315 || t >= 11.0325) {
                    EXPECT_EQ(s, 0.0) << c.rate << " b " << b << " k " << k << " t " << t;
                } else if (t > -5.0305 && t < 11.0315) {
                    EXPECT_GT(s, 0.0) << c.rate << " b " << b << " k " << k << " t " << t;
                }
                EXPECT_LE(s, 1.0);
            }

            // The range is half open, first included and end not, and must hold exactly the
            // maskers with a nonzero factor. A range too narrow would lose energy, one too wide
            // would only waste work.
            const int first = m.spread_first[b];
            const int end = m.spread_end[b];
            ASSERT_LE(first, end);
            for (int k = 0; k < first; ++k)
                EXPECT_EQ(m.spread_by_masker[k][b], 0.0);
            for (int k = first; k < end; ++k)
                EXPECT_NE(m.spread_by_masker[k][b], 0.0);
            // end may equal the array size, so the element at end is read only when it exists.
            if (end < PARTS) {
                EXPECT_EQ(m.spread_by_masker[end][b], 0.0);
            }
        }
        EXPECT_EQ(m.spread_first[0], 0);
        EXPECT_EQ(m.spread_first[1], 0);
        // The range of the last partition stops at the partitions in use, although the norm above
        // also counts the empty ones.
        EXPECT_EQ(m.spread_end[c.count - 1], c.count) << c.rate;
        // Neither end of the spectrum is reached by all maskers, so the ranges really do shorten
        // the sum.
        EXPECT_GT(m.spread_first[c.count - 1], 0);
        EXPECT_LT(m.spread_end[0], c.count);
    }
}

TEST(Model2Setup, WindowIsHalfASampleEarly) {
    auto enc = make_encoder(44100, 2);
    const lyra::model2_state& m = enc->model2;
    // Samples 0 and 1 both lie half a sample from the zero of the window at 0.5, so they are equal
    // and tiny. The tolerance is 1e-18 because a usual one would accept 0 here.
    EXPECT_NEAR(m.model2_window[0], 2.35309521190441e-06, 1e-18);
    EXPECT_NEAR(m.model2_window[1], 2.35309521190441e-06, 1e-18);
    EXPECT_NEAR(m.model2_window[512], 0.9999976469047881, 1e-15);
    EXPECT_NEAR(m.model2_window[513], 0.9999976469047881, 1e-15); // symmetric about 512.5, not 512
    for (int i = 0; i < 1024; ++i)
        EXPECT_NEAR(m.model2_window[i], 0.5 * (1 - std::cos(2 * PI * (i - 0.5) / 1024)), 1e-14) << i;
}

TEST(Model2Setup, SetupClearsTheMemoriesOfAnEarlierStream) {
    auto enc = make_encoder(44100, 2);
    std::vector<int16_t> pcm(1152, 3000);
    lyra::model2_analyse_channel(enc->model2, enc->hartley, *enc->stream.frame.kernels, pcm.data(), 0, 2,
                                 enc->alloc.smr[0]);
    lyra::model2_setup(enc->model2, enc->stream.frame);
    const lyra::model2_state& m = enc->model2;
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < LINES; ++j) {
            EXPECT_EQ(m.prev_magnitude[0][s][j], 0.0);
            EXPECT_EQ(m.prev_hartley_a[0][s][j], 0.0);
            EXPECT_EQ(m.prev_hartley_b[0][s][j], 0.0);
        }
    for (int j = 0; j < LINES; ++j)
        EXPECT_EQ(m.prev_threshold[0][j], CEILING);
}

TEST(Model2Setup, ThresholdInQuietTellingValues) {
    constexpr double TOL = 0.0101; // the grid's thresholds are given to two decimals
    // An inclusive run of lines that share one threshold, given in table dB.
    struct span {
        int first, last;
        double db;
    };
    struct rate_case {
        int32_t rate;
        std::vector<span> spans;
        std::vector<int> smallest;
    };
    const rate_case cases[] = {
        {32000,
         {{0, 0, 58.23}, {1, 1, 33.44}, {352, 359, 16.54}, {384, 391, 23.01}, {472, 479, 51.03}, {480, 512, 96.0}},
         {}},
        {44100, {{0, 0, 45.05}, {48, 49, -0.96}, {464, 512, 96.0}, {463, 463, 68.0}}, {76, 77}},
        {48000, {{0, 0, 42.10}, {332, 335, 68.00}, {328, 331, 61.94}, {428, 512, 96.0}, {427, 427, 68.0}}, {68, 69}},
    };
    for (const rate_case& c : cases) {
        auto enc = make_encoder(c.rate, 2);
        const lyra::model2_state& m = enc->model2;
        for (const span& s : c.spans)
            for (int j = s.first; j <= s.last; ++j)
                EXPECT_NEAR(quiet_db(m, j), s.db, TOL) << c.rate << " line " << j;
        // The lowest threshold is the same at each rate, because it belongs to a frequency; only
        // the lines where it falls differ.
        double lowest = 1e9;
        for (int j = 0; j < LINES; ++j)
            lowest = std::min(lowest, quiet_db(m, j));
        EXPECT_NEAR(lowest, -4.98, TOL) << c.rate;
        for (int j : c.smallest)
            EXPECT_NEAR(quiet_db(m, j), -4.98, TOL) << c.rate << " line " << j;
        // The 96 dB ceiling lies within 0.002 dB of the value that starts prev_threshold.
        EXPECT_NEAR(10 * std::log10(m.abs_threshold[512] / CEILING), 0.0, 0.002);
    }
}

// ---------------------------------------------------------------- analysis

// One channel's frame; its SMR lands in the channel's row of alloc.smr.
void analyse(audio_encoder& enc, const std::vector<int16_t>& pcm, int ch, int layer) {
    lyra::model2_analyse_channel(enc.model2, enc.hartley, *enc.stream.frame.kernels, pcm.data(), ch, layer,
                                 enc.alloc.smr[ch]);
}

TEST(Model2Analysis, SilenceGivesTheThresholdInQuiet) {
    auto enc = make_encoder(44100, 2);
    const std::vector<int16_t> zeros(1152, 0);
    analyse(*enc, zeros, 0, 2);
    const lyra::model2_state& m = enc->model2;
    // Silent lines keep the energy floor 0.5, and subbands 0 .. 12 set it
    // against 17 times their least line threshold, here the threshold in
    // quiet: 10 log10(0.5 / (17 T)). With the 44.1 kHz grid's least
    // thresholds of subbands 0, 1 and 2 that reads -61.7, -59.1 and -56.2 dB.
    for (int n = 0; n <= 12; ++n) {
        double least = m.abs_threshold[16 * n];
        for (int j = 16 * n; j <= 16 * n + 16; ++j)
            least = std::min(least, m.abs_threshold[j]);
        EXPECT_NEAR(enc->alloc.smr[0][n], 10 * std::log10(0.5 / (17 * least)), 1e-8) << n;
    }
    EXPECT_NEAR(enc->alloc.smr[0][0], -61.7, 0.05);
    EXPECT_NEAR(enc->alloc.smr[0][1], -59.1, 0.05);
    EXPECT_NEAR(enc->alloc.smr[0][2], -56.2, 0.05);
    for (int j = 0; j < LINES; ++j) {
        EXPECT_EQ(m.line_energy[0][j], 0.0);
        EXPECT_EQ(m.unpredictability[0][j], 0.0);
        EXPECT_EQ(m.line_threshold[j], m.abs_threshold[j]) << j;
    }
    for (int b = 0; b < PARTS; ++b)
        EXPECT_EQ(m.partition_threshold[b], 0.0);
    // Above the top grid line every threshold is the 96 dB ceiling, a little
    // below the cap of the minimum rule; subband 31 (sum rule) reads 17 of them.
    EXPECT_NEAR(enc->alloc.smr[0][31], 10 * std::log10(0.5 / (17 * m.abs_threshold[512])), 1e-8);
    EXPECT_NEAR(enc->alloc.smr[0][12], 10 * std::log10(0.5 / (17 * m.abs_threshold[192])), 1e-8);
}

// Subband 12 (lines 192..208) takes 17 times its smallest line threshold,
// subband 13 (lines 208..224) the sum of its thresholds; line 208 is in both.
TEST(Model2Analysis, SubbandsTwelveAndThirteenShareLine208) {
    // Silence makes each line threshold equal to its threshold in quiet, so changing one table
    // entry changes exactly one line's threshold and shows which subbands read it.
    const std::vector<int16_t> zeros(1152, 0);
    auto base = make_encoder(44100, 2);
    analyse(*base, zeros, 0, 2);
    const double* abs = base->model2.abs_threshold;
    double sum_209_224 = 0.0;
    for (int j = 209; j <= 224; ++j)
        sum_209_224 += abs[j];

    struct case_208 {
        double factor;
    };
    for (const case_208 c : {case_208{1e-3}, case_208{1e4}}) {
        auto enc = make_encoder(44100, 2);
        double* t = enc->model2.abs_threshold;
        const double x = t[208] * c.factor;
        // Changed after set-up and before the analysis; another set-up in between would be free to
        // restore the entry.
        t[208] = x;
        analyse(*enc, zeros, 0, 2);
        const double* smr = enc->alloc.smr[0];
        double lowest12 = CEILING;
        for (int j = 192; j <= 208; ++j)
            lowest12 = std::min(lowest12, t[j]);
        EXPECT_NEAR(smr[12], 10 * std::log10(0.5 / (17 * lowest12)), 1e-8) << c.factor;
        EXPECT_NEAR(smr[13], 10 * std::log10(0.5 / (sum_209_224 + x)), 1e-8) << c.factor;
        EXPECT_DOUBLE_EQ(smr[11], base->alloc.smr[0][11]);
        EXPECT_DOUBLE_EQ(smr[14], base->alloc.smr[0][14]);
        if (c.factor < 1) {
            EXPECT_GT(smr[12], base->alloc.smr[0][12] + 25); // the minimum follows line 208 down
        } else {
            EXPECT_DOUBLE_EQ(smr[12], base->alloc.smr[0][12]); // a raised line 208 leaves the minimum
        }
    }
}

// Uniform noise. The amplitude must fit into 16 bits, and each call continues the generator's
// sequence, so successive frames differ while a seed reproduces the whole run.
std::vector<int16_t> noise(std::mt19937& rng, int n, int amplitude) {
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (auto& s : v)
        s = static_cast<int16_t>(dist(rng));
    return v;
}

TEST(Model2Analysis, FirstBlockSeesZeroMemories) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    auto enc = make_encoder(48000, 1);
    analyse(*enc, noise(rng, 448, 20000), 0, 1);
    const lyra::model2_state& m = enc->model2;
    for (int j = 0; j < LINES; ++j) {
        // A line without energy would report 0 rather than 1, so the energy is asserted before the
        // measure is checked.
        ASSERT_GT(m.line_energy[0][j], 0.0) << "seed " << seed;
        // With both earlier spectra at 0 the predicted value is 0, and the measure becomes |x| /
        // |x| = 1. The two end lines, 0 and 512, are expected at 0.7071 instead.
        const double want = (j == 0 || j == 512) ? 1 / std::sqrt(2.0) : 1.0;
        EXPECT_NEAR(m.unpredictability[0][j], want, 1e-12) << "line " << j << " seed " << seed;
    }
}

// The windowed block of the last analysis, rebuilt from the history (its first
// 1024 samples are the analysed block), as a DFT X[j] = sum x[n] e^(-2 pi i n j / 1024).
std::vector<std::complex<double>> block_dft(const audio_encoder& enc, int ch) {
    // A plain double sum that shares no code with the model's transform, so a mistake there cannot
    // cancel out. It must be called before the next analysis, which shifts the history.
    const lyra::model2_state& m = enc.model2;
    std::vector<std::complex<double>> x(LINES);
    for (int j = 0; j < LINES; ++j) {
        std::complex<double> sum = 0;
        for (int n = 0; n < 1024; ++n) {
            // Taking the product modulo 1024 keeps the angle within one turn, where sine and
            // cosine are most accurate. The largest product, 1023 * 512 = 523776, fits an int.
            const double a = 2 * PI * ((n * j) % 1024) / 1024;
            sum += m.model2_history[ch][n] * m.model2_window[n] * std::complex<double>(std::cos(a), -std::sin(a));
        }
        x[static_cast<size_t>(j)] = sum;
    }
    return x;
}

TEST(Model2Analysis, UnpredictabilityMatchesThePolarPrediction) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    auto enc = make_encoder(32000, 1);
    std::vector<std::vector<std::complex<double>>> spectra;
    // Three blocks are the fewest that give a full prediction: spectra[2] is the predicted block,
    // spectra[1] and spectra[0] the two before it.
    for (int frame = 0; frame < 3; ++frame) {
        analyse(*enc, noise(rng, 448, 12000), 0, 1);
        spectra.push_back(block_dft(*enc, 0));
    }
    const lyra::model2_state& m = enc->model2;
    for (int j = 1; j < 512; ++j) {
        const auto& x = spectra[2][static_cast<size_t>(j)];
        const auto& x1 = spectra[1][static_cast<size_t>(j)];
        const auto& x2 = spectra[0][static_cast<size_t>(j)];
        // The magnitude is extended linearly and can turn negative: 2 * 1 - 3 = -1.
        const double rhat = 2 * std::abs(x1) - std::abs(x2);
        // The phase is extended the same way. It needs no unwrapping, since whole turns vanish
        // when it becomes a complex number.
        const double phat = 2 * std::atan2(x1.imag(), x1.real()) - std::atan2(x2.imag(), x2.real());
        // A unit vector is scaled by rhat because std::polar does not accept a negative magnitude.
        // The denominator below takes the absolute value for the same reason.
        const std::complex<double> xhat = std::polar(1.0, phat) * rhat;
        const double want = std::abs(x - xhat) / (std::abs(x) + std::fabs(rhat));
        EXPECT_NEAR(m.unpredictability[0][j], want, 1e-9) << "line " << j << " seed " << seed;
        EXPECT_NEAR(m.line_energy[0][j], std::norm(x), 1e-9 * std::norm(x)) << "line " << j;
    }
}

// A steady sine centred on a line: the first two blocks cannot predict it,
// from the third on its magnitude and phase are predicted almost exactly.
TEST(Model2Analysis, SteadySineIsTonalFromTheThirdBlock) {
    constexpr int LINE = 40;
    auto enc = make_encoder(44100, 1);
    const lyra::model2_state& m = enc->model2;
    const int p = m.partition_of_line[LINE];
    // 40 whole cycles fit into 1024 samples, so the signal repeats exactly and the modulo changes
    // nothing but precision. n must not be negative.
    auto sine = [](long n) {
        return static_cast<int16_t>(std::lround(16000 * std::sin(2 * PI * LINE * (n % 1024) / 1024)));
    };
    // The sine has been playing before: the history holds its last 1024 samples.
    for (int i = 0; i < 1024; ++i)
        enc->model2.model2_history[0][i] = sine(i - 1024L + 4096);
    // The history holds samples 3072 to 4095. The next call keeps 3456 to 4031 of them and appends
    // from 4032, so the sine runs on without a break; another start would cause a phase jump and
    // spoil the prediction.
    long t = 4096 - 64; // Layer I frames start with the last 64 samples of the frame before
    for (int block = 1; block <= 6; ++block) {
        std::vector<int16_t> pcm(448);
        for (int i = 0; i < 448; ++i)
            pcm[static_cast<size_t>(i)] = sine(t + i);
        // Moves on by 384 although 448 samples were read, so the last 64 are delivered again.
        t += 384;
        analyse(*enc, pcm, 0, 1);
        if (block < 3) {
            EXPECT_GT(m.unpredictability[0][LINE], 0.1) << "block " << block;
            continue;
        }
        // The neighbours are checked too, because the window spreads a centred sine over the lines
        // on either side.
        for (int j = LINE - 1; j <= LINE + 1; ++j)
            EXPECT_LT(m.unpredictability[0][j], 0.01) << "block " << block;
        // The spread unpredictability is limited to 0.05..0.5, which maps to a tonality from 1
        // down to 0. Requiring more than 0.95 means cb must be below about 0.056.
        const double cb = std::max(0.05, std::min(m.spread_unpred[p], 0.5));
        const double tb = -std::log10(2 * cb);
        EXPECT_GT(tb, 0.95) << "block " << block;
        // The partition threshold sits about TMN below the spread energy.
        const double snr = 10 * std::log10(m.spread_energy[p] / m.partition_threshold[p]);
        EXPECT_NEAR(snr, m.partition_tmn[p], 1.0) << "block " << block;
    }
}

TEST(Model2Analysis, LayerIIHandsBackTheLargerBlockSmr) {
    auto enc = make_encoder(44100, 2);
    std::vector<int16_t> pcm(1152, 0);
    // Block 0 covers frame samples 0..543, block 1 samples 96..1119.
    for (int i = 0; i < 80; ++i)
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? 20000 : -20000);
    // These samples all lie after 543, where block 0 ends. Five cycles in 1024 samples are about
    // 215 Hz, in subband 0.
    for (int i = 600; i < 1000; ++i)
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(20000 * std::sin(2 * PI * 5 * i / 1024)));
    analyse(*enc, pcm, 0, 2);
    const lyra::model2_state& m = enc->model2;
    int first_wins = 0;
    int second_wins = 0;
    for (int n = 0; n < 32; ++n) {
        EXPECT_EQ(enc->alloc.smr[0][n], std::max(m.block_smr[0][n], m.block_smr[1][n])) << n;
        if (m.block_smr[0][n] > m.block_smr[1][n]) ++first_wins;
        if (m.block_smr[1][n] > m.block_smr[0][n]) ++second_wins;
    }
    // Each block must win somewhere, or the maximum above could be met by simply returning one of
    // the two.
    EXPECT_GT(first_wins, 0);
    EXPECT_GT(second_wins, 0);
    EXPECT_GT(m.block_smr[1][0], m.block_smr[0][0] + 5);    // the low sine is in block 1 only
    EXPECT_GT(m.block_smr[0][31], m.block_smr[1][31] + 20); // the burst at the Nyquist rate in block 0 only
}

TEST(Model2Analysis, LayerIPreEchoLoudThenQuiet) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    auto enc = make_encoder(44100, 1);
    const lyra::model2_state& m = enc->model2;
    for (int f = 0; f < 3; ++f)
        analyse(*enc, noise(rng, 448, 30000), 0, 1);
    // Three silent frames flush the loud samples out of the 1024-sample block.
    const std::vector<int16_t> zeros(448, 0);
    // Loud samples left in the block fall from 1024 to 576, then 192, then 0, so two silent frames
    // would not be enough.
    for (int f = 0; f < 3; ++f)
        analyse(*enc, zeros, 0, 1);
    for (int j = 0; j < LINES; ++j) {
        EXPECT_EQ(m.line_energy[0][j], 0.0);
        EXPECT_EQ(m.line_threshold[j], m.abs_threshold[j]) << "line " << j;
        // The memory stores 32 times the block's own threshold, so a later frame may rise by that
        // factor before the limit holds it. The factor is a power of two, which makes the exact
        // comparison valid.
        EXPECT_EQ(m.prev_threshold[0][j], 32 * m.abs_threshold[j]);
    }
}

TEST(Model2Analysis, LayerIPreEchoQuietThenLoud) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    auto enc = make_encoder(44100, 1);
    const lyra::model2_state& m = enc->model2;
    const std::vector<int16_t> zeros(448, 0);
    for (int f = 0; f < 3; ++f)
        analyse(*enc, zeros, 0, 1);
    // A copy is needed, because the next analysis overwrites prev_threshold with its own values.
    const std::vector<double> held(m.prev_threshold[0], m.prev_threshold[0] + LINES);
    for (int j = 0; j < LINES; ++j)
        ASSERT_EQ(held[static_cast<size_t>(j)], 32 * m.abs_threshold[j]);

    analyse(*enc, noise(rng, 448, 30000), 0, 1);
    int held_lines = 0;
    int floored_lines = 0;
    for (int j = 0; j < LINES; ++j) {
        // The memory is filled from the threshold before the limits are applied, so dividing by 32
        // gives back the unlimited value.
        const double t = m.prev_threshold[0][j] / 32; // the block's own threshold
        EXPECT_GE(t, m.abs_threshold[j]);
        // The threshold is held to the memory but never pushed more than about 25 dB below its own
        // value. With t = 1e6 and a held value of 1e3, the minimum is 1e3, the floor is 3160, and
        // 3160 wins.
        const double want = std::max(std::min(t, held[static_cast<size_t>(j)]), 0.00316 * t);
        EXPECT_DOUBLE_EQ(m.line_threshold[j], want) << "line " << j << " seed " << seed;
        if (m.line_threshold[j] < t) ++held_lines;
        if (0.00316 * t > held[static_cast<size_t>(j)]) ++floored_lines;
    }
    // Both counts must be above 0, or the comparison would pass without either limit having acted.
    EXPECT_GT(held_lines, 0) << "seed " << seed;
    EXPECT_GT(floored_lines, 0) << "seed " << seed;

    // Layer II applies neither limit.
    auto enc2 = make_encoder(44100, 2);
    std::mt19937 rng2(seed);
    // The same quiet-then-loud order that triggers the limits in Layer I. Layer II still writes
    // the memory, but the line threshold must equal the unlimited value.
    analyse(*enc2, std::vector<int16_t>(1152, 0), 0, 2);
    analyse(*enc2, noise(rng2, 1152, 30000), 0, 2);
    for (int j = 0; j < LINES; ++j)
        EXPECT_EQ(enc2->model2.line_threshold[j], enc2->model2.prev_threshold[0][j] / 32);
}

TEST(Model2Analysis, SlotsTurnPerBlockAndAreSharedByTheChannels) {
    const std::vector<int16_t> pcm2(1152, 1000);
    auto enc = make_encoder(44100, 2);
    analyse(*enc, pcm2, 0, 2);
    EXPECT_EQ(enc->model2.slot_new, 0); // two turns per Layer II call
    EXPECT_EQ(enc->model2.slot_old, 1);

    auto l1 = make_encoder(44100, 1);
    const std::vector<int16_t> pcm1(448, 1000);
    analyse(*l1, pcm1, 0, 1);
    EXPECT_EQ(l1->model2.slot_new, 1);
    analyse(*l1, pcm1, 1, 1);
    EXPECT_EQ(l1->model2.slot_new, 1); // channel 1 shares channel 0's turn
    EXPECT_EQ(l1->model2.slot_old, 0);
    for (int ch = 0; ch < 2; ++ch) {
        // The block was written to slot 1, the older one, which then became the new one. Slot 0
        // still holds the zeros from set-up in both channels.
        EXPECT_GT(l1->model2.prev_magnitude[ch][1][0], 0.0) << ch;
        EXPECT_EQ(l1->model2.prev_magnitude[ch][0][0], 0.0) << ch;
    }
    analyse(*l1, pcm1, 0, 1);
    EXPECT_EQ(l1->model2.slot_new, 0);
}

TEST(Model2Analysis, ChannelsKeepTheirOwnMemories) {
    const unsigned seed = test_instance::test_seed();
    for (int layer : {1, 2}) {
        std::mt19937 rng(seed);
        const int n = layer == 1 ? 448 : 1152;
        auto stereo = make_encoder(48000, layer);
        auto mono = make_encoder(48000, layer);
        // Several frames are needed, as leakage between channels would show only once the memories
        // of an earlier frame are used.
        for (int f = 0; f < 4; ++f) {
            const auto left = noise(rng, n, 25000);
            // The right channel is about 34 dB quieter, so memories mixed up between the channels
            // would change the left result clearly.
            const auto right = noise(rng, n, 500);
            analyse(*stereo, left, 0, layer);
            // Copied before the right channel runs, so the comparison covers the left analysis
            // alone and what earlier frames left behind.
            const std::vector<double> smr0(stereo->alloc.smr[0], stereo->alloc.smr[0] + 32);
            analyse(*stereo, right, 1, layer);
            analyse(*mono, left, 0, layer);
            for (int s = 0; s < 32; ++s)
                EXPECT_EQ(smr0[static_cast<size_t>(s)], mono->alloc.smr[0][s])
                    << "layer " << layer << " frame " << f << " subband " << s << " seed " << seed;
        }
    }
}

// The frame's blocks run side by side in lanes (four in a stereo Layer II
// frame); a channel analysed alone runs in fewer. Every lane count and kernel
// form gives the same SMR and leaves the same memories, to the bit.
TEST(Model2Analysis, FramesInLanesMatchChannelsAloneInEveryForm) {
    const unsigned seed = test_instance::test_seed();
    for (int layer : {1, 2}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << " channels " << channels << " seed " << seed);
            std::mt19937 rng(seed);
            auto alone = make_encoder(44100, layer);
            std::vector<encoder_ptr> framed;
            for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
                framed.push_back(make_encoder(44100, layer));
                framed.back()->stream.frame.channels = channels;
                framed.back()->stream.frame.kernels = simd;
            }
            const int n = layer == 1 ? 448 : 1152;
            for (int f = 0; f < 4; ++f) {
                int16_t pcm[2][lyra::FRAME_PCM_SAMPLES] = {};
                for (int ch = 0; ch < channels; ++ch) {
                    const auto v = noise(rng, n, ch == 0 ? 25000 : 300 << f);
                    std::copy(v.begin(), v.end(), pcm[ch]);
                    analyse(*alone, v, ch, layer);
                }
                for (const encoder_ptr& e : framed) {
                    SCOPED_TRACE(testing::Message() << "form " << e->stream.frame.kernels->name << " frame " << f);
                    lyra::model2_analyse(e->model2, e->hartley, e->stream.frame, {pcm, e->scale.max_scalefactor},
                                         e->alloc.smr);
                    const lyra::model2_state& a = alone->model2;
                    const lyra::model2_state& m = e->model2;
                    for (int ch = 0; ch < channels; ++ch)
                        EXPECT_EQ(std::memcmp(e->alloc.smr[ch], alone->alloc.smr[ch], sizeof(double) * 32), 0)
                            << "channel " << ch;
                    EXPECT_EQ(std::memcmp(m.prev_magnitude, a.prev_magnitude, sizeof m.prev_magnitude), 0);
                    EXPECT_EQ(std::memcmp(m.prev_hartley_a, a.prev_hartley_a, sizeof m.prev_hartley_a), 0);
                    EXPECT_EQ(std::memcmp(m.prev_hartley_b, a.prev_hartley_b, sizeof m.prev_hartley_b), 0);
                    EXPECT_EQ(std::memcmp(m.prev_threshold, a.prev_threshold, sizeof m.prev_threshold), 0);
                    EXPECT_EQ(std::memcmp(m.model2_history, a.model2_history, sizeof m.model2_history), 0);
                }
            }
        }
    }
}

} // namespace

namespace {

// The threshold in quiet as a full rate's table steps it, built from the
// formula instead of model 1's grid: line j takes the value of the first grid
// line at or above line j + 1, the lines above the top grid line the ceiling.
std::vector<double> stepped_formula(const lyra::freq_record* grid, int size, int32_t rate) {
    std::vector<double> t(LINES);
    int r = 1;
    const int last = size - 2;
    for (int j = 0; j < LINES; ++j) {
        while (r <= last && grid[r].line < j + 1)
            ++r;
        t[static_cast<size_t>(j)] = r <= last ? lyra::absolute_threshold_db(grid[r].line * (rate / 1024.0)) : 96.0;
    }
    return t;
}

// The construction the half rates take reproduces each full rate's table:
// every grid value exactly (the grids hold the formula to 0.01 dB, capped at
// 68 dB), and so every line of the stepped table, but for the model's own
// departures at 48 kHz (the band below 15.75 kHz held at 68 dB, the four
// lines below the top taken as out of range), where it comes within the
// printed distance.
TEST(Model2Quiet, TheFormulaRebuildsEveryFullRateTable) {
    struct rate_case {
        int32_t rate;
        const lyra::freq_record* grid;
        int size;
        std::vector<int> departures;
    };
    std::vector<int> at48;
    for (int j = 332; j <= 335; ++j)
        at48.push_back(j);
    for (int j = 428; j <= 431; ++j)
        at48.push_back(j);
    const rate_case cases[] = {
        {32000, lyra::FREQ_TABLE_L2_32.data(), lyra::FREQ_TABLE_SIZE_L2_32, {}},
        {44100, lyra::FREQ_TABLE_L2_44.data(), lyra::FREQ_TABLE_SIZE_L2_44, {}},
        {48000, lyra::FREQ_TABLE_L2_48.data(), lyra::FREQ_TABLE_SIZE_L2_48, at48},
    };
    for (const rate_case& c : cases) {
        SCOPED_TRACE(c.rate);
        int grid_equal = 0;
        double grid_worst = 0.0;
        for (int r = 1; r + 1 < c.size; ++r) {
            const double d =
                std::fabs(lyra::absolute_threshold_db(c.grid[r].line * (c.rate / 1024.0)) - c.grid[r].hear);
            grid_worst = std::max(grid_worst, d);
            grid_equal += d < 1e-9;
        }
        std::printf("%d Hz: %d of %d grid values equal, largest difference %.4f dB\n", c.rate, grid_equal, c.size - 2,
                    grid_worst);
        EXPECT_EQ(grid_equal, c.size - 2);
        double table[LINES];
        lyra::model2_quiet_db(c.rate, table);
        const std::vector<double> built = stepped_formula(c.grid, c.size, c.rate);
        int unequal = 0;
        double worst = 0.0;
        for (int j = 0; j < LINES; ++j) {
            const bool departure = std::find(c.departures.begin(), c.departures.end(), j) != c.departures.end();
            const double d = std::fabs(built[static_cast<size_t>(j)] - table[j]);
            if (!departure) {
                EXPECT_EQ(built[static_cast<size_t>(j)], table[j]) << "line " << j;
            }
            unequal += d != 0.0;
            worst = std::max(worst, d);
        }
        EXPECT_EQ(unequal, static_cast<int>(c.departures.size()));
        std::printf("%d Hz: %d of %d lines of the table rebuilt exactly, largest difference %.2f dB\n", c.rate,
                    LINES - unequal, LINES, worst);
    }
}

// A rate without a fixed table never takes another rate's: the half rates
// (and any other rate) get the formula on their own line spacing, and their
// partitions follow that spacing too.
TEST(Model2Quiet, OtherRatesBuildTheirOwnTables) {
    for (int32_t rate : {16000, 22050, 24000, 11025}) {
        SCOPED_TRACE(rate);
        auto enc = make_encoder(rate, 2);
        const lyra::model2_state& m = enc->model2;
        EXPECT_EQ(m.model2_rate, -1);
        for (int j = 0; j < LINES; ++j) {
            const double db = lyra::absolute_threshold_db((j + 1) * (rate / 1024.0));
            EXPECT_DOUBLE_EQ(m.abs_threshold[j], std::pow(10.0, (db + ABS_OFFSET_DB) / 10.0)) << "line " << j;
        }
        for (int32_t full : {32000, 44100, 48000}) {
            auto other = make_encoder(full, 2);
            EXPECT_NE(std::memcmp(m.abs_threshold, other->model2.abs_threshold, sizeof m.abs_threshold), 0) << full;
            EXPECT_NE(std::memcmp(m.partition_lines, other->model2.partition_lines, sizeof m.partition_lines), 0)
                << full;
        }
    }
}

} // namespace
