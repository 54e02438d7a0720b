// Psychoacoustic model 1: from one frame of PCM per channel to a
// signal-to-mask ratio per subband. Spectrum by FFT; tonal and non-tonal
// masking components; decimation; individual and global masking thresholds;
// the minimum threshold of each subband. Two choices differ from the textbook
// model: a subband's level is the power sum of all its lines, and a critical
// band's non-tonal component sits at the energy-weighted mean of its lines.
#include <algorithm>
#include <cmath>

#include "core/kernel_forms.hpp"
#include "psycho/level_math.hpp"
#include "psycho/model1.hpp"
#include "psycho/model1_internal.hpp"
#include "psycho/spectrum.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {

namespace {

inline const freq_record& record_of(const model1_state& m, int32_t line) {
    return m.freq_table[m.table_record[line]];
}

// Drops the components of list[0..count) for which keep() is false, in order.
template <typename Keep> int32_t filter_list(masker* list, int32_t count, Keep keep) {
    int32_t out = 0;
    for (int32_t i = 0; i < count; ++i)
        if (keep(list[i])) list[out++] = list[i];
    return out;
}

// Each line's power, its energy times the level gain, W lines at a time.
template <class V, int W>
LYRA_LANES void line_powers_fast(const double* energy, double gain, double* power, int32_t lines) {
    for (int32_t k = 0; k < lines; k += W) {
        V e;
        load_lanes(e, energy + k);
        e *= gain;
        store_lanes(power + k, e);
    }
}

} // namespace

void line_powers_baseline(const double* energy, double gain, double* power, int32_t lines) {
    line_powers_fast<f64x2, 2>(energy, gain, power, lines);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void line_powers_avx2(const double* energy, double gain, double* power, int32_t lines) {
    line_powers_fast<f64x4, 4>(energy, gain, power, lines);
}
#endif

namespace {

void model1_analyse_channel(model1_state& m, spectrum_state& spectrum, const kernel_table& k, const model1_layer& p,
                            int ch, const int16_t* pcm, const double* max_scalefactor, double* smr, int32_t subbands,
                            int32_t kbps_per_channel) {
    model1_take_block(m, p, ch, pcm);
    power_spectrum_db(spectrum, k, m.sample, m.line_level);
    for (int32_t k = 0; k < p.lines; ++k)
        m.line_kind[k] = LINE_NONE;
    // Each line's power once, from the energy its level was made from; the
    // subband sums, the tonal and the non-tonal steps read it where the
    // plain steps turn levels back into powers.
    k.line_powers(spectrum.energy, m.level_gain, m.line_power, p.lines);

    // From the spectrum as it is, before the tonal search merges and clears lines.
    model1_subband_levels(k, m.line_power, p.lines_per_subband, m.subband_level);

    model1_find_tonal(m, k, p);
    model1_find_nontonal(m, k);
    model1_decimate(m);
    model1_global_threshold(m, k, kbps_per_channel);
    model1_min_threshold(m, subbands);

    // The scalefactor bounds the subband's level from below: 20 log10 of the
    // largest scalefactor in 16-bit units, less 10 dB. A zero scalefactor
    // gives -infinity and so leaves the line power sum alone.
    double scf_level[32];
    for (int32_t n = 0; n < subbands; ++n) {
        const double v = max_scalefactor[n] * 32768.0;
        scf_level[n] = v > 0.0 ? v : 1.0;
    }
    k.dbs_of_power(scf_level, scf_level, subbands);
    for (int32_t n = 0; n < subbands; ++n) {
        const double floor = max_scalefactor[n] > 0.0 ? 2.0 * scf_level[n] - 10.0 : -HUGE_VAL;
        smr[n] = std::max(m.subband_level[n], floor) - m.min_threshold[n];
    }
}

} // namespace

void model1_take_block(model1_state& m, const model1_layer& p, int ch, const int16_t* pcm) {
    double* h = m.model1_history[ch];
    const int32_t o = m.history_offset[ch];
    // The history wraps at its length; each pass below runs up to the wrap
    // or the end, whichever comes first.
    for (int32_t i = 0, w = o % p.history; i < p.new_samples;) {
        const int32_t len = std::min(p.new_samples - i, p.history - w);
        for (int32_t c = 0; c < len; ++c)
            h[w + c] = pcm[i + c] * 3.0517578125e-05;
        i += len;
        w = w + len == p.history ? 0 : w + len;
    }
    for (int32_t i = 0, r = (o + p.read_delay) % p.history; i < p.block;) {
        const int32_t len = std::min(p.block - i, p.history - r);
        std::copy(h + r, h + r + len, m.sample + i);
        i += len;
        r = r + len == p.history ? 0 : r + len;
    }
    m.history_offset[ch] = (o + p.new_samples) % p.history;
}

namespace {

// The candidates W lines at a time by vector comparisons, each lane's test
// the plain form's; groups start at multiples of W, so that none straddles
// two words of the bit set. bits(level, k) gives the tests of lines
// k .. k + W - 1 as the low W bits.
template <int W, class Bits>
LYRA_LANES void tonal_candidates_fast(const double* level, int32_t last, uint64_t* candidate, Bits bits) {
    static_assert(64 % W == 0 && W >= 2);
    int32_t k = 2;
    auto one = [&](int32_t line) {
        candidate[line >> 6] |=
            static_cast<uint64_t>((level[line] > level[line - 1]) & (level[line] >= level[line + 1])) << (line & 63);
    };
    for (; k < W && k <= last; ++k)
        one(k);
    for (; k + W - 1 <= last; k += W)
        candidate[k >> 6] |= static_cast<uint64_t>(bits(level, k)) << (k & 63);
    for (; k <= last; ++k)
        one(k);
}

} // namespace

void tonal_candidates_scalar(const double* level, int32_t last, uint64_t* candidate) {
    tonal_candidates_fast<2>(level, last, candidate, [](const double* l, int32_t k) {
        return static_cast<int>((l[k] > l[k - 1]) & (l[k] >= l[k + 1])) |
               static_cast<int>((l[k + 1] > l[k]) & (l[k + 1] >= l[k + 2])) << 1;
    });
}

#if defined(__SSE2__)
void tonal_candidates_sse2(const double* level, int32_t last, uint64_t* candidate) {
    tonal_candidates_fast<2>(level, last, candidate, [](const double* l, int32_t k) {
        const __m128d c = _mm_loadu_pd(l + k);
        return _mm_movemask_pd(
            _mm_and_pd(_mm_cmpgt_pd(c, _mm_loadu_pd(l + k - 1)), _mm_cmpge_pd(c, _mm_loadu_pd(l + k + 1))));
    });
}
#endif

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void tonal_candidates_avx2(const double* level, int32_t last, uint64_t* candidate) {
    tonal_candidates_fast<4>(level, last, candidate, [](const double* l, int32_t k) LYRA_TARGET_AVX2 {
        const __m256d c = _mm256_loadu_pd(l + k);
        const __m256d above_lower = _mm256_cmp_pd(c, _mm256_loadu_pd(l + k - 1), _CMP_GT_OQ);
        const __m256d not_below_upper = _mm256_cmp_pd(c, _mm256_loadu_pd(l + k + 1), _CMP_GE_OQ);
        return _mm256_movemask_pd(_mm256_and_pd(above_lower, not_below_upper));
    });
}
#endif

void model1_tonal_candidates(const kernel_table& k, const double* level, int32_t last, uint64_t* candidate) {
    k.tonal_candidates(level, last, candidate);
}

// Lines k and k + 1 of an accepted component still hold the spectrum's
// levels, whose powers m.line_power keeps; line k - 1 may have been emptied
// by the component before, and then counts as the empty power.
void model1_find_tonal(model1_state& m, const kernel_table& k, const model1_layer& p) {
    const double* level = m.line_level;
    const double* power = m.line_power;
    model1_find_tonal_with(m, k.tonal_candidates, p, [level, power](int32_t k) {
        const double below = level[k - 1] == MODEL1_EMPTY_DB ? MODEL1_EMPTY_POWER : power[k - 1];
        return 10.0 * std::log10(power[k] + (below + power[k + 1]));
    });
}

// The subband levels from the line powers of m.line_power: the same sums of
// the same powers as the plain form's (with the tests) levels, in dB through
// the fast logarithm.
void model1_subband_levels(const kernel_table& k, const double* line_power, int32_t lines_per_subband,
                           double* subband_level) {
    for (int32_t n = 0; n < 32; ++n) {
        double power = 0.0;
        for (int32_t l = 0; l < lines_per_subband; ++l)
            power += line_power[lines_per_subband * n + l];
        subband_level[n] = MODEL1_EMPTY_POWER + power;
    }
    k.dbs_of_power(subband_level, subband_level, 32);
}

// The lines of the non-tonal step, W at a time and without branches, from
// the first band's first line (rounded down to a whole group) to the last
// band's end: a line of a band that is neither tonal nor emptied is taken,
// and gives its weight power[l] (l - lo) / width (the plain form's two
// operations) and its power; any other gives zeros. Every line of a band
// but a tonal one is emptied; lines outside the bands keep their levels.
struct nontonal_lines {
    double weight[MODEL1_LINES + 4];
    double power[MODEL1_LINES + 4];
    double taken[MODEL1_LINES + 4]; // 1 or 0
};

namespace {

template <class V, class I, int W> LYRA_LANES void nontonal_lines_fast(model1_state& m, nontonal_lines& out) {
    const int32_t first = m.crit_bounds[0] / W * W;
    const int32_t end = m.crit_bounds[m.crit_bounds_count - 1];
    for (int32_t l = first; l < end; l += W) {
        V power, offset, width, level, kind;
        load_lanes(power, m.line_power + l);
        load_lanes(offset, m.band_offset + l);
        load_lanes(width, m.band_width + l);
        load_lanes(level, m.line_level + l);
        for (int k = 0; k < W; ++k)
            kind[k] = m.line_kind[l + k];
        const I kept = (kind == static_cast<double>(LINE_TONAL)) | (offset < 0.0);
        const I take = ~kept & (level != MODEL1_EMPTY_DB);
        const V weight = power * offset / width;
        const V zero = V{};
        const V one = zero + 1.0;
        const V empty = zero + MODEL1_EMPTY_DB;
        const V w = take ? weight : zero;
        const V p = take ? power : zero;
        const V t = take ? one : zero;
        const V emptied = kept ? level : empty;
        store_lanes(out.weight + l, w);
        store_lanes(out.power + l, p);
        store_lanes(out.taken + l, t);
        store_lanes(m.line_level + l, emptied);
    }
}

} // namespace

void nontonal_lines_baseline(model1_state& m, nontonal_lines& out) {
    nontonal_lines_fast<f64x2, i64x2, 2>(m, out);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void nontonal_lines_avx2(model1_state& m, nontonal_lines& out) {
    nontonal_lines_fast<f64x4, i64x4, 4>(m, out);
}
#endif

// The non-tonal step with the line powers of m.line_power. A line that the
// tonal step changed is tonal or emptied (and so passed over here); every
// line summed still has the level its cached power was made from. The band
// is summed as powers, from the empty power up in line order (the order of
// the plain step's add_db chain), and each sum becomes a level once. A line
// passed over adds zero to both sums, which leaves them as they are (they
// are positive or +0, as every term), so that the sums run without branches.
void model1_find_nontonal(model1_state& m, const kernel_table& k) {
    const int32_t* b = m.crit_bounds;
    const int32_t bands = m.crit_bounds_count - 1;
    nontonal_lines lines;
    k.nontonal_lines(m, lines);
    double band_power[MODEL1_MAX_NONTONAL] = {};
    double band_db[MODEL1_MAX_NONTONAL];
    double weight[MODEL1_MAX_NONTONAL];
    bool filled[MODEL1_MAX_NONTONAL];
    for (int32_t i = 0; i < bands; ++i) {
        double sum = MODEL1_EMPTY_POWER;
        double w = 0.0;
        double taken = 0.0;
        for (int32_t l = b[i]; l < b[i + 1]; ++l) {
            w += lines.weight[l];
            sum += lines.power[l];
            taken += lines.taken[l];
        }
        band_power[i] = sum;
        weight[i] = w;
        filled[i] = taken > 0.0;
    }
    k.dbs_of_power(band_power, band_db, bands);
    m.nontonal_count = 0;
    for (int32_t i = 0; i < bands; ++i) {
        const int32_t lo = b[i];
        const int32_t width = b[i + 1] - b[i];
        int32_t c = (lo + b[i + 1]) / 2;
        if (filled[i]) c = lo + static_cast<int32_t>(std::trunc(weight[i] / band_power[i] * width));
        if (m.line_kind[c] == LINE_TONAL) c = m.line_kind[c + 1] == LINE_TONAL ? c + 1 : c - 1;
        m.nontonal_list[m.nontonal_count++] = {c, filled[i] ? band_db[i] : MODEL1_EMPTY_DB};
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

namespace {

// The masking function's four pieces (model1_mask_function) as the fast
// global threshold evaluates them on a component's records.
enum class mask_piece { below, lower, upper, above };

// A component's contribution to records r .. r + W - 1 (the pieces' rates
// in lanes), added as powers into gp: its level base + vf in dB, made by the
// same operations as in the plain form, then 10^(level / 10).
struct contribution {
    double zt;   // the component's rate
    double base; // its level less the masking index
    double rise; // 0.4 X + 6
    double fall; // 17 - 0.15 X
};

// The contributions' levels wait here for their powers, in the order the
// components make them, and go into gp in that order. Each conversion is a
// long chain of dependent operations; made in a loop of their own, with
// little else between them, many more of them are under way at once than
// beside the steps that make the levels.
template <class V, class I> struct pending_terms {
    static constexpr int CAPACITY = 64;
    V level[CAPACITY]; // within +-3000 dB
    V keep[CAPACITY];  // 1 in the lanes that count; the others add zero
    int32_t record[CAPACITY];
    int32_t count;
};

template <class V, class I> LYRA_LANES void add_pending(pending_terms<V, I>& t, double* gp) {
    level_math::powers_of_db_in_stages<V, I>(t.level, t.count, [&t, gp](int32_t i, const V& power) {
        const V counted = t.keep[i] != 0.0 ? power : V{};
        V sum;
        load_lanes(sum, gp + t.record[i]);
        sum += counted;
        store_lanes(gp + t.record[i], sum);
    });
    t.count = 0;
}

template <class V, class I>
LYRA_LANES void push_term(pending_terms<V, I>& t, const V& level, const V& keep, int32_t r, double* gp) {
    t.level[t.count] = level;
    t.keep[t.count] = keep;
    t.record[t.count] = r;
    if (++t.count == pending_terms<V, I>::CAPACITY) add_pending(t, gp);
}

// Any W records: each lane picks its piece, the levels are clamped as
// power_of_db does, and lanes outside -3 <= dz < 8 add nothing.
template <class V, class I, int W>
LYRA_LANES void add_any(const contribution& c, const double* bark, int32_t r, pending_terms<V, I>& t, double* gp) {
    V z;
    load_lanes(z, bark + r);
    const V dz = z - c.zt;
    const V below = 17.0 * (dz + 1.0) - c.rise;
    const V lower = c.rise * dz;
    const V upper = -17.0 * dz;
    const V above = -(dz - 1.0) * c.fall - 17.0;
    const V vf = dz < -1.0 ? below : (dz < 0.0 ? lower : (dz < 1.0 ? upper : above));
    V level = c.base + vf;
    level_math::clamp_db(level);
    const V in_reach = dz >= -3.0 && dz < 8.0 ? V{} + 1.0 : V{};
    push_term(t, level, in_reach, r, gp);
}

// W records that all lie in reach and on piece P, of a component whose
// levels stay within the range where power_of_db's clamps change nothing:
// the lanes' values of add_any without its selections.
template <class V, class I, mask_piece P>
LYRA_LANES void add_on_piece(const contribution& c, const double* bark, int32_t r, pending_terms<V, I>& t, double* gp) {
    V z;
    load_lanes(z, bark + r);
    const V dz = z - c.zt;
    V vf;
    if constexpr (P == mask_piece::below)
        vf = 17.0 * (dz + 1.0) - c.rise;
    else if constexpr (P == mask_piece::lower)
        vf = c.rise * dz;
    else if constexpr (P == mask_piece::upper)
        vf = -17.0 * dz;
    else
        vf = -(dz - 1.0) * c.fall - 17.0;
    const V level = c.base + vf;
    push_term(t, level, V{} + 1.0, r, gp);
}

// Records r .. end - 1 of piece P, W at a time; a last group that runs past
// end goes through add_any. Returns the record after the last group.
template <class V, class I, int W, mask_piece P>
LYRA_LANES int32_t add_piece_run(const contribution& c, const double* bark, int32_t r, int32_t end,
                                 pending_terms<V, I>& t, double* gp) {
    for (; r + W <= end; r += W)
        add_on_piece<V, I, P>(c, bark, r, t, gp);
    if (r < end) {
        add_any<V, I, W>(c, bark, r, t, gp);
        r += W;
    }
    return r;
}

// Components whose level lies within this many dB of 0 give contributions
// within +-1200 dB over their reach (|base| <= 514, |vf| <= 661), inside
// the +-3000 dB where power_of_db clamps.
constexpr double MODEL1_UNCLAMPED_LEVEL = 500.0;

// The masking contributions of `count` components (tonal: index 0.275 z +
// 6.025 dB; non-tonal: 0.175 z + 2.025 dB) added as powers into gp[r] for the
// records r of each component's reach, W records at a time. When the rates
// ascend, the reach splits into the runs of the four pieces (set-up), and
// whole groups of one run skip the selections; the groups are those of a
// single pass from the reach's first record, so every record receives the
// same term, in the same order, as from add_any alone.
template <class V, class I, int W>
inline __attribute__((always_inline)) void add_contributions(const model1_state& m, const masker* list, int32_t count,
                                                             double index, double offset, pending_terms<V, I>& t,
                                                             double* gp) {
    const int32_t last = m.freq_table_size - 2;
    const double* bark = m.record_bark;
    for (int32_t i = 0; i < count; ++i) {
        const masker& mk = list[i];
        const int32_t record = m.table_record[mk.line];
        const double zt = m.freq_table[record].bark;
        const double x = mk.level;
        const contribution c{zt, x - index * zt - offset, 0.4 * x + 6.0, 17.0 - 0.15 * x};
        if (!m.record_bark_ascending) {
            for (int32_t r = 1; r < last + 1; r += W)
                add_any<V, I, W>(c, bark, r, t, gp);
            continue;
        }
        const int32_t lo = m.reach_first[record];
        const int32_t hi = m.reach_end[record];
        if (!(x >= -MODEL1_UNCLAMPED_LEVEL && x <= MODEL1_UNCLAMPED_LEVEL)) {
            for (int32_t r = lo; r < hi; r += W)
                add_any<V, I, W>(c, bark, r, t, gp);
            continue;
        }
        int32_t r = lo;
        r = add_piece_run<V, I, W, mask_piece::below>(c, bark, r, m.reach_split[0][record], t, gp);
        r = add_piece_run<V, I, W, mask_piece::lower>(c, bark, r, m.reach_split[1][record], t, gp);
        r = add_piece_run<V, I, W, mask_piece::upper>(c, bark, r, m.reach_split[2][record], t, gp);
        add_piece_run<V, I, W, mask_piece::above>(c, bark, r, hi, t, gp);
    }
}

template <class V, class I, int W, void (*Dbs)(const double*, double*, int32_t)>
inline __attribute__((always_inline)) void global_threshold_fast(model1_state& m, int32_t kbps_per_channel) {
    const int32_t last = m.freq_table_size - 2;
    // gp[r] starts at the power of the empty level, as G starts at -200 dB;
    // records past `last` are padding for the last group of lanes.
    double gp[MODEL1_MAX_RECORDS + 8];
    for (int32_t r = 0; r < last + 1 + W; ++r)
        gp[r] = MODEL1_EMPTY_POWER;
    pending_terms<V, I> t;
    t.count = 0;
    add_contributions<V, I, W>(m, m.tonal_list, m.tonal_count, 0.275, 6.025, t, gp);
    add_contributions<V, I, W>(m, m.nontonal_list, m.nontonal_count, 0.175, 2.025, t, gp);
    add_pending(t, gp);
    const double* quiet = m.quiet_power[kbps_per_channel < 96 ? 0 : 1];
    for (int32_t r = 1; r <= last; ++r)
        gp[r] += quiet[r];
    Dbs(gp + 1, m.global_threshold + 1, last);
}

} // namespace

void global_threshold_baseline(model1_state& m, int32_t kbps_per_channel) {
    global_threshold_fast<f64x2, i64x2, 2, dbs_of_power_baseline>(m, kbps_per_channel);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void global_threshold_avx2(model1_state& m, int32_t kbps_per_channel) {
    global_threshold_fast<f64x4, i64x4, 4, dbs_of_power_avx2>(m, kbps_per_channel);
}
#endif

// The fast form sums the contributions of each record as powers and takes
// the logarithm once, where the plain form turns the running sum back into dB
// after every component. The two agree to well within 1e-12 dB; the levels of the
// contributions and the reach of each component are computed alike.
void model1_global_threshold(model1_state& m, const kernel_table& k, int32_t kbps_per_channel) {
    k.global_threshold(m, kbps_per_channel);
}

void model1_min_threshold(model1_state& m, int32_t subbands) {
    const int32_t size = m.freq_table_size;
    int32_t j = 1; // record cursor, carried from subband to subband
    for (int32_t n = 0; n < subbands; ++n) {
        if (j >= size - 1) {
            m.min_threshold[n] = m.freq_table[size - 1].hear; // the trailing zero record: 0 dB
            continue;
        }
        double low = m.global_threshold[j];
        while (j < size && m.record_subband[j] == n) {
            low = std::min(low, m.global_threshold[j]);
            ++j;
        }
        m.min_threshold[n] = low;
    }
}

void model1_analyse(model1_state& m, spectrum_state& spectrum, const frame_setup& fs, const model_input& in,
                    double (*smr)[SUBBANDS]) {
    const header_fields& h = *fs.header;
    const model1_layer p = model1_layer_params(h.layer);
    const int32_t channels = fs.channels == 2 ? 2 : 1;
    const int32_t subbands = p.layer == 1 ? 32 : std::clamp(fs.sblimit, 0, 32);
    const int32_t kbps_per_channel = bitrate_kbps(h.layer, h.bitrate_index) / channels;
    for (int ch = 0; ch < channels; ++ch)
        model1_analyse_channel(m, spectrum, *fs.kernels, p, ch, in.pcm[ch], in.max_scalefactor[ch], smr[ch], subbands,
                               kbps_per_channel);
}

} // namespace lyra
