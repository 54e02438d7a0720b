// Quantisation: each transmitted subband sample is normalised by its
// scalefactor to x in [-1, 1] and mapped onto its quantiser's codes. In the
// shared region of a joint stereo frame the combined channel is coded once,
// in channel 0's place.
#include "alloc/quantise.hpp"

#include <cstddef>
#include <cstdint>

#include "tables/scalefactor_table.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

namespace {

// The scalefactor covers the peak of its samples, so x lies in [-1, 1]; the
// clamp only keeps a rounding excess (or a NaN) from leaving the quantiser.
double clamp_unit(double x) {
    if (!(x >= -1.0)) return -1.0;
    if (!(x <= 1.0)) return 1.0;
    return x;
}

// Layer I code of allocation k (k + 1 bits, 2^(k+1) - 1 steps) with the
// standard's A and B and the inverted top bit. At x = +1 the formula gives
// all ones, which is no code of the quantiser: such a sample takes the
// largest valid code, 2^(k+1) - 2.
// A negative v is raised by 1 and keeps the top bit clear; both by arithmetic
// on the sign test rather than a branch, as the sign of a sample is data.
uint32_t layer1_code(double x, double a, double b, int k) {
    const uint32_t top = 1u << k;
    const double v = a * clamp_unit(x) + b;
    const bool negative = v < 0.0;
    const double w = v + static_cast<double>(negative); // v + 0.0 is v (a -0 becomes +0, coded alike)
    const uint32_t code = static_cast<uint32_t>(w * static_cast<double>(top)) | (top & (static_cast<uint32_t>(negative) - 1u));
    const uint32_t largest = 2 * top - 2;
    return code > largest ? largest : code;
}

// Layer II code: trunc(steps/2 * (x + 1)). At x = +1 that is `steps`, one
// beyond the quantiser: such a sample takes the largest code, steps - 1.
uint32_t layer2_code(double x, double steps_half, uint32_t steps) {
    const uint32_t code = static_cast<uint32_t>(steps_half * (clamp_unit(x) + 1.0));
    return code >= steps ? steps - 1 : code;
}

} // namespace

void layer1_quantise(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                     const scale_state& sc) {
    const auto& reciprocal = SCALEFACTOR_RECIPROCALS;
    const auto& index = sc.scalefactor_index;
    const auto& combined = sc.combined_samples;
    const auto& combined_index = sc.combined_scalefactor_index;
    const auto& allocation = a.allocation;
    auto& out = a.quantised_samples;

    for (int sb = 0; sb < SUBBANDS; ++sb) {
        const bool shared = fs.channels == 2 && sb >= fs.joint_bound;
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            const int k = allocation[ch][sb];
            if (k == 0) continue;
            const double a = LAYER1_QUANT_A[static_cast<std::size_t>(k)];
            const double b = LAYER1_QUANT_B[static_cast<std::size_t>(k)];
            const double r = reciprocal[shared ? combined_index[0][sb] : index[ch][0][sb]];
            for (int s = 0; s < SLOTS_PER_PART; ++s) {
                const double x = (shared ? combined[s][sb] : samples[ch][s][sb]) * r;
                out[ch][s][sb] = layer1_code(x, a, b, k);
            }
        }
    }
}

void layer2_quantise(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                     const scale_state& sc) {
    const layer2_alloc_table& t = *fs.alloc_table;
    const auto& reciprocal = SCALEFACTOR_RECIPROCALS;
    const auto& index = sc.scalefactor_index;
    const auto& combined = sc.combined_samples;
    const auto& combined_index = sc.combined_scalefactor_index;
    const auto& allocation = a.allocation;
    auto& out = a.quantised_samples;

    for (int sb = 0; sb < fs.sblimit; ++sb) {
        const bool shared = fs.channels == 2 && sb >= fs.joint_bound;
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            const int k = allocation[ch][sb];
            if (k == 0) continue;
            const alloc_entry& e = t[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
            const double steps_half = LAYER2_STEPS_HALF[e.quant];
            for (int part = 0; part < 3; ++part) {
                const double r = reciprocal[shared ? combined_index[part][sb] : index[ch][part][sb]];
                for (int s = 0; s < SLOTS_PER_PART; ++s) {
                    const int slot = part * SLOTS_PER_PART + s;
                    const double x = (shared ? combined[slot][sb] : samples[ch][slot][sb]) * r;
                    out[ch][slot][sb] = layer2_code(x, steps_half, e.steps);
                }
            }
        }
    }

    for (int ch = 0; ch < fs.channels; ++ch)
        for (int slot = 0; slot < FRAME_SLOTS; ++slot)
            for (int sb = fs.sblimit; sb < SUBBANDS; ++sb) out[ch][slot][sb] = 0;
}

} // namespace lyra
