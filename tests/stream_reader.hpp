// Encoded streams read back by the command-line tool's own stream checker
// (cli/stream_check.hpp), the reader behind `lyraenc --verify`: it walks
// every frame as a decoder does and shares no code with the encoder. The
// tests take its frames with their side information and every problem it
// finds, so that every stream they encode is also verified.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_check.hpp"

namespace reader {

struct frame : lyracli::stream_frame {
    std::string error; // what the checker found first in this frame; empty when nothing
};

struct stream {
    std::vector<frame> frames;
    std::vector<lyracli::stream_problem> problems;   // in the order found
    std::vector<lyracli::stream_problem> deviations; // findings decoders accept, in the order found
    lyracli::check_summary summary;
    size_t end = 0; // byte after the last frame read
};

// `sized` false: the bytes read as a pipe is, their end found when it comes.
inline stream read(const std::vector<uint8_t>& data, const lyracli::check_options& base = {}, bool sized = true) {
    stream s;
    lyracli::check_options o = base;
    o.on_frame = [&s](const lyracli::stream_frame& f) {
        frame g;
        static_cast<lyracli::stream_frame&>(g) = f;
        s.frames.push_back(g);
        s.end = f.offset + f.length;
    };
    o.on_problem = [&s](const lyracli::stream_problem& p) { (p.deviation ? s.deviations : s.problems).push_back(p); };
    lyracli::memory_source in(data.data(), data.size(), sized);
    s.summary = lyracli::check_stream(in, o);
    for (const lyracli::stream_problem& p : s.problems)
        if (p.frame >= 0 && static_cast<size_t>(p.frame) < s.frames.size() &&
            s.frames[static_cast<size_t>(p.frame)].error.empty())
            s.frames[static_cast<size_t>(p.frame)].error = p.what;
    return s;
}

// Every frame; `end` is set to the byte after the last one.
inline std::vector<frame> read_stream(const std::vector<uint8_t>& data, size_t* end = nullptr) {
    stream s = read(data);
    if (end) *end = s.end;
    return std::move(s.frames);
}

// The problems of a stream as lines "frame N at byte B: what, ...".
inline std::vector<std::string> problem_lines(const stream& s) {
    std::vector<std::string> lines;
    for (const lyracli::stream_problem& p : s.problems)
        lines.push_back(lyracli::problem_text(p));
    if (!s.summary.unreadable.empty()) lines.push_back("unreadable: " + s.summary.unreadable);
    return lines;
}

// The 32-byte footer of an APEv2 tag whose size field says `size` (the
// items and the footer), with or without a header.
inline std::vector<uint8_t> ape_footer(uint32_t size, bool header) {
    std::vector<uint8_t> f(32, 0);
    std::copy_n("APETAGEX", 8, f.begin());
    f[8] = 0xD0, f[9] = 0x07; // version 2000
    for (int i = 0; i < 4; ++i)
        f[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    f[23] = header ? 0x80 : 0;
    return f;
}

inline const int* bitrate_row(int layer) {
    static const int l1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
    static const int l2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    return layer == 1 ? l1 : l2;
}

} // namespace reader
