// The exported settings checks: each picks its message sink afresh, answers
// a missing record itself and hands everything else to validate_settings.
#include "lyraenc.h"
#include "settings/validate.hpp"

namespace lyra {

int silent_sink(const char*, ...) {
    return 0;
}

namespace {

// The lookup's "err_printf", or the silent sink when there is no lookup or
// it has no such resource.
lyraenc_printf_fn error_sink(resource_lookup lookup) {
    if (lookup == nullptr) return &silent_sink;
    auto* sink = reinterpret_cast<lyraenc_printf_fn>(lookup("err_printf"));
    return sink != nullptr ? sink : &silent_sink;
}

// A missing record ends the check after one message, whatever the options.
int32_t check_with(lyraenc_printf_fn sink, const mpeg_a_settings* settings, int32_t video_type, int32_t sample_rate,
                   int32_t options) {
    if (settings == nullptr) {
        sink("A031:Invalid mpeg_a_settings parameter");
        return LYRAENC_FAILED;
    }
    return validate_settings(sink, *settings, video_type, sample_rate, options);
}

} // namespace
} // namespace lyra

extern "C" int32_t lyraEncChkSettings(resource_lookup lookup, const mpeg_a_settings* settings, int32_t video_type,
                                      int32_t sample_rate, int32_t options) {
    return lyra::check_with(lyra::error_sink(lookup), settings, video_type, sample_rate, options);
}

extern "C" int32_t lyraEncCheckSettings(const mpeg_a_settings* settings, int32_t video_type, int32_t sample_rate) {
    return lyra::check_with(&lyra::silent_sink, settings, video_type, sample_rate, 0);
}

extern "C" int32_t lyraEncCheckFirst(resource_lookup lookup, const mpeg_a_settings* settings, int32_t video_type,
                                     int32_t sample_rate) {
    return lyra::check_with(lyra::error_sink(lookup), settings, video_type, sample_rate, 0);
}

// No check keeps a queue of messages, so there is never a further one.
extern "C" int32_t lyraEncCheckNext(void) {
    return 0;
}

// No check stores its message text; the answer is always the same constant.
extern "C" const char* lyraEncGetLastErrString(void) {
    return "";
}
