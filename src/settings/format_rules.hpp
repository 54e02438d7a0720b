// The rule sets of the disc and broadcast formats: VCD, SVCD, DVD, DVB,
// MicroMV, DVHS and HDV. Each restricts what the general checks allow.
#pragma once

#include <cstdint>

#include "lyraenc.h"
#include "settings/validate.hpp"

namespace lyra {

// Runs the rules of video_type's format in their fixed order, writing each
// failure through log.sink and recording its code in log. A video_type
// without a rule set checks nothing. Returns true when a failure ends the
// validation (log.report_all clear).
// True when video_type names a format with a rule set.
bool has_format_rules(int32_t video_type);

bool check_format_rules(check_log& log, const mpeg_a_settings& settings, int32_t video_type, int32_t sample_rate);

} // namespace lyra
