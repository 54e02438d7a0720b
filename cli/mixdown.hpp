// Channel mixing and the final reduction to 16-bit samples.
//
// Mixing to stereo follows ITU-R BS.775: front left and right go to their own
// side with gain 1, centre-type channels to both sides with gain 1/sqrt(2),
// surround, side and rear channels to their side with 1/sqrt(2), LFE is
// dropped. Each output row is then scaled so its gains add up to 1, so a mix
// of full-scale channels cannot clip. Mono is the mean of that stereo mix;
// a mono input feeds both sides unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lyracli {

// Where one input channel sits.
enum class speaker { left, right, centre, lfe, surround_left, surround_right, other };

// Positions of `channels` channels in the order WAV and FLAC use when a file
// carries no channel map: 1 mono, 2 L R, 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs,
// 6 L R C LFE Ls Rs, 7 L R C LFE Cs Ls Rs, 8 L R C LFE Ls Rs Lside Rside;
// channels past the eighth count as `other` (both sides).
std::vector<speaker> default_layout(int channels);

// Positions from a libsndfile channel map (SF_CHANNEL_MAP_* values).
std::vector<speaker> layout_from_sndfile_map(const int* map, int channels);

// A gain matrix: out_channels rows of in_channels gains.
struct mix_matrix {
    int in_channels = 0;
    int out_channels = 0;
    std::vector<float> gains; // row-major, out x in
    bool identity = false;    // out == in and gains are the unit matrix
};

mix_matrix make_mix(const std::vector<speaker>& layout, int out_channels);

// out[f*out + o] = sum_i gains[o][i] * in[f*in + i] for `frames` frames.
void apply_mix(const mix_matrix& m, const float* in, float* out, size_t frames);

// Turns samples in [-1, 1] into signed 16-bit values. With dither, adds
// triangular noise of +-1 LSB (TPDF) before rounding, which keeps the
// rounding error independent of the signal; without it, rounds to nearest,
// which is exact for samples that came from 16 bits or fewer. Out-of-range
// values clip. The noise generator is seeded with a constant, so a run is
// reproducible.
class sample_quantiser {
  public:
    explicit sample_quantiser(bool dither) : dither_(dither) {}
    void run(const float* in, int16_t* out, size_t count);
    bool dithers() const { return dither_; }

  private:
    bool dither_;
    uint32_t state_ = 0x9e3779b9u;
};

} // namespace lyracli
