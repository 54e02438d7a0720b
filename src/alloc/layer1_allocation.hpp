// Layer I bit allocation: the joint-stereo bound of the frame and the greedy
// loop (alloc/greedy_allocation.hpp over the Layer I costs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "alloc/allocation.hpp"
#include "core/frame_setup.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

inline constexpr int LAYER1_MAX_ALLOCATION = 14; // 15 bits per sample

// The costs of the allocation skeleton (alloc/greedy_allocation.hpp).
// Place 2 sb + ch, so that the first place of the least MNR is the lower
// subband, then the lower channel.
struct layer1_costs {
    static constexpr std::size_t BOUND_ROW = 0;
    static int place(int ch, int sb) { return 2 * sb + ch; }
    static int channel_of(int place) { return place % 2; }
    static int subband_of(int place) { return place / 2; }
    int subbands(const frame_setup&) const { return SUBBANDS; }
    int field_bits(int) const { return LAYER1_ALLOCATION_BITS; }
    int sample_bits(int, int k) const { return k == 0 ? 0 : SLOTS_PER_PART * (k + 1); }
    int side_bits(int, int) const { return SCALEFACTOR_BITS; }
    double snr(int, int k) const { return LAYER1_SNR_TABLE[static_cast<std::size_t>(k)]; }
    int last(int) const { return LAYER1_MAX_ALLOCATION; }
    int estimate_last(int) const { return LAYER1_MAX_ALLOCATION; }
};

// Chooses the frame's joint-stereo bound (a joint stereo stream only) and
// allocates from a.smr within bits_available with it; returns the bits left
// over and the joint decision, which the frame driver stores.
allocation_result layer1_allocate(allocation_state& a, const frame_setup& fs, int32_t bits_available);
// The greedy loop: bits per sample by smallest MNR until the frame is full;
// returns the bits left over. It runs the selection of fs.kernels
// (alloc/greedy_selection.hpp).
int32_t layer1_greedy_allocation(allocation_state& a, const frame_setup& fs, int32_t bits_available);

} // namespace lyra
