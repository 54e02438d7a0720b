// The bitrate_index tables of the headers lyraenc writes and reads: kbit/s
// by header version (1: the full rates, MPEG-1; 0: the half rates, MPEG-2),
// layer and index. The command line's one copy, for its options and its
// stream checker; the library keeps its own (src/tables/frame_tables.hpp),
// which a host of lyraenc.h does not reach.
#pragma once

namespace lyracli {

// clang-format off
inline constexpr int BITRATE_KBPS[2][2][15] = {
    // version 0, the half rates: Layer I, Layer II
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    // version 1, the full rates: Layer I, Layer II
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
};
// clang-format on

// kbit/s of bitrate index 0 .. 14 (0: free format, which reads 0) of a
// version and layer (1 or 2); 0 for anything outside the tables.
constexpr int bitrate_kbps(int version, int layer, int index) {
    if ((version != 0 && version != 1) || (layer != 1 && layer != 2) || index < 0 || index > 14) return 0;
    return BITRATE_KBPS[version][layer - 1][index];
}

} // namespace lyracli
