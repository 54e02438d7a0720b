// Helpers for unit tests that drive the library's steps on an instance of
// their own: a zeroed instance on the heap (it is too large for the stack,
// and zeroed as lyraEncNew leaves it), the seed of randomised tests and the
// kernel forms to check.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "api/audio_encoder.hpp"
#include "core/kernels.hpp"
#include "test_seed.hpp"

namespace test_instance {

struct free_deleter {
    void operator()(audio_encoder* p) const { std::free(p); }
};
using encoder_ptr = std::unique_ptr<audio_encoder, free_deleter>;

// Zeroed, with the frame set-up pointing at the instance's header fields and
// at the widest kernels this processor runs, as a stream start leaves them.
inline encoder_ptr zeroed_encoder() {
    encoder_ptr enc(static_cast<audio_encoder*>(std::calloc(1, sizeof(audio_encoder))));
    enc->stream.frame.header = &enc->stream.header;
    enc->stream.frame.kernels = &lyra::select_kernels(lyra::KERNELS_AUTO);
    return enc;
}

// The distinct kernel tables this processor runs, the portable one first:
// scalar, then SSE2 and AVX2 where the build and the processor have them.
inline std::vector<const lyra::kernel_table*> kernel_tables() {
    std::vector<const lyra::kernel_table*> tables;
    for (int32_t level : {lyra::KERNELS_SCALAR, lyra::KERNELS_SSE2, lyra::KERNELS_AUTO}) {
        const lyra::kernel_table* t = &lyra::select_kernels(level);
        if (tables.empty() || t != tables.back()) tables.push_back(t);
    }
    return tables;
}

} // namespace test_instance
