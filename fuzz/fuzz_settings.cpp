// Fuzzes the settings checks with arbitrary records, video types, sample
// rates and options. The sink formats every message, so a format string
// that does not match its arguments shows up under the sanitizers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fuzz_input.hpp"
#include "lyraenc.h"

namespace {

int formatting_sink(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Every message is tagged A, three digits and a colon.
    if (n < 5 || buf[0] != 'A' || buf[4] != ':') __builtin_trap();
    return 0;
}

void* lookup(const char* name) {
    return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&formatting_sink) : nullptr;
}

int32_t small_or_any(fuzz::input& in) {
    // Mostly values near the valid ranges, sometimes anything.
    const uint8_t k = in.u8();
    if (k < 200) return static_cast<int32_t>(k % 20) - 2;
    return static_cast<int32_t>(in.u32());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::input in(data, size);
    mpeg_a_settings s;
    const int32_t video_type = small_or_any(in);
    if (in.flag()) {
        lyraEncDefaults(&s, video_type);
    } else {
        int32_t* f = &s.mode;
        for (int i = 0; i < 9; ++i)
            f[i] = small_or_any(in);
    }
    static const int32_t rates[] = {32000, 44100, 48000, 22050, 0, -1};
    const int32_t rate = in.flag() ? rates[in.below(6)] : static_cast<int32_t>(in.u32());
    const int32_t options = static_cast<int32_t>(in.u32());
    const mpeg_a_settings* record = in.below(16) == 0 ? nullptr : &s;
    const int32_t a = lyraEncChkSettings(&lookup, record, video_type, rate, options);
    const int32_t b = lyraEncCheckFirst(&lookup, record, video_type, rate);
    const int32_t c = lyraEncCheckSettings(record, video_type, rate);
    // The silent check and the reporting check agree; REPORT_ALL keeps the first general failure.
    if (b != c) __builtin_trap();
    if (!(options & (CHECK_REPORT_ALL | CHECK_SKIP_FORMAT_RULES)) && a != b) __builtin_trap();
    // General checks run first, so a general failure is the same code with or
    // without REPORT_ALL, when both checks skip the format rules alike (whether
    // they run decides whether a half rate passes the general checks).
    const int32_t first = lyraEncChkSettings(&lookup, record, video_type, rate, options & CHECK_SKIP_FORMAT_RULES);
    if (a > 0x1FFFF && a != first) __builtin_trap();
    if (!(options & CHECK_SKIP_FORMAT_RULES) && (a == 0) != (b == 0)) __builtin_trap();
    if (lyraEncCheckNext() != 0 || lyraEncGetLastErrString()[0] != '\0') __builtin_trap();
    return 0;
}
