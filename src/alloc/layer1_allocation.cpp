// Layer I bit allocation: the per-frame joint-stereo bound and the greedy
// loop that hands out bits per sample by smallest mask-to-noise ratio.
// Allocation k (1..14) codes every sample of the subband with k + 1 bits.
#include "alloc/layer1_allocation.hpp"

#include <cmath>
#include <cstddef>

#include "alloc/greedy_selection.hpp"
#include "api/audio_encoder.hpp"
#include "api/cpu_features.hpp"
#include "tables/frame_tables.hpp"
#include "tables/quant_tables.hpp"

namespace lyra {

namespace {

constexpr int MODE_STEREO = 0;
constexpr int MODE_JOINT_STEREO = 1;
constexpr int LAYER1_SUBBANDS = 32;
constexpr int SAMPLES = 12;             // samples per subband and frame
constexpr int MAX_ALLOCATION = 14;      // 15 bits per sample
constexpr int ALLOCATION_FIELD_BITS = 4;
constexpr int SCALEFACTOR_BITS = 6;
constexpr std::size_t LAYER1_BOUNDS = 0; // row of JOINT_BOUNDS

constexpr unsigned char NEVER_ALLOCATED = 0;
constexpr unsigned char MAY_GROW = 1;
constexpr unsigned char CLOSED = 2;

// Header, CRC and allocation fields: every subband has one field, and a
// second one below the bound when there are two channels.
int fixed_bits(const audio_encoder& enc) {
    const frame_setup& fs = enc.stream.frame;
    return enc.alloc.header_bits + enc.alloc.crc_bits + ALLOCATION_FIELD_BITS * LAYER1_SUBBANDS +
           ALLOCATION_FIELD_BITS * (fs.channels - 1) * fs.joint_bound;
}

// Smallest allocation from `from` on whose SNR covers smr_db, up to 13;
// 14 when none does.
int no_noise_allocation(const double* snr_table, int from, double smr_db) {
    for (int k = from; k < MAX_ALLOCATION; ++k)
        if (snr_table[k] - smr_db >= 0.0) return k;
    return MAX_ALLOCATION;
}

} // namespace

int32_t layer1_bits_for_no_noise(const audio_encoder& enc) {
    const frame_setup& fs = enc.stream.frame;
    const auto& smr = enc.alloc.smr;
    const double* snr_table = enc.alloc.snr_table;
    int bits = fixed_bits(enc);
    for (int sb = 0; sb < LAYER1_SUBBANDS; ++sb) {
        const bool shared = fs.channels == 2 && sb >= fs.joint_bound;
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            int k = no_noise_allocation(snr_table, 0, smr[ch][sb]);
            // A shared allocation has to keep the noise under both masks.
            if (shared && k < MAX_ALLOCATION) k = no_noise_allocation(snr_table, k, smr[1][sb]);
            if (k > 0) bits += SAMPLES * (k + 1) + SCALEFACTOR_BITS * (shared ? fs.channels : 1);
        }
    }
    return bits;
}

namespace {

using greedy_selection::selection_keys;

// The greedy loop with the selection of a form (refresh and winner); place
// 2 sb + ch, so that the first place of the least MNR is the lower subband,
// then the lower channel.
template <class Form>
inline __attribute__((always_inline)) void greedy_allocation(audio_encoder& enc, Form form) {
    frame_setup& fs = enc.stream.frame;
    const auto& smr = enc.alloc.smr;
    const double* snr_table = enc.alloc.snr_table;
    auto& allocation = enc.alloc.allocation;
    const int channels = fs.channels;

    const int avail = enc.driver.bits_available - fixed_bits(enc);
    double mnr[2][32];
    unsigned char state[2][32];
    selection_keys keys;
    for (double& k : keys.key) k = INFINITY;
    for (int sb = 0; sb < LAYER1_SUBBANDS; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            mnr[ch][sb] = snr_table[0] - smr[ch][sb];
            allocation[ch][sb] = 0;
            state[ch][sb] = NEVER_ALLOCATED;
            keys.key[2 * sb + ch] = selection_keys::key_of(true, mnr[ch][sb]);
        }
    for (int g = 0; g < selection_keys::GROUPS; ++g) form.refresh(keys, g);

    int spent = 0; // sample and scalefactor bits
    for (int place = form.winner(keys); place >= 0; place = form.winner(keys)) {
        const int ch = place % 2;
        const int sb = place / 2;
        const bool shared = channels == 2 && sb >= fs.joint_bound;
        int cost = SAMPLES; // one more bit for each sample
        if (state[ch][sb] == NEVER_ALLOCATED) {
            // 2 bits per sample, and the scalefactor of every channel that carries the samples.
            cost = 2 * SAMPLES + SCALEFACTOR_BITS * (shared ? channels : 1);
        }

        if (spent + cost <= avail) {
            const int k = allocation[ch][sb] + 1;
            allocation[ch][sb] = k;
            spent += cost;
            state[ch][sb] = k == MAX_ALLOCATION ? CLOSED : MAY_GROW;
            mnr[ch][sb] = snr_table[k] - smr[ch][sb];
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
            mnr[other][sb] = snr_table[allocation[ch][sb]] - smr[other][sb];
            keys.key[2 * sb + other] = selection_keys::key_of(state[other][sb] != CLOSED, mnr[other][sb]);
            form.refresh(keys, (2 * sb + other) / 4);
        }
    }

    enc.driver.bits_available = avail - spent;
}

#if LYRA_HAVE_AVX2_KERNELS
LYRA_TARGET_AVX2 void greedy_allocation_avx2(audio_encoder& enc) {
    greedy_allocation(enc, greedy_selection::avx2_form{});
}
#endif

} // namespace

void layer1_greedy_allocation_reference(audio_encoder& enc) {
    greedy_allocation(enc, greedy_selection::scan_form{});
}

void layer1_greedy_allocation(audio_encoder& enc) {
#if LYRA_HAVE_AVX2_KERNELS
    if (enc.alloc.simd_level == SIMD_AVX2) return greedy_allocation_avx2(enc);
#endif
    greedy_allocation(enc, greedy_selection::baseline_form{});
}

void layer1_allocate(audio_encoder& enc) {
    frame_setup& fs = enc.stream.frame;
    if (fs.actual_mode == MODE_JOINT_STEREO) {
        header_fields& h = *fs.header;
        h.mode = MODE_STEREO;
        h.mode_extension = 0;
        fs.joint_bound = LAYER1_SUBBANDS;
        if (layer1_bits_for_no_noise(enc) > enc.driver.bits_available) {
            // Share ever more subbands until the estimate fits; the widest
            // sharing (mode_extension 0) stays when nothing fits.
            h.mode = MODE_JOINT_STEREO;
            for (int ext = MODE_EXTENSION_COUNT - 1; ext >= 0; --ext) {
                h.mode_extension = ext;
                fs.joint_bound = JOINT_BOUNDS[LAYER1_BOUNDS][static_cast<std::size_t>(ext)];
                if (layer1_bits_for_no_noise(enc) <= enc.driver.bits_available) break;
            }
        }
    }
    layer1_greedy_allocation(enc);
}

} // namespace lyra
