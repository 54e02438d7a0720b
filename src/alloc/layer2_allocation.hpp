// Layer II bit allocation: the joint-stereo bound of the frame and the greedy
// loop (alloc/greedy_allocation.hpp over the Layer II costs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "alloc/allocation.hpp"
#include "core/frame_setup.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

// The costs of the allocation skeleton (alloc/greedy_allocation.hpp).
// Place 32 ch + sb: channel 0's subbands first.
struct layer2_costs {
    static constexpr std::size_t BOUND_ROW = 1;
    const layer2_alloc_table& t;
    const int32_t (*scfsi)[SUBBANDS];

    static int place(int ch, int sb) { return ch * SUBBANDS + sb; }
    static int channel_of(int place) { return place / SUBBANDS; }
    static int subband_of(int place) { return place % SUBBANDS; }
    const alloc_entry& entry(int sb, int k) const {
        return t[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
    }
    int subbands(const frame_setup& fs) const { return fs.sblimit; }
    // Allocations run 0 .. 2^field_bits - 1.
    int field_bits(int sb) const { return static_cast<int>(entry(sb, 0).bits); }
    // Entry 0 has group 0: no bits.
    int sample_bits(int sb, int k) const { return entry_sample_bits(entry(sb, k)); }
    int side_bits(int ch, int sb) const {
        return SCFSI_BITS + SCALEFACTOR_BITS * SCALEFACTOR_GROUPS[static_cast<std::size_t>(scfsi[ch][sb] & 3)].count;
    }
    // Entry 0 of the SNR table stands for no allocation.
    double snr(int sb, int k) const {
        const std::size_t i = k == 0 ? 0 : entry(sb, k).quant + 1;
        return LAYER2_SNR_TABLE[i];
    }
    int last(int sb) const { return (1 << field_bits(sb)) - 1; }
    // The estimate never takes a row's last allocation.
    int estimate_last(int sb) const { return last(sb) - 1; }
};

// As layer1_allocate; the scale information a subband carries depends on its
// scfsi (analysis/scalefactors.hpp).
allocation_result layer2_allocate(allocation_state& a, const frame_setup& fs, const int32_t (*scfsi)[SUBBANDS],
                                  int32_t bits_available);
int32_t layer2_greedy_allocation(allocation_state& a, const frame_setup& fs, const int32_t (*scfsi)[SUBBANDS],
                                 int32_t bits_available);

} // namespace lyra
