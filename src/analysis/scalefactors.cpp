// Scalefactor indices from the peaks of 12 subband samples, their per-subband
// maxima, the joint-stereo combined channel, and the Layer II scalefactor
// selection information with the merging of the three parts' indices.
#include "analysis/scalefactors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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
        if (peak <= SCALEFACTOR_TABLE[static_cast<std::size_t>(k)])
            return static_cast<uint32_t>(k);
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

std::size_t difference_class(int d) {
    if (d <= -3)
        return 0;
    if (d < 0)
        return 1;
    if (d == 0)
        return 2;
    if (d <= 2)
        return 3;
    return 4;
}

} // namespace

void scale_reset(scale_state& sc) {
    std::memset(sc.scfsi, 0, sizeof sc.scfsi);
    std::memset(sc.scalefactor_index, 0, sizeof sc.scalefactor_index);
    std::memset(sc.combined_scalefactor_index, 0, sizeof sc.combined_scalefactor_index);
    std::memset(sc.max_scalefactor, 0, sizeof sc.max_scalefactor);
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

void layer2_scalefactors(const double (*samples)[FRAME_SLOTS][32], uint32_t (*indices)[3][32], int channels,
                         int sblimit) {
    for (int ch = 0; ch < channels; ++ch)
        for (int part = 0; part < LAYER2_PARTS; ++part) {
            double peak[SUBBANDS];
            part_peaks(samples[ch] + part * SLOTS_PER_PART, peak);
            for (int sb = 0; sb < sblimit; ++sb)
                indices[ch][part][sb] = direct_index(peak[sb]);
        }
}

void combine_channels_l1(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32]) {
    for (int s = 0; s < SLOTS_PER_PART; ++s)
        for (int sb = 0; sb < SUBBANDS; ++sb)
            combined[s][sb] = (samples[0][s][sb] + samples[1][s][sb]) * 0.5;
}

void combine_channels_l2(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit) {
    for (int s = 0; s < FRAME_SLOTS; ++s)
        for (int sb = 0; sb < sblimit; ++sb)
            combined[s][sb] = (samples[0][s][sb] + samples[1][s][sb]) * 0.5;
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

void choose_scfsi(uint32_t (*indices)[3][32], int32_t (*scfsi)[32], const frame_setup& fs) {
    for (int ch = 0; ch < fs.channels; ++ch)
        for (int sb = 0; sb < fs.sblimit; ++sb) {
            uint32_t& i0 = indices[ch][0][sb];
            uint32_t& i1 = indices[ch][1][sb];
            uint32_t& i2 = indices[ch][2][sb];
            const int d1 = static_cast<int>(i0) - static_cast<int>(i1);
            const int d2 = static_cast<int>(i1) - static_cast<int>(i2);
            // Every merge replaces an index by a smaller or equal one, so each
            // part's samples stay within the scalefactor it is coded with.
            switch (SCFSI_PATTERN_TABLE[difference_class(d1)][difference_class(d2)]) {
            case 0x122:
                scfsi[ch][sb] = 3;
                i2 = i1;
                break;
            case 0x133:
                scfsi[ch][sb] = 3;
                i1 = i2;
                break;
            case 0x113:
                scfsi[ch][sb] = 1;
                i1 = i0;
                break;
            case 0x111:
                scfsi[ch][sb] = 2;
                i1 = i2 = i0;
                break;
            case 0x222:
                scfsi[ch][sb] = 2;
                i0 = i2 = i1;
                break;
            case 0x333:
                scfsi[ch][sb] = 2;
                i0 = i1 = i2;
                break;
            case 0x444:
                scfsi[ch][sb] = 2;
                i0 = std::min(i0, i2);
                i1 = i2 = i0;
                break;
            default: // 0x123: all three are transmitted
                scfsi[ch][sb] = 0;
                break;
            }
        }
}

} // namespace lyra
