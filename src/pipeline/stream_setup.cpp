// Stream start: header fields, frame parameters, the slot arithmetic and the
// set-ups of the transforms, the models and the filterbank.
#include "pipeline/stream_setup.hpp"

#include "core/kernels.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/model3.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {

namespace {

// The header's sampling_frequency code; the half rates keep the positions
// of the full rates they halve (22.05 kHz takes 44.1 kHz's code 0).
int32_t sampling_frequency_code(int32_t sample_rate) {
    switch (sample_rate) {
    case 44100:
    case 22050: return 0;
    case 48000:
    case 24000: return 1;
    case 32000:
    case 16000: return 2;
    default: return -1;
    }
}

} // namespace

int32_t joint_bound_for(int32_t layer, int32_t mode_extension) {
    return JOINT_BOUNDS[static_cast<std::size_t>(layer == 1 ? 0 : 1)][static_cast<std::size_t>(mode_extension & 3)];
}

int32_t choose_alloc_table(frame_setup& fs, int32_t kbps, int32_t sample_rate_hz) {
    if (is_half_rate(sample_rate_hz)) {
        fs.alloc_table = &LAYER2_HALF_RATE_ALLOC_TABLE;
        return LAYER2_HALF_RATE_SBLIMIT;
    }
    const int32_t br = kbps / fs.channels;   // per-channel kbit/s, truncated
    const int32_t f = sample_rate_hz / 1000; // 44, 48 or 32
    int32_t table;
    if ((f == 48 && br >= 56) || (br >= 56 && br <= 80))
        table = 0;
    else if (f != 48 && br >= 96)
        table = 1;
    else if (f != 32 && br <= 48)
        table = 2;
    else
        table = 3;
    fs.alloc_table = &LAYER2_ALLOC_TABLES[static_cast<std::size_t>(table)];
    return LAYER2_SBLIMIT[static_cast<std::size_t>(table)];
}

int32_t stream_setup(audio_encoder& enc) {
    stream_state& st = enc.stream;
    header_fields& h = st.header;
    const mpeg_a_settings& s = enc.settings;

    const int32_t code = sampling_frequency_code(enc.sample_rate);
    if (code < 0) {
        enc.host.err_printf("A001:Unknown audio sampling rate");
        return 2;
    }
    h.sampling_frequency = code;
    h.version = is_half_rate(enc.sample_rate) ? 0 : 1;
    h.layer = s.layer;
    h.error_protection = s.crc;
    h.bitrate_index = s.bitrate_index;
    h.private_bit = s.private_bit;
    h.mode = s.mode;
    h.mode_extension = 0;
    h.copyright = s.copyright;
    h.original = s.original;
    h.emphasis = s.emphasis;

    frame_setup& fs = st.frame;
    fs.header = &h;
    fs.choice = &st.choice;
    fs.alloc_table = nullptr;
    fs.configured_mode = h.mode;
    fs.channels = h.mode == MODE_MONO ? 1 : 2;
    fs.sample_rate = enc.sample_rate;
    fs.kernels = &select_kernels(enc.kernel_level);

    const int32_t kbps = bitrate_kbps(h.version, h.layer, h.bitrate_index);
    fs.sblimit = h.layer == 2 ? choose_alloc_table(fs, kbps, enc.sample_rate) : 32;
    st.choice.joint_bound = h.mode == MODE_JOINT_STEREO ? joint_bound_for(h.layer, h.mode_extension) : fs.sblimit;

    const layer_constants& lc = LAYER_CONSTANTS[static_cast<std::size_t>(h.layer == 1 ? 0 : 1)];
    st.bits_per_slot = lc.bits_per_slot;
    st.samples_per_frame = lc.samples_per_frame;

    // This order of operations fixes every frame length and padding decision.
    const double khz = sample_rate_khz(h.version, code);
    st.avg_slots = (static_cast<double>(st.samples_per_frame) / khz) *
                   ((1.0 / static_cast<double>(st.bits_per_slot)) * static_cast<double>(kbps));
    st.whole_slots = static_cast<int32_t>(st.avg_slots);
    st.frac_slots = st.avg_slots - static_cast<double>(st.whole_slots);

    // Each subsystem from the frame_setup above.
    driver_reset(enc.driver, st);
    gather_reset(enc.gather);
    filterbank_setup(enc.filterbank);
    scale_reset(enc.scale);
    fht_setup(enc.hartley, FHT_MAX);
    spectrum_setup(enc.spectrum, h.layer);
    // Model 1's tables exist for the full rates only; the checks refuse it
    // at the half rates.
    if (h.version == 1) model1_setup(enc.model1, fs);
    model2_setup(enc.model2, fs);
    // Model 3 only where it runs: hosts of the standard models pay nothing for it.
    if (chosen_psych_model(enc) == 3) model3_setup(enc.model3, fs);
    allocation_reset(enc.alloc);
    // At the half rates the allocation ranks the steps of a subband narrower
    // than a critical band by its share of the band (alloc/allocation.hpp):
    // there a subband is half as wide as at the full rate above, and from
    // about 2.5 kHz up (1.75 kHz at 16 kHz) narrower than a band. The full
    // rates keep the plain ranking, and their streams.
    if (h.version == 0) subband_critical_share_db(fs.sample_rate, enc.alloc.critical_share_db);
    // Model 3's Layer II streams at the full rates take the scalefactors of
    // least coding error (analysis/scalefactors.hpp): less noise for the
    // same bits. The standard models keep the covering scalefactors, and
    // their streams; so do the half rates, where on stereo at 96 kbit/s the
    // clipped peaks cost more than the finer steps gain.
    enc.scale.least_error = h.version == 1 && h.layer == 2 && chosen_psych_model(enc) == 3 ? 1 : 0;
    return 0;
}

} // namespace lyra
