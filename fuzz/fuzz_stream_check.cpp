// Fuzzes the stream checker of lyraenc --verify: any bytes are read as an
// MPEG-1 Layer I/II stream, with the DVD rules of the library on every
// frame's settings, and every problem, frame row and the summary formatted.
// Besides not crashing, what it reports must stay inside the input: frames
// in order and within the bytes, problems at offsets the input has.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lyracli;
    check_options o;
    int64_t frames = 0;
    size_t last_offset = 0;
    size_t text_bytes = 0;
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
    o.on_frame = [&](const stream_frame& f) {
        if (f.offset >= size || f.length < 4 || (frames > 0 && f.offset <= last_offset)) __builtin_trap();
        if (f.sblimit < 0 || f.sblimit > 32 || f.bound < 0 || f.bound > 32) __builtin_trap();
        last_offset = f.offset;
        text_bytes += verify_csv_row(frames, f).size();
        ++frames;
    };
    o.on_problem = [&](const stream_problem& p) {
        if (p.byte > size || p.frame < 0 || p.what.empty()) __builtin_trap();
        text_bytes += problem_text(p).size();
    };
    const check_summary s = check_stream(data, size, o);
    if (s.frames != frames || s.tag_bytes > size || s.frame_bytes > size) __builtin_trap();
    if (s.frames > 0)
        text_bytes += summary_text(s).size();
    else if (s.unreadable.empty())
        __builtin_trap();
    (void)text_bytes;
    return 0;
}
