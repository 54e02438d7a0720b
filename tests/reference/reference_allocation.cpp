// The allocation's count of the bits for a frame without audible noise, by
// layer (reference_forms.hpp): the encoder runs it only inside its greedy
// loop, the tests on its own.
#include "reference/reference_forms.hpp"

#include "alloc/greedy_allocation.hpp"
#include "alloc/layer1_allocation.hpp"
#include "alloc/layer2_allocation.hpp"

namespace lyra {

int32_t layer1_bits_for_no_noise(const allocation_state& a, const frame_setup& fs) {
    return greedy_allocation::bits_for_no_noise(layer1_costs{}, a, fs);
}

int32_t layer2_bits_for_no_noise(const allocation_state& a, const frame_setup& fs, const int32_t (*scfsi)[SUBBANDS]) {
    return greedy_allocation::bits_for_no_noise(layer2_costs{*fs.alloc_table, scfsi}, a, fs);
}

} // namespace lyra
