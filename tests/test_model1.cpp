// Psychoacoustic model 1: the history and block, the tonal and non-tonal
// components, decimation, the thresholds and the SMR, step by step on set
// spectra and end to end on PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "instance_util.hpp"
#include "model1_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"
#include "reference/reference_forms.hpp"

namespace {

using test_instance::encoder_ptr;

using lyra::masker;
using lyra::model1_state;

// The level of an empty FFT line: the energy floor 1e-20 plus the 90.309 dB offset.
const double FLOOR = 10.0 * std::log10(1e-20) + 90.309;
const double EMPTY = -200.0;
const double FULL_SCALE_DB = 20.0 * std::log10(32768.0);

double power(double db) {
    return std::pow(10.0, db / 10.0);
}
double to_db(double p) {
    return 10.0 * std::log10(p);
}

using test_instance::model1_encoder;

// A flat spectrum at the floor with no line marked.
void flat(model1_state& m) {
    for (int k = 0; k < lyra::MODEL1_LINES; ++k) {
        m.line_level[k] = FLOOR;
        m.line_kind[k] = lyra::LINE_NONE;
    }
}

const lyra::freq_record& record_at(const model1_state& m, int line) {
    return m.freq_table[m.table_record[line]];
}

// The band of crit_bounds that holds line l.
int band_of(const model1_state& m, int l) {
    for (int i = 0; i + 1 < m.crit_bounds_count; ++i)
        if (l >= m.crit_bounds[i] && l < m.crit_bounds[i + 1]) return i;
    return -1;
}

// ---- history and block ----------------------------------------------------

// Each block is the 192 samples before the frame's first new sample, then the
// first N - 192 samples of the frame; the first frame starts with 192 zeros.
TEST(Model1Block, HistoryAndBlockAcrossFrames) {
    for (int layer : {1, 2}) {
        SCOPED_TRACE(layer);
        encoder_ptr enc = model1_encoder(layer, 0);
        model1_state& m = enc->model1;
        const lyra::model1_layer p = lyra::model1_layer_params(layer);
        const int n = layer == 1 ? 384 : 1152;
        const int h = layer == 1 ? 640 : 1408;
        const int nfft = layer == 1 ? 512 : 1024;
        ASSERT_EQ(p.new_samples, n);
        ASSERT_EQ(p.block, nfft);
        std::vector<int16_t> stream(4 * n);
        for (size_t t = 0; t < stream.size(); ++t)
            stream[t] = static_cast<int16_t>((t * 37) % 20000 + 1);
        int offset = 256;
        for (int frame = 0; frame < 4; ++frame) {
            lyra::model1_take_block(m, p, 1, stream.data() + frame * n);
            offset = (offset + n) % h;
            ASSERT_EQ(m.history_offset[1], offset);
            EXPECT_EQ(m.history_offset[0], 256); // the other channel's history is its own
            for (int i = 0; i < nfft; ++i) {
                const long t = static_cast<long>(frame) * n - 192 + i;
                const double expected = t < 0 ? 0.0 : stream[static_cast<size_t>(t)] / 32768.0;
                ASSERT_EQ(m.sample[i], expected) << "frame " << frame << " i " << i;
            }
        }
    }
}

TEST(Model1Steps, SubbandLevelIsPowerSumOfLines) {
    double lines[512];
    for (int k = 0; k < 512; ++k)
        lines[k] = FLOOR;
    lines[35] = 60.0; // subband 2 in Layer II, subband 4 in Layer I
    lines[36] = 60.0;
    double levels[32];
    lyra::model1_subband_levels_reference(lines, 16, levels);
    EXPECT_NEAR(levels[2], to_db(1e-20 + 2 * power(60.0) + 14 * power(FLOOR)), 1e-9);
    EXPECT_NEAR(levels[0], to_db(1e-20 + 16 * power(FLOOR)), 1e-9);
    lyra::model1_subband_levels_reference(lines, 8, levels);
    EXPECT_NEAR(levels[4], to_db(1e-20 + 2 * power(60.0) + 6 * power(FLOOR)), 1e-9);
    EXPECT_NEAR(levels[2], to_db(1e-20 + 8 * power(FLOOR)), 1e-9);

    // The shipped form sums the lines' powers, in every kernel form.
    double powers[512];
    for (int k = 0; k < 512; ++k)
        powers[k] = power(lines[k]);
    for (const lyra::kernel_table* k : test_instance::kernel_tables()) {
        SCOPED_TRACE(k->name);
        lyra::model1_subband_levels(*k, powers, 16, levels);
        EXPECT_NEAR(levels[2], to_db(1e-20 + 2 * power(60.0) + 14 * power(FLOOR)), 1e-9);
        EXPECT_NEAR(levels[0], to_db(1e-20 + 16 * power(FLOOR)), 1e-9);
        lyra::model1_subband_levels(*k, powers, 8, levels);
        EXPECT_NEAR(levels[4], to_db(1e-20 + 2 * power(60.0) + 6 * power(FLOOR)), 1e-9);
    }
}

// ---- the two forms of the component steps ---------------------------------

// The tonal and non-tonal steps in both forms: the plain ones from the
// levels alone, and the shipped ones, which read each line's power from
// m.line_power; the spectrum leaves there the powers of the levels it
// writes, here made from the levels as the case sets them (before the
// non-tonal step too: every line it sums still has its level of before the
// tonal step).
void powers_of_levels(model1_state& m) {
    for (int k = 0; k < lyra::MODEL1_LINES; ++k)
        m.line_power[k] = power(m.line_level[k]);
}
struct step_form {
    const char* name;
    void (*tonal)(model1_state& m, const lyra::model1_layer& p);
    void (*nontonal)(model1_state& m);
};
const step_form FORMS[] = {
    {"plain", [](model1_state& m, const lyra::model1_layer& p) { lyra::model1_find_tonal_reference(m, p); },
     [](model1_state& m) { lyra::model1_find_nontonal_reference(m); }},
    {"shipped",
     [](model1_state& m, const lyra::model1_layer& p) {
         powers_of_levels(m);
         lyra::model1_find_tonal(m, lyra::select_kernels(lyra::KERNELS_AUTO), p);
     },
     [](model1_state& m) {
         powers_of_levels(m); // the lines the tonal step changed are passed over
         lyra::model1_find_nontonal(m, lyra::select_kernels(lyra::KERNELS_AUTO));
     }},
};

// ---- tonal components -----------------------------------------------------

TEST(Model1Tonal, NeighbourhoodWidths) {
    const struct {
        int layer, k, run;
    } cases[] = {{2, 2, 0},    {2, 3, 2},   {2, 62, 2}, {2, 63, 3}, {2, 126, 3}, {2, 127, 6}, {2, 254, 6}, {2, 255, 12},
                 {2, 499, 12}, {2, 501, 0}, {1, 2, 0},  {1, 3, 2},  {1, 127, 6}, {1, 249, 6}, {1, 251, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(lyra::model1_run(c.layer, c.k), c.run) << c.layer << " " << c.k;
}

// A sine centred on line k: the window's main lobe on k - 1..k + 1. The
// component takes the power of the three lines and its neighbourhood is
// emptied, so the non-tonal sum of its band holds only the other lines.
TEST(Model1Tonal, SingleSineLobe) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        for (int k : {3, 40, 62, 100, 200, 300}) {
            SCOPED_TRACE(k);
            encoder_ptr enc = model1_encoder(2, 0);
            model1_state& m = enc->model1;
            flat(m);
            m.line_level[k] = 82.53;
            m.line_level[k - 1] = m.line_level[k + 1] = 76.51;
            f.tonal(m, lyra::model1_layer_params(2));
            ASSERT_EQ(m.tonal_count, 1);
            EXPECT_EQ(m.tonal_list[0].line, k);
            const double level = to_db(power(82.53) + 2 * power(76.51));
            EXPECT_NEAR(m.tonal_list[0].level, level, 1e-9);
            EXPECT_NEAR(m.line_level[k], level, 1e-9);
            EXPECT_EQ(m.line_kind[k], lyra::LINE_TONAL);
            const int run = k <= 62 ? 2 : k <= 126 ? 3 : k <= 254 ? 6 : 12;
            for (int j = 1; j <= run; ++j) {
                EXPECT_EQ(m.line_level[k - j], EMPTY) << j;
                EXPECT_EQ(m.line_level[k + j], EMPTY) << j;
            }
            EXPECT_EQ(m.line_level[k - run - 1], FLOOR);
            EXPECT_EQ(m.line_level[k + run + 1], FLOOR);

            f.nontonal(m);
            ASSERT_EQ(m.nontonal_count, m.crit_bounds_count - 1);
            const int band = band_of(m, k);
            int others = 0;
            for (int l = m.crit_bounds[band]; l < m.crit_bounds[band + 1]; ++l)
                if (std::abs(l - k) > run) ++others;
            const double expected = others ? to_db(1e-20 + others * power(FLOOR)) : EMPTY;
            EXPECT_NEAR(m.nontonal_list[band].level, expected, 1e-9);
        }
    }
}

TEST(Model1Tonal, LocalMaximumAtLineTwoNeedsNoMargin) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        encoder_ptr enc = model1_encoder(2, 0);
        model1_state& m = enc->model1;
        flat(m);
        m.line_level[1] = 10.0;
        m.line_level[2] = 30.0;
        m.line_level[3] = 29.0;
        m.line_level[4] = 28.0; // would fail the 7 dB test at any line with a neighbourhood
        f.tonal(m, lyra::model1_layer_params(2));
        ASSERT_EQ(m.tonal_count, 1);
        EXPECT_EQ(m.tonal_list[0].line, 2);
        EXPECT_NEAR(m.tonal_list[0].level, to_db(power(10.0) + power(30.0) + power(29.0)), 1e-9);
        EXPECT_EQ(m.line_level[1], 10.0); // nothing cleared
        EXPECT_EQ(m.line_level[3], 29.0);
        EXPECT_EQ(m.line_level[4], 28.0);

        // The same shape one line higher is tested and fails.
        flat(m);
        m.line_level[2] = 10.0;
        m.line_level[3] = 30.0;
        m.line_level[4] = 29.0;
        m.line_level[5] = 28.0;
        f.tonal(m, lyra::model1_layer_params(2));
        EXPECT_EQ(m.tonal_count, 0);
        EXPECT_EQ(m.line_level[3], 30.0);
        EXPECT_EQ(m.line_kind[3], lyra::LINE_NONE);
    }
}

// The 7 dB margin is inclusive, on both sides, over the whole neighbourhood.
TEST(Model1Tonal, SevenDecibelMargin) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        const struct {
            int k, side_line;
            double side_level;
            bool tonal;
        } cases[] = {
            {40, 38, 43.0, true},     {40, 38, 43.01, false}, {40, 42, 43.01, false},
            {100, 97, 43.01, false},  {100, 103, 43.0, true}, {300, 288, 43.01, false},
            {300, 312, 43.01, false}, {300, 287, 60.0, true}, // outside the neighbourhood
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.side_line);
            encoder_ptr enc = model1_encoder(2, 0);
            model1_state& m = enc->model1;
            flat(m);
            m.line_level[c.k] = 50.0;
            m.line_level[c.side_line] = c.side_level;
            f.tonal(m, lyra::model1_layer_params(2));
            bool found = false;
            for (int i = 0; i < m.tonal_count; ++i)
                found |= m.tonal_list[i].line == c.k;
            EXPECT_EQ(found, c.tonal);
            if (!c.tonal) {
                EXPECT_EQ(m.line_level[c.k], 50.0); // passed over: nothing changes
            }
        }
    }
}

// Accepted at 60 (neighbourhood 2), then at 63 (neighbourhood 3) which reaches
// back to 60: 60 leaves the list and its line is emptied, also as the first entry.
TEST(Model1Tonal, WideningNeighbourhoodReplacesPrevious) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        const struct {
            bool earlier;   // a component at line 20 before
            double level63; // 63 must be 7 dB above the merged level of 60
            std::vector<int> lines;
        } cases[] = {
            {false, 80.0, {63}},
            {true, 80.0, {20, 63}},
            {false, 65.0, {60}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.level63);
            encoder_ptr enc = model1_encoder(2, 0);
            model1_state& m = enc->model1;
            flat(m);
            if (c.earlier) m.line_level[20] = 50.0;
            m.line_level[60] = 60.0;
            m.line_level[63] = c.level63;
            f.tonal(m, lyra::model1_layer_params(2));
            ASSERT_EQ(m.tonal_count, static_cast<int>(c.lines.size()));
            for (size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_EQ(m.tonal_list[i].line, c.lines[i]);
            if (c.level63 == 80.0) {
                EXPECT_EQ(m.line_level[60], EMPTY);
                EXPECT_EQ(m.line_kind[60], lyra::LINE_NONE);
                EXPECT_EQ(m.line_kind[63], lyra::LINE_TONAL);
            }
        }
    }
}

// A local maximum inside an accepted component's upper neighbourhood is not examined.
TEST(Model1Tonal, MaximaInsideNeighbourhoodAreDropped) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        encoder_ptr enc = model1_encoder(2, 0);
        model1_state& m = enc->model1;
        flat(m);
        m.line_level[40] = 60.0;
        m.line_level[42] = 70.0; // a local maximum of the spectrum, within 40's neighbourhood
        m.line_level[43] = 0.0;
        m.line_level[20] = 60.0;
        m.line_level[21] = 59.0;
        m.line_level[22] = 53.0; // 20 is tonal: 53 = 60 - 7
        f.tonal(m, lyra::model1_layer_params(2));
        // 40 fails against 42; 42 is examined and accepted.
        ASSERT_EQ(m.tonal_count, 2);
        EXPECT_EQ(m.tonal_list[0].line, 20);
        EXPECT_EQ(m.tonal_list[1].line, 42);
        // With 40 strong enough, 42 is dropped unexamined and emptied.
        flat(m);
        m.line_level[40] = 80.0;
        m.line_level[42] = 70.0;
        f.tonal(m, lyra::model1_layer_params(2));
        ASSERT_EQ(m.tonal_count, 1);
        EXPECT_EQ(m.tonal_list[0].line, 40);
        EXPECT_EQ(m.line_level[42], EMPTY);
    }
}

// ---- non-tonal components -------------------------------------------------

// Layer II 44.1 kHz bands: 3 = lines 5..6, 4 = lines 7..9, 9 = lines 22..25.
TEST(Model1Nontonal, PositionAndLevel) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        struct set_line {
            int line;
            double level;
            int kind;
        };
        const struct {
            const char* name;
            std::vector<set_line> lines;
            int band, line;
            double level; // NAN: the power sum of the band's lines as set
        } cases[] = {
            // Energy-weighted mean: positions 0 and 1 of 4 give 0.5, the first line.
            {"weighted low", {{22, 40, 0}, {23, 40, 0}}, 9, 22, NAN},
            {"weighted high", {{24, 40, 0}, {25, 40, 0}}, 9, 24, NAN},
            {"all four", {{22, 40, 0}, {23, 40, 0}, {24, 40, 0}, {25, 40, 0}}, 9, 23, NAN},
            // Empty band: -200 at the middle line.
            {"empty", {{7, EMPTY, 0}, {8, EMPTY, 0}, {9, EMPTY, 0}}, 4, 8, EMPTY},
            // The middle line is tonal: one line down, the tonal level is not counted.
            {"middle tonal", {{5, EMPTY, 0}, {6, 60, 1}}, 3, 5, EMPTY},
            // The middle line and the next are tonal: one line up.
            {"middle and next tonal", {{7, EMPTY, 0}, {8, 60, 1}, {9, 60, 1}}, 4, 9, EMPTY},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            encoder_ptr enc = model1_encoder(2, 0);
            model1_state& m = enc->model1;
            flat(m);
            for (const set_line& s : c.lines) {
                m.line_level[s.line] = s.level;
                m.line_kind[s.line] = s.kind ? lyra::LINE_TONAL : lyra::LINE_NONE;
            }
            std::vector<int> emptied;
            for (int l = m.crit_bounds[c.band]; l < m.crit_bounds[c.band + 1]; ++l)
                if (m.line_kind[l] != lyra::LINE_TONAL) emptied.push_back(l);
            double sum = 1e-20;
            for (int l = m.crit_bounds[c.band]; l < m.crit_bounds[c.band + 1]; ++l)
                if (m.line_kind[l] != lyra::LINE_TONAL && m.line_level[l] != EMPTY) sum += power(m.line_level[l]);
            f.nontonal(m);
            ASSERT_EQ(m.nontonal_count, 26);
            const masker& nt = m.nontonal_list[c.band];
            EXPECT_EQ(nt.line, c.line);
            EXPECT_NEAR(nt.level, std::isnan(c.level) ? to_db(sum) : c.level, 1e-9);
            EXPECT_EQ(m.line_kind[nt.line], lyra::LINE_NONTONAL);
            for (int l : emptied)
                EXPECT_EQ(m.line_level[l], EMPTY) << l;
        }
    }
}

// A band emptied by a tonal component yields a -200 dB component; decimation removes it.
TEST(Model1Nontonal, EmptiedBandIsDecimated) {
    for (const step_form& f : FORMS) {
        SCOPED_TRACE(f.name);
        encoder_ptr enc = model1_encoder(2, 0);
        model1_state& m = enc->model1;
        flat(m);
        m.line_level[7] = 60.0; // clears lines 5, 6, 8 and 9: bands 3 and 4 have nothing left
        for (int l = 22; l < 26; ++l)
            m.line_level[l] = 40.0; // not tonal (the 7 dB test fails)
        f.tonal(m, lyra::model1_layer_params(2));
        ASSERT_EQ(m.tonal_count, 1);
        f.nontonal(m);
        EXPECT_EQ(m.nontonal_list[3].level, EMPTY);
        EXPECT_EQ(m.nontonal_list[3].line, 6);
        EXPECT_EQ(m.nontonal_list[4].level, EMPTY);
        EXPECT_EQ(m.nontonal_list[4].line, 8);
        lyra::model1_decimate(m);
        ASSERT_EQ(m.nontonal_count, 1); // every other band is below the threshold in quiet
        EXPECT_EQ(m.nontonal_list[0].line, 23);
        ASSERT_EQ(m.tonal_count, 1);
        EXPECT_EQ(m.tonal_list[0].line, 7);
    }
}

// ---- decimation -----------------------------------------------------------

// A line below the top line reads the record of the next grid line above it.
// Layer II 44.1 kHz, bark as read: 80 16.547, 82 16.685, 84 16.820, 86 16.951,
// 88 17.079, 90 17.205, 110 18.331, 118 18.731.
TEST(Model1Decimate, CloseTonalComponents) {
    const struct {
        const char* name;
        std::vector<masker> in;
        std::vector<int> out;
    } cases[] = {
        {"0.4 Bark, equal: lower stays", {{110, 50.0}, {118, 50.0}}, {110}},
        {"0.4 Bark, upper stronger", {{110, 50.0}, {118, 50.5}}, {118}},
        {"0.394 Bark, lower stronger", {{82, 51.0}, {88, 50.0}}, {82}},
        {"0.658 Bark apart", {{80, 50.0}, {90, 50.0}}, {80, 90}},
        {"the winner moves on", {{82, 50.0}, {86, 52.0}, {90, 51.0}}, {86}},
        {"the survivor is compared on", {{80, 60.0}, {84, 50.0}, {88, 50.0}}, {80, 88}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        encoder_ptr enc = model1_encoder(2, 0);
        model1_state& m = enc->model1;
        ASSERT_NEAR(record_at(m, 118).bark - record_at(m, 110).bark, 0.4, 1e-9);
        m.tonal_count = static_cast<int32_t>(c.in.size());
        for (size_t i = 0; i < c.in.size(); ++i)
            m.tonal_list[i] = c.in[i];
        m.nontonal_count = 0;
        lyra::model1_decimate(m);
        ASSERT_EQ(m.tonal_count, static_cast<int32_t>(c.out.size()));
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(m.tonal_list[i].line, c.out[i]);
    }
}

// A component stays when its level reaches the threshold in quiet of its line.
TEST(Model1Decimate, ThresholdInQuietIsStrict) {
    encoder_ptr enc = model1_encoder(2, 0);
    model1_state& m = enc->model1;
    EXPECT_EQ(record_at(m, 1).hear, 25.87); // line 1 reads the record of line 2
    m.tonal_count = 3;
    m.tonal_list[0] = {1, 25.87};
    m.tonal_list[1] = {40, record_at(m, 40).hear - 1e-9};
    m.tonal_list[2] = {200, record_at(m, 200).hear};
    m.nontonal_count = 4;
    m.nontonal_list[0] = {2, record_at(m, 2).hear};
    m.nontonal_list[1] = {3, record_at(m, 3).hear - 0.01};
    m.nontonal_list[2] = {8, EMPTY};
    m.nontonal_list[3] = {480, 0.0}; // above the top line: record 0, threshold 0
    lyra::model1_decimate(m);
    ASSERT_EQ(m.tonal_count, 2);
    EXPECT_EQ(m.tonal_list[0].line, 1);
    EXPECT_EQ(m.tonal_list[1].line, 200);
    ASSERT_EQ(m.nontonal_count, 2);
    EXPECT_EQ(m.nontonal_list[0].line, 2);
    EXPECT_EQ(m.nontonal_list[1].line, 480);
}

// Above the top line the critical band rate reads 0, below every component:
// a component there is compared with (and here loses to) the one before it.
TEST(Model1Decimate, ComponentAboveTopLineReadsBarkZero) {
    encoder_ptr enc = model1_encoder(2, 0);
    model1_state& m = enc->model1;
    m.tonal_count = 2;
    m.tonal_list[0] = {100, 40.0};
    m.tonal_list[1] = {480, 30.0};
    m.nontonal_count = 0;
    lyra::model1_decimate(m);
    ASSERT_EQ(m.tonal_count, 1);
    EXPECT_EQ(m.tonal_list[0].line, 100);
}

// ---- thresholds -------------------------------------------------------------

// The masking function and index, written out from their definitions.
double vf(double dz, double x) {
    if (dz >= -3 && dz < -1) return 17 * (dz + 1) - (0.4 * x + 6);
    if (dz >= -1 && dz < 0) return (0.4 * x + 6) * dz;
    if (dz >= 0 && dz < 1) return -17 * dz;
    return -(dz - 1) * (17 - 0.15 * x) - 17;
}

TEST(Model1Threshold, MaskFunction) {
    const struct {
        double dz, x, value;
    } cases[] = {
        {-3.0, 50.0, -34.0 - 26.0},
        {-1.5, 60.0, -8.5 - 30.0},
        {-1.0, 60.0, -30.0},
        {-0.5, 40.0, -11.0},
        {0.0, 40.0, 0.0},
        {0.5, 40.0, -8.5},
        {1.0, 40.0, -17.0},
        {3.0, 40.0, -2 * 11.0 - 17.0},
        {7.99, 0.0, -6.99 * 17.0 - 17.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(lyra::model1_mask_function(c.dz, c.x), c.value, 1e-9) << c.dz;
}

TEST(Model1Threshold, GlobalThresholdOfOneToneAndOneNoise) {
    encoder_ptr enc = model1_encoder(2, 0);
    model1_state& m = enc->model1;
    m.tonal_count = 1;
    m.tonal_list[0] = {78, 70.0};
    m.nontonal_count = 1;
    m.nontonal_list[0] = {20, 55.0};
    lyra::model1_global_threshold(m, *enc->stream.frame.kernels, 80);
    const double zt = record_at(m, 78).bark;
    const double zn = record_at(m, 20).bark;
    int masked = 0;
    for (int r = 1; r + 1 < m.freq_table_size; ++r) {
        const double z = m.freq_table[r].bark;
        double g = power(EMPTY);
        if (z - zt >= -3 && z - zt < 8) g += power(70.0 - 0.275 * zt - 1.525 - 4.5 + vf(z - zt, 70.0));
        if (z - zn >= -3 && z - zn < 8) g += power(55.0 - 0.175 * zn - 1.525 - 0.5 + vf(z - zn, 55.0));
        const double expected = to_db(power(m.freq_table[r].hear) + g);
        EXPECT_NEAR(m.global_threshold[r], expected, 1e-9) << "record " << r;
        if (expected > m.freq_table[r].hear + 1.0) ++masked;
    }
    EXPECT_GT(masked, 10);
}

// ---- whole frames -----------------------------------------------------------

void run_frame(audio_encoder& enc, const std::vector<std::vector<int16_t>>& pcm, int frame, int n) {
    for (size_t ch = 0; ch < pcm.size(); ++ch)
        for (int i = 0; i < n; ++i)
            enc.gather.frame_pcm[ch][i] = pcm[ch][static_cast<size_t>(frame * n + i)];
    lyra::model1_analyse(enc.model1, enc.spectrum, enc.stream.frame, {enc.gather.frame_pcm, enc.scale.max_scalefactor},
                         enc.alloc.smr);
}

// The minimum over each subband's records of a threshold given per record.
double subband_min(const model1_state& m, int subband, int lines_per_subband, const double* per_record) {
    double low = INFINITY;
    for (int r = 1; r + 1 < m.freq_table_size; ++r)
        if (m.freq_table[r].line / lines_per_subband == subband) low = std::min(low, per_record[r]);
    return low;
}

// Digital silence: no components, the global threshold is the threshold in
// quiet, and Layer II leaves the SMR above sblimit alone.
TEST(Model1Frame, DigitalSilence) {
    encoder_ptr enc = model1_encoder(2, 0, 2, 9); // 160 kbit/s stereo: 80 per channel
    model1_state& m = enc->model1;
    for (auto& row : enc->alloc.smr)
        for (double& v : row)
            v = 1234.0;
    const std::vector<std::vector<int16_t>> pcm(2, std::vector<int16_t>(1152));
    run_frame(*enc, pcm, 0, 1152);
    EXPECT_EQ(m.tonal_count, 0);
    EXPECT_EQ(m.nontonal_count, 0);
    double hear[lyra::MODEL1_MAX_RECORDS];
    for (int r = 1; r + 1 < m.freq_table_size; ++r) {
        hear[r] = m.freq_table[r].hear;
        EXPECT_NEAR(m.global_threshold[r], hear[r], 1e-12) << r;
    }
    for (int k = 0; k < 512; ++k)
        EXPECT_NEAR(m.line_level[k], k >= 1 && k < 464 ? EMPTY : FLOOR, 1e-9) << k;
    const double level = to_db(1e-20 + 16 * power(FLOOR));
    for (int ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < 27; ++n)
            EXPECT_NEAR(enc->alloc.smr[ch][n], level - subband_min(m, n, 16, hear), 1e-6) << ch << " " << n;
        for (int n = 27; n < 32; ++n)
            EXPECT_EQ(enc->alloc.smr[ch][n], 1234.0);
    }
}

// The threshold in quiet drops by 12 dB from 96 kbit/s per channel.
TEST(Model1Frame, BitrateOffset) {
    const struct {
        int layer, channels, index;
        double offset;
    } cases[] = {
        {2, 2, 10, 12.0}, // 192 stereo: 96
        {2, 2, 9, 0.0},   // 160 stereo: 80
        {2, 1, 6, 12.0},  // 96 mono
        {2, 1, 5, 0.0},   // 80 mono
        {1, 2, 6, 12.0},  // Layer I 192 stereo
        {1, 2, 5, 0.0},   // Layer I 160 stereo
        {2, 1, 0, 0.0},   // free format: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layer << " " << c.channels << " " << c.index);
        encoder_ptr enc = model1_encoder(c.layer, 0, c.channels, c.index);
        const int n = c.layer == 1 ? 384 : 1152;
        run_frame(*enc, std::vector<std::vector<int16_t>>(c.channels, std::vector<int16_t>(n)), 0, n);
        const model1_state& m = enc->model1;
        for (int r = 1; r + 1 < m.freq_table_size; ++r)
            ASSERT_NEAR(m.global_threshold[r], to_db(power(m.freq_table[r].hear - c.offset) + power(EMPTY)), 1e-9) << r;
    }
}

// Layer I subbands above the table's top line take the trailing zero record:
// a minimum threshold of 0 dB, so their SMR is their level.
TEST(Model1Frame, SubbandsAboveTopLine) {
    const struct { int code, first_empty; } cases[] = {{1, 28}, {0, 30}, {2, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        encoder_ptr enc = model1_encoder(1, c.code, 1, 2); // 64 kbit/s
        for (int n = 0; n < 32; ++n)
            enc->scale.max_scalefactor[0][n] = n == 31 ? 1.0 : 0.0;
        run_frame(*enc, {std::vector<int16_t>(384)}, 0, 384);
        const model1_state& m = enc->model1;
        double hear[lyra::MODEL1_MAX_RECORDS];
        for (int r = 1; r + 1 < m.freq_table_size; ++r)
            hear[r] = m.freq_table[r].hear;
        for (int n = 0; n < 32; ++n) {
            if (n >= c.first_empty) {
                EXPECT_EQ(m.min_threshold[n], 0.0) << n;
            } else {
                EXPECT_NEAR(m.min_threshold[n], subband_min(m, n, 8, hear), 1e-9) << n;
            }
            const double level = n == 31 ? FULL_SCALE_DB - 10.0 : m.subband_level[n];
            EXPECT_NEAR(enc->alloc.smr[0][n], level - m.min_threshold[n], 1e-9) << n;
        }
    }
}

TEST(Model1Frame, ScalefactorBoundsSubbandLevel) {
    encoder_ptr enc = model1_encoder(2, 1, 1, 9, 27);
    enc->scale.max_scalefactor[0][0] = 1.0;           // 20 log10(32768) - 10 dB
    enc->scale.max_scalefactor[0][1] = 1.0 / 32768.0; // -10 dB
    run_frame(*enc, {std::vector<int16_t>(1152)}, 0, 1152);
    const model1_state& m = enc->model1;
    EXPECT_NEAR(enc->alloc.smr[0][0], FULL_SCALE_DB - 10.0 - m.min_threshold[0], 1e-9);
    EXPECT_NEAR(enc->alloc.smr[0][1], -10.0 - m.min_threshold[1], 1e-9);
    EXPECT_NEAR(enc->alloc.smr[0][2], m.subband_level[2] - m.min_threshold[2], 1e-9);
}

// A half-scale sine at line k of the Layer II grid (and k/2 of the Layer I
// grid, the same frequency): from the second frame on, the block is all sine
// and the component is the power sum of the window's main lobe, 6 dB below
// full scale's 82.53 and 76.51 dB.
std::vector<int16_t> sine(int k, int nfft, size_t count) {
    std::vector<int16_t> v(count);
    for (size_t t = 0; t < count; ++t)
        v[t] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * k * static_cast<double>(t) / nfft)));
    return v;
}

TEST(Model1Frame, SineGivesOneStrongTonalComponent) {
    for (int layer : {1, 2}) {
        SCOPED_TRACE(layer);
        const int n = layer == 1 ? 384 : 1152;
        const int k = layer == 1 ? 20 : 40;
        encoder_ptr enc = model1_encoder(layer, 0);
        const std::vector<std::vector<int16_t>> pcm = {sine(k, layer == 1 ? 512 : 1024, 3 * n)};
        for (int frame = 0; frame < 3; ++frame) {
            run_frame(*enc, pcm, frame, n);
            if (frame == 0) continue;
            const model1_state& m = enc->model1;
            int found = 0;
            for (int i = 0; i < m.tonal_count; ++i) {
                if (m.tonal_list[i].line != k) continue;
                ++found;
                const double half = -20.0 * std::log10(2.0);
                EXPECT_NEAR(m.tonal_list[i].level, to_db(power(82.53 + half) + 2 * power(76.51 + half)), 0.05);
            }
            EXPECT_EQ(found, 1) << "frame " << frame;
            EXPECT_GT(enc->alloc.smr[0][k / (layer == 1 ? 8 : 16)], 40.0);
        }
    }
}

// Each channel has its own history: a stereo stream of a sine and silence
// gives per channel what two mono streams of the same bitrate per channel give.
TEST(Model1Frame, ChannelsAreIndependent) {
    for (int layer : {1, 2}) {
        SCOPED_TRACE(layer);
        const int n = layer == 1 ? 384 : 1152;
        // 80 kbit/s per channel in each instance.
        encoder_ptr stereo = model1_encoder(layer, 0, 2, layer == 1 ? 5 : 9);
        encoder_ptr tone = model1_encoder(layer, 0, 1, layer == 1 ? 2 : 5);
        encoder_ptr quiet = model1_encoder(layer, 0, 1, layer == 1 ? 2 : 5);
        const std::vector<int16_t> s = sine(layer == 1 ? 20 : 40, layer == 1 ? 512 : 1024, 3 * n);
        const std::vector<int16_t> z(3 * n);
        for (int frame = 0; frame < 3; ++frame) {
            run_frame(*stereo, {s, z}, frame, n);
            run_frame(*tone, {s}, frame, n);
            run_frame(*quiet, {z}, frame, n);
            const int subbands = layer == 1 ? 32 : 27;
            for (int b = 0; b < subbands; ++b) {
                EXPECT_EQ(stereo->alloc.smr[0][b], tone->alloc.smr[0][b]) << frame << " " << b;
                EXPECT_EQ(stereo->alloc.smr[1][b], quiet->alloc.smr[0][b]) << frame << " " << b;
            }
        }
    }
}

} // namespace
