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

namespace lyra {

namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0x8005; // x^16 + x^15 + x^2 + 1
constexpr uint32_t CRC_START = 0xFFFF;

inline int channel_count(const frame_setup& fs) {
    return fs.channels > 1 ? 2 : 1;
}

// Channels that carry their own allocation field and codes in subband sb.
inline int coded_channels(const frame_setup& fs, int sb) {
    return sb < fs.joint_bound ? channel_count(fs) : 1;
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
        for (int p = pending; p >= 8; p -= 8) bw_store_byte(*w, static_cast<uint32_t>(acc >> (p - 8)) & 0xFFu);
    }
};

// A local accumulator whose low `pending` bits (0..7 between puts) are not
// yet stored. Each put stores the bytes it completes at once, so a field of
// up to 57 bits (three 16-bit codes of a granule in one) always fits beside
// the pending bits.
template <class Sink>
struct code_packer {
    Sink sink;
    uint64_t acc;
    int pending;

    // The width (1..57) low bits of value.
    void put(uint64_t value, int width) {
        acc = (acc << width) | (value & ((uint64_t{1} << width) - 1u));
        pending += width;
        sink.store_bytes(acc, pending);
        pending &= 7;
    }
};

// Packs a section of total_bits bits, produced by pack(code_packer&), straight
// into the lent buffer where it fits with the direct sink's slack and through
// the writer otherwise.
template <class Pack>
void pack_section(bit_writer& w, uint64_t total_bits, const Pack& pack) {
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
           ((static_cast<uint32_t>(h.sampling_frequency) & 3u) << 10) |
           ((static_cast<uint32_t>(h.padding) & 1u) << 9) | ((static_cast<uint32_t>(h.private_bit) & 1u) << 8) |
           ((static_cast<uint32_t>(h.mode) & 3u) << 6) | ((static_cast<uint32_t>(h.mode_extension) & 3u) << 4) |
           ((static_cast<uint32_t>(h.copyright) & 1u) << 3) | ((static_cast<uint32_t>(h.original) & 1u) << 2) |
           (static_cast<uint32_t>(h.emphasis) & 3u);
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
        for (int sb = 0; sb < subbands; ++sb)
            for (int ch = 0; ch < coded_channels(fs, sb); ++ch)
                p.put(static_cast<uint32_t>(allocation[ch][sb]), allocation_bits_l2(fs, sb));
    });
}

void put_scalefactors_l1(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                         const uint32_t (*scalefactor_index)[3][SUBBANDS]) {
    const int channels = channel_count(fs);
    for (int sb = 0; sb < SUBBANDS; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb] != 0)
                bw_put_bits(w, scalefactor_index[ch][0][sb], SCALEFACTOR_BITS);
}

void put_scale_info_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                       const int32_t (*scfsi)[SUBBANDS], const uint32_t (*scalefactor_index)[3][SUBBANDS]) {
    const int subbands = layer2_subbands(fs);
    const int channels = channel_count(fs);
    // The section's length first: a selection code per coded subband, then
    // the scalefactors its selection sends.
    uint64_t bits = 0;
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            if (allocation[ch][sb] == 0) continue;
            bits += SCFSI_BITS;
            const int32_t sel = scfsi[ch][sb];
            if (sel >= 0 && sel <= 3) bits += static_cast<uint64_t>(SCALEFACTORS_BY_SCFSI[sel].count * SCALEFACTOR_BITS);
        }
    pack_section(w, bits, [&](auto& p) {
        for (int sb = 0; sb < subbands; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (allocation[ch][sb] != 0) p.put(static_cast<uint32_t>(scfsi[ch][sb]), SCFSI_BITS);
        for (int sb = 0; sb < subbands; ++sb)
            for (int ch = 0; ch < channels; ++ch) {
                if (allocation[ch][sb] == 0) continue;
                const int32_t sel = scfsi[ch][sb];
                if (sel < 0 || sel > 3) continue; // no scalefactor for a selection that does not exist
                const scalefactor_parts& parts = SCALEFACTORS_BY_SCFSI[sel];
                for (int i = 0; i < parts.count; ++i)
                    p.put(scalefactor_index[ch][parts.part[i]][sb], SCALEFACTOR_BITS);
            }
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
            for (int i = 0; i < count; ++i) p.put(codes[list[i].ch][s][list[i].sb], list[i].width);
    });
}

void pack_samples_l2(bit_writer& w, const frame_setup& fs, const int32_t (*allocation)[SUBBANDS],
                     const uint32_t (*codes)[FRAME_SLOTS][SUBBANDS]) {

    // The coded (channel, subband) pairs of one granule, in sending order,
    // each sent as one field: the granule's three codes c0, c1, c2 (each
    // masked to the code width) make the field c0 m0 + c1 m1 + c2 m2, with
    // (1, steps, steps^2) for a grouped class, its one code of three
    // samples, and (2^2w, 2^w, 1) for three codes of w bits in a row.
    struct coded {
        uint32_t offset; // of the pair's codes in slot 0, from codes[0][0][0]
        uint32_t code_mask;
        uint64_t m0, m1, m2;
        int width; // of the field
    };
    coded list[2 * SUBBANDS];
    int count = 0;
    uint64_t granule_bits = 0;
    const int subbands = layer2_subbands(fs);
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < coded_channels(fs, sb); ++ch) {
            const int32_t b = allocation[ch][sb];
            if (b <= 0 || b >= ALLOC_ENTRIES) continue;
            const alloc_entry& e = (*fs.alloc_table)[static_cast<std::size_t>(sb)][static_cast<std::size_t>(b)];
            if (e.bits == 0) continue; // an index the table does not define carries nothing
            coded& c = list[count++];
            c.offset = static_cast<uint32_t>(ch * FRAME_SLOTS * SUBBANDS + sb);
            if (e.group != 3) {
                c.code_mask = ~0u;
                c.m0 = 1;
                c.m1 = e.steps;
                c.m2 = uint64_t{e.steps} * e.steps;
                c.width = static_cast<int>(e.bits);
            } else {
                c.code_mask = (1u << e.bits) - 1u;
                c.m0 = uint64_t{1} << (2 * e.bits);
                c.m1 = uint64_t{1} << e.bits;
                c.m2 = 1;
                c.width = static_cast<int>(3 * e.bits);
            }
            granule_bits += static_cast<uint64_t>(c.width);
        }

    const uint32_t* first = &codes[0][0][0];
    pack_section(w, granule_bits * GRANULES_PER_PART * 3, [&](auto& p) {
        for (int slot = 0; slot < FRAME_SLOTS; slot += GRANULE_SLOTS) {
            const uint32_t* row = first + slot * SUBBANDS;
            for (int i = 0; i < count; ++i) {
                const coded& c = list[i];
                const uint32_t* x = row + c.offset;
                p.put((x[0] & c.code_mask) * c.m0 + (x[SUBBANDS] & c.code_mask) * c.m1 +
                          (x[2 * SUBBANDS] & c.code_mask) * c.m2,
                      c.width);
            }
        }
    });
}

} // namespace lyra
