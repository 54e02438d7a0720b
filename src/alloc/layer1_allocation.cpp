// Layer I bit allocation. Allocation k (1..14) codes every sample of the
// subband with k + 1 bits; a transmitted subband carries one scalefactor per
// channel.
#include "alloc/layer1_allocation.hpp"

#include "alloc/greedy_allocation.hpp"
#include "core/kernel_forms.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

int32_t layer1_greedy_scalar(allocation_state& a, const frame_setup& fs, int32_t bits) {
    // A subband's first step costs 2 * SLOTS_PER_PART bits plus one scalefactor, or two where it
    // is shared; each later step adds SLOTS_PER_PART.
    return greedy_allocation::greedy_fast(layer1_costs{}, a, fs, bits, greedy_selection::scan_form{});
}

#if defined(__SSE2__)
int32_t layer1_greedy_sse2(allocation_state& a, const frame_setup& fs, int32_t bits) {
    return greedy_allocation::greedy_fast(layer1_costs{}, a, fs, bits, greedy_selection::sse2_form{});
}
#endif

#if LYRA_HAVE_AVX2_KERNELS
// The target attribute is needed here as well: greedy_fast is always inlined, so its loop and the
// AVX2 selection are compiled within this function.
LYRA_TARGET_AVX2 int32_t layer1_greedy_avx2(allocation_state& a, const frame_setup& fs, int32_t bits) {
    return greedy_allocation::greedy_fast(layer1_costs{}, a, fs, bits, greedy_selection::avx2_form{});
}
#endif

int32_t layer1_greedy_allocation(allocation_state& a, const frame_setup& fs, int32_t bits_available) {
    return fs.kernels->layer1_greedy(a, fs, bits_available);
}

allocation_result layer1_allocate(allocation_state& a, const frame_setup& fs, int32_t bits_available) {
    return greedy_allocation::allocate(layer1_costs{}, a, fs, bits_available, [&](const frame_setup& chosen) {
        // Takes chosen, not fs: the loop reads the joint bound through choice, and must share the
        // same subbands as the decision returned with its result.
        return layer1_greedy_allocation(a, chosen, bits_available);
    });
}

} // namespace lyra
