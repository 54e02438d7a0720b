// The bit allocation of both layers as one skeleton over the costs of a
// layer: the choice of the joint-stereo bound by the no-noise estimate, and
// the greedy loop that hands out one allocation step at a time to the place
// (a channel and a subband) of smallest mask-to-noise ratio until the frame
// is full.
//
// Noise in a subband narrower than a critical band is heard together with
// the noise of the other subbands in that band: it adds only its share to
// what the ear sums there, so a step in such a subband lowers the heard noise
// by that share of what a step lowers in a subband a whole band wide (one
// wider than a band is already measured at its most exposed band by its
// SMR). So once a subband has its first step, it ranks for the next ones by
// its MNR less its share in dB (allocation_state::critical_share_db): its
// steps wait until its noise lies that much higher above the mask than that
// of a subband a band wide. The first step ranks by the plain MNR: a subband
// left out is not noise spread thin across a band but a piece of the
// spectrum lost.
//
// A model may raise a subband's SMR above its own to give it a least SNR
// (allocation_state::floor_lift_db). Its first step, and those up to that
// SNR, rank by the raised SMR; once a step reaches it, the noise is as low as
// the least asks, and the next steps rank by the subband's own SMR, so that
// the bits beyond the least go where the noise lies nearest its mask.
//
// A layer's costs (Costs) give:
//   BOUND_ROW                  its row of JOINT_BOUNDS;
//   place(ch, sb), channel_of(place), subband_of(place)
//                              the order of the 64 places, which decides ties;
//   subbands(fs)               subbands coded (32, or sblimit);
//   field_bits(sb)             width of the subband's allocation field;
//   sample_bits(sb, k)         bits of the subband's samples at allocation k (0 for 0);
//   side_bits(ch, sb)          scale information a transmitted channel carries;
//   snr(sb, k)                 SNR in dB of allocation k;
//   last(sb)                   the largest allocation of the subband;
//   estimate_last(sb)          the largest allocation the no-noise estimate takes.
#pragma once

#include <cmath>
#include <cstddef>

#include "alloc/allocation.hpp"
#include "alloc/greedy_selection.hpp"
#include "core/frame_setup.hpp"
#include "tables/frame_tables.hpp"

namespace lyra::greedy_allocation {

// Three states of a channel and subband during the greedy loop.
constexpr unsigned char NEVER_ALLOCATED = 0;
constexpr unsigned char MAY_GROW = 1;
constexpr unsigned char CLOSED = 2;

inline bool shared_subband(const frame_setup& fs, int sb) {
    return fs.channels == 2 && sb >= fs.choice->joint_bound;
}

// Header, CRC and allocation fields: one field per channel below the bound,
// one shared field from the bound on.
template <class Costs> int fixed_bits(const Costs& c, const frame_setup& fs) {
    const int subbands = c.subbands(fs);
    const int bound = fs.choice->joint_bound < subbands ? fs.choice->joint_bound : subbands;
    int bits = HEADER_BITS + (fs.header->error_protection != 0 ? CRC_BITS : 0);
    for (int sb = 0; sb < subbands; ++sb)
        bits += (sb < bound ? fs.channels : 1) * c.field_bits(sb);
    return bits;
}

// The MNR that ranks a place whose allocation has this SNR: against the
// SMR, and once it is reached against the subband's own SMR (lift below it).
inline double step_mnr(double snr, double smr, double lift) {
    return snr >= smr ? snr - smr + lift : snr - smr;
}

// Smallest allocation from `from` on whose SNR covers smr_db, up to the
// estimate's last allocation, which it settles for when none does.
template <class Costs> int no_noise_allocation(const Costs& c, int sb, int from, double smr_db) {
    const int limit = c.estimate_last(sb);
    for (int k = from; k < limit; ++k)
        if (c.snr(sb, k) - smr_db >= 0.0) return k;
    return limit;
}

// The bits a frame needs so that no subband's noise exceeds its mask.
template <class Costs> int32_t bits_for_no_noise(const Costs& c, const allocation_state& a, const frame_setup& fs) {
    int bits = fixed_bits(c, fs);
    for (int sb = 0; sb < c.subbands(fs); ++sb) {
        const bool shared = shared_subband(fs, sb);
        const int coded_channels = shared ? 1 : fs.channels;
        for (int ch = 0; ch < coded_channels; ++ch) {
            int k = no_noise_allocation(c, sb, 0, a.smr[ch][sb]);
            // A shared allocation has to keep the noise under both masks.
            if (shared && k < c.estimate_last(sb)) k = no_noise_allocation(c, sb, k, a.smr[1][sb]);
            if (k > 0) {
                bits += c.sample_bits(sb, k) + c.side_bits(ch, sb);
                // Each channel keeps its own scale information in the shared region.
                if (shared) bits += c.side_bits(1, sb);
            }
        }
    }
    return bits;
}

// The greedy loop with the selection of a form (refresh and winner); returns
// the bits left over.
template <class Costs, class Form>
inline __attribute__((always_inline)) int32_t greedy(const Costs& c, allocation_state& a, const frame_setup& fs,
                                                     int32_t bits_available, Form form) {
    using greedy_selection::selection_keys;
    const auto& smr = a.smr;
    const double* share = a.critical_share_db;
    const auto& lift = a.floor_lift_db;
    auto& allocation = a.allocation;
    const int channels = fs.channels;
    const int subbands = c.subbands(fs);

    const int avail = bits_available - fixed_bits(c, fs);
    double mnr[2][SUBBANDS];
    unsigned char state[2][SUBBANDS];
    selection_keys keys;
    for (double& k : keys.key)
        k = INFINITY;
    for (int ch = 0; ch < channels; ++ch)
        for (int sb = 0; sb < subbands; ++sb) {
            mnr[ch][sb] = c.snr(sb, 0) - smr[ch][sb];
            allocation[ch][sb] = 0;
            state[ch][sb] = NEVER_ALLOCATED;
            keys.key[Costs::place(ch, sb)] = selection_keys::key_of(true, mnr[ch][sb]);
        }
    for (int g = 0; g < selection_keys::GROUPS; ++g)
        form.refresh(keys, g);

    int spent = 0; // sample and scale information bits
    for (int place = form.winner(keys); place >= 0; place = form.winner(keys)) {
        const int ch = Costs::channel_of(place);
        const int sb = Costs::subband_of(place);
        const int k = allocation[ch][sb];
        const bool shared = shared_subband(fs, sb);
        int cost = c.sample_bits(sb, k + 1);
        if (state[ch][sb] == MAY_GROW) {
            cost -= c.sample_bits(sb, k);
        } else {
            // The first step also pays for the scale information; in the shared
            // region for both channels, whose samples are coded once.
            cost += c.side_bits(ch, sb);
            if (shared) cost += c.side_bits(1 - ch, sb);
        }

        if (spent + cost <= avail) {
            allocation[ch][sb] = k + 1;
            spent += cost;
            state[ch][sb] = k + 1 >= c.last(sb) ? CLOSED : MAY_GROW;
            mnr[ch][sb] = step_mnr(c.snr(sb, k + 1), smr[ch][sb], lift[ch][sb]) - share[sb];
        } else {
            // Nothing more for this channel and subband in this frame; the
            // others may still fit.
            state[ch][sb] = CLOSED;
        }
        keys.key[place] = selection_keys::key_of(state[ch][sb] != CLOSED, mnr[ch][sb]);
        form.refresh(keys, place / 4);

        if (shared) {
            const int other = 1 - ch;
            const int other_place = Costs::place(other, sb);
            allocation[other][sb] = allocation[ch][sb];
            state[other][sb] = state[ch][sb];
            // (A first step that did not fit closes both places: their MNR is not read again.)
            mnr[other][sb] = step_mnr(c.snr(sb, allocation[ch][sb]), smr[other][sb], lift[other][sb]) - share[sb];
            keys.key[other_place] = selection_keys::key_of(state[other][sb] != CLOSED, mnr[other][sb]);
            form.refresh(keys, other_place / 4);
        }
    }

    for (int ch = 0; ch < channels; ++ch)
        for (int sb = subbands; sb < SUBBANDS; ++sb)
            allocation[ch][sb] = 0;
    return avail - spent;
}

// The greedy loop as the encoder runs it, with the allocations and the bits
// left over of the loop above. Each place holds the cost of its next step
// and the key it takes once that step is made, so that a step reads both
// rather than working them out from its allocation and state. A place whose
// next step does not fit never fits later (the bits left only shrink, and its
// cost changes only when it takes a step), and closing it changes nothing for
// the other places; so when the winner does not fit, every place whose next
// step does not fit is closed at once, where the loop above closes them one
// winner at a time. The winner after that is the first of the smallest key
// among the places still open, as there.
template <class Costs, class Form>
inline __attribute__((always_inline)) int32_t greedy_fast(const Costs& c, allocation_state& a, const frame_setup& fs,
                                                          int32_t bits_available, Form form) {
    using greedy_selection::selection_keys;
    constexpr int PLACES = selection_keys::PLACES;
    const auto& smr = a.smr;
    const double* share = a.critical_share_db;
    const auto& lift = a.floor_lift_db;
    auto& allocation = a.allocation;
    const int channels = fs.channels;
    const int subbands = c.subbands(fs);

    const int avail = bits_available - fixed_bits(c, fs);
    alignas(32) int32_t next_cost[PLACES];
    alignas(32) double step_key[PLACES];
    selection_keys keys;
    for (int p = 0; p < PLACES; ++p) {
        keys.key[p] = INFINITY;
        next_cost[p] = 0;
        step_key[p] = INFINITY;
    }
    for (int ch = 0; ch < channels; ++ch)
        for (int sb = 0; sb < subbands; ++sb) {
            const int p = Costs::place(ch, sb);
            allocation[ch][sb] = 0;
            keys.key[p] = selection_keys::key_of(true, c.snr(sb, 0) - smr[ch][sb]);
            // The first step also pays for the scale information; in the shared
            // region for both channels, whose samples are coded once.
            next_cost[p] =
                c.sample_bits(sb, 1) + c.side_bits(ch, sb) + (shared_subband(fs, sb) ? c.side_bits(1 - ch, sb) : 0);
            step_key[p] =
                selection_keys::key_of(1 < c.last(sb), step_mnr(c.snr(sb, 1), smr[ch][sb], lift[ch][sb]) - share[sb]);
        }
    for (int g = 0; g < selection_keys::GROUPS; ++g)
        form.refresh(keys, g);

    int spent = 0; // sample and scale information bits
    int place = form.winner(keys);
    while (place >= 0) {
        if (spent + next_cost[place] > avail) {
            const int left = avail - spent;
            for (int p = 0; p < PLACES; ++p)
                keys.key[p] = next_cost[p] > left ? INFINITY : keys.key[p];
            for (int g = 0; g < selection_keys::GROUPS; ++g)
                form.refresh(keys, g);
            place = form.winner(keys);
            continue;
        }
        const int ch = Costs::channel_of(place);
        const int sb = Costs::subband_of(place);
        const int k = allocation[ch][sb] + 1;
        const bool shared = shared_subband(fs, sb);
        const int other_place = Costs::place(1 - ch, sb);
        spent += next_cost[place];
        allocation[ch][sb] = k;
        if (shared) {
            allocation[1 - ch][sb] = k;
            form.step(keys, other_place, step_key[other_place]);
        }
        const int next = form.step(keys, place, step_key[place]);
        if (k < c.last(sb)) {
            const int grow = c.sample_bits(sb, k + 1) - c.sample_bits(sb, k);
            const double snr = c.snr(sb, k + 1);
            const bool open = k + 1 < c.last(sb);
            next_cost[place] = grow;
            step_key[place] = selection_keys::key_of(open, step_mnr(snr, smr[ch][sb], lift[ch][sb]) - share[sb]);
            if (shared) {
                next_cost[other_place] = grow;
                step_key[other_place] =
                    selection_keys::key_of(open, step_mnr(snr, smr[1 - ch][sb], lift[1 - ch][sb]) - share[sb]);
            }
        }
        place = next;
    }

    for (int ch = 0; ch < channels; ++ch)
        for (int sb = subbands; sb < SUBBANDS; ++sb)
            allocation[ch][sb] = 0;
    return avail - spent;
}

// A joint stereo frame is coded as plain stereo when the estimate fits
// (within the image's cost, a.joint_image_cost, a share of the bits);
// otherwise ever more subbands are shared until it does, and the widest
// sharing (mode_extension 0) stays when nothing fits. Where sharing the
// subbands from a bound on costs nothing heard (a.joint_free_from), the
// frame shares at least those; it shares no subband below the lowest bound at
// or above a.joint_share_from, and stays plain stereo (or at its free
// sharing) where no bound of the table qualifies. Any other mode keeps the
// frame's header and bound as they are.
template <class Costs>
joint_choice choose_joint_bound(const Costs& c, const allocation_state& a, const frame_setup& fs,
                                int32_t bits_available) {
    const header_fields& h = *fs.header;
    if (fs.configured_mode != MODE_JOINT_STEREO) return {h.mode, h.mode_extension, fs.choice->joint_bound};
    frame_choice bound{c.subbands(fs)};
    frame_setup trial = fs;
    trial.choice = &bound;
    const double tolerated = bits_available * (1.0 + a.joint_image_cost);
    auto fits = [&] {
        const int32_t need = bits_for_no_noise(c, a, trial);
        return need <= bits_available || need <= tolerated;
    };
    // The mode_extension of the lowest bound at or above a subband that still
    // shares one of the coded subbands (the bounds rise with it);
    // MODE_EXTENSION_COUNT when there is none.
    const int32_t subbands = bound.joint_bound;
    auto first_bound_from = [&](int32_t from) {
        for (int32_t ext = 0; ext < MODE_EXTENSION_COUNT; ++ext) {
            const int32_t b = JOINT_BOUNDS[Costs::BOUND_ROW][static_cast<std::size_t>(ext)];
            if (b >= from) return b < subbands ? ext : MODE_EXTENSION_COUNT;
        }
        return MODE_EXTENSION_COUNT;
    };
    const int32_t free_ext = first_bound_from(a.joint_free_from);    // the free sharing, if any
    const int32_t widest_ext = first_bound_from(a.joint_share_from); // the widest sharing allowed, if any
    if (free_ext == MODE_EXTENSION_COUNT && (widest_ext == MODE_EXTENSION_COUNT || fits()))
        return {MODE_STEREO, 0, bound.joint_bound};
    for (int32_t ext = free_ext < MODE_EXTENSION_COUNT ? free_ext : MODE_EXTENSION_COUNT - 1;; --ext) {
        bound.joint_bound = JOINT_BOUNDS[Costs::BOUND_ROW][static_cast<std::size_t>(ext)];
        if (ext <= widest_ext || fits()) return {MODE_JOINT_STEREO, ext, bound.joint_bound};
    }
}

// The allocation of a frame: the joint decision, then the greedy loop
// (greedy(fs) on the frame's set-up with the chosen bound).
template <class Costs, class Greedy>
allocation_result allocate(const Costs& c, const allocation_state& a, const frame_setup& fs, int32_t bits_available,
                           Greedy greedy) {
    const joint_choice joint = choose_joint_bound(c, a, fs, bits_available);
    const frame_choice bound{joint.joint_bound};
    frame_setup chosen = fs;
    chosen.choice = &bound;
    return {greedy(chosen), joint};
}

} // namespace lyra::greedy_allocation
