// Layer II bit allocation tables B.2a to B.2d of ISO/IEC 11172-3, the one
// table of the half rates (ISO/IEC 13818-3) and the Layer II quantisation
// classes (Table B.4), built at compile time from compact row descriptions.
#pragma once

#include <array>
#include <cstdint>

#include "core/frame_geometry.hpp"

namespace lyra {

// The tables keep their own layout.
// clang-format off

inline constexpr int ALLOC_ENTRIES = 16;
inline constexpr int ALLOC_TABLE_COUNT = 4;
inline constexpr int QUANT_CLASS_COUNT = 17;

// Entry 0 of a subband carries only `bits`, the width of its allocation
// field; entry k >= 1 describes allocation index k.
struct alloc_entry {
    uint32_t steps; // quantisation steps
    uint32_t bits;  // codeword width (for a grouped class, of the one codeword of three samples)
    uint32_t group; // 1: three samples grouped in one codeword; 3: three codewords
    uint32_t quant; // quantisation class 0..16
};

using layer2_alloc_table = std::array<std::array<alloc_entry, ALLOC_ENTRIES>, SUBBANDS>;

// The bits of a subband's samples in a frame at this allocation: a codeword
// or three per granule (entry 0, with group 0, has none).
constexpr int entry_sample_bits(const alloc_entry& e) {
    return GRANULES * static_cast<int>(e.bits * e.group);
}

struct quant_class {
    uint32_t steps;
    uint32_t group;
    uint32_t bits;
};

// Table B.4: the Layer II quantisation classes.
inline constexpr std::array<quant_class, QUANT_CLASS_COUNT> LAYER2_QUANT_CLASSES = {{
    {3, 1, 5},      {5, 1, 7},      {7, 3, 3},      {9, 1, 10},     {15, 3, 4},    {31, 3, 5},
    {63, 3, 6},     {127, 3, 7},    {255, 3, 8},    {511, 3, 9},    {1023, 3, 10}, {2047, 3, 11},
    {4095, 3, 12},  {8191, 3, 13},  {16383, 3, 14}, {32767, 3, 15}, {65535, 3, 16},
}};

namespace detail {

// A run of subbands sharing one allocation row: nbal and the steps of
// allocation indices 1 .. 2^nbal - 1.
struct alloc_row {
    int first_sb;
    int last_sb;
    uint32_t nbal;
    std::array<uint32_t, ALLOC_ENTRIES - 1> steps;
};

constexpr uint32_t class_of_steps(uint32_t steps) {
    for (uint32_t q = 0; q < QUANT_CLASS_COUNT; ++q)
        if (LAYER2_QUANT_CLASSES[q].steps == steps) return q;
    return QUANT_CLASS_COUNT; // never reached with the standard's rows
}

template <std::size_t N>
constexpr layer2_alloc_table make_alloc_table(const std::array<alloc_row, N>& rows) {
    layer2_alloc_table t{};
    for (const alloc_row& r : rows) {
        for (int sb = r.first_sb; sb <= r.last_sb; ++sb) {
            auto& row = t[static_cast<std::size_t>(sb)];
            row[0] = alloc_entry{0, r.nbal, 0, 0};
            const uint32_t count = (1u << r.nbal) - 1;
            for (uint32_t k = 1; k <= count; ++k) {
                const uint32_t q = class_of_steps(r.steps[k - 1]);
                row[k] = alloc_entry{LAYER2_QUANT_CLASSES[q].steps, LAYER2_QUANT_CLASSES[q].bits,
                                     LAYER2_QUANT_CLASSES[q].group, q};
            }
        }
    }
    return t;
}

using S = std::array<uint32_t, ALLOC_ENTRIES - 1>;
inline constexpr S HIGH_4 = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
inline constexpr S MID_4 = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
inline constexpr S MID_3 = {3, 5, 7, 9, 15, 31, 65535};
inline constexpr S TOP_2 = {3, 5, 65535};
inline constexpr S LOW_4 = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
inline constexpr S LOW_3 = {3, 5, 9, 15, 31, 63, 127};
inline constexpr S HALF_4 = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
inline constexpr S HALF_2 = {3, 5, 9};

} // namespace detail

// Tables B.2a (sblimit 27), B.2b (30), B.2c (8), B.2d (12), by table_number.
inline constexpr std::array<layer2_alloc_table, ALLOC_TABLE_COUNT> LAYER2_ALLOC_TABLES = {
    detail::make_alloc_table(std::array<detail::alloc_row, 4>{{
        {0, 2, 4, detail::HIGH_4}, {3, 10, 4, detail::MID_4}, {11, 22, 3, detail::MID_3}, {23, 26, 2, detail::TOP_2}}}),
    detail::make_alloc_table(std::array<detail::alloc_row, 4>{{
        {0, 2, 4, detail::HIGH_4}, {3, 10, 4, detail::MID_4}, {11, 22, 3, detail::MID_3}, {23, 29, 2, detail::TOP_2}}}),
    detail::make_alloc_table(std::array<detail::alloc_row, 2>{{{0, 1, 4, detail::LOW_4}, {2, 7, 3, detail::LOW_3}}}),
    detail::make_alloc_table(std::array<detail::alloc_row, 2>{{{0, 1, 4, detail::LOW_4}, {2, 11, 3, detail::LOW_3}}}),
};

inline constexpr std::array<int32_t, ALLOC_TABLE_COUNT> LAYER2_SBLIMIT = {27, 30, 8, 12};

// The one table of the half rates (16, 22.05 and 24 kHz), at every bitrate:
// 30 subbands, 4-bit fields in subbands 0..3, 3-bit in 4..10, 2-bit in 11..29.
inline constexpr layer2_alloc_table LAYER2_HALF_RATE_ALLOC_TABLE = detail::make_alloc_table(
    std::array<detail::alloc_row, 3>{{{0, 3, 4, detail::HALF_4}, {4, 10, 3, detail::LOW_3}, {11, 29, 2, detail::HALF_2}}});
inline constexpr int32_t LAYER2_HALF_RATE_SBLIMIT = 30;

// clang-format on

} // namespace lyra
