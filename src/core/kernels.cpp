// The kernel tables, and the one choice among them that a stream start makes.
#include "core/kernels.hpp"

#include "core/kernel_forms.hpp"

namespace lyra {

namespace {

// The portable forms, which every architecture compiles.
constexpr kernel_table SCALAR = {
    "scalar",
    split_pairs_scalar,
    filterbank_window_sums_baseline,
    filter_blocks_baseline,
    part_indices_baseline,
    combine_channels_l2_baseline,
    choose_scfsi_baseline,
    coding_errors_baseline,
    layer1_greedy_scalar,
    layer2_greedy_scalar,
    layer2_quantise_baseline,
    make_fields_scalar,
    fht_baseline,
    fht_lanes_baseline,
    power_spectrum_baseline,
    window_lanes_scalar,
    powers_of_db_baseline,
    dbs_of_power_baseline,
    line_powers_baseline,
    tonal_candidates_scalar,
    nontonal_lines_baseline,
    global_threshold_baseline,
    model2_line_measures,
    model2_spread_baseline,
    model2_line_thresholds_baseline,
    model3_bands4_baseline,
    model3_bands2_baseline,
    model3_single_bands_baseline,
    onset_energies_baseline,
};

#if defined(__SSE2__)
// The portable forms with the SSE2 forms in place of their scalar ones.
constexpr kernel_table with_sse2(kernel_table t) {
    // t is a copy, so SCALAR stays as it is, and a pointer not assigned below keeps its portable
    // form. The name must change too, or the copy would still call itself scalar.
    t.name = "sse2";
    t.split_pairs = split_pairs_sse2;
    t.layer1_greedy = layer1_greedy_sse2;
    t.layer2_greedy = layer2_greedy_sse2;
    t.make_fields = make_fields_sse2;
    t.window_lanes = window_lanes_sse2;
    t.tonal_candidates = tonal_candidates_sse2;
    return t;
}
// Built at compile time, so the table is ready before any start-up code could ask for it.
constexpr kernel_table SSE2 = with_sse2(SCALAR);
#else
// Without SSE2 the name is an alias of SCALAR, which lets select_kernels return SSE2 on any
// target; the table then reports itself as scalar.
constexpr const kernel_table& SSE2 = SCALAR;
#endif

#if LYRA_HAVE_AVX2_KERNELS
// The entries are matched to the pointers by position alone. Swapping two of the same type, such
// as powers_of_db_avx2 and dbs_of_power_avx2, would still compile and call the wrong kernel.
constexpr kernel_table AVX2 = {
    "avx2",
    split_pairs_sse2,
    filterbank_window_sums_avx2,
    filter_blocks_avx2,
    part_indices_avx2,
    combine_channels_l2_avx2,
    choose_scfsi_avx2,
    coding_errors_avx2,
    layer1_greedy_avx2,
    layer2_greedy_avx2,
    layer2_quantise_avx2,
    make_fields_avx2,
    fht_avx2,
    fht_lanes_avx2,
    power_spectrum_avx2,
    window_lanes_avx2,
    powers_of_db_avx2,
    dbs_of_power_avx2,
    line_powers_avx2,
    tonal_candidates_avx2,
    nontonal_lines_avx2,
    global_threshold_avx2,
    model2_line_measures_avx2,
    model2_spread_avx2,
    model2_line_thresholds_avx2,
    model3_bands4_avx2,
    model3_bands2_avx2,
    model3_single_bands_avx2,
    onset_energies_avx2,
};
#endif

} // namespace

const kernel_table& select_kernels(int32_t level) {
    // Tested first, so a request for the portable forms holds even on a processor with AVX2.
    if (level == KERNELS_SCALAR) return SCALAR;
#if LYRA_HAVE_AVX2_KERNELS
    // The processor's answer does not change while the program runs.
    if (level == KERNELS_AUTO && __builtin_cpu_supports("avx2")) return AVX2;
#endif
    // Reached by KERNELS_SSE2, by KERNELS_AUTO without AVX2, and by any unknown level: 7, say,
    // gets this table and not an error.
    return SSE2;
}

} // namespace lyra
