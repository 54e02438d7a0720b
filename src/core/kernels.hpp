// The kernel table: one function pointer per hot kernel that exists in more
// than one form. The stream start picks the table once (select_kernels) and
// keeps it in frame_setup::kernels; every step calls its kernels through it.
// Every form of a kernel gives the same bits as every other.
//
// The levels a host may ask for (lyraEncSetParam's LYRAENC_PARAM_KERNELS):
//   KERNELS_AUTO    the widest forms the processor runs (AVX2 where present)
//   KERNELS_SSE2    the forms of the x86-64 baseline, SSE2 intrinsics included
//   KERNELS_SCALAR  the portable forms: plain loops and the compiler's generic
//                   two-lane vectors, no processor's intrinsics; the only
//                   forms of other architectures, compiled on x86-64 too
#pragma once

#include <cstdint>

#include "core/frame_geometry.hpp"

namespace lyra {

struct allocation_state;
struct coded_pairs;
struct fht_state;
struct spectrum_state;
struct filterbank_state;
struct frame_setup;
struct layer2_costs;
struct model1_state;
struct model2_state;
struct model3_state;
struct nontonal_lines;
struct scale_state;

inline constexpr int32_t KERNELS_AUTO = 0;
inline constexpr int32_t KERNELS_SSE2 = 1;
inline constexpr int32_t KERNELS_SCALAR = 2;

using granule_fields = uint64_t[GRANULES][2 * SUBBANDS];

struct kernel_table {
    const char* name; // "avx2", "sse2" or "scalar": the widest form it holds

    // pipeline/gather.cpp: n (a multiple of 8) interleaved pairs into two rows.
    void (*split_pairs)(const int16_t* pairs, int16_t* first, int16_t* second, int n);

    // analysis/filterbank.cpp: the window sums of one block, and the
    // filterbank over blocks (the history's newest 480 samples, then the
    // fresh ones, widened into x).
    void (*window_sums)(const double* window, const int16_t* history, double* z);
    void (*filter_blocks)(const filterbank_state& fb, const int16_t* history, const int16_t* fresh, int blocks,
                          double* x, double (*output)[32]);

    // analysis/scalefactors.cpp
    void (*part_indices)(const double (*slots)[32], uint32_t* index);
    void (*combine_channels_l2)(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit);
    void (*choose_scfsi)(uint32_t (*indices)[32], int32_t* scfsi, int sblimit);
    // The squared coding errors of one channel's three parts in the subbands
    // below hi (a multiple of 4, at most 32), with `steps` levels each, under
    // each part's scalefactor (error[0]) and the next smaller one (error[1]).
    void (*coding_errors)(const double (*slots)[32], const uint32_t (*index)[32], const double* steps, int hi,
                          double (*error)[3][32]);

    // alloc/: the greedy loops with their selection, and the quantiser.
    int32_t (*layer1_greedy)(allocation_state& a, const frame_setup& fs, int32_t bits);
    int32_t (*layer2_greedy)(const layer2_costs& c, allocation_state& a, const frame_setup& fs, int32_t bits);
    void (*layer2_quantise)(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                            const scale_state& sc);

    // bitstream/frame_format.cpp: the sample fields of a Layer II frame.
    void (*make_fields)(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS], granule_fields& fields);

    // psycho/: transforms, windows and the models' vector steps.
    void (*fht)(const fht_state& s, double* x, int n);
    void (*fht_lanes)(const fht_state& s, double* x, int n, int lanes); // lanes 2 or 4
    void (*power_spectrum_db)(spectrum_state& s, double* samples, double* levels);
    void (*window_lanes)(const int16_t* const* source, const double* window, double* x, int n, int lanes);
    void (*powers_of_db)(const double* in, double* out, int32_t count);
    void (*dbs_of_power)(const double* in, double* out, int32_t count);
    void (*line_powers)(const double* energy, double gain, double* power, int32_t lines);
    void (*tonal_candidates)(const double* level, int32_t last, uint64_t* candidate);
    void (*nontonal_lines)(model1_state& m, nontonal_lines& out);
    void (*global_threshold)(model1_state& m, int32_t kbps_per_channel);
    void (*model2_line_measures)(const double* h, int lanes, const double* a1, const double* b1, const double* r1,
                                 double* a2, double* b2, double* r2, double* energy, double* unpred);
    void (*model2_spread)(const model2_state& m, const double* eb, const double* cw, double* en, double* cb);
    void (*model2_line_thresholds)(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                   double* threshold);
    void (*model3_bands4)(model3_state& m, int coded);
    void (*model3_bands2)(model3_state& m, int coded);
    void (*model3_single_bands)(model3_state& m, int coded);
    // The energies of `stretches` stretches of MODEL3_ONSET_STRETCH samples
    // of x: each stretch's squared first differences summed, the first
    // sample of x having none.
    void (*onset_energies)(const int16_t* x, int stretches, double* energy);
};

// The table of a level (KERNELS_AUTO, _SSE2 or _SCALAR) on this processor; a
// level the processor or the build lacks gets the next narrower table. The
// tables are constant and live as long as the program.
const kernel_table& select_kernels(int32_t level);

} // namespace lyra
