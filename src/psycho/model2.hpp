// Psychoacoustic model 2: Hartley spectrum, unpredictability, spreading over
// partitions, tonality-driven thresholds and SMR per subband.
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"
#include "core/frame_setup.hpp"
#include "core/simd.hpp"
#include "psycho/fht.hpp"
#include "psycho/model_input.hpp"

namespace lyra {

inline constexpr int MODEL2_LINES = 513;
inline constexpr int MODEL2_PARTITIONS = 63;
inline constexpr int MODEL2_HISTORY = 1344;
inline constexpr int MODEL2_SPREAD_ROWS = 64; // partitions rounded up to whole groups
inline constexpr int MODEL2_SPREAD_LANES = 8; // rows summed side by side
inline constexpr int MODEL2_SPREAD_GROUPS = MODEL2_SPREAD_ROWS / MODEL2_SPREAD_LANES;
inline constexpr int MODEL2_BLOCK_LANES = 4; // blocks of a frame transformed side by side: 2 channels x 2 blocks

// Owned by model2.cpp. Everything but the per-channel memories (the two
// spectrum slots and prev_threshold), the slot roles and the history is fixed
// for the stream by model2_setup; the working arrays carry nothing between blocks.
struct model2_state {
    int16_t model2_history[2][MODEL2_HISTORY]; // per channel, unscaled PCM of the next block
    int32_t model2_rate;                       // 0 = 32 kHz, 1 = 44.1 kHz, 2 = 48 kHz; -1: tables built for the rate
    int32_t history_shift;                     // samples dropped from the front of the history per block
    int32_t history_keep;                      // samples kept (history_length - history_shift)
    int32_t history_length;                    // samples per block read (the first 1024 are analysed)
    int32_t slot_new;                          // spectrum slot of the block before last, overwritten by the current one
    int32_t slot_old;                          // spectrum slot of the previous block
    int32_t partition_count;                   // partitions with lines (59, 63 or 63)
    double model2_window[1024];
    int32_t partition_of_line[MODEL2_LINES];
    int32_t partition_lines[MODEL2_PARTITIONS];
    double partition_bark[MODEL2_PARTITIONS]; // mean critical band rate of the lines
    double partition_tmn[MODEL2_PARTITIONS];  // tone-masking-noise, dB
    double partition_norm[MODEL2_PARTITIONS]; // lines times the whole spreading row
    int32_t spread_first[MODEL2_PARTITIONS];  // nonzero spreading of row b: [first, end)
    int32_t spread_end[MODEL2_PARTITIONS];
    // The spreading by masker, 0 outside each row's [first, end), and the
    // masker range of each group of eight rows: the layout model2_spread reads.
    double spread_by_masker[MODEL2_PARTITIONS][MODEL2_SPREAD_ROWS];
    int32_t spread_group_first[MODEL2_SPREAD_GROUPS];
    int32_t spread_group_end[MODEL2_SPREAD_GROUPS];
    double tonal_factor[MODEL2_PARTITIONS];    // 10^(-SNR/10) of a partition at cb <= 0.05
    double noise_factor[MODEL2_PARTITIONS];    // ... and at cb >= 0.5
    double abs_threshold[MODEL2_LINES];        // threshold in quiet per line, energy scale
    double prev_magnitude[2][2][MODEL2_LINES]; // [channel][slot][line]
    double prev_hartley_a[2][2][MODEL2_LINES];
    double prev_hartley_b[2][2][MODEL2_LINES];
    double prev_threshold[2][MODEL2_LINES]; // 32 T of the channel's last block
    double line_bark[MODEL2_LINES];         // set-up only
    // The frame's windowed blocks and then their Hartley spectra, side by
    // side: value i of lane l at x[lanes * i + l], x = align_lanes(blocks).
    double blocks[MODEL2_BLOCK_LANES * 1024 + LANE_ALIGN_SPARE];
    // Working storage of one turn: the blocks of up to two channels analysed
    // together (a row each), and then of each block in turn.
    double line_energy[2][MODEL2_LINES];
    double unpredictability[2][MODEL2_LINES];
    double partition_energy[2][MODEL2_PARTITIONS];   // eb
    double partition_weighted[2][MODEL2_PARTITIONS]; // cw: energy times unpredictability
    double spread_energy[MODEL2_PARTITIONS];         // en, per line
    double spread_unpred[MODEL2_PARTITIONS];         // cb
    double partition_threshold[MODEL2_PARTITIONS];   // nb
    double line_threshold[MODEL2_LINES];
    double block_smr[MODEL2_BLOCK_LANES][32]; // per block, in the order of its lane
};

// Stream start: rate index, history layout, window, partitions, spreading,
// per-partition constants, threshold in quiet and cleared memories and
// histories, for the stream's sample rate and layer.
void model2_setup(model2_state& m, const frame_setup& fs);

// The threshold in quiet in dB of each of the 513 lines at a sample rate:
// the fixed table of a full rate (32, 44.1, 48 kHz); at any other rate, built
// for that rate's own line spacing from absolute_threshold_db.
void model2_quiet_db(int32_t sample_rate, double* quiet_db);

// The absolute threshold of hearing at hz in dB (3.64 f^-0.8 - 6.5
// e^(-0.6 (f - 3.3)^2) + 10^-3 f^4, f in kHz), to 0.01 dB and at most the
// grids' cap of 68 dB: the rule the full rates' grids follow.
double absolute_threshold_db(double hz);
// The share of a critical band each of the 32 subbands spans at a sample
// rate, as 10 log10 of it, 0 dB where it spans a band or more: the width of
// the subband on the critical band rate of model 2's partitions.
void subband_critical_share_db(int32_t sample_rate, double* share_db);

// One frame, every channel (psycho/model_input.hpp): Layer I reads 448
// values of each PCM row in one block, Layer II 1152 in two; every channel
// gets all 32 subbands' SMR in dB, with the kernels of fs.kernels.
void model2_analyse(model2_state& m, const fht_state& hartley, const frame_setup& fs, const model_input& in,
                    double (*smr)[SUBBANDS]);
// Channels first .. first + count - 1 of it, with the kernels of k: pcm and
// out are those channels' rows (PCM, and 32 SMR values in dB each), layer 1
// or 2 (also the number of blocks). Layer I turns its blocks' memories over
// at channel 0.
void model2_analyse_channels(model2_state& m, const fht_state& hartley, const kernel_table& k,
                             const int16_t* const* pcm, int first, int count, int layer, double* const* out);

// The kernels with a faster form. The plain forms (with the tests) are the
// definition; these give the same results to the last bit and are what
// model2_analyse runs (the kernel table's model2_line_measures). The tests
// and benchmarks drive both.
//
// Energy and unpredictability of lines 0..512 from the Hartley output h, one
// lane of `lanes` (1, 2 or 4: value i at h[lanes * i]), and the memories of
// the previous block (a1, b1, r1) and the block before it (a2, b2, r2, which
// then take the current block's values).
void model2_line_measures(const double* h, int lanes, const double* a1, const double* b1, const double* r1, double* a2,
                          double* b2, double* r2, double* energy, double* unpred);
// Spread energy per line (en) and spread unpredictability (cb) of every
// partition from the partition energies eb and weighted energies cw;
// model2_spread runs k's form, to the same bits.
void model2_spread(const model2_state& m, const kernel_table& k, const double* eb, const double* cw, double* en,
                   double* cb);
// Threshold per line from the partition thresholds nb, at least the
// threshold in quiet; with pre_echo (Layer I) held between prev (32 times the
// channel's last threshold) and 0.00316 times its own value. prev then takes
// 32 times the line's own threshold.
void model2_line_thresholds(const model2_state& m, const kernel_table& k, const double* nb, double* prev, bool pre_echo,
                            double* threshold);

} // namespace lyra
