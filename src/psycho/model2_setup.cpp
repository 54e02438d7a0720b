// Stream start of psychoacoustic model 2: the rate's partitions of about a
// third of a Bark, the spreading between them, the window and the cleared
// memories of the blocks before.
#include "psycho/model2.hpp"
#include "psycho/model2_internal.hpp"

#include <cmath>
#include <cstring>

#include "tables/frame_tables.hpp"
#include "tables/model2_tables.hpp"

namespace lyra {

using namespace model2_internal;

namespace {

constexpr double TWO_PI_OVER_1024 = 0.006135923151542559;
constexpr double LINE_HZ_PER_RATE = 0.0009765625; // 1 / 1024
constexpr double PARTITION_WIDTH_BARK = 0.33;

// The index of a full rate's fixed threshold table; -1 for any other rate,
// whose table model2_setup builds from the formula.
int32_t rate_index(int32_t hz) {
    switch (hz) {
    case 32000: return 0;
    case 44100: return 1;
    case 48000: return 2;
    default: return -1;
    }
}

// Critical band rate of a frequency: linear inside each band of BAND_EDGES_HZ.
double bark_of(double f) {
    int k = 1;
    if (f > BAND_EDGES_HZ[1]) {
        k = 2;
        while (k < BAND_EDGE_COUNT - 1 && BAND_EDGES_HZ[static_cast<std::size_t>(k)] < f)
            ++k;
    }
    const double lo = BAND_EDGES_HZ[static_cast<std::size_t>(k - 1)];
    const double hi = BAND_EDGES_HZ[static_cast<std::size_t>(k)];
    return (f - lo) / (hi - lo) + (k - 1);
}

// Lines open a new partition once their rate lies more than 0.33 Bark above
// the rate of the partition's first line.
void build_partitions(model2_state& m) {
    int p = 0;
    int count = 0;
    double sum = 0.0;
    double reference = m.line_bark[0];
    for (int j = 0; j < LINES; ++j) {
        if (j > 0 && m.line_bark[j] - reference > PARTITION_WIDTH_BARK && p + 1 < PARTITIONS) {
            m.partition_lines[p] = count;
            m.partition_bark[p] = (1.0 / count) * sum;
            ++p;
            count = 0;
            sum = 0.0;
            reference = m.line_bark[j];
        }
        m.partition_of_line[j] = p;
        ++count;
        sum += m.line_bark[j];
    }
    m.partition_lines[p] = count;
    m.partition_bark[p] = (1.0 / count) * sum;
    m.partition_count = p + 1;
    for (int b = p + 1; b < PARTITIONS; ++b) {
        m.partition_lines[b] = 0;
        m.partition_bark[b] = 0.0;
    }
}

// Spreading of a masker at rate zk onto a maskee at rate zb, with the
// factor 1.05 on the rate difference; 0 where the function falls below -100 dB.
double spreading_value(double zb, double zk) {
    double t = (zb - zk) * 1.05;
    double x = 0.0;
    if (t >= 0.5 && t <= 2.5) {
        const double u = t - 0.5;
        x = 8.0 * (u * u - 2.0 * u);
    }
    t += 0.474;
    const double y = 15.811389 + 7.5 * t - 17.5 * std::sqrt(1.0 + t * t);
    return y > -100.0 ? std::pow(10.0, (x + y) / 10.0) : 0.0;
}

// The spreading of row b (maskee b) is stored by masker, and only over the
// row's nonzero range [first, end): the layout model2_spread reads.
void build_spreading(model2_state& m) {
    for (int b = 0; b < PARTITIONS; ++b) {
        double row[PARTITIONS];
        double row_sum = 0.0;
        for (int k = 0; k < PARTITIONS; ++k) {
            row[k] = spreading_value(m.partition_bark[b], m.partition_bark[k]);
            row_sum += row[k];
        }
        int first = 0;
        while (first < PARTITIONS && row[first] == 0.0)
            ++first;
        int end = first;
        while (end < PARTITIONS && row[end] != 0.0)
            ++end;
        for (int k = 0; k < PARTITIONS; ++k)
            m.spread_by_masker[k][b] = first <= k && k < end ? row[k] : 0.0;
        m.spread_first[b] = first;
        m.spread_end[b] = end;
        // The norm takes the whole row, also values beyond [first, end).
        m.partition_norm[b] = m.partition_lines[b] * row_sum;
        m.partition_tmn[b] = std::fmax(m.partition_bark[b] + 15.5, 24.5);
    }
}

// The rows past the last partition, empty, and the range of maskers of each
// group of rows, for model2_spread.
void build_spread_groups(model2_state& m) {
    for (int k = 0; k < PARTITIONS; ++k)
        for (int b = PARTITIONS; b < MODEL2_SPREAD_ROWS; ++b)
            m.spread_by_masker[k][b] = 0.0;
    for (int g = 0; g < MODEL2_SPREAD_GROUPS; ++g) {
        int first = PARTITIONS;
        int end = 0;
        for (int b = MODEL2_SPREAD_LANES * g; b < MODEL2_SPREAD_LANES * (g + 1) && b < PARTITIONS; ++b) {
            if (m.spread_first[b] >= m.spread_end[b]) continue;
            first = m.spread_first[b] < first ? m.spread_first[b] : first;
            end = m.spread_end[b] > end ? m.spread_end[b] : end;
        }
        m.spread_group_first[g] = first < end ? first : 0;
        m.spread_group_end[g] = first < end ? end : 0;
    }
    for (int b = 0; b < PARTITIONS; ++b) {
        m.tonal_factor[b] = threshold_factor(m, b, TONALITY_LOW);
        m.noise_factor[b] = threshold_factor(m, b, TONALITY_HIGH);
    }
}

// Layer II at the half rates at low bitrates: the bits cannot keep the noise
// under the mask across the whole band, and noise spread over the top of it
// is heard as loud, fluttering hiss, while the loss of the top alone is heard
// as a duller sound. So the band ends at an edge: past it a line counts as
// heard only HALF_RATE_EDGE_RAISE_DB above the threshold in quiet, which
// leaves the subbands there without bits unless a strong component stands in
// them. The edges and the bitrates (per channel) they hold up to are those
// that lowered the noise's loudness most on music; 16 kHz streams, whose band
// ends at 8 kHz, keep it whole from 48 kbit/s on.
struct half_rate_edge {
    int32_t sample_rate, max_kbps_per_channel;
    double edge_hz;
};
constexpr half_rate_edge HALF_RATE_EDGES[] = {{22050, 48, 9000.0}, {24000, 48, 9000.0}, {16000, 32, 6000.0}};
constexpr double HALF_RATE_EDGE_RAISE_DB = 60.0;

void narrow_half_rate_band(const frame_setup& fs, double* quiet_db) {
    const header_fields& h = *fs.header;
    const int32_t kbps = bitrate_kbps(h.version, h.layer, h.bitrate_index);
    if (h.version != 0 || h.layer != 2 || kbps == 0) return;
    for (const half_rate_edge& e : HALF_RATE_EDGES) {
        if (e.sample_rate != fs.sample_rate || kbps > e.max_kbps_per_channel * fs.channels) continue;
        for (int j = 0; j < LINES; ++j)
            if (LINE_HZ_PER_RATE * fs.sample_rate * j >= e.edge_hz) quiet_db[j] += HALF_RATE_EDGE_RAISE_DB;
    }
}

} // namespace

void model2_setup(model2_state& m, const frame_setup& fs) {
    m.slot_new = 0;
    m.slot_old = 1;
    m.model2_rate = rate_index(fs.sample_rate);
    const double rate_hz = fs.sample_rate;

    if (fs.header->layer == 1) {
        m.history_shift = 384;
        m.history_length = 1024;
        m.history_keep = 576;
    } else {
        m.history_shift = 576;
        m.history_length = 1056;
        m.history_keep = 480;
    }

    // Centred half a sample early: the window is not symmetric about 512.
    for (int i = 0; i < BLOCK; ++i)
        m.model2_window[i] = 0.5 * (1.0 - std::cos((i - 0.5) * TWO_PI_OVER_1024));

    std::memset(m.model2_history, 0, sizeof m.model2_history);
    std::memset(m.prev_magnitude, 0, sizeof m.prev_magnitude);
    std::memset(m.prev_hartley_a, 0, sizeof m.prev_hartley_a);
    std::memset(m.prev_hartley_b, 0, sizeof m.prev_hartley_b);
    for (auto& row : m.prev_threshold)
        for (double& v : row)
            v = THRESHOLD_CEILING;

    for (int j = 0; j < LINES; ++j)
        m.line_bark[j] = bark_of(LINE_HZ_PER_RATE * rate_hz * j);
    build_partitions(m);
    build_spreading(m);
    build_spread_groups(m);

    double quiet_db[LINES];
    model2_quiet_db(fs.sample_rate, quiet_db);
    narrow_half_rate_band(fs, quiet_db);
    for (int j = 0; j < LINES; ++j)
        m.abs_threshold[j] = std::pow(10.0, (quiet_db[j] + MODEL2_ABS_OFFSET_DB) / 10.0);
}

void subband_critical_share_db(int32_t sample_rate, double* share_db) {
    const double width_hz = sample_rate / (2.0 * SUBBANDS);
    for (int n = 0; n < SUBBANDS; ++n) {
        const double bands = bark_of(width_hz * (n + 1)) - bark_of(width_hz * n);
        share_db[n] = bands < 1.0 ? 10.0 * std::log10(bands) : 0.0;
    }
}

double absolute_threshold_db(double hz) {
    const double k = hz / 1000.0;
    const double db = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 0.001 * k * k * k * k;
    return std::fmin(std::round(db * 100.0) / 100.0, MODEL2_QUIET_CAP_DB);
}

void model2_quiet_db(int32_t sample_rate, double* quiet_db) {
    const int32_t index = rate_index(sample_rate);
    if (index >= 0) {
        const auto& table = MODEL2_QUIET_DB[static_cast<std::size_t>(index)];
        for (int j = 0; j < LINES; ++j)
            quiet_db[j] = table[static_cast<std::size_t>(j)];
        return;
    }
    // Every line is a grid line here: line j takes the threshold at line j + 1,
    // as the full rates' lines take that of the next grid line above them.
    for (int j = 0; j < LINES; ++j)
        quiet_db[j] = absolute_threshold_db(LINE_HZ_PER_RATE * sample_rate * (j + 1));
}

} // namespace lyra
