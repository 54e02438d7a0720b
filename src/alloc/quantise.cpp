// Quantisation: each transmitted subband sample is normalised by its
// scalefactor to x in [-1, 1] and mapped onto its quantiser's codes. In the
// shared region of a joint stereo frame the combined channel is coded once,
// in channel 0's place.
#include "alloc/quantise.hpp"

#include <cstddef>
#include <cstdint>

#include "core/kernel_forms.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"
#include "tables/scalefactor_table.hpp"

namespace lyra {

namespace {

// Under a scalefactor that covers the peak of its samples x lies in [-1, 1];
// under a smaller one of less coding error (least_error_scalefactors_l2) a
// sample beyond it is clipped here to the outermost code. The clamp also
// keeps a rounding excess (or a NaN) from leaving the quantiser.
double clamp_unit(double x) {
    if (!(x >= -1.0)) return -1.0;
    if (!(x <= 1.0)) return 1.0;
    return x;
}

// Layer I code of allocation k (k + 1 bits, 2^(k+1) - 1 steps) with the
// standard's A and B and the inverted top bit. At x = +1 the formula gives
// all ones, which is no code of the quantiser: such a sample takes the
// largest valid code, 2^(k+1) - 2.
// A negative v is raised by 1 and keeps the top bit clear; both by arithmetic
// on the sign test rather than a branch, as the sign of a sample is data.
uint32_t layer1_code(double x, double a, double b, int k) {
    const uint32_t top = 1u << k;
    const double v = a * clamp_unit(x) + b;
    const bool negative = v < 0.0;
    const double w = v + static_cast<double>(negative); // v + 0.0 is v (a -0 becomes +0, coded alike)
    const uint32_t code =
        static_cast<uint32_t>(w * static_cast<double>(top)) | (top & (static_cast<uint32_t>(negative) - 1u));
    const uint32_t largest = 2 * top - 2;
    return code > largest ? largest : code;
}

// Layer II code: trunc(steps/2 * (x + 1)). At x = +1 that is `steps`, one
// beyond the quantiser: such a sample takes the largest code, steps - 1.
uint32_t layer2_code(double x, double steps_half, uint32_t steps) {
    const uint32_t code = static_cast<uint32_t>(steps_half * (clamp_unit(x) + 1.0));
    return code >= steps ? steps - 1 : code;
}

} // namespace

void layer1_quantise(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                     const scale_state& sc) {
    const auto& reciprocal = SCALEFACTOR_RECIPROCALS;
    const auto& index = sc.scalefactor_index;
    const auto& combined = sc.combined_samples;
    const auto& combined_index = sc.combined_scalefactor_index;
    const auto& allocation = a.allocation;
    auto& out = a.quantised_samples;

    for (int sb = 0; sb < SUBBANDS; ++sb) {
        const bool shared = fs.channels == 2 && sb >= fs.choice->joint_bound;
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            const int k = allocation[ch][sb];
            if (k == 0) continue;
            const double a = LAYER1_QUANT_A[static_cast<std::size_t>(k)];
            const double b = LAYER1_QUANT_B[static_cast<std::size_t>(k)];
            const double r = reciprocal[shared ? combined_index[0][sb] : index[ch][0][sb]];
            for (int s = 0; s < SLOTS_PER_PART; ++s) {
                const double x = (shared ? combined[s][sb] : samples[ch][s][sb]) * r;
                out[ch][s][sb] = layer1_code(x, a, b, k);
            }
        }
    }
}

namespace {

// The quantisers of one channel and part, per subband: the scalefactor's
// reciprocal, steps / 2, the largest code, and whether the subband is coded.
struct part_quantisers {
    double reciprocal[SUBBANDS];
    double steps_half[SUBBANDS];
    int32_t largest[SUBBANDS];
    int32_t coded[SUBBANDS];
};

typedef int32_t i32x2 __attribute__((vector_size(8)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// Subbands lo .. hi - 1 of one slot's row, W at a time: each lane goes through
// layer2_code's operations (the clamps as selections that send a NaN to -1
// alike); subbands not coded keep their old codes.
template <class V, class I, int W>
LYRA_LANES void quantise_row(const double* row, const part_quantisers& q, int lo, int hi, uint32_t* out) {
    int sb = lo;
    for (; sb + W <= hi; sb += W) {
        V x, r, half;
        I largest, coded, old;
        load_lanes(x, row + sb);
        load_lanes(r, q.reciprocal + sb);
        load_lanes(half, q.steps_half + sb);
        __builtin_memcpy(&largest, q.largest + sb, sizeof largest);
        __builtin_memcpy(&coded, q.coded + sb, sizeof coded);
        __builtin_memcpy(&old, out + sb, sizeof old);
        V v = x * r;
        v = v >= -1.0 ? v : -1.0;
        v = v <= 1.0 ? v : 1.0;
        I code = __builtin_convertvector(half * (v + 1.0), I);
        code = code < largest ? code : largest;
        const I result = coded != 0 ? code : old;
        __builtin_memcpy(out + sb, &result, sizeof result);
    }
    for (; sb < hi; ++sb)
        if (q.coded[sb])
            out[sb] =
                layer2_code(row[sb] * q.reciprocal[sb], q.steps_half[sb], static_cast<uint32_t>(q.largest[sb]) + 1);
}

// A row of subbands at a time for each slot: the own channels' region from
// each channel's samples, the shared region of a joint stereo frame from the
// combined channel, in channel 0's place.
template <class V, class I, int W>
LYRA_LANES void layer2_quantise_rows(allocation_state& a, const frame_setup& fs,
                                     const double (*samples)[FRAME_SLOTS][SUBBANDS], const scale_state& sc) {
    const layer2_alloc_table& t = *fs.alloc_table;
    const auto& reciprocal = SCALEFACTOR_RECIPROCALS;
    const auto& index = sc.scalefactor_index;
    const auto& combined = sc.combined_samples;
    const auto& combined_index = sc.combined_scalefactor_index;
    const auto& allocation = a.allocation;
    auto& out = a.quantised_samples;
    const int sblimit = fs.sblimit;
    const int own = fs.channels == 2 ? (fs.choice->joint_bound < sblimit ? fs.choice->joint_bound : sblimit) : sblimit;

    for (int ch = 0; ch < fs.channels; ++ch) {
        const int end = ch == 0 ? sblimit : own; // channel 1 codes nothing of the shared region
        // The quantisers are the channel's for every part; only the
        // scalefactors change from part to part.
        part_quantisers q;
        for (int sb = 0; sb < end; ++sb) {
            const int k = allocation[ch][sb];
            const alloc_entry& e = t[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
            q.coded[sb] = k != 0 ? -1 : 0;
            q.steps_half[sb] = k != 0 ? LAYER2_STEPS_HALF[e.quant] : 0.0;
            q.largest[sb] = k != 0 ? static_cast<int32_t>(e.steps) - 1 : 0;
        }
        for (int part = 0; part < 3; ++part) {
            for (int sb = 0; sb < end; ++sb)
                q.reciprocal[sb] =
                    q.coded[sb] != 0 ? reciprocal[sb < own ? index[ch][part][sb] : combined_index[part][sb]] : 0.0;
            for (int s = 0; s < SLOTS_PER_PART; ++s) {
                const int slot = part * SLOTS_PER_PART + s;
                quantise_row<V, I, W>(samples[ch][slot], q, 0, end < own ? end : own, out[ch][slot]);
                if (end > own) quantise_row<V, I, W>(combined[slot], q, own, end, out[ch][slot]);
            }
        }
    }

    for (int ch = 0; ch < fs.channels; ++ch)
        for (int slot = 0; slot < FRAME_SLOTS; ++slot)
            for (int sb = fs.sblimit; sb < SUBBANDS; ++sb)
                out[ch][slot][sb] = 0;
}

} // namespace

void layer2_quantise_baseline(allocation_state& a, const frame_setup& fs,
                              const double (*samples)[FRAME_SLOTS][SUBBANDS], const scale_state& sc) {
    layer2_quantise_rows<f64x2, i32x2, 2>(a, fs, samples, sc);
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void layer2_quantise_avx2(allocation_state& a, const frame_setup& fs,
                                           const double (*samples)[FRAME_SLOTS][SUBBANDS], const scale_state& sc) {
    layer2_quantise_rows<f64x4, i32x4, 4>(a, fs, samples, sc);
}
#endif

void layer2_quantise(allocation_state& a, const frame_setup& fs, const double (*samples)[FRAME_SLOTS][SUBBANDS],
                     const scale_state& sc) {
    fs.kernels->layer2_quantise(a, fs, samples, sc);
}

} // namespace lyra
