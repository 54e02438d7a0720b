// An independent reader of MPEG-1 Layer I and Layer II elementary streams, as
// a decoder walks them: header, CRC word, allocation, scfsi and scalefactors
// of every frame, with the CRC recomputed from the bits read. It shares no
// code with the encoder; its tables are written out here from the standard.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace reader {

struct frame {
    size_t offset = 0;
    size_t length = 0; // bytes
    int layer = 0, protection = 0, bitrate_index = 0, sampling = 0, padding = 0, private_bit = 0;
    int mode = 0, mode_extension = 0, copyright = 0, original = 0, emphasis = 0;
    int channels = 0, sblimit = 0, bound = 0, table = -1;
    uint32_t crc_read = 0, crc_computed = 0;
    int allocation[2][32] = {};
    int scfsi[2][32] = {};
    int scalefactor[2][3][32] = {};
    std::string error; // empty when the frame's side information is valid
};

class bits {
public:
    bits(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint32_t get(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const size_t byte = pos_ >> 3;
            const uint32_t bit = byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1u : 0u;
            if (byte >= n_) overrun_ = true;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    size_t pos() const { return pos_; }
    bool overrun() const { return overrun_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

inline uint32_t crc_feed(uint32_t crc, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const uint32_t in = (value >> i) & 1u;
        const uint32_t top = (crc >> 15) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if (top ^ in) crc ^= 0x8005u;
    }
    return crc;
}

inline const int* bitrate_row(int layer) {
    static const int l1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
    static const int l2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    return layer == 1 ? l1 : l2;
}

// Layer II: allocation field widths per table (B.2a..d) and the quantiser
// steps of each allocation index.
inline int nbal(int table, int sb) {
    switch (table) {
    case 0:
    case 1: return sb < 11 ? 4 : sb < 23 ? 3 : 2;
    default: return sb < 2 ? 4 : 3;
    }
}
inline int sblimit_of(int table) { return std::array<int, 4>{27, 30, 8, 12}[static_cast<size_t>(table)]; }
inline int steps_of(int table, int sb, int a) {
    static const int high[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    static const int mid4[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
    static const int mid3[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
    static const int top2[4] = {0, 3, 5, 65535};
    static const int low4[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
    static const int low3[8] = {0, 3, 5, 9, 15, 31, 63, 127};
    if (table <= 1) return sb < 3 ? high[a] : sb < 11 ? mid4[a] : sb < 23 ? mid3[a] : top2[a];
    return sb < 2 ? low4[a] : low3[a];
}
// Bits of one granule (three samples) for a quantiser of `steps` steps.
inline int granule_bits(int steps) {
    switch (steps) {
    case 3: return 5;
    case 5: return 7;
    case 9: return 10;
    default: {
        int b = 0;
        while ((1 << b) < steps + 1) ++b;
        return 3 * b;
    }
    }
}

// The allocation table a decoder uses, from the bitrate per channel and the rate.
inline int choose_table(int sampling, int kbps, int channels) {
    const int per = kbps / channels;
    const bool is48 = sampling == 1, is32 = sampling == 2;
    if ((is48 && per >= 56) || (per >= 56 && per <= 80)) return 0;
    if (!is48 && per >= 96) return 1;
    if (!is32 && per <= 48) return 2;
    return 3;
}

// Reads every frame; stops at the first byte that is not a frame header.
inline std::vector<frame> read_stream(const std::vector<uint8_t>& data, size_t* end = nullptr) {
    static const int rates[3] = {44100, 48000, 32000};
    std::vector<frame> frames;
    size_t off = 0;
    while (off + 4 <= data.size()) {
        frame f;
        f.offset = off;
        bits b(data.data() + off, data.size() - off);
        if (b.get(12) != 0xFFF) break;
        const uint32_t id = b.get(1);
        const uint32_t layer_code = b.get(2);
        f.protection = static_cast<int>(b.get(1)) == 0;
        f.bitrate_index = static_cast<int>(b.get(4));
        f.sampling = static_cast<int>(b.get(2));
        f.padding = static_cast<int>(b.get(1));
        f.private_bit = static_cast<int>(b.get(1));
        f.mode = static_cast<int>(b.get(2));
        f.mode_extension = static_cast<int>(b.get(2));
        f.copyright = static_cast<int>(b.get(1));
        f.original = static_cast<int>(b.get(1));
        f.emphasis = static_cast<int>(b.get(2));
        if (id != 1 || (layer_code != 3 && layer_code != 2) || f.bitrate_index == 0 || f.bitrate_index == 15 ||
            f.sampling == 3) {
            f.error = "bad header";
            frames.push_back(f);
            break;
        }
        f.layer = 4 - static_cast<int>(layer_code);
        const int kbps = bitrate_row(f.layer)[f.bitrate_index];
        const int rate = rates[f.sampling];
        f.length = f.layer == 1 ? static_cast<size_t>((12 * kbps * 1000 / rate + f.padding) * 4)
                                : static_cast<size_t>(144 * kbps * 1000 / rate + f.padding);
        f.channels = f.mode == 3 ? 1 : 2;
        uint32_t crc = 0xFFFF;
        const uint32_t header_low = (static_cast<uint32_t>(f.bitrate_index) << 12) |
                                    (static_cast<uint32_t>(f.sampling) << 10) | (static_cast<uint32_t>(f.padding) << 9) |
                                    (static_cast<uint32_t>(f.private_bit) << 8) | (static_cast<uint32_t>(f.mode) << 6) |
                                    (static_cast<uint32_t>(f.mode_extension) << 4) |
                                    (static_cast<uint32_t>(f.copyright) << 3) | (static_cast<uint32_t>(f.original) << 2) |
                                    static_cast<uint32_t>(f.emphasis);
        crc = crc_feed(crc, header_low, 16);
        if (f.protection) f.crc_read = b.get(16);
        const int bound_code = f.mode == 1 ? 4 + 4 * f.mode_extension : 32;
        if (f.layer == 1) {
            f.sblimit = 32;
            f.bound = f.mode == 1 ? bound_code : 32;
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch) {
                    const int a = static_cast<int>(b.get(4));
                    crc = crc_feed(crc, static_cast<uint32_t>(a), 4);
                    f.allocation[ch][sb] = a;
                    if (sb >= f.bound) f.allocation[1][sb] = a;
                    if (a == 15 && f.error.empty()) f.error = "allocation 15";
                }
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < f.channels; ++ch)
                    if (f.allocation[ch][sb]) f.scalefactor[ch][0][sb] = static_cast<int>(b.get(6));
            size_t sample_bits = 0;
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch)
                    if (f.allocation[ch][sb]) sample_bits += 12u * static_cast<size_t>(f.allocation[ch][sb] + 1);
            for (size_t i = 0; i < sample_bits; ++i) b.get(1);
        } else {
            f.table = choose_table(f.sampling, kbps, f.channels);
            f.sblimit = sblimit_of(f.table);
            f.bound = f.mode == 1 ? std::min(bound_code, f.sblimit) : f.sblimit;
            for (int sb = 0; sb < f.sblimit; ++sb)
                for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch) {
                    const int w = nbal(f.table, sb);
                    const int a = static_cast<int>(b.get(w));
                    crc = crc_feed(crc, static_cast<uint32_t>(a), w);
                    f.allocation[ch][sb] = a;
                    if (sb >= f.bound) f.allocation[1][sb] = a;
                }
            for (int sb = 0; sb < f.sblimit; ++sb)
                for (int ch = 0; ch < f.channels; ++ch)
                    if (f.allocation[ch][sb]) {
                        f.scfsi[ch][sb] = static_cast<int>(b.get(2));
                        crc = crc_feed(crc, static_cast<uint32_t>(f.scfsi[ch][sb]), 2);
                    }
            for (int sb = 0; sb < f.sblimit; ++sb)
                for (int ch = 0; ch < f.channels; ++ch) {
                    if (!f.allocation[ch][sb]) continue;
                    auto& s3 = f.scalefactor[ch];
                    switch (f.scfsi[ch][sb]) {
                    case 0:
                        for (int p = 0; p < 3; ++p) s3[p][sb] = static_cast<int>(b.get(6));
                        break;
                    case 1:
                        s3[0][sb] = s3[1][sb] = static_cast<int>(b.get(6));
                        s3[2][sb] = static_cast<int>(b.get(6));
                        break;
                    case 2: s3[0][sb] = s3[1][sb] = s3[2][sb] = static_cast<int>(b.get(6)); break;
                    case 3:
                        s3[0][sb] = static_cast<int>(b.get(6));
                        s3[1][sb] = s3[2][sb] = static_cast<int>(b.get(6));
                        break;
                    }
                }
            size_t sample_bits = 0;
            for (int sb = 0; sb < f.sblimit; ++sb)
                for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch)
                    if (f.allocation[ch][sb])
                        sample_bits += 12u * static_cast<size_t>(granule_bits(steps_of(f.table, sb, f.allocation[ch][sb])));
            for (size_t i = 0; i < sample_bits; ++i) b.get(1);
        }
        f.crc_computed = crc;
        for (int ch = 0; ch < f.channels; ++ch)
            for (int p = 0; p < 3; ++p)
                for (int sb = 0; sb < 32; ++sb)
                    if (f.scalefactor[ch][p][sb] == 63 && f.error.empty()) f.error = "scalefactor index 63";
        if (b.pos() > f.length * 8 && f.error.empty()) f.error = "side information and samples overrun the frame";
        if (f.protection && f.crc_read != f.crc_computed && f.error.empty()) f.error = "CRC mismatch";
        if (off + f.length > data.size() && f.error.empty()) f.error = "truncated frame";
        frames.push_back(f);
        off += f.length;
    }
    if (end) *end = off;
    return frames;
}

} // namespace reader
