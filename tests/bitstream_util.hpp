// Helpers of the bitstream tests: a readable trace of the host calls, an
// independent MSB-first bit string for expected output, a CRC-16 by
// polynomial long division, and an encoder instance with an opened writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bit_writer.hpp"
#include "core/kernels.hpp"
#include "lyraenc.h"
#include "pipeline/audio_encoder.hpp"
#include "test_host.hpp"

namespace bitstream_test {

// "size", "get(n)", "commit(n)", "H@pos", "E@pos", separated by spaces.
inline std::string trace(const test_host::recording_stream& rs, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < rs.calls.size(); ++i) {
        const test_host::host_call& c = rs.calls[i];
        if (!s.empty()) s += ' ';
        switch (c.kind) {
        case test_host::call_kind::buffer_size: s += "size"; break;
        case test_host::call_kind::get_buffer: s += "get(" + std::to_string(c.arg) + ")"; break;
        case test_host::call_kind::commit: s += "commit(" + std::to_string(c.arg) + ")"; break;
        case test_host::call_kind::mark:
            s += c.code == MARK_FRAME_HEADER ? "H@" : c.code == MARK_FRAME_END ? "E@" : "?@";
            s += std::to_string(c.arg);
            break;
        }
    }
    return s;
}

// Every commit takes no more bytes than the buffer it belongs to was asked for
// with, and never more than the size read at open.
inline bool commits_within_buffers(const test_host::recording_stream& rs, int32_t capacity) {
    int32_t lent = 0;
    for (const auto& c : rs.calls) {
        if (c.kind == test_host::call_kind::get_buffer) lent = c.arg < capacity ? c.arg : capacity;
        if (c.kind == test_host::call_kind::commit && c.arg > lent) return false;
    }
    return true;
}

// Bits most significant first, one element per bit.
struct bit_string {
    std::vector<uint8_t> bits;

    void put(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
    size_t size() const { return bits.size(); }
    // Whole bytes; a partial last byte is filled with zero bits.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        return out;
    }
    static bit_string of_bytes(const std::vector<uint8_t>& bytes) {
        bit_string b;
        for (uint8_t v : bytes)
            b.put(v, 8);
        return b;
    }
    bit_string slice(size_t from, size_t count) const {
        bit_string b;
        b.bits.assign(bits.begin() + static_cast<std::ptrdiff_t>(from),
                      bits.begin() + static_cast<std::ptrdiff_t>(from + count));
        return b;
    }
    void append(const bit_string& other) { bits.insert(bits.end(), other.bits.begin(), other.bits.end()); }
};

// CRC-16 with generator x^16 + x^15 + x^2 + 1 and register start 0xFFFF,
// computed as the remainder of (0xFFFF * x^L + M(x) * x^16) mod G(x) by long
// division over GF(2), L the message length in bits.
inline uint32_t crc16_by_division(const bit_string& message) {
    const size_t len = message.size();
    std::vector<uint8_t> r(message.bits);
    r.resize(len + 16, 0);
    for (size_t i = 0; i < 16; ++i)
        r[i] ^= 1;
    static const uint8_t generator[17] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    for (size_t i = 0; i < len; ++i)
        if (r[i])
            for (size_t j = 0; j < 17; ++j)
                r[i + j] ^= generator[j];
    uint32_t crc = 0;
    for (size_t i = len; i < len + 16; ++i)
        crc = (crc << 1) | r[i];
    return crc;
}

// A zeroed instance whose writer is open on a recording stream.
struct encoder_fixture {
    std::unique_ptr<audio_encoder> enc;
    test_host::recording_stream rs;

    explicit encoder_fixture(int32_t buffer_size = 4096) : enc(std::make_unique<audio_encoder>()) {
        std::memset(enc.get(), 0, sizeof *enc);
        rs.size = buffer_size;
        lyra::bw_open(enc->writer, &rs.base);
        enc->stream.frame.header = &enc->stream.header;
        enc->stream.frame.choice = &enc->stream.choice;
        enc->stream.frame.kernels = &lyra::select_kernels(lyra::KERNELS_AUTO);
    }
    lyra::bit_writer& w() { return enc->writer; }
    lyra::frame_setup& fs() { return enc->stream.frame; }

    // Layer II frame parameters with allocation table n.
    void layer2(int table, int channels, int joint_bound) {
        lyra::frame_setup& f = fs();
        f.alloc_table = &lyra::LAYER2_ALLOC_TABLES[static_cast<size_t>(table)];
        f.sblimit = lyra::LAYER2_SBLIMIT[static_cast<size_t>(table)];
        f.channels = channels;
        enc->stream.choice.joint_bound = joint_bound;
        enc->stream.header.layer = 2;
    }
    void layer1(int channels, int joint_bound) {
        lyra::frame_setup& f = fs();
        f.alloc_table = nullptr;
        f.sblimit = 32;
        f.channels = channels;
        enc->stream.choice.joint_bound = joint_bound;
        enc->stream.header.layer = 1;
    }
    // Byte-aligns, delivers what was written and returns all output so far.
    const std::vector<uint8_t>& finish() {
        frame_info info{};
        lyra::bw_end_frame(enc->writer, &info);
        return rs.output;
    }
};

} // namespace bitstream_test
