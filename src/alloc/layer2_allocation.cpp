// Layer II bit allocation: the per-frame joint-stereo bound and the greedy
// loop that hands out quantiser steps by smallest mask-to-noise ratio.
#include "alloc/layer2_allocation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "alloc/greedy_selection.hpp"
#include "api/audio_encoder.hpp"
#include "api/cpu_features.hpp"
#include "tables/frame_tables.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

namespace {

constexpr int MODE_STEREO = 0;
constexpr int MODE_JOINT_STEREO = 1;
constexpr int GRANULES = 12;        // granules of three samples per subband and frame
constexpr int SCALEFACTOR_BITS = 6;
constexpr int SCFSI_BITS = 2;
constexpr std::size_t LAYER2_BOUNDS = 1; // row of JOINT_BOUNDS

// Three states of a channel and subband during the greedy loop.
constexpr unsigned char NEVER_ALLOCATED = 0;
constexpr unsigned char MAY_GROW = 1;
constexpr unsigned char CLOSED = 2;

const alloc_entry& entry(const layer2_alloc_table& t, int sb, int k) {
    return t[static_cast<std::size_t>(sb)][static_cast<std::size_t>(k)];
}

// Width of the subband's allocation field; its allocations run 0 .. 2^nbal - 1.
int nbal(const layer2_alloc_table& t, int sb) { return static_cast<int>(entry(t, sb, 0).bits); }

int last_allocation(const layer2_alloc_table& t, int sb) { return (1 << nbal(t, sb)) - 1; }

// Bits of the subband's 36 samples at allocation k (0 for k = 0: entry 0 has group 0).
int sample_bits(const layer2_alloc_table& t, int sb, int k) {
    const alloc_entry& e = entry(t, sb, k);
    return GRANULES * static_cast<int>(e.bits * e.group);
}

// SNR in dB of allocation k; entry 0 stands for no allocation.
double snr(const audio_encoder& enc, const layer2_alloc_table& t, int sb, int k) {
    const std::size_t i = k == 0 ? 0 : entry(t, sb, k).quant + 1;
    return enc.alloc.snr_table[i];
}

// Bits of the scfsi field and the scalefactors that a channel and subband
// carry once they are transmitted at all.
int side_bits(int32_t scfsi) {
    return SCFSI_BITS + SCALEFACTOR_BITS * SCALEFACTORS_PER_SCFSI[static_cast<std::size_t>(scfsi & 3)];
}

// Header, CRC and allocation fields: one field per channel below the bound,
// one shared field from the bound on.
int fixed_bits(const audio_encoder& enc) {
    const frame_setup& fs = enc.stream.frame;
    const layer2_alloc_table& t = *fs.alloc_table;
    const int bound = std::min(fs.joint_bound, fs.sblimit);
    int bits = enc.alloc.header_bits + enc.alloc.crc_bits;
    for (int sb = 0; sb < fs.sblimit; ++sb) bits += (sb < bound ? fs.channels : 1) * nbal(t, sb);
    return bits;
}

// Smallest allocation from `from` on whose SNR covers smr_db, searching up
// to 2^nbal - 3; the estimate settles for 2^nbal - 2 and never takes the
// row's last allocation.
int no_noise_allocation(const audio_encoder& enc, const layer2_alloc_table& t, int sb, int from, double smr_db) {
    const int limit = last_allocation(t, sb) - 1;
    for (int k = from; k < limit; ++k)
        if (snr(enc, t, sb, k) - smr_db >= 0.0) return k;
    return limit;
}

} // namespace

int32_t layer2_bits_for_no_noise(const audio_encoder& enc) {
    const frame_setup& fs = enc.stream.frame;
    const layer2_alloc_table& t = *fs.alloc_table;
    const auto& smr = enc.alloc.smr;
    const auto& scfsi = enc.scale.scfsi;
    int bits = fixed_bits(enc);
    for (int sb = 0; sb < fs.sblimit; ++sb) {
        const bool shared = fs.channels == 2 && sb >= fs.joint_bound;
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            int k = no_noise_allocation(enc, t, sb, 0, smr[ch][sb]);
            // A shared allocation has to keep the noise under both masks.
            if (shared && k < last_allocation(t, sb) - 1) k = no_noise_allocation(enc, t, sb, k, smr[1][sb]);
            if (k > 0) {
                bits += sample_bits(t, sb, k) + side_bits(scfsi[ch][sb]);
                // Each channel keeps its own scfsi and scalefactors in the shared region.
                if (shared) bits += side_bits(scfsi[1][sb]);
            }
        }
    }
    return bits;
}

namespace {

using greedy_selection::selection_keys;

// The greedy loop with the selection of a form (refresh and winner).
template <class Form>
inline __attribute__((always_inline)) void greedy_allocation(audio_encoder& enc, Form form) {
    frame_setup& fs = enc.stream.frame;
    const layer2_alloc_table& t = *fs.alloc_table;
    const auto& smr = enc.alloc.smr;
    const auto& scfsi = enc.scale.scfsi;
    auto& allocation = enc.alloc.allocation;
    const int channels = fs.channels;
    const int sblimit = fs.sblimit;

    const int avail = enc.driver.bits_available - fixed_bits(enc);
    double mnr[2][32];
    unsigned char state[2][32];
    selection_keys keys;
    for (double& k : keys.key) k = INFINITY;
    for (int ch = 0; ch < channels; ++ch)
        for (int sb = 0; sb < sblimit; ++sb) {
            mnr[ch][sb] = enc.alloc.snr_table[0] - smr[ch][sb];
            allocation[ch][sb] = 0;
            state[ch][sb] = NEVER_ALLOCATED;
            keys.key[ch * 32 + sb] = selection_keys::key_of(true, mnr[ch][sb]);
        }
    for (int g = 0; g < selection_keys::GROUPS; ++g) form.refresh(keys, g);

    int spent = 0; // sample, scalefactor and scfsi bits
    for (int place = form.winner(keys); place >= 0; place = form.winner(keys)) {
        const int ch = place / 32;
        const int sb = place % 32;
        const int k = allocation[ch][sb];
        const bool shared = channels == 2 && sb >= fs.joint_bound;
        int cost = sample_bits(t, sb, k + 1);
        if (state[ch][sb] == MAY_GROW) {
            cost -= sample_bits(t, sb, k);
        } else {
            // The first step also pays for the scale information; in the shared
            // region for both channels, whose samples are coded once.
            cost += SCFSI_BITS + SCALEFACTOR_BITS * SCALEFACTORS_PER_SCFSI[static_cast<std::size_t>(scfsi[ch][sb] & 3)];
            if (shared)
                cost += SCFSI_BITS +
                        SCALEFACTOR_BITS * SCALEFACTORS_PER_SCFSI[static_cast<std::size_t>(scfsi[1 - ch][sb] & 3)];
        }

        if (spent + cost <= avail) {
            allocation[ch][sb] = k + 1;
            spent += cost;
            state[ch][sb] = k + 1 >= last_allocation(t, sb) ? CLOSED : MAY_GROW;
            mnr[ch][sb] = snr(enc, t, sb, k + 1) - smr[ch][sb];
        } else {
            // Nothing more for this channel and subband in this frame; the
            // others may still fit.
            state[ch][sb] = CLOSED;
        }
        keys.key[place] = selection_keys::key_of(state[ch][sb] != CLOSED, mnr[ch][sb]);
        form.refresh(keys, place / 4);

        if (shared) {
            const int other = 1 - ch;
            allocation[other][sb] = allocation[ch][sb];
            state[other][sb] = state[ch][sb];
            mnr[other][sb] = snr(enc, t, sb, allocation[ch][sb]) - smr[other][sb];
            keys.key[other * 32 + sb] = selection_keys::key_of(state[other][sb] != CLOSED, mnr[other][sb]);
            form.refresh(keys, (other * 32 + sb) / 4);
        }
    }

    enc.driver.bits_available = avail - spent;
    for (int ch = 0; ch < channels; ++ch)
        for (int sb = sblimit; sb < SUBBANDS; ++sb) allocation[ch][sb] = 0;
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void greedy_allocation_avx2(audio_encoder& enc) {
    greedy_allocation(enc, greedy_selection::avx2_form{});
}
#endif

} // namespace

void layer2_greedy_allocation_reference(audio_encoder& enc) {
    greedy_allocation(enc, greedy_selection::scan_form{});
}

void layer2_greedy_allocation(audio_encoder& enc) {
#if LYRA_HAVE_AVX2_KERNELS
    if (enc.alloc.simd_level == SIMD_AVX2) return greedy_allocation_avx2(enc);
#endif
    greedy_allocation(enc, greedy_selection::baseline_form{});
}

void layer2_allocate(audio_encoder& enc) {
    frame_setup& fs = enc.stream.frame;
    if (fs.actual_mode == MODE_JOINT_STEREO) {
        header_fields& h = *fs.header;
        h.mode = MODE_STEREO;
        h.mode_extension = 0;
        fs.joint_bound = fs.sblimit;
        if (layer2_bits_for_no_noise(enc) > enc.driver.bits_available) {
            // Share ever more subbands until the estimate fits; the widest
            // sharing (mode_extension 0) stays when nothing fits.
            h.mode = MODE_JOINT_STEREO;
            for (int ext = MODE_EXTENSION_COUNT - 1; ext >= 0; --ext) {
                h.mode_extension = ext;
                fs.joint_bound = JOINT_BOUNDS[LAYER2_BOUNDS][static_cast<std::size_t>(ext)];
                if (layer2_bits_for_no_noise(enc) <= enc.driver.bits_available) break;
            }
        }
    }
    layer2_greedy_allocation(enc);
}

} // namespace lyra
