// Prints the decoded SNR table: signal x layer x model x mode x bitrate, for
// the issue notes and for comparing changes to the models by ear's proxy.
//   build/release/tests/lyraenc_quality_report
#include <cstdio>

#include "quality.hpp"

// Encodes and decodes each generated signal for every combination in the nested loops, printing
// one row per run as it finishes; decoder errors only mark a row, and the exit status stays 0.
int main() {
    const int rate = 44100;
    // Indexed by the mode value, so "dual" must keep its slot although the loops skip mode 2;
    // otherwise mode 3 would miss "mono".
    const char* modes[] = {"stereo", "joint", "dual", "mono"};
    std::printf("%-6s %-5s %-3s %-6s %5s %9s\n", "signal", "layer", "psy", "mode", "kbps", "SNR dB");
    for (int layer : {2, 1})
        for (int psy : {2, 1})
            for (int mode : {0, 1, 3})
                for (quality::signal sig : {quality::signal::sine, quality::signal::sweep, quality::signal::noise}) {
                    // Bitrate indexes, not kbps: Layer II mono runs at 96, 128 and 192, two
                    // channels at 128, 192 and 256.
                    const std::vector<int> l2 = mode == 3 ? std::vector<int>{6, 8, 10} : std::vector<int>{8, 10, 12};
                    const std::vector<int> l1 = mode == 3 ? std::vector<int>{4, 6, 8} : std::vector<int>{6, 8, 12};
                    for (int index : layer == 2 ? l2 : l1) {
                        const auto m =
                            quality::encode_and_measure(sig, e2e::settings(layer, mode, index, 0, psy), rate);
                        // For the printed column only; index 8 gives 128 in Layer II but 32 * 8 =
                        // 256 in Layer I.
                        const int kbps =
                            layer == 2 ? std::vector<int>{0,   32,  48,  56,  64,  80,  96, 112,
                                                          128, 160, 192, 224, 256, 320, 384}[static_cast<size_t>(index)]
                                       : 32 * index;
                        std::printf("%-6s %-5d %-3d %-6s %5d %9.2f%s\n", quality::name(sig), layer, psy, modes[mode],
                                    kbps, m.snr_db, m.errors ? "  (decoder errors)" : "");
                    }
                }
    return 0;
}
