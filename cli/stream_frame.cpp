// Reading one frame of an MPEG-1 Layer I or Layer II stream, or of its
// half-rate extension (MPEG-2, ID bit 0): the header, the
// CRC word, the side information a decoder reads, and the count of the
// sample bits. Nothing here knows about a stream around the frame.
#include "stream_check.hpp"

#include <algorithm>
#include <tuple>

#include "bitrates.hpp"

namespace lyracli {
namespace {

// Turns the bytes of one frame into a stream_frame in two steps. read_header checks the four
// header bytes and derives kbit/s, rate, length and channel count; read_frame_body relies on those
// values, so it may follow only a header_status::ok. The body pass reads the side information
// through a bit_reader, feeds the protected fields to crc16_feed, and works out the sample bits
// from the allocations alone, without reading a sample. The tables below drive that sum for Layer
// II.
constexpr int sample_rates[3] = {44100, 48000, 32000};
// The half rates (the header's ID bit 0), by the same sampling codes.
constexpr int half_sample_rates[3] = {22050, 24000, 16000};

// Layer II allocation tables B.2a to B.2d: per band of subbands the width of
// the allocation field and the quantiser steps of allocation index 1 ..
// 2^width - 1 (index 0: not coded).
struct alloc_band {
    int first, last, width;
    const int* steps;
};
constexpr int steps_high[15] = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr int steps_mid4[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr int steps_mid3[7] = {3, 5, 7, 9, 15, 31, 65535};
constexpr int steps_top2[3] = {3, 5, 65535};
constexpr int steps_low4[15] = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int steps_low3[7] = {3, 5, 9, 15, 31, 63, 127};
constexpr alloc_band table_a[4] = {
    {0, 2, 4, steps_high}, {3, 10, 4, steps_mid4}, {11, 22, 3, steps_mid3}, {23, 26, 2, steps_top2}};
constexpr alloc_band table_b[4] = {
    {0, 2, 4, steps_high}, {3, 10, 4, steps_mid4}, {11, 22, 3, steps_mid3}, {23, 29, 2, steps_top2}};
constexpr alloc_band table_c[2] = {{0, 1, 4, steps_low4}, {2, 7, 3, steps_low3}};
constexpr alloc_band table_d[2] = {{0, 1, 4, steps_low4}, {2, 11, 3, steps_low3}};
// Table 4: the half rates' one table, at every bitrate.
constexpr int steps_half4[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr int steps_half2[3] = {3, 5, 9};
constexpr alloc_band table_half[3] = {{0, 3, 4, steps_half4}, {4, 10, 3, steps_low3}, {11, 29, 2, steps_half2}};
// Subbands with an allocation field, by choose_table's result. Each entry is the table's final
// last + 1 (26 + 1 = 27 for table_a) and must follow any change there.
constexpr int table_sblimit[5] = {27, 30, 8, 12, 30};

// Bands stand in rising order, so the first whose last reaches sb holds it. The final band is
// returned untested, so sb must stay below table_sblimit[table]. For table 0, sb 12 passes 2 and
// 10 and stops at 22: a 3-bit field.
const alloc_band& band_of(int table, int sb) {
    const alloc_band* bands = table == 0   ? table_a
                              : table == 1 ? table_b
                              : table == 2 ? table_c
                              : table == 3 ? table_d
                                           : table_half;
    const int count = table <= 1 ? 4 : table == 4 ? 3 : 2;
    for (int i = 0; i + 1 < count; ++i)
        if (sb <= bands[i].last) return bands[i];
    return bands[count - 1];
}

// Bits of three samples: one grouped code for 3, 5 and 9 steps, else three
// codes of the width that holds the steps.
int granule_bits(int steps) {
    // Three samples of 3 steps have 27 combinations, which fit 5 bits; 5 steps have 125, in 7
    // bits; 9 steps have 729, in 10.
    if (steps == 3) return 5;
    if (steps == 5) return 7;
    if (steps == 9) return 10;
    int width = 0;
    // For 7 steps the loop stops at 1 << 3 = 8, so three samples take 9 bits; 65535 steps give
    // width 16 and 48 bits.
    while ((1 << width) < steps + 1)
        ++width;
    return 3 * width;
}

// The table a decoder chooses from the bitrate per channel and the rate;
// the half rates have one table.
int choose_table(int version, int sampling, int kbps, int channels) {
    if (version == 0) return 4;
    // 192 kbit/s in two channels is 96 each: table 1 at 44100 Hz, but table 0 at 48000 Hz, where
    // the first test already matches. 64 kbit/s in two channels at 32000 Hz is 32 each and falls
    // through to table 3.
    const int per = kbps / channels;
    const bool is48 = sampling == 1, is32 = sampling == 2;
    if ((is48 && per >= 56) || (per >= 56 && per <= 80)) return 0;
    if (!is48 && per >= 96) return 1;
    if (!is32 && per <= 48) return 2;
    return 3;
}

class bit_reader {
  public:
    bit_reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    // Reads the most significant bit first. Past n_ bytes it yields zeros but still advances pos_,
    // so pos() counts the bits the fields claim even when the buffer is shorter.
    uint32_t get(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const size_t byte = pos_ >> 3;
            const uint32_t bit = byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1u : 0u;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    void skip(size_t count) { pos_ += count; }
    size_t pos() const { return pos_; }

  private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

} // namespace

bool implied_settings::operator<(const implied_settings& o) const {
    // A field missing from both lists would make records that differ only there compare as
    // equivalent.
    return std::tie(layer, crc, bitrate_index, mode, emphasis, private_bit, copyright, original, sample_rate) <
           std::tie(o.layer, o.crc, o.bitrate_index, o.mode, o.emphasis, o.private_bit, o.copyright, o.original,
                    o.sample_rate);
}

// Feeds the low count bits of value, highest first, into a 16-bit register with polynomial 0x8005.
// Calls chain through crc, so fields must be fed in stream order. From 0xFFFF, a 1 bit gives
// 0xFFFE, while a 0 bit gives 0xFFFE ^ 0x8005 = 0x7FFB.
uint32_t crc16_feed(uint32_t crc, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const uint32_t in = (value >> i) & 1u;
        const uint32_t top = (crc >> 15) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if (top ^ in) crc ^= 0x8005u;
    }
    return crc;
}

header_status read_header(const uint8_t* p, stream_frame& f) {
    const uint32_t h = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | p[3];
    // MPEG 2.5 has a sync of 11 bits, then 0 and the ID bit 0.
    if ((h >> 21) == 0x7FF && ((h >> 19) & 3) == 0) return header_status::not_layer12;
    if ((h >> 20) != 0xFFF) return header_status::no_sync;
    const uint32_t id = (h >> 19) & 1, layer_code = (h >> 17) & 3;
    f.version = static_cast<int>(id);
    f.protection = ((h >> 16) & 1) == 0;
    f.bitrate_index = static_cast<int>((h >> 12) & 15);
    f.sampling = static_cast<int>((h >> 10) & 3);
    f.padding = static_cast<int>((h >> 9) & 1);
    f.private_bit = static_cast<int>((h >> 8) & 1);
    f.mode = static_cast<int>((h >> 6) & 3);
    f.mode_extension = static_cast<int>((h >> 4) & 3);
    f.copyright = static_cast<int>((h >> 3) & 1);
    f.original = static_cast<int>((h >> 2) & 1);
    f.emphasis = static_cast<int>(h & 3);
    // The fields above are filled even when a check from here on fails; kbps, sample_rate, length
    // and channels are set only on the way to ok. Sampling code 3 must be refused before it
    // indexes the three-entry rate tables.
    if (layer_code == 0) return header_status::reserved_layer;
    if (layer_code == 1) return header_status::not_layer12;
    f.layer = 4 - static_cast<int>(layer_code);
    if (f.bitrate_index == 0) return header_status::free_format;
    if (f.bitrate_index == 15) return header_status::bad_bitrate;
    if (f.sampling == 3) return header_status::reserved_rate;
    f.kbps = bitrate_kbps(static_cast<int>(id), f.layer, f.bitrate_index);
    f.sample_rate = (id == 1 ? sample_rates : half_sample_rates)[f.sampling];
    const size_t slots = static_cast<size_t>((f.layer == 1 ? 12 : 144) * f.kbps * 1000 / f.sample_rate + f.padding);
    f.length = f.layer == 1 ? 4 * slots : slots;
    f.channels = f.mode == 3 ? 1 : 2;
    return header_status::ok;
}

// p points at the header and must hold at least four bytes, whatever available says. Scalefactors
// and scfsi of uncoded subbands keep what f held before, as does crc_read when there is no CRC
// word.
void read_frame_body(const uint8_t* p, size_t available, stream_frame& f) {
    bit_reader b(p, available);
    b.skip(32);
    // The CRC covers the header's last 16 bits, then the allocations and Layer II's scfsi; the CRC
    // word itself and the scalefactors are not fed.
    uint32_t crc = crc16_feed(0xFFFF, (static_cast<uint32_t>(p[2]) << 8) | p[3], 16);
    if (f.protection) f.crc_read = b.get(16);
    const int joint_bound = 4 + 4 * f.mode_extension;
    size_t sample_bits = 0;
    if (f.layer == 1) {
        f.sblimit = 32;
        f.table = -1;
        f.bound = f.mode == 1 ? joint_bound : 32;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch) {
                const int a = static_cast<int>(b.get(4));
                crc = crc16_feed(crc, static_cast<uint32_t>(a), 4);
                f.allocation[ch][sb] = a;
                // From bound upwards both channels share one allocation field and one set of
                // samples, but each has its own scalefactors. The copy lets the scalefactor loop
                // see channel 1 as coded.
                if (sb >= f.bound) f.allocation[1][sb] = a;
            }
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < f.channels; ++ch)
                if (f.allocation[ch][sb]) f.scalefactor[ch][0][sb] = static_cast<int>(b.get(6));
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch)
                if (f.allocation[ch][sb]) sample_bits += 12u * static_cast<size_t>(f.allocation[ch][sb] + 1);
    } else {
        f.table = choose_table(f.version, f.sampling, f.kbps, f.channels);
        f.sblimit = table_sblimit[f.table];
        // mode_extension 3 gives bound 16, which tables of 8 or 12 subbands cannot reach.
        f.bound = f.mode == 1 ? std::min(joint_bound, f.sblimit) : f.sblimit;
        for (int sb = 0; sb < f.sblimit; ++sb) {
            const int width = band_of(f.table, sb).width;
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch) {
                const int a = static_cast<int>(b.get(width));
                crc = crc16_feed(crc, static_cast<uint32_t>(a), width);
                f.allocation[ch][sb] = a;
                if (sb >= f.bound) f.allocation[1][sb] = a;
            }
        }
        // All selectors precede the first scalefactor in the stream, so this loop cannot be merged
        // with the next.
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < f.channels; ++ch)
                if (f.allocation[ch][sb]) {
                    f.scfsi[ch][sb] = static_cast<int>(b.get(2));
                    crc = crc16_feed(crc, static_cast<uint32_t>(f.scfsi[ch][sb]), 2);
                }
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < f.channels; ++ch) {
                if (!f.allocation[ch][sb]) continue;
                int(&s)[3][32] = f.scalefactor[ch];
                // scfsi: 0 three scalefactors; 1 one for the first two thirds, one for the last;
                // 2 one for all; 3 one for the first third, one for the last two.
                switch (f.scfsi[ch][sb]) {
                case 0:
                    for (int part = 0; part < 3; ++part)
                        s[part][sb] = static_cast<int>(b.get(6));
                    break;
                case 1:
                    s[0][sb] = s[1][sb] = static_cast<int>(b.get(6));
                    s[2][sb] = static_cast<int>(b.get(6));
                    break;
                case 2: s[0][sb] = s[1][sb] = s[2][sb] = static_cast<int>(b.get(6)); break;
                default:
                    s[0][sb] = static_cast<int>(b.get(6));
                    s[1][sb] = s[2][sb] = static_cast<int>(b.get(6));
                    break;
                }
            }
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < (sb < f.bound ? f.channels : 1); ++ch)
                if (const int a = f.allocation[ch][sb])
                    sample_bits += 12u * static_cast<size_t>(granule_bits(band_of(f.table, sb).steps[a - 1]));
    }
    f.crc_computed = crc;
    f.bits_used = b.pos() + sample_bits;
}

} // namespace lyracli
