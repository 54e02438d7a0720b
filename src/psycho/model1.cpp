// Psychoacoustic model 1: from one frame of PCM per channel to a
// signal-to-mask ratio per subband. Spectrum by FFT; tonal and non-tonal
// masking components; decimation; individual and global masking thresholds;
// the minimum threshold of each subband. Two choices differ from the textbook
// model: a subband's level is the power sum of all its lines, and a critical
// band's non-tonal component sits at the energy-weighted mean of its lines.
#include <algorithm>
#include <cmath>

#include "api/audio_encoder.hpp"
#include "psycho/fft.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {

namespace {

inline double db_to_power(double level) { return std::pow(10.0, level / 10.0); }

inline const freq_record& record_of(const model1_state& m, int32_t line) {
    return m.freq_table[m.table_record[line]];
}

// Drops the components of list[0..count) for which keep() is false, in order.
template <typename Keep>
int32_t filter_list(masker* list, int32_t count, Keep keep) {
    int32_t out = 0;
    for (int32_t i = 0; i < count; ++i)
        if (keep(list[i])) list[out++] = list[i];
    return out;
}

void model1_analyse_channel(audio_encoder& enc, const model1_layer& p, int ch, const int16_t* pcm,
                            const double* max_scalefactor, double* smr, int32_t subbands,
                            int32_t kbps_per_channel) {
    model1_state& m = enc.model1;
    model1_take_block(m, p, ch, pcm);
    power_spectrum_db(enc, m.sample, m.line_level);
    for (int32_t k = 0; k < p.lines; ++k) m.line_kind[k] = LINE_NONE;

    // From the spectrum as it is, before the tonal search merges and clears lines.
    model1_subband_levels(m.line_level, p.lines_per_subband, m.subband_level);

    model1_find_tonal(m, p);
    model1_find_nontonal(m);
    model1_decimate(m);
    model1_global_threshold(m, kbps_per_channel);
    model1_min_threshold(m, p, subbands);

    // The scalefactor bounds the subband's level from below: 20 log10 of the
    // largest scalefactor in 16-bit units, less 10 dB. A zero scalefactor
    // gives -infinity and so leaves the line power sum alone.
    for (int32_t n = 0; n < subbands; ++n) {
        const double scf_level = 20.0 * std::log10(max_scalefactor[n] * 32768.0) - 10.0;
        smr[n] = std::max(m.subband_level[n], scf_level) - m.min_threshold[n];
    }
}

} // namespace

void model1_take_block(model1_state& m, const model1_layer& p, int ch, const int16_t* pcm) {
    double* h = m.model1_history[ch];
    const int32_t o = m.history_offset[ch];
    for (int32_t i = 0; i < p.new_samples; ++i) h[(o + i) % p.history] = pcm[i] * 3.0517578125e-05;
    for (int32_t i = 0; i < p.block; ++i) m.sample[i] = h[(o + p.read_delay + i) % p.history];
    m.history_offset[ch] = (o + p.new_samples) % p.history;
}

void model1_subband_levels(const double* line_level, int32_t lines_per_subband, double* subband_level) {
    for (int32_t n = 0; n < 32; ++n) {
        double power = 0.0;
        for (int32_t l = 0; l < lines_per_subband; ++l) power += db_to_power(line_level[lines_per_subband * n + l]);
        subband_level[n] = 10.0 * std::log10(1e-20 + power);
    }
}

void model1_find_tonal(model1_state& m, const model1_layer& p) {
    double* level = m.line_level;

    // The candidates are fixed by the spectrum before any examination; the
    // examinations then see each other's merged and cleared levels.
    bool candidate[MODEL1_LINES] = {};
    for (int32_t k = 2; k <= p.search_last; ++k)
        candidate[k] = level[k] > level[k - 1] && level[k] >= level[k + 1];

    m.tonal_count = 0;
    for (int32_t k = 2; k <= p.search_last; ++k) {
        if (!candidate[k]) continue;
        const int32_t run = model1_run(p.layer, k);
        bool tonal = true;
        for (int32_t j = 2; j <= run && tonal; ++j)
            tonal = level[k] - 7.0 >= level[k - j] && level[k] - 7.0 >= level[k + j];
        if (!tonal) continue;

        for (int32_t j = 1; j <= run; ++j) candidate[k + j] = false;
        // Where the neighbourhood widens, the component accepted last may lie
        // inside this one's; it gives way, and the clearing below empties its line.
        if (m.tonal_count > 0 && k - m.tonal_list[m.tonal_count - 1].line <= run) --m.tonal_count;

        level[k] = add_db(level[k], add_db(level[k - 1], level[k + 1]));
        m.line_kind[k] = LINE_TONAL;
        m.tonal_list[m.tonal_count++] = {k, level[k]};
        for (int32_t j = 1; j <= run; ++j) {
            level[k - j] = MODEL1_EMPTY_DB;
            level[k + j] = MODEL1_EMPTY_DB;
            m.line_kind[k - j] = LINE_NONE;
            m.line_kind[k + j] = LINE_NONE;
        }
    }
}

void model1_find_nontonal(model1_state& m) {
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
            level[l] = MODEL1_EMPTY_DB;
        }
        int32_t c = (lo + b[i + 1]) / 2;
        if (sum > MODEL1_EMPTY_DB) c = lo + static_cast<int32_t>(std::trunc(weight / db_to_power(sum) * width));
        if (m.line_kind[c] == LINE_TONAL) c = m.line_kind[c + 1] == LINE_TONAL ? c + 1 : c - 1;
        m.nontonal_list[m.nontonal_count++] = {c, sum};
        m.line_kind[c] = LINE_NONTONAL;
    }
}

void model1_decimate(model1_state& m) {
    // The threshold in quiet here is the table's, without the bitrate offset.
    auto audible = [&m](const masker& c) { return !(c.level < record_of(m, c.line).hear); };
    m.tonal_count = filter_list(m.tonal_list, m.tonal_count, audible);
    m.nontonal_count = filter_list(m.nontonal_list, m.nontonal_count, audible);

    // Of tonal components closer than 0.5 Bark only the stronger stays; the
    // survivor is then compared with the next one, so a run of close
    // components collapses to one. Equal levels keep the lower line.
    if (m.tonal_count == 0) return;
    int32_t cur = 0;
    for (int32_t s = 1; s < m.tonal_count; ++s) {
        const masker next = m.tonal_list[s];
        if (record_of(m, next.line).bark - record_of(m, m.tonal_list[cur].line).bark < 0.5) {
            if (next.level > m.tonal_list[cur].level) m.tonal_list[cur] = next;
        } else {
            m.tonal_list[++cur] = next;
        }
    }
    m.tonal_count = cur + 1;
}

double model1_mask_function(double dz, double level) {
    if (dz < -1.0) return 17.0 * (dz + 1.0) - (0.4 * level + 6.0);
    if (dz < 0.0) return (0.4 * level + 6.0) * dz;
    if (dz < 1.0) return -17.0 * dz;
    return -(dz - 1.0) * (17.0 - 0.15 * level) - 17.0;
}

void model1_global_threshold(model1_state& m, int32_t kbps_per_channel) {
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
            if (dz >= -3.0 && dz < 8.0)
                g = add_db(g, t.level - 0.275 * zt - 6.025 + model1_mask_function(dz, t.level));
        }
        for (int32_t i = 0; i < m.nontonal_count; ++i) {
            const masker& t = m.nontonal_list[i];
            const double zt = record_of(m, t.line).bark;
            const double dz = z - zt;
            if (dz >= -3.0 && dz < 8.0)
                g = add_db(g, t.level - 0.175 * zt - 2.025 + model1_mask_function(dz, t.level));
        }
        const double quiet = m.freq_table[r].hear - (kbps_per_channel < 96 ? 0.0 : 12.0);
        m.global_threshold[r] = add_db(quiet, g);
    }
}

void model1_min_threshold(model1_state& m, const model1_layer& p, int32_t subbands) {
    const int32_t size = m.freq_table_size;
    int32_t j = 1; // record cursor, carried from subband to subband
    for (int32_t n = 0; n < subbands; ++n) {
        if (j >= size - 1) {
            m.min_threshold[n] = m.freq_table[size - 1].hear; // the trailing zero record: 0 dB
            continue;
        }
        double low = m.global_threshold[j];
        while (j < size && m.freq_table[j].line / p.lines_per_subband == n) {
            low = std::min(low, m.global_threshold[j]);
            ++j;
        }
        m.min_threshold[n] = low;
    }
}

void model1_analyse(audio_encoder& enc) {
    const frame_setup& fs = enc.stream.frame;
    const header_fields& h = enc.stream.header;
    const model1_layer p = model1_layer_params(h.layer);
    const int32_t channels = fs.channels == 2 ? 2 : 1;
    const int32_t subbands = p.layer == 1 ? 32 : std::clamp(fs.sblimit, 0, 32);
    const int32_t kbps_per_channel = bitrate_kbps(h.layer, h.bitrate_index) / channels;
    for (int ch = 0; ch < channels; ++ch)
        model1_analyse_channel(enc, p, ch, enc.gather.frame_pcm[ch], enc.scale.max_scalefactor[ch],
                               enc.alloc.smr[ch], subbands, kbps_per_channel);
}

} // namespace lyra
