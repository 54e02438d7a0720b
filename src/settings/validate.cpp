// General checks of the settings record: the sample rate and the range of
// every field, then the bitrate limits that depend on layer and mode.
// The half rates (16000, 22050 and 24000 Hz) pass only where no format rule
// set runs; there the half-rate bitrate table applies, which has no layer or
// mode limits, and model 1, whose tables exist for the full rates only, is
// refused.
#include "settings/validate.hpp"

#include "core/frame_geometry.hpp"
#include "settings/format_rules.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {
namespace {

// Range test on the value read as unsigned, so that a negative value fails
// every range.
constexpr bool in_range(int32_t value, uint32_t low, uint32_t high) {
    const auto v = static_cast<uint32_t>(value);
    return v >= low && v <= high;
}

constexpr bool is_bit(int32_t value) {
    return in_range(value, 0, 1);
}

constexpr const char* BITRATE_CODE_MESSAGE = "A025:Invalid audio bitrate code (%d), range is %d .. %d";

// The bitrate indices a layer and channel count can carry. Layer I needs
// 96 kbit/s (index 3) in mono and 128 kbit/s (index 4) with two channels;
// Layer II with two channels refuses 32, 48, 56 and 80 kbit/s (indices 1, 2,
// 3 and 5), and in mono refuses everything above 192 kbit/s (indices 11 to
// 14): the standard's Layer II table allows those rates only with two
// channels, and decoders refuse such streams. Any layer other than 1 is held
// to the Layer II limits, which matters only when a bad layer is reported and
// the checks go on. The comparisons are signed.
bool check_layer_bitrate(check_log& log, const mpeg_a_settings& s) {
    const bool mono = s.mode == MODE_MONO;
    const int32_t index = s.bitrate_index;
    if (s.layer == 1) {
        if (mono && index <= 2) {
            log.sink(BITRATE_CODE_MESSAGE, index, int32_t{3}, int32_t{14});
            return log.failed(CHECK_ERR_BITRATE);
        }
        if (!mono && index <= 3) {
            log.sink(BITRATE_CODE_MESSAGE, index, int32_t{4}, int32_t{14});
            return log.failed(CHECK_ERR_BITRATE);
        }
        return false;
    }
    if (mono) {
        if (index >= 11 && index <= 14) {
            log.sink(BITRATE_CODE_MESSAGE, index, int32_t{1}, int32_t{10});
            return log.failed(CHECK_ERR_BITRATE);
        }
        return false;
    }
    if (index <= 3) {
        log.sink(BITRATE_CODE_MESSAGE, index, int32_t{4}, int32_t{14});
        return log.failed(CHECK_ERR_BITRATE);
    }
    if (index == 5) {
        log.sink(BITRATE_CODE_MESSAGE, index, int32_t{6}, int32_t{14});
        return log.failed(CHECK_ERR_BITRATE);
    }
    return false;
}

// The general checks in their fixed order. Returns true when a failure ends
// the validation.
bool check_general(check_log& log, const mpeg_a_settings& s, int32_t sample_rate, bool half_rate) {
    if (sample_rate != 32000 && sample_rate != 44100 && sample_rate != 48000 && !half_rate) {
        log.sink("A021:Invalid audio sample rate (%d), should be 32000, 44100 or 48000", sample_rate);
        if (log.failed(CHECK_ERR_SAMPLE_RATE)) return true;
    }
    if (!in_range(s.mode, 0, 3)) {
        log.sink("A022:Invalid audio mode (%d), range is %d .. %d", s.mode, int32_t{0}, int32_t{3});
        if (log.failed(CHECK_ERR_MODE)) return true;
    }
    if (!in_range(s.layer, 1, 2)) {
        log.sink("A023:Invalid audio layer (%d), range is 1 .. 2", s.layer);
        if (log.failed(CHECK_ERR_LAYER)) return true;
    }
    if (!in_range(s.psych_model, 1, 2)) {
        log.sink("A024:Invalid audio psychoacoustic model (%d), range is 1 .. 2", s.psych_model);
        if (log.failed(CHECK_ERR_PSYCH_MODEL)) return true;
    } else if (half_rate && s.psych_model == 1) {
        log.sink("A024:Invalid audio psychoacoustic model (1) at %d Hz, should be 2 (or 3 through lyraEncSetParam)",
                 sample_rate);
        if (log.failed(CHECK_ERR_PSYCH_MODEL)) return true;
    }
    if (!in_range(s.bitrate_index, 1, 14)) {
        log.sink(BITRATE_CODE_MESSAGE, s.bitrate_index, int32_t{1}, int32_t{14});
        if (log.failed(CHECK_ERR_BITRATE)) return true;
    }
    if (!half_rate && check_layer_bitrate(log, s)) return true;
    if (s.emphasis != 0 && s.emphasis != 1 && s.emphasis != 3) {
        log.sink("A026:Invalid audio emphasis (%d), should be 0, 1 or 3", s.emphasis);
        if (log.failed(CHECK_ERR_EMPHASIS)) return true;
    }
    if (!is_bit(s.private_bit)) {
        log.sink("A027:Invalid audio private bit (%d), range is 0 .. 1", s.private_bit);
        if (log.failed(CHECK_ERR_PRIVATE_BIT)) return true;
    }
    if (!is_bit(s.crc)) {
        log.sink("A028:Invalid audio CRC state (%d), range is 0 .. 1", s.crc);
        if (log.failed(CHECK_ERR_CRC)) return true;
    }
    if (!is_bit(s.copyright)) {
        log.sink("A029:Invalid audio copyright setting (%d), range is 0 .. 1", s.copyright);
        if (log.failed(CHECK_ERR_COPYRIGHT)) return true;
    }
    if (!is_bit(s.original)) {
        log.sink("A030:Invalid audio original setting (%d), range is 0 .. 1", s.original);
        if (log.failed(CHECK_ERR_ORIGINAL)) return true;
    }
    return false;
}

} // namespace

int32_t validate_settings(lyraenc_printf_fn sink, const mpeg_a_settings& settings, int32_t video_type,
                          int32_t sample_rate, int32_t options) {
    // One log serves both stages: the general checks all run before the
    // first format rule, so the first code recorded is a general one whenever
    // any general check failed, and a format code only when none did.
    check_log log{sink, (options & CHECK_REPORT_ALL) != 0};
    const bool format_rules = (options & CHECK_SKIP_FORMAT_RULES) == 0 && has_format_rules(video_type);
    const bool half_rate = is_half_rate(sample_rate) && !format_rules;
    if (check_general(log, settings, sample_rate, half_rate)) return log.first_code;
    if (format_rules) check_format_rules(log, settings, video_type, sample_rate);
    return log.first_code;
}

} // namespace lyra
