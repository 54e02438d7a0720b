#include "settings/model_choice.hpp"

#include "core/frame_geometry.hpp"

namespace lyra {

int32_t auto_psych_model(int32_t layer, int32_t sample_rate, int32_t mode, int32_t kbps_per_channel) {
    // Model 3 is tuned at 32, 44.1 and 48 kHz only; elsewhere model 2, which
    // sets itself up for any rate (model 1 has no tables at the half rates,
    // and there model 2 graded above model 3 at every bitrate but 96 kbit/s
    // mono).
    if (sample_rate != 32000 && sample_rate != 44100 && sample_rate != 48000) return 2;
    // Layer I: model 1 puts no floor under the subbands above its table's top
    // line, which at 48 kHz lie between 20 and 24 kHz: there it codes noise
    // that no one hears and starves 16-20 kHz. Model 3 graded better at 44.1
    // and 48 kHz; at 32 kHz model 1 held its own.
    if (layer == 1) return sample_rate == 32000 ? 1 : 3;
    // Layer II: model 3 at 44.1 kHz; at the other rates from 112 kbit/s per
    // channel up, and in two channels at any bitrate but 65 to 80 kbit/s per
    // channel (model 2; no bitrate of the graded sets falls there). A mono
    // stream below 112 takes model 3 at 32 kHz up to 64 kbit/s and at 48 kHz
    // from 81 up (graded at 64 and 96), and model 1 otherwise: model 3 at 32
    // kHz and 96 kbit/s, and at 48 kHz and 64, graded below it on the
    // critical items.
    if (sample_rate == 44100 || kbps_per_channel >= 112) return 3;
    if (kbps_per_channel > 64 && kbps_per_channel <= 80) return 2;
    if (mode != MODE_MONO) return 3;
    if (sample_rate == 32000) return kbps_per_channel <= 64 ? 3 : 1;
    return kbps_per_channel > 80 ? 3 : 1;
}

} // namespace lyra
