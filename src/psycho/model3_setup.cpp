// Stream start of psychoacoustic model 3: the tuning, the window, the bands
// of a quarter Bark and their spreading, the threshold in quiet, the
// subbands held open, the bits of a channel, the onset cost of the bitrate
// and the ceilings of Layer II's jumps to 16-bit samples.
#include "psycho/model3.hpp"

#include <cmath>
#include <cstring>

#include "tables/frame_tables.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

const model3_tuning MODEL3_DEFAULT_TUNING = {
    /* full_scale_db */ 92.0,
    /* quiet_hf_power */ 3.6,
    /* quiet_ceiling_db */ 80.0,
    /* offset_db */ 3.0,
    /* offset_tilt_db */ 6.0,
    /* offset_per_bark */ -0.35,
    /* binaural_offset_db */ 3.0,
    /* tonal_extra_db */ 13.0,
    /* tonal_per_kbps */ -0.12,
    /* lower_slope */ 27.0,
    /* upper_slope */ 24.0,
    /* upper_slope_hz */ 230.0,
    /* upper_slope_level */ 0.2,
    /* upper_slope_min */ 4.0,
    /* smr_floor_db */ 5.0,
    /* silent_db */ 0.0,
    /* silent_floor_db */ -10.0,
    /* audible_db */ -10.0,
    /* open_quiet_db */ 6.0,
    /* demand_fill */ 1.0,
    /* bits_per_db */ 1.0 / 6.02,
    /* side_bits */ 20.0,
    /* strong_below_peak_db */ 40.0,
    /* above_cut_db */ 30.0,
    /* onset_ratio_db */ 10.0,
    /* onset_floor_db */ -60.0,
    /* onset_image_db */ -6.0,
    /* onset_cost_64 */ 0.3,
    /* moved_onset_cost_64 */ 0.5,
    /* onset_cost_96 */ 1.0,
    /* jump_margin_db */ 10.0,
    /* coarse_quiet_db */ 25.0,
    /* few_bits_kbps */ 80.0,
    /* hole_enter_db */ -10.0,
    /* hole_leave_db */ -5.0,
    /* hole_quiet_db */ 3.0,
    /* hole_tonality */ 0.2,
    /* share_margin_db */ -8.0,
    /* share_least_hz */ 5000.0,
    /* short_share_db */ 0.0,
    /* steady_on */ 0.55,
    /* steady_frames */ 20.0,
    /* steady_off */ 0.45,
    /* rise_margin */ 0.2,
    /* steady_tonal_db */ 9.0,
    /* steady_tonal_bark */ 15.0,
};

namespace {

constexpr int BLOCK = MODEL3_BLOCK;
constexpr int LINES = MODEL3_LINES;
constexpr int LINES_PER_SUBBAND = 16;
constexpr double BAND_BARK = 0.25;
constexpr double TWO_PI = 6.283185307179586;
constexpr double LN10_OVER_10 = 0.2302585092994046;
// Energy of a full-scale sine summed over its lines: 1024 * 384 / 4 * 32768^2
// (Parseval over one side of the Hann-windowed, unnormalised transform).
constexpr double RAW_FULL_SCALE_DB = 140.23471059598816; // 10 log10 RAW_FULL_SCALE
constexpr uint32_t FINEST_STEPS = 65535;                 // 16-bit samples
constexpr uint32_t COARSE_STEPS = 1000;                  // a quantiser this coarse before them makes a jump

double bark_of(double hz) {
    const double khz = hz / 1000.0;
    return 13.0 * std::atan(0.76 * khz) + 3.5 * std::atan((khz / 7.5) * (khz / 7.5));
}

// Threshold in quiet of a sine at hz, dB SPL: Terhardt's curve with a gentler
// rise towards 20 kHz.
double quiet_db(const model3_tuning& t, double hz) {
    const double f = hz / 1000.0;
    const double q =
        3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * std::pow(f, t.quiet_hf_power);
    return q < t.quiet_ceiling_db ? q : t.quiet_ceiling_db;
}

void build_partitions(model3_state& m, double line_hz) {
    int p = 0;
    int band = 0;
    m.partition_start[0] = 0;
    for (int j = 1; j < LINES; ++j) {
        const int b = static_cast<int>(bark_of(j * line_hz) / BAND_BARK);
        if (b > band && p + 1 < MODEL3_PARTITIONS) {
            m.partition_start[++p] = j;
            band = b;
        }
    }
    m.partition_count = p + 1;
    m.partition_start[p + 1] = LINES;
    for (int q = 0; q < m.partition_count; ++q) {
        const int first = m.partition_start[q];
        const int end = m.partition_start[q + 1];
        m.partition_lines[q] = end - first;
        m.partition_hz[q] = 0.5 * (first + end - 1) * line_hz;
    }
}

void build_spreading(model3_state& m, double extra_offset_db) {
    const model3_tuning& t = m.tuning;
    // dB SPL = 10 log10(raw energy) + calibration.
    const double calibration = t.full_scale_db - RAW_FULL_SCALE_DB;
    for (int p = 0; p < m.partition_count; ++p) {
        const double hz = m.partition_hz[p] > 20.0 ? m.partition_hz[p] : 20.0;
        const double z = bark_of(m.partition_hz[p]);
        double dz = BAND_BARK;
        double lower_hz = hz;
        if (p > 0) {
            dz = z - bark_of(m.partition_hz[p - 1]);
            lower_hz = m.partition_hz[p - 1] > 20.0 ? m.partition_hz[p - 1] : 20.0;
        }
        m.down_factor[p] = std::exp(-t.lower_slope * dz * LN10_OVER_10);
        // The upper slope of the pattern below, (upper + hz/f - level L) dB
        // per Bark, with L = 10 log10 E + calibration: over dz Bark the
        // factor is up_db + up_per_db 10 log10 E in dB, at most up_limit_db.
        m.up_db[p] = -(t.upper_slope + t.upper_slope_hz / lower_hz - t.upper_slope_level * calibration) * dz;
        m.up_per_db[p] = t.upper_slope_level * dz;
        m.up_limit_db[p] = -t.upper_slope_min * dz;
        const double offset = extra_offset_db + (z < 12.0 ? t.offset_db + t.offset_tilt_db * (12.0 - z) / 12.0
                                                          : t.offset_db + t.offset_per_bark * (z - 12.0));
        m.noise_factor[p] = std::exp(-offset * LN10_OVER_10);
    }
}

// Each subband's lines split where the partitions change, with the least
// threshold in quiet of each run.
void build_segments(model3_state& m) {
    int r = 0;
    int p = 0;
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        m.subband_segment[n] = r;
        const int end = LINES_PER_SUBBAND * (n + 1);
        for (int j = LINES_PER_SUBBAND * n; j < end; ++r) {
            while (m.partition_start[p + 1] <= j)
                ++p;
            const int run_end = m.partition_start[p + 1] < end ? m.partition_start[p + 1] : end;
            double least = INFINITY;
            for (; j < run_end; ++j)
                least = m.quiet[j] < least ? m.quiet[j] : least;
            m.segment_partition[r] = p;
            m.segment_quiet[r] = least;
        }
    }
    m.subband_segment[MODEL3_SUBBANDS] = r;
}

// The least threshold in quiet of subband n's lines, dB SPL.
double least_quiet_db(const model3_tuning& t, int n, double line_hz) {
    double least = INFINITY;
    for (int j = LINES_PER_SUBBAND * n; j < LINES_PER_SUBBAND * (n + 1); ++j) {
        const double q = quiet_db(t, (j > 0 ? j : 1) * line_hz);
        least = q < least ? q : least;
    }
    return least;
}

// Where a Layer II subband's last allocation jumps from a coarse quantiser
// to 16-bit samples, the jump costs hundreds of bits for a gain no listener
// needs: such a subband's SMR is held below the coarse quantiser's SNR, so the
// greedy allocation takes the jump only when every other subband is that far
// below its mask. No ceiling elsewhere.
//
// Where that coarse quantiser is the 5-level one (11 dB), the ceiling lies
// under the floor that any coded subband keeps: the subband is ranked as if
// nothing in it were heard, and a click's top band (castanets, the snap of
// a stick), 20 dB and more above its mask, goes uncoded in the very frames
// that carry it. Coded coarsely, a noise-like band still sounds like the
// noise it is (the scalefactors keep its level and envelope); left out, the
// click loses its brightness. So from few_bits_kbps per channel up (below,
// the bits of such a band come from the middle of the spectrum, where
// hearing is keenest), the ceiling of a noise-like subband (tonality
// up to hole_tonality; a partial coded with 5 levels is heard as noise
// against its tone) is the coarse quantiser's SNR itself, and the allocation
// is told (the floor lift) to rank the jump as before. Where the threshold
// in quiet lies above coarse_quiet_db (above about 16 kHz, where it climbs
// steeply and few listeners hear a click's top) the ceiling stays.
void jump_ceilings(const frame_setup& fs, const model3_tuning& t, double line_hz, double* ceiling,
                   double* noise_ceiling) {
    for (int n = 0; n < MODEL3_SUBBANDS; ++n)
        ceiling[n] = noise_ceiling[n] = INFINITY;
    if (fs.alloc_table == nullptr) return; // Layer I: even steps throughout
    const layer2_alloc_table& table = *fs.alloc_table;
    for (int n = 0; n < fs.sblimit; ++n) {
        const auto& row = table[static_cast<std::size_t>(n)];
        const uint32_t last = (1u << row[0].bits) - 1u;
        const alloc_entry& coarse = row[last - 1];
        if (row[last].steps != FINEST_STEPS || coarse.steps >= COARSE_STEPS) continue;
        const double snr = LAYER2_SNR_TABLE[coarse.quant + 1];
        ceiling[n] = snr - t.jump_margin_db;
        const bool heard = fs.header->version == 1 && least_quiet_db(t, n, line_hz) < t.coarse_quiet_db;
        noise_ceiling[n] = ceiling[n] < t.smr_floor_db && heard ? snr : ceiling[n];
    }
}

// The bits and the SNR of each allocation of each Layer II subband: its 36
// samples (12 codewords of a grouped class) and the SNR of the class; no
// steps where the stream has no table or codes no more subbands.
void step_costs(const frame_setup& fs, model3_state& m) {
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        m.step_count[n] = 0;
        if (fs.alloc_table == nullptr || n >= fs.sblimit) continue;
        const auto& row = (*fs.alloc_table)[static_cast<std::size_t>(n)];
        const uint32_t last = (1u << row[0].bits) - 1u;
        for (uint32_t k = 1; k <= last; ++k) {
            const alloc_entry& e = row[k];
            m.step_bits[n][k - 1] = entry_sample_bits(e);
            m.step_snr[n][k - 1] = LAYER2_SNR_TABLE[e.quant + 1];
        }
        m.step_count[n] = static_cast<int32_t>(last);
    }
}

} // namespace

void model3_configure(model3_state& m, const model3_tuning& tuning, const frame_setup& fs) {
    const header_fields& h = *fs.header;
    const int32_t sample_rate = fs.sample_rate;
    m.tuning = tuning;
    m.sample_rate = sample_rate;
    m.history_shift = h.layer == 1 ? 384 : 576;
    m.history_keep = h.layer == 1 ? 640 : 480;
    // The analysis filter's window is centred 256 samples before the newest
    // of the 32 it takes for a slot: the first slot of a frame stands for the
    // input about 225 samples before the frame's first new sample.
    m.onset_lag = 256 - 31;
    for (int i = 0; i < BLOCK; ++i)
        m.window[i] = 0.5 * (1.0 - std::cos((i + 0.5) * (TWO_PI / BLOCK)));

    const int32_t kbps = bitrate_kbps(h.version, h.layer, h.bitrate_index) / fs.channels;
    // Where bits are plentiful a floor in a masked subband, or a waveform of
    // each channel where one would do, costs nothing that is heard elsewhere;
    // below few_bits_kbps per channel it does.
    m.few_bits = kbps > 0 && kbps < tuning.few_bits_kbps;
    // Two refinements hold in Layer II from there on (and in free format),
    // where they were tuned: the binaural offset and the silent subbands
    // (below it, those only in a frame short of bits). Thinner streams keep
    // the model as it was tuned for them.
    const bool ample = h.layer == 2 && !m.few_bits;
    const double line_hz = static_cast<double>(sample_rate) / BLOCK;
    build_partitions(m, line_hz);
    // Two channels coded apart carry quantisation noise of their own under a
    // music that is much the same in both: a listener hears noise that
    // differs between the ears against a common signal a few dB more easily
    // than in one channel (binaural unmasking), so a stereo stream's masking
    // offsets grow by binaural_offset_db. Above 128 kbit/s per channel the
    // noise of nearly every frame lies far under its masks, where that margin
    // does not count, and the offset would only move spare bits from the top
    // of the band to its bottom.
    const bool binaural = ample && fs.channels == 2 && kbps > 0 && kbps <= 128;
    build_spreading(m, binaural ? tuning.binaural_offset_db : 0.0);

    const double calibration = tuning.full_scale_db - RAW_FULL_SCALE_DB;
    for (int j = 0; j < LINES; ++j) {
        const double hz = (j > 0 ? j : 1) * line_hz;
        m.quiet[j] = std::exp((quiet_db(tuning, hz) - calibration) * LN10_OVER_10);
    }
    build_segments(m);
    // From each subband's allowed noise in silence (16 times the least
    // threshold in quiet of its lines): with a margin, the mask above which
    // the signal raises it; and where a sine that fills the subband's largest
    // scalefactor would lie under it (plus silent_db), the subband is silent:
    // nothing in it is heard at the assumed playback level.
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        double least = INFINITY;
        for (int r = m.subband_segment[n]; r < m.subband_segment[n + 1]; ++r)
            least = m.segment_quiet[r] < least ? m.segment_quiet[r] : least;
        const double in_silence = LINES_PER_SUBBAND * least;
        m.quiet_allowed[n] = in_silence * std::exp(tuning.hole_quiet_db * LN10_OVER_10);
        m.silent_quiet[n] = h.layer == 2 ? in_silence * std::exp(tuning.silent_db * LN10_OVER_10) : 0.0;
    }

    const double frame_samples = h.layer == 1 ? 384.0 : 1152.0;
    m.channel_bits = kbps > 0 ? kbps * 1000.0 * frame_samples / sample_rate : INFINITY;
    m.subband_samples = frame_samples / MODEL3_SUBBANDS;
    m.coded_subbands = fs.sblimit > 0 ? fs.sblimit : MODEL3_SUBBANDS;
    m.share_least = static_cast<int32_t>(std::ceil(tuning.share_least_hz * 2.0 * MODEL3_SUBBANDS / sample_rate));
    // The subbands held open from the lowest up: those where the ear is most
    // sensitive, the least threshold in quiet of their lines so low that a
    // louder playback than the assumed one makes their noise heard.
    m.open_end = 0;
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        if (least_quiet_db(tuning, n, line_hz) > tuning.open_quiet_db) break;
        m.open_end = n + 1;
    }
    // A tonal masker's extra offset is largest at 128 kbit/s per channel.
    double tonal_db = tuning.tonal_extra_db;
    if (kbps > 0) tonal_db += tuning.tonal_per_kbps * (kbps > 128 ? kbps - 128 : 128 - kbps);
    m.tonal_db = tonal_db > 0.0 ? -tonal_db : 0.0;
    // A sustained harmonic tone's partials are heard out one by one where
    // their spacing exceeds the critical band (its lower harmonics, below
    // about 15 Bark for a tone of a few hundred Hz), and the noise between
    // them is masked by each partial's own skirt alone: such a tone masks
    // less noise there than a tonal masker judged by two blocks, which may be
    // a moment's line in a changing sound. Where the tonality followed over
    // the frames says that the frame is one of steady partials (Layer II up to
    // 128 kbit/s per channel), a tonal masker's offset grows by
    // steady_tonal_db below steady_tonal_bark. Higher up the partials crowd
    // into each critical band, and their beating envelope (with a vibrato
    // that moves them across lines from block to block) masks more like a
    // noise: the offset stays.
    for (int p = 0; p < m.partition_count; ++p)
        m.steady_tonal_db[p] =
            m.tonal_db - (bark_of(m.partition_hz[p]) < tuning.steady_tonal_bark ? tuning.steady_tonal_db : 0.0);
    // An onset's image weighs more where bits are plentiful: the shortfall of
    // a frame at 96 kbit/s per channel costs less noise than at 64. A Layer
    // II onset is one that intensity coding would move, whose waveform above
    // the bound it loses whole (the error as loud as the click): it weighs
    // more at 64 too.
    const double k = kbps > 0 ? (kbps - 64) / 32.0 : 1.0;
    const double share = k < 0.0 ? 0.0 : k > 1.0 ? 1.0 : k;
    const double least = h.layer == 2 ? tuning.moved_onset_cost_64 : tuning.onset_cost_64;
    m.onset_cost = least + share * (tuning.onset_cost_96 - least);
    jump_ceilings(fs, tuning, line_hz, m.ceiling, m.noise_ceiling);
    // Where bits are not plentiful, a frame of steady partials counts the
    // real costs of its quantisers (model3.cpp); above 128 kbit/s per
    // channel the bits reach the band. Layer II at the full rates only, where
    // it was tuned.
    m.steady_band = h.layer == 2 && h.version == 1 && kbps > 0 && kbps <= 128 && fs.alloc_table != nullptr;
    step_costs(fs, m);
}

void model3_setup(model3_state& m, const frame_setup& fs) {
    model3_configure(m, MODEL3_DEFAULT_TUNING, fs);
    std::memset(m.history, 0, sizeof m.history);
    std::memset(m.prev_energy, 0, sizeof m.prev_energy);
    std::memset(m.hole, 0, sizeof m.hole);
    m.steadiness = model3_steadiness{-1.0, false, {-1, -1}};
    m.frames_analysed = 0;
}

} // namespace lyra
