// Scalefactor indices from the peaks of 12 subband samples, their per-subband
// maxima, the joint-stereo combined channel, and the Layer II scalefactor
// selection information with the merging of the three parts' indices.
#include "analysis/scalefactors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/kernel_forms.hpp"
#include "core/simd.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"
#include "tables/scalefactor_table.hpp"

namespace lyra {

namespace {

constexpr uint32_t SMALLEST_INDEX = SCALEFACTOR_COUNT - 1; // 62, also for silence

// max_scalefactor of the subbands that Layer II does not code.
constexpr double UNCODED_SCALEFACTOR = 1e-20;

double peak_magnitude(const double (*slots)[32], int subband) {
    double peak = 0.0;
    for (int s = 0; s < SLOTS_PER_PART; ++s)
        peak = std::max(peak, std::fabs(slots[s][subband]));
    return peak;
}

// The largest index whose scalefactor is not below the peak; 0 above 2.0.
uint32_t linear_index(double peak) {
    for (int k = static_cast<int>(SMALLEST_INDEX); k >= 0; --k)
        if (peak <= SCALEFACTOR_TABLE[static_cast<std::size_t>(k)]) return static_cast<uint32_t>(k);
    return 0;
}

// The same index from the peak's binary exponent. For a peak in [2^E,
// 2^(E+1)) entry -3E - 1 (about 2^(E + 4/3)) is above it and entry -3E + 4
// (about 2^(E - 1/3)) below, whatever the rounding of the printed table, so
// the index is the first entry of that window plus the entries after it that
// are not below the peak: four comparisons in place of a search. The window
// is held inside the table at both ends; zero and subnormal peaks (exponent
// field 0) land at the smallest scalefactors, peaks above 2.0 at index 0.
uint32_t direct_index(double peak) {
    uint64_t bits;
    std::memcpy(&bits, &peak, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    int lo = -3 * exponent - 1;
    lo = lo < 0 ? 0 : (lo > static_cast<int>(SMALLEST_INDEX) - 4 ? static_cast<int>(SMALLEST_INDEX) - 4 : lo);
    const double* t = SCALEFACTOR_TABLE.data() + lo;
    if (!(t[0] >= peak)) return 0;
    return static_cast<uint32_t>(lo + static_cast<int>(t[1] >= peak) + static_cast<int>(t[2] >= peak) +
                                 static_cast<int>(t[3] >= peak) + static_cast<int>(t[4] >= peak));
}

// Whose scalefactor each of the three parts uses (one hex digit per part,
// the first part most significant): 1..3 = the first, second or third part's,
// 4 = the larger of the first and third. By the classes of d1 = i0 - i1 and
// d2 = i1 - i2.
constexpr std::array<std::array<uint32_t, 5>, 5> SCFSI_PATTERN_TABLE = {{
    {0x123, 0x122, 0x122, 0x133, 0x123},
    {0x113, 0x111, 0x111, 0x444, 0x113},
    {0x111, 0x111, 0x111, 0x333, 0x113},
    {0x222, 0x222, 0x222, 0x333, 0x123},
    {0x123, 0x122, 0x122, 0x133, 0x123},
}};

// The class of a difference: 0 for d <= -3, 1 for -2..-1, 2 for 0, 3 for
// 1..2, 4 for d >= 3; by comparisons rather than branches, as differences
// of data are.
std::size_t difference_class(int d) {
    return static_cast<std::size_t>(static_cast<int>(d > -3) + static_cast<int>(d >= 0) + static_cast<int>(d > 0) +
                                    static_cast<int>(d > 2));
}

// The scfsi a pattern sends: all three parts (0x123), the first two merged
// (0x113: 1), one for all (0x111, 0x222, 0x333, 0x444: 2), the last two merged
// (0x122, 0x133: 3).
constexpr uint32_t scfsi_of_pattern(uint32_t pattern) {
    if (pattern == 0x123) return 0;
    if (pattern == 0x113) return 1;
    if (pattern == 0x122 || pattern == 0x133) return 3;
    return 2;
}

// SCFSI_PATTERN_TABLE with each entry's scfsi in the bits above the pattern.
constexpr std::array<std::array<uint32_t, 5>, 5> SCFSI_CHOICE_TABLE = [] {
    std::array<std::array<uint32_t, 5>, 5> t{};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j)
            t[i][j] = SCFSI_PATTERN_TABLE[i][j] | scfsi_of_pattern(SCFSI_PATTERN_TABLE[i][j]) << 12;
    return t;
}();

} // namespace

void scale_reset(scale_state& sc) {
    std::memset(sc.scfsi, 0, sizeof sc.scfsi);
    std::memset(sc.scalefactor_index, 0, sizeof sc.scalefactor_index);
    std::memset(sc.combined_scalefactor_index, 0, sizeof sc.combined_scalefactor_index);
    std::memset(sc.max_scalefactor, 0, sizeof sc.max_scalefactor);
    sc.least_error = 0;
}

void layer1_scalefactors(const double (*samples)[FRAME_SLOTS][32], uint32_t (*indices)[3][32], int channels) {
    for (int ch = 0; ch < channels; ++ch)
        for (int sb = 0; sb < SUBBANDS; ++sb)
            indices[ch][0][sb] = linear_index(peak_magnitude(samples[ch], sb));
}

namespace {

// The peaks of all 32 subbands of a part in one pass over its slots, a row
// at a time, which vectorises; each peak is the largest magnitude, as
// peak_magnitude finds it.
void part_peaks(const double (*slots)[32], double* peak) {
    for (int sb = 0; sb < SUBBANDS; ++sb)
        peak[sb] = 0.0;
    for (int s = 0; s < SLOTS_PER_PART; ++s)
        for (int sb = 0; sb < SUBBANDS; ++sb) {
            const double m = std::fabs(slots[s][sb]);
            peak[sb] = peak[sb] < m ? m : peak[sb];
        }
}

} // namespace

void part_indices_baseline(const double (*slots)[32], uint32_t* index) {
    double peak[SUBBANDS];
    part_peaks(slots, peak);
    for (int sb = 0; sb < SUBBANDS; ++sb)
        index[sb] = direct_index(peak[sb]);
}

#if LYRA_HAVE_AVX2_KERNELS
// part_indices_baseline four subbands at a time: the peaks by the same
// comparisons (a larger magnitude replaces the peak, a NaN never does), and
// direct_index in lanes. The exponent arithmetic runs on the low halves of
// the 64-bit lanes, whose high halves stay zero, so the clamped start of the
// window is a 64-bit index. The entries after the start, four per subband,
// are one row of the table each, turned into columns in registers. The test
// of the start entry itself needs no table: below 1.0 the start entry is
// above the peak (by a third of a binade), from 1.0 on the start is entry 0,
// 2.0, and the test is peak <= 2.0 in both cases.
LYRA_TARGET_AVX2 void part_indices_avx2(const double (*slots)[32], uint32_t* index) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd(SCALEFACTOR_TABLE[0]);
    const __m256i start = _mm256_set1_epi64x(3 * 1023 - 1);
    const __m256i last_start = _mm256_set1_epi64x(static_cast<int>(SMALLEST_INDEX) - 4);
    for (int sb = 0; sb < SUBBANDS; sb += 4) {
        __m256d peak = _mm256_setzero_pd();
        for (int s = 0; s < SLOTS_PER_PART; ++s)
            peak = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(slots[s] + sb), magnitude), peak);
        const __m256i exponent = _mm256_srli_epi64(_mm256_castpd_si256(peak), 52);
        __m256i lo = _mm256_sub_epi32(start, _mm256_add_epi32(exponent, _mm256_add_epi32(exponent, exponent)));
        lo = _mm256_min_epi32(_mm256_max_epi32(lo, _mm256_setzero_si256()), last_start);
        alignas(32) int64_t first[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(first), lo);
        __m256d after[4];
        for (int l = 0; l < 4; ++l)
            after[l] = _mm256_loadu_pd(SCALEFACTOR_TABLE.data() + first[l] + 1);
        transpose4(after[0], after[1], after[2], after[3]);
        __m256i i = lo;
        for (int j = 0; j < 4; ++j)
            i = _mm256_sub_epi64(i, _mm256_castpd_si256(_mm256_cmp_pd(after[j], peak, _CMP_GE_OQ)));
        i = _mm256_and_si256(i, _mm256_castpd_si256(_mm256_cmp_pd(largest, peak, _CMP_GE_OQ)));
        const __m256i low_halves = _mm256_permutevar8x32_epi32(i, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index + sb), _mm256_castsi256_si128(low_halves));
    }
}
#endif

void layer2_scalefactors(const double (*samples)[FRAME_SLOTS][32], uint32_t (*indices)[3][32], int channels,
                         int sblimit, const kernel_table& k) {
    for (int ch = 0; ch < channels; ++ch)
        for (int part = 0; part < LAYER2_PARTS; ++part) {
            uint32_t index[SUBBANDS];
            k.part_indices(samples[ch] + part * SLOTS_PER_PART, index);
            for (int sb = 0; sb < sblimit; ++sb)
                indices[ch][part][sb] = index[sb];
        }
}

void combine_channels_l1(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32]) {
    for (int s = 0; s < SLOTS_PER_PART; ++s)
        for (int sb = 0; sb < SUBBANDS; ++sb)
            combined[s][sb] = (samples[0][s][sb] + samples[1][s][sb]) * 0.5;
}

#if LYRA_HAVE_AVX2_KERNELS
// Four subbands at a time up to the last four below sblimit, then one at a time.
LYRA_TARGET_AVX2 void combine_channels_l2_avx2(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32],
                                               int sblimit) {
    const __m256d half = _mm256_set1_pd(0.5);
    for (int s = 0; s < FRAME_SLOTS; ++s) {
        int sb = 0;
        for (; sb + 4 <= sblimit; sb += 4) {
            const __m256d sum = _mm256_add_pd(_mm256_loadu_pd(samples[0][s] + sb), _mm256_loadu_pd(samples[1][s] + sb));
            _mm256_storeu_pd(combined[s] + sb, _mm256_mul_pd(sum, half));
        }
        for (; sb < sblimit; ++sb)
            combined[s][sb] = (samples[0][s][sb] + samples[1][s][sb]) * 0.5;
    }
}
#endif

void combine_channels_l2_baseline(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit) {
    for (int s = 0; s < FRAME_SLOTS; ++s)
        for (int sb = 0; sb < sblimit; ++sb)
            combined[s][sb] = (samples[0][s][sb] + samples[1][s][sb]) * 0.5;
}

void combine_channels_l2(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit,
                         const kernel_table& k) {
    k.combine_channels_l2(samples, combined, sblimit);
}

void max_scalefactors_l1(const uint32_t (*indices)[3][32], const frame_setup& fs, double (*max_sf)[32]) {
    for (int ch = 0; ch < fs.channels; ++ch)
        for (int sb = 0; sb < SUBBANDS; ++sb)
            max_sf[ch][sb] = SCALEFACTOR_TABLE[indices[ch][0][sb]];
}

void max_scalefactors_l2(const uint32_t (*indices)[3][32], const frame_setup& fs, double (*max_sf)[32]) {
    for (int ch = 0; ch < fs.channels; ++ch)
        for (int sb = 0; sb < fs.sblimit; ++sb) {
            const uint32_t smallest = std::min({indices[ch][0][sb], indices[ch][1][sb], indices[ch][2][sb]});
            max_sf[ch][sb] = SCALEFACTOR_TABLE[smallest];
        }
    // Both rows, also in a mono stream: the model reads them for every subband.
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = fs.sblimit; sb < SUBBANDS; ++sb)
            max_sf[ch][sb] = UNCODED_SCALEFACTOR;
}

namespace {

// The choice for subbands from..to - 1 of one channel, one at a time.
void choose_scfsi_subbands(uint32_t (*indices)[32], int32_t* scfsi, int from, int to) {
    for (int sb = from; sb < to; ++sb) {
        uint32_t& i0 = indices[0][sb];
        uint32_t& i1 = indices[1][sb];
        uint32_t& i2 = indices[2][sb];
        const int d1 = static_cast<int>(i0) - static_cast<int>(i1);
        const int d2 = static_cast<int>(i1) - static_cast<int>(i2);
        const uint32_t choice = SCFSI_CHOICE_TABLE[difference_class(d1)][difference_class(d2)];
        // Each part takes the index its digit of the pattern names, read
        // from the indices before any is replaced. Every merge replaces an
        // index by a smaller or equal one, so each part's samples stay
        // within the scalefactor it is coded with.
        const uint32_t by_digit[5] = {0, i0, i1, i2, std::min(i0, i2)};
        scfsi[sb] = static_cast<int32_t>(choice >> 12);
        i0 = by_digit[(choice >> 8) & 0xF];
        i1 = by_digit[(choice >> 4) & 0xF];
        i2 = by_digit[choice & 0xF];
    }
}

#if LYRA_HAVE_AVX2_KERNELS
// The class of each difference as a count of the comparisons it passes.
LYRA_TARGET_AVX2 inline __m256i difference_classes(__m256i d) {
    const __m256i passed = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(-3)), _mm256_cmpgt_epi32(d, _mm256_set1_epi32(-1))),
        _mm256_add_epi32(_mm256_cmpgt_epi32(d, _mm256_setzero_si256()), _mm256_cmpgt_epi32(d, _mm256_set1_epi32(2))));
    return _mm256_sub_epi32(_mm256_setzero_si256(), passed);
}

// The index a digit of the pattern names, from the indices i0, i1, i2 and the
// smaller of i0 and i2.
LYRA_TARGET_AVX2 inline __m256i by_digit(__m256i digit, __m256i i0, __m256i i1, __m256i i2, __m256i least) {
    __m256i r = least;
    r = _mm256_blendv_epi8(r, i2, _mm256_cmpeq_epi32(digit, _mm256_set1_epi32(3)));
    r = _mm256_blendv_epi8(r, i1, _mm256_cmpeq_epi32(digit, _mm256_set1_epi32(2)));
    return _mm256_blendv_epi8(r, i0, _mm256_cmpeq_epi32(digit, _mm256_set1_epi32(1)));
}
#endif

} // namespace

#if LYRA_HAVE_AVX2_KERNELS
// choose_scfsi_subbands eight subbands at a time, the table entry of each
// gathered by its two classes; the subbands after the last eight one at a
// time.
LYRA_TARGET_AVX2 void choose_scfsi_avx2(uint32_t (*indices)[32], int32_t* scfsi, int sblimit) {
    const int* table = reinterpret_cast<const int*>(SCFSI_CHOICE_TABLE.data());
    const __m256i digit_mask = _mm256_set1_epi32(0xF);
    int sb = 0;
    for (; sb + 8 <= sblimit; sb += 8) {
        const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices[0] + sb));
        const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices[1] + sb));
        const __m256i i2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices[2] + sb));
        const __m256i c1 = difference_classes(_mm256_sub_epi32(i0, i1));
        const __m256i c2 = difference_classes(_mm256_sub_epi32(i1, i2));
        const __m256i entry = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(c1, 2), c1), c2);
        const __m256i choice = _mm256_i32gather_epi32(table, entry, 4);
        const __m256i least = _mm256_min_epu32(i0, i2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(scfsi + sb), _mm256_srli_epi32(choice, 12));
        const __m256i n0 = by_digit(_mm256_and_si256(_mm256_srli_epi32(choice, 8), digit_mask), i0, i1, i2, least);
        const __m256i n1 = by_digit(_mm256_and_si256(_mm256_srli_epi32(choice, 4), digit_mask), i0, i1, i2, least);
        const __m256i n2 = by_digit(_mm256_and_si256(choice, digit_mask), i0, i1, i2, least);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices[0] + sb), n0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices[1] + sb), n1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices[2] + sb), n2);
    }
    choose_scfsi_subbands(indices, scfsi, sb, sblimit);
}
#endif

void choose_scfsi_baseline(uint32_t (*indices)[32], int32_t* scfsi, int sblimit) {
    choose_scfsi_subbands(indices, scfsi, 0, sblimit);
}

void choose_scfsi(uint32_t (*indices)[3][32], int32_t (*scfsi)[32], const frame_setup& fs) {
    for (int ch = 0; ch < fs.channels; ++ch)
        fs.kernels->choose_scfsi(indices[ch], scfsi[ch], fs.sblimit);
}

namespace {

typedef int32_t i32x2 __attribute__((vector_size(8)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// A code level's value (in [0, steps - 1], or a rounding excess below 0)
// truncated towards zero: through 32-bit integers in two lanes, by one
// rounding in four. The rounding keeps the sign of an excess below 0 (-0
// where the integers give +0), which the decoding takes to the same value:
// -0 a + b is b, b being negative or +0. The four-lane form is an AVX2
// function rather than a lane helper, so that the kernel template, inlined
// into the AVX2 form only, may call it.
LYRA_LANES void trunc_lanes(f64x2& v) {
    v = __builtin_convertvector(__builtin_convertvector(v, i32x2), f64x2);
}
#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 inline void trunc_lanes(f64x4& v) {
    v = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
#else
LYRA_LANES void trunc_lanes(f64x4& v) {
    v = __builtin_convertvector(__builtin_convertvector(v, i32x4), f64x4);
}
#endif

// The coding errors of a channel's parts, W subbands at a time. Under
// scalefactor f (reciprocal r) a sample x is coded as the quantiser codes it,
// trunc(steps / 2 (x r + 1)) clipped to [0, steps - 1], and decoded at the
// centre of its level, f ((2 code + 1) / steps - 1) = code a + b. Under the
// covering scalefactor x r lies in [-1, 1] but for a rounding excess, which
// truncation takes to code 0 at the lower end, so only the smaller one needs
// the lower clip. Each lane goes through the same operations in every width.
template <class V, int W>
LYRA_LANES void coding_errors_lanes(const double (*slots)[32], const uint32_t (*index)[32], const double* steps, int hi,
                                    double (*error)[3][32]) {
    double half[SUBBANDS], largest[SUBBANDS];
    double r[2][LAYER2_PARTS][SUBBANDS], a[2][LAYER2_PARTS][SUBBANDS], b[2][LAYER2_PARTS][SUBBANDS];
    for (int sb = 0; sb < hi; ++sb) {
        half[sb] = 0.5 * steps[sb];
        largest[sb] = steps[sb] - 1.0;
        const double inverse = 1.0 / steps[sb];
        for (int part = 0; part < LAYER2_PARTS; ++part)
            for (int down = 0; down < 2; ++down) {
                const uint32_t i = std::min(index[part][sb] + static_cast<uint32_t>(down), SMALLEST_INDEX);
                r[down][part][sb] = SCALEFACTOR_RECIPROCALS[i];
                a[down][part][sb] = 2.0 * inverse * SCALEFACTOR_TABLE[i];
                b[down][part][sb] = (inverse - 1.0) * SCALEFACTOR_TABLE[i];
            }
    }
    // W subbands of one part at a time, the sums in registers.
    for (int sb = 0; sb < hi; sb += W) {
        V h, top;
        load_lanes(h, half + sb);
        load_lanes(top, largest + sb);
        for (int part = 0; part < LAYER2_PARTS; ++part) {
            V r0, a0, b0, r1, a1, b1;
            load_lanes(r0, r[0][part] + sb);
            load_lanes(a0, a[0][part] + sb);
            load_lanes(b0, b[0][part] + sb);
            load_lanes(r1, r[1][part] + sb);
            load_lanes(a1, a[1][part] + sb);
            load_lanes(b1, b[1][part] + sb);
            V e0 = {};
            V e1 = {};
            for (int s = 0; s < SLOTS_PER_PART; ++s) {
                V x;
                load_lanes(x, slots[part * SLOTS_PER_PART + s] + sb);
                V v0 = h * (x * r0 + 1.0);
                V v1 = h * (x * r1 + 1.0);
                v1 = v1 > 0.0 ? v1 : 0.0;
                v0 = v0 < top ? v0 : top; // also a NaN
                v1 = v1 < top ? v1 : top;
                V c0 = v0;
                V c1 = v1;
                trunc_lanes(c0);
                trunc_lanes(c1);
                const V d0 = x - (c0 * a0 + b0);
                const V d1 = x - (c1 * a1 + b1);
                e0 += d0 * d0;
                e1 += d1 * d1;
            }
            store_lanes(error[0][part] + sb, e0);
            store_lanes(error[1][part] + sb, e1);
        }
    }
}

} // namespace

void coding_errors_baseline(const double (*slots)[32], const uint32_t (*index)[32], const double* steps, int hi,
                            double (*error)[3][32]) {
    coding_errors_lanes<f64x2, 2>(slots, index, steps, hi, error);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void coding_errors_avx2(const double (*slots)[32], const uint32_t (*index)[32], const double* steps,
                                         int hi, double (*error)[3][32]) {
    coding_errors_lanes<f64x4, 4>(slots, index, steps, hi, error);
}
#endif

void least_error_scalefactors_l2(const double (*samples)[FRAME_SLOTS][32], const int32_t (*allocation)[32],
                                 const int32_t (*scfsi)[32], const frame_setup& fs, scale_state& sc) {
    const layer2_alloc_table& t = *fs.alloc_table;
    const int own = fs.channels == 2 && fs.choice->joint_bound < fs.sblimit ? fs.choice->joint_bound : fs.sblimit;
    for (int ch = 0; ch < fs.channels; ++ch) {
        // The errors of each part under its scalefactor and under the next
        // smaller one, of every subband at once (those without bits take one
        // step, and their errors are not read).
        double steps[SUBBANDS];
        int coded = 0; // subbands up to the last one with bits
        for (int sb = 0; sb < SUBBANDS; ++sb) {
            const bool bits = sb < own && allocation[ch][sb] != 0;
            steps[sb] =
                bits ? t[static_cast<std::size_t>(sb)][static_cast<std::size_t>(allocation[ch][sb])].steps : 1.0;
            coded = bits ? sb + 1 : coded;
        }
        if (coded == 0) continue;
        double error[2][LAYER2_PARTS][SUBBANDS];
        fs.kernels->coding_errors(samples[ch], sc.scalefactor_index[ch], steps, (coded + 3) & ~3, error);
        for (int sb = 0; sb < coded; ++sb) {
            if (allocation[ch][sb] == 0) continue;
            const scalefactor_groups& g = SCALEFACTOR_GROUPS[static_cast<std::size_t>(scfsi[ch][sb] & 3)];
            for (int n = 0; n < g.count; ++n) {
                // The parts of a group share its index, so the group's
                // errors are the sums of its parts'.
                double covering = 0.0;
                double smaller = 0.0;
                for (int part = g.first[n]; part <= g.last[n]; ++part) {
                    covering += error[0][part][sb];
                    smaller += error[1][part][sb];
                }
                // Stored whichever wins: which one does follows the
                // signal, and a branch on it is often mispredicted.
                const uint32_t index = sc.scalefactor_index[ch][g.first[n]][sb];
                const uint32_t chosen = index + static_cast<uint32_t>(index < SMALLEST_INDEX && smaller < covering);
                for (int part = g.first[n]; part <= g.last[n]; ++part)
                    sc.scalefactor_index[ch][part][sb] = chosen;
            }
        }
    }
}

} // namespace lyra
