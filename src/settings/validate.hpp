// The settings validator: range checks of every field and the sample rate,
// then the rule set of the format that video_type selects.
#pragma once

#include <cstdint>

#include "lyraenc.h"

namespace lyra {

// A message sink that drops every message: the sink of any message a host
// gave none for (settings/checks.cpp).
int silent_sink(const char*, ...);

// Tally of failed checks for one validation. Every failed check has already
// written its message to the sink when it is recorded here. Without
// CHECK_REPORT_ALL the first failure ends the validation; with it the checks
// go on and the first failure's code is kept.
struct check_log {
    lyraenc_printf_fn sink;
    bool report_all;
    int32_t first_code = 0;

    // Records a failure with its result code; true when the caller must stop
    // and return first_code.
    bool failed(int32_t code) {
        if (first_code == 0) first_code = code;
        return !report_all;
    }
};

// Checks a settings record and a sample rate in Hz. options is a bit set of
// CHECK_SKIP_FORMAT_RULES and CHECK_REPORT_ALL; other bits are ignored.
// Every failed check writes one message through sink (which must not be null).
// Returns 0 when every check that ran passed; otherwise the code of the first
// failed general check, or when all general checks passed, the code of the
// first failed format rule.
int32_t validate_settings(lyraenc_printf_fn sink, const mpeg_a_settings& settings, int32_t video_type,
                          int32_t sample_rate, int32_t options);

} // namespace lyra
