// Psychoacoustic model 3: its bands, and the SMR it gives steady tones,
// noise and silence in both layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/simd.hpp"
#include "instance_util.hpp"
#include "psycho/fht.hpp"
#include "psycho/model3.hpp"
#include "reference/reference_forms.hpp"
#include "tables/layer2_alloc_tables.hpp"
#include "tables/quant_tables.hpp"

namespace {

using test_instance::encoder_ptr;

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double bark(double hz) {
    const double f = hz / 1000.0;
    return 13.0 * std::atan(0.76 * f) + 3.5 * std::atan((f / 7.5) * (f / 7.5));
}

// An instance set up for model 3 on its own: layer, rate, channels and the
// bitrate index (of the layer's table) that choose the coded bandwidth.
encoder_ptr model3_encoder(int layer, int rate, int channels, int bitrate_index,
                           const lyra::model3_tuning& tuning = lyra::MODEL3_DEFAULT_TUNING) {
    encoder_ptr enc = test_instance::zeroed_encoder();
    enc->stream.header.version = 1;
    enc->stream.header.layer = layer;
    enc->stream.header.bitrate_index = bitrate_index;
    enc->stream.frame.header = &enc->stream.header;
    enc->stream.frame.choice = &enc->stream.choice;
    enc->stream.frame.channels = channels;
    enc->stream.frame.sample_rate = rate;
    lyra::fht_setup(enc->hartley, lyra::FHT_MAX);
    lyra::model3_setup(enc->model3, enc->stream.frame);
    lyra::model3_configure(enc->model3, tuning, enc->stream.frame);
    return enc;
}

// Runs `frames` frames; fill(ch, i) is sample i of the stream in channel ch.
// The largest scalefactor of subband `loud` of channel 0 is `scf` (the
// signal's peak in it relative to full scale), that of every other 1e-5.
template <class Fill> void run_frames(audio_encoder& enc, int frames, int loud, double scf, Fill fill) {
    const int layer = enc.stream.header.layer;
    const int n = layer == 1 ? 384 : 1152;
    const int skip = layer == 1 ? 64 : 0;
    for (int f = 0; f < frames; ++f) {
        for (int ch = 0; ch < enc.stream.frame.channels; ++ch) {
            for (int i = 0; i < n; ++i)
                enc.gather.frame_pcm[ch][skip + i] = static_cast<int16_t>(std::lround(fill(ch, f * n + i)));
            for (int sb = 0; sb < 32; ++sb)
                enc.scale.max_scalefactor[ch][sb] = ch == 0 && sb == loud ? scf : 1e-5;
        }
        const lyra::model_input in{enc.gather.frame_pcm, enc.scale.max_scalefactor};
        lyra::model3_analyse(enc.model3, enc.hartley, enc.stream.frame, in, enc.alloc.smr, enc.alloc.floor_lift_db,
                             enc.alloc.joint_image_cost, enc.alloc.joint_free_from, enc.alloc.joint_share_from);
    }
}

TEST(Model3, BandsAreQuarterBarkRunsOfLinesCoveringTheSpectrum) {
    for (int layer : {1, 2})
        for (int rate : {32000, 44100, 48000}) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << " rate " << rate);
            const encoder_ptr enc = model3_encoder(layer, rate, 1, 8);
            const lyra::model3_state& m = enc->model3;
            ASSERT_GT(m.partition_count, 80);
            ASSERT_LE(m.partition_count, lyra::MODEL3_PARTITIONS);
            EXPECT_EQ(m.partition_start[0], 0);
            EXPECT_EQ(m.partition_start[m.partition_count], lyra::MODEL3_LINES);
            const double line_hz = rate / 1024.0;
            for (int p = 0; p < m.partition_count; ++p) {
                const int first = m.partition_start[p];
                const int last = m.partition_start[p + 1] - 1;
                ASSERT_LE(first, last);
                // The lines of a band (line 0 aside) share one quarter Bark.
                if (first > 0) {
                    EXPECT_EQ(std::floor(bark(first * line_hz) / 0.25), std::floor(bark(last * line_hz) / 0.25))
                        << "band " << p;
                }
            }
            EXPECT_EQ(m.history_shift, layer == 1 ? 384 : 576);
        }
}

// A steady sine asks for its subband more than for any other; far above it
// the subbands where hearing is keenest sit at the least SMR of the coded band.
// Where they hold nothing over the threshold in quiet (the tone's channel
// above it, the other channel throughout), that least SMR is the silent one
// in Layer II from 80 kbit/s per channel, and the full floor elsewhere.
TEST(Model3, SteadyToneRulesItsSubband) {
    const lyra::model3_tuning& t = lyra::MODEL3_DEFAULT_TUNING;
    const struct {
        int layer;
        int bitrate_index;
        double silent_floor;
    } cases[] = {
        {1, 12, t.smr_floor_db},    // Layer I, 192 kbit/s per channel
        {2, 8, t.smr_floor_db},     // 64 kbit/s per channel
        {2, 11, t.silent_floor_db}, // 112 kbit/s per channel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " index " << c.bitrate_index);
        const encoder_ptr enc = model3_encoder(c.layer, 44100, 2, c.bitrate_index);
        const double hz = 1000.0; // subband 1
        run_frames(*enc, 8, 1, 0.6,
                   [&](int ch, int i) { return ch == 0 ? 16000.0 * std::sin(2 * M_PI * hz * i / 44100) : 0.0; });
        const double* smr = enc->alloc.smr[0];
        for (int n = 0; n < 32; ++n)
            if (n != 1) {
                EXPECT_LT(smr[n], smr[1]) << "subband " << n;
            }
        EXPECT_GT(smr[1], 40.0);
        // Up to 11 kHz (16 subbands), where the threshold in quiet stays
        // below 6 dB SPL, the subbands far above the tone are held open at
        // the floor; above it nothing is audible.
        for (int n = 12; n < 16; ++n)
            EXPECT_EQ(smr[n], c.silent_floor) << "subband " << n;
        for (int n = 16; n < 27; ++n)
            EXPECT_LT(smr[n], t.smr_floor_db) << "subband " << n;
        // The silent channel has nothing to code: the floor up to 11 kHz.
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ(enc->alloc.smr[1][n], c.silent_floor) << "subband " << n;
        // A floor tells the allocation how far it raised the SMR: where the
        // subbands' own SMR lies under it, but not where the tone rules.
        const auto& lift = enc->alloc.floor_lift_db;
        EXPECT_EQ(lift[0][1], 0.0);
        for (int n = 12; n < 16; ++n)
            EXPECT_GT(lift[0][n], 0.0) << "subband " << n;
        for (int n = 0; n < 16; ++n)
            EXPECT_GT(lift[1][n], 0.0) << "subband " << n;
    }
    EXPECT_LT(t.silent_floor_db, t.smr_floor_db);
}

// In two channels of a Layer II stream at 80 to 128 kbit/s per channel the
// masking offsets grow by the binaural offset: the same tone in one channel
// of a stereo stream asks for that much more SNR than in a mono stream of the
// same bits per channel; at 64 and at 192 kbit/s per channel for the same.
TEST(Model3, TwoChannelsMaskLessAtEightyTo128KbpsPerChannel) {
    const double offset = lyra::MODEL3_DEFAULT_TUNING.binaural_offset_db;
    ASSERT_GT(offset, 0.0);
    auto tone_smr = [](int channels, int bitrate_index) {
        const encoder_ptr enc = model3_encoder(2, 44100, channels, bitrate_index);
        run_frames(*enc, 8, 3, 0.3, [](int ch, int i) {
            return ch == 0 ? 8000.0 * std::sin(2 * M_PI * 2400.0 * i / 44100) : 0.0; // subband 3
        });
        return enc->alloc.smr[0][3];
    };
    const struct {
        int stereo_index;
        int mono_index;
        double more;
    } cases[] = {
        {8, 4, 0.0},     // 64 kbit/s per channel
        {10, 6, offset}, // 96
        {12, 8, offset}, // 128
        {14, 10, 0.0},   // 192
    };
    for (const auto& c : cases)
        EXPECT_NEAR(tone_smr(2, c.stereo_index) - tone_smr(1, c.mono_index), c.more, 1e-6) << c.stereo_index;
}

// Below 80 kbit/s per channel a subband deep under the mask a loud
// neighbour raises keeps no floor (its bits go to the bands that are heard),
// while one whose mask is the threshold in quiet keeps it; at 112 kbit/s
// both keep one (the lower floor of a subband under the threshold in quiet)
// as long as what lies under the mask is tonal (the tone's leakage), but a
// noise there, as noise-like, keeps none either.
TEST(Model3, DeeplyMaskedSubbandsKeepNoFloorWhereBitsAreFew) {
    const double floor = lyra::MODEL3_DEFAULT_TUNING.smr_floor_db;
    const double silent = lyra::MODEL3_DEFAULT_TUNING.silent_floor_db;
    for (int index : {4, 8}) // 64 and 112 kbit/s mono
        for (bool noise : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bitrate index " << index << (noise ? " with noise" : ""));
            const encoder_ptr enc = model3_encoder(2, 44100, 1, index);
            std::mt19937 rng(3);
            std::normal_distribution<double> gauss(0.0, noise ? 100.0 : 0.0);
            run_frames(*enc, 6, 1, 0.5,
                       [&](int, int i) { return 16000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100) + gauss(rng); });
            const double* smr = enc->alloc.smr[0];
            if (index == 4 || noise) {
                EXPECT_LT(smr[2], silent - 20.0); // 1.4 to 2.1 kHz, under the tone's upper slope
            } else {
                EXPECT_EQ(smr[2], silent);
            }
            // 8.3 to 9 kHz, beyond the tone's reach: the full floor where
            // bits are few, the lower floor of a subband under the threshold
            // in quiet from 80 kbit/s per channel (without the noise, whose
            // own mask there lies over the scalefactor run_frames gives).
            if (!noise) {
                EXPECT_EQ(smr[12], index == 4 ? floor : silent);
            }
        }
}

// Below 80 kbit/s per channel a subband whose content lies under the
// threshold in quiet (the leakage of a tone far from it) keeps the full floor
// while the frame's bits reach the end of its band, and lets it go (the lower
// floor of a silent subband, asking for no bits) in a frame short of bits,
// whose floors would take the bits of the tone's own subbands.
TEST(Model3, SilentSubbandsLetGoTheirFloorInAFrameShortOfBits) {
    const lyra::model3_tuning& t = lyra::MODEL3_DEFAULT_TUNING;
    for (const auto& [index, floor] : {std::pair{4, t.smr_floor_db}, std::pair{1, t.silent_floor_db}}) {
        SCOPED_TRACE(testing::Message() << "bitrate index " << index); // 64 and 32 kbit/s mono
        const encoder_ptr enc = model3_encoder(2, 44100, 1, index);
        run_frames(*enc, 6, 1, 0.5, [](int, int i) { return 16000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100); });
        const double* smr = enc->alloc.smr[0];
        for (int n = 10; n < 16; ++n) // 6.9 to 11 kHz, beyond the tone's reach
            EXPECT_EQ(smr[n], floor) << "subband " << n;
        EXPECT_GT(smr[1], 40.0);
    }
}

// A quiet tone near 16 kHz lies above model 3's threshold in quiet at the
// playback level it assumes (the standard models' threshold there is 68 dB,
// so they give it no bits at all): its subband's SMR is positive.
TEST(Model3, QuietHighToneIsAudible) {
    lyra::model3_tuning t = lyra::MODEL3_DEFAULT_TUNING;
    t.smr_floor_db = -100.0; // no floor: the SMR as the masking gives it
    const encoder_ptr enc = model3_encoder(2, 44100, 1, 10, t);
    const double hz = 23.5 * 44100 / 64; // the middle of subband 23, 16.2 kHz
    const double amplitude = 32768.0 * std::pow(10.0, -50.0 / 20.0);
    const double scf = std::pow(10.0, -50.0 / 20.0);
    run_frames(*enc, 6, 23, scf, [&](int, int i) { return amplitude * std::sin(2 * M_PI * hz * i / 44100); });
    EXPECT_GT(enc->alloc.smr[0][23], 3.0);
    // Without the tone the subband's scalefactor alone gives nothing to code.
    const encoder_ptr quiet = model3_encoder(2, 44100, 1, 10, t);
    run_frames(*quiet, 6, -1, 0.0, [](int, int) { return 0.0; });
    EXPECT_LT(quiet->alloc.smr[0][23], -20.0);
}

// A tonal masker masks less than noise of the same energy: the same subband
// needs more SNR under a sine than under noise.
TEST(Model3, ToneNeedsMoreThanNoiseOfTheSameEnergy) {
    lyra::model3_tuning t = lyra::MODEL3_DEFAULT_TUNING;
    t.tonal_extra_db = 8.0;
    t.tonal_per_kbps = 0.0;
    const uint32_t seed = test_instance::test_seed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Noise confined to subband 3 (2.07..2.76 kHz) by a sum of random-phase sines.
    std::vector<double> freqs, phases;
    for (int k = 0; k < 24; ++k) {
        freqs.push_back(2100.0 + 25.0 * k);
        phases.push_back(2 * M_PI * std::uniform_real_distribution<double>(0, 1)(rng));
    }
    const double tone_amp = 8000.0;
    const double noise_amp = tone_amp / std::sqrt(static_cast<double>(freqs.size()));
    const encoder_ptr tone = model3_encoder(2, 44100, 1, 10, t);
    run_frames(*tone, 8, 3, 0.3, [&](int, int i) { return tone_amp * std::sin(2 * M_PI * 2400.0 * i / 44100); });
    const encoder_ptr noise = model3_encoder(2, 44100, 1, 10, t);
    std::vector<double> jitter(freqs.size());
    run_frames(*noise, 8, 3, 0.3, [&](int, int i) {
        double v = 0.0;
        for (size_t k = 0; k < freqs.size(); ++k) {
            // A slow random walk of each component's phase keeps the lines unsteady.
            if (i % 256 == 0) jitter[k] += 0.8 * gauss(rng);
            v += noise_amp * std::sin(2 * M_PI * freqs[k] * i / 44100 + phases[k] + jitter[k]);
        }
        return v;
    });
    EXPECT_GT(tone->alloc.smr[0][3], noise->alloc.smr[0][3] + 3.0);
}

// Where the bits a frame's SMRs ask for run out, the weak subbands above lose
// the cut and a strong partial keeps its SMR: a loud 700 Hz tone, a tone
// 50 dB under it in each of subbands 2 to 22 and, in subband 16, a partial at
// 11.3 kHz only 20 dB under it. At 32 kbit/s mono the upper weak tones lie
// beyond the bits; at 192 kbit/s every subband fits. (A fixed bandwidth of
// the bitrate used to delete the partial at 64 kbit/s per channel.)
TEST(Model3, BeyondTheBitsOnlyStrongSubbandsKeepTheirSMR) {
    lyra::model3_tuning t = lyra::MODEL3_DEFAULT_TUNING;
    t.tonal_per_kbps = 0.0; // the same masking at both bitrates
    const double width = 44100.0 / 64;
    const int partial_sb = 16;
    const double loud = 16000.0;
    auto amplitude = [&](int sb) {
        return sb == 1 ? loud : sb == partial_sb ? loud * 0.1 : sb >= 2 && sb <= 22 ? loud * 0.00316 : 0.0;
    };
    auto hz = [&](int sb) { return sb == 1 ? 700.0 : sb == partial_sb ? 11300.0 : (sb + 0.5) * width; };
    auto smr_at = [&](int bitrate_index) {
        encoder_ptr enc = model3_encoder(2, 44100, 1, bitrate_index, t);
        for (int f = 0; f < 6; ++f) {
            for (int i = 0; i < 1152; ++i) {
                double v = 0.0;
                for (int sb = 1; sb <= 22; ++sb)
                    v += amplitude(sb) * std::sin(2 * M_PI * hz(sb) * (f * 1152 + i) / 44100);
                enc->gather.frame_pcm[0][i] = static_cast<int16_t>(std::lround(v));
            }
            for (int sb = 0; sb < 32; ++sb)
                enc->scale.max_scalefactor[0][sb] = amplitude(sb) > 0.0 ? amplitude(sb) / 32768.0 : 1e-5;
            const lyra::model_input in{enc->gather.frame_pcm, enc->scale.max_scalefactor};
            lyra::model3_analyse(enc->model3, enc->hartley, enc->stream.frame, in, enc->alloc.smr,
                                 enc->alloc.floor_lift_db, enc->alloc.joint_image_cost, enc->alloc.joint_free_from,
                                 enc->alloc.joint_share_from);
        }
        return std::vector<double>(enc->alloc.smr[0], enc->alloc.smr[0] + 32);
    };
    const std::vector<double> thin = smr_at(1);  // 32 kbit/s
    const std::vector<double> wide = smr_at(10); // 192 kbit/s
    EXPECT_GT(thin[partial_sb], 10.0);
    EXPECT_EQ(thin[partial_sb], wide[partial_sb]);
    int cut = 0;
    for (int sb = 2; sb <= 22; ++sb) {
        if (sb == partial_sb) continue;
        EXPECT_GE(wide[sb], t.smr_floor_db) << sb; // within the bits at 192 kbit/s
        if (thin[sb] != wide[sb]) {
            EXPECT_LT(thin[sb], wide[sb] - 20.0) << sb;
            ++cut;
        } else {
            EXPECT_EQ(cut, 0) << sb; // the cut starts at one subband and holds above it
        }
    }
    EXPECT_GE(cut, 10);
}

// Mono Layer II at 80 and at 64 kbit/s: three loud partials and 21
// partials 45 dB under them up to 16 kHz, an odd series (a clarinet's) with
// one partial at the centre of each subband. The rough count fits the whole
// band in the bits, the real costs of its quantisers do not. Once the frames
// are steady the band ends where the real costs fill the bits, the weak
// partials above lose their SMR, and the end holds from frame to frame.
// Taken as never steady, the same tone keeps its floor up to its top
// partial, and so do the loud partials over a noise at the weak partials'
// level, whose frames are not steady.
TEST(Model3, SteadyPartialsEndTheBandWhereTheRealCostsDo) {
    // 80 kbit/s, where the rough count fits the band, and 64 (table B.2a both)
    for (const auto& [bitrate_index, end_at_least] : {std::pair{5, 12}, std::pair{4, 9}}) {
        const int index = bitrate_index; // a plain variable, which the lambdas below may capture
        const int least_end = end_at_least;
        SCOPED_TRACE(index);
        lyra::model3_tuning t = lyra::MODEL3_DEFAULT_TUNING;
        t.steady_tonal_db = 0.0; // the masking of steady partials is the next test's
        const int partials = 24;
        auto amplitude = [](int sb) { return 12000.0 * std::pow(10.0, (sb < 3 ? -2.0 * (sb + 1) : -45.0) / 20.0); };
        auto run = [&](const lyra::model3_tuning& tuning, bool noise, std::vector<int>& ends) {
            encoder_ptr enc = model3_encoder(2, 44100, 1, index, tuning);
            enc->stream.frame.alloc_table = &lyra::LAYER2_ALLOC_TABLES[0];
            enc->stream.frame.sblimit = 27;
            lyra::model3_setup(enc->model3, enc->stream.frame);
            lyra::model3_configure(enc->model3, tuning, enc->stream.frame);
            std::mt19937 rng(7);
            std::normal_distribution<double> gauss(0.0, 1.0);
            for (int f = 0; f < 30; ++f) {
                for (int i = 0; i < 1152; ++i) {
                    const double time = (f * 1152 + i) / 44100.0;
                    double v = noise ? 3.0 * amplitude(partials) * gauss(rng) : 0.0;
                    for (int sb = 0; sb < (noise ? 3 : partials); ++sb)
                        v += amplitude(sb) * std::sin(2 * M_PI * (sb + 0.5) * (44100.0 / 64) * time);
                    enc->gather.frame_pcm[0][i] = static_cast<int16_t>(std::lround(v));
                }
                for (int sb = 0; sb < 32; ++sb)
                    enc->scale.max_scalefactor[0][sb] = sb < partials ? amplitude(sb) / 32768.0 : 1e-5;
                const lyra::model_input in{enc->gather.frame_pcm, enc->scale.max_scalefactor};
                lyra::model3_analyse(enc->model3, enc->hartley, enc->stream.frame, in, enc->alloc.smr,
                                     enc->alloc.floor_lift_db, enc->alloc.joint_image_cost, enc->alloc.joint_free_from,
                                     enc->alloc.joint_share_from);
                ends.push_back(enc->model3.steadiness.end[0]);
            }
            return std::make_pair(enc->model3.steadiness.steady,
                                  std::vector<double>(enc->alloc.smr[0], enc->alloc.smr[0] + 32));
        };
        std::vector<int> ends;
        const auto steady = run(t, false, ends);
        lyra::model3_tuning never = t;
        never.steady_on = 2.0;
        std::vector<int> unused;
        const auto rough = run(never, false, unused);
        const auto noisy = run(t, true, unused);
        EXPECT_TRUE(steady.first);
        EXPECT_FALSE(rough.first);
        EXPECT_FALSE(noisy.first);
        const int end = ends.back();
        EXPECT_GE(end, least_end); // the loud partials and the band up to 8 kHz (6 kHz) keep their bits
        EXPECT_LT(end, partials - 2);
        for (std::size_t f = 20; f < ends.size(); ++f) // steady from about frame 17
            EXPECT_EQ(ends[f], end) << "frame " << f;
        // Where the rough count falls short too (64 kbit/s), it ends the band
        // later than the real costs. The band ends after its last subband at
        // the floor or above (at 64 kbit/s a hole lies within it: the first
        // weak partial, deep under the loud ones' mask).
        int rough_end = partials - 1;
        while (rough_end > 0 && rough.second[static_cast<std::size_t>(rough_end - 1)] < t.smr_floor_db)
            --rough_end;
        if (index == 5) {
            EXPECT_EQ(rough_end, partials - 1); // the rough count fits the band at 80 kbit/s
        }
        EXPECT_LT(end, rough_end - 2);
        for (int sb = 0; sb < rough_end; ++sb) {
            if (rough.second[static_cast<std::size_t>(sb)] >= t.smr_floor_db) {
                EXPECT_GE(noisy.second[static_cast<std::size_t>(sb)], t.smr_floor_db) << sb;
            }
            if (sb < end) {
                EXPECT_EQ(steady.second[static_cast<std::size_t>(sb)], rough.second[static_cast<std::size_t>(sb)])
                    << sb;
            } else {
                EXPECT_LT(steady.second[static_cast<std::size_t>(sb)], t.smr_floor_db - 20.0) << sb;
            }
        }
    }
}

// A sustained harmonic tone with a vibrato (its upper partials move across
// lines from block to block) is judged steady, and where its partials are
// resolved (below steady_tonal_bark) it masks less noise than the same
// frames judged by two blocks alone: those subbands ask for more SNR. Higher
// up the masking stays as it is.
TEST(Model3, SteadyPartialsMaskLessWhereTheyAreResolved) {
    for (const int bitrate_index : {8, 4}) { // 128 and 64 kbit/s (table B.2a both)
        SCOPED_TRACE(bitrate_index);
        const double f0 = 440.0;
        auto run = [&](const lyra::model3_tuning& tuning) {
            encoder_ptr enc = model3_encoder(2, 44100, 1, bitrate_index, tuning);
            enc->stream.frame.alloc_table = &lyra::LAYER2_ALLOC_TABLES[0];
            enc->stream.frame.sblimit = 27;
            lyra::model3_setup(enc->model3, enc->stream.frame);
            lyra::model3_configure(enc->model3, tuning, enc->stream.frame);
            double phase = 0.0;
            double peak[32] = {};
            for (int k = 1; k * f0 < 16000.0; ++k)
                peak[static_cast<int>(k * f0 / (22050.0 / 32))] +=
                    8000.0 / (std::pow(k, 0.6) * (1.0 + k * k * f0 * f0 / 2.25e6));
            for (int f = 0; f < 40; ++f) {
                for (int i = 0; i < 1152; ++i) {
                    const double time = (f * 1152 + i) / 44100.0;
                    phase += 2 * M_PI * f0 * (1.0 + 0.004 * std::sin(2 * M_PI * 5.5 * time)) / 44100.0;
                    double v = 0.0;
                    for (int k = 1; k * f0 < 16000.0; ++k)
                        v += 8000.0 * std::sin(k * phase) / (std::pow(k, 0.6) * (1.0 + k * k * f0 * f0 / 2.25e6));
                    enc->gather.frame_pcm[0][i] = static_cast<int16_t>(std::lround(v));
                }
                for (int sb = 0; sb < 32; ++sb)
                    enc->scale.max_scalefactor[0][sb] = peak[sb] > 0.0 ? peak[sb] / 32768.0 : 1e-5;
                const lyra::model_input in{enc->gather.frame_pcm, enc->scale.max_scalefactor};
                lyra::model3_analyse(enc->model3, enc->hartley, enc->stream.frame, in, enc->alloc.smr,
                                     enc->alloc.floor_lift_db, enc->alloc.joint_image_cost, enc->alloc.joint_free_from,
                                     enc->alloc.joint_share_from);
            }
            return std::make_tuple(enc->model3.steadiness.steady, enc->model3.steadiness.end[0],
                                   std::vector<double>(enc->alloc.smr[0], enc->alloc.smr[0] + 32));
        };
        const lyra::model3_tuning& t = lyra::MODEL3_DEFAULT_TUNING;
        lyra::model3_tuning never = t;
        never.steady_on = 2.0;
        lyra::model3_tuning flat = t;
        flat.steady_tonal_db = 0.0;
        const auto [steady, end, smr] = run(t);
        const auto [never_steady, never_end, never_smr] = run(never);
        const auto [flat_steady, flat_end, flat_smr] = run(flat);
        ASSERT_TRUE(steady);
        ASSERT_FALSE(never_steady);
        ASSERT_TRUE(flat_steady);
        for (std::size_t sb = 1; sb < 4; ++sb) // 0.7 to 2.8 kHz, the 2nd to 6th partials
            EXPECT_GT(smr[sb], never_smr[sb] + 5.0) << sb;
        for (std::size_t sb = 5; sb < static_cast<std::size_t>(std::min(end, flat_end)); ++sb) // from 3.4 kHz
            EXPECT_EQ(smr[sb], flat_smr[sb]) << sb;
        EXPECT_GE(std::min(end, flat_end), bitrate_index == 8 ? 8 : 5);
    }
}

// A click for the onset tests: 16 samples of the highest frequency from
// sample `at` of the left channel and `delay` samples later in the right one
// (18: 0.4 ms at 44.1 kHz, a click off to one side).
double onset_click(int ch, int i, int at, int delay) {
    const int d = i - at - (ch == 1 ? delay : 0);
    return d < 0 || d >= 16 ? 0.0 : d % 2 ? -12000.0 : 12000.0;
}

// An onset in either channel of a joint stereo frame asks for the image's
// cost before the frame is intensity-coded, more where the frame has more
// bits; a steady tone asks for none, and neither does a stereo frame. In
// Layer II the onset counts where intensity coding would move it (a click
// that reaches one channel later, not one in the middle), in the frames whose
// subband samples carry it: a click among the last new samples of frame 4 is
// coded in frame 5 too; such an onset weighs more at 64 kbit/s per channel
// than Layer I's, which are every onset among its new samples. A Layer II
// frame with such an onset, should it go intensity-coded, shares no subband
// below 5 kHz (from subband 8 at 44.1 kHz), where the ear places the click
// by its timing; Layer I's may share from the lowest bound.
TEST(Model3, OnsetsWeighTheImageAgainstTheBits) {
    const lyra::model3_tuning& t = lyra::MODEL3_DEFAULT_TUNING;
    struct onset_case {
        int layer;
        int bitrate_index;
        int mode;
        int frame; // of the click
        int at;    // its sample in that frame
        int delay; // of the right channel's click
        std::vector<int> weighed;
        double cost;
    };
    const int joint = lyra::MODE_JOINT_STEREO;
    const onset_case cases[] = {
        {2, 11, joint, 5, 500, 18, {5}, t.onset_cost_96},      // 192 kbit/s: 96 per channel, the full cost
        {2, 8, joint, 5, 500, 18, {5}, t.moved_onset_cost_64}, // 128: 64 per channel, the least
        {2, 11, joint, 5, 500, 0, {}, 0.0},
        {2, 11, joint, 4, 1100, 18, {4, 5}, t.onset_cost_96},
        {2, 11, lyra::MODE_STEREO, 5, 500, 18, {}, 0.0},
        {1, 11, joint, 5, 200, 0, {5}, t.onset_cost_96}, // Layer I, 352 kbit/s
        {1, 4, joint, 5, 200, 0, {5}, t.onset_cost_64},  // Layer I, 128 kbit/s
    };
    for (const onset_case& c : cases) {
        encoder_ptr enc = model3_encoder(c.layer, 44100, 2, c.bitrate_index);
        enc->stream.frame.configured_mode = c.mode;
        for (int f = 0; f < 8; ++f) {
            const int n = c.layer == 1 ? 384 : 1152;
            // steady tones, a different one in each channel, and the click
            run_frames(*enc, 1, 1, 0.3, [&](int ch, int k) { // k: sample of this frame
                const double i = k + n * f;
                double v = ch == 0 ? 3000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100)
                                   : 1500.0 * std::sin(2 * M_PI * 1300.0 * i / 44100);
                return v + (f == c.frame ? onset_click(ch, k, c.at, c.delay) : 0.0);
            });
            if (f == 0) continue;
            const bool weighed = std::find(c.weighed.begin(), c.weighed.end(), f) != c.weighed.end();
            EXPECT_EQ(enc->alloc.joint_image_cost, weighed ? c.cost : 0.0)
                << "layer " << c.layer << " index " << c.bitrate_index << " mode " << c.mode << " click in frame "
                << c.frame << " at " << c.at << " delay " << c.delay << ", frame " << f;
            if (weighed) {
                EXPECT_EQ(enc->alloc.joint_share_from, c.layer == 2 ? 8 : 0)
                    << "layer " << c.layer << " index " << c.bitrate_index << " click in frame " << c.frame << " at "
                    << c.at << ", frame " << f;
            }
        }
    }
    EXPECT_GT(t.onset_cost_96, t.moved_onset_cost_64);
    EXPECT_GT(t.moved_onset_cost_64, t.onset_cost_64);
}

// Runs six frames of noise, the same in both channels (own 0), of its own in
// each (own 1) or with that share of its energy its own, with a click in the
// last frame or not, and gives model 3's sharing limits of that frame:
// {joint_free_from, joint_share_from}.
std::pair<int32_t, int32_t> image_limits(int mode, int bitrate_index, double own, bool click, int layer = 2) {
    encoder_ptr enc = model3_encoder(layer, 44100, 2, bitrate_index);
    enc->stream.frame.configured_mode = mode;
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> noise[3]; // each channel's own noise, then the common one
    for (auto& n : noise)
        for (int i = 0; i < 1152; ++i)
            n.push_back(gauss(rng));
    const double common_gain = std::sqrt(1.0 - own);
    const double own_gain = std::sqrt(own);
    for (int f = 0; f < 6; ++f)
        run_frames(*enc, 1, 1, 0.3, [&](int ch, int k) { // k: sample of this frame
            const auto i = static_cast<std::size_t>((k + 397 * f) % 1152);
            double v = 2000.0 * (own_gain * noise[ch][i] + common_gain * noise[2][i]);
            if (click && f == 5) v += onset_click(ch, k, 500, 18);
            return v;
        });
    return {enc->alloc.joint_free_from, enc->alloc.joint_share_from};
}

// Below 80 kbit/s per channel a joint stereo frame may share for free the
// subbands from 5 kHz up where what intensity coding loses (the part of each
// channel that one waveform cannot carry) lies well under the mask: all of
// them for the same noise in both channels, none for noise of its own in
// each, nothing in a frame with an onset, and nothing at 96 kbit/s per
// channel or in plain stereo.
TEST(Model3, SharingIsFreeWhereTheImageLossIsMasked) {
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 8, 0.0, false).first, 8); // 128 kbit/s: 5.5 kHz on
    EXPECT_GT(image_limits(lyra::MODE_JOINT_STEREO, 8, 1.0, false).first, 16);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 8, 0.0, true).first, 32);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 11, 0.0, false).first, 32); // 192 kbit/s
    EXPECT_EQ(image_limits(lyra::MODE_STEREO, 8, 0.0, false).first, 32);
}

// Below 80 kbit/s per channel a joint stereo frame short of bits may share
// every subband of the same noise in both channels (nothing is lost), but
// not the lower subbands of a noise of its own in each, whose lost half lies
// above the mask there (a noise masks more of itself the higher the band),
// so not from the first bound (subband 4). Below 5 kHz the loss must lie as
// far under the mask as for the free sharing: a noise with a third or a half
// of its energy its own in each channel shares only from the bound at 5.5
// kHz (subband 8) on, not from subband 4. A frame with a click that
// intensity coding would move shares from there only, whether its noise is
// the same in both channels or its own in each: below it the ear places the
// click by its timing. A stream of 96 kbit/s per channel, plain stereo and
// Layer I (whose frames at these rates are short by far more) share as far
// as the bits ask.
TEST(Model3, ShortFramesShareOnlyWhereTheImageLossIsUnderTheMask) {
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 8, 0.0, false).second, 0); // 128 kbit/s
    const int32_t own = image_limits(lyra::MODE_JOINT_STEREO, 8, 1.0, false).second;
    EXPECT_GT(own, 4);
    EXPECT_LT(own, 16);
    EXPECT_GT(image_limits(lyra::MODE_JOINT_STEREO, 8, 0.3, false).second, 4);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 8, 0.5, false).second, 8);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 8, 1.0, true).second, 8);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 8, 0.0, true).second, 8);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 11, 1.0, false).second, 0); // 192 kbit/s
    EXPECT_EQ(image_limits(lyra::MODE_STEREO, 8, 1.0, false).second, 0);
    EXPECT_EQ(image_limits(lyra::MODE_JOINT_STEREO, 4, 1.0, false, 1).second, 0); // Layer I, 128 kbit/s
}

} // namespace

namespace {

// Layer II subbands whose last allocation jumps from 5 levels to 16-bit
// samples (23 and up in table B.2b) keep their SMR below the coarse SNR less
// the margin; rows with even steps (0..2) are not held.
TEST(Model3, JumpToSixteenBitsIsHeldBack) {
    const encoder_ptr enc = model3_encoder(2, 44100, 1, 14); // 384 kbit/s mono: table B.2b
    enc->stream.frame.alloc_table = &lyra::LAYER2_ALLOC_TABLES[1];
    enc->stream.frame.sblimit = 30;
    lyra::model3_setup(enc->model3, enc->stream.frame); // the ceilings are the stream's
    const double hz = 24.5 * 44100 / 64;
    run_frames(*enc, 4, 24, 0.5, [&](int, int i) {
        return 16000.0 * std::sin(2 * M_PI * hz * i / 44100) + 16000.0 * std::sin(2 * M_PI * 500.0 * i / 44100);
    });
    const double ceiling = lyra::LAYER2_SNR_TABLE[2] - lyra::MODEL3_DEFAULT_TUNING.jump_margin_db; // 5 levels
    EXPECT_DOUBLE_EQ(enc->alloc.smr[0][24], ceiling);
    // Without the table (Layer I's even steps) the same tone asks for more.
    const encoder_ptr free_rows = model3_encoder(2, 44100, 1, 14);
    run_frames(*free_rows, 4, 24, 0.5, [&](int, int i) {
        return 16000.0 * std::sin(2 * M_PI * hz * i / 44100) + 16000.0 * std::sin(2 * M_PI * 500.0 * i / 44100);
    });
    EXPECT_GT(free_rows->alloc.smr[0][24], ceiling + 3.0);
}

// A noise-like subband under a 5-level coarse quantiser (a click's top
// band) keeps its SMR up to that quantiser's SNR from 80 kbit/s per channel
// up, and the allocation is told to rank its jump as the ceiling did; a tone
// there, the same noise where bits are few, and noise above about 16 kHz
// (48 kHz: subband 24 starts at 18 kHz) stay at the ceiling.
TEST(Model3, NoiseLikeSubbandsRankTheirCoarseStepsByTheirSMR) {
    struct row {
        int rate, bitrate_index;
        bool tone, coarse;
    };
    const row rows[] = {{32000, 8, false, true},  // 128 kbit/s mono
                        {32000, 4, false, false}, // 64 kbit/s
                        {32000, 8, true, false},
                        {48000, 8, false, false}};
    const double snr = lyra::LAYER2_SNR_TABLE[2]; // 5 levels
    const double margin = lyra::MODEL3_DEFAULT_TUNING.jump_margin_db;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, bitrate index " << r.bitrate_index
                                        << (r.tone ? ", tone" : ", noise"));
        const encoder_ptr enc = model3_encoder(2, r.rate, 1, r.bitrate_index);
        enc->stream.frame.alloc_table = &lyra::LAYER2_ALLOC_TABLES[1]; // rows 23..29: 3, 5 levels, 16 bits
        enc->stream.frame.sblimit = 30;
        lyra::model3_setup(enc->model3, enc->stream.frame);
        std::mt19937 rng(3);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const double hz = 24.5 * r.rate / 64;
        run_frames(*enc, 4, 24, 0.5, [&](int, int i) {
            return r.tone ? 16000.0 * std::sin(2 * M_PI * hz * i / r.rate) : 3000.0 * gauss(rng);
        });
        if (r.coarse) {
            EXPECT_DOUBLE_EQ(enc->alloc.smr[0][24], snr);
            EXPECT_DOUBLE_EQ(enc->alloc.floor_lift_db[0][24], margin);
        } else {
            EXPECT_DOUBLE_EQ(enc->alloc.smr[0][24], snr - margin);
        }
    }
}

} // namespace

namespace {

// The analysis in lanes against its plain form, block by block, to the bit:
// each block's thresholds and allowed noise and each channel's SMR, in every
// layout of the lanes (stereo and mono, Layer II and Layer I) and every kernel
// form. The frames run through tones and noise, steady lines, silence after
// sound, two silent blocks, clipping and the quietest noise; a second tuning
// makes the shallowest upper slope rule most bands.
TEST(Model3, LanesGiveThePlainAnalysisBlockByBlock) {
    const uint32_t seed = test_instance::test_seed();
    std::printf("seed %u\n", seed);
    struct layout {
        int layer, channels, bitrate_index, rate, table; // the stream's allocation table (-1: none)
    };
    const layout layouts[] = {
        {2, 2, 11, 44100, 1}, {2, 1, 10, 48000, 0}, {2, 2, 6, 48000, 2}, {1, 2, 12, 32000, -1}, {1, 1, 8, 44100, -1}};
    lyra::model3_tuning tunings[2] = {lyra::MODEL3_DEFAULT_TUNING, lyra::MODEL3_DEFAULT_TUNING};
    tunings[1].upper_slope_min = 20.0;
    tunings[1].steady_on = 0.0; // every frame after the first one of steady partials
    tunings[1].steady_off = 0.0;
    for (const lyra::kernel_table* level : test_instance::kernel_tables())
        for (const layout& c : layouts)
            for (int tuning = 0; tuning < 2; ++tuning) {
                SCOPED_TRACE(testing::Message() << "kernels " << level->name << " layer " << c.layer << " channels "
                                                << c.channels << " tuning " << tuning);
                const encoder_ptr enc = model3_encoder(c.layer, c.rate, c.channels, c.bitrate_index, tunings[tuning]);
                enc->stream.frame.kernels = level;
                if (c.table >= 0) {
                    enc->stream.frame.alloc_table = &lyra::LAYER2_ALLOC_TABLES[static_cast<std::size_t>(c.table)];
                    enc->stream.frame.sblimit = lyra::LAYER2_SBLIMIT[static_cast<std::size_t>(c.table)];
                    lyra::model3_setup(enc->model3, enc->stream.frame);
                    lyra::model3_configure(enc->model3, tunings[tuning], enc->stream.frame);
                }
                const auto memory = std::make_unique<lyra::model3_reference_memory>(); // cleared
                memory->steadiness = enc->model3.steadiness;
                std::mt19937 rng(seed);
                std::normal_distribution<double> gauss(0.0, 1.0);
                std::uniform_real_distribution<double> unit(0.0, 1.0);
                const int n = c.layer == 1 ? 384 : 1152;
                const int skip = c.layer == 1 ? 64 : 0;
                const int blocks = c.layer == 1 ? 1 : 2;
                double tone_hz[2][3];
                double tone_amp[2][3];
                double noise_amp[2];
                double smr[2][lyra::SUBBANDS];
                for (int f = 0; f < 14; ++f) {
                    const int kind = f % 7;
                    for (int ch = 0; ch < c.channels; ++ch) {
                        if (kind == 0) { // new tones and noise; kind 1 keeps them steady
                            for (int k = 0; k < 3; ++k) {
                                tone_hz[ch][k] = 40.0 + unit(rng) * (c.rate / 2 - 80);
                                tone_amp[ch][k] = 30000.0 * std::pow(10.0, -4.0 * unit(rng));
                            }
                            noise_amp[ch] = 3000.0 * std::pow(10.0, -3.0 * unit(rng));
                        }
                        for (int i = 0; i < n; ++i) {
                            const long t = static_cast<long>(f) * n + i;
                            double v = 0.0;
                            if (kind <= 1) {
                                for (int k = 0; k < 3; ++k)
                                    v += tone_amp[ch][k] * std::sin(2 * M_PI * tone_hz[ch][k] * t / c.rate);
                                if (kind == 0) v += noise_amp[ch] * gauss(rng);
                            } else if (kind == 4) {
                                v = rng() % 2 ? 32767.0 : -32768.0;
                            } else if (kind == 5) {
                                v = static_cast<double>(static_cast<int>(rng() % 3) - 1);
                            } else if (kind == 6) {
                                v = i < n / 2 ? 0.0 : 8000.0 * gauss(rng); // sound after silence
                            }
                            v = v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
                            enc->gather.frame_pcm[ch][skip + i] = static_cast<int16_t>(std::lround(v));
                        }
                        for (int sb = 0; sb < 32; ++sb)
                            enc->scale.max_scalefactor[ch][sb] = std::pow(10.0, -6.0 * unit(rng));
                    }
                    const lyra::model_input in{enc->gather.frame_pcm, enc->scale.max_scalefactor};
                    lyra::model3_analyse(enc->model3, enc->hartley, enc->stream.frame, in, enc->alloc.smr,
                                         enc->alloc.floor_lift_db, enc->alloc.joint_image_cost,
                                         enc->alloc.joint_free_from, enc->alloc.joint_share_from);
                    lyra::model3_analyse_reference(enc->model3, enc->hartley, enc->stream.frame, in, *memory, smr);
                    const lyra::model3_state& m = enc->model3;
                    const int lanes = c.layer == 2 && c.channels == 2 ? 4 : 2;
                    for (int lane = 0; lane < blocks * c.channels; ++lane) {
                        for (int p = 0; p < m.partition_count; ++p)
                            ASSERT_EQ(bits(m.partition_threshold[lanes * p + lane]), bits(memory->threshold[lane][p]))
                                << "frame " << f << " lane " << lane << " partition " << p;
                        for (int sb = 0; sb < 32; ++sb) {
                            ASSERT_EQ(bits(m.block_allowed[lanes * sb + lane]), bits(memory->block_allowed[lane][sb]))
                                << "frame " << f << " lane " << lane << " subband " << sb;
                            ASSERT_EQ(bits(m.subband_energy[lanes * sb + lane]), bits(memory->subband_energy[lane][sb]))
                                << "frame " << f << " lane " << lane << " subband " << sb;
                            ASSERT_EQ(bits(m.subband_change[lanes * sb + lane]), bits(memory->subband_change[lane][sb]))
                                << "frame " << f << " lane " << lane << " subband " << sb;
                        }
                    }
                    for (int ch = 0; ch < c.channels; ++ch)
                        for (int sb = 0; sb < 32; ++sb) {
                            ASSERT_EQ(bits(m.allowed[ch][sb]), bits(memory->allowed[ch][sb])) << "frame " << f;
                            ASSERT_EQ(bits(enc->alloc.smr[ch][sb]), bits(smr[ch][sb])) << "frame " << f;
                        }
                }
            }
}

} // namespace
