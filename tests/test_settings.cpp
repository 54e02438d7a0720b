// Settings presets and checks: every message text and result code, the order
// in which failures are reported, and the sink each entry point uses.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lyraenc.h"
#include "settings/format_rules.hpp"
#include "settings/validate.hpp"
#include "test_host.hpp"

namespace {

using S = mpeg_a_settings;
using strings = std::vector<std::string>;

// Runs altered preset records through the settings checker and compares the returned code and the
// exact list of texts that reached the err_printf sink. make builds a record from a format's
// preset plus a few changed fields; run_check clears the recorder in test_host, calls the checker
// and collects the texts. The recorder is shared state, so it has to be reset before a call whose
// messages or lookups are examined. The table rows then go through the other entry points, and
// further tests call the format rules directly, pass a null record and compare the presets with
// values written out here.
struct change {
    // A pointer to member lets a table row name the field it changes, so one loop in make can set
    // any of them. It can point to int32_t fields only.
    int32_t S::*field;
    int32_t value;
};

// The preset of video_type with some fields changed.
S make(int32_t video_type, std::initializer_list<change> changes = {}) {
    // The record is left uninitialised because lyraEncDefaults sets its fields; the defaults tests
    // check this on records filled with garbage beforehand.
    S s;
    lyraEncDefaults(&s, video_type);
    // Changes go on top of the preset, in list order, so they have to follow the lyraEncDefaults
    // call, and a field named twice keeps the later value.
    for (const change& c : changes)
        s.*(c.field) = c.value;
    return s;
}

// Everything but err_printf answers null, so any message to another sink
// would show up as a missing one.
void* err_only_lookup(const char* name) {
    // The name is recorded before it is judged, so a request for any other sink is visible in
    // lookups even though it is refused.
    test_host::lookups().push_back(name);
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&test_host::err_sink);
    return nullptr;
}

// Plays a host that offers no sink at all. The checker must return the same codes as with one, and
// write nothing.
void* no_sink_lookup(const char* name) {
    test_host::lookups().push_back(name);
    return nullptr;
}

// Runs lyraEncChkSettings with a recording sink; returns its code and the
// messages it wrote, formatted.
struct check_result {
    // The result is held by value, so it stays valid after a later test_host::reset;
    // other_entry_points_agree relies on that when it compares a later run with an earlier one.
    int32_t code;
    strings messages;
};

// The reset comes first so that the texts belong to this call alone. The recorder is not cleared
// afterwards, which lets callers go on to examine lookups and the total number of messages. s may
// be null, and the null record test uses that.
check_result run_check(const S* s, int32_t video_type, int32_t rate, int32_t options) {
    test_host::reset();
    const int32_t code = lyraEncChkSettings(&err_only_lookup, s, video_type, rate, options);
    return {code, test_host::texts("err_printf")};
}

// True when neither of the two known option bits is set, whatever the others are. The
// unknown_option_bits row passes 0x7FFFFFFC and still counts as a run with options 0.
bool all_options_zero_like(int32_t options) {
    return (options & (CHECK_SKIP_FORMAT_RULES | CHECK_REPORT_ALL)) == 0;
}

// Its preset is the same as the VCD one: stereo, Layer II, model 2, bitrate index 11, no CRC. Rows
// built on it therefore test the general checks without a format rule joining in.
constexpr int32_t NONE = 0; // video_type without format rules
// Without this bit the checker stops at the first failure; with it the checker goes on and writes
// each failure in order. The returned code is that of the first one either way.
constexpr int32_t ALL = CHECK_REPORT_ALL;
// Leaves out the rules of the named format but not the general checks: a record with model 3 still
// fails under it, while SVCD at 48000 passes.
constexpr int32_t SKIP = CHECK_SKIP_FORMAT_RULES;

// One row is one call of lyraEncChkSettings together with all that it has to produce. Adding a row
// is enough to add a test, since the suite below takes its size and its test names from the table.
struct check_case {
    // Becomes the last part of the test name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // The fields a row does not change still count. The VCD preset has bitrate index 11, so
    // changing the mode to mono and nothing else already exceeds the Layer II mono limit of 10,
    // and vcd_mono expects the general bitrate code, not one of VCD's own.
    S settings;
    // Selects the format rules. It is passed beside the record, which has no field for it, so a
    // row has to give the type twice: once to make for the preset and once here for the check.
    int32_t video_type;
    // Also no part of the record. 32000, 44100 and 48000 pass the general check for each type;
    // 16000, 22050 and 24000 pass it only where no format rule set runs, that is for an unlisted
    // type or with SKIP.
    int32_t rate;
    // With 0 a row expects at most one message. A row that expects several has to set ALL, and the
    // format rules run after a general failure only in that case.
    int32_t options;
    // The code of the first message, also when several are written. general_codes_first_wins sets
    // original before psych_model in its change list, yet expects the psychoacoustic code, because
    // the order of the checks decides and not that of the changes.
    int32_t code;
    // The texts in the order they are written, with their numbers already filled in. The list is
    // empty exactly in the rows whose code is 0.
    strings messages;
};

// clang-format off
const std::vector<check_case>& check_cases() {
    // The table is built on the first call, so it is ready whenever the suite asks for its size or
    // for a name. As an example of a row, index_0_twice sets index 0 under ALL: the range test 1
    // .. 14 fails first, then the two-channel Layer II rule fails with 4 .. 14, which gives two
    // A025 texts. The row index_0_once makes the same record without ALL and stops after the first
    // text. Both return CHECK_ERR_BITRATE.
    static const std::vector<check_case> cases = {
        // General checks, one failure each.
        {"rate_11025", make(NONE), NONE, 11025, 0, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000"}},
        {"rate_8000", make(NONE), NONE, 8000, 0, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (8000), should be 32000, 44100 or 48000"}},
        {"rate_negative", make(NONE), NONE, -48000, 0, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (-48000), should be 32000, 44100 or 48000"}},
        {"rate_32000", make(NONE), NONE, 32000, 0, 0, {}},
        {"mode_4", make(NONE, {{&S::mode, 4}}), NONE, 44100, 0, CHECK_ERR_MODE,
         {"A022:Invalid audio mode (4), range is 0 .. 3"}},
        {"mode_negative", make(NONE, {{&S::mode, -1}}), NONE, 44100, 0, CHECK_ERR_MODE,
         {"A022:Invalid audio mode (-1), range is 0 .. 3"}},
        {"mode_int_min", make(NONE, {{&S::mode, INT32_MIN}}), NONE, 44100, 0, CHECK_ERR_MODE,
         {"A022:Invalid audio mode (-2147483648), range is 0 .. 3"}},
        {"layer_3", make(NONE, {{&S::layer, 3}}), NONE, 44100, 0, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (3), range is 1 .. 2"}},
        {"layer_0", make(NONE, {{&S::layer, 0}}), NONE, 44100, 0, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (0), range is 1 .. 2"}},
        {"layer_negative", make(NONE, {{&S::layer, -2}}), NONE, 44100, 0, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (-2), range is 1 .. 2"}},
        {"psych_0", make(NONE, {{&S::psych_model, 0}}), NONE, 44100, 0, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (0), range is 1 .. 2"}},
        {"psych_3", make(NONE, {{&S::psych_model, 3}}), NONE, 44100, 0, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (3), range is 1 .. 2"}},
        {"psych_1", make(NONE, {{&S::psych_model, 1}}), NONE, 44100, 0, 0, {}},
        {"index_0", make(NONE, {{&S::bitrate_index, 0}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (0), range is 1 .. 14"}},
        {"index_15", make(NONE, {{&S::bitrate_index, 15}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (15), range is 1 .. 14"}},
        {"index_negative_mono", make(NONE, {{&S::bitrate_index, -1}, {&S::mode, 3}}), NONE, 44100, 0,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (-1), range is 1 .. 14"}},
        {"index_14", make(NONE, {{&S::bitrate_index, 14}}), NONE, 44100, 0, 0, {}},

        // The layer and mode bitrate rule.
        {"l1_mono_2", make(NONE, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 2}}), NONE, 44100, 0,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (2), range is 3 .. 14"}},
        {"l1_mono_3", make(NONE, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 3}}), NONE, 44100, 0, 0, {}},
        {"l1_stereo_3", make(NONE, {{&S::layer, 1}, {&S::bitrate_index, 3}}), NONE, 44100, 0,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (3), range is 4 .. 14"}},
        {"l1_dual_1", make(NONE, {{&S::layer, 1}, {&S::mode, 2}, {&S::bitrate_index, 1}}), NONE, 44100, 0,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (1), range is 4 .. 14"}},
        {"l1_stereo_4", make(NONE, {{&S::layer, 1}, {&S::bitrate_index, 4}}), NONE, 44100, 0, 0, {}},
        {"l1_stereo_5", make(NONE, {{&S::layer, 1}, {&S::bitrate_index, 5}}), NONE, 44100, 0, 0, {}},
        {"l2_stereo_3", make(NONE, {{&S::bitrate_index, 3}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (3), range is 4 .. 14"}},
        {"l2_stereo_4", make(NONE, {{&S::bitrate_index, 4}}), NONE, 44100, 0, 0, {}},
        {"l2_stereo_5", make(NONE, {{&S::bitrate_index, 5}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (5), range is 6 .. 14"}},
        {"l2_joint_5", make(NONE, {{&S::mode, 1}, {&S::bitrate_index, 5}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (5), range is 6 .. 14"}},
        {"l2_dual_1", make(NONE, {{&S::mode, 2}, {&S::bitrate_index, 1}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (1), range is 4 .. 14"}},
        {"l2_stereo_6", make(NONE, {{&S::bitrate_index, 6}}), NONE, 44100, 0, 0, {}},
        {"l2_mono_1", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 1}}), NONE, 44100, 0, 0, {}},
        {"l2_mono_5", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 5}}), NONE, 44100, 0, 0, {}},
        // Layer II mono stops at 192 kbit/s (index 10); Layer I mono goes to the top.
        {"l2_mono_10", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 10}}), NONE, 44100, 0, 0, {}},
        {"l2_mono_11", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 11}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (11), range is 1 .. 10"}},
        {"l2_mono_12", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 12}}), NONE, 32000, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (12), range is 1 .. 10"}},
        {"l2_mono_13", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 13}}), NONE, 48000, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (13), range is 1 .. 10"}},
        {"l2_mono_14", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 14}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (14), range is 1 .. 10"}},
        {"l2_mono_14_skip", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 14}}), NONE, 44100, SKIP,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (14), range is 1 .. 10"}},
        {"l2_mono_15_all", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 15}}), NONE, 44100, ALL,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (15), range is 1 .. 14"}},
        {"l1_mono_14", make(NONE, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 14}}), NONE, 44100, 0, 0, {}},
        {"l1_mono_11", make(NONE, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 11}}), NONE, 48000, 0, 0, {}},
        // The mono rule comes at the place of the two-channel ones: after the
        // range test, before the emphasis.
        {"l2_mono_11_order_all", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 11}, {&S::psych_model, 0},
                                              {&S::emphasis, 2}}), NONE, 44100, ALL, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (0), range is 1 .. 2",
          "A025:Invalid audio bitrate code (11), range is 1 .. 10",
          "A026:Invalid audio emphasis (2), should be 0, 1 or 3"}},
        {"l2_mono_11_stops_first", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 11}, {&S::emphasis, 2}}), NONE,
         44100, 0, CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (11), range is 1 .. 10"}},
        {"layer3_mono_12_all", make(NONE, {{&S::layer, 3}, {&S::mode, 3}, {&S::bitrate_index, 12}}), NONE, 44100, ALL,
         CHECK_ERR_LAYER, {"A023:Invalid audio layer (3), range is 1 .. 2",
                           "A025:Invalid audio bitrate code (12), range is 1 .. 10"}},

        // Emphasis and the flags.
        {"emphasis_2", make(NONE, {{&S::emphasis, 2}}), NONE, 44100, 0, CHECK_ERR_EMPHASIS,
         {"A026:Invalid audio emphasis (2), should be 0, 1 or 3"}},
        {"emphasis_4", make(NONE, {{&S::emphasis, 4}}), NONE, 44100, 0, CHECK_ERR_EMPHASIS,
         {"A026:Invalid audio emphasis (4), should be 0, 1 or 3"}},
        {"emphasis_negative", make(NONE, {{&S::emphasis, -1}}), NONE, 44100, 0, CHECK_ERR_EMPHASIS,
         {"A026:Invalid audio emphasis (-1), should be 0, 1 or 3"}},
        {"emphasis_1", make(NONE, {{&S::emphasis, 1}}), NONE, 44100, 0, 0, {}},
        {"emphasis_3", make(NONE, {{&S::emphasis, 3}}), NONE, 44100, 0, 0, {}},
        {"private_2", make(NONE, {{&S::private_bit, 2}}), NONE, 44100, 0, CHECK_ERR_PRIVATE_BIT,
         {"A027:Invalid audio private bit (2), range is 0 .. 1"}},
        {"private_negative", make(NONE, {{&S::private_bit, -1}}), NONE, 44100, 0, CHECK_ERR_PRIVATE_BIT,
         {"A027:Invalid audio private bit (-1), range is 0 .. 1"}},
        {"crc_2", make(NONE, {{&S::crc, 2}}), NONE, 44100, 0, CHECK_ERR_CRC,
         {"A028:Invalid audio CRC state (2), range is 0 .. 1"}},
        {"crc_negative", make(NONE, {{&S::crc, -1}}), NONE, 44100, 0, CHECK_ERR_CRC,
         {"A028:Invalid audio CRC state (-1), range is 0 .. 1"}},
        {"copyright_negative", make(NONE, {{&S::copyright, -1}}), NONE, 44100, 0, CHECK_ERR_COPYRIGHT,
         {"A029:Invalid audio copyright setting (-1), range is 0 .. 1"}},
        {"copyright_2", make(NONE, {{&S::copyright, 2}}), NONE, 44100, 0, CHECK_ERR_COPYRIGHT,
         {"A029:Invalid audio copyright setting (2), range is 0 .. 1"}},
        {"original_2", make(NONE, {{&S::original, 2}}), NONE, 44100, 0, CHECK_ERR_ORIGINAL,
         {"A030:Invalid audio original setting (2), range is 0 .. 1"}},
        {"flags_all_1", make(NONE, {{&S::private_bit, 1}, {&S::crc, 1}, {&S::copyright, 1}, {&S::original, 1}}),
         NONE, 44100, 0, 0, {}},

        // Order without CHECK_REPORT_ALL: only the first failure is reported.
        {"first_of_many", make(NONE, {{&S::psych_model, 9}, {&S::crc, 5}}), NONE, 11025, 0,
         CHECK_ERR_SAMPLE_RATE, {"A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000"}},
        {"rate_layer3", make(NONE, {{&S::layer, 3}}), NONE, 11025, 0, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000"}},
        {"rate_layer3_all", make(NONE, {{&S::layer, 3}}), NONE, 11025, ALL, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000",
          "A023:Invalid audio layer (3), range is 1 .. 2"}},
        {"index_0_once", make(NONE, {{&S::bitrate_index, 0}}), NONE, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (0), range is 1 .. 14"}},
        {"index_0_twice", make(NONE, {{&S::bitrate_index, 0}}), NONE, 44100, ALL, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (0), range is 1 .. 14",
          "A025:Invalid audio bitrate code (0), range is 4 .. 14"}},
        {"layer3_index_5_all", make(NONE, {{&S::layer, 3}, {&S::bitrate_index, 5}}), NONE, 44100, ALL,
         CHECK_ERR_LAYER, {"A023:Invalid audio layer (3), range is 1 .. 2",
                           "A025:Invalid audio bitrate code (5), range is 6 .. 14"}},
        {"every_general_all",
         make(NONE, {{&S::mode, 7}, {&S::layer, 3}, {&S::psych_model, 0}, {&S::bitrate_index, 0}, {&S::emphasis, 2},
                     {&S::private_bit, 2}, {&S::crc, 2}, {&S::copyright, 2}, {&S::original, 2}}),
         NONE, 11025, ALL, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (11025), should be 32000, 44100 or 48000",
          "A022:Invalid audio mode (7), range is 0 .. 3",
          "A023:Invalid audio layer (3), range is 1 .. 2",
          "A024:Invalid audio psychoacoustic model (0), range is 1 .. 2",
          "A025:Invalid audio bitrate code (0), range is 1 .. 14",
          "A025:Invalid audio bitrate code (0), range is 4 .. 14",
          "A026:Invalid audio emphasis (2), should be 0, 1 or 3",
          "A027:Invalid audio private bit (2), range is 0 .. 1",
          "A028:Invalid audio CRC state (2), range is 0 .. 1",
          "A029:Invalid audio copyright setting (2), range is 0 .. 1",
          "A030:Invalid audio original setting (2), range is 0 .. 1"}},
        {"general_codes_first_wins", make(NONE, {{&S::original, 2}, {&S::psych_model, 5}}), NONE, 44100, ALL,
         CHECK_ERR_PSYCH_MODEL, {"A024:Invalid audio psychoacoustic model (5), range is 1 .. 2",
                                 "A030:Invalid audio original setting (2), range is 0 .. 1"}},

        // The half rates where no format rule set runs: the half-rate bitrate
        // table without layer or mode limits; model 1 refused.
        {"half_22050", make(NONE), NONE, 22050, 0, 0, {}},
        {"half_24000", make(NONE), NONE, 24000, 0, 0, {}},
        {"half_16000", make(NONE), NONE, 16000, 0, 0, {}},
        {"half_unlisted_type", make(2), 2, 24000, 0, 0, {}},
        {"half_dvd_rules_skipped", make(4), 4, 22050, SKIP, 0, {}},
        {"half_l2_mono_index_14", make(NONE, {{&S::mode, 3}, {&S::bitrate_index, 14}}), NONE, 24000, 0, 0, {}},
        {"half_l2_stereo_index_1", make(NONE, {{&S::bitrate_index, 1}}), NONE, 16000, 0, 0, {}},
        {"half_l1_stereo_index_1", make(NONE, {{&S::layer, 1}, {&S::bitrate_index, 1}}), NONE, 22050, 0, 0, {}},
        {"half_l1_mono_index_1", make(NONE, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 1}}), NONE, 16000,
         0, 0, {}},
        {"half_layer3", make(NONE, {{&S::layer, 3}}), NONE, 22050, 0, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (3), range is 1 .. 2"}},
        {"half_index_0_once_all", make(NONE, {{&S::bitrate_index, 0}}), NONE, 22050, ALL, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (0), range is 1 .. 14"}},
        {"half_index_15", make(NONE, {{&S::bitrate_index, 15}}), NONE, 24000, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (15), range is 1 .. 14"}},
        {"half_model1", make(NONE, {{&S::psych_model, 1}}), NONE, 24000, 0, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (1) at 24000 Hz, should be 2 (or 3 through lyraEncSetParam)"}},
        {"half_model1_skip", make(4, {{&S::psych_model, 1}}), 4, 16000, SKIP, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (1) at 16000 Hz, should be 2 (or 3 through lyraEncSetParam)"}},
        {"half_model0", make(NONE, {{&S::psych_model, 0}}), NONE, 22050, 0, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (0), range is 1 .. 2"}},
        // A format named: as before, the general sample-rate refusal, then
        // under CHECK_REPORT_ALL the format's own rules.
        {"half_vcd", make(1), 1, 22050, 0, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (22050), should be 32000, 44100 or 48000"}},
        {"half_dvd_all", make(4), 4, 24000, ALL, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (24000), should be 32000, 44100 or 48000",
          "A020:Invalid audio sample rate (24000) for DVD, should be 48000"}},
        {"half_dvb_mono_all", make(8, {{&S::mode, 3}, {&S::psych_model, 1}}), 8, 16000, ALL, CHECK_ERR_SAMPLE_RATE,
         {"A021:Invalid audio sample rate (16000), should be 32000, 44100 or 48000",
          "A025:Invalid audio bitrate code (11), range is 1 .. 10"}},

        // VCD.
        {"vcd_layer1", make(1, {{&S::layer, 1}}), 1, 44100, 0, CHECK_ERR_VCD_LAYER,
         {"A003:Invalid audio layer (1) for VCD, should be 2"}},
        {"vcd_joint", make(1, {{&S::mode, 1}}), 1, 44100, 0, CHECK_ERR_VCD_MODE,
         {"A004:Invalid audio mode for VCD, should be stereo or mono"}},
        {"vcd_dual", make(1, {{&S::mode, 2}}), 1, 44100, 0, CHECK_ERR_VCD_MODE,
         {"A004:Invalid audio mode for VCD, should be stereo or mono"}},
        // VCD's one bitrate, 224 kbit/s, has no Layer II mono form.
        {"vcd_mono", make(1, {{&S::mode, 3}}), 1, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (11), range is 1 .. 10"}},
        {"vcd_mono_192_all", make(1, {{&S::mode, 3}, {&S::bitrate_index, 10}}), 1, 44100, ALL, CHECK_ERR_VCD_BITRATE,
         {"A005:Invalid audio bitrate (192 kbps) for VCD, should be 224 kbps"}},
        {"vcd_192", make(1, {{&S::bitrate_index, 10}}), 1, 44100, 0, CHECK_ERR_VCD_BITRATE,
         {"A005:Invalid audio bitrate (192 kbps) for VCD, should be 224 kbps"}},
        {"vcd_48000", make(1), 1, 48000, 0, CHECK_ERR_VCD_SAMPLE_RATE,
         {"A006:Invalid audio sample rate (48000) for VCD, should be 44100"}},
        {"vcd_all", make(1, {{&S::layer, 1}, {&S::mode, 1}, {&S::bitrate_index, 12}}), 1, 32000, ALL,
         CHECK_ERR_VCD_LAYER, {"A003:Invalid audio layer (1) for VCD, should be 2",
                               "A004:Invalid audio mode for VCD, should be stereo or mono",
                               "A005:Invalid audio bitrate (384 kbps) for VCD, should be 224 kbps",
                               "A006:Invalid audio sample rate (32000) for VCD, should be 44100"}},

        // SVCD.
        {"svcd_layer1", make(3, {{&S::layer, 1}}), 3, 44100, 0, CHECK_ERR_SVCD_LAYER,
         {"A007:Invalid audio layer (1) for SVCD, should be 2"}},
        {"svcd_no_crc", make(3, {{&S::crc, 0}}), 3, 44100, 0, CHECK_ERR_SVCD_CRC,
         {"A008:Invalid audio CRC state (disabled) for SVCD, should be enabled"}},
        {"svcd_emphasis", make(3, {{&S::emphasis, 1}}), 3, 44100, 0, CHECK_ERR_SVCD_EMPHASIS,
         {"A009:Invalid audio emphasis for SVCD, should be none"}},
        {"svcd_mono_224", make(3, {{&S::mode, 3}}), 3, 44100, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (11), range is 1 .. 10"}},
        {"svcd_mono_224_all", make(3, {{&S::mode, 3}, {&S::crc, 0}, {&S::emphasis, 1}}), 3, 48000, ALL,
         CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (11), range is 1 .. 10",
          "A008:Invalid audio CRC state (disabled) for SVCD, should be enabled",
          "A009:Invalid audio emphasis for SVCD, should be none",
          "A010:Invalid mono audio bitrate (224 kbps) for SVCD, range is 32 kbps .. 192 kbps",
          "A012:Invalid audio sample rate (48000) for SVCD, should be 44100"}},
        {"svcd_mono_32", make(3, {{&S::mode, 3}, {&S::bitrate_index, 1}}), 3, 44100, 0, 0, {}},
        {"svcd_mono_192", make(3, {{&S::mode, 3}, {&S::bitrate_index, 10}}), 3, 44100, 0, 0, {}},
        {"svcd_stereo_64", make(3, {{&S::bitrate_index, 4}}), 3, 44100, 0, 0, {}},
        {"svcd_stereo_384", make(3, {{&S::bitrate_index, 14}}), 3, 44100, 0, 0, {}},
        {"svcd_stereo_56_all", make(3, {{&S::bitrate_index, 3}}), 3, 44100, ALL, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (3), range is 4 .. 14",
          "A011:Invalid audio bitrate (56 kbps) for SVCD, range is 64 kbps .. 384 kbps"}},
        {"svcd_48000", make(3), 3, 48000, 0, CHECK_ERR_SVCD_SAMPLE_RATE,
         {"A012:Invalid audio sample rate (48000) for SVCD, should be 44100"}},
        {"svcd_layer1_no_crc", make(3, {{&S::layer, 1}, {&S::crc, 0}}), 3, 44100, 0, CHECK_ERR_SVCD_LAYER,
         {"A007:Invalid audio layer (1) for SVCD, should be 2"}},
        {"svcd_layer1_no_crc_all", make(3, {{&S::layer, 1}, {&S::crc, 0}}), 3, 44100, ALL, CHECK_ERR_SVCD_LAYER,
         {"A007:Invalid audio layer (1) for SVCD, should be 2",
          "A008:Invalid audio CRC state (disabled) for SVCD, should be enabled"}},
        {"svcd_skip_48000", make(3), 3, 48000, SKIP, 0, {}},
        {"svcd_skip_all_48000", make(3), 3, 48000, SKIP | ALL, 0, {}},

        // DVD and its variants.
        {"dvd_layer1", make(4, {{&S::layer, 1}}), 4, 48000, 0, CHECK_ERR_DVD_LAYER,
         {"A013:Invalid audio layer (1) for DVD, should be 2"}},
        {"dvd_no_crc", make(4, {{&S::crc, 0}}), 4, 48000, 0, CHECK_ERR_DVD_CRC,
         {"A014:Invalid audio CRC state (disabled) for DVD, should be enabled"}},
        {"dvd_emphasis", make(4, {{&S::emphasis, 3}}), 4, 48000, 0, CHECK_ERR_DVD_EMPHASIS,
         {"A015:Invalid audio emphasis for DVD, should be none"}},
        {"dvd_private", make(4, {{&S::private_bit, 1}}), 4, 48000, 0, CHECK_ERR_DVD_PRIVATE_BIT,
         {"A016:Invalid private bit setting (1) for DVD, should be 0"}},
        {"dvd_dual", make(4, {{&S::mode, 2}}), 4, 48000, 0, CHECK_ERR_DVD_MODE,
         {"A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono"}},
        {"dvd_b_dual", make(13, {{&S::mode, 2}}), 13, 48000, 0, CHECK_ERR_DVD_MODE,
         {"A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono"}},
        {"dvd_c_dual", make(14, {{&S::mode, 2}}), 14, 48000, 0, 0, {}},
        {"dvd_d_dual", make(15, {{&S::mode, 2}}), 15, 48000, 0, 0, {}},
        {"dvd_joint", make(4, {{&S::mode, 1}}), 4, 48000, 0, 0, {}},
        {"dvd_mono_224", make(4, {{&S::mode, 3}}), 4, 48000, 0, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (11), range is 1 .. 10"}},
        {"dvd_mono_56", make(4, {{&S::mode, 3}, {&S::bitrate_index, 3}}), 4, 48000, 0, CHECK_ERR_DVD_BITRATE,
         {"A017:Invalid mono audio bitrate (56 kbps) for DVD, range is 64 kbps .. 192 kbps"}},
        {"dvd_mono_64", make(4, {{&S::mode, 3}, {&S::bitrate_index, 4}}), 4, 48000, 0, 0, {}},
        {"dvd_mono_192", make(4, {{&S::mode, 3}, {&S::bitrate_index, 10}}), 4, 48000, 0, 0, {}},
        {"dvd_44100", make(4), 4, 44100, 0, CHECK_ERR_DVD_SAMPLE_RATE,
         {"A020:Invalid audio sample rate (44100) for DVD, should be 48000"}},
        // Rule 5 tests one branch only: dual channel under 4 reports the mode
        // and no bitrate; under 14 dual channel reaches the bitrate limit.
        {"dvd_dual_32_all", make(4, {{&S::mode, 2}, {&S::bitrate_index, 1}}), 4, 48000, ALL, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (1), range is 4 .. 14",
          "A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono"}},
        {"dvd_c_dual_32_all", make(14, {{&S::mode, 2}, {&S::bitrate_index, 1}}), 14, 48000, ALL,
         CHECK_ERR_BITRATE, {"A025:Invalid audio bitrate code (1), range is 4 .. 14",
                             "A019:Invalid audio bitrate (32 kbps) for DVD, range is 64 kbps .. 384 kbps"}},
        {"dvd_d_stereo_56_all", make(15, {{&S::bitrate_index, 3}}), 15, 48000, ALL, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (3), range is 4 .. 14",
          "A019:Invalid audio bitrate (56 kbps) for DVD, range is 64 kbps .. 384 kbps"}},
        {"dvd_all", make(13, {{&S::crc, 0}, {&S::emphasis, 1}, {&S::private_bit, 1}, {&S::mode, 3}}), 13, 32000,
         ALL, CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (11), range is 1 .. 10",
          "A014:Invalid audio CRC state (disabled) for DVD, should be enabled",
          "A015:Invalid audio emphasis for DVD, should be none",
          "A016:Invalid private bit setting (1) for DVD, should be 0",
          "A017:Invalid mono audio bitrate (224 kbps) for DVD, range is 64 kbps .. 192 kbps",
          "A020:Invalid audio sample rate (32000) for DVD, should be 48000"}},

        // DVB: either layer, any rate, any bitrate.
        {"dvb_layer3_all", make(8, {{&S::layer, 3}}), 8, 32000, ALL, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (3), range is 1 .. 2",
          "A032:Invalid audio layer (3) for DVB, should be 1 or 2"}},
        {"dvb_no_crc", make(8, {{&S::crc, 0}}), 8, 44100, 0, CHECK_ERR_DVB_CRC,
         {"A033:Invalid audio CRC state (disabled) for DVB, should be enabled"}},
        {"dvb_emphasis", make(8, {{&S::emphasis, 1}}), 8, 48000, 0, CHECK_ERR_DVB_EMPHASIS,
         {"A034:Invalid audio emphasis for DVB, should be none"}},
        {"dvb_layer1_mono_96", make(8, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 3}}), 8, 32000, 0, 0, {}},

        // MicroMV.
        {"micromv_layer1", make(9, {{&S::layer, 1}}), 9, 48000, 0, CHECK_ERR_MICROMV_LAYER,
         {"A035:Invalid audio layer (1) for MicroMV, should be 2"}},
        {"micromv_no_crc", make(9, {{&S::crc, 0}}), 9, 48000, 0, CHECK_ERR_MICROMV_CRC,
         {"A036:Invalid audio CRC state (disabled) for MicroMV, should be enabled"}},
        {"micromv_emphasis", make(9, {{&S::emphasis, 1}}), 9, 48000, 0, CHECK_ERR_MICROMV_EMPHASIS,
         {"A037:Invalid audio emphasis for MicroMV, should be none"}},
        {"micromv_44100", make(9), 9, 44100, 0, CHECK_ERR_MICROMV_SAMPLE_RATE,
         {"A038:Invalid audio sample rate (44100) for MicroMV, should be 48000"}},
        {"micromv_224", make(9, {{&S::bitrate_index, 11}}), 9, 48000, 0, CHECK_ERR_MICROMV_BITRATE,
         {"A039:Invalid audio bitrate (224 kbps) for MicroMV, should be 256 kbps"}},
        {"micromv_rate_before_bitrate_all", make(9, {{&S::bitrate_index, 13}}), 9, 32000, ALL,
         CHECK_ERR_MICROMV_SAMPLE_RATE,
         {"A038:Invalid audio sample rate (32000) for MicroMV, should be 48000",
          "A039:Invalid audio bitrate (320 kbps) for MicroMV, should be 256 kbps"}},

        // DVHS: the refused bitrates are those of Layer II only.
        {"dvhs_layer3_all", make(10, {{&S::layer, 3}}), 10, 44100, ALL, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (3), range is 1 .. 2",
          "A040:Invalid audio layer (3) for DVHS, should be 1 or 2"}},
        {"dvhs_no_crc", make(10, {{&S::crc, 0}}), 10, 44100, 0, CHECK_ERR_DVHS_CRC,
         {"A041:Invalid audio CRC state (disabled) for DVHS, should be enabled"}},
        {"dvhs_emphasis", make(10, {{&S::emphasis, 3}}), 10, 32000, 0, CHECK_ERR_DVHS_EMPHASIS,
         {"A042:Invalid audio emphasis for DVHS, should be none"}},
        {"dvhs_l1_mono_3", make(10, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 3}}), 10, 48000, 0, 0, {}},
        {"dvhs_l1_stereo_7", make(10, {{&S::layer, 1}, {&S::bitrate_index, 7}}), 10, 48000, 0, 0, {}},
        {"dvhs_l2_mono_2", make(10, {{&S::mode, 3}, {&S::bitrate_index, 2}}), 10, 48000, 0, CHECK_ERR_DVHS_BITRATE,
         {"A043:Invalid audio bitrate (48 kbps) for DVHS, must not be 48, 56, 80 or 112 kbps"}},
        {"dvhs_l2_mono_3", make(10, {{&S::mode, 3}, {&S::bitrate_index, 3}}), 10, 48000, 0, CHECK_ERR_DVHS_BITRATE,
         {"A043:Invalid audio bitrate (56 kbps) for DVHS, must not be 48, 56, 80 or 112 kbps"}},
        {"dvhs_l2_mono_5", make(10, {{&S::mode, 3}, {&S::bitrate_index, 5}}), 10, 48000, 0, CHECK_ERR_DVHS_BITRATE,
         {"A043:Invalid audio bitrate (80 kbps) for DVHS, must not be 48, 56, 80 or 112 kbps"}},
        {"dvhs_l2_stereo_7", make(10, {{&S::bitrate_index, 7}}), 10, 44100, 0, CHECK_ERR_DVHS_BITRATE,
         {"A043:Invalid audio bitrate (112 kbps) for DVHS, must not be 48, 56, 80 or 112 kbps"}},
        {"dvhs_l2_mono_1", make(10, {{&S::mode, 3}, {&S::bitrate_index, 1}}), 10, 48000, 0, 0, {}},
        {"dvhs_l2_mono_4", make(10, {{&S::mode, 3}, {&S::bitrate_index, 4}}), 10, 48000, 0, 0, {}},
        {"dvhs_l2_stereo_6", make(10, {{&S::bitrate_index, 6}}), 10, 48000, 0, 0, {}},

        // HDV and its variant.
        {"hdv_layer1", make(18, {{&S::layer, 1}}), 18, 48000, 0, CHECK_ERR_HDV_LAYER,
         {"A044:Invalid audio layer (1) for HDV, should be 2"}},
        {"hdv_no_crc", make(18, {{&S::crc, 0}}), 18, 48000, 0, CHECK_ERR_HDV_CRC,
         {"A045:Invalid audio CRC state (disabled) for HDV, should be enabled"}},
        {"hdv_emphasis", make(19, {{&S::emphasis, 1}}), 19, 48000, 0, CHECK_ERR_HDV_EMPHASIS,
         {"A046:Invalid audio emphasis for HDV, should be none"}},
        {"hdv_32000", make(18), 18, 32000, 0, CHECK_ERR_HDV_SAMPLE_RATE,
         {"A047:Invalid audio sample rate (32000) for HDV, should be 48000"}},
        {"hdv_320", make(19, {{&S::bitrate_index, 13}}), 19, 48000, 0, CHECK_ERR_HDV_BITRATE,
         {"A048:Invalid audio bitrate (320 kbps) for HDV, should be 384 kbps"}},
        // Bitrates are printed for the record's own layer: Layer I index 13 is 416 kbit/s.
        {"hdv_all_layer1", make(18, {{&S::layer, 1}, {&S::crc, 0}, {&S::emphasis, 1}, {&S::bitrate_index, 13}}),
         18, 44100, ALL, CHECK_ERR_HDV_LAYER,
         {"A044:Invalid audio layer (1) for HDV, should be 2",
          "A045:Invalid audio CRC state (disabled) for HDV, should be enabled",
          "A046:Invalid audio emphasis for HDV, should be none",
          "A047:Invalid audio sample rate (44100) for HDV, should be 48000",
          "A048:Invalid audio bitrate (416 kbps) for HDV, should be 384 kbps"}},

        // General and format failures together: the general code is returned.
        {"general_then_format_all", make(1, {{&S::psych_model, 3}}), 1, 48000, ALL, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (3), range is 1 .. 2",
          "A006:Invalid audio sample rate (48000) for VCD, should be 44100"}},
        {"general_then_format_first", make(1, {{&S::psych_model, 3}}), 1, 48000, 0, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (3), range is 1 .. 2"}},
        {"general_format_skip_all", make(1, {{&S::psych_model, 3}}), 1, 48000, SKIP | ALL, CHECK_ERR_PSYCH_MODEL,
         {"A024:Invalid audio psychoacoustic model (3), range is 1 .. 2"}},
        {"vcd_layer3_all", make(1, {{&S::layer, 3}}), 1, 44100, ALL, CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (3), range is 1 .. 2",
          "A003:Invalid audio layer (3) for VCD, should be 2"}},
        // A layer and index that failed their general checks have no entry in
        // the bitrate table: 0 kbit/s is printed.
        {"vcd_layer3_index_15_all", make(1, {{&S::layer, 3}, {&S::bitrate_index, 15}}), 1, 44100, ALL,
         CHECK_ERR_LAYER,
         {"A023:Invalid audio layer (3), range is 1 .. 2",
          "A025:Invalid audio bitrate code (15), range is 1 .. 14",
          "A003:Invalid audio layer (3) for VCD, should be 2",
          "A005:Invalid audio bitrate (0 kbps) for VCD, should be 224 kbps"}},
        {"micromv_index_neg_all", make(9, {{&S::bitrate_index, -7}, {&S::mode, 3}}), 9, 48000, ALL,
         CHECK_ERR_BITRATE,
         {"A025:Invalid audio bitrate code (-7), range is 1 .. 14",
          "A039:Invalid audio bitrate (0 kbps) for MicroMV, should be 256 kbps"}},

        // Option bits other than the two known ones are ignored.
        {"unknown_option_bits", make(3), 3, 48000, 0x7FFFFFFC, CHECK_ERR_SVCD_SAMPLE_RATE,
         {"A012:Invalid audio sample rate (48000) for SVCD, should be 44100"}},
    };
    // The static lives until the program ends, so the references that the tests take to single
    // rows stay valid.
    return cases;
}
// clang-format on

class settings_check : public testing::TestWithParam<size_t> {};

TEST_P(settings_check, chk_settings_writes_exact_messages_and_code) {
    // The parameter is the row's position, not the row itself, so the suite can be declared with a
    // plain range of numbers.
    const check_case& c = check_cases()[GetParam()];
    // The row's own options are used here, so this is the test that covers ALL and SKIP in full.
    const check_result r = run_check(&c.settings, c.video_type, c.rate, c.options);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.messages, c.messages);
    // Only the one sink was asked for, and nothing else received a message.
    EXPECT_EQ(test_host::lookups(), strings{"err_printf"});
    // messages counts what arrived at any sink and r.messages what arrived at err_printf. Equal
    // sizes mean no text went elsewhere.
    EXPECT_EQ(test_host::messages().size(), r.messages.size());
}

// The other entry points agree with lyraEncChkSettings: CheckFirst is it with
// options 0; CheckSettings is it with options 0 and a silent sink.
TEST_P(settings_check, other_entry_points_agree) {
    const check_case& c = check_cases()[GetParam()];
    // The row's own code cannot serve as the reference, because its options may differ from 0.
    // svcd_skip_48000 expects 0 under SKIP, for instance, while the same record checked with
    // options 0 fails on SVCD's sample rate.
    const check_result first = run_check(&c.settings, c.video_type, c.rate, 0);

    // Clears the texts of the reference run, which would otherwise be counted again with those of
    // lyraEncCheckFirst.
    test_host::reset();
    EXPECT_EQ(lyraEncCheckFirst(&err_only_lookup, &c.settings, c.video_type, c.rate), first.code);
    EXPECT_EQ(test_host::texts("err_printf"), first.messages);

    // This entry point takes no lookup function. The reset makes the two empty lists below prove
    // that it neither asked for a sink nor wrote to one.
    test_host::reset();
    EXPECT_EQ(lyraEncCheckSettings(&c.settings, c.video_type, c.rate), first.code);
    EXPECT_TRUE(test_host::messages().empty());
    EXPECT_TRUE(test_host::lookups().empty());

    // A null lookup, or one that has no err_printf, changes nothing but the silence.
    test_host::reset();
    // Here the row's options apply again, so the code must be the row's own. It has to come out
    // the same with a null lookup, with a lookup that finds nothing, and with the recording sink
    // of the test above.
    EXPECT_EQ(lyraEncChkSettings(nullptr, &c.settings, c.video_type, c.rate, c.options), c.code);
    EXPECT_EQ(lyraEncChkSettings(&no_sink_lookup, &c.settings, c.video_type, c.rate, c.options), c.code);
    // One check covers both calls, as there is no reset between them. lookups is left out here
    // because no_sink_lookup records the names it refuses.
    EXPECT_TRUE(test_host::messages().empty());

    // For rows without a known option bit the reference run and the row describe the same call, so
    // code and texts must match the table too. This ties the comparisons above to literal values
    // instead of to another run alone.
    if (all_options_zero_like(c.options)) {
        EXPECT_EQ(first.code, c.code);
        EXPECT_EQ(first.messages, c.messages);
    }
}

// The range is half open, so it yields each valid position of the table from 0 on.
INSTANTIATE_TEST_SUITE_P(cases, settings_check, testing::Range<size_t>(0, check_cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             // Names the test after its row, so a failure reads
                             // cases/settings_check.other_entry_points_agree/mode_4 and not a bare
                             // number that moves when rows are inserted.
                             return std::string(check_cases()[info.param].name);
                         });

// Codes of rules whose failing condition the general checks also catch: only
// the format rules on their own return them.
TEST(format_rules, layer_rules_shadowed_by_general_checks) {
    // A record that breaks exactly one format rule, with the code and the single text that rule
    // gives. Through lyraEncChkSettings the same record would fail a general check first and
    // return that code instead.
    struct rule_case {
        int32_t video_type;
        S settings;
        int32_t code;
        const char* message;
    };
    // For example, SVCD stereo with bitrate index 2 is 48 kbit/s. The general checks refuse it as
    // below index 4, but the SVCD rule called directly reports the bitrate against its own range
    // of 64 to 384 kbit/s.
    const rule_case cases[] = {
        {8, make(8, {{&S::layer, 3}}), CHECK_ERR_DVB_LAYER, "A032:Invalid audio layer (3) for DVB, should be 1 or 2"},
        {8, make(8, {{&S::layer, 0}}), CHECK_ERR_DVB_LAYER, "A032:Invalid audio layer (0) for DVB, should be 1 or 2"},
        {10, make(10, {{&S::layer, -1}}), CHECK_ERR_DVHS_LAYER,
         "A040:Invalid audio layer (-1) for DVHS, should be 1 or 2"},
        {3, make(3, {{&S::bitrate_index, 2}}), CHECK_ERR_SVCD_BITRATE,
         "A011:Invalid audio bitrate (48 kbps) for SVCD, range is 64 kbps .. 384 kbps"},
        {14, make(14, {{&S::bitrate_index, 1}}), CHECK_ERR_DVD_BITRATE,
         "A019:Invalid audio bitrate (32 kbps) for DVD, range is 64 kbps .. 384 kbps"},
        {3, make(3, {{&S::mode, 3}, {&S::bitrate_index, 12}}), CHECK_ERR_SVCD_BITRATE,
         "A010:Invalid mono audio bitrate (256 kbps) for SVCD, range is 32 kbps .. 192 kbps"},
        {4, make(4, {{&S::mode, 3}}), CHECK_ERR_DVD_BITRATE,
         "A017:Invalid mono audio bitrate (224 kbps) for DVD, range is 64 kbps .. 192 kbps"},
    };
    for (const rule_case& c : cases) {
        test_host::reset();
        // A new log for each case, so first_code can only come from this call. The sink is handed
        // over directly, without a lookup.
        lyra::check_log log{&test_host::err_sink, false};
        // SVCD accepts 44100 and the other types listed here accept 48000. A rate the format
        // refuses would be a second failure and blur which rule the case is about.
        const int32_t rate = c.video_type == 3 ? 44100 : 48000;
        // The return value is true when a rule failed; the code itself is left in the log.
        EXPECT_TRUE(lyra::check_format_rules(log, c.settings, c.video_type, rate)) << c.message;
        EXPECT_EQ(log.first_code, c.code) << c.message;
        EXPECT_EQ(test_host::texts("err_printf"), strings{c.message});
    }
}

TEST(settings_check, null_record_gives_one_message_and_2) {
    const std::string a031 = "A031:Invalid mpeg_a_settings parameter";
    // The message and the code must not depend on the options: SKIP does not silence the null
    // test, and ALL does not add to it.
    for (int32_t options : {0, SKIP, ALL, SKIP | ALL}) {
        // 22050 is a rate that DVD refuses, yet no sample rate text is expected. The record
        // pointer is judged before the other arguments, and a null one ends the check there.
        const check_result r = run_check(nullptr, VIDEO_TYPE_DVD, 22050, options);
        EXPECT_EQ(r.code, LYRAENC_FAILED) << options;
        EXPECT_EQ(r.messages, strings{a031}) << options;
        // The sink is still looked up by name once, as it is for a record that exists.
        EXPECT_EQ(test_host::lookups(), strings{"err_printf"});
    }
    test_host::reset();
    EXPECT_EQ(lyraEncCheckFirst(&err_only_lookup, nullptr, 0, 44100), LYRAENC_FAILED);
    EXPECT_EQ(test_host::texts("err_printf"), strings{a031});

    test_host::reset();
    // The three calls without a sink must give the same code as the ones above, and one look at
    // the recorder afterwards covers them all.
    EXPECT_EQ(lyraEncCheckSettings(nullptr, 0, 44100), LYRAENC_FAILED);
    EXPECT_EQ(lyraEncChkSettings(nullptr, nullptr, 0, 44100, ALL), LYRAENC_FAILED);
    EXPECT_EQ(lyraEncChkSettings(&no_sink_lookup, nullptr, 0, 44100, ALL), LYRAENC_FAILED);
    EXPECT_TRUE(test_host::messages().empty());
}

// One reset serves all three calls, so the lists at the end show the sum of what they did.
TEST(settings_check, sink_is_looked_up_on_every_call) {
    test_host::reset();
    const S s = make(VIDEO_TYPE_VCD);
    // The VCD preset at 44100 passes and writes nothing, but it has to ask for the sink all the
    // same; that is why three lookups are expected below for only two texts.
    EXPECT_EQ(lyraEncChkSettings(&test_host::full_lookup, &s, VIDEO_TYPE_VCD, 44100, 0), 0);
    // Both of these calls fail, the first on VCD's sample rate and the second on the null record,
    // and each gives one text.
    EXPECT_EQ(lyraEncCheckFirst(&test_host::full_lookup, &s, VIDEO_TYPE_VCD, 48000), CHECK_ERR_VCD_SAMPLE_RATE);
    EXPECT_EQ(lyraEncChkSettings(&test_host::full_lookup, nullptr, 0, 44100, 0), LYRAENC_FAILED);
    // Three equal names show that the sink is asked for again on each call. Keeping a pointer from
    // an earlier call would leave a single entry here, and would go wrong for a host that changes
    // its sink.
    EXPECT_EQ(test_host::lookups(), (strings{"err_printf", "err_printf", "err_printf"}));
    EXPECT_EQ(test_host::texts("err_printf"),
              (strings{"A006:Invalid audio sample rate (48000) for VCD, should be 44100",
                       "A031:Invalid mpeg_a_settings parameter"}));
    // Counts the messages of all sinks, so the two texts above are the only ones written.
    EXPECT_EQ(test_host::messages().size(), 2u);
}

TEST(settings_check, check_next_and_last_error_string_are_constant) {
    // Collects the checks that are repeated before any failure, after a failing record and after a
    // null one. Neither function may carry anything over from the checks in between.
    auto expect_constant = [] {
        EXPECT_EQ(lyraEncCheckNext(), 0);
        const char* text = lyraEncGetLastErrString();
        // A null pointer must not reach the string comparison below. ASSERT_NE leaves the lambda
        // only, so the test goes on with its next step.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    };
    expect_constant();
    // Layer 7 fails the general layer check, so the run below does produce an error that the two
    // functions could have picked up.
    const S bad = make(NONE, {{&S::layer, 7}});
    run_check(&bad, NONE, 22050, ALL);
    expect_constant();
    run_check(nullptr, NONE, 44100, 0);
    expect_constant();
    // Compares the two pointers and not the text: repeated calls have to return the same address.
    EXPECT_EQ(lyraEncGetLastErrString(), lyraEncGetLastErrString());
}

// ---- Presets ---------------------------------------------------------------

struct preset_case {
    // Holds just what differs between the presets. The fields they have in common are filled in by
    // expected_preset.
    int32_t video_type;
    // The bitrate code in the Layer II table, since the presets use that layer: 11 is 224 kbit/s,
    // 12 is 256 and 14 is 384.
    int32_t bitrate_index;
    int32_t crc;
    std::vector<int32_t> rates; // the sample rates the format accepts
};

const std::vector<preset_case>& preset_cases() {
    // The values that stand out follow from the format rules tested above. MicroMV requires 256
    // kbit/s, hence index 12, and HDV requires 384, hence 14. All formats here but VCD refuse a
    // record without CRC, so VCD alone has 0 in that column. A preset that broke its own format's
    // rules would fail presets_pass_their_own_format_at_its_rates.
    static const std::vector<preset_case> cases = {
        {VIDEO_TYPE_VCD, 11, 0, {44100}},     {VIDEO_TYPE_SVCD, 11, 1, {44100}},
        {VIDEO_TYPE_DVD, 11, 1, {48000}},     {VIDEO_TYPE_DVB, 11, 1, {32000, 44100, 48000}},
        {VIDEO_TYPE_MICROMV, 12, 1, {48000}}, {VIDEO_TYPE_DVHS, 11, 1, {32000, 44100, 48000}},
        {VIDEO_TYPE_DVD_B, 11, 1, {48000}},   {VIDEO_TYPE_DVD_C, 11, 1, {48000}},
        {VIDEO_TYPE_DVD_D, 11, 1, {48000}},   {VIDEO_TYPE_HDV, 14, 1, {48000}},
        {VIDEO_TYPE_HDV_B, 14, 1, {48000}},
    };
    return cases;
}

// Every value without a format of its own.
const std::vector<int32_t>& unlisted_video_types() {
    // These are the gaps between the listed types, the values just outside them at 0 and 20, and
    // negative and extreme ones. The extremes would expose a lookup that uses video_type as an
    // array index without a range test.
    static const std::vector<int32_t> v = {0, 2, 5, 6, 7, 11, 12, 16, 17, 20, 100, -1, INT32_MIN, INT32_MAX};
    return v;
}

// Writes the record out by hand and does not call lyraEncDefaults, so the presets are compared
// with independent values.
S expected_preset(int32_t bitrate_index, int32_t crc) {
    // Nothing is initialised here, so each field that expect_same compares needs an assignment
    // below. A field added to one of the two functions belongs in the other as well.
    S s;
    s.mode = 0;
    s.layer = 2;
    s.psych_model = 2;
    s.bitrate_index = bitrate_index;
    s.emphasis = 0;
    s.private_bit = 0;
    s.crc = crc;
    s.copyright = 0;
    s.original = 0;
    return s;
}

// Compares field by field, so a failure names the field at fault, which a comparison of raw bytes
// could not do. fill is printed as an int because a uint8_t would come out as a character.
void expect_same(const S& a, const S& b, int32_t video_type, uint8_t fill) {
    EXPECT_EQ(a.mode, b.mode) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.layer, b.layer) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.psych_model, b.psych_model) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.bitrate_index, b.bitrate_index) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.emphasis, b.emphasis) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.private_bit, b.private_bit) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.crc, b.crc) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.copyright, b.copyright) << video_type << " fill " << int(fill);
    EXPECT_EQ(a.original, b.original) << video_type << " fill " << int(fill);
}

TEST(defaults, every_field_is_overwritten_with_the_preset) {
    // Pairs each video_type with its complete expected record, so listed and unlisted types can go
    // through one loop.
    std::vector<std::pair<int32_t, S>> expected;
    for (const preset_case& p : preset_cases())
        expected.push_back({p.video_type, expected_preset(p.bitrate_index, p.crc)});
    // Types without a format of their own expect bitrate index 11 and no CRC, the same two values
    // as VCD.
    for (int32_t vt : unlisted_video_types())
        expected.push_back({vt, expected_preset(11, 0)});

    for (const auto& [video_type, want] : expected)
        for (uint8_t fill : {uint8_t{0xA5}, uint8_t{0xFF}, uint8_t{0x01}}) {
            S s;
            // A field that lyraEncDefaults forgot would keep the fill: 0xA5A5A5A5, -1 or
            // 0x01010101. None of these is a preset value, and having three of them rules out a
            // match by chance. The fill has to come before the call, and the record is made anew
            // for each one.
            std::memset(&s, fill, sizeof s);
            lyraEncDefaults(&s, video_type);
            expect_same(s, want, video_type, fill);
        }
}

TEST(defaults, unlisted_video_types_match_the_vcd_preset) {
    // The reference comes from lyraEncDefaults too, so this test says that the records are equal,
    // while the one above says what they contain.
    const S vcd = make(VIDEO_TYPE_VCD);
    for (int32_t vt : unlisted_video_types()) {
        S s;
        std::memset(&s, 0x3C, sizeof s);
        lyraEncDefaults(&s, vt);
        // Compares the records as raw bytes, so a 0x3C left over anywhere in the record counts as
        // a difference, even outside the fields that expect_same knows.
        EXPECT_EQ(std::memcmp(&s, &vcd, sizeof s), 0) << vt;
    }
}

TEST(defaults, presets_pass_their_own_format_at_its_rates) {
    for (const preset_case& p : preset_cases()) {
        const S s = make(p.video_type);
        // All three full rates are tried for each format, including those the format itself
        // refuses, such as 48000 for SVCD.
        for (int32_t rate : {32000, 44100, 48000}) {
            // SKIP leaves the general checks alone at work, and ALL keeps them going past a
            // failure. An empty result thus means that none of them objects to the preset,
            // whatever the rate.
            const check_result general = run_check(&s, p.video_type, rate, SKIP | ALL);
            EXPECT_EQ(general.code, 0) << p.video_type << " at " << rate;
            EXPECT_TRUE(general.messages.empty()) << p.video_type << " at " << rate;
        }
        // Here the format rules take part, so the rates are limited to those the format accepts.
        for (int32_t rate : p.rates) {
            // With ALL the run does not end at the first complaint, so on a failure the texts show
            // each rule that the preset breaks.
            const check_result own = run_check(&s, p.video_type, rate, ALL);
            EXPECT_EQ(own.code, 0) << p.video_type << " at " << rate;
            EXPECT_TRUE(own.messages.empty()) << p.video_type << " at " << rate;
        }
    }
}

TEST(defaults, unlisted_video_types_have_no_format_rules) {
    // A Layer I mono record at a low bitrate with CRC and emphasis: every
    // format that restricts any of these would refuse it.
    const S layer1 =
        make(NONE, {{&S::layer, 1}, {&S::mode, 3}, {&S::bitrate_index, 3}, {&S::emphasis, 1}, {&S::private_bit, 1}});
    for (int32_t vt : unlisted_video_types()) {
        const S preset = make(vt);
        // The half rates belong here because they are open to types without format rules. Both
        // records use model 2, which those rates require at this entry point.
        for (int32_t rate : {32000, 44100, 48000, 16000, 22050, 24000}) {
            const check_result a = run_check(&preset, vt, rate, ALL);
            EXPECT_EQ(a.code, 0) << vt << " at " << rate;
            EXPECT_TRUE(a.messages.empty()) << vt << " at " << rate;
            // The record stays the same while the type changes, so a rule set wrongly attached to
            // one of these types would show up as a code and a text.
            const check_result b = run_check(&layer1, vt, rate, ALL);
            EXPECT_EQ(b.code, 0) << vt << " at " << rate;
            EXPECT_TRUE(b.messages.empty()) << vt << " at " << rate;
        }
    }
}

// A host that names a format sees the half rates refused as before, with
// the general sample-rate code and text; skipping the format rules admits
// them, with the half rates' bitrates.
TEST(settings_check, formats_refuse_the_half_rates_as_before) {
    for (int32_t vt :
         {VIDEO_TYPE_VCD, VIDEO_TYPE_SVCD, VIDEO_TYPE_DVD, VIDEO_TYPE_DVB, VIDEO_TYPE_MICROMV, VIDEO_TYPE_DVHS,
          VIDEO_TYPE_DVD_B, VIDEO_TYPE_DVD_C, VIDEO_TYPE_DVD_D, VIDEO_TYPE_HDV, VIDEO_TYPE_HDV_B}) {
        // The presets are used unchanged. They pass the general checks at the full rates, so the
        // sample rate is the one thing the general checks can refuse here.
        const S preset = make(vt);
        for (int32_t rate : {16000, 22050, 24000}) {
            SCOPED_TRACE(testing::Message() << "video_type " << vt << " at " << rate);
            // Options 0 stops at the first failure. The general rate check comes before the
            // format's own, so even formats with a sample rate rule, such as DVD, answer with the
            // general code and text.
            const check_result named = run_check(&preset, vt, rate, 0);
            EXPECT_EQ(named.code, CHECK_ERR_SAMPLE_RATE);
            // The text has to name the rate that was passed and list the full rates alone, not the
            // half rates that other calls may use.
            EXPECT_EQ(named.messages, strings{"A021:Invalid audio sample rate (" + std::to_string(rate) +
                                              "), should be 32000, 44100 or 48000"});
            // With SKIP the same record and the same type pass, which shows that the refusal above
            // comes from naming a format and not from the preset. Bitrate indices 11, 12 and 14
            // are all valid at the half rates, and model 2 is allowed there.
            const check_result skipped = run_check(&preset, vt, rate, SKIP);
            EXPECT_EQ(skipped.code, 0);
            EXPECT_TRUE(skipped.messages.empty());
        }
    }
}

} // namespace
