// Scalefactors of Layers I and II: Table B.1 of ISO/IEC 11172-3, entry i =
// 2^(1 - i/3) rounded to the 14 decimal places printed there, followed by a
// sentinel below any magnitude that only the binary search of the Layer II
// scalefactor step reaches.
#pragma once

#include <array>
#include <cstddef>

namespace lyra {

// The tables keep their own layout.
// clang-format off

inline constexpr int SCALEFACTOR_COUNT = 63;          // indices 0..62
inline constexpr int SCALEFACTOR_TABLE_LENGTH = 64;   // with the sentinel
inline constexpr double SCALEFACTOR_SENTINEL = -1e-20;

inline constexpr std::array<double, SCALEFACTOR_TABLE_LENGTH> SCALEFACTOR_TABLE = {
    2.0, 1.5874010519682, 1.25992104989487, 1.0, 0.7937005259841,
    0.62996052494744, 0.5, 0.39685026299205, 0.31498026247372, 0.25,
    0.19842513149602, 0.15749013123686, 0.125, 0.09921256574801, 0.07874506561843,
    0.0625, 0.04960628287401, 0.03937253280921, 0.03125, 0.024803141437,
    0.01968626640461, 0.015625, 0.0124015707185, 0.0098431332023, 0.0078125,
    0.00620078535925, 0.00492156660115, 0.00390625, 0.00310039267963, 0.00246078330058,
    0.001953125, 0.00155019633981, 0.00123039165029, 0.0009765625, 0.00077509816991,
    0.00061519582514, 0.00048828125, 0.00038754908495, 0.00030759791257, 0.000244140625,
    0.00019377454248, 0.00015379895629, 0.0001220703125, 0.00009688727124, 0.00007689947814,
    0.00006103515625, 0.00004844363562, 0.00003844973907, 0.00003051757813, 0.00002422181781,
    0.00001922486954, 0.00001525878906, 0.0000121109089, 0.00000961243477, 0.00000762939453,
    0.00000605545445, 0.00000480621738, 0.00000381469727, 0.00000302772723, 0.00000240310869,
    0.00000190734863, 0.00000151386361, 0.00000120155435,
    SCALEFACTOR_SENTINEL,
};

// 1 / SCALEFACTOR_TABLE[i], by which the quantisers normalise a sample; made
// at compile time by the same correctly rounded division as at run time.
inline constexpr std::array<double, SCALEFACTOR_TABLE_LENGTH> SCALEFACTOR_RECIPROCALS = [] {
    std::array<double, SCALEFACTOR_TABLE_LENGTH> r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = 1.0 / SCALEFACTOR_TABLE[i];
    return r;
}();

// clang-format on

} // namespace lyra
