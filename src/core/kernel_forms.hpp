// The forms of the kernels that core/kernels.cpp puts into the tables, each
// defined in its subsystem beside the kernel's other forms. A _baseline form
// is portable and runs in every table; _sse2 forms exist where the target
// has SSE2, _avx2 forms where the compiler can target AVX2; _scalar forms are
// the portable forms of kernels that also have an SSE2 form.
#pragma once

#include "core/kernels.hpp"
#include "core/simd.hpp"

namespace lyra {

// The declarations follow the order of the pointers in kernel_table, and each signature must equal
// its pointer's type, or the tables in kernels.cpp do not compile.
void split_pairs_scalar(const int16_t* pairs, int16_t* first, int16_t* second, int n);
// Held in the table as window_sums. The AVX2 table has its own form, so this one runs under the
// scalar and SSE2 tables.
void filterbank_window_sums_baseline(const double* window, const int16_t* history, double* z);
// x is working space supplied by the caller. It needs room for the 480 history samples and 32 more
// for each block, so 12 blocks take 480 + 384 = 864 doubles.
void filter_blocks_baseline(const filterbank_state& fb, const int16_t* history, const int16_t* fresh, int blocks,
                            double* x, double (*output)[32]);
void part_indices_baseline(const double (*slots)[32], uint32_t* index);
void combine_channels_l2_baseline(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit);
// indices is not const, so a caller must expect the scalefactor indices themselves to change. The
// frame driver takes the scalefactor maxima and runs the model before this step.
void choose_scfsi_baseline(uint32_t (*indices)[32], int32_t* scfsi, int sblimit);
// hi has to be a multiple of 4 so that whole four-lane vectors cover it. An sblimit of 27 is
// therefore rounded up to 28 and one of 30 to 32, and the rows of 32 leave room for both.
void coding_errors_baseline(const double (*slots)[32], const uint32_t (*index)[32], const double* steps, int hi,
                            double (*error)[3][32]);
// All forms must settle equal candidates the same way: a tie given to another subband would change
// the allocation, and with it the frame's bits.
int32_t layer1_greedy_scalar(allocation_state& a, const frame_setup& fs, int32_t bits);
int32_t layer2_greedy_scalar(const layer2_costs& c, allocation_state& a, const frame_setup& fs, int32_t bits);
// The result goes into a, while samples and sc are only read. The frame driver has already put the
// scalefactors into the bitstream by then, so a form that altered them would quantise against
// values the decoder never receives.
void layer2_quantise_baseline(allocation_state& a, const frame_setup& fs,
                              const double (*samples)[FRAME_SLOTS][SUBBANDS], const scale_state& sc);
void make_fields_scalar(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS], granule_fields& fields);
// x is both input and result, so a caller that still needs the samples must keep a copy.
void fht_baseline(const fht_state& s, double* x, int n);
void fht_lanes_baseline(const fht_state& s, double* x, int n, int lanes);
// Held in the table as power_spectrum_db. samples is not const, so its contents should not be
// relied on after the call.
void power_spectrum_baseline(spectrum_state& s, double* samples, double* levels);
void window_lanes_scalar(const int16_t* const* source, const double* window, double* x, int n, int lanes);
void powers_of_db_baseline(const double* in, double* out, int32_t count);
void dbs_of_power_baseline(const double* in, double* out, int32_t count);
void line_powers_baseline(const double* energy, double gain, double* power, int32_t lines);
void tonal_candidates_scalar(const double* level, int32_t last, uint64_t* candidate);
void nontonal_lines_baseline(model1_state& m, nontonal_lines& out);
void global_threshold_baseline(model1_state& m, int32_t kbps_per_channel);
// This is the portable form although its name has no suffix; the scalar and SSE2 tables both hold
// it.
void model2_line_measures(const double* h, int lanes, const double* a1, const double* b1, const double* r1, double* a2,
                          double* b2, double* r2, double* energy, double* unpred);
void model2_spread_baseline(const model2_state& m, const double* eb, const double* cw, double* en, double* cb);
void model2_line_thresholds_baseline(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                     double* threshold);
void model3_bands4_baseline(model3_state& m, int coded);
void model3_bands2_baseline(model3_state& m, int coded);
void model3_single_bands_baseline(model3_state& m, int coded);
// Sample 0 has no predecessor, so x[-1] is not needed: the first stretch sums one difference fewer
// than the later ones, beginning with x[1] - x[0].
void onset_energies_baseline(const int16_t* x, int stretches, double* energy);

#if defined(__SSE2__)
// A new SSE2 form needs an assignment in with_sse2 (core/kernels.cpp) as well as a declaration
// here. Without it the SSE2 table quietly keeps the portable form. This form also serves the AVX2
// table, as split_pairs has no AVX2 form.
void split_pairs_sse2(const int16_t* pairs, int16_t* first, int16_t* second, int n);
int32_t layer1_greedy_sse2(allocation_state& a, const frame_setup& fs, int32_t bits);
int32_t layer2_greedy_sse2(const layer2_costs& c, allocation_state& a, const frame_setup& fs, int32_t bits);
void make_fields_sse2(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS], granule_fields& fields);
void window_lanes_sse2(const int16_t* const* source, const double* window, double* x, int n, int lanes);
void tonal_candidates_sse2(const double* level, int32_t last, uint64_t* candidate);
#endif

#if LYRA_HAVE_AVX2_KERNELS
// The guard tests a value, which core/simd.hpp sets to 0 or 1. Without that include the unknown
// name would count as 0 and these declarations would vanish without a warning from the directive
// itself.
void filterbank_window_sums_avx2(const double* window, const int16_t* history, double* z);
void filter_blocks_avx2(const filterbank_state& fb, const int16_t* history, const int16_t* fresh, int blocks, double* x,
                        double (*output)[32]);
void part_indices_avx2(const double (*slots)[32], uint32_t* index);
void combine_channels_l2_avx2(const double (*samples)[FRAME_SLOTS][32], double (*combined)[32], int sblimit);
void choose_scfsi_avx2(uint32_t (*indices)[32], int32_t* scfsi, int sblimit);
void coding_errors_avx2(const double (*slots)[32], const uint32_t (*index)[32], const double* steps, int hi,
                        double (*error)[3][32]);
int32_t layer1_greedy_avx2(allocation_state& a, const frame_setup& fs, int32_t bits);
int32_t layer2_greedy_avx2(const layer2_costs& c, allocation_state& a, const frame_setup& fs, int32_t bits);
void layer2_quantise_avx2(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                          const scale_state& sc);
void make_fields_avx2(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS], granule_fields& fields);
void fht_avx2(const fht_state& s, double* x, int n);
// lanes may be 2 or 4 here as in the baseline form, since a caller going through the table does
// not know which form it reaches.
void fht_lanes_avx2(const fht_state& s, double* x, int n, int lanes);
void power_spectrum_avx2(spectrum_state& s, double* samples, double* levels);
void window_lanes_avx2(const int16_t* const* source, const double* window, double* x, int n, int lanes);
void powers_of_db_avx2(const double* in, double* out, int32_t count);
void dbs_of_power_avx2(const double* in, double* out, int32_t count);
void line_powers_avx2(const double* energy, double gain, double* power, int32_t lines);
void tonal_candidates_avx2(const double* level, int32_t last, uint64_t* candidate);
void nontonal_lines_avx2(model1_state& m, nontonal_lines& out);
void global_threshold_avx2(model1_state& m, int32_t kbps_per_channel);
void model2_line_measures_avx2(const double* h, int lanes, const double* a1, const double* b1, const double* r1,
                               double* a2, double* b2, double* r2, double* energy, double* unpred);
void model2_spread_avx2(const model2_state& m, const double* eb, const double* cw, double* en, double* cb);
void model2_line_thresholds_avx2(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                 double* threshold);
void model3_bands4_avx2(model3_state& m, int coded);
void model3_bands2_avx2(model3_state& m, int coded);
void model3_single_bands_avx2(model3_state& m, int coded);
void onset_energies_avx2(const int16_t* x, int stretches, double* energy);
#endif

} // namespace lyra
