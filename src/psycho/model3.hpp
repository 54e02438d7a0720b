// Psychoacoustic model 3, lyraenc's own: an excitation pattern on a quarter-
// Bark scale with level-dependent spreading, a tonality measure from the
// stability of each line between blocks, a threshold in quiet placed for a
// playback level, SMR against the quantiser's noise, and a coded band
// without holes whose width follows each frame's signal and bits.
#pragma once

#include <cstdint>

#include "core/frame_setup.hpp"
#include "core/simd.hpp"
#include "psycho/fht.hpp"
#include "psycho/model_input.hpp"

namespace lyra {

inline constexpr int MODEL3_BLOCK = 1024;
inline constexpr int MODEL3_LINES = 513;
inline constexpr int MODEL3_PARTITIONS = 112; // quarter-Bark bands up to 25 Bark, merged where a line is wider
inline constexpr int MODEL3_SUBBANDS = 32;
// The blocks of a frame are analysed side by side, one per vector lane:
// four in a stereo Layer II frame (two channels of two blocks), two in the
// others (a mono Layer I frame pairs its block with a silent one).
inline constexpr int MODEL3_LANES = 4;
inline constexpr int MODEL3_HISTORY = 480 + 1152; // samples per channel: those kept, then a frame's new ones
inline constexpr int MODEL3_ONSET_STRETCH = 64;   // samples of one stretch of the onset test (1.3 to 2 ms)
inline constexpr int MODEL3_STEPS = 15;           // allocations of a Layer II subband past none, at most
// Runs of a subband's lines within one partition: each subband boundary
// splits at most one partition.
inline constexpr int MODEL3_SEGMENTS = MODEL3_PARTITIONS + MODEL3_SUBBANDS;

// The choices of model 3 that tuning moves; model3_setup takes the defaults,
// which were tuned with PEAQ (lyraenc-compare) on music, Layer II 44.1 kHz, and
// then (the coded band and the onsets) on music and critical items at 32, 44.1
// and 48 kHz.
struct model3_tuning {
    double full_scale_db;        // playback level of a full-scale sine, dB SPL
    double quiet_hf_power;       // the threshold in quiet rises by kHz^p / 1000 dB towards 20 kHz
    double quiet_ceiling_db;     // the threshold in quiet goes no higher
    double offset_db;            // masking offset of a noise-like masker at 12 Bark, dB ...
    double offset_tilt_db;       // ... plus this at 0 Bark, falling to nothing at 12 Bark ...
    double offset_per_bark;      // ... and changing by this per Bark above 12 Bark, ...
    double binaural_offset_db;   // ... plus this in two channels of a Layer II stream at 80 to 128 kbit/s per channel
    double tonal_extra_db;       // added to the offset of a fully tonal masker at 128 kbit/s per channel ...
    double tonal_per_kbps;       // ... changing by this per kbit/s per channel away from 128
    double lower_slope;          // spreading towards lower frequencies, dB per Bark
    double upper_slope;          // towards higher frequencies: this many dB per Bark ...
    double upper_slope_hz;       // ... plus this over the masker's frequency in Hz ...
    double upper_slope_level;    // ... minus this times the masker's level in dB SPL ...
    double upper_slope_min;      // ... and never shallower than this
    double smr_floor_db;         // least SMR of every subband below the end of the coded band ...
    double silent_db;            // ... but one whose signal lies below its threshold in quiet plus this (Layer II,
                                 // from 80 kbit/s per channel, and below it where the frame is short of bits) ...
    double silent_floor_db;      // ... keeps this least SMR and asks for no bits
    double audible_db;           // the coded band ends after the last subband with a higher SMR, ...
    double open_quiet_db;        // ... or after the last whose threshold in quiet lies below this (dB SPL) ...
    double demand_fill;          // ... or where the bits its SMRs ask for reach this share of the channel's bits
    double bits_per_db;          // bits per sample a subband asks for each dB of its SMR
    double side_bits;            // bits of allocation and scalefactors a coded subband asks for
    double strong_below_peak_db; // beyond the bits, a subband within this of the frame's loudest keeps its SMR
    double above_cut_db;         // SMR taken off the other subbands beyond the bits
    double onset_ratio_db;       // a short stretch this much louder than the stretches before it is an onset ...
    double onset_floor_db;       // ... when it lies above this level (dBFS of its high-passed samples) ...
    double onset_image_db;       // ... and, in Layer II, the part of a channel's onset that one waveform for both
                                 // cannot carry lies above this share of its energy, dB
    double onset_cost_64;        // an onset frame goes intensity-coded only when short of bits by more than this
                                 // share at 64 kbit/s per channel or less (Layer I) ...
    double moved_onset_cost_64;  // ... or this (Layer II, whose onsets are those intensity coding would move), ...
    double onset_cost_96;        // ... and this from 96 up, in proportion between
    double jump_margin_db;       // SMR ceiling below the SNR of a coarse quantiser before a jump to 16 bits
    double coarse_quiet_db;      // from few_bits_kbps per channel up, a noise-like subband whose threshold in quiet
                                 // lies below this (dB SPL) and whose ceiling would fall under smr_floor_db keeps
                                 // its SMR up to the coarse quantiser's SNR; only its jump waits
    double few_bits_kbps;        // below this many kbit/s per channel, a subband whose SMR falls under ...
    double hole_enter_db;        // ... this (or, as a hole in the last frame, stays under ...
    double hole_leave_db;        // ... this), with a mask above the threshold in quiet by more than ...
    double hole_quiet_db;        // ... this, keeps no floor; from few_bits_kbps up the same holds for a subband
                                 // whose tonality is at most ...
    double hole_tonality;        // ... this (a noise-like one)
    double share_margin_db;      // below few_bits_kbps, intensity coding is free where what it loses lies under the
                                 // mask raised by this, ...
    double share_least_hz;       // ... from the first bound at or above this frequency up
    double short_share_db;       // below few_bits_kbps, a frame short of bits shares no subband where what intensity
                                 // coding loses lies above the mask raised by this (by share_margin_db below
                                 // share_least_hz)
    double steady_on;            // Layer II up to 128 kbit/s per channel: frames are of steady partials once
                                 // the mean tonality of their coded band rises above this, ...
    double steady_frames;        // ... followed over about this many frames, ...
    double steady_off;           // ... until it falls under this; their coded band ends where the real costs of
                                 // its quantisers fill the bits, ...
    double rise_margin;          // ... and that end moves up only where they leave this share of the bits spare
    double steady_tonal_db;      // in those frames a tonal masker's extra offset grows by this ...
    double steady_tonal_bark;    // ... below this critical-band rate, where a harmonic tone's partials are resolved
};

extern const model3_tuning MODEL3_DEFAULT_TUNING;

// What steady partials keep from frame to frame: the followed mean tonality
// of the coded band (-1 before the first frame), whether the frames are
// steady, and per channel the end of the coded band in steady frames (-1
// outside them).
struct model3_steadiness {
    double tonality;
    bool steady;
    int32_t end[2];
};

// Owned by model3.cpp. model3_setup fixes everything but the history, the
// line energies of the last frame and the working arrays. The working arrays
// hold the lanes side by side: value i of lane l at [lanes * i + l].
struct model3_state {
    int16_t history[2][MODEL3_HISTORY]; // per channel, unscaled PCM: the samples kept, then the frame's
    int32_t history_shift;              // samples from one block to the next
    int32_t history_keep;               // samples kept for the next frame
    int32_t onset_lag; // a Layer II frame's subband samples begin this many samples before its new ones
    int32_t partition_count;
    int32_t sample_rate; // Hz
    model3_tuning tuning;
    double window[MODEL3_BLOCK];
    int32_t partition_start[MODEL3_PARTITIONS + 1]; // first line of each partition; lines are contiguous
    double partition_hz[MODEL3_PARTITIONS];         // centre frequency
    double partition_lines[MODEL3_PARTITIONS];      // line count, as a double
    double down_factor[MODEL3_PARTITIONS];          // spreading from partition p to p - 1
    double up_db[MODEL3_PARTITIONS];                // spreading from p - 1 to p, dB, before the level term ...
    double up_per_db[MODEL3_PARTITIONS];            // ... plus this times the level of the pattern below ...
    double up_limit_db[MODEL3_PARTITIONS];          // ... and at most this (the shallowest upper slope)
    double noise_factor[MODEL3_PARTITIONS];         // 10^(-offset/10) of a noise-like masker
    double quiet[MODEL3_LINES];                     // threshold in quiet per line, energy scale of the spectrum
    // Each subband's lines as runs within one partition: run r lies in
    // partition segment_partition[r], and its least threshold in quiet is
    // segment_quiet[r]; subband n has runs subband_segment[n] .. subband_segment[n + 1] - 1.
    int32_t segment_partition[MODEL3_SEGMENTS];
    double segment_quiet[MODEL3_SEGMENTS];
    int32_t subband_segment[MODEL3_SUBBANDS + 1];
    // The frame's limits, fixed by the stream's bitrate and allocation table.
    double channel_bits;                   // the bits a frame has per coded channel (INFINITY in free format)
    double subband_samples;                // samples of a subband per frame and channel
    int32_t open_end;                      // the subbands whose threshold in quiet lies below open_quiet_db
    double silent_quiet[MODEL3_SUBBANDS];  // signal energies under which subbands are silent (0: none)
    int32_t coded_subbands;                // the subbands the allocation table codes
    int32_t share_least;                   // the first subband at or above share_least_hz
    double onset_cost;                     // the image's cost of an onset frame at the stream's bitrate
    double tonal_db;                       // the factor of a fully tonal masker, dB
    double ceiling[MODEL3_SUBBANDS];       // the SMR's ceiling before a jump to 16 bits
    double noise_ceiling[MODEL3_SUBBANDS]; // ... and that of a noise-like subband from few_bits_kbps up
    double quiet_allowed[MODEL3_SUBBANDS]; // allowed noise of each subband in silence, times 10^(hole_quiet_db/10)
    bool few_bits; // below few_bits_kbps per channel: holes, free sharing, the image's limit on sharing short of
                   // bits, and silent subbands only in a frame short of bits or of steady partials; in Layer II from
                   // there on the binaural offset and silent subbands in every frame
    double prev_energy[MODEL3_LINES * MODEL3_LANES]; // the last frame's line energies, per lane
    // Working storage of one frame, per lane.
    double block[MODEL3_BLOCK * MODEL3_LANES +
                 LANE_ALIGN_SPARE]; // windowed samples, then their transform, from align_lanes(block)
    double partition_energy[MODEL3_PARTITIONS * MODEL3_LANES];
    double partition_change[MODEL3_PARTITIONS * MODEL3_LANES]; // energy times change (0 steady, towards 1 changing)
    double spread_energy[MODEL3_PARTITIONS * MODEL3_LANES];    // the excitation, upwards only
    double spread_change[MODEL3_PARTITIONS * MODEL3_LANES];
    double partition_threshold[MODEL3_PARTITIONS * MODEL3_LANES]; // allowed noise energy per line
    double block_allowed[MODEL3_SUBBANDS * MODEL3_LANES];         // allowed noise energy per subband
    double subband_energy[MODEL3_SUBBANDS * MODEL3_LANES];        // each subband's partition energies, summed ...
    double subband_change[MODEL3_SUBBANDS * MODEL3_LANES];        // ... and energies times change
    double allowed[2][MODEL3_SUBBANDS];                           // per channel, over the frame's blocks
    bool hole[2][MODEL3_SUBBANDS]; // per channel, the subbands the last frame left without a floor
    // Steady partials (Layer II up to 128 kbit/s per channel): a tonal
    // masker's factor per partition in their frames, the bits of each
    // allocation of each subband (its samples and codewords, from the
    // allocation table), the SNR it reaches, and what the frames keep.
    bool steady_band;
    double steady_tonal_db[MODEL3_PARTITIONS]; // tonal_db per partition in frames of steady partials
    int32_t step_count[MODEL3_SUBBANDS];       // allocations past none; 0 beyond the table
    double step_bits[MODEL3_SUBBANDS][MODEL3_STEPS];
    double step_snr[MODEL3_SUBBANDS][MODEL3_STEPS];
    model3_steadiness steadiness;
    int32_t frames_analysed; // since the stream's start, counted up to 2
};

// Stream start with the default tuning: history layout, window, partitions,
// spreading, offsets, threshold in quiet, the frame's limits, cleared
// memories, for the stream's sample rate, layer, channels and bitrate.
void model3_setup(model3_state& m, const frame_setup& fs);
// The same choices with a given tuning, for the tuning tools and tests; the
// memories stay as they are.
void model3_configure(model3_state& m, const model3_tuning& tuning, const frame_setup& fs);
// One frame, every coded channel, in the shape of psycho/model_input.hpp:
// writes smr[ch][0..31] from the frame's PCM and largest scalefactors. The
// kernel forms (frame_setup::kernels) give the same bits.
// Writes every coded channel's SMR and how far its floor raised each
// subband's SMR above its own (allocation_state::floor_lift_db) and, for a
// joint stereo frame, the share of bits by which the frame must fall short
// before it is intensity-coded (allocation_state::joint_image_cost), the
// first subband from which on sharing costs nothing heard
// (allocation_state::joint_free_from) and the first one a frame short of bits
// may share (allocation_state::joint_share_from).
void model3_analyse(model3_state& m, const fht_state& hartley, const frame_setup& fs, const model_input& in,
                    double (*smr)[SUBBANDS], double (*floor_lift)[SUBBANDS], double& joint_image_cost,
                    int32_t& joint_free_from, int32_t& joint_share_from);

// The SMR of one channel from its scalefactors, allowed noise and the
// tonality of each subband: the coded band and its floor, the cut beyond the
// frame's bits and the ceilings. With steady_band, steady tells whether the
// frame is one of steady partials and end keeps the end of the channel's
// coded band there from frame to frame.
// Returns the end of the coded band (after its last audible subband, at
// least the open ones), marks the silent subbands and writes how far the
// floor raised each SMR above the subband's own (floor_lift, dB, 0 where it
// did not).
int model3_shape_smr(const model3_state& m, const double* max_scalefactor, const double* allowed,
                     const double* tonality, bool steady, bool* hole, int32_t& end, bool* silent, double* smr,
                     double* floor_lift);

// The tonality (0 noise-like, towards 1 steady) of each subband of a
// channel, from its sums over the partitions of each subband's lines of their
// energies and energy-weighted line changes (model3_state::subband_energy and
// subband_change), block g of subband n at [stride * n + g]: one minus their
// ratio over the blocks, against a noise's, at least 0.
void model3_subband_tonality(const double* energy, const double* change, int stride, int blocks, double* tonality);

// The mean tonality of the subbands below `end` that are not silent, -1
// where there are none.
double model3_band_tonality(const double* tonality, int end, const bool* silent);

// After a frame's channels: follows the mean tonality of their coded bands
// (model3_band_tonality's, averaged; nothing when negative) and decides
// whether the next frames are steady.
void model3_follow_steadiness(const model3_tuning& t, model3_steadiness& s, double tonality);

} // namespace lyra
