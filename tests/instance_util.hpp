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

#include "core/kernels.hpp"
#include "kernel_list.hpp"
#include "pipeline/audio_encoder.hpp"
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
    enc->stream.frame.choice = &enc->stream.choice;
    enc->stream.frame.kernels = &lyra::select_kernels(lyra::KERNELS_AUTO);
    return enc;
}

using kernel_list::kernel_tables;

} // namespace test_instance
