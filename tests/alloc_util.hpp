// A check for the allocation tests: a greedy loop's fast forms against its
// plain form on copies of one prepared frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "instance_util.hpp"

namespace alloc_test {

// The plain greedy loop on a copy of `frame`, the fast one in every kernel
// form on further copies: the same allocation and leftover bits.
inline void expect_greedy_forms_agree(const audio_encoder& frame, void (*plain)(audio_encoder&),
                                      void (*fast)(audio_encoder&)) {
    auto copy_of = [&frame] {
        test_instance::encoder_ptr e = test_instance::zeroed_encoder();
        std::memcpy(static_cast<void*>(e.get()), &frame, sizeof(audio_encoder));
        e->stream.frame.header = &e->stream.header;
        return e;
    };
    test_instance::encoder_ptr r = copy_of();
    plain(*r);
    for (int32_t simd : test_instance::simd_levels()) {
        SCOPED_TRACE(simd);
        test_instance::encoder_ptr b = copy_of();
        b->alloc.simd_level = simd;
        fast(*b);
        ASSERT_EQ(r->driver.bits_available, b->driver.bits_available);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb)
                ASSERT_EQ(r->alloc.allocation[ch][sb], b->alloc.allocation[ch][sb]) << ch << " " << sb;
    }
}

} // namespace alloc_test
