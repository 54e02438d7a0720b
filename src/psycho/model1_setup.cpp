// Stream start of psychoacoustic model 1: table choice, the map from spectral
// lines to frequency records, and a cleared history.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"

namespace lyra {

void model1_setup(model1_state& m, const frame_setup& fs) {
    const model1_table_set t = model1_tables_for(fs.header->layer, fs.header->sampling_frequency);
    m.freq_table = t.freq_table;
    m.freq_table_size = t.freq_table_size;
    m.crit_bounds = t.crit_bounds;
    m.crit_bounds_count = t.crit_bounds_count;

    // Record r covers the lines from record r - 1's line up to its own; each
    // pass overwrites the shared boundary line of the pass before, so a line
    // belongs to the record of the next grid line above it, a grid line to its
    // own record, and lines above the top line to the all-zero record 0 (the
    // last pass, towards the trailing zero record, covers no line).
    std::memset(m.table_record, 0, sizeof m.table_record);
    for (int32_t r = 1; r < m.freq_table_size; ++r)
        for (int32_t line = m.freq_table[r - 1].line; line <= m.freq_table[r].line && line < MODEL1_LINES; ++line)
            m.table_record[line] = r;

    // The fast global threshold reads the rates in lanes past the last
    // record, and the threshold in quiet as powers.
    for (double& z : m.record_bark)
        z = 0.0;
    m.record_bark_ascending = 1;
    for (int32_t r = 0; r < m.freq_table_size; ++r) {
        m.record_bark[r] = m.freq_table[r].bark;
        if (r >= 2 && r <= m.freq_table_size - 2 && m.freq_table[r].bark < m.freq_table[r - 1].bark)
            m.record_bark_ascending = 0;
    }
    // The reach of a component at each record, searched once here instead of
    // for every component of every frame; records 1 .. R are the candidates.
    const double* bark = m.record_bark;
    const int32_t end = m.freq_table_size - 1;
    for (int32_t r = 0; m.record_bark_ascending && r < m.freq_table_size; ++r) {
        const double zt = bark[r];
        const double* first = std::partition_point(bark + 1, bark + end, [zt](double z) { return z - zt < -3.0; });
        const double* past = std::partition_point(first, bark + end, [zt](double z) { return z - zt < 8.0; });
        m.reach_first[r] = static_cast<int16_t>(first - bark);
        m.reach_end[r] = static_cast<int16_t>(past - bark);
        const double splits[3] = {-1.0, 0.0, 1.0};
        const double* from = first;
        for (int s = 0; s < 3; ++s) {
            from = std::partition_point(from, past, [zt, &splits, s](double z) { return z - zt < splits[s]; });
            m.reach_split[s][r] = static_cast<int16_t>(from - bark);
        }
    }
    const int32_t lines_per_subband = model1_layer_params(fs.header->layer).lines_per_subband;
    for (int32_t r = 0; r < m.freq_table_size; ++r)
        m.record_subband[r] = static_cast<int16_t>(m.freq_table[r].line / lines_per_subband);
    for (int32_t r = 0; r < m.freq_table_size; ++r) {
        m.quiet_power[0][r] = std::pow(10.0, (m.freq_table[r].hear - 0.0) / 10.0);
        m.quiet_power[1][r] = std::pow(10.0, (m.freq_table[r].hear - 12.0) / 10.0);
    }
    m.level_gain = std::pow(10.0, SPECTRUM_LEVEL_OFFSET_DB / 10.0);
    for (int32_t l = 0; l < MODEL1_LINES + 4; ++l) {
        m.band_offset[l] = -1.0;
        m.band_width[l] = 1.0;
    }
    for (int32_t i = 0; i + 1 < m.crit_bounds_count; ++i)
        for (int32_t l = m.crit_bounds[i]; l < m.crit_bounds[i + 1]; ++l) {
            m.band_offset[l] = l - m.crit_bounds[i];
            m.band_width[l] = m.crit_bounds[i + 1] - m.crit_bounds[i];
        }

    std::memset(m.model1_history, 0, sizeof m.model1_history);
    m.history_offset[0] = 256;
    m.history_offset[1] = 256;
}

} // namespace lyra
