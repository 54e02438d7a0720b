// The allocation steps over an instance's groups, as the frame driver calls
// them, for the allocation tests and benchmarks: the layer comes from the
// instance's header; each returns the bits left over. The plain greedy loop
// (the skeleton with a plain scan of the keys) is the reference the fast
// selection is checked against.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "alloc/greedy_allocation.hpp"
#include "alloc/layer1_allocation.hpp"
#include "alloc/layer2_allocation.hpp"
#include "instance_util.hpp"
#include "pipeline/stream_setup.hpp"
#include "reference/reference_forms.hpp"
#include "tables/frame_tables.hpp"

namespace alloc_test {

// An instance after the stream start of a stream in `mode`, with or without
// CRC, as lyraEncInit makes it; in Layer II at the sample rate and bitrate
// that choose allocation table `table` (0..3). Joint stereo streams start at
// bound 4.
inline test_instance::encoder_ptr started_encoder(int layer, int table, int mode, bool crc) {
    struct table_stream {
        int32_t rate;
        int32_t kbps_per_channel;
    };
    constexpr table_stream BY_TABLE[4] = {{44100, 64}, {44100, 96}, {48000, 32}, {32000, 32}};
    const table_stream t = layer == 1 ? table_stream{44100, 192} : BY_TABLE[table];
    const int32_t kbps = t.kbps_per_channel * (mode == 3 ? 1 : 2);
    test_instance::encoder_ptr enc = test_instance::zeroed_encoder();
    mpeg_a_settings& s = enc->settings;
    lyraEncDefaults(&s, 0);
    s.layer = layer;
    s.mode = mode;
    s.crc = crc ? 1 : 0;
    for (int i = 1; i < lyra::BITRATE_INDEX_COUNT; ++i)
        if (lyra::bitrate_kbps(layer, i) == kbps) s.bitrate_index = i;
    enc->sample_rate = t.rate;
    EXPECT_EQ(lyra::stream_setup(*enc), 0);
    return enc;
}

// The allocation with its joint decision stored, as the frame driver runs it.
inline int32_t allocate(audio_encoder& e, int32_t bits) {
    const lyra::allocation_result r = e.stream.header.layer == 1
                                          ? lyra::layer1_allocate(e.alloc, e.stream.frame, bits)
                                          : lyra::layer2_allocate(e.alloc, e.stream.frame, e.scale.scfsi, bits);
    lyra::store_joint_choice(e.stream, r.joint);
    return r.bits_left;
}

inline int32_t bits_for_no_noise(const audio_encoder& e) {
    if (e.stream.header.layer == 1) return lyra::layer1_bits_for_no_noise(e.alloc, e.stream.frame);
    return lyra::layer2_bits_for_no_noise(e.alloc, e.stream.frame, e.scale.scfsi);
}

inline int32_t greedy(audio_encoder& e, int32_t bits) {
    if (e.stream.header.layer == 1) return lyra::layer1_greedy_allocation(e.alloc, e.stream.frame, bits);
    return lyra::layer2_greedy_allocation(e.alloc, e.stream.frame, e.scale.scfsi, bits);
}

inline int32_t greedy_reference(audio_encoder& e, int32_t bits) {
    namespace g = lyra::greedy_allocation;
    const lyra::greedy_selection::scan_form scan;
    if (e.stream.header.layer == 1) return g::greedy(lyra::layer1_costs{}, e.alloc, e.stream.frame, bits, scan);
    const lyra::layer2_costs costs{*e.stream.frame.alloc_table, e.scale.scfsi};
    return g::greedy(costs, e.alloc, e.stream.frame, bits, scan);
}

// The plain greedy loop on a copy of `frame`, the fast one in every kernel
// form on further copies: the same allocation and leftover bits.
inline void expect_greedy_forms_agree(const audio_encoder& frame, int32_t bits) {
    auto copy_of = [&frame] {
        test_instance::encoder_ptr e = test_instance::zeroed_encoder();
        std::memcpy(static_cast<void*>(e.get()), &frame, sizeof(audio_encoder));
        e->stream.frame.header = &e->stream.header;
        e->stream.frame.choice = &e->stream.choice;
        return e;
    };
    test_instance::encoder_ptr r = copy_of();
    const int32_t plain_left = greedy_reference(*r, bits);
    for (const lyra::kernel_table* simd : test_instance::kernel_tables()) {
        SCOPED_TRACE(simd->name);
        test_instance::encoder_ptr b = copy_of();
        b->stream.frame.kernels = simd;
        ASSERT_EQ(plain_left, greedy(*b, bits));
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb)
                ASSERT_EQ(r->alloc.allocation[ch][sb], b->alloc.allocation[ch][sb]) << ch << " " << sb;
    }
}

} // namespace alloc_test
