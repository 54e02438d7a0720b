// Shared state of the bit allocation and the quantisers.
#pragma once

#include <cstdint>

#include "analysis/filterbank.hpp"

namespace lyra {

// Owned by layer1_allocation.cpp, layer2_allocation.cpp and quantise.cpp.
struct allocation_state {
    double smr[2][32];          // signal-to-mask ratio per channel and subband, dB (from the models)
    int32_t allocation[2][32];  // allocation index per channel and subband
    int32_t header_bits;        // 32
    int32_t crc_bits;           // 16 with error protection, else 0
    const double* snr_table;    // by layer
    const double* quant_coeff_a; // Layer I quantiser coefficients by allocation
    const double* quant_coeff_b;
    uint32_t quantised_samples[2][FRAME_SLOTS][32]; // sample codes: channel, slot, subband
    int32_t simd_level; // kernel form of the greedy selection (api/cpu_features.hpp)
};

} // namespace lyra
