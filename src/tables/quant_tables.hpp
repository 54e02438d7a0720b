// Quantiser tables: the signal-to-noise ratio of each allocation, the
// Layer I coefficients A and B (Table C.3 of ISO/IEC 11172-3, as printed) and
// the Layer II half step counts.
#pragma once

#include <array>

namespace lyra {

// The tables keep their own layout.
// clang-format off

inline constexpr int LAYER1_ALLOC_COUNT = 15; // allocations 0..14
inline constexpr int LAYER2_SNR_COUNT = 18;   // no allocation, then classes 0..16

// SNR in dB of Layer I allocation k (2^(k+1) - 1 steps); 0 means not transmitted.
inline constexpr std::array<double, LAYER1_ALLOC_COUNT> LAYER1_SNR_TABLE = {
    0.00, 7.00, 16.00, 25.28, 31.59, 37.75, 43.84, 49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01};

// Index 0: no allocation; index quant + 1: SNR in dB of Layer II class quant.
inline constexpr std::array<double, LAYER2_SNR_COUNT> LAYER2_SNR_TABLE = {
    0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
    49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};

// Layer I A = 1 - 2^-(k+1) and B = -2^-(k+1) rounded to nine decimals, by allocation k (entry 0 unused).
inline constexpr std::array<double, LAYER1_ALLOC_COUNT> LAYER1_QUANT_A = {
    0.0,         0.75,        0.875,       0.9375,      0.96875,     0.984375,    0.9921875,  0.99609375,
    0.998046875, 0.999023438, 0.999511719, 0.999755859, 0.99987793,  0.999938965, 0.999969482};
inline constexpr std::array<double, LAYER1_ALLOC_COUNT> LAYER1_QUANT_B = {
    0.0,          -0.25,        -0.125,       -0.0625,      -0.03125,     -0.015625,   -0.0078125, -0.00390625,
    -0.001953125, -0.000976563, -0.000488281, -0.000244141, -0.00012207,  -0.000061035, -0.000030518};

// Layer II steps / 2 by quantisation class 0..16.
inline constexpr std::array<double, 17> LAYER2_STEPS_HALF = {
    1.5, 2.5, 3.5, 4.5, 7.5, 15.5, 31.5, 63.5, 127.5, 255.5, 511.5, 1023.5, 2047.5, 4095.5, 8191.5, 16383.5, 32767.5};

// The parts that share one transmitted scalefactor for scfsi 0..3: count
// groups, each the parts first..last, which carry one index. 0 sends all
// three; 1 merges the first two; 2 sends one for all; 3 merges the last two.
struct scalefactor_groups {
    int count;
    int first[3];
    int last[3];
};
inline constexpr std::array<scalefactor_groups, 4> SCALEFACTOR_GROUPS = {{
    {3, {0, 1, 2}, {0, 1, 2}}, {2, {0, 2, 0}, {1, 2, 0}}, {1, {0, 0, 0}, {2, 0, 0}}, {2, {0, 1, 0}, {0, 2, 0}}}};

// clang-format on

} // namespace lyra
