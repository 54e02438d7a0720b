// Layer I bit allocation. Allocation k (1..14) codes every sample of the
// subband with k + 1 bits; a transmitted subband carries one scalefactor per
// channel.
#include "alloc/layer1_allocation.hpp"

#include "alloc/greedy_allocation.hpp"
#include "core/simd.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

namespace {

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 int32_t greedy_avx2(allocation_state& a, const frame_setup& fs, int32_t bits) {
    return greedy_allocation::greedy_fast(layer1_costs{}, a, fs, bits, greedy_selection::avx2_form{});
}
#endif

} // namespace

int32_t layer1_bits_for_no_noise(const allocation_state& a, const frame_setup& fs) {
    return greedy_allocation::bits_for_no_noise(layer1_costs{}, a, fs);
}

int32_t layer1_greedy_allocation(allocation_state& a, const frame_setup& fs, int32_t bits_available) {
#if LYRA_HAVE_AVX2_KERNELS
    if (fs.simd_level == SIMD_AVX2) return greedy_avx2(a, fs, bits_available);
#endif
    return greedy_allocation::greedy_fast(layer1_costs{}, a, fs, bits_available, greedy_selection::baseline_form{});
}

int32_t layer1_allocate(allocation_state& a, frame_setup& fs, int32_t bits_available) {
    greedy_allocation::choose_joint_bound(layer1_costs{}, a, fs, bits_available);
    return layer1_greedy_allocation(a, fs, bits_available);
}

} // namespace lyra
