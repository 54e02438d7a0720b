// Layer I and Layer II frame layout: the header word, the CRC-16 over the
// protected header bits and side information, the allocation fields, the
// scale information and the sample codes.
//
// The joint-stereo rule: below `joint_bound` every channel has its own
// allocation field and sample codes; from it on one field and one set of codes
// (channel 0's) serve both channels. Scale information is sent per channel
// everywhere.
#include "bitstream/frame_format.hpp"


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

// The sample packers' byte sinks. The direct one writes into the lent buffer
// after a single room check for the whole section; the checked one takes each
// finished byte through the writer, which exchanges full buffers and drops
// bytes once the writer has failed.
struct direct_sink {
    uint8_t* out;
    void store(uint32_t byte) { *out++ = static_cast<uint8_t>(byte); }
    void store4(uint32_t word) {
        out[0] = static_cast<uint8_t>(word >> 24);
        out[1] = static_cast<uint8_t>(word >> 16);
        out[2] = static_cast<uint8_t>(word >> 8);
        out[3] = static_cast<uint8_t>(word);
        out += 4;
    }
};

struct checked_sink {
    bit_writer* w;
    void store(uint32_t byte) { bw_store_byte(*w, byte); }
    void store4(uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8) bw_store_byte(*w, (word >> shift) & 0xFFu);
    }
};

// A local accumulator holding `pending` (0..31 between codes) bits not yet
// stored, which leave four bytes at a time. Codes are at most 16 bits wide,
// so 64 bits always hold the pending bits and the new code. finish() stores
// the whole bytes still pending, leaving 0..7 bits.
template <class Sink>
struct code_packer {
    Sink sink;
    uint64_t acc;
    int pending;

    void put(uint32_t code, int width) {
        acc = (acc << width) | (code & ((1u << width) - 1u));
        pending += width;
        if (pending >= 32) {
            pending -= 32;
            sink.store4(static_cast<uint32_t>(acc >> pending));
        }
    }
    void finish() {
        while (pending >= 8) {
            pending -= 8;
            sink.store(static_cast<uint32_t>(acc >> pending) & 0xFFu);
        }
    }
};

// Packs a section of total_bits bits, produced by pack(code_packer&), straight
// into the lent buffer where it fits and through the writer otherwise.
template <class Pack>
void pack_section(bit_writer& w, uint64_t total_bits, const Pack& pack) {
    const bw_section section = bw_begin_section(w, total_bits);
    uint64_t acc;
    int left;
    if (section.direct != nullptr) {
        code_packer<direct_sink> p{{section.direct}, section.pending_bits, section.pending};
        pack(p);
        p.finish();
        acc = p.acc;
        left = p.pending;
    } else {
        code_packer<checked_sink> p{{&w}, section.pending_bits, section.pending};
        pack(p);
        p.finish();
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

    // The coded (channel, subband) pairs of one granule, in sending order.
    struct coded {
        int ch;
        int sb;
        int width;
        bool grouped; // one code for three samples
        uint32_t steps;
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
            const bool grouped = e.group != 3;
            list[count++] = {ch, sb, static_cast<int>(e.bits), grouped, e.steps};
            granule_bits += grouped ? e.bits : 3u * e.bits;
        }

    pack_section(w, granule_bits * GRANULES_PER_PART * 3, [&](auto& p) {
        for (int part = 0; part < 3; ++part)
            for (int g = 0; g < GRANULES_PER_PART; ++g) {
                const int slot = part * SLOTS_PER_PART + 3 * g;
                for (int i = 0; i < count; ++i) {
                    const coded& c = list[i];
                    const uint32_t c0 = codes[c.ch][slot][c.sb];
                    const uint32_t c1 = codes[c.ch][slot + 1][c.sb];
                    const uint32_t c2 = codes[c.ch][slot + 2][c.sb];
                    if (c.grouped) {
                        p.put(c0 + c.steps * c1 + c.steps * c.steps * c2, c.width);
                    } else {
                        p.put(c0, c.width);
                        p.put(c1, c.width);
                        p.put(c2, c.width);
                    }
                }
            }
    });
}

} // namespace lyra
