// The psychoacoustic model of `--psy auto` (lyraEncSetParam's model 0): one
// table, used by the library and, compiled into it, by the lyraenc program to
// name the model it runs.
#pragma once

#include <cstdint>

namespace lyra {

// The model (1, 2 or 3) for a stream of `layer` at `sample_rate` Hz in
// `mode` (MODE_*) and kbps_per_channel (the bitrate over the coded channels,
// 0 for free format). See LYRAENC_PARAM_PSY_MODEL in lyraenc.h for the table
// and the grades behind it.
int32_t auto_psych_model(int32_t layer, int32_t sample_rate, int32_t mode, int32_t kbps_per_channel);

} // namespace lyra
