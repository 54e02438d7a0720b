// Layer II bit allocation. Allocation k of a subband selects entry k of its
// row of the allocation table: a quantiser class whose codes take `bits` bits
// per three samples (grouped) or per sample. A transmitted subband carries
// its scfsi and the scalefactors that scfsi sends, per channel.
#include "alloc/layer2_allocation.hpp"

#include "alloc/greedy_allocation.hpp"
#include "core/kernel_forms.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

int32_t layer2_greedy_scalar(const layer2_costs& c, allocation_state& a, const frame_setup& fs, int32_t bits) {
    return greedy_allocation::greedy_fast(c, a, fs, bits, greedy_selection::scan_form{});
}

#if defined(__SSE2__)
int32_t layer2_greedy_sse2(const layer2_costs& c, allocation_state& a, const frame_setup& fs, int32_t bits) {
    return greedy_allocation::greedy_fast(c, a, fs, bits, greedy_selection::sse2_form{});
}
#endif

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 int32_t layer2_greedy_avx2(const layer2_costs& c, allocation_state& a, const frame_setup& fs,
                                            int32_t bits) {
    return greedy_allocation::greedy_fast(c, a, fs, bits, greedy_selection::avx2_form{});
}
#endif

int32_t layer2_greedy_allocation(allocation_state& a, const frame_setup& fs, const int32_t (*scfsi)[SUBBANDS],
                                 int32_t bits_available) {
    const layer2_costs c{*fs.alloc_table, scfsi};
    return fs.kernels->layer2_greedy(c, a, fs, bits_available);
}

allocation_result layer2_allocate(allocation_state& a, const frame_setup& fs, const int32_t (*scfsi)[SUBBANDS],
                                  int32_t bits_available) {
    const layer2_costs c{*fs.alloc_table, scfsi};
    return greedy_allocation::allocate(c, a, fs, bits_available, [&](const frame_setup& chosen) {
        return layer2_greedy_allocation(a, chosen, scfsi, bits_available);
    });
}

} // namespace lyra
