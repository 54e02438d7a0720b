// Psychoacoustic model 3.
//
// Each block is 1024 Hann-windowed samples of one channel (two blocks per
// Layer II frame, one per Layer I frame), transformed by the fast Hartley
// transform into line energies on a scale where a full-scale sine sums to
// RAW_FULL_SCALE_DB. The lines are summed over bands of a quarter Bark (one
// line each where a line is wider), and the band energies are spread into an
// excitation pattern by two recursions: towards lower frequencies with a fixed
// slope, towards higher ones with a slope that flattens as the masker grows
// louder, so the pattern costs two passes over the bands instead of a matrix.
// How much a line's energy changes from one block to the next, spread the same
// way, tells tonal bands (steady lines) from noise-like ones; a tonal masker
// masks less. In two channels of a Layer II stream at 80 to 128 kbit/s per
// channel every offset grows by binaural_offset_db: the channels'
// quantisation noise differs between the ears under a music much the same in
// both, and such noise is heard a few dB more easily (binaural unmasking).
// The excitation less that offset is the masking pattern, held at least at
// the threshold in quiet, which is placed for a playback level where
// full scale reads full_scale_db and rises gently towards 20 kHz. Each
// subband's allowed noise is 16 times its least line threshold, the geometric
// mean over the frame's blocks; the SMR sets it against the noise of the
// quantiser, whose SNR is relative to a sine that just fills the subband's
// largest scalefactor.
//
// What is coded follows what each frame makes audible and the bits it has.
// Up to the last audible subband, and at least through the subbands where
// the threshold in quiet stays below open_quiet_db (up to about 11 kHz, where
// a louder playback than the assumed one makes any noise heard), every
// subband keeps a least SMR (the coded band has no holes, which a listener
// hears as a band switching on and off), as far as the bits the SMRs ask for
// (a rough count: bits per sample for each dB of SMR, and the side
// information of a coded subband) fit in the channel's share of the frame. Beyond that point a frame short of bits
// would spread its noise over every band, and noise in the middle of the spectrum, where hearing is keenest, is worse
// than a missing top octave: those subbands lose above_cut_db of their SMR. Only a subband that stands within
// strong_below_peak_db of the frame's loudest keeps its SMR there: a strong
// partial (a bell's, a cymbal's) is heard however few bits the frame has, and
// deleting it is a plain fault, while a weak top band 60 dB under the peak is
// near the threshold in quiet and coding it costs the bands below their SNR.
// From 80 kbit/s per channel a subband whose signal lies under the threshold
// in quiet (a silent one: the dither between and above a bell's partials)
// holds the coded band together with a lower floor and is left out
// of the bit count: nothing in it is heard, and where the floor of such
// subbands took as many bits as an audible one, the partials beside them were
// coded with less SNR than they needed. It takes bits only once the audible
// subbands have theirs. Below 80 kbit/s per channel the same holds in a frame
// whose bits do not reach the end of its band; one whose bits do keeps the
// silent subbands at the full floor.
// The rough count is fair to subbands far above their mask but not to those
// near it: the least quantiser costs 5 bits per 3 samples whatever the SMR,
// so a top band of weak partials a few dB above their mask costs twice what
// it asks. Where that matters depends on what the frame holds. A weak noise
// band coded coarsely still sounds like the noise it is (the scalefactors
// keep its level and envelope), and losing it is heard as a duller sound, so
// music keeps the rough count. A frame of steady partials throughout (a
// wind instrument's harmonic series: the mean tonality of its coded band,
// followed over about steady_frames frames, above steady_on and not yet back
// under steady_off) has nothing between its partials to hide noise: the
// noise of a frame whose bits went to its weakest partials is heard over the
// whole tone as a hiss, while those partials, 40 dB and more under its
// loudest, add only a little brightness. There (Layer II up to 128 kbit/s
// per channel, where the bits fall short of such a band but not of the
// partials below it) the coded band ends where the real costs of the
// quantisers that reach each SMR fill the channel's bits, and that end moves
// down at once when the bits fall short but up only when they leave
// rise_margin of them spare: an end that moved with each frame's costs would
// be heard as the top band switching on and off. Below 80 kbit/s per channel
// such a frame also lets the floors of its silent subbands go whether or not
// it is short of bits: between steady partials there is no band to hold
// together, only the dither under the threshold in quiet. In frames of
// steady partials a tonal masker also masks less below steady_tonal_bark,
// where the tone's partials are resolved and the noise between them is heard
// (model3_setup.cpp).
// A Layer II subband whose last allocation jumps to 16-bit samples is kept
// from taking that jump early; from few_bits_kbps per channel up a noise-like
// one whose last quantiser before the jump is the 5-level one still ranks
// its steps up to that quantiser by its SMR (a click's top band).
//
// The floor is there for subbands near their mask, whose noise a listener
// would hear as the band flickering on and off, and for those near the
// threshold in quiet, which a louder playback makes audible. A subband whose
// signal lies well under a mask that the music itself raises (between the
// partials of a bell, below a loud neighbour) is heard at no playback level,
// since the mask rises with the playback as much as the signal does: below
// few_bits_kbps per channel, where every floor takes bits from the bands that
// are heard, such a subband keeps no floor and its SMR stays as the masking
// gives it. It becomes such a hole when its SMR falls under hole_enter_db
// (10 dB under the mask: a margin for the mask's own error, which is a few dB)
// and stays one until it rises above hole_leave_db, so that a band near the
// limit does not flicker from frame to frame. Where a frame's floors under
// such masks take half its bits (a steel drum's partials over the spread of
// its strike), the bands that are heard lose 8 dB of SNR for subbands no one
// hears. A partial under the mask of its neighbours, though, is heard well
// under the threshold that masks a noise there (two tones beat, and the
// beating gives the weaker one away): from few_bits_kbps up, where the bits
// cover the floors, only a noise-like subband (tonality up to hole_tonality)
// becomes such a hole, the noise between a bell's partials but not a partial.
//
// A floor asks for a least SNR; it does not make a subband's noise any nearer
// to being heard. Each floor therefore tells the allocation how far it raised
// the subband's SMR (allocation_state::floor_lift_db), and the bits a frame
// has beyond its floors go by the subbands' own SMRs: to the subband whose
// noise lies nearest its mask (a bass note's own, under which the subbands
// above it lie 20 dB deep) rather than evenly over subbands whose noise at
// the floor is already far under theirs.
//
// Intensity stereo keeps each channel's level per subband and scalefactor
// part but one waveform for both: above a few kHz the ear localises by the
// envelope, and during a stationary sound that loses little, while at an
// onset (a click, a pluck) the envelope's arrival time in each ear and its
// level difference carry the image. A frame with an onset in either channel
// (a short stretch of the high-passed signal onset_ratio_db above the ones
// before it; in Layer II only one whose click differs between the channels,
// so that one waveform for both would move it) is therefore coded as plain
// stereo unless it is short of bits by more than a share of them: then the
// noise of a starved frame is the worse fault, and intensity coding goes on.
// The share grows with the bitrate per channel (onset_cost_64, or
// moved_onset_cost_64 in Layer II, to onset_cost_96), since the same
// shortfall brings less noise where a frame has more bits. Such a Layer II
// frame shares no subband below share_least_hz (about 5 kHz): below it the
// ear places a click by when its waveform and envelope reach each ear, and
// one waveform for both puts a click that reaches one ear a fraction of a
// millisecond later in the middle, splitting it from its own low part that
// keeps its place; above it the ear weighs the level between the ears, which
// each channel's scalefactors keep. The frame spreads the rest of its
// shortfall as noise over the subbands below.
//
// Below few_bits_kbps per channel a frame without an onset also shares what
// intensity coding loses nothing heard on, short of bits or not: from the
// lowest bound at or above share_least_hz (about 5 kHz, above which the ear
// takes level and envelope) up, when in each of those subbands the part of
// either channel that one waveform for both cannot carry lies under the
// channel's mask less share_margin_db (a change between the ears is heard
// well below the mask of a noise in one ear, so a wide, decorrelated image
// keeps its own waveforms). The bits it frees lower the noise that is heard.
// Such a frame short of bits shares no more, from the lowest bound up, than
// the subbands where that lost part lies under the channel's mask plus
// short_share_db: where the bits do not cover the SMRs the noise sits about
// at the mask, and sharing a subband whose loss lies above it trades that
// noise for an error that is larger and is heard in the image (independent
// claps in the two ears collapsing to one waveform); the frame then keeps
// those subbands apart and spreads its noise instead. Below share_least_hz
// the loss must lie under the mask less share_margin_db, as for the free
// sharing: there the ear follows the timing of each ear's waveform, and a
// change between the ears is heard well under the mask of a noise in one ear
// however short the frame is of bits, while above it only level and
// envelope count and the bits that sharing frees are heard more. That holds
// in Layer II; a Layer I frame at these rates falls short by far more (its scale
// information weighs three times as much per sample), its noise lies well
// above the mask, and there sharing costs less than the noise it spares.
//
// The blocks of a frame are independent but for the change of their lines,
// so they are analysed side by side, one per vector lane, in one pass from
// the window to the allowed noise: each lane's arithmetic is that of one
// block alone, and the long chain of the upward spreading is run for all
// blocks at once.

#include "psycho/model3.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kernel_forms.hpp"
#include "psycho/fht.hpp"
#include "psycho/lane_window.hpp"

namespace lyra {

namespace {

constexpr int BLOCK = MODEL3_BLOCK;
constexpr int LINES = MODEL3_LINES;
constexpr int LINES_PER_SUBBAND = 16;
constexpr double DB_PER_NEPER_POWER = 4.342944819032518; // 10 log10 x = 4.3429... ln x
constexpr double DB_PER_OCTAVE = 3.010299956639812;      // 10 log10 2
constexpr double OCTAVES_PER_DB = 0.33219280948873625;   // 1 / DB_PER_OCTAVE
constexpr double LN2 = 0.6931471805599453;
constexpr double SQRT2 = 1.4142135623730951;
constexpr double LN10_OVER_10 = 0.2302585092994046;
// Energy of a full-scale sine summed over its lines: 1024 * 384 / 4 * 32768^2
// (Parseval over one side of the Hann-windowed, unnormalised transform).
constexpr double RAW_FULL_SCALE = 98304.0 * 1073741824.0;
constexpr double NOISE_CHANGE = 0.5; // the mean change of a noise-like line's energy
constexpr double LEAST_SCALEFACTOR = 1e-12;

typedef uint64_t u64x2 __attribute__((vector_size(16)));
typedef uint64_t u64x4 __attribute__((vector_size(32)));

// The lane helpers of the frame's blocks, side by side in vectors V of W
// lanes (W = 2 or 4, one block per lane).

// Where a channel has two blocks (lanes 2 ch and 2 ch + 1), the first block
// follows the second of the last frame (old) and the second the first of
// this one (e).
LYRA_LANES void previous_blocks(const f64x2& old, const f64x2& e, f64x2& prev) {
    prev = __builtin_shufflevector(old, e, 1, 2);
}
LYRA_LANES void previous_blocks(const f64x4& old, const f64x4& e, f64x4& prev) {
    prev = __builtin_shufflevector(old, e, 1, 4, 3, 6);
}

// Each pair of lanes swapped.
LYRA_LANES void swap_pairs(f64x2& v) {
    v = __builtin_shufflevector(v, v, 1, 0);
}
LYRA_LANES void swap_pairs(f64x4& v) {
    v = __builtin_shufflevector(v, v, 1, 0, 3, 2);
}

// 10 log10 p within 0.015 dB and 10^(x / 10) within 0.001 dB: enough for
// the slope of a spreading function, and short chains of arithmetic where the
// library's pow would be most of the model's time. Their plain forms, one
// value at a time, are in the tests' reference unit; each lane here goes
// through the same operations in the same order.

// p becomes 10 log10 p, for positive, normal, finite p: the exponent and a
// quadratic in the mantissa m in [1, 2) (log2 m within 0.005). The exponent
// field (with the sign bit, as the plain form reads it) is turned into a
// double by placing it under 2^52. U holds the lanes as unsigned integers.
template <class V, class U> LYRA_LANES void db_lanes(V& p) {
    U bits;
    __builtin_memcpy(&bits, &p, sizeof bits);
    const U field = (bits >> 52) | 0x4330000000000000ULL;
    const U mantissa = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
    V biased;
    V m;
    __builtin_memcpy(&biased, &field, sizeof biased);
    __builtin_memcpy(&m, &mantissa, sizeof m);
    const V exponent = (biased - 4503599627370496.0) - 1023.0;
    const V log2_m = (-0.34484843 * m + 2.02466578) * m - 1.67487759;
    p = DB_PER_OCTAVE * (exponent + log2_m);
}

// x becomes 10^(x / 10), for |x| below 3000: 2^f (f the fraction of the
// octaves) as sqrt(2) e^g, |g| <= ln(2) / 2, to the fifth power of g, times
// 2^n through the exponent field. The floor n is the nearest integer (adding
// and taking away 1.5 * 2^52 rounds any |octaves| below 2^51 to it) one step
// down where that lies above, and its integer is read from the low bits of
// the biased sum.
template <class V, class I> LYRA_LANES void power_lanes(V& x) {
    const V octaves = x * OCTAVES_PER_DB;
    const V bias = V{} + 6755399441055744.0;
    const V nearest = (octaves + bias) - bias;
    const V n = nearest > octaves ? nearest - 1.0 : nearest;
    const V g = (octaves - n - 0.5) * LN2;
    const V e = 1.0 + g * (1.0 + g * (0.5 + g * (1.0 / 6.0 + g * (1.0 / 24.0 + g * (1.0 / 120.0)))));
    const V biased = n + bias;
    I n_bits;
    I bias_bits;
    __builtin_memcpy(&n_bits, &biased, sizeof n_bits);
    __builtin_memcpy(&bias_bits, &bias, sizeof bias_bits);
    const I scale_bits = (n_bits - bias_bits + 1023) << 52;
    V scale;
    __builtin_memcpy(&scale, &scale_bits, sizeof scale);
    x = SQRT2 * e * scale;
}

// The lines of every lane, each partition's sums, and the upward spreading.
// The energies of lines 0..512 come from the Hartley output (A = H[1024 - j],
// B = H[j], E = (A^2 + B^2) / 2; the outer lines B^2), their change from the
// lane's last block: |E - E'| / (E + E'), 0 for two silent blocks. A
// partition's energy and energy times change are summed line by line. The
// excitation so far (en) and its change (cn) then climb to the partition
// with the level-dependent slope of the pattern below it:
//     f = 10^(min(up_db + up_per_db 10 log10 E, up_limit_db) / 10), 0 below silence,
//     E' = E f + energy.
// The recursion is one chain of long latency per lane; the lines' work
// between its steps is independent of it. BLOCKS is the blocks per channel.
template <class V, class I, class U, int BLOCKS, int S> LYRA_LANES void lines_and_upward(model3_state& m, int first) {
    const double* h = align_lanes(m.block) + first;
    double* last = m.prev_energy + first;
    const V zero = V{} + 0.0;
    const V one = V{} + 1.0;
    V up = zero;
    V up_change = zero;
    int j = 0;
    for (int p = 0; p < m.partition_count; ++p) {
        V energy_sum = zero;
        V change_sum = zero;
        for (const int end = m.partition_start[p + 1]; j < end; ++j) {
            V b;
            load_lanes(b, h + S * j);
            V e;
            if (j == 0 || j == LINES - 1) {
                e = b * b;
            } else {
                V a;
                load_lanes(a, h + S * (BLOCK - j));
                e = (a * a + b * b) * 0.5;
            }
            V old;
            load_lanes(old, last + S * j);
            store_lanes(last + S * j, e);
            V prev = old;
            if constexpr (BLOCKS == 2) previous_blocks(old, e, prev);
            const V sum = e + prev;
            V d = e - prev;
            abs_lanes<V, I>(d);
            const I sounding = sum > zero;
            const V c = d / (sounding ? sum : one);
            energy_sum += e;
            change_sum += e * (sounding ? c : zero);
        }
        store_lanes(m.partition_energy + S * p + first, energy_sum);
        store_lanes(m.partition_change + S * p + first, change_sum);
        V level = up;
        db_lanes<V, U>(level);
        V db = m.up_db[p] + m.up_per_db[p] * level;
        const V limit = V{} + m.up_limit_db[p];
        db = db < limit ? db : limit;
        power_lanes<V, I>(db);
        const V f = up > zero ? db : zero;
        up = up * f + energy_sum;
        up_change = up_change * f + change_sum;
        store_lanes(m.spread_energy + S * p + first, up);
        store_lanes(m.spread_change + S * p + first, up_change);
    }
}

// The downward spreading with its fixed slope completes each partition's
// excitation, and the masking pattern follows from it at once: the
// excitation less the offset of its tonality (from the spread change), as
// allowed noise energy per line of the partition.
template <class V, class I, int S> LYRA_LANES void downward_and_mask(model3_state& m, int first) {
    const V zero = V{} + 0.0;
    const V one = V{} + 1.0;
    V down = zero;
    V down_change = zero;
    for (int p = m.partition_count - 1; p >= 0; --p) {
        V e;
        V c;
        V en;
        V cn;
        load_lanes(e, m.partition_energy + S * p + first);
        load_lanes(c, m.partition_change + S * p + first);
        load_lanes(en, m.spread_energy + S * p + first);
        load_lanes(cn, m.spread_change + S * p + first);
        en += down;
        cn += down_change;
        down = (down + e) * m.down_factor[p];
        down_change = (down_change + c) * m.down_factor[p];
        const I sounding = en > zero;
        V tonality = 1.0 - cn / (NOISE_CHANGE * (sounding ? en : one));
        tonality = sounding && tonality > zero ? tonality : zero;
        const V v = en * m.noise_factor[p];
        V offset = tonality * (m.steadiness.steady ? m.steady_tonal_db[p] : m.tonal_db);
        power_lanes<V, I>(offset);
        const V mask = tonality > zero ? v * offset : v;
        store_lanes(m.partition_threshold + S * p + first, mask / m.partition_lines[p]);
    }
}

// Allowed noise per subband of each block: 16 times the least line
// threshold, each line's threshold held at least at the threshold in quiet
// (the quantiser's noise is flat across the subband). A run of lines in one
// partition shares its threshold t, so its least is max(t, least quiet of
// the run). Over the two blocks of a channel the allowed noise is their
// geometric mean.
template <class V, int BLOCKS, int S> LYRA_LANES void subband_allowed(model3_state& m, int first, int coded) {
    constexpr int W = sizeof(V) / sizeof(double);
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        V least = V{} + INFINITY;
        V energy = V{} + 0.0;
        V change = V{} + 0.0;
        for (int r = m.subband_segment[n]; r < m.subband_segment[n + 1]; ++r) {
            const int at = S * m.segment_partition[r] + first;
            V t;
            load_lanes(t, m.partition_threshold + at);
            const V q = V{} + m.segment_quiet[r];
            const V v = t > q ? t : q;
            least = v < least ? v : least;
            V e;
            V c;
            load_lanes(e, m.partition_energy + at);
            load_lanes(c, m.partition_change + at);
            energy += e;
            change += c;
        }
        store_lanes(m.subband_energy + S * n + first, energy);
        store_lanes(m.subband_change + S * n + first, change);
        V a = static_cast<double>(LINES_PER_SUBBAND) * least;
        store_lanes(m.block_allowed + S * n + first, a);
        if constexpr (BLOCKS == 2) {
            V other = a;
            swap_pairs(other);
            a *= other;
            sqrt_lanes(a);
        }
        const int channel = first / BLOCKS;
        for (int c = 0; c < W / BLOCKS && channel + c < coded; ++c)
            m.allowed[channel + c][n] = a[BLOCKS * c];
    }
}

// The bands of one frame's blocks side by side, lane BLOCKS ch + g holding
// block g of channel ch, from their transforms in m.block: the S lanes of
// every array from `first` on, W at a time (S = W, or S = 4 and W = 2 for a
// channel's pair of lanes in two-lane vectors).
template <class V, class I, class U, int BLOCKS, int S>
LYRA_LANES void frame_bands(model3_state& m, int first, int coded) {
    lines_and_upward<V, I, U, BLOCKS, S>(m, first);
    downward_and_mask<V, I, S>(m, first);
    subband_allowed<V, BLOCKS, S>(m, first, coded);
}

} // namespace

// The forms of the bands: four lanes (stereo Layer II), two lanes of one
// channel's two blocks (mono Layer II), two lanes of one block each (Layer I).
// Two-lane vectors take the four lanes a channel at a time: four lanes as two
// halves each would cost the baseline its compares and selects lane by lane.

void model3_bands4_baseline(model3_state& m, int coded) {
    frame_bands<f64x2, i64x2, u64x2, 2, 4>(m, 0, coded);
    frame_bands<f64x2, i64x2, u64x2, 2, 4>(m, 2, coded);
}
void model3_bands2_baseline(model3_state& m, int coded) {
    frame_bands<f64x2, i64x2, u64x2, 2, 2>(m, 0, coded);
}
void model3_single_bands_baseline(model3_state& m, int coded) {
    frame_bands<f64x2, i64x2, u64x2, 1, 2>(m, 0, coded);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void model3_bands4_avx2(model3_state& m, int coded) {
    frame_bands<f64x4, i64x4, u64x4, 2, 4>(m, 0, coded);
}
LYRA_TARGET_AVX2 void model3_bands2_avx2(model3_state& m, int coded) {
    frame_bands<f64x2, i64x2, u64x2, 2, 2>(m, 0, coded);
}
LYRA_TARGET_AVX2 void model3_single_bands_avx2(model3_state& m, int coded) {
    frame_bands<f64x2, i64x2, u64x2, 1, 2>(m, 0, coded);
}
#endif

namespace {

// The squared first differences of one stretch from sample `from` on. A
// square is below 2^32 and a stretch's sum below 2^38: summed as integers
// they are exact, as doubles would be in any order.
uint64_t stretch_energy(const int16_t* s, int from) {
    uint64_t e = 0;
    for (int i = from; i < MODEL3_ONSET_STRETCH; ++i) {
        const int32_t d = static_cast<int32_t>(s[i]) - static_cast<int32_t>(s[i - 1]);
        e += static_cast<uint32_t>(d) * static_cast<uint32_t>(d); // d^2 modulo 2^32, which is d^2
    }
    return e;
}

} // namespace

void onset_energies_baseline(const int16_t* x, int stretches, double* energy) {
    for (int k = 0; k < stretches; ++k)
        energy[k] = static_cast<double>(stretch_energy(x + MODEL3_ONSET_STRETCH * k, k == 0 ? 1 : 0));
}

#if LYRA_HAVE_AVX2_KERNELS
// Eight differences at a time as 32-bit integers, their squares in 64-bit
// lanes (the even differences, then the odd ones shifted down); the first
// stretch, whose first sample has no difference, as in the plain form.
LYRA_TARGET_AVX2 void onset_energies_avx2(const int16_t* x, int stretches, double* energy) {
    if (stretches <= 0) return;
    energy[0] = static_cast<double>(stretch_energy(x, 1));
    for (int k = 1; k < stretches; ++k) {
        const int16_t* s = x + MODEL3_ONSET_STRETCH * k;
        __m256i sum = _mm256_setzero_si256();
        for (int i = 0; i < MODEL3_ONSET_STRETCH; i += 8) {
            const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
            const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1)));
            const __m256i d = _mm256_sub_epi32(a, b);
            const __m256i odd = _mm256_srli_epi64(d, 32);
            sum = _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_mul_epi32(d, d), _mm256_mul_epi32(odd, odd)));
        }
        __m128i h = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        h = _mm_add_epi64(h, _mm_unpackhi_epi64(h, h));
        energy[k] = static_cast<double>(static_cast<uint64_t>(_mm_cvtsi128_si64(h)));
    }
}
#endif

namespace {

constexpr int ONSET_STRETCH = MODEL3_ONSET_STRETCH;
constexpr int ONSET_BEFORE = 8; // the stretches an onset is weighed against

// The part of a channel's energy `own` that one waveform for both channels
// (a gain on their sum) cannot carry: own less (own + cross)^2 / sum, where
// cross is the channels' product and sum the energy of their sum; all of it
// where the sum is silent.
double unshared_energy(double own, double cross, double sum) {
    return sum > 0.0 ? own - (own + cross) * (own + cross) / sum : own;
}

// Whether stretch n of a channel's high-passed samples (the first
// difference: the ear's envelope cues lie above a few kHz) is an onset: above
// onset_floor_db (`floor`) and `ratio` louder than the mean of the stretches
// before it (up to ONSET_BEFORE of them, at least one).
bool onset_at(const double* energy, int n, double ratio, double floor) {
    const int from = n > ONSET_BEFORE ? n - ONSET_BEFORE : 0;
    double before = 0.0;
    for (int b = from; b < n; ++b)
        before += energy[b];
    return energy[n] > floor && energy[n] * (n - from) > ratio * before;
}

// The sum of the products of two channels' first differences over stretches
// n0 .. n1 - 1.
double difference_product(const int16_t* a, const int16_t* b, int n0, int n1) {
    double sum = 0.0;
    for (int i = (n0 > 0 ? ONSET_STRETCH * n0 : 1); i < ONSET_STRETCH * n1; ++i)
        sum += (static_cast<double>(a[i]) - a[i - 1]) * (static_cast<double>(b[i]) - b[i - 1]);
    return sum;
}

// Whether a joint stereo frame holds an onset, in either channel. x holds
// each channel's kept samples and then the frame's; onsets are looked for
// from stretch `first` on, with ONSET_BEFORE stretches before them from
// there (Layer I) or as many as there are (Layer II, whose first stretch
// lies early in the kept samples).
//
// In Layer II an onset counts only where intensity coding would be heard on
// it. The ear places a click by the difference of its onsets between the
// ears (a fraction of a millisecond, a few dB); intensity coding gives both
// channels one waveform, so a click that is the same in both (a drum in the
// middle) keeps its place, while one that reaches one channel later or
// differently loses it. The onset and the stretch after it (a delay between
// the channels may carry a click over) are weighed as image_kept_from weighs
// a subband: the part of each channel's high-passed samples that a gain on
// their sum cannot carry, against onset_image_db of the channel's energy.
bool has_onset(const model3_tuning& t, const kernel_table& k, const int16_t* const* x, int first, int total,
               bool image) {
    const int stretches = total / ONSET_STRETCH;
    const double ratio = std::exp(t.onset_ratio_db * LN10_OVER_10);
    // (2 * 32768)^2 per sample is a full-scale square wave's difference
    const double floor = ONSET_STRETCH * 4294967296.0 * std::exp(t.onset_floor_db * LN10_OVER_10);
    const double heard = std::exp(t.onset_image_db * LN10_OVER_10);
    double energy[2][MODEL3_HISTORY / ONSET_STRETCH];
    for (int ch = 0; ch < 2; ++ch)
        k.onset_energies(x[ch], stretches, energy[ch]);
    for (int n = first; n < stretches; ++n) {
        if (!onset_at(energy[0], n, ratio, floor) && !onset_at(energy[1], n, ratio, floor)) continue;
        if (!image) return true;
        const int end = n + 2 < stretches ? n + 2 : stretches;
        const double left = difference_product(x[0], x[0], n, end);
        const double right = difference_product(x[1], x[1], n, end);
        const double cross = difference_product(x[0], x[1], n, end);
        const double sum = left + right + 2.0 * cross;
        const double lost_left = unshared_energy(left, cross, sum);
        const double lost_right = unshared_energy(right, cross, sum);
        if (lost_left > heard * left || lost_right > heard * right) return true;
    }
    return false;
}

// The first subband of a stereo frame, not below `least`, from which on
// what intensity coding loses lies under the mask raised by margin_db (by
// low_margin_db below m.share_least): in each subband from the top down, the
// part of each channel that one waveform for both cannot carry (its energy
// less what a gain on the channels' sum reproduces, from the lines of the
// frame's blocks h, lane blocks * ch + g) lies under that margin above the
// channel's allowed noise. MODEL3_SUBBANDS when none.
int image_kept_from(const model3_state& m, const double* h, int lanes, int blocks, double margin_db,
                    double low_margin_db, int least) {
    const double high_margin = std::exp(margin_db * LN10_OVER_10);
    const double low_margin = std::exp(low_margin_db * LN10_OVER_10);
    const double scale = 0.5 / blocks; // line energies (A^2 + B^2) / 2, the mean over the blocks
    int from = MODEL3_SUBBANDS;
    for (int n = m.coded_subbands - 1; n >= least; --n) {
        double left = 0.0;
        double right = 0.0;
        double cross = 0.0;
        for (int g = 0; g < blocks; ++g)
            for (int j = LINES_PER_SUBBAND * n; j < LINES_PER_SUBBAND * (n + 1); ++j) {
                const double bl = h[lanes * j + g];
                const double br = h[lanes * j + blocks + g];
                const double al = j > 0 ? h[lanes * (BLOCK - j) + g] : 0.0;
                const double ar = j > 0 ? h[lanes * (BLOCK - j) + blocks + g] : 0.0;
                left += al * al + bl * bl;
                right += ar * ar + br * br;
                cross += al * ar + bl * br;
            }
        const double sum = left + right + 2.0 * cross;
        const double lost_left = unshared_energy(left, cross, sum);
        const double lost_right = unshared_energy(right, cross, sum);
        const double margin = n < m.share_least ? low_margin : high_margin;
        if (scale * lost_left > margin * m.allowed[0][n] || scale * lost_right > margin * m.allowed[1][n]) break;
        from = n;
    }
    return from;
}

// The subbands below `end` that the channel's bits reach, from the lowest
// up, by the rough count of the bits their SMRs ask for; a subband marked in
// `skip` is left out of the count.
int bits_reach(const model3_state& m, const double* smr, const bool* skip, int end) {
    const model3_tuning& t = m.tuning;
    const double budget = t.demand_fill * m.channel_bits;
    double asked = 0.0;
    int reach = 0;
    for (; reach < end; ++reach) {
        if (skip[reach]) continue;
        const double s = smr[reach] > t.smr_floor_db ? smr[reach] : t.smr_floor_db;
        asked += m.subband_samples * t.bits_per_db * s + t.side_bits;
        if (asked > budget) break;
    }
    return reach;
}

// The subbands from the lowest up that the real costs of their quantisers
// fit in the channel's bits (full) and in those less rise_margin (spare): for
// each audible subband below `end`, the bits of the least allocation whose
// SNR reaches its SMR (at least the floor; the finest where none does) and
// its side information.
void real_reach(const model3_state& m, const double* smr, const bool* silent, int end, double budget, int& full,
                int& spare) {
    const model3_tuning& t = m.tuning;
    const double least = (1.0 - t.rise_margin) * budget;
    double asked = 0.0;
    spare = -1;
    int n = 0;
    for (; n < end; ++n) {
        if (silent[n] || m.step_count[n] == 0) continue;
        const double s = smr[n] > t.smr_floor_db ? smr[n] : t.smr_floor_db;
        int k = 0;
        while (k + 1 < m.step_count[n] && m.step_snr[n][k] < s)
            ++k;
        asked += m.step_bits[n][k] + t.side_bits;
        if (spare < 0 && asked > least) spare = n;
        if (asked > budget) break;
    }
    full = n;
    if (spare < 0) spare = n;
}

} // namespace

int model3_shape_smr(const model3_state& m, const double* max_scalefactor, const double* allowed,
                     const double* tonality, bool steady, bool* hole, int32_t& steady_end, bool* silent, double* smr,
                     double* floor_lift) {
    const model3_tuning& t = m.tuning;
    int end = 0;
    double peak = LEAST_SCALEFACTOR;
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        const double s = max_scalefactor[n] > LEAST_SCALEFACTOR ? max_scalefactor[n] : LEAST_SCALEFACTOR;
        smr[n] = DB_PER_NEPER_POWER * std::log(s * s * RAW_FULL_SCALE / allowed[n]);
        silent[n] = s * s * RAW_FULL_SCALE < m.silent_quiet[n];
        if (smr[n] > t.audible_db) end = n + 1;
        peak = s > peak ? s : peak;
    }
    end = end > m.open_end ? end : m.open_end;
    double own[MODEL3_SUBBANDS]; // each subband's SMR as its mask gives it
    std::memcpy(own, smr, sizeof own);
    // The subbands deep under a mask above the threshold in quiet: no floor
    // (where bits are ample, only the noise-like ones).
    for (int n = 0; n < MODEL3_SUBBANDS; ++n)
        hole[n] = (m.few_bits || tonality[n] <= t.hole_tonality) &&
                  smr[n] < (hole[n] ? t.hole_leave_db : t.hole_enter_db) && allowed[n] > m.quiet_allowed[n];
    // The subbands the channel's bits reach, from the lowest up; a silent one
    // takes what the audible subbands leave. Where bits are few, a silent
    // subband keeps the full floor as long as the frame's bits reach the end
    // of its band: the floor holds the band together for a louder playback
    // than the assumed one. A frame short of bits lets them go first, since
    // their floors would take the bits of subbands that are heard at any
    // playback level (a tone's own subbands beside the dither of a quiet
    // recording), and so does a frame of steady partials.
    if (m.few_bits && !steady) {
        const bool none[MODEL3_SUBBANDS] = {};
        if (bits_reach(m, smr, none, end) == end) std::memset(silent, 0, sizeof(bool) * MODEL3_SUBBANDS);
    }
    int reach = bits_reach(m, smr, silent, end);
    if (steady) {
        // The end the real costs reach: down at once, up only with bits to spare.
        int full;
        int spare;
        real_reach(m, smr, silent, end, t.demand_fill * m.channel_bits, full, spare);
        if (steady_end < 0 || full < steady_end)
            steady_end = full;
        else if (spare > steady_end)
            steady_end = spare;
        reach = steady_end < end ? steady_end : end;
    } else {
        steady_end = -1;
    }
    for (int n = 0; n < reach; ++n) {
        if (hole[n]) continue;
        const double floor = silent[n] ? t.silent_floor_db : t.smr_floor_db;
        smr[n] = smr[n] < floor ? floor : smr[n];
    }
    // A frame whose bits reach the end of its audible band cuts nothing.
    const double strong = peak * std::exp(-0.5 * t.strong_below_peak_db * LN10_OVER_10);
    if (reach < end)
        for (int n = reach; n < MODEL3_SUBBANDS; ++n)
            if (max_scalefactor[n] < strong) smr[n] -= t.above_cut_db;
    // The jump's ceiling; a noise-like subband from few_bits_kbps up keeps
    // its SMR up to the coarse quantiser's SNR, and its jump ranks as if the
    // SMR were held at the ceiling (model3_setup.cpp).
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        const bool coarse = !m.few_bits && tonality[n] <= t.hole_tonality;
        const double ceiling = coarse ? m.noise_ceiling[n] : m.ceiling[n];
        smr[n] = smr[n] < ceiling ? smr[n] : ceiling;
        floor_lift[n] = smr[n] > own[n] ? smr[n] - own[n] : 0.0;
        const double held = smr[n] - m.ceiling[n];
        floor_lift[n] = held > floor_lift[n] ? held : floor_lift[n];
    }
    return end;
}

void model3_subband_tonality(const double* energy, const double* change, int stride, int blocks, double* tonality) {
    for (int n = 0; n < MODEL3_SUBBANDS; ++n) {
        const double* e = energy + stride * n;
        const double* c = change + stride * n;
        const double e_all = blocks == 2 ? e[0] + e[1] : e[0];
        const double c_all = blocks == 2 ? c[0] + c[1] : c[0];
        const double steady = e_all > 0.0 ? 1.0 - c_all / (NOISE_CHANGE * e_all) : 0.0;
        tonality[n] = steady > 0.0 ? steady : 0.0;
    }
}

double model3_band_tonality(const double* tonality, int end, const bool* silent) {
    double sum = 0.0;
    int audible = 0;
    for (int n = 0; n < end; ++n) {
        if (silent[n]) continue;
        sum += tonality[n];
        ++audible;
    }
    return audible > 0 ? sum / audible : -1.0;
}

void model3_follow_steadiness(const model3_tuning& t, model3_steadiness& s, double tonality) {
    if (tonality < 0.0) return; // nothing audible to measure
    s.tonality = s.tonality < 0.0 ? tonality : s.tonality + (tonality - s.tonality) / t.steady_frames;
    s.steady = s.tonality > (s.steady ? t.steady_off : t.steady_on);
}

void model3_analyse(model3_state& m, const fht_state& hartley, const frame_setup& fs, const model_input& in,
                    double (*smr_rows)[SUBBANDS], double (*floor_lift)[SUBBANDS], double& joint_image_cost,
                    int32_t& joint_free_from, int32_t& joint_share_from) {
    const int layer = fs.header->layer;
    const int blocks = layer == 1 ? 1 : 2;
    const int skip = layer == 1 ? 64 : 0; // Layer I rows begin with 64 samples of the frame before
    const int coded = fs.channels;
    const int fresh = blocks * m.history_shift;

    // Each channel's kept samples and then the frame's, block g of channel ch
    // from sample g * shift on, in lane blocks * ch + g; a mono Layer I frame
    // fills its second lane from the second channel's history, which stays silent.
    const int16_t* source[MODEL3_LANES] = {};
    for (int ch = 0; ch < coded; ++ch) {
        std::memcpy(m.history[ch] + m.history_keep, in.pcm[ch] + skip,
                    sizeof(int16_t) * static_cast<std::size_t>(fresh));
        for (int g = 0; g < blocks; ++g)
            source[blocks * ch + g] = m.history[ch] + g * m.history_shift;
    }
    if (blocks * coded == 1) source[1] = m.history[1];
    const int lanes = blocks * coded == 4 ? 4 : 2;
    const kernel_table& k = *fs.kernels;
    double* const x = align_lanes(m.block);
    window_lanes(k, source, m.window, x, BLOCK, lanes);
    fht_lanes(hartley, k, x, BLOCK, lanes);
    if (blocks == 1)
        k.model3_single_bands(m, coded);
    else if (lanes == 4)
        k.model3_bands4(m, coded);
    else
        k.model3_bands2(m, coded);

    bool onset = false;
    double steadiness = 0.0;
    int measured = 0;
    if (fs.configured_mode == MODE_JOINT_STEREO) {
        // A Layer II frame's subband samples stand for the input from
        // m.onset_lag samples before its new ones on, and the synthesis
        // spreads what it codes of them over the filter's length: the frame
        // reaches from that early stretch to its newest samples. Layer I
        // looks at its new samples only.
        const int16_t* const histories[2] = {m.history[0], m.history[1]};
        const int first = layer == 2 ? (m.history_keep - m.onset_lag) / ONSET_STRETCH
                                     : std::max(m.history_keep / ONSET_STRETCH, ONSET_BEFORE);
        onset = has_onset(m.tuning, k, histories, first, m.history_keep + fresh, layer == 2);
    }
    for (int ch = 0; ch < coded; ++ch) {
        std::memmove(m.history[ch], m.history[ch] + fresh, sizeof(int16_t) * static_cast<std::size_t>(m.history_keep));
        bool silent[MODEL3_SUBBANDS];
        double tonality[MODEL3_SUBBANDS];
        model3_subband_tonality(m.subband_energy + blocks * ch, m.subband_change + blocks * ch, lanes, blocks,
                                tonality);
        const int end = model3_shape_smr(m, in.max_scalefactor[ch], m.allowed[ch], tonality, m.steadiness.steady,
                                         m.hole[ch], m.steadiness.end[ch], silent, smr_rows[ch], floor_lift[ch]);
        const double s = m.steady_band ? model3_band_tonality(tonality, end, silent) : -1.0;
        if (s >= 0.0) {
            steadiness += s;
            ++measured;
        }
    }
    if (measured > 0) model3_follow_steadiness(m.tuning, m.steadiness, steadiness / measured);
    joint_image_cost = onset ? m.onset_cost : 0.0;
    // Where bits are few, a frame without an onset shares for nothing what
    // intensity coding loses nothing heard on, and short of bits no more than
    // what it loses under the mask (well under it below share_least_hz).
    const bool weighed = fs.configured_mode == MODE_JOINT_STEREO && m.few_bits && coded == 2 && !onset;
    joint_free_from = weighed ? image_kept_from(m, x, lanes, blocks, m.tuning.share_margin_db, m.tuning.share_margin_db,
                                                m.share_least)
                              : MODEL3_SUBBANDS;
    if (layer == 2 && onset)
        joint_share_from = m.share_least;
    else if (weighed && layer == 2)
        joint_share_from = image_kept_from(m, x, lanes, blocks, m.tuning.short_share_db, m.tuning.share_margin_db, 0);
    else
        joint_share_from = 0;
    // The second frame of a joint stereo stream keeps the first one's mode
    // (plain stereo, or sharing at least from its bound): a demuxer that
    // checks a stream's first two headers against each other (ffmpeg's) takes
    // a change of mode between them for junk before the stream and drops the
    // first frame, 26 ms of sound, without a word.
    if (fs.configured_mode == MODE_JOINT_STEREO && coded == 2 && m.frames_analysed == 1) {
        const bool joint = fs.header->mode == MODE_JOINT_STEREO;
        joint_free_from = joint ? fs.choice->joint_bound : MODEL3_SUBBANDS;
        if (!joint) joint_share_from = MODEL3_SUBBANDS;
    }
    if (m.frames_analysed < 2) ++m.frames_analysed;
}

} // namespace lyra
