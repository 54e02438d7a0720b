// Gathering host PCM into frames. The stage keeps the values interleaved as
// delivered, so a call may end anywhere, even between the two values of a
// stereo pair; the frame rows are spread out only when a frame is complete.
#include "pipeline/gather.hpp"

#include <cstring>

#include "core/kernel_forms.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lyra {

namespace {

// Layer I analysis runs 64 samples behind the input: the newest 64 samples
// of the previous frame move to the front of each row.
constexpr int LAYER1_CARRY = 64;
constexpr int LAYER1_ROW = 448;

} // namespace

// The first and second values of n (a multiple of 8) interleaved pairs
// into two rows.
void split_pairs_scalar(const int16_t* pairs, int16_t* first, int16_t* second, int n) {
    for (int i = 0; i < n; ++i) {
        first[i] = pairs[2 * i];
        second[i] = pairs[2 * i + 1];
    }
}

#if defined(__SSE2__)
// Eight pairs at a time: each pair is a 32-bit lane whose halves are
// sign-extended apart and packed back into 16-bit values, which they fit.
void split_pairs_sse2(const int16_t* pairs, int16_t* first, int16_t* second, int n) {
    for (int i = 0; i < n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i + 8));
        const __m128i lo =
            _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i), hi);
    }
}
#endif

namespace {

void deliver(gather_state& g, const kernel_table& k, int32_t channels, int32_t layer) {
    g.stage_fill = 0;
    int16_t* row0 = g.frame_pcm[0];
    int16_t* row1 = g.frame_pcm[1];
    if (layer == 2) {
        if (channels == 1) {
            std::memcpy(row0, g.stage, sizeof(int16_t) * FRAME_PCM_SAMPLES);
            std::memset(row1, 0, sizeof(int16_t) * FRAME_PCM_SAMPLES);
        } else {
            k.split_pairs(g.stage, row0, row1, FRAME_PCM_SAMPLES);
        }
        return;
    }
    std::memmove(row0, row0 + 384, sizeof(int16_t) * LAYER1_CARRY);
    if (channels == 1) {
        std::memset(row1, 0, sizeof(int16_t) * LAYER1_ROW);
        std::memcpy(row0 + LAYER1_CARRY, g.stage, sizeof(int16_t) * 384);
    } else {
        std::memmove(row1, row1 + 384, sizeof(int16_t) * LAYER1_CARRY);
        for (int j = LAYER1_CARRY; j < LAYER1_ROW; ++j) {
            row0[j] = g.stage[2 * j - 128];
            row1[j] = g.stage[2 * j - 127];
        }
    }
}

} // namespace

void gather_reset(gather_state& g) {
    g.input_pos = 0;
    g.stage_fill = 0;
    g.carry_pending = 0;
    std::memset(g.frame_pcm, 0, sizeof g.frame_pcm);
}

uint32_t gather_end_input(gather_state& g, int32_t channels) {
    g.carry_pending = 0;
    return channels == 2 ? g.stage_fill % 2 : 0;
}

uint32_t gather_frame(gather_state& g, const kernel_table& k, int32_t channels, int32_t layer, const void* pcm,
                      uint32_t byte_count, int32_t flush) {
    const uint32_t unit = static_cast<uint32_t>((layer == 1 ? 384 : 1152) * (channels == 1 ? 1 : 2));

    if (flush) {
        // A lone byte is half a sample that no later call can complete here.
        g.carry_pending = 0;
        if (g.stage_fill == 0) return 0;
        std::memset(g.stage + g.stage_fill, 0, sizeof(int16_t) * (unit - g.stage_fill));
        deliver(g, k, channels, layer);
        return unit;
    }

    // The host's buffer may have any alignment: values are copied as bytes.
    const auto* bytes = static_cast<const unsigned char*>(pcm);
    if (g.carry_pending && g.input_pos == 0 && byte_count > 0) {
        const unsigned char pair[2] = {g.carry_byte, bytes[0]};
        std::memcpy(g.stage + g.stage_fill, pair, 2);
        g.carry_pending = 0;
        g.input_pos = 1;
        if (++g.stage_fill == unit) {
            deliver(g, k, channels, layer);
            return unit;
        }
    }
    while (byte_count - g.input_pos >= 2) {
        uint32_t take = (byte_count - g.input_pos) / 2;
        if (take > unit - g.stage_fill) take = unit - g.stage_fill;
        std::memcpy(g.stage + g.stage_fill, bytes + g.input_pos, size_t{take} * 2);
        g.input_pos += take * 2;
        g.stage_fill += take;
        if (g.stage_fill == unit) {
            deliver(g, k, channels, layer);
            return unit;
        }
    }
    if (byte_count - g.input_pos == 1) {
        g.carry_byte = bytes[g.input_pos];
        g.carry_pending = 1;
    }
    g.input_pos = 0;
    return 0;
}

} // namespace lyra
