// The plain forms of the kernels that have a faster one: the definition
// each fast form is checked against, to the last bit or within a stated
// limit, by the tests, and timed beside it by the benchmarks. They live here,
// in a unit only the tests and benchmarks link, because the encoder never
// runs them.
#pragma once

#include <cstdint>

#include "alloc/allocation.hpp"
#include "analysis/scalefactors.hpp"
#include "core/frame_setup.hpp"
#include "psycho/fht.hpp"
#include "psycho/model1.hpp"
#include "psycho/model2.hpp"
#include "psycho/model3.hpp"

namespace lyra {

// In place: S[k] = sum_m s[m] cos((2k + 1) m pi / 64), from the filterbank's
// cosine table (filterbank_state::dct_cos_table); filterbank_dct32 is its
// fast form.
void filterbank_dct32_reference(double* s, const double* cos_table);

// The Hartley transform of fht, stage by stage from the quarter-period table.
void fht_reference(const fht_state& s, double* x, int n);

// power_spectrum_db's plain form: the levels in dB through the library
// logarithm, the energies left in s.energy as the fast form leaves them.
void power_spectrum_db_reference(spectrum_state& s, double* samples, double* levels);

// model2_line_measures' plain form, line by line with the branches of the
// definition.
void model2_line_measures_reference(const double* h, const double* a1, const double* b1, const double* r1,
                                    double* a2, double* b2, double* r2, double* energy, double* unpred);

// Model 3's plain forms. The level conversions one value at a time:
// 10 log10 p (p positive, normal, finite) and 10^(db / 10) (|db| below 3000).
double model3_db_of_reference(double p);
double model3_power_of_reference(double db);
// The line measures of one block: energies of lines 0..512 from the Hartley
// output h, and their change since the last block's energies prev (which
// then take this block's), line by line with the branches of the definition.
void model3_line_measures_reference(const double* h, double* prev, double* energy, double* change);
// What the plain analysis keeps from frame to frame, per channel, and leaves
// of its last frame per block (block g of channel ch at blocks * ch + g).
struct model3_reference_memory {
    int16_t history[2][1056]; // the samples of the next block, first the ones kept
    double prev_energy[2][MODEL3_LINES];
    double threshold[MODEL3_LANES][MODEL3_PARTITIONS];  // allowed noise energy per line of each partition
    double block_allowed[MODEL3_LANES][MODEL3_SUBBANDS]; // allowed noise energy per subband
    double allowed[2][MODEL3_SUBBANDS];                  // over the frame's blocks
};
// model3_analyse's plain form: every channel's blocks one after another,
// from m's tables (set up as for the fast form) and the memory, which starts
// cleared at the stream's start.
void model3_analyse_reference(const model3_state& m, const fht_state& hartley, const frame_setup& fs,
                              const model_input& in, model3_reference_memory& memory, double (*smr)[SUBBANDS]);

// model2_spread's plain form: one row at a time over its nonzero range.
void model2_spread_reference(const model2_state& m, const double* eb, const double* cw, double* en, double* cb);

// model2_line_thresholds' plain form: partition by partition, line by line.
void model2_line_thresholds_reference(const model2_state& m, const double* nb, double* prev, bool pre_echo,
                                      double* threshold);

// model1_tonal_candidates' plain form: one line at a time.
void model1_tonal_candidates_reference(const double* level, int32_t last, uint64_t* candidate);

// layer2_quantise's plain form: subband by subband, each sample through the
// quantiser's formula.
void layer2_quantise_reference(allocation_state& a, const frame_setup& fs,
                               const double (*samples)[FRAME_SLOTS][SUBBANDS], const scale_state& sc);

// model1_global_threshold's plain form: it accumulates in dB with add_db.
void model1_global_threshold_reference(model1_state& m, int32_t kbps_per_channel);

// The same as the fast form sums it: record by record, each component's
// contribution as a power (level_math), from the empty power up in list
// order, tonal before non-tonal, the threshold in quiet last, one logarithm.
// The fast forms give its bits.
void model1_global_threshold_powers_reference(model1_state& m, int32_t kbps_per_channel);

} // namespace lyra
