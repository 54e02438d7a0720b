// The per-frame loop: gather, analyse, model, allocate, format, quantise,
// pack, fill to the exact slot count, account and mark the frame's end.
#include "pipeline/frame_driver.hpp"

#include <cstring>

#include "alloc/layer1_allocation.hpp"
#include "alloc/layer2_allocation.hpp"
#include "alloc/quantise.hpp"
#include "analysis/filterbank.hpp"
#include "analysis/scalefactors.hpp"
#include "bitstream/bit_writer.hpp"
#include "bitstream/frame_format.hpp"
#include "core/frame_geometry.hpp"
#include "pipeline/audio_encoder.hpp"
#include "pipeline/gather.hpp"
#include "psycho/model1.hpp"
#include "psycho/model2.hpp"
#include "psycho/model3.hpp"
#include "psycho/model_input.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {

namespace {

// The chosen model (the settings', or lyraEncSetParam's) writes the SMR of
// every channel.
void run_model(audio_encoder& enc) {
    const model_input in{enc.gather.frame_pcm, enc.scale.max_scalefactor};
    const frame_setup& fs = enc.stream.frame;
    switch (chosen_psych_model(enc)) {
    case 1: model1_analyse(enc.model1, enc.spectrum, fs, in, enc.alloc.smr); break;
    case 3:
        model3_analyse(enc.model3, enc.hartley, fs, in, enc.alloc.smr, enc.alloc.floor_lift_db,
                       enc.alloc.joint_image_cost, enc.alloc.joint_free_from, enc.alloc.joint_share_from);
        break;
    default: model2_analyse(enc.model2, enc.hartley, fs, in, enc.alloc.smr); break;
    }
}

// The frame's PCM through the filterbank, `slots` blocks of each channel.
// Block by block, channel 0 and then channel 1, in effect: the channels keep
// their own histories, so each runs its blocks in one call.
void filter_frame(audio_encoder& enc, int slots) {
    for (int ch = 0; ch < enc.stream.frame.channels; ++ch) {
        const int16_t* cursor = enc.gather.frame_pcm[ch];
        analysis_filter_blocks(enc.filterbank, *enc.stream.frame.kernels, cursor, ch, slots,
                               enc.filterbank.subband_samples[ch]);
    }
}

// Returns the bits left over.
int32_t encode_layer1(audio_encoder& enc, int32_t bits_available) {
    const frame_setup& fs = enc.stream.frame;
    const int channels = fs.channels;
    scale_state& sc = enc.scale;
    allocation_state& a = enc.alloc;
    bit_writer& w = enc.writer;
    auto& samples = enc.filterbank.subband_samples;
    filter_frame(enc, SLOTS_PER_PART);

    layer1_scalefactors(samples, sc.scalefactor_index, channels);
    if (fs.configured_mode == MODE_JOINT_STEREO) {
        combine_channels_l1(samples, sc.combined_samples);
        layer1_scalefactors(&sc.combined_samples, &sc.combined_scalefactor_index, 1);
    }
    max_scalefactors_l1(sc.scalefactor_index, fs, sc.max_scalefactor);

    run_model(enc);

    const allocation_result r = layer1_allocate(a, fs, bits_available);
    store_joint_choice(enc.stream, r.joint);
    const uint32_t crc = enc.settings.crc ? crc_l1(fs, a.allocation) : 0;
    put_frame_header(w, fs);
    if (enc.settings.crc) bw_put_bits(w, crc, CRC_BITS);
    put_allocation_l1(w, fs, a.allocation);
    put_scalefactors_l1(w, fs, a.allocation, sc.scalefactor_index);
    layer1_quantise(a, fs, samples, sc);
    pack_samples_l1(w, fs, a.allocation, a.quantised_samples);
    return r.bits_left;
}

int32_t encode_layer2(audio_encoder& enc, int32_t bits_available) {
    const frame_setup& fs = enc.stream.frame;
    const int channels = fs.channels;
    scale_state& sc = enc.scale;
    allocation_state& a = enc.alloc;
    bit_writer& w = enc.writer;
    auto& samples = enc.filterbank.subband_samples;
    filter_frame(enc, FRAME_SLOTS);

    layer2_scalefactors(samples, sc.scalefactor_index, channels, fs.sblimit, *fs.kernels);
    max_scalefactors_l2(sc.scalefactor_index, fs, sc.max_scalefactor);
    if (fs.configured_mode == MODE_JOINT_STEREO) {
        combine_channels_l2(samples, sc.combined_samples, fs.sblimit, *fs.kernels);
        layer2_scalefactors(&sc.combined_samples, &sc.combined_scalefactor_index, 1, fs.sblimit, *fs.kernels);
    }

    run_model(enc);

    choose_scfsi(sc.scalefactor_index, sc.scfsi, fs);
    const allocation_result r = layer2_allocate(a, fs, sc.scfsi, bits_available);
    store_joint_choice(enc.stream, r.joint);
    if (sc.least_error) least_error_scalefactors_l2(samples, a.allocation, sc.scfsi, fs, sc);
    const uint32_t crc = enc.settings.crc ? crc_l2(fs, a.allocation, sc.scfsi) : 0;
    put_frame_header(w, fs);
    if (enc.settings.crc) bw_put_bits(w, crc, CRC_BITS);
    put_allocation_l2(w, fs, a.allocation);
    put_scale_info_l2(w, fs, a.allocation, sc.scfsi, sc.scalefactor_index);
    layer2_quantise(a, fs, samples, sc);
    pack_samples_l2(w, fs, a.allocation, a.quantised_samples);
    return r.bits_left;
}

// The padding slot keeps the average frame length exact: a frame carries it
// once the slots owed reach a whole one.
void step_padding(const stream_state& st, driver_state& d, header_fields& h) {
    if (st.frac_slots == 0.0) {
        h.padding = 0;
        return;
    }
    if (d.slot_lag > st.frac_slots - 1.0) {
        d.slot_lag -= st.frac_slots;
        d.extra_slot = 0;
        h.padding = 0;
    } else {
        d.extra_slot = 1;
        h.padding = 1;
        d.slot_lag += 1.0 - st.frac_slots;
    }
}

} // namespace

void store_joint_choice(stream_state& st, const joint_choice& joint) {
    st.header.mode = joint.mode;
    st.header.mode_extension = joint.mode_extension;
    st.choice.joint_bound = joint.joint_bound;
}

void driver_reset(driver_state& d, const stream_state& st) {
    d.slot_lag = -st.frac_slots;
    d.total_bits = 0.0;
    d.extra_slot = 0;
    d.frame_count = 0;
    d.failure_reported = 0;
}

int32_t encode_frames(audio_encoder& enc, const void* pcm, uint32_t byte_count, int32_t flush) {
    if (pcm == nullptr) flush = 1;
    const stream_state& st = enc.stream;
    driver_state& d = enc.driver;
    header_fields& h = enc.stream.header;
    bit_writer& w = enc.writer;
    const int32_t layer = h.layer;

    for (;;) {
        if (gather_frame(enc.gather, *st.frame.kernels, st.frame.channels, layer, pcm, byte_count, flush) == 0)
            return 0;
        if (w.failed) {
            // The rest of this buffer stays unread; the next call starts at the
            // beginning of its own buffer rather than at this one's position.
            enc.gather.input_pos = 0;
            enc.host.err_printf("A002:Could not write to audio file");
            d.failure_reported = 1;
            return 2;
        }

        d.frame_count += 1;

        step_padding(st, d, h);
        const int32_t bits_available = (st.whole_slots + d.extra_slot) * st.bits_per_slot;
        const int32_t left = layer == 1 ? encode_layer1(enc, bits_available) : encode_layer2(enc, bits_available);

        bw_put_zeros(w, left);

        d.frame_bits = static_cast<uint32_t>(static_cast<double>(w.bit_count) - d.total_bits);
        const uint32_t slot_bits = static_cast<uint32_t>(st.bits_per_slot);
        if (d.frame_bits % slot_bits != 0)
            enc.host.inf_printf("Sent %ld bits = %ld slots plus %ld\n", static_cast<long>(d.frame_bits),
                                static_cast<long>(d.frame_bits / slot_bits),
                                static_cast<long>(d.frame_bits % slot_bits));
        d.total_bits += d.frame_bits;

        const layer_constants& lc = LAYER_CONSTANTS[static_cast<std::size_t>(layer == 1 ? 0 : 1)];
        const double khz = sample_rate_khz(h.version, h.sampling_frequency);
        const int32_t kbps = bitrate_kbps(h.version, layer, h.bitrate_index);
        frame_info info{};
        info.frame_bytes = static_cast<int32_t>(lc.frame_length_factor * kbps / khz) + h.padding;
        if (layer == 1) info.frame_bytes *= 4;
        info.pts_27mhz = static_cast<int64_t>(d.frame_count - 1) * st.samples_per_frame * 27000000 / enc.sample_rate;
        bw_end_frame(w, &info);
    }
}

namespace {

// Zero samples for the end padding, two channels of the longer frame.
constexpr int16_t SILENCE[2 * FRAME_PCM_SAMPLES] = {};

// `values` zero values through the frame loop, as a host's buffers of
// silence would go; 2 when the writer has failed.
int32_t put_silence(audio_encoder& enc, uint32_t values) {
    constexpr uint32_t most = sizeof SILENCE / sizeof SILENCE[0];
    while (values > 0) {
        const uint32_t n = values < most ? values : most;
        if (encode_frames(enc, SILENCE, n * 2, 0) != 0) return 2;
        values -= n;
    }
    return 0;
}

// The end padding: the delay's silence after the input's last sample, so
// that a decoder's output reaches past it, then the last frame filled with
// zeros, then silent frames until there are two, as a lone frame is not
// played by every decoder.
void pad_end(audio_encoder& enc) {
    const stream_state& st = enc.stream;
    const uint32_t channels = static_cast<uint32_t>(st.frame.channels);
    const uint32_t delay = st.header.layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
    const uint32_t frame_values = static_cast<uint32_t>(st.samples_per_frame) * channels;
    if (put_silence(enc, gather_end_input(enc.gather, st.frame.channels) + delay * channels) != 0) return;
    encode_frames(enc, nullptr, 0, 1);
    while (enc.driver.frame_count < 2 && put_silence(enc, frame_values) == 0) {
    }
}

} // namespace

void end_stream(audio_encoder& enc, int32_t abort) {
    bit_writer& w = enc.writer;
    if (abort != 0) {
        bw_close(w);
        return;
    }
    // A failed writer takes no more frames; the end goes as without padding.
    if (enc.end_padding != 0 && !w.failed)
        pad_end(enc);
    else
        encode_frames(enc, nullptr, 0, 1);
    driver_state& d = enc.driver;
    // A frame reports a failed writer when it begins, so a failure at the
    // commit of the stream's last frame would meet no later frame: it is
    // reported here, unless a frame of this stream has reported it already.
    if (w.failed && !d.failure_reported && d.frame_count != 0) {
        enc.host.err_printf("A002:Could not write to audio file");
        d.failure_reported = 1;
    }
    const stream_state& st = enc.stream;
    if (d.frame_count != 0 && st.bits_per_slot != 0 && st.samples_per_frame != 0) {
        const double khz = sample_rate_khz(st.header.version, st.header.sampling_frequency);
        const double b = d.total_bits / (static_cast<double>(d.frame_count) * st.samples_per_frame);
        enc.host.inf_printf("Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.",
                            d.total_bits / (static_cast<double>(d.frame_count) * st.bits_per_slot), b, b * khz);
    } else {
        enc.host.inf_printf("Avg slots/frame = no frame encoded");
    }
    bw_close(w);
}

} // namespace lyra
