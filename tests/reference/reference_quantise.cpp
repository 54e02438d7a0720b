// The plain form of the Layer II quantiser (reference_forms.hpp).
#include "reference/reference_forms.hpp"

#include <cstddef>

#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"
#include "tables/scalefactor_table.hpp"

namespace lyra {

// Turns subband samples into Layer II codes: each is scaled by the reciprocal of its part's
// scalefactor, clamped and mapped to a step number. The allocation must already be chosen, since
// it selects the quantiser. From joint_bound upwards a stereo frame codes the combined samples
// once, with the combined scalefactors, into channel 0.
void layer2_quantise_reference(allocation_state& a, const frame_setup& fs,
                               const double (*samples)[FRAME_SLOTS][SUBBANDS], const scale_state& sc) {
    const layer2_alloc_table& t = *fs.alloc_table;
    for (int sb = 0; sb < fs.sblimit; ++sb) {
        const bool shared = fs.channels == 2 && sb >= fs.choice->joint_bound;
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            const int k = a.allocation[ch][sb];
            // Nothing is written for a subband without bits, so its codes keep whatever they held
            // before.
            if (k == 0) continue;
            const alloc_entry& e = t[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
            const double steps_half = LAYER2_STEPS_HALF[e.quant];
            for (int part = 0; part < 3; ++part) {
                const double r = SCALEFACTOR_RECIPROCALS[shared ? sc.combined_scalefactor_index[part][sb]
                                                                : sc.scalefactor_index[ch][part][sb]];
                for (int s = 0; s < 12; ++s) {
                    const int slot = part * 12 + s;
                    double x = (shared ? sc.combined_samples[slot][sb] : samples[ch][slot][sb]) * r;
                    // trunc(steps/2 (x + 1)) with x clamped to [-1, 1] (a NaN to -1); at
                    // x = +1 that is `steps`, which takes the largest code.
                    if (!(x >= -1.0)) x = -1.0;
                    if (!(x <= 1.0)) x = 1.0;
                    // x + 1 lies in [0, 2], so the cast never sees a negative value. With 3 steps,
                    // x = 0 gives 1.5 and code 1, while x = 1 gives 3, which the next line lowers
                    // to 2.
                    const uint32_t code = static_cast<uint32_t>(steps_half * (x + 1.0));
                    a.quantised_samples[ch][slot][sb] = code >= e.steps ? e.steps - 1 : code;
                }
            }
        }
    }
    // Subbands from sblimit up are zeroed in both channels of a stereo frame, shared or not.
    for (int ch = 0; ch < fs.channels; ++ch)
        for (int slot = 0; slot < FRAME_SLOTS; ++slot)
            for (int sb = fs.sblimit; sb < SUBBANDS; ++sb)
                a.quantised_samples[ch][slot][sb] = 0;
}

} // namespace lyra
