// The per-frame loop: gather, analyse, model, allocate, format, quantise,
// pack, fill to the exact slot count, account and mark the frame's end.
#include "pipeline/frame_driver.hpp"

#include <cstring>

#include "alloc/layer1_allocation.hpp"
#include "alloc/layer2_allocation.hpp"
#include "alloc/quantise.hpp"
#include "analysis/filterbank.hpp"
#include "analysis/scalefactors.hpp"
#include "api/audio_encoder.hpp"
#include "bitstream/bit_writer.hpp"
#include "bitstream/frame_format.hpp"
#include "pipeline/gather.hpp"
#include "psycho/model1.hpp"
#include "psycho/model2.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {

namespace {

constexpr int SLOTS_PER_PART = 12;

void run_model2(audio_encoder& enc, int layer) {
    for (int ch = 0; ch < enc.stream.frame.channels; ++ch) {
        model2_analyse(enc, enc.gather.frame_pcm[ch], enc.model2.model2_history[ch], ch, layer,
                       enc.model2.model2_smr);
        std::memcpy(enc.alloc.smr[ch], enc.model2.model2_smr, sizeof enc.alloc.smr[ch]);
    }
}

void encode_layer1(audio_encoder& enc) {
    frame_setup& fs = enc.stream.frame;
    const int channels = fs.channels;
    // Block by block, channel 0 and then channel 1, in effect: the channels
    // keep their own histories, so each runs its blocks in one call.
    for (int ch = 0; ch < channels; ++ch)
        analysis_filter_blocks(enc, enc.driver.analysis_cursor[ch], ch, SLOTS_PER_PART,
                               enc.filterbank.subband_samples[ch]);

    layer1_scalefactors(enc.filterbank.subband_samples, enc.scale.scalefactor_index, channels);
    if (fs.actual_mode == 1) {
        combine_channels_l1(enc.filterbank.subband_samples, enc.scale.combined_samples);
        layer1_scalefactors(&enc.scale.combined_samples, &enc.scale.combined_scalefactor_index, 1);
    }
    max_scalefactors_l1(enc.scale.scalefactor_index, fs, enc.scale.max_scalefactor);

    if (enc.settings.psych_model == 1)
        model1_analyse(enc);
    else
        run_model2(enc, 1);

    layer1_allocate(enc);
    if (enc.settings.crc) enc.driver.crc_word = crc_l1(fs, enc.alloc.allocation);
    put_frame_header(enc);
    if (enc.settings.crc) bw_put_bits(enc.writer, enc.driver.crc_word, 16);
    put_allocation_l1(enc);
    put_scalefactors_l1(enc);
    layer1_quantise(enc);
    pack_samples_l1(enc);
}

void encode_layer2(audio_encoder& enc) {
    frame_setup& fs = enc.stream.frame;
    const int channels = fs.channels;
    // Slot by slot, channel 0 and then channel 1, in effect: the channels
    // keep their own histories, so each runs its 36 blocks in one call.
    for (int ch = 0; ch < channels; ++ch)
        analysis_filter_blocks(enc, enc.driver.analysis_cursor[ch], ch, 3 * SLOTS_PER_PART,
                               enc.filterbank.subband_samples[ch]);

    layer2_scalefactors(enc.filterbank.subband_samples, enc.scale.scalefactor_index, channels, fs.sblimit);
    max_scalefactors_l2(enc.scale.scalefactor_index, fs, enc.scale.max_scalefactor);
    if (fs.actual_mode == 1) {
        combine_channels_l2(enc.filterbank.subband_samples, enc.scale.combined_samples, fs.sblimit);
        layer2_scalefactors(&enc.scale.combined_samples, &enc.scale.combined_scalefactor_index, 1, fs.sblimit);
    }

    if (enc.settings.psych_model == 1)
        model1_analyse(enc);
    else
        run_model2(enc, 2);

    choose_scfsi(enc.scale.scalefactor_index, enc.scale.scfsi, fs);
    layer2_allocate(enc);
    if (enc.settings.crc) enc.driver.crc_word = crc_l2(fs, enc.alloc.allocation, enc.scale.scfsi);
    put_frame_header(enc);
    if (enc.settings.crc) bw_put_bits(enc.writer, enc.driver.crc_word, 16);
    put_allocation_l2(enc);
    put_scale_info_l2(enc);
    layer2_quantise(enc);
    pack_samples_l2(enc);
}

} // namespace

int32_t encode_frames(audio_encoder& enc, const void* pcm, uint32_t byte_count, int32_t flush) {
    if (pcm == nullptr) flush = 1;
    stream_state& st = enc.stream;
    driver_state& d = enc.driver;
    header_fields& h = st.header;
    bit_writer& w = enc.writer;
    const int32_t layer = h.layer;

    for (;;) {
        if (gather_frame(enc, st.channels, layer, pcm, byte_count, flush) == 0) return 0;
        if (w.failed) {
            // The rest of this buffer stays unread; the next call starts at the
            // beginning of its own buffer rather than at this one's position.
            enc.gather.input_pos = 0;
            enc.host.err_printf("A002:Could not write to audio file");
            return 2;
        }

        d.frame_count += 1;
        d.analysis_cursor[0] = enc.gather.frame_pcm[0];
        d.analysis_cursor[1] = enc.gather.frame_pcm[1];

        // The padding slot keeps the average frame length exact.
        if (st.frac_slots != 0.0) {
            if (st.slot_lag > st.frac_slots - 1.0) {
                st.slot_lag -= st.frac_slots;
                d.extra_slot = 0;
                h.padding = 0;
            } else {
                d.extra_slot = 1;
                h.padding = 1;
                st.slot_lag += 1.0 - st.frac_slots;
            }
        }
        d.bits_available = (st.whole_slots + d.extra_slot) * st.bits_per_slot;

        if (layer == 1)
            encode_layer1(enc);
        else
            encode_layer2(enc);

        for (int32_t i = 0; i < d.bits_available; ++i) bw_put_bit(w, 0);

        d.frame_bits = static_cast<uint32_t>(static_cast<double>(w.bit_count) - d.total_bits);
        const uint32_t slot_bits = static_cast<uint32_t>(st.bits_per_slot);
        if (d.frame_bits % slot_bits != 0)
            enc.host.inf_printf("Sent %ld bits = %ld slots plus %ld\n", static_cast<long>(d.frame_bits),
                                static_cast<long>(d.frame_bits / slot_bits), static_cast<long>(d.frame_bits % slot_bits));
        d.total_bits += d.frame_bits;

        const layer_constants& lc = LAYER_CONSTANTS[static_cast<std::size_t>(layer == 1 ? 0 : 1)];
        const double khz = SAMPLE_RATE_KHZ[static_cast<std::size_t>(h.sampling_frequency)];
        const int32_t kbps = bitrate_kbps(layer, h.bitrate_index);
        frame_info info{};
        info.frame_bytes = static_cast<int32_t>(lc.frame_length_factor * kbps / khz) + h.padding;
        if (layer == 1) info.frame_bytes *= 4;
        info.pts_27mhz = static_cast<int64_t>(d.frame_count - 1) * st.samples_per_frame * 27000000 / enc.sample_rate;
        w.end_frame(&w, &info);
    }
}

void end_stream(audio_encoder& enc, int32_t abort) {
    bit_writer& w = enc.writer;
    if (abort != 0) {
        w.close(&w);
        return;
    }
    encode_frames(enc, nullptr, 0, 1);
    const driver_state& d = enc.driver;
    const stream_state& st = enc.stream;
    if (d.frame_count != 0 && st.bits_per_slot != 0 && st.samples_per_frame != 0) {
        const double khz = SAMPLE_RATE_KHZ[static_cast<std::size_t>(st.header.sampling_frequency)];
        const double b = d.total_bits / (static_cast<double>(d.frame_count) * st.samples_per_frame);
        enc.host.inf_printf("Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.",
                            d.total_bits / (static_cast<double>(d.frame_count) * st.bits_per_slot), b, b * khz);
    } else {
        enc.host.inf_printf("Avg slots/frame = no frame encoded");
    }
    w.close(&w);
}

} // namespace lyra
