/*
 * Mixes interleaved multichannel float audio down to mono or stereo and then reduces it to 16-bit
 * samples. A layout, one speaker position per channel, comes from the channel count or from a
 * libsndfile map; make_mix turns it into a gain matrix once, and apply_mix multiplies every frame
 * by that matrix. sample_quantiser::run is the last step. The mixing functions keep no state,
 * while the quantiser carries its noise generator from block to block.
 */
#include "mixdown.hpp"

#include <sndfile.h>

namespace lyracli {
namespace {

constexpr float k_side = 0.70710678f; // 1/sqrt(2), -3 dB

// Gains of one input channel to (left, right).
void gains_of(speaker s, float& left, float& right) {
    switch (s) {
    case speaker::left:
        left = 1.0f;
        right = 0.0f;
        return;
    case speaker::right:
        left = 0.0f;
        right = 1.0f;
        return;
    case speaker::centre:
        left = k_side;
        right = k_side;
        return;
    case speaker::lfe:
        left = 0.0f;
        right = 0.0f;
        return;
    case speaker::surround_left:
        left = k_side;
        right = 0.0f;
        return;
    case speaker::surround_right:
        left = 0.0f;
        right = k_side;
        return;
    case speaker::other:
        left = k_side;
        right = k_side;
        return;
    }
    left = right = 0.0f;
}

} // namespace

std::vector<speaker> default_layout(int channels) {
    using s = speaker;
    switch (channels) {
    case 1: return {s::centre};
    case 2: return {s::left, s::right};
    case 3: return {s::left, s::right, s::centre};
    case 4: return {s::left, s::right, s::surround_left, s::surround_right};
    case 5: return {s::left, s::right, s::centre, s::surround_left, s::surround_right};
    case 6: return {s::left, s::right, s::centre, s::lfe, s::surround_left, s::surround_right};
    case 7: return {s::left, s::right, s::centre, s::lfe, s::centre, s::surround_left, s::surround_right};
    default: break;
    }
    std::vector<speaker> layout = {s::left,          s::right,          s::centre,        s::lfe,
                                   s::surround_left, s::surround_right, s::surround_left, s::surround_right};
    // The eight known positions are cut or filled to the channel count, so 10 channels give these
    // eight and two of kind other. A negative count must become 0 before the cast, which would
    // otherwise turn it into a huge size.
    layout.resize(channels > 0 ? static_cast<size_t>(channels) : 0, s::other);
    return layout;
}

// map must hold at least as many values as there are channels. Several channels may land on one
// position, as front left and front left of centre do; make_mix adds them up and scales the sum
// down.
std::vector<speaker> layout_from_sndfile_map(const int* map, int channels) {
    std::vector<speaker> layout;
    for (int i = 0; i < channels; ++i) {
        switch (map[i]) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: layout.push_back(speaker::left); break;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: layout.push_back(speaker::right); break;
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
        case SF_CHANNEL_MAP_REAR_CENTER:
        case SF_CHANNEL_MAP_TOP_CENTER:
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        case SF_CHANNEL_MAP_TOP_REAR_CENTER: layout.push_back(speaker::centre); break;
        case SF_CHANNEL_MAP_LFE: layout.push_back(speaker::lfe); break;
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT: layout.push_back(speaker::surround_left); break;
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT: layout.push_back(speaker::surround_right); break;
        default: layout.push_back(speaker::other); break;
        }
    }
    return layout;
}

// Takes raw gains per side, scales each side to a sum of 1, then writes the rows for one or two
// outputs. For L R C LFE Ls Rs the left gains 1, 0, 0.707, 0, 0.707, 0 add up to 2.414, so the
// left row becomes 0.414, 0, 0.293, 0, 0.293, 0.
mix_matrix make_mix(const std::vector<speaker>& layout, int out_channels) {
    mix_matrix m;
    m.in_channels = static_cast<int>(layout.size());
    m.out_channels = out_channels;
    const int n = m.in_channels;
    m.gains.assign(static_cast<size_t>(out_channels) * static_cast<size_t>(n), 0.0f);

    if (n == 1) {
        // A mono input feeds every output unchanged.
        for (int o = 0; o < out_channels; ++o)
            m.gains[static_cast<size_t>(o)] = 1.0f;
        // Mono to mono is marked here because the general path below sets the flag for stereo
        // only.
        m.identity = out_channels == 1;
        return m;
    }

    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    float left_sum = 0.0f, right_sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        gains_of(layout[static_cast<size_t>(i)], left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]);
        left_sum += left[static_cast<size_t>(i)];
        right_sum += right[static_cast<size_t>(i)];
    }
    // A layout with nothing on one side (all LFE, say) would go silent; share
    // the other side instead.
    if (left_sum == 0.0f && right_sum == 0.0f) {
        // Equal gains also keep the division below from being 0 / 0; each side becomes the mean of
        // all channels.
        for (int i = 0; i < n; ++i)
            left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = 1.0f;
        left_sum = right_sum = static_cast<float>(n);
    } else if (left_sum == 0.0f) {
        left = right;
        left_sum = right_sum;
    } else if (right_sum == 0.0f) {
        right = left;
        right_sum = left_sum;
    }
    for (int i = 0; i < n; ++i) {
        left[static_cast<size_t>(i)] /= left_sum;
        right[static_cast<size_t>(i)] /= right_sum;
    }

    if (out_channels == 1) {
        // The mean of two rows that each add up to 1 adds up to 1 again.
        for (int i = 0; i < n; ++i)
            m.gains[static_cast<size_t>(i)] = 0.5f * (left[static_cast<size_t>(i)] + right[static_cast<size_t>(i)]);
        return m;
    }
    for (int i = 0; i < n; ++i) {
        m.gains[static_cast<size_t>(i)] = left[static_cast<size_t>(i)];
        m.gains[static_cast<size_t>(n + i)] = right[static_cast<size_t>(i)];
    }
    // Only a plain left, right layout passes. Channels in the order right, left give 0, 1, 1, 0
    // and go through the matrix.
    m.identity = n == 2 && m.gains[0] == 1.0f && m.gains[1] == 0.0f && m.gains[2] == 0.0f && m.gains[3] == 1.0f;
    return m;
}

// The matrix path needs separate buffers for in and out: the first output of a stereo frame would
// overwrite input that the second still has to read.
void apply_mix(const mix_matrix& m, const float* in, float* out, size_t frames) {
    const size_t n = static_cast<size_t>(m.in_channels);
    const size_t outs = static_cast<size_t>(m.out_channels);
    if (m.identity) {
        for (size_t k = 0; k < frames * n; ++k)
            out[k] = in[k];
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        const float* frame = in + f * n;
        for (size_t o = 0; o < outs; ++o) {
            const float* g = m.gains.data() + o * n;
            float acc = 0.0f;
            for (size_t i = 0; i < n; ++i)
                acc += g[i] * frame[i];
            out[f * outs + o] = acc;
        }
    }
}

// count is in samples, not frames. Full scale is 32768, so 0.5 becomes 16384 and -1.0 exactly
// -32768, while 1.0 reaches 32768 and clips to 32767.
void sample_quantiser::run(const float* in, int16_t* out, size_t count) {
    constexpr double scale = 32768.0;
    constexpr double unit = 1.0 / 4294967296.0;
    if (!dither_) {
        // Clamped first, so that adding 1.5 * 2^52 rounds to the nearest
        // integer (ties to even) as nearbyint does; clamping before or after
        // the rounding gives the same 16-bit value. A loop without calls,
        // which the compiler vectorises.
        constexpr double rounder = 6755399441055744.0;
        for (size_t k = 0; k < count; ++k) {
            double v = static_cast<double>(in[k]) * scale;
            v = v != v ? 0.0 : v; // a float file may hold NaN; it becomes silence
            v = v > 32767.0 ? 32767.0 : v;
            v = v < -32768.0 ? -32768.0 : v;
            // The sum has no bits left for a fraction, so 2.5 comes back as 2 and 3.5 as 4.
            // Options such as -ffast-math could cancel the pair and leave the cast to truncate.
            out[k] = static_cast<int16_t>((v + rounder) - rounder);
        }
        return;
    }
    // The same rounding after the noise; the generator's state stays in a
    // register for the whole block.
    constexpr double rounder = 6755399441055744.0;
    uint32_t x = state_;
    auto next_unit = [&x]() {
        // xorshift32: plenty for dither noise, and reproducible.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x) * unit;
    };
    for (size_t k = 0; k < count; ++k) {
        double v = static_cast<double>(in[k]) * scale;
        v = v != v ? 0.0 : v;
        // Sum of two uniform values in [0, 1) minus 1: triangular on (-1, 1) LSB.
        const double a = next_unit();
        const double b = next_unit();
        v += (a + b) - 1.0;
        // The limits come after the noise, since it can push a sample at 32767 out of range.
        v = v > 32767.0 ? 32767.0 : v;
        v = v < -32768.0 ? -32768.0 : v;
        out[k] = static_cast<int16_t>((v + rounder) - rounder);
    }
    // The next call goes on with the noise where this one stopped, so the output does not depend
    // on how the stream is cut into blocks.
    state_ = x;
}

} // namespace lyracli
