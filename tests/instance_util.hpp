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
#include "core/simd.hpp"
#include "test_seed.hpp"

namespace test_instance {

struct free_deleter {
    void operator()(audio_encoder* p) const { std::free(p); }
};
using encoder_ptr = std::unique_ptr<audio_encoder, free_deleter>;

// Zeroed, with the frame set-up pointing at the instance's header fields and
// naming the widest kernel form this processor runs, as a stream start leaves them.
inline encoder_ptr zeroed_encoder() {
    encoder_ptr enc(static_cast<audio_encoder*>(std::calloc(1, sizeof(audio_encoder))));
    enc->stream.frame.header = &enc->stream.header;
    enc->stream.frame.simd_level = lyra::detect_simd_level();
    return enc;
}

// The kernel forms this processor can run: the baseline always, AVX2 where present.
inline std::vector<int32_t> simd_levels() {
    std::vector<int32_t> levels{lyra::SIMD_BASELINE};
    if (lyra::detect_simd_level() >= lyra::SIMD_AVX2) levels.push_back(lyra::SIMD_AVX2);
    return levels;
}

} // namespace test_instance
