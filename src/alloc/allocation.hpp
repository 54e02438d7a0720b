// The group of the bit allocation and the quantisers: the models' SMR in, the
// allocation and the sample codes out.
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"

namespace lyra {

// Owned by layer1_allocation.cpp, layer2_allocation.cpp and quantise.cpp.
struct allocation_state {
    double smr[2][SUBBANDS];         // signal-to-mask ratio per channel and subband, dB (from the models)
    int32_t allocation[2][SUBBANDS]; // allocation index per channel and subband
    uint32_t quantised_samples[2][FRAME_SLOTS][SUBBANDS]; // sample codes: channel, slot, subband
    // A joint stereo frame goes intensity-coded only when the bits its SMRs
    // ask for exceed the bits it has by more than this share: 0 (models 1 and
    // 2), more where model 3 finds that sharing would move the image.
    double joint_image_cost;
    // Per subband, the share of a critical band it spans, as 10 log10 of it
    // and at most 0 dB: 0 where it spans a whole band or more, and in every
    // subband at the full rates. The greedy loop ranks every step of a
    // subband but its first by the MNR less this (alloc/greedy_allocation.hpp).
    double critical_share_db[SUBBANDS];
    // Per channel and subband, how far the model raised the SMR above the
    // subband's own to give it a least SNR, dB: 0 (models 1 and 2, and where
    // model 3 keeps a subband's own SMR). Once a subband's steps reach its
    // SMR, the greedy loop ranks its further steps by the MNR plus this, that
    // is by its own SMR (alloc/greedy_allocation.hpp).
    double floor_lift_db[2][SUBBANDS];
    // A joint stereo frame shares at least the subbands from the lowest bound
    // at or above this one, where intensity coding costs nothing heard:
    // SUBBANDS (models 1 and 2), lower where model 3 finds the image's loss
    // under the mask.
    int32_t joint_free_from;
    // A joint stereo frame short of bits shares no subband below the lowest
    // bound at or above this one (plain stereo when no bound of the table
    // qualifies): 0 (models 1 and 2), higher where model 3 finds that sharing
    // the subbands below would lose more of the image than the mask covers.
    int32_t joint_share_from;
};

// A frame's joint-stereo decision: the header's mode and mode_extension and
// the first subband the channels share (sblimit when none). The allocation
// makes it; the frame driver, the one owner of the frame's header, stores it.
struct joint_choice {
    int32_t mode;
    int32_t mode_extension;
    int32_t joint_bound;
};

// What an allocation returns: the bits left over and the joint decision its
// allocation was made with.
struct allocation_result {
    int32_t bits_left;
    joint_choice joint;
};

// Stream start: no SMR and no allocation yet.
void allocation_reset(allocation_state& a);

} // namespace lyra
