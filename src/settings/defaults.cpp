// Presets of the settings record, one per disc or broadcast format.
#include "lyraenc.h"

namespace lyra {
namespace {

// The two fields that differ between presets; every preset is Layer II.
struct preset {
    int32_t bitrate_index;
    int32_t crc;
};

// Bitrate index 11 is 224 kbit/s, 12 is 256 kbit/s and 14 is 384 kbit/s in
// Layer II. Formats with their own rule set demand CRC; VCD and every code
// without a rule set get the generic preset, which carries none.
constexpr preset preset_for(int32_t video_type) {
    switch (video_type) {
    case VIDEO_TYPE_SVCD:
    case VIDEO_TYPE_DVD:
    case VIDEO_TYPE_DVB:
    case VIDEO_TYPE_DVHS:
    case VIDEO_TYPE_DVD_B:
    case VIDEO_TYPE_DVD_C:
    case VIDEO_TYPE_DVD_D: return {11, 1};
    case VIDEO_TYPE_MICROMV: return {12, 1};
    case VIDEO_TYPE_HDV:
    case VIDEO_TYPE_HDV_B: return {14, 1};
    default: return {11, 0};
    }
}

} // namespace
} // namespace lyra

// Every field is written, so nothing of the record's old content survives.
extern "C" void lyraEncDefaults(mpeg_a_settings* settings, int32_t video_type) {
    const lyra::preset p = lyra::preset_for(video_type);
    settings->mode = 0;
    settings->layer = 2;
    settings->psych_model = 2;
    settings->bitrate_index = p.bitrate_index;
    settings->emphasis = 0;
    settings->private_bit = 0;
    settings->crc = p.crc;
    settings->copyright = 0;
    settings->original = 0;
}
