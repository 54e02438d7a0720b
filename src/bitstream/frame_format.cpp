// Layer I and Layer II frame layout: the header word, the CRC-16 over the
// protected header bits and side information, the allocation fields, the
// scale information and the sample codes.
//
// The joint-stereo rule: below `joint_bound` every channel has its own
// allocation field and sample codes; from it on one field and one set of codes
// (channel 0's) serve both channels. Scale information is sent per channel
// everywhere.
#include "bitstream/frame_format.hpp"

#include <cstring>
#include <type_traits>

#include "core/kernel_forms.hpp"

namespace lyra {

namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0x8005; // x^16 + x^15 + x^2 + 1
constexpr uint32_t CRC_START = 0xFFFF;

inline int channel_count(const frame_setup& fs) {
    return fs.channels > 1 ? 2 : 1;
}

// Channels that carry their own allocation field and codes in subband sb.
inline int coded_channels(const frame_setup& fs, int sb) {
    return sb < fs.choice->joint_bound ? channel_count(fs) : 1;
}

// Layer II subbands that have an allocation table row.
inline int layer2_subbands(const frame_setup& fs) {
    if (fs.alloc_table == nullptr) return 0;
    return fs.sblimit < 0 ? 0 : (fs.sblimit > SUBBANDS ? SUBBANDS : fs.sblimit);
}

inline int allocation_bits_l2(const frame_setup& fs, int sb) {
    return static_cast<int>((*fs.alloc_table)[static_cast<std::size_t>(sb)][0].bits);
}

// Which parts' scalefactors are sent for each scfsi value: 0 sends all three;
// 1 and 3 send two, the second standing for the pair the selection merged; 2 sends one.
struct scalefactor_parts {
    int count;
    int part[3];
};
constexpr scalefactor_parts SCALEFACTORS_BY_SCFSI[4] = {{3, {0, 1, 2}}, {2, {0, 2, 0}}, {1, {0, 0, 0}}, {2, {0, 2, 0}}};

// The sample packers' byte sinks, each storing the whole bytes of the
// `pending` (1..64) low bits of an accumulator, most significant first. The
// direct one writes into the lent buffer after a single room check for the
// whole section, as one 8-byte store whatever the count: the bytes past the
// count lie in the section's slack and are written over by the next store
// or left beyond what is committed. The checked one takes each byte through
// the writer, which exchanges full buffers and drops bytes once the writer
// has failed.
constexpr int32_t DIRECT_SLACK = 8;

struct direct_sink {
    uint8_t* out;
    void store_bytes(uint64_t acc, int pending) {
        uint64_t word = acc << (64 - pending);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        std::memcpy(out, &word, sizeof word);
        out += pending >> 3;
    }
};

struct checked_sink {
    bit_writer* w;
    void store_bytes(uint64_t acc, int pending) {
        for (int p = pending; p >= 8; p -= 8)
            bw_store_byte(*w, static_cast<uint32_t>(acc >> (p - 8)) & 0xFFu);
    }
};

// A local accumulator whose low `pending` bits (0..7 between puts) are not
// yet stored. Each put stores the bytes it completes at once, so a field of
// up to LONGEST_PUT bits (three 16-bit codes of a granule in one) always fits
// beside the pending bits.
constexpr int LONGEST_PUT = 64 - 7;

template <class Sink> struct code_packer {
    Sink sink;
    uint64_t acc;
    int pending;

    // The width (1..LONGEST_PUT) low bits of value.
    void put(uint64_t value, int width) { put_field(value & ((uint64_t{1} << width) - 1u), width); }
    // A value already below 2^width.
    void put_field(uint64_t value, int width) {
        acc = (acc << width) | value;
        pending += width;
        sink.store_bytes(acc, pending);
        pending &= 7;
    }
};

// Short fields gathered into runs of up to LONGEST_PUT bits, each run one put.
template <class Packer> struct run_packer {
    Packer& p;
    uint64_t run = 0;
    int width = 0;

    // A field below 2^field_width.
    void add(uint64_t field, int field_width) {
        if (width + field_width > LONGEST_PUT) flush();
        run = (run << field_width) | field;
        width += field_width;
    }
    void flush() {
        if (width > 0) p.put_field(run, width);
        run = 0;
        width = 0;
    }
};

// Packs a section of total_bits bits, produced by pack(code_packer&), straight
// into the lent buffer where it fits with the direct sink's slack and through
// the writer otherwise.
template <class Pack> void pack_section(bit_writer& w, uint64_t total_bits, const Pack& pack) {
    bw_section section = bw_begin_section(w, total_bits);
    const uint64_t bytes = (static_cast<uint64_t>(section.pending) + total_bits) / 8;
    if (section.direct != nullptr && bytes + DIRECT_SLACK > static_cast<uint64_t>(section.direct_room))
        section.direct = nullptr;
    uint64_t acc;
    int left;
    if (section.direct != nullptr) {
        code_packer<direct_sink> p{{section.direct}, section.pending_bits, section.pending};
        pack(p);
        acc = p.acc;
        left = p.pending;
    } else {
        code_packer<checked_sink> p{{&w}, section.pending_bits, section.pending};
        pack(p);
        acc = p.acc;
        left = p.pending;
    }
    bw_end_section(w, section, static_cast<uint32_t>(acc), left, total_bits);
}

} // namespace

uint32_t crc16_update(uint32_t value, int n, uint32_t crc) {
    for (int i = n - 1; i >= 0; --i) {
        const uint32_t data = i < 32 ? (value >> i) & 1u : 0u;
        const uint32_t top = (crc >> 15) & 1u;
        crc <<= 1;
        if (top != data) crc ^= CRC_POLYNOMIAL;
    }
    return crc & 0xFFFFu;
}

uint32_t header_word(const frame_setup& fs) {
    const header_fields& h = *fs.header;
    const uint32_t layer_code = static_cast<uint32_t>(4 - h.layer);
    const uint32_t protection = h.error_protection == 0 ? 1u : 0u;
    return (0xFFFu << 20) | ((static_cast<uint32_t>(h.version) & 1u) << 19) | ((layer_code & 3u) << 17) |
           (protection << 16) | ((static_cast<uint32_t>(h.bitrate_index) & 15u) << 12) |
           ((static_cast<uint32_t>(h.sampling_frequency) & 3u) << 10) | ((static_cast<uint32_t>(h.padding) & 1u) << 9) |
           ((static_cast<uint32_t>(h.private_bit) & 1u) << 8) | ((static_cast<uint32_t>(h.mode) & 3u) << 6) |
           ((static_cast<uint32_t>(h.mode_extension) & 3u) << 4) | ((static_cast<uint32_t>(h.copyright) & 1u) << 3) |
           ((static_cast<uint32_t>(h.original) & 1u) << 2) | (static_cast<uint32_t>(h.emphasis) & 3u);
}

uint32_t crc_l1(const frame_setup& fs, const int32_t (*allocation)[32]) {
    // The header's bits 15..0: bitrate index through emphasis.
    uint32_t crc = crc16_update(header_word(fs) & 0xFFFFu, 16, CRC_START);
    for (int sb = 0; sb < SUBBANDS; ++sb)
        for (int ch = 0; ch < coded_channels(fs, sb); ++ch)
            crc = crc16_update(static_cast<uint32_t>(allocation[ch][sb]), LAYER1_ALLOCATION_BITS, crc);
    return crc;
}

uint32_t crc_l2(const frame_setup& fs, const int32_t (*allocation)[32], const int32_t (*scfsi)[32]) {
    uint32_t crc = crc16_update(header_word(fs) & 0xFFFFu, 16, CRC_START);
    const int subbands = layer2_subbands(fs);
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < coded_channels(fs, sb); ++ch)
            crc = crc16_update(static_cast<uint32_t>(allocation[ch][sb]), allocation_bits_l2(fs, sb), crc);
    const int channels = channel_count(fs);
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb] != 0) crc = crc16_update(static_cast<uint32_t>(scfsi[ch][sb]), SCFSI_BITS, crc);
    return crc;
}

void put_frame_header(bit_writer& w, const frame_setup& fs) {
    bw_put_header(w, header_word(fs), fs.header);
}

void put_allocation_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS]) {
    for (int sb = 0; sb < SUBBANDS; ++sb)
        for (int ch = 0; ch < coded_channels(fs, sb); ++ch)
            bw_put_bits(w, static_cast<uint32_t>(allocation[ch][sb]), LAYER1_ALLOCATION_BITS);
}

void put_allocation_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS]) {
    const int subbands = layer2_subbands(fs);
    uint64_t bits = 0;
    for (int sb = 0; sb < subbands; ++sb)
        bits += static_cast<uint64_t>(coded_channels(fs, sb) * allocation_bits_l2(fs, sb));
    pack_section(w, bits, [&](auto& p) {
        run_packer<std::remove_reference_t<decltype(p)>> runs{p};
        for (int sb = 0; sb < subbands; ++sb) {
            const int width = allocation_bits_l2(fs, sb);
            for (int ch = 0; ch < coded_channels(fs, sb); ++ch)
                runs.add(static_cast<uint32_t>(allocation[ch][sb]) & ((1u << width) - 1u), width);
        }
        runs.flush();
    });
}

void put_scalefactors_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                         const uint32_t (*scalefactor_index)[3][SUBBANDS]) {
    const int channels = channel_count(fs);
    for (int sb = 0; sb < SUBBANDS; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb] != 0) bw_put_bits(w, scalefactor_index[ch][0][sb], SCALEFACTOR_BITS);
}

void put_scale_info_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                       const int32_t (*scfsi)[SUBBANDS], const uint32_t (*scalefactor_index)[3][SUBBANDS]) {
    const int subbands = layer2_subbands(fs);
    const int channels = channel_count(fs);
    // A selection code per coded subband, then the scalefactors its selection
    // sends: each subband's as one field of 6, 12 or 18 bits.
    uint32_t selection[2 * SUBBANDS];
    uint64_t scalefactors[2 * SUBBANDS];
    int width[2 * SUBBANDS];
    int count = 0;
    uint64_t bits = 0;
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            if (allocation[ch][sb] == 0) continue;
            const int32_t sel = scfsi[ch][sb];
            selection[count] = static_cast<uint32_t>(sel) & 3u;
            uint64_t field = 0;
            int field_width = 0;
            if (sel >= 0 && sel <= 3) { // no scalefactor for a selection that does not exist
                const scalefactor_parts& parts = SCALEFACTORS_BY_SCFSI[sel];
                for (int i = 0; i < parts.count; ++i)
                    field = (field << SCALEFACTOR_BITS) |
                            (scalefactor_index[ch][parts.part[i]][sb] & ((1u << SCALEFACTOR_BITS) - 1u));
                field_width = parts.count * SCALEFACTOR_BITS;
            }
            scalefactors[count] = field;
            width[count] = field_width;
            bits += static_cast<uint64_t>(SCFSI_BITS + field_width);
            ++count;
        }
    pack_section(w, bits, [&](auto& p) {
        run_packer<std::remove_reference_t<decltype(p)>> runs{p};
        for (int i = 0; i < count; ++i)
            runs.add(selection[i], SCFSI_BITS);
        for (int i = 0; i < count; ++i)
            if (width[i] > 0) runs.add(scalefactors[i], width[i]);
        runs.flush();
    });
}

void pack_samples_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                     const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS]) {

    // The coded (channel, subband) pairs of one sample row, in sending order.
    struct coded {
        int ch;
        int sb;
        int width;
    };
    coded list[2 * SUBBANDS];
    int count = 0;
    uint64_t row_bits = 0;
    for (int sb = 0; sb < SUBBANDS; ++sb)
        for (int ch = 0; ch < coded_channels(fs, sb); ++ch) {
            const int32_t b = allocation[ch][sb];
            if (b <= 0 || b > 15) continue; // a 4-bit field; 0 is not coded
            list[count++] = {ch, sb, b + 1};
            row_bits += static_cast<uint64_t>(b + 1);
        }

    pack_section(w, row_bits * SLOTS_PER_PART, [&](auto& p) {
        for (int s = 0; s < SLOTS_PER_PART; ++s)
            for (int i = 0; i < count; ++i)
                p.put(codes[list[i].ch][s][list[i].sb], list[i].width);
    });
}

// The field that carries a granule of a coded (channel, subband) pair: its
// three codes c0, c1, c2, each masked to code_mask, make
// c0 a0 b0 + c1 a1 + c2 a2 within field_mask. A grouped class (a1, a2 =
// steps, steps^2; a0 = b0 = 1) sends its one code of three samples, one of w
// bits per sample (a0 = b0 = a1 = 2^w, a2 = 1) its three codes in a row. Each
// code is masked to its width as a field of its own would be. Every product
// of the forms is of two factors below 2^32 and below 2^48 itself, which the
// vector forms' 32 x 32-bit multiplication gives exactly.
struct granule_field {
    uint64_t code_mask, a0, b0, a1, a2, field_mask;
    int width;
};
constexpr int FIELD_PARAMS = 6;

// The coded (channel, subband) pairs of a frame in sending order within a
// granule, their fields, and the bits of a granule.
struct coded_pairs {
    struct pair {
        int place; // 32 ch + sb
        granule_field field;
    };
    pair list[2 * SUBBANDS];
    int count;
    uint64_t granule_bits;
};

namespace {

granule_field field_of(const alloc_entry& e) {
    const uint64_t w = e.bits;
    const uint64_t unit = uint64_t{1} << w;
    if (e.group != 3) return {0xFFFFFFFFu, 1, 1, e.steps, uint64_t{e.steps} * e.steps, unit - 1u, static_cast<int>(w)};
    return {unit - 1u, unit, unit, unit, 1, (uint64_t{1} << (3 * w)) - 1u, static_cast<int>(3 * w)};
}

void list_coded_pairs(const frame_setup& fs, const int32_t (*allocation)[SUBBANDS], coded_pairs& c) {
    c.count = 0;
    c.granule_bits = 0;
    const int subbands = layer2_subbands(fs);
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < coded_channels(fs, sb); ++ch) {
            const int32_t b = allocation[ch][sb];
            if (b <= 0 || b >= ALLOC_ENTRIES) continue;
            const alloc_entry& e = (*fs.alloc_table)[static_cast<std::size_t>(sb)][static_cast<std::size_t>(b)];
            if (e.bits == 0) continue; // an index the table does not define carries nothing
            const granule_field f = field_of(e);
            c.list[c.count++] = {ch * SUBBANDS + sb, f};
            c.granule_bits += static_cast<uint64_t>(f.width);
        }
}

// Each pair's multipliers by place, zero where no pair is; end is the
// first place after the last pair (for the vector forms, which a target
// without SSE2 does not build).
[[maybe_unused]] void field_params(const coded_pairs& c, uint64_t (*param)[2 * SUBBANDS], int& end) {
    end = 0;
    for (int i = 0; i < c.count; ++i) {
        const coded_pairs::pair& q = c.list[i];
        const granule_field& f = q.field;
        const uint64_t values[FIELD_PARAMS] = {f.code_mask, f.a0, f.b0, f.a1, f.a2, f.field_mask};
        for (int k = 0; k < FIELD_PARAMS; ++k)
            param[k][q.place] = values[k];
        end = q.place + 1 > end ? q.place + 1 : end;
    }
}

} // namespace

void make_fields_scalar(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS], granule_fields& fields) {
    for (int g = 0; g < GRANULES; ++g)
        for (int i = 0; i < c.count; ++i) {
            const coded_pairs::pair& q = c.list[i];
            const granule_field& f = q.field;
            const uint32_t(*x)[SUBBANDS] = codes[q.place / SUBBANDS] + GRANULE_SLOTS * g;
            const int sb = q.place % SUBBANDS;
            fields[g][q.place] = ((x[0][sb] & f.code_mask) * f.a0 * f.b0 + (x[1][sb] & f.code_mask) * f.a1 +
                                  (x[2][sb] & f.code_mask) * f.a2) &
                                 f.field_mask;
        }
}

#if defined(__SSE2__)
// The fields two places at a time in the 64-bit lanes; places without a
// pair get fields of zero multipliers, which are never sent.
void make_fields_sse2(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS], granule_fields& fields) {
    alignas(16) uint64_t param[FIELD_PARAMS][2 * SUBBANDS] = {};
    int end;
    field_params(c, param, end);
    const __m128i zero = _mm_setzero_si128();
    for (int place = 0; place < end; place += 2) {
        __m128i v[FIELD_PARAMS];
        for (int k = 0; k < FIELD_PARAMS; ++k)
            v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(param[k] + place));
        const uint32_t(*x)[SUBBANDS] = codes[place / SUBBANDS];
        const int sb = place % SUBBANDS;
        for (int g = 0; g < GRANULES; ++g, x += GRANULE_SLOTS) {
            __m128i code[3];
            for (int i = 0; i < 3; ++i)
                code[i] = _mm_and_si128(
                    _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x[i] + sb)), zero), v[0]);
            const __m128i f = _mm_add_epi64(
                _mm_add_epi64(_mm_mul_epu32(_mm_mul_epu32(code[0], v[1]), v[2]), _mm_mul_epu32(code[1], v[3])),
                _mm_mul_epu32(code[2], v[4]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(fields[g] + place), _mm_and_si128(f, v[5]));
        }
    }
}
#endif

#if LYRA_HAVE_AVX2_KERNELS
// make_fields_sse2 four places at a time.
LYRA_TARGET_AVX2 void make_fields_avx2(const coded_pairs& c, const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS],
                                       granule_fields& fields) {
    alignas(32) uint64_t param[FIELD_PARAMS][2 * SUBBANDS] = {};
    int end;
    field_params(c, param, end);
    for (int place = 0; place < end; place += 4) {
        __m256i v[FIELD_PARAMS];
        for (int k = 0; k < FIELD_PARAMS; ++k)
            v[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(param[k] + place));
        const uint32_t(*x)[SUBBANDS] = codes[place / SUBBANDS];
        const int sb = place % SUBBANDS;
        for (int g = 0; g < GRANULES; ++g, x += GRANULE_SLOTS) {
            __m256i code[3];
            for (int i = 0; i < 3; ++i)
                code[i] = _mm256_and_si256(
                    _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[i] + sb))), v[0]);
            const __m256i first = _mm256_mul_epu32(_mm256_mul_epu32(code[0], v[1]), v[2]);
            const __m256i f = _mm256_add_epi64(_mm256_add_epi64(first, _mm256_mul_epu32(code[1], v[3])),
                                               _mm256_mul_epu32(code[2], v[4]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(fields[g] + place), _mm256_and_si256(f, v[5]));
        }
    }
}
#endif

namespace {

// The fields of each granule in sending order, the fields of a run of
// consecutive pairs whose widths add up to at most LONGEST_PUT bits joined
// into one put, so that the packer's accumulator takes a few puts a granule.
void pack_fields(bit_writer& w, const coded_pairs& c, const granule_fields& fields) {
    int place[2 * SUBBANDS];
    int width[2 * SUBBANDS];
    int run_end[2 * SUBBANDS];
    int run_width[2 * SUBBANDS];
    const int count = c.count;
    int runs = 0;
    for (int i = 0; i < count; ++i) {
        place[i] = c.list[i].place;
        width[i] = c.list[i].field.width;
        if (runs == 0 || run_width[runs - 1] + width[i] > LONGEST_PUT) run_width[runs++] = 0;
        run_width[runs - 1] += width[i];
        run_end[runs - 1] = i + 1;
    }
    pack_section(w, c.granule_bits * GRANULES, [&](auto& p) {
        for (int g = 0; g < GRANULES; ++g) {
            const uint64_t* f = fields[g];
            int i = 0;
            for (int r = 0; r < runs; ++r) {
                uint64_t value = 0;
                for (; i < run_end[r]; ++i)
                    value = (value << width[i]) | f[place[i]];
                p.put_field(value, run_width[r]);
            }
        }
    });
}

} // namespace

void pack_samples_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                     const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS]) {
    coded_pairs c;
    list_coded_pairs(fs, allocation, c);
    alignas(32) granule_fields fields;
    fs.kernels->make_fields(c, codes, fields);
    pack_fields(w, c, fields);
}

} // namespace lyra
