// Golden streams: the MD5 of a handful of reference encodes, one per layer and
// psychoacoustic model at 44.1 and 48 kHz, kept in tests/golden/streams.md5.
// Any change of the encoder's output shows up there as a reviewed diff.
//
// After a deliberate change of the output, review it, then regenerate:
//     LYRA_REGENERATE_GOLDEN=1 <build>/tests/test_golden
// (or LYRA_REGENERATE_GOLDEN=1 ctest --test-dir <build> -R Golden), which
// rewrites tests/golden/streams.md5 in the source tree and passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "conformance_signal.hpp"
#include "determinism_util.hpp"
#include "md5.hpp"
#include "process_util.hpp"
#include "test_host.hpp"
#include "test_seed.hpp"

#ifndef LYRA_GOLDEN_FILE
#error "LYRA_GOLDEN_FILE must name tests/golden/streams.md5"
#endif

namespace {

struct golden_case {
    const char* name;
    int rate;
    mpeg_a_settings s; // mode, layer, psych_model, bitrate_index, emphasis, private, crc, copyright, original
};

// One per layer x model x rate (and model 3, Layer II at 32 kHz); the modes,
// bitrates and flag bits vary between them.
const golden_case cases[] = {
    {"l1_psy1_44100", 44100, {1, 1, 1, 12, 0, 0, 1, 0, 1}}, {"l1_psy2_44100", 44100, {0, 1, 2, 8, 0, 0, 0, 0, 0}},
    {"l1_psy1_48000", 48000, {3, 1, 1, 6, 0, 0, 1, 1, 0}},  {"l1_psy2_48000", 48000, {2, 1, 2, 14, 1, 1, 1, 0, 0}},
    {"l2_psy1_44100", 44100, {0, 2, 1, 10, 0, 0, 1, 0, 0}}, {"l2_psy2_44100", 44100, {1, 2, 2, 8, 3, 0, 1, 0, 1}},
    {"l2_psy1_48000", 48000, {3, 2, 1, 6, 0, 1, 0, 0, 1}},  {"l2_psy2_48000", 48000, {2, 2, 2, 12, 0, 0, 1, 1, 1}},
    {"l1_psy3_44100", 44100, {1, 1, 3, 10, 0, 0, 0, 0, 1}}, {"l1_psy3_48000", 48000, {3, 1, 3, 5, 0, 0, 1, 0, 0}},
    {"l2_psy3_44100", 44100, {1, 2, 3, 11, 0, 0, 1, 0, 0}}, {"l2_psy3_48000", 48000, {0, 2, 3, 9, 0, 1, 0, 1, 0}},
    {"l2_psy3_32000", 32000, {3, 2, 3, 6, 0, 0, 0, 0, 0}},
};

// The settings as the file shows them.
std::string settings_text(const golden_case& c) {
    const mpeg_a_settings& s = c.s;
    std::ostringstream o;
    o << "rate=" << c.rate << " layer=" << s.layer << " mode=" << s.mode << " psy=" << s.psych_model
      << " index=" << s.bitrate_index << " crc=" << s.crc << " emphasis=" << s.emphasis << " private=" << s.private_bit
      << " copyright=" << s.copyright << " original=" << s.original;
    return o.str();
}

// A second and a half of integer-only material, the same on every platform,
// with the kernels of `level` (LYRAENC_PARAM_KERNELS).
std::vector<uint8_t> encode_case(const golden_case& c, int32_t level) {
    const int channels = c.s.mode == 3 ? 1 : 2;
    const auto pcm = conformance::integer_mix(channels, static_cast<size_t>(c.rate) * 3 / 2, 12345);
    audio_encoder* enc = test_host::new_encoder(c.s, c.rate);
    if (enc == nullptr || lyraEncSetParam(enc, LYRAENC_PARAM_KERNELS, level) != 0) {
        lyraEncFree(enc);
        return {};
    }
    std::vector<uint8_t> bytes = determinism::run_stream(enc, pcm, {}, 8192).bytes;
    lyraEncFree(enc);
    return bytes;
}

const char* HEADER = "# MD5 of the golden streams: one reference encode per layer and psychoacoustic\n"
                     "# model at 44.1 and 48 kHz (model 3 also at 32 kHz), of 1.5 s of integer-only\n"
                     "# synthetic input\n"
                     "# (conformance::integer_mix, seed 12345), made by tests/test_golden.cpp.\n"
                     "# A change of any line means the encoder's output changed: review it, then\n"
                     "# regenerate this file with\n"
                     "#     LYRA_REGENERATE_GOLDEN=1 <build>/tests/test_golden\n"
                     "# Columns: name, settings, md5.\n";

TEST(Md5, KnownDigests) {
    // The test suite of RFC 1321.
    EXPECT_EQ(md5::hex(std::string("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5::hex(std::string("a")), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(md5::hex(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5::hex(std::string("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5::hex(std::string("abcdefghijklmnopqrstuvwxyz")), "c3fcd3d76192e4007dfb496cca67e13b");
    EXPECT_EQ(md5::hex(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")),
              "d174ab98d277d9f5a5611c2c9f419d9f");
    EXPECT_EQ(md5::hex(std::string("1234567890123456789012345678901234567890"
                                   "1234567890123456789012345678901234567890")),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, AgreesWithMd5sumAcrossBlockBoundaries) {
    const unsigned seed = test_instance::test_seed();
    std::mt19937 rng(seed);
    // Lengths around the padding boundaries (55, 56, 63, 64 bytes) and a long one.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 100003u}) {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        const std::string path = e2e::temp_path(".bin");
        e2e::write_file(path, v);
        const std::string out = e2e::run_capture("md5sum '" + path + "'");
        std::remove(path.c_str());
        EXPECT_EQ(md5::hex(v), out.substr(0, 32)) << n << " bytes";
    }
}

// The processor's best kernels make the recorded streams; the SSE2 and the
// portable kernels must make the same bytes.
TEST(Golden, StreamsMatchTheRecordedHashes) {
    std::map<std::string, std::string> digest;
    for (const golden_case& c : cases) {
        const auto bytes = encode_case(c, 0);
        ASSERT_FALSE(bytes.empty()) << c.name;
        digest[c.name] = md5::hex(bytes);
        for (int32_t level : {1, 2})
            EXPECT_EQ(md5::hex(encode_case(c, level)), digest[c.name]) << c.name << " with kernel level " << level;
    }

    const char* regenerate = std::getenv("LYRA_REGENERATE_GOLDEN");
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream f(LYRA_GOLDEN_FILE);
        ASSERT_TRUE(f.good()) << "cannot write " << LYRA_GOLDEN_FILE;
        f << HEADER;
        for (const golden_case& c : cases)
            f << c.name << " " << settings_text(c) << " " << digest[c.name] << "\n";
        std::printf("rewrote %s\n", LYRA_GOLDEN_FILE);
        return;
    }

    std::ifstream f(LYRA_GOLDEN_FILE);
    ASSERT_TRUE(f.good()) << "cannot read " << LYRA_GOLDEN_FILE;
    std::map<std::string, std::string> recorded_line;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        recorded_line[line.substr(0, line.find(' '))] = line;
    }
    for (const golden_case& c : cases) {
        const std::string want = std::string(c.name) + " " + settings_text(c) + " " + digest[c.name];
        const auto it = recorded_line.find(c.name);
        if (it == recorded_line.end()) {
            ADD_FAILURE() << c.name << " is missing from " << LYRA_GOLDEN_FILE;
            continue;
        }
        EXPECT_EQ(it->second, want) << "the output of " << c.name
                                    << " changed; if that is intended, regenerate with LYRA_REGENERATE_GOLDEN=1";
    }
    EXPECT_EQ(recorded_line.size(), sizeof cases / sizeof cases[0]) << "stale lines in " << LYRA_GOLDEN_FILE;
}

} // namespace
