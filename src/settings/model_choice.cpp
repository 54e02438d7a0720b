#include "settings/model_choice.hpp"

namespace lyra {

int32_t auto_psych_model(int32_t layer, int32_t sample_rate, int32_t mode, int32_t kbps_per_channel) {
    (void)mode; // the bitrate per channel already tells mono from two channels
    // Model 3 is tuned at 32, 44.1 and 48 kHz only; elsewhere model 2, which
    // sets itself up for any rate.
    if (sample_rate != 32000 && sample_rate != 44100 && sample_rate != 48000) return 2;
    // Layer I: model 1 puts no floor under the subbands above its table's top
    // line, which at 48 kHz lie between 20 and 24 kHz: there it codes noise
    // that no one hears and starves 16-20 kHz.
    if (layer == 1) return sample_rate == 48000 ? 3 : 1;
    // Layer II: model 3 at 44.1 kHz; at the other rates it graded better from
    // 112 kbit/s per channel up and at 64 and below, model 2 up to 80 and
    // model 1 in between.
    if (sample_rate == 44100 || kbps_per_channel >= 112 || kbps_per_channel <= 64) return 3;
    return kbps_per_channel <= 80 ? 2 : 1;
}

} // namespace lyra
