// Micro-benchmarks of the encoder's hot steps and whole encodes in memory.
//
// Every benchmark reports the counter "rt": seconds of audio handled per
// second of run time (a multiple of real time), counted per channel for the
// per-channel steps and per stream for the whole encodes. The steps run on an
// instance that has already encoded a few seconds of music-like signal, so
// their memories and the frame they work on look like real input.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc/greedy_allocation.hpp"
#include "alloc/layer1_allocation.hpp"
#include "alloc/layer2_allocation.hpp"
#include "alloc/quantise.hpp"
#include "analysis/filterbank.hpp"
#include "analysis/scalefactors.hpp"
#include "bench_host.hpp"
#include "bitstream/frame_format.hpp"
#include "core/kernels.hpp"
#include "pipeline/audio_encoder.hpp"
#include "psycho/fht.hpp"
#include "psycho/model1.hpp"
#include "psycho/model2.hpp"
#include "psycho/model3.hpp"
#include "reference/reference_forms.hpp"

namespace {

constexpr int RATE = 44100;

mpeg_a_settings settings_of(int32_t layer, int32_t model, int32_t mode, int32_t bitrate_index) {
    mpeg_a_settings s{};
    s.mode = mode;
    s.layer = layer;
    s.psych_model = model;
    s.bitrate_index = bitrate_index;
    s.original = 1;
    return s;
}

const mpeg_a_settings DEFAULT_SETTINGS = settings_of(2, 2, 0, 10); // Layer II, model 2, stereo, 192 kbit/s

// An encoder that has run `seconds` of music through the public interface;
// it keeps its stream open so that the steps can be driven on it. A nonzero
// model is chosen through lyraEncSetParam (model 3).
struct primed_encoder {
    bench_host::hashing_stream stream;
    audio_encoder* enc = nullptr;

    primed_encoder(const mpeg_a_settings& s, double seconds = 3.0, int32_t model = 0) {
        enc = lyraEncNew(nullptr, &s, 0, 0, RATE);
        if (!enc || (model != 0 && lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, model) != 0)) std::abort();
        if (lyraEncInit(enc, &stream.base) != 0) std::abort();
        const auto pcm = bench_host::make_signal(bench_host::signal::music, RATE, s.mode == 3 ? 1 : 2, seconds);
        if (lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)) != 0) std::abort();
    }
    ~primed_encoder() {
        lyraEncDone(enc, 1);
        lyraEncFree(enc);
    }
    primed_encoder(const primed_encoder&) = delete;
    primed_encoder& operator=(const primed_encoder&) = delete;
};

void set_realtime(benchmark::State& state, double audio_seconds_per_iteration) {
    state.counters["rt"] = benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// One call: 32 samples of one channel through the polyphase filterbank.
void BM_filterbank_block(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    double out[32];
    int slot = 0;
    for (auto _ : state) {
        const int16_t* cursor = enc.gather.frame_pcm[0] + 32 * slot;
        lyra::analysis_filter(enc.filterbank, *enc.stream.frame.kernels, cursor, 0, out);
        benchmark::DoNotOptimize(out);
        slot = slot == 35 ? 0 : slot + 1;
    }
    set_realtime(state, 32.0 / RATE);
}
BENCHMARK(BM_filterbank_block);

// A Layer II frame's 36 blocks of one channel in one call, as the frame driver runs them.
void BM_filterbank_frame_channel(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    for (auto _ : state) {
        const int16_t* cursor = enc.gather.frame_pcm[0];
        lyra::analysis_filter_blocks(enc.filterbank, *enc.stream.frame.kernels, cursor, 0, 36,
                                     enc.filterbank.subband_samples[0]);
        benchmark::DoNotOptimize(enc.filterbank.subband_samples);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_filterbank_frame_channel);

// One 1024-point Hartley transform (model 2 runs one per 576 new samples of a
// channel in Layer II). The copy of the input, 8 KiB, is part of the time.
void BM_fht_1024(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    bench_host::noise n(7);
    std::vector<double> input(1024);
    for (double& v : input)
        v = n.next() * 16384.0;
    std::vector<double> x(1024);
    for (auto _ : state) {
        std::memcpy(x.data(), input.data(), sizeof(double) * 1024);
        lyra::fht(enc.hartley, *enc.stream.frame.kernels, x.data(), 1024);
        benchmark::DoNotOptimize(x.data());
    }
    set_realtime(state, 576.0 / RATE);
}
BENCHMARK(BM_fht_1024);

// Four 1024-point Hartley transforms side by side (a stereo Layer II frame's
// four blocks of models 2 and 3) through fht_lanes, in the kernel form and
// with the lanes the benchmark names (1: four calls of fht), on a block
// aligned to 32 bytes, as a caller keeps it for four lanes. The copy of the
// input, 32 KiB, is part of the time: four copies of 8 KiB, as BM_fht_1024's
// (one of 32 KiB goes through the C library's string move, which some
// processors take far slower).
template <int32_t Level> void BM_fht_lanes_1024(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    const int lanes = static_cast<int>(state.range(0));
    bench_host::noise n(7);
    std::vector<double> input(4 * 1024);
    for (double& v : input)
        v = n.next() * 16384.0;
    struct alignas(32) block {
        double v[4 * 1024];
    };
    const auto x = std::make_unique<block>();
    for (auto _ : state) {
        for (int t = 0; t < 4; ++t)
            std::memcpy(x->v + 1024 * t, input.data() + 1024 * t, sizeof(double) * 1024);
        for (int t = 0; t < 4; t += lanes)
            lyra::fht_lanes(enc.hartley, lyra::select_kernels(Level), x->v + 1024 * t, 1024, lanes);
        benchmark::DoNotOptimize(x->v);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_fht_lanes_1024<lyra::KERNELS_SCALAR>)->Name("BM_fht_lanes_1024/scalar")->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_fht_lanes_1024<lyra::KERNELS_SSE2>)->Name("BM_fht_lanes_1024/sse2")->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_fht_lanes_1024<lyra::KERNELS_AUTO>)->Name("BM_fht_lanes_1024/auto")->Arg(1)->Arg(2)->Arg(4);

// Model 2 for one channel of a Layer II frame (two blocks).
void BM_model2_channel_frame(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    double out[32];
    for (auto _ : state) {
        lyra::model2_analyse_channel(enc.model2, enc.hartley, *enc.stream.frame.kernels, enc.gather.frame_pcm[0], 0, 2,
                                     out);
        benchmark::DoNotOptimize(out);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_model2_channel_frame);

// Model 2 for a stereo Layer II frame as the encoder runs it: both channels'
// four blocks transformed side by side.
void BM_model2_stereo_frame(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    for (auto _ : state) {
        lyra::model2_analyse(enc.model2, enc.hartley, enc.stream.frame,
                             {enc.gather.frame_pcm, enc.scale.max_scalefactor}, enc.alloc.smr);
        benchmark::DoNotOptimize(enc.alloc.smr);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_model2_stereo_frame);

// Model 1 for one channel of a Layer II frame (a mono stream: one call, one channel).
void BM_model1_channel_frame(benchmark::State& state) {
    primed_encoder p(settings_of(2, 1, 3, 10));
    audio_encoder& enc = *p.enc;
    for (auto _ : state) {
        lyra::model1_analyse(enc.model1, enc.spectrum, enc.stream.frame,
                             {enc.gather.frame_pcm, enc.scale.max_scalefactor}, enc.alloc.smr);
        benchmark::DoNotOptimize(enc.alloc.smr);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_model1_channel_frame);

// Model 3 for one channel of a Layer II frame (a mono stream: one call, one channel).
void BM_model3_channel_frame(benchmark::State& state) {
    primed_encoder p(settings_of(2, 2, 3, 10), 3.0, 3);
    audio_encoder& enc = *p.enc;
    for (auto _ : state) {
        lyra::model3_analyse(enc.model3, enc.hartley, enc.stream.frame,
                             {enc.gather.frame_pcm, enc.scale.max_scalefactor}, enc.alloc.smr, enc.alloc.floor_lift_db,
                             enc.alloc.joint_image_cost, enc.alloc.joint_free_from, enc.alloc.joint_share_from);
        benchmark::DoNotOptimize(enc.alloc.smr);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_model3_channel_frame);

// Joint-stereo decision and greedy allocation of a stereo Layer II frame.
void BM_layer2_allocation(benchmark::State& state) {
    primed_encoder p(settings_of(2, 2, 1, 10)); // joint stereo: the bound search runs too
    audio_encoder& enc = *p.enc;
    const int32_t budget = (enc.stream.whole_slots + 1) * enc.stream.bits_per_slot;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lyra::layer2_allocate(enc.alloc, enc.stream.frame, enc.scale.scfsi, budget).bits_left);
        benchmark::DoNotOptimize(enc.alloc.allocation);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_layer2_allocation);

// The greedy loops alone, plain and fast, over the allocation inputs (SMR
// and scfsi) of 128 consecutive stereo frames of music taken in turn: one
// frame over and over would let the processor learn its every branch.
template <int32_t (*Greedy)(audio_encoder&, int32_t)>
void run_greedy(benchmark::State& state, const mpeg_a_settings& settings, int frame_samples) {
    primed_encoder p(settings, 0.5);
    audio_encoder& enc = *p.enc;
    struct frame_inputs {
        double smr[2][32];
        int32_t scfsi[2][32];
    };
    constexpr int FRAMES = 128;
    std::vector<frame_inputs> frames(FRAMES);
    const size_t frame_values = static_cast<size_t>(frame_samples) * 2;
    const auto pcm = bench_host::make_signal(bench_host::signal::music, RATE, 2, FRAMES * frame_samples / double(RATE));
    for (size_t f = 0; f < FRAMES; ++f) {
        if (lyraEncPutBytes(p.enc, pcm.data() + f * frame_values, static_cast<uint32_t>(frame_values * 2)) != 0)
            std::abort();
        std::memcpy(frames[f].smr, enc.alloc.smr, sizeof enc.alloc.smr);
        std::memcpy(frames[f].scfsi, enc.scale.scfsi, sizeof enc.scale.scfsi);
    }
    const int32_t budget = (enc.stream.whole_slots + 1) * enc.stream.bits_per_slot;
    size_t f = 0;
    for (auto _ : state) {
        std::memcpy(enc.alloc.smr, frames[f].smr, sizeof enc.alloc.smr);
        std::memcpy(enc.scale.scfsi, frames[f].scfsi, sizeof enc.scale.scfsi);
        f = (f + 1) % FRAMES;
        benchmark::DoNotOptimize(Greedy(enc, budget));
        benchmark::DoNotOptimize(enc.alloc.allocation);
    }
    set_realtime(state, frame_samples / double(RATE));
}

// The plain loops: the allocation skeleton with a plain scan of the keys.
int32_t layer2_plain(audio_encoder& enc, int32_t bits) {
    const lyra::layer2_costs costs{*enc.stream.frame.alloc_table, enc.scale.scfsi};
    return lyra::greedy_allocation::greedy(costs, enc.alloc, enc.stream.frame, bits,
                                           lyra::greedy_selection::scan_form{});
}
int32_t layer2_fast(audio_encoder& enc, int32_t bits) {
    return lyra::layer2_greedy_allocation(enc.alloc, enc.stream.frame, enc.scale.scfsi, bits);
}
int32_t layer1_plain(audio_encoder& enc, int32_t bits) {
    return lyra::greedy_allocation::greedy(lyra::layer1_costs{}, enc.alloc, enc.stream.frame, bits,
                                           lyra::greedy_selection::scan_form{});
}
int32_t layer1_fast(audio_encoder& enc, int32_t bits) {
    return lyra::layer1_greedy_allocation(enc.alloc, enc.stream.frame, bits);
}

template <int32_t (*Greedy)(audio_encoder&, int32_t)> void BM_layer2_greedy(benchmark::State& state) {
    run_greedy<Greedy>(state, DEFAULT_SETTINGS, 1152);
}
BENCHMARK(BM_layer2_greedy<layer2_plain>)->Name("BM_layer2_greedy/reference");
BENCHMARK(BM_layer2_greedy<layer2_fast>)->Name("BM_layer2_greedy/fast");

template <int32_t (*Greedy)(audio_encoder&, int32_t)> void BM_layer1_greedy(benchmark::State& state) {
    run_greedy<Greedy>(state, settings_of(1, 2, 0, 12), 384); // Layer I, 384 kbit/s stereo
}
BENCHMARK(BM_layer1_greedy<layer1_plain>)->Name("BM_layer1_greedy/reference");
BENCHMARK(BM_layer1_greedy<layer1_fast>)->Name("BM_layer1_greedy/fast");

// Quantisation and packing of the sample codes of a stereo Layer II frame.
void BM_quantise_pack(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    lyra::store_joint_choice(enc.stream, lyra::layer2_allocate(enc.alloc, enc.stream.frame, enc.scale.scfsi,
                                                               (enc.stream.whole_slots + 1) * enc.stream.bits_per_slot)
                                             .joint);
    for (auto _ : state) {
        lyra::layer2_quantise(enc.alloc, enc.stream.frame, enc.filterbank.subband_samples, enc.scale);
        lyra::pack_samples_l2(enc.writer, enc.stream.frame, enc.alloc.allocation, enc.alloc.quantised_samples);
        benchmark::DoNotOptimize(enc.writer.bit_count);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_quantise_pack);

// The packing alone of the same frame's codes, into a stream that takes the
// bytes without looking at them, in each kernel form.
template <int32_t Level> void BM_pack_samples_l2(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    enc.stream.frame.kernels = &lyra::select_kernels(Level);
    p.stream.base.commit = [](out_stream*, int32_t n) -> int32_t { return n; };
    lyra::store_joint_choice(enc.stream, lyra::layer2_allocate(enc.alloc, enc.stream.frame, enc.scale.scfsi,
                                                               (enc.stream.whole_slots + 1) * enc.stream.bits_per_slot)
                                             .joint);
    lyra::layer2_quantise(enc.alloc, enc.stream.frame, enc.filterbank.subband_samples, enc.scale);
    for (auto _ : state) {
        lyra::pack_samples_l2(enc.writer, enc.stream.frame, enc.alloc.allocation, enc.alloc.quantised_samples);
        benchmark::DoNotOptimize(enc.writer.bit_count);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_pack_samples_l2<lyra::KERNELS_SCALAR>)->Name("BM_pack_samples_l2/scalar");
BENCHMARK(BM_pack_samples_l2<lyra::KERNELS_SSE2>)->Name("BM_pack_samples_l2/sse2");
BENCHMARK(BM_pack_samples_l2<lyra::KERNELS_AUTO>)->Name("BM_pack_samples_l2/auto");

// The quantiser alone on the same frame: its plain form and the form of this
// processor's vector units.
template <void (*Quantise)(lyra::allocation_state&, const lyra::frame_setup&,
                           const double (*)[lyra::FRAME_SLOTS][lyra::SUBBANDS], const lyra::scale_state&)>
void BM_layer2_quantise(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    lyra::store_joint_choice(enc.stream, lyra::layer2_allocate(enc.alloc, enc.stream.frame, enc.scale.scfsi,
                                                               (enc.stream.whole_slots + 1) * enc.stream.bits_per_slot)
                                             .joint);
    for (auto _ : state) {
        Quantise(enc.alloc, enc.stream.frame, enc.filterbank.subband_samples, enc.scale);
        benchmark::DoNotOptimize(enc.alloc.quantised_samples);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_layer2_quantise<lyra::layer2_quantise_reference>)->Name("BM_layer2_quantise/reference");
BENCHMARK(BM_layer2_quantise<lyra::layer2_quantise>)->Name("BM_layer2_quantise/fast");

// The Layer II scalefactor indices of a stereo frame and of its combined
// channel, as the frame driver finds them, in each kernel form.
template <int32_t Level> void BM_layer2_scalefactors(benchmark::State& state) {
    const lyra::kernel_table& k = lyra::select_kernels(Level);
    primed_encoder p(settings_of(2, 2, 1, 11));
    audio_encoder& enc = *p.enc;
    const int sblimit = enc.stream.frame.sblimit;
    for (auto _ : state) {
        lyra::layer2_scalefactors(enc.filterbank.subband_samples, enc.scale.scalefactor_index, 2, sblimit, k);
        lyra::layer2_scalefactors(&enc.scale.combined_samples, &enc.scale.combined_scalefactor_index, 1, sblimit, k);
        benchmark::DoNotOptimize(enc.scale.scalefactor_index);
        benchmark::DoNotOptimize(enc.scale.combined_scalefactor_index);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_layer2_scalefactors<lyra::KERNELS_SCALAR>)->Name("BM_layer2_scalefactors/scalar");
BENCHMARK(BM_layer2_scalefactors<lyra::KERNELS_SSE2>)->Name("BM_layer2_scalefactors/sse2");
BENCHMARK(BM_layer2_scalefactors<lyra::KERNELS_AUTO>)->Name("BM_layer2_scalefactors/auto");

// The scale information of a stereo Layer II frame: the scfsi choice and its
// section of the frame.
void BM_layer2_scale_info(benchmark::State& state) {
    primed_encoder p(DEFAULT_SETTINGS);
    audio_encoder& enc = *p.enc;
    uint32_t indices[2][3][32];
    std::memcpy(indices, enc.scale.scalefactor_index, sizeof indices);
    for (auto _ : state) {
        std::memcpy(enc.scale.scalefactor_index, indices, sizeof indices);
        lyra::choose_scfsi(enc.scale.scalefactor_index, enc.scale.scfsi, enc.stream.frame);
        lyra::put_scale_info_l2(enc.writer, enc.stream.frame, enc.alloc.allocation, enc.scale.scfsi,
                                enc.scale.scalefactor_index);
        benchmark::DoNotOptimize(enc.writer.bit_count);
    }
    set_realtime(state, 1152.0 / RATE);
}
BENCHMARK(BM_layer2_scale_info);

// Whole encodes through the public interface: 10 s of stereo music, fed in
// 4608-byte buffers, into a stream that only hashes the bytes.
void encode_whole(benchmark::State& state, const mpeg_a_settings& s, int32_t model = 0) {
    constexpr double SECONDS = 10.0;
    const auto pcm = bench_host::make_signal(bench_host::signal::music, RATE, 2, SECONDS);
    bench_host::hashing_stream stream;
    for (auto _ : state) {
        audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, RATE);
        if (!enc || (model != 0 && lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, model) != 0)) std::abort();
        if (lyraEncInit(enc, &stream.base) != 0) std::abort();
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        const size_t total = pcm.size() * 2;
        for (size_t off = 0; off < total; off += 4608) {
            const size_t n = total - off < 4608 ? total - off : 4608;
            lyraEncPutBytes(enc, bytes + off, static_cast<uint32_t>(n));
        }
        lyraEncDone(enc, 0);
        lyraEncFree(enc);
        benchmark::DoNotOptimize(stream.hash);
    }
    set_realtime(state, SECONDS);
}

void BM_encode_layer2_model2_192k(benchmark::State& state) {
    encode_whole(state, DEFAULT_SETTINGS);
}
void BM_encode_layer2_model1_192k(benchmark::State& state) {
    encode_whole(state, settings_of(2, 1, 0, 10));
}
void BM_encode_layer1_model2_384k(benchmark::State& state) {
    encode_whole(state, settings_of(1, 2, 0, 12));
}
void BM_encode_layer2_model3_192k(benchmark::State& state) {
    encode_whole(state, DEFAULT_SETTINGS, 3);
}
// The command line's default path, joint stereo: model 3 at 44.1 kHz, and the
// models it chooses at the other rates, 1 from 96 and 2 up to 80 kbit/s per channel.
void BM_encode_layer2_model3_joint_224k(benchmark::State& state) {
    encode_whole(state, settings_of(2, 2, 1, 11), 3);
}
void BM_encode_layer2_model1_joint_224k(benchmark::State& state) {
    encode_whole(state, settings_of(2, 1, 1, 11));
}
void BM_encode_layer2_model1_joint_192k(benchmark::State& state) {
    encode_whole(state, settings_of(2, 1, 1, 10));
}
void BM_encode_layer2_model2_joint_128k(benchmark::State& state) {
    encode_whole(state, settings_of(2, 2, 1, 8));
}
BENCHMARK(BM_encode_layer2_model2_192k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer2_model1_192k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer1_model2_384k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer2_model3_192k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer2_model3_joint_224k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer2_model1_joint_224k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer2_model1_joint_192k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_layer2_model2_joint_128k)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("sizeof(audio_encoder)", std::to_string(sizeof(audio_encoder)) + " bytes");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
