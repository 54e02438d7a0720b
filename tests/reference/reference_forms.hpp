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

struct model1_layer; // psycho/model1_internal.hpp

// The bits of a frame whose every subband's noise stays below its mask, by
// layer (the greedy allocation's test before and during its loop; Layer II
// with the subbands' scfsi).
int32_t layer1_bits_for_no_noise(const allocation_state& a, const frame_setup& fs);
int32_t layer2_bits_for_no_noise(const allocation_state& a, const frame_setup& fs, const int32_t (*scfsi)[SUBBANDS]);

// In place: S[k] = sum_m s[m] cos((2k + 1) m pi / 64), from the filterbank's
// cosine table (filterbank_state::dct_cos_table); filterbank_dct32 is its
// fast form.
void filterbank_dct32_reference(double* s, const double* cos_table);

// The Hartley transform of fht, stage by stage from the quarter-period table.
void fht_reference(const fht_state& s, double* x, int n);

// power_spectrum_db's plain form: the levels in dB through the library
// logarithm, the energies left in s.energy as the fast form leaves them.
void power_spectrum_db_reference(spectrum_state& s, double* samples, double* levels);

// One channel of model2_analyse: pcm is the channel's PCM row, layer 1 or 2
// (also the number of blocks); out receives 32 SMR values in dB.
void model2_analyse_channel(model2_state& m, const fht_state& hartley, const kernel_table& k, const int16_t* pcm,
                            int channel, int layer, double* out);

// model2_line_measures' plain form, line by line with the branches of the
// definition.
void model2_line_measures_reference(const double* h, const double* a1, const double* b1, const double* r1, double* a2,
                                    double* b2, double* r2, double* energy, double* unpred);

// Model 3's plain forms. The level conversions one value at a time:
// 10 log10 p (p positive, normal, finite) and 10^(db / 10) (|db| below 3000).
double model3_db_of_reference(double p);
double model3_power_of_reference(double db);
// The line measures of one block: energies of lines 0..512 from the Hartley
// output h, and their change since the last block's energies prev (which
// then take this block's), line by line with the branches of the definition.
void model3_line_measures_reference(const double* h, double* prev, double* energy, double* change);
// The energies of the onset test's stretches, each squared first difference
// as a double added in sample order.
void model3_onset_energies_reference(const int16_t* x, int stretches, double* energy);
// What the plain analysis keeps from frame to frame, per channel, and leaves
// of its last frame per block (block g of channel ch at blocks * ch + g).
struct model3_reference_memory {
    int16_t history[2][1056]; // the samples of the next block, first the ones kept
    double prev_energy[2][MODEL3_LINES];
    double threshold[MODEL3_LANES][MODEL3_PARTITIONS];    // allowed noise energy per line of each partition
    double block_allowed[MODEL3_LANES][MODEL3_SUBBANDS];  // allowed noise energy per subband
    double allowed[2][MODEL3_SUBBANDS];                   // over the frame's blocks
    bool hole[2][MODEL3_SUBBANDS];                        // the subbands left without a floor
    double subband_energy[MODEL3_LANES][MODEL3_SUBBANDS]; // each subband's partition energies, summed ...
    double subband_change[MODEL3_LANES][MODEL3_SUBBANDS]; // ... and energies times change
    model3_steadiness steadiness;                         // starts as model3_setup leaves it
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

// Model 1's steps from the levels of the lines alone, as the definition
// states them: model1_subband_levels (32 levels in dB, the power sum of each
// subband's P lines), model1_find_tonal (the merged power from the levels)
// and model1_find_nontonal (each line's power from its level). The shipped
// steps take the powers the spectrum made and agree to the last bit.
void model1_subband_levels_reference(const double* line_level, int32_t lines_per_subband, double* subband_level);
void model1_find_tonal_reference(model1_state& m, const model1_layer& p);
void model1_find_nontonal_reference(model1_state& m);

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
