// The encoder instance: one plain record holding every table built at run
// time and all per-stream state, grouped by the subsystem that owns it, in
// the order the data flows through a frame.
#pragma once

#include <cstdint>
#include <type_traits>

#include "alloc/allocation.hpp"
#include "analysis/filterbank.hpp"
#include "analysis/scalefactors.hpp"
#include "bitstream/bit_writer.hpp"
#include "lyraenc.h"
#include "pipeline/frame_driver.hpp"
#include "pipeline/gather.hpp"
#include "pipeline/stream_setup.hpp"
#include "psycho/fht.hpp"
#include "psycho/model1.hpp"
#include "psycho/model2.hpp"
#include "psycho/model3.hpp"
#include "psycho/spectrum.hpp"
#include "settings/model_choice.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {

// Owned by encoder.cpp: what the host supplied through resource_lookup.
struct host_resources {
    lyraenc_printf_fn err_printf;
    lyraenc_printf_fn prg_printf;
    lyraenc_printf_fn wrn_printf;
    lyraenc_printf_fn inf_printf;
    lyraenc_malloc_fn malloc_fn; // the allocator the instance came from
    lyraenc_free_fn free_fn;     // releases the instance
};

} // namespace lyra

struct audio_encoder {
    mpeg_a_settings settings; // copy of the settings given to lyraEncNew
    int32_t sample_rate;      // Hz, given to lyraEncNew
    int32_t psych_model;      // 0: the settings' psych_model; 1, 2 or 3 as lyraEncSetParam chose, or PSYCH_MODEL_AUTO
    int32_t end_padding;      // 1: lyraEncDone pads the end (LYRAENC_PARAM_END_PADDING)
    int32_t kernel_level;     // the kernel level lyraEncSetParam chose (core/kernels.hpp), 0 until set

    lyra::stream_state stream;         // pipeline/stream_setup.cpp
    lyra::gather_state gather;         // pipeline/gather.cpp
    lyra::driver_state driver;         // pipeline/frame_driver.cpp
    lyra::filterbank_state filterbank; // analysis/filterbank.cpp
    lyra::scale_state scale;           // analysis/scalefactors.cpp
    lyra::fht_state hartley;           // psycho/fht.cpp
    lyra::spectrum_state spectrum;     // psycho/spectrum.cpp
    lyra::model1_state model1;         // psycho/model1.cpp
    lyra::model2_state model2;         // psycho/model2.cpp
    lyra::model3_state model3;         // psycho/model3.cpp
    lyra::allocation_state alloc;      // alloc/layer1_allocation.cpp, layer2_allocation.cpp, quantise.cpp
    lyra::bit_writer writer;           // bitstream/bit_writer.cpp
    lyra::host_resources host;         // api/encoder.cpp
    int32_t in_call;                   // api/encoder.cpp: 1 while an exported call runs on this instance
};

static_assert(std::is_trivially_copyable_v<audio_encoder>, "the instance is cleared with zero bytes");
static_assert(std::is_standard_layout_v<audio_encoder>, "the instance is a plain record");
static_assert(sizeof(audio_encoder) < 512 * 1024,
              "one instance stays below 512 KiB, the budget of a host that runs many");

namespace lyra {

// audio_encoder::psych_model after lyraEncSetParam's model 0: the model
// follows the stream's layer, rate, mode and bitrate (settings/model_choice).
constexpr int32_t PSYCH_MODEL_AUTO = -1;

// The psychoacoustic model the frames of the next stream use.
inline int32_t chosen_psych_model(const audio_encoder& enc) {
    if (enc.psych_model != PSYCH_MODEL_AUTO) return enc.psych_model != 0 ? enc.psych_model : enc.settings.psych_model;
    const mpeg_a_settings& s = enc.settings;
    const int32_t channels = s.mode == MODE_MONO ? 1 : 2;
    return auto_psych_model(s.layer, enc.sample_rate, s.mode, bitrate_kbps(s.layer, s.bitrate_index) / channels);
}

} // namespace lyra
