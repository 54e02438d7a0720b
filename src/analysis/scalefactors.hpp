// Scalefactors, scalefactor selection information and the joint-stereo combined channel.
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"
#include "core/frame_setup.hpp"

namespace lyra {

// Owned by scalefactors.cpp.
struct scale_state {
    uint32_t scalefactor_index[2][3][32];     // channel, part, subband: 0..62
    int32_t scfsi[2][32];                     // Layer II selection information 0..3
    double max_scalefactor[2][32];            // largest scalefactor value per channel and subband
    double combined_samples[FRAME_SLOTS][32]; // (left + right) / 2
    uint32_t combined_scalefactor_index[3][32];
    // Whether each transmitted scalefactor of a coded subband is the one of
    // least coding error (least_error_scalefactors_l2) rather than the one
    // that covers the peak.
    int32_t least_error;
};

// Stream start: no scalefactors and no selection information yet.
void scale_reset(scale_state& sc);

void layer1_scalefactors(const double (*samples)[FRAME_SLOTS][32], uint32_t (*indices)[3][32], int channels);
// Indices of subbands 0 .. sblimit - 1 of each part, with k's form; the
// forms give the same indices.
void layer2_scalefactors(const double (*samples)[FRAME_SLOTS][32], uint32_t (*indices)[3][32], int channels,
                         int sblimit, const kernel_table& k);
void combine_channels_l1(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32]);
// Subbands 0 .. sblimit - 1 of every slot, with k's form.
void combine_channels_l2(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit,
                         const kernel_table& k);
void max_scalefactors_l1(const uint32_t (*indices)[3][32], const frame_setup& fs, double (*max_sf)[32]);
void max_scalefactors_l2(const uint32_t (*indices)[3][32], const frame_setup& fs, double (*max_sf)[32]);
// The selection information of subbands 0 .. sblimit - 1 and the merged
// indices, with the form of fs.kernels.
void choose_scfsi(uint32_t (*indices)[3][32], int32_t (*scfsi)[32], const frame_setup& fs);

// After the allocation, at the same bits: each transmitted scalefactor of a
// coded subband outside the shared region becomes the next smaller one
// (a third of a binade down) where that codes its samples with less squared
// error than the one that covers their peak. With few levels the smaller
// scalefactor often gives most samples finer steps at the cost of clipping a
// peak or two to the outermost level: less noise for the same bits. The
// selection information, the bits and the shared region (whose samples are
// the combined channel's, scaled by each channel's scalefactor) stay as they
// are.
void least_error_scalefactors_l2(const double (*samples)[FRAME_SLOTS][32], const int32_t (*allocation)[32],
                                 const int32_t (*scfsi)[32], const frame_setup& fs, scale_state& sc);

} // namespace lyra
