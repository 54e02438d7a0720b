// The plain forms of model 1's steps: subband levels, tonal and non-tonal
// components, tonal candidates and global threshold (reference_forms.hpp).
#include "reference/reference_forms.hpp"

#include "core/kernel_forms.hpp"
#include "psycho/level_math.hpp"
#include "psycho/model1_internal.hpp"

#include <cmath>

namespace lyra {

namespace {

// Works out model 1's maskers and masking thresholds one value at a time on a shared model1_state.
// The non-tonal pass skips lines marked LINE_TONAL, so those marks must be in line_kind before it
// runs. The threshold functions read both masker lists and so come last; one accumulates in dB,
// the other in linear power, and both write global_threshold.
inline double db_to_power(double level) {
    return std::pow(10.0, level / 10.0);
}

// Maskers hold a line number while freq_table is indexed by record, so the lookup goes through
// table_record.
inline const freq_record& record_of(const model1_state& m, int32_t line) {
    return m.freq_table[m.table_record[line]];
}

} // namespace

void model1_subband_levels_reference(const double* line_level, int32_t lines_per_subband, double* subband_level) {
    for (int32_t n = 0; n < 32; ++n) {
        double power = 0.0;
        for (int32_t l = 0; l < lines_per_subband; ++l)
            power += db_to_power(line_level[lines_per_subband * n + l]);
        // The 1e-20 keeps the logarithm finite: a power sum of zero gives -200 dB.
        subband_level[n] = 10.0 * std::log10(1e-20 + power);
    }
}

void model1_find_tonal_reference(model1_state& m, const model1_layer& p) {
    const double* level = m.line_level;
    model1_find_tonal_with(m, tonal_candidates_scalar, p,
                           [level](int32_t k) { return add_db(level[k], add_db(level[k - 1], level[k + 1])); });
}

void model1_find_nontonal_reference(model1_state& m) {
    double* level = m.line_level;
    const int32_t* b = m.crit_bounds;
    m.nontonal_count = 0;
    for (int32_t i = 0; i + 1 < m.crit_bounds_count; ++i) {
        const int32_t lo = b[i];
        const int32_t width = b[i + 1] - b[i];
        double sum = MODEL1_EMPTY_DB; // dB
        double weight = 0.0;          // power times relative position in the band
        for (int32_t l = lo; l < b[i + 1]; ++l) {
            if (m.line_kind[l] == LINE_TONAL || level[l] == MODEL1_EMPTY_DB) continue;
            weight += db_to_power(level[l]) * (l - lo) / width;
            sum = add_db(level[l], sum);
            // The line now counts in this band's component. The write goes through to
            // m.line_level, so a second run would find these lines empty.
            level[l] = MODEL1_EMPTY_DB;
        }
        // A band with no usable line still gets an entry, at its middle and with level
        // MODEL1_EMPTY_DB.
        int32_t c = (lo + b[i + 1]) / 2;
        if (sum > MODEL1_EMPTY_DB) c = lo + static_cast<int32_t>(std::trunc(weight / db_to_power(sum) * width));
        if (m.line_kind[c] == LINE_TONAL) c = m.line_kind[c + 1] == LINE_TONAL ? c + 1 : c - 1;
        m.nontonal_list[m.nontonal_count++] = {c, sum};
        m.line_kind[c] = LINE_NONTONAL;
    }
}

void model1_tonal_candidates_reference(const double* level, int32_t last, uint64_t* candidate) {
    // Bits are only ORed in, so stale ones in the words survive, and level[last + 1] must be
    // readable. Strict on the left but not on the right, the test marks a plateau once: in 5, 9,
    // 9, 4 only the first 9 passes.
    for (int32_t k = 2; k <= last; ++k)
        candidate[k >> 6] |= static_cast<uint64_t>((level[k] > level[k - 1]) & (level[k] >= level[k + 1])) << (k & 63);
}

void model1_global_threshold_reference(model1_state& m, int32_t kbps_per_channel) {
    // Masking index: -1.525 - 0.275 z - 4.5 dB for tonal, -1.525 - 0.175 z - 0.5 dB
    // for non-tonal components.
    const int32_t last = m.freq_table_size - 2;
    for (int32_t r = 1; r <= last; ++r) {
        const double z = m.freq_table[r].bark;
        double g = MODEL1_EMPTY_DB;
        for (int32_t i = 0; i < m.tonal_count; ++i) {
            const masker& t = m.tonal_list[i];
            const double zt = record_of(m, t.line).bark;
            const double dz = z - zt;
            // A masker at 10 Bark reaches records from 7 Bark up to, but not including, 18.
            if (dz >= -3.0 && dz < 8.0) g = add_db(g, t.level - 0.275 * zt - 6.025 + model1_mask_function(dz, t.level));
        }
        for (int32_t i = 0; i < m.nontonal_count; ++i) {
            const masker& t = m.nontonal_list[i];
            const double zt = record_of(m, t.line).bark;
            const double dz = z - zt;
            if (dz >= -3.0 && dz < 8.0) g = add_db(g, t.level - 0.175 * zt - 2.025 + model1_mask_function(dz, t.level));
        }
        // From 96 kbps per channel upwards the threshold in quiet counts 12 dB lower.
        const double quiet = m.freq_table[r].hear - (kbps_per_channel < 96 ? 0.0 : 12.0);
        m.global_threshold[r] = add_db(quiet, g);
    }
}

void model1_global_threshold_powers_reference(model1_state& m, int32_t kbps_per_channel) {
    const int32_t last = m.freq_table_size - 2;
    const double* quiet = m.quiet_power[kbps_per_channel < 96 ? 0 : 1];
    auto add = [&m](double& g, double z, const masker* list, int32_t count, double index, double offset) {
        for (int32_t i = 0; i < count; ++i) {
            const masker& t = list[i];
            const double zt = record_of(m, t.line).bark;
            const double dz = z - zt;
            if (!(dz >= -3.0 && dz < 8.0)) continue;
            double level = t.level - index * zt - offset + model1_mask_function(dz, t.level);
            // Converts level in place, so the next line adds powers.
            level_math::power_of_db<double, int64_t>(level);
            g += level;
        }
    };
    for (int32_t r = 1; r <= last; ++r) {
        const double z = m.freq_table[r].bark;
        double g = MODEL1_EMPTY_POWER;
        add(g, z, m.tonal_list, m.tonal_count, 0.275, 6.025);
        add(g, z, m.nontonal_list, m.nontonal_count, 0.175, 2.025);
        g += quiet[r];
        level_math::db_of_power<double, int64_t>(g);
        m.global_threshold[r] = g;
    }
}

} // namespace lyra
