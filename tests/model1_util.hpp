// A zeroed instance with the stream fields model 1 reads, set up for the
// stream: for the tests that drive model 1's steps on their own.
#pragma once

#include "instance_util.hpp"
#include "psycho/model1.hpp"

namespace test_instance {

inline encoder_ptr model1_encoder(int layer, int code, int channels = 1, int bitrate_index = 9, int sblimit = 27) {
    encoder_ptr enc = zeroed_encoder();
    enc->settings.psych_model = 1;
    enc->stream.header.layer = layer;
    enc->stream.header.sampling_frequency = code;
    enc->stream.header.bitrate_index = bitrate_index;
    enc->stream.frame.header = &enc->stream.header;
    enc->stream.frame.choice = &enc->stream.choice;
    enc->stream.frame.channels = channels;
    enc->stream.frame.sblimit = layer == 1 ? 32 : sblimit;
    lyra::spectrum_setup(enc->spectrum, layer);
    lyra::model1_setup(enc->model1, enc->stream.frame);
    return enc;
}

} // namespace test_instance
