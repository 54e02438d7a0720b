// Fuzzes the stream checker of lyraenc --verify: any bytes are read as an
// MPEG-1 Layer I/II stream, with the DVD rules of the library on every
// frame's settings, and every finding, frame row and the summary formatted.
// Besides not crashing, what it reports must stay inside the input: frames
// in order and within the bytes, findings at offsets the input has, every
// byte a frame's, a tag's or reported as neither; and read as a pipe the
// bytes must give what they give read as a file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lyraenc.h"
#include "stream_check.hpp"

namespace {

int quiet(const char*, ...) {
    return 0;
}

void* lookup(const char* name) {
    if (std::strcmp(name, "err_printf") == 0 || std::strcmp(name, "wrn_printf") == 0 ||
        std::strcmp(name, "inf_printf") == 0)
        return reinterpret_cast<void*>(&quiet);
    return nullptr;
}

// One reading of the bytes: as a file (its size known, the tags at its end
// found first) or as a pipe (the end found when it comes).
lyracli::check_summary check(const uint8_t* data, size_t size, bool sized, size_t& text_bytes) {
    using namespace lyracli;
    check_options o;
    int64_t frames = 0;
    size_t last_offset = 0;
    o.format_name = "dvd";
    o.format_rules = [](const implied_settings& i) {
        mpeg_a_settings s;
        lyraEncDefaults(&s, VIDEO_TYPE_DVD);
        i.apply_to(s);
        std::vector<std::string> messages;
        if (lyraEncChkSettings(&lookup, &s, VIDEO_TYPE_DVD, i.sample_rate, CHECK_REPORT_ALL) != 0)
            messages.push_back("refused");
        return messages;
    };
    problem_printer printer(
        "f", [&](const std::string& line) { text_bytes += line.size(); }, sized ? 3 : 1000, sized);
    o.on_frame = [&](const stream_frame& f) {
        if (f.offset >= size || f.length < 4 || (frames > 0 && f.offset <= last_offset)) __builtin_trap();
        if (f.sblimit < 0 || f.sblimit > 32 || f.bound < 0 || f.bound > 32) __builtin_trap();
        last_offset = f.offset;
        text_bytes += verify_csv_row(frames, f).size();
        printer.frame_read(frames++);
    };
    o.on_problem = [&](const stream_problem& p) {
        if (p.byte > size || p.frame < 0 || p.what.empty()) __builtin_trap();
        printer.add(p);
    };
    memory_source in(data, size, sized);
    const check_summary s = check_stream(in, o);
    printer.finish();
    if (s.frames != frames || s.stopped) __builtin_trap();
    // Every byte is a frame's, a tag's or reported as neither; only a stream
    // of a kind it does not read is left at its first header.
    if (s.frames > 0 || s.unreadable.find("not supported") == std::string::npos)
        if (s.bytes_read != size || s.frame_bytes + s.tag_bytes + s.other_bytes != size) __builtin_trap();
    if (s.frames > 0)
        text_bytes += summary_text(s).size();
    else if (s.unreadable.empty())
        __builtin_trap();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t text_bytes = 0;
    const lyracli::check_summary file = check(data, size, true, text_bytes);
    const lyracli::check_summary pipe = check(data, size, false, text_bytes);
    // Input shorter than the lookahead reads the same both ways.
    if (file.frames != pipe.frames || file.problems != pipe.problems || file.deviations != pipe.deviations ||
        file.frame_bytes != pipe.frame_bytes || file.tag_bytes != pipe.tag_bytes || file.unreadable != pipe.unreadable)
        __builtin_trap();
    (void)text_bytes;
    return 0;
}
