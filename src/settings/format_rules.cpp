// The seven format rule sets. Each rule writes its own message and yields
// its own code; the rules of a set run in a fixed order.
//
// Bitrates are printed in kbit/s from the layer's bitrate table. Under
// CHECK_REPORT_ALL a rule can meet a layer or index that already failed its
// general check; bitrate_kbps answers 0 for such a pair, so 0 kbit/s is
// printed then and the table is never read outside its bounds.
#include "settings/format_rules.hpp"

#include "core/frame_geometry.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {
namespace {

// The rate comes from the record's own layer, so one index can print differently: index 11 gives
// 224 in Layer II, but 352 in Layer I.
int32_t kbps(const mpeg_a_settings& s) {
    return bitrate_kbps(s.layer, s.bitrate_index);
}

// A true result means log.failed asked to stop, and the rules after that point have not run. A
// false result means the set ran to its end, which does not prove that every rule passed: a
// failure that log.failed lets go on is known only to the log. The other sets keep the same
// contract. CRC and emphasis are not tested for this format, which fits its preset carrying no
// CRC.
bool check_vcd(check_log& log, const mpeg_a_settings& s, int32_t sample_rate) {
    if (s.layer != 2) {
        log.sink("A003:Invalid audio layer (%d) for VCD, should be 2", s.layer);
        if (log.failed(CHECK_ERR_VCD_LAYER)) return true;
    }
    // Joint stereo and dual channel both fail here, as only the two named modes pass.
    if (s.mode != MODE_STEREO && s.mode != MODE_MONO) {
        log.sink("A004:Invalid audio mode for VCD, should be stereo or mono");
        if (log.failed(CHECK_ERR_VCD_MODE)) return true;
    }
    if (s.bitrate_index != 11) {
        log.sink("A005:Invalid audio bitrate (%d kbps) for VCD, should be 224 kbps", kbps(s));
        if (log.failed(CHECK_ERR_VCD_BITRATE)) return true;
    }
    if (sample_rate != 44100) {
        log.sink("A006:Invalid audio sample rate (%d) for VCD, should be 44100", sample_rate);
        if (log.failed(CHECK_ERR_VCD_SAMPLE_RATE)) return true;
    }
    return false;
}

// The layer, CRC and emphasis rules come first, so when the first failure ends the check, a record
// wrong in both CRC and bitrate yields the CRC code.
bool check_svcd(check_log& log, const mpeg_a_settings& s, int32_t sample_rate) {
    if (s.layer != 2) {
        log.sink("A007:Invalid audio layer (%d) for SVCD, should be 2", s.layer);
        if (log.failed(CHECK_ERR_SVCD_LAYER)) return true;
    }
    // Just the value 1 counts as enabled; another nonzero value such as 2 fails as well.
    if (s.crc != 1) {
        log.sink("A008:Invalid audio CRC state (disabled) for SVCD, should be enabled");
        if (log.failed(CHECK_ERR_SVCD_CRC)) return true;
    }
    if (s.emphasis != 0) {
        log.sink("A009:Invalid audio emphasis for SVCD, should be none");
        if (log.failed(CHECK_ERR_SVCD_EMPHASIS)) return true;
    }
    // Mono: 32 to 192 kbit/s; two channels: from 64 kbit/s up.
    if (s.mode == MODE_MONO) {
        // In Layer II index 1 is 32 kbit/s and index 10 is 192, so index 0 and everything from 11
        // (224 kbit/s) up fail.
        if (s.bitrate_index < 1 || s.bitrate_index > 10) {
            log.sink("A010:Invalid mono audio bitrate (%d kbps) for SVCD, range is 32 kbps .. 192 kbps", kbps(s));
            if (log.failed(CHECK_ERR_SVCD_BITRATE)) return true;
        }
    } else if (s.bitrate_index <= 3) {
        // Index 3 (56 kbit/s) fails and index 4 (64 kbit/s) passes; only the lower end is tested
        // in this branch. The code is the same as for mono, so only the message tells the two
        // cases apart.
        log.sink("A011:Invalid audio bitrate (%d kbps) for SVCD, range is 64 kbps .. 384 kbps", kbps(s));
        if (log.failed(CHECK_ERR_SVCD_BITRATE)) return true;
    }
    if (sample_rate != 44100) {
        log.sink("A012:Invalid audio sample rate (%d) for SVCD, should be 44100", sample_rate);
        if (log.failed(CHECK_ERR_SVCD_SAMPLE_RATE)) return true;
    }
    return false;
}

// The video type is needed besides the record because the variants that share this set differ in
// how they treat dual channel.
bool check_dvd(check_log& log, const mpeg_a_settings& s, int32_t video_type, int32_t sample_rate) {
    if (s.layer != 2) {
        log.sink("A013:Invalid audio layer (%d) for DVD, should be 2", s.layer);
        if (log.failed(CHECK_ERR_DVD_LAYER)) return true;
    }
    if (s.crc != 1) {
        log.sink("A014:Invalid audio CRC state (disabled) for DVD, should be enabled");
        if (log.failed(CHECK_ERR_DVD_CRC)) return true;
    }
    if (s.emphasis != 0) {
        log.sink("A015:Invalid audio emphasis for DVD, should be none");
        if (log.failed(CHECK_ERR_DVD_EMPHASIS)) return true;
    }
    // Of the sets here, only this one looks at the private bit.
    if (s.private_bit != 0) {
        log.sink("A016:Invalid private bit setting (%d) for DVD, should be 0", s.private_bit);
        if (log.failed(CHECK_ERR_DVD_PRIVATE_BIT)) return true;
    }
    // Exactly one branch runs: the first two DVD variants refuse dual
    // channel outright and then check no bitrate; the others let dual channel
    // through to the two-channel bitrate limit.
    const bool dual_refused = video_type == VIDEO_TYPE_DVD || video_type == VIDEO_TYPE_DVD_B;
    // This test has to stay ahead of the bitrate branches. Dual channel at index 3 gives A018
    // alone for VIDEO_TYPE_DVD, even when the check goes on after a failure, while
    // VIDEO_TYPE_DVD_C skips this branch and gets A019 with 56 kbps.
    if (s.mode == MODE_DUAL_CHANNEL && dual_refused) {
        log.sink("A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono");
        if (log.failed(CHECK_ERR_DVD_MODE)) return true;
    } else if (s.mode == MODE_MONO) {
        // The mono range starts higher than for SVCD: index 1 (32 kbit/s) passes there and fails
        // here, where index 4 (64 kbit/s) is the lowest allowed.
        if (s.bitrate_index < 4 || s.bitrate_index > 10) {
            log.sink("A017:Invalid mono audio bitrate (%d kbps) for DVD, range is 64 kbps .. 192 kbps", kbps(s));
            if (log.failed(CHECK_ERR_DVD_BITRATE)) return true;
        }
    } else if (s.bitrate_index <= 3) {
        log.sink("A019:Invalid audio bitrate (%d kbps) for DVD, range is 64 kbps .. 384 kbps", kbps(s));
        if (log.failed(CHECK_ERR_DVD_BITRATE)) return true;
    }
    if (sample_rate != 48000) {
        log.sink("A020:Invalid audio sample rate (%d) for DVD, should be 48000", sample_rate);
        if (log.failed(CHECK_ERR_DVD_SAMPLE_RATE)) return true;
    }
    return false;
}

// DVB takes either layer at any of the three sample rates and any bitrate.
bool check_dvb(check_log& log, const mpeg_a_settings& s) {
    if (s.layer != 1 && s.layer != 2) {
        log.sink("A032:Invalid audio layer (%d) for DVB, should be 1 or 2", s.layer);
        if (log.failed(CHECK_ERR_DVB_LAYER)) return true;
    }
    if (s.crc != 1) {
        log.sink("A033:Invalid audio CRC state (disabled) for DVB, should be enabled");
        if (log.failed(CHECK_ERR_DVB_CRC)) return true;
    }
    if (s.emphasis != 0) {
        log.sink("A034:Invalid audio emphasis for DVB, should be none");
        if (log.failed(CHECK_ERR_DVB_EMPHASIS)) return true;
    }
    return false;
}

// The sample rate is tested before the bitrate, the reverse of the VCD, SVCD and DVD sets.
// Swapping the two would change which code a record wrong in both yields when the first failure
// ends the check.
bool check_micromv(check_log& log, const mpeg_a_settings& s, int32_t sample_rate) {
    if (s.layer != 2) {
        log.sink("A035:Invalid audio layer (%d) for MicroMV, should be 2", s.layer);
        if (log.failed(CHECK_ERR_MICROMV_LAYER)) return true;
    }
    if (s.crc != 1) {
        log.sink("A036:Invalid audio CRC state (disabled) for MicroMV, should be enabled");
        if (log.failed(CHECK_ERR_MICROMV_CRC)) return true;
    }
    if (s.emphasis != 0) {
        log.sink("A037:Invalid audio emphasis for MicroMV, should be none");
        if (log.failed(CHECK_ERR_MICROMV_EMPHASIS)) return true;
    }
    if (sample_rate != 48000) {
        log.sink("A038:Invalid audio sample rate (%d) for MicroMV, should be 48000", sample_rate);
        if (log.failed(CHECK_ERR_MICROMV_SAMPLE_RATE)) return true;
    }
    // Index 12 is also what the preset for this format sets, so the defaults pass this rule; the
    // two must change together.
    if (s.bitrate_index != 12) {
        log.sink("A039:Invalid audio bitrate (%d kbps) for MicroMV, should be 256 kbps", kbps(s));
        if (log.failed(CHECK_ERR_MICROMV_BITRATE)) return true;
    }
    return false;
}

// DVHS takes either layer at any of the three sample rates; only Layer II
// has bitrates it refuses, and the message names them in Layer II kbit/s.
bool check_dvhs(check_log& log, const mpeg_a_settings& s) {
    if (s.layer != 1 && s.layer != 2) {
        log.sink("A040:Invalid audio layer (%d) for DVHS, should be 1 or 2", s.layer);
        if (log.failed(CHECK_ERR_DVHS_LAYER)) return true;
    }
    if (s.crc != 1) {
        log.sink("A041:Invalid audio CRC state (disabled) for DVHS, should be enabled");
        if (log.failed(CHECK_ERR_DVHS_CRC)) return true;
    }
    if (s.emphasis != 0) {
        log.sink("A042:Invalid audio emphasis for DVHS, should be none");
        if (log.failed(CHECK_ERR_DVHS_EMPHASIS)) return true;
    }
    const int32_t index = s.bitrate_index;
    if (s.layer == 2 && (index == 2 || index == 3 || index == 5 || index == 7)) {
        log.sink("A043:Invalid audio bitrate (%d kbps) for DVHS, must not be 48, 56, 80 or 112 kbps",
                 bitrate_kbps(2, index));
        if (log.failed(CHECK_ERR_DVHS_BITRATE)) return true;
    }
    return false;
}

// The rules and their order match the MicroMV set; only the demanded bitrate differs, index 14 in
// place of 12, again the value of the preset.
bool check_hdv(check_log& log, const mpeg_a_settings& s, int32_t sample_rate) {
    if (s.layer != 2) {
        log.sink("A044:Invalid audio layer (%d) for HDV, should be 2", s.layer);
        if (log.failed(CHECK_ERR_HDV_LAYER)) return true;
    }
    if (s.crc != 1) {
        log.sink("A045:Invalid audio CRC state (disabled) for HDV, should be enabled");
        if (log.failed(CHECK_ERR_HDV_CRC)) return true;
    }
    if (s.emphasis != 0) {
        log.sink("A046:Invalid audio emphasis for HDV, should be none");
        if (log.failed(CHECK_ERR_HDV_EMPHASIS)) return true;
    }
    if (sample_rate != 48000) {
        log.sink("A047:Invalid audio sample rate (%d) for HDV, should be 48000", sample_rate);
        if (log.failed(CHECK_ERR_HDV_SAMPLE_RATE)) return true;
    }
    if (s.bitrate_index != 14) {
        log.sink("A048:Invalid audio bitrate (%d kbps) for HDV, should be 384 kbps", kbps(s));
        if (log.failed(CHECK_ERR_HDV_BITRATE)) return true;
    }
    return false;
}

} // namespace

// The list must name the same codes as the switch in check_format_rules. A code added only here
// would be reported as having rules, yet reach the default there and pass untested.
bool has_format_rules(int32_t video_type) {
    switch (video_type) {
    case VIDEO_TYPE_VCD:
    case VIDEO_TYPE_SVCD:
    case VIDEO_TYPE_DVD:
    case VIDEO_TYPE_DVD_B:
    case VIDEO_TYPE_DVD_C:
    case VIDEO_TYPE_DVD_D:
    case VIDEO_TYPE_DVB:
    case VIDEO_TYPE_MICROMV:
    case VIDEO_TYPE_DVHS:
    case VIDEO_TYPE_HDV:
    case VIDEO_TYPE_HDV_B: return true;
    default: return false;
    }
}

// Passes on the answer of the chosen set, so true again means stop.
bool check_format_rules(check_log& log, const mpeg_a_settings& settings, int32_t video_type, int32_t sample_rate) {
    switch (video_type) {
    case VIDEO_TYPE_VCD: return check_vcd(log, settings, sample_rate);
    case VIDEO_TYPE_SVCD: return check_svcd(log, settings, sample_rate);
    case VIDEO_TYPE_DVD:
    case VIDEO_TYPE_DVD_B:
    case VIDEO_TYPE_DVD_C:
    case VIDEO_TYPE_DVD_D: return check_dvd(log, settings, video_type, sample_rate);
    // No sample rate is handed over here or for DVHS, as neither set restricts it.
    case VIDEO_TYPE_DVB: return check_dvb(log, settings);
    case VIDEO_TYPE_MICROMV: return check_micromv(log, settings, sample_rate);
    case VIDEO_TYPE_DVHS: return check_dvhs(log, settings);
    case VIDEO_TYPE_HDV:
    case VIDEO_TYPE_HDV_B: return check_hdv(log, settings, sample_rate);
    // A code without a rule set writes no message and records no failure.
    default: return false;
    }
}

} // namespace lyra
