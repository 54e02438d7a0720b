// The constant tables of psychoacoustic model 1 (every record against the
// formulas it is built from) and the stream start of the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "instance_util.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/model1.hpp"
#include "tables/model1_tables.hpp"

namespace {

using test_instance::encoder_ptr;

using lyra::freq_record;
using lyra::model1_table_set;

// One expected table set per row. code picks the table through model1_tables_for or the stream
// header, while khz feeds the formulas, so the two must name the same rate. top_line ends both the
// line grid and the critical band boundaries.
struct table_case {
    const char* name;
    int layer;
    int code; // header sampling_frequency code
    double khz;
    int top_line;
    int size;   // R + 2
    int bounds; // critical band boundaries
};

const table_case TABLES[] = {
    {"L1 44.1", 1, 0, 44.1, 232, 108, 25}, {"L1 48", 1, 1, 48.0, 216, 104, 26}, {"L1 32", 1, 2, 32.0, 240, 110, 24},
    {"L2 44.1", 2, 0, 44.1, 464, 132, 27}, {"L2 48", 2, 1, 48.0, 432, 128, 27}, {"L2 32", 2, 2, 32.0, 480, 134, 25},
};

// Critical band rate, unrounded, for a frequency in kHz (not Hz). The caller rounds it to the
// three decimals the tables hold.
double bark_of(double khz) {
    return 13.0 * std::atan(0.76 * khz) + 3.5 * std::atan((khz / 7.5) * (khz / 7.5));
}

// Threshold in quiet in dB, with neither cap nor rounding applied. The frequency must be above 0,
// since the negative power grows without bound there; grid lines start at 1, so the tests keep to
// that. The exponential term makes the dip near 3.3 kHz and the fourth power the steep rise at the
// top.
double quiet_of(double khz) {
    return 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) + 0.001 * std::pow(khz, 4.0);
}

// The line grid, written out from its description rather than from the table.
std::vector<int> grid(int layer, int top) {
    std::vector<int> g;
    for (int l = 1; l <= 48; ++l)
        g.push_back(l);
    for (int l = 50; l <= 96; l += 2)
        g.push_back(l);
    if (layer == 1) {
        for (int l = 100; l <= top; l += 4)
            g.push_back(l);
    } else {
        // Layer II keeps the step of 4 up to 192 and then goes to 8. At 44.1 kHz that gives 48 +
        // 24 + 24 + 34 = 130 lines, the last being 200 + 33 * 8 = 464.
        for (int l = 100; l <= 192; l += 4)
            g.push_back(l);
        for (int l = 200; l <= top; l += 8)
            g.push_back(l);
    }
    return g;
}

// Searches between the two zero records, so a line off the grid gives null. The result points into
// the table that t refers to, not into t itself, which is why a caller may pass a temporary set
// and keep the pointer.
const freq_record* find_line(const model1_table_set& t, int line) {
    for (int r = 1; r + 1 < t.freq_table_size; ++r)
        if (t.freq_table[r].line == line) return &t.freq_table[r];
    return nullptr;
}

TEST(Model1Tables, SizesGridAndZeroRecords) {
    for (const table_case& c : TABLES) {
        SCOPED_TRACE(c.name);
        const model1_table_set t = lyra::model1_tables_for(c.layer, c.code);
        // The sizes are asserted, not just expected, because the loops below index the table and
        // the grid by them.
        ASSERT_EQ(t.freq_table_size, c.size);
        const std::vector<int> g = grid(c.layer, c.top_line);
        ASSERT_EQ(static_cast<int>(g.size()), c.size - 2);
        ASSERT_EQ(g.back(), c.top_line);
        for (int r : {0, c.size - 1}) {
            EXPECT_EQ(t.freq_table[r].line, 0);
            EXPECT_EQ(t.freq_table[r].bark, 0.0);
            EXPECT_EQ(t.freq_table[r].hear, 0.0);
        }
        // Record r holds grid entry r - 1, as record 0 is the leading zero record.
        for (int r = 1; r <= c.size - 2; ++r)
            EXPECT_EQ(t.freq_table[r].line, g[r - 1]) << "record " << r;
    }
}

// bark = z(f) rounded to 0.001, hear = min(T(f), 68) rounded to 0.01, for
// f = line * fs / N; the one row that holds z cut instead of rounded is the
// only deviation.
TEST(Model1Tables, EveryRecordFollowsTheFormulas) {
    int deviations = 0;
    for (const table_case& c : TABLES) {
        SCOPED_TRACE(c.name);
        const model1_table_set t = lyra::model1_tables_for(c.layer, c.code);
        const double n = c.layer == 1 ? 512.0 : 1024.0;
        for (int r = 1; r <= c.size - 2; ++r) {
            const freq_record& rec = t.freq_table[r];
            const double khz = rec.line * c.khz / n;
            const double z = bark_of(khz);
            const double hear = std::round(std::min(quiet_of(khz), 68.0) * 100.0) / 100.0;
            EXPECT_NEAR(rec.hear, hear, 1e-9) << "line " << rec.line;
            // The tolerance only absorbs floating-point noise; a record off by one unit in its
            // third decimal is counted as a deviation.
            if (std::fabs(rec.bark - std::round(z * 1000.0) / 1000.0) > 1e-9) {
                ++deviations;
                EXPECT_TRUE(c.layer == 2 && c.code == 0 && rec.line == 50) << "line " << rec.line;
                EXPECT_NEAR(rec.bark, std::floor(z * 1000.0) / 1000.0, 1e-9);
                EXPECT_NEAR(rec.bark, 13.577, 1e-12);
            }
        }
    }
    // Exactly one, so the test also fails if the cut value is replaced by the rounded 13.578.
    EXPECT_EQ(deviations, 1);
}

TEST(Model1Tables, TellingRows) {
    struct row {
        int layer, code, line;
        double bark, hear;
    };
    // Literal values, independent of the formula code above: a mistake made alike in bark_of or
    // quiet_of and in the tables would still show here.
    const row rows[] = {
        {2, 2, 1, 0.309, 58.23},    {2, 2, 2, 0.617, 33.44},   {2, 2, 360, 22.941, 16.54}, {2, 2, 392, 23.272, 23.01},
        {2, 2, 480, 23.923, 51.04}, {2, 0, 1, 0.425, 45.05},   {2, 0, 78, 16.260, -4.98},  {2, 0, 50, 13.577, -0.96},
        {1, 0, 1, 0.850, 25.87},    {1, 0, 25, 13.578, -0.96}, {1, 0, 232, 24.574, 68.00}, {1, 1, 1, 0.925, 24.17},
        {1, 1, 216, 24.597, 68.00}, {1, 2, 1, 0.617, 33.44},   {1, 2, 240, 23.923, 51.04},
    };
    for (const row& w : rows) {
        const freq_record* rec = find_line(lyra::model1_tables_for(w.layer, w.code), w.line);
        ASSERT_NE(rec, nullptr) << "layer " << w.layer << " code " << w.code << " line " << w.line;
        EXPECT_DOUBLE_EQ(rec->bark, w.bark) << "line " << w.line;
        EXPECT_DOUBLE_EQ(rec->hear, w.hear) << "line " << w.line;
    }

    // Layer II 44.1 kHz: line 78 holds the smallest threshold, and from line
    // 376 upwards the threshold sits at its cap.
    const model1_table_set t = lyra::model1_tables_for(2, 0);
    for (int r = 1; r + 1 < t.freq_table_size; ++r) {
        EXPECT_GE(t.freq_table[r].hear, -4.98) << "line " << t.freq_table[r].line;
        if (t.freq_table[r].line >= 376) {
            EXPECT_EQ(t.freq_table[r].hear, 68.0);
        } else {
            EXPECT_LT(t.freq_table[r].hear, 68.0);
        }
    }

    // Layer II 32 kHz around 11 and 12 kHz.
    const model1_table_set t32 = lyra::model1_tables_for(2, 2);
    for (int line : {344, 352, 360, 368, 376, 384, 392, 400})
        EXPECT_NE(find_line(t32, line), nullptr) << line;
    EXPECT_EQ(find_line(t32, 356), nullptr);
}

// A Layer I record for line k is the Layer II record for line 2k at the same
// rate, except the one cut bark value.
TEST(Model1Tables, LayerOneRecordsAreLayerTwoRecordsAtDoubleLine) {
    for (int code = 0; code < 3; ++code) {
        SCOPED_TRACE(code);
        const model1_table_set l1 = lyra::model1_tables_for(1, code);
        const model1_table_set l2 = lyra::model1_tables_for(2, code);
        for (int r = 1; r + 1 < l1.freq_table_size; ++r) {
            const freq_record& a = l1.freq_table[r];
            const freq_record* b = find_line(l2, 2 * a.line);
            ASSERT_NE(b, nullptr) << "line " << a.line;
            EXPECT_EQ(a.hear, b->hear) << "line " << a.line;
            if (code == 0 && a.line == 25) {
                EXPECT_EQ(a.bark, 13.578);
                EXPECT_EQ(b->bark, 13.577);
            } else {
                EXPECT_EQ(a.bark, b->bark) << "line " << a.line;
            }
        }
    }
}

TEST(Model1Tables, CriticalBandBoundaries) {
    for (const table_case& c : TABLES) {
        SCOPED_TRACE(c.name);
        const model1_table_set t = lyra::model1_tables_for(c.layer, c.code);
        ASSERT_EQ(t.crit_bounds_count, c.bounds);
        EXPECT_LE(t.crit_bounds_count, lyra::CRIT_BOUNDS_MAX_COUNT);
        EXPECT_EQ(t.crit_bounds[0], 1);
        EXPECT_EQ(t.crit_bounds[c.bounds - 1], c.top_line);
        // Strictly rising, so no two neighbouring boundaries coincide and leave a band without
        // width.
        for (int i = 1; i < c.bounds; ++i)
            EXPECT_LT(t.crit_bounds[i - 1], t.crit_bounds[i]);
    }
    const model1_table_set l2 = lyra::model1_tables_for(2, 0);
    const int l2_44[] = {1,  2,  3,  5,  7,  10,  13,  16,  19,  22,  26,  30,  35, 40,
                         46, 54, 64, 76, 90, 104, 124, 148, 176, 216, 264, 360, 464};
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(l2.crit_bounds[i], l2_44[i]) << i;
}

TEST(Model1Tables, LookupByLayerAndCode) {
    // These compare addresses, not contents: the lookup has to hand out the constant arrays
    // themselves.
    EXPECT_EQ(lyra::model1_tables_for(1, 0).freq_table, lyra::FREQ_TABLE_L1_44.data());
    EXPECT_EQ(lyra::model1_tables_for(1, 1).freq_table, lyra::FREQ_TABLE_L1_48.data());
    EXPECT_EQ(lyra::model1_tables_for(1, 2).crit_bounds, lyra::CRIT_BOUNDS_L1_32.data());
    EXPECT_EQ(lyra::model1_tables_for(2, 0).freq_table, lyra::FREQ_TABLE_L2_44.data());
    EXPECT_EQ(lyra::model1_tables_for(2, 1).crit_bounds, lyra::CRIT_BOUNDS_L2_48.data());
    EXPECT_EQ(lyra::model1_tables_for(2, 2).freq_table, lyra::FREQ_TABLE_L2_32.data());
    // Any layer but 1 is Layer II; the reserved code falls back to 44.1 kHz.
    EXPECT_EQ(lyra::model1_tables_for(3, 1).freq_table, lyra::FREQ_TABLE_L2_48.data());
    EXPECT_EQ(lyra::model1_tables_for(2, 3).freq_table, lyra::FREQ_TABLE_L2_44.data());
}

// ---- set-up --------------------------------------------------------------

encoder_ptr set_up(int layer, int code) {
    // The layer and rate code must be in the header before model1_setup runs, since the call takes
    // neither as an argument.
    encoder_ptr enc = test_instance::zeroed_encoder();
    enc->stream.header.layer = layer;
    enc->stream.header.sampling_frequency = code;
    lyra::model1_setup(enc->model1, enc->stream.frame);
    return enc;
}

TEST(Model1Setup, TableRecordEdgesLayerTwo44) {
    const encoder_ptr enc = set_up(2, 0);
    const lyra::model1_state& m = enc->model1;
    EXPECT_EQ(m.freq_table, lyra::FREQ_TABLE_L2_44.data());
    EXPECT_EQ(m.freq_table_size, 132);
    EXPECT_EQ(m.crit_bounds, lyra::CRIT_BOUNDS_L2_44.data());
    EXPECT_EQ(m.crit_bounds_count, 27);
    const struct {
        int line, record;
    } cases[] = {{0, 1},     {1, 2},     {48, 49}, {49, 49}, {50, 50}, {51, 50},
                 {463, 130}, {464, 130}, {465, 0}, {480, 0}, {511, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(m.table_record[c.line], c.record) << "line " << c.line;
    EXPECT_EQ(m.freq_table[m.table_record[49]].line, 50);
    EXPECT_EQ(m.freq_table[m.table_record[51]].line, 52);
    // A component above the top line reads critical band rate 0 and threshold in quiet 0.
    EXPECT_EQ(m.freq_table[m.table_record[480]].bark, 0.0);
    EXPECT_EQ(m.freq_table[m.table_record[480]].hear, 0.0);
}

// Every table: a line below the top line belongs to the record of the
// smallest grid line above it, the top line to its own record and lines above
// it to record 0; the map is set even on an instance that held other values.
TEST(Model1Setup, TableRecordRuleEveryTable) {
    for (const table_case& c : TABLES) {
        SCOPED_TRACE(c.name);
        encoder_ptr enc = test_instance::zeroed_encoder();
        // A nonzero fill, so that the zeros expected above the top line must have been written by
        // the set-up and not left over from a zeroed instance.
        for (int32_t& r : enc->model1.table_record)
            r = 77;
        enc->stream.header.layer = c.layer;
        enc->stream.header.sampling_frequency = c.code;
        lyra::model1_setup(enc->model1, enc->stream.frame);
        const lyra::model1_state& m = enc->model1;
        ASSERT_EQ(m.freq_table_size, c.size);
        const std::vector<int> g = grid(c.layer, c.top_line);
        const int lines = c.layer == 1 ? 256 : 512;
        for (int line = 0; line < lines; ++line) {
            // Stays 0 for lines above the top, where neither branch below applies.
            int expected = 0;
            if (line == c.top_line) expected = static_cast<int>(g.size());
            for (size_t i = 0; i < g.size() && line < c.top_line; ++i)
                if (g[i] > line) {
                    expected = static_cast<int>(i) + 1;
                    break;
                }
            ASSERT_EQ(m.table_record[line], expected) << "line " << line;
        }
    }
}

TEST(Model1Setup, ClearsHistoryAndSetsOffsets) {
    for (int layer : {1, 2}) {
        encoder_ptr enc = test_instance::zeroed_encoder();
        for (auto& row : enc->model1.model1_history)
            for (double& v : row)
                v = 0.5;
        // Two different stale offsets, both unlike the expected 256, so each channel must really
        // be reset.
        enc->model1.history_offset[0] = 5;
        enc->model1.history_offset[1] = 900;
        enc->stream.header.layer = layer;
        enc->stream.header.sampling_frequency = 1;
        lyra::model1_setup(enc->model1, enc->stream.frame);
        // The part of the history checked for zeros depends on the layer; entries beyond it are
        // not examined.
        const int used = layer == 1 ? 640 : 1408;
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < used; ++i)
                ASSERT_EQ(enc->model1.model1_history[ch][i], 0.0) << ch << " " << i;
            EXPECT_EQ(enc->model1.history_offset[ch], 256);
        }
    }
}

} // namespace
