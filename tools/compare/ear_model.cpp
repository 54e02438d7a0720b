/*
 * Turns a frame from each of two signals into band excitations. pair_transform windows and
 * transforms both frames into power and ear-weighted spectra; ear_model::step then groups a
 * weighted spectrum into bands, adds internal noise, spreads it across bands and smooths it over
 * time. The constants for these steps come from one table set, built on the first call of
 * tables(). The smoothing state carries over from step to step, so one ear_model must be fed the
 * frames of a single signal in order.
 */
#include "ear_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lyra::compare {

namespace {

constexpr double LOWER_SLOPE_DB_PER_BARK = 27.0;
// Contributions are added after being raised to this power, and the sum is raised back by 1/0.4:
// two equal ones of energy E give 2^2.5 E, about 5.7 E, not 2 E.
constexpr double SPREAD_EXPONENT = 0.4;

// The spreading without its normalisation to a flat pattern.
void spread_unnormalised(const ear_tables& t, const double* energy, double* out) {
    const double lower_step = std::pow(10.0, -LOWER_SLOPE_DB_PER_BARK * BAND_STEP_BARK / 10.0);
    const double lower_sum_step = std::pow(lower_step, SPREAD_EXPONENT);
    band_array share{}; // each band's spread energy per unit, to the power 0.4
    band_array upper_sum_step{};
    for (size_t j = 0; j < BAND_COUNT; ++j) {
        const double level = 10.0 * std::log10(energy[j]);
        // Louder bands spread further up. With the 1 kHz base of 24.23 dB per Bark, an energy of
        // 1e4 (40 dB) leaves a slope of 16.23.
        const double upper_slope = t.upper_slope_base[j] - 0.2 * level;
        const double upper_step = std::pow(10.0, -upper_slope * BAND_STEP_BARK / 10.0);
        // The whole spread of band j for a unit energy: the lower flank over
        // bands 0 .. j-1 and the upper one over j .. top, as geometric sums.
        const double below = lower_step * (1.0 - std::pow(lower_step, static_cast<double>(j))) / (1.0 - lower_step);
        const double span = static_cast<double>(BAND_COUNT - j);
        // At a ratio of 1 the closed form is 0/0, so the sum is the number of bands, its limit.
        // Very loud input gets there: at 1 kHz the slope reaches zero near 121 dB.
        const double above =
            std::abs(1.0 - upper_step) < 1e-12 ? span : (1.0 - std::pow(upper_step, span)) / (1.0 - upper_step);
        // Dividing by the whole spread makes band j's contributions, taken as plain energies, add
        // up to energy[j].
        share[j] = std::pow(energy[j] / (below + above), SPREAD_EXPONENT);
        upper_sum_step[j] = std::pow(upper_step, SPREAD_EXPONENT);
    }
    band_array sum{};
    // Upper flanks: band j reaches every band k >= j.
    for (size_t j = 0; j < BAND_COUNT; ++j) {
        double term = share[j];
        for (size_t k = j; k < BAND_COUNT && term > 1e-300; ++k) {
            sum[k] += term;
            term *= upper_sum_step[j];
        }
    }
    // Lower flanks, one ratio for all bands: a running sum from the top.
    double running = 0.0;
    // Adds `running` before taking in share[k], because the upper pass has already counted each
    // band's own share. Two bands below the top, it holds r * share[top-1] + r^2 * share[top].
    for (size_t k = BAND_COUNT; k-- > 0;) {
        sum[k] += running;
        running = lower_sum_step * (running + share[k]);
    }
    for (size_t k = 0; k < BAND_COUNT; ++k)
        out[k] = std::pow(sum[k], 1.0 / SPREAD_EXPONENT);
}

ear_tables make_tables() {
    ear_tables t;
    t.bands = make_band_layout();
    const double n = static_cast<double>(FRAME_LENGTH);
    std::array<double, FRAME_LENGTH> hann{};
    for (size_t i = 0; i < FRAME_LENGTH; ++i)
        hann[i] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1.0)));
    // The peak line of a full-scale sine at the calibration frequency: its
    // positive-frequency half, amplitude 1/2, at the nearest lines.
    double peak = 0.0;
    const double line = CALIBRATION_HZ * n / MODEL_RATE;
    // The calibration frequency may fall between two lines, so the neighbours on both sides are
    // tried and the largest magnitude kept.
    for (double k = std::floor(line) - 1.0; k <= std::ceil(line) + 1.0; k += 1.0) {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < FRAME_LENGTH; ++i)
            sum += hann[i] * 0.5 * std::polar(1.0, 2.0 * std::numbers::pi * (line - k) * static_cast<double>(i) / n);
        peak = std::max(peak, std::abs(sum));
    }
    const double level_factor = std::pow(10.0, PLAYBACK_LEVEL_DB / 20.0) / peak;
    for (size_t i = 0; i < FRAME_LENGTH; ++i)
        t.window[i] = hann[i] * level_factor;

    const double line_hz = MODEL_RATE / n;
    for (size_t k = 0; k < BIN_COUNT; ++k)
        t.ear_weight[k] = k == 0 ? 0.0 : std::pow(10.0, outer_middle_ear_db(static_cast<double>(k) * line_hz) / 10.0);
    for (unsigned i = 0; i < BAND_COUNT; ++i) {
        const double lo = t.bands.lower[i], hi = t.bands.upper[i];
        for (unsigned k = 0; k < BIN_COUNT; ++k) {
            const double from = std::max(lo, (k - 0.5) * line_hz);
            const double to = std::min(hi, (k + 0.5) * line_hz);
            if (to > from) t.shares.push_back({i, k, (to - from) / line_hz});
        }
        const double fc = t.bands.centre[i];
        t.noise[i] = internal_noise(fc);
        t.quiet[i] = quiet_threshold(fc);
        t.loudness_slope[i] = std::pow(
            10.0, (-2.0 - 2.05 * std::atan(fc / 4000.0) - 0.75 * std::atan((fc / 1600.0) * (fc / 1600.0))) / 10.0);
        t.loudness_scale[i] = 1.07664 * std::pow(t.quiet[i] / (t.loudness_slope[i] * 1e4), 0.23);
        t.upper_slope_base[i] = 24.0 + 230.0 / fc;
        t.forward_masking[i] = smoothing_coefficient(fc, 0.030, 0.008);
        t.adaptation[i] = smoothing_coefficient(fc, 0.050, 0.008);
        const double bark = static_cast<double>(i) * BAND_STEP_BARK;
        // The two branches meet at 3 dB for 12 Bark, counted from the lowest band; at 20 Bark the
        // offset is 5 dB, a factor of 0.316.
        const double offset_db = bark <= 12.0 ? 3.0 : 0.25 * bark;
        t.mask_factor[i] = std::pow(10.0, -offset_db / 10.0);
    }
    // Must follow the loop, since the spreading reads upper_slope_base. Dividing by this result
    // makes a flat pattern of 1 come out as 1.
    band_array flat;
    flat.fill(1.0);
    spread_unnormalised(t, flat.data(), t.spread_norm.data());
    return t;
}

} // namespace

double bark_of_hz(double hz) {
    return 7.0 * std::asinh(hz / 650.0);
}
double hz_of_bark(double bark) {
    return 650.0 * std::sinh(bark / 7.0);
}

// In dB, for hz above 0; about -1.9 at 1 kHz. The first term carries 0.6 of the threshold in
// quiet, and internal_noise the other 0.4.
double outer_middle_ear_db(double hz) {
    const double f = hz / 1000.0;
    return -0.6 * 3.64 * std::pow(f, -0.8) + 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) - 1e-3 * std::pow(f, 3.6);
}

double internal_noise(double hz) {
    return std::pow(10.0, 0.4 * 0.364 * std::pow(hz / 1000.0, -0.8));
}
double quiet_threshold(double hz) {
    return std::pow(10.0, 0.364 * std::pow(hz / 1000.0, -0.8));
}

// The share of the old state kept per frame. The time constant is tau_100 at 100 Hz and nears
// tau_min higher up: 0.030 and 0.008 give 0.0102 s at 1 kHz.
double smoothing_coefficient(double centre_hz, double tau_100, double tau_min) {
    const double tau = tau_min + (100.0 / centre_hz) * (tau_100 - tau_min);
    return std::exp(-1.0 / (FRAME_RATE * tau));
}

// Bands are equal steps in Bark, except that the last is cut at the top edge; centres are
// midpoints in Bark, not in Hz.
band_layout make_band_layout() {
    band_layout b;
    const double low = bark_of_hz(LOWEST_HZ), high = bark_of_hz(HIGHEST_HZ);
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        const double z0 = low + static_cast<double>(i) * BAND_STEP_BARK;
        const double z1 = std::min(z0 + BAND_STEP_BARK, high);
        b.lower[i] = hz_of_bark(z0);
        b.upper[i] = hz_of_bark(z1);
        b.centre[i] = hz_of_bark(0.5 * (z0 + z1));
    }
    return b;
}

const ear_tables& tables() {
    static const ear_tables t = make_tables();
    return t;
}

void group_into_bands(const ear_tables& t, const double* power, double* bands) {
    std::fill(bands, bands + BAND_COUNT, 0.0);
    for (const bin_share& s : t.shares)
        bands[s.band] += s.weight * power[s.bin];
    for (size_t i = 0; i < BAND_COUNT; ++i)
        bands[i] = std::max(bands[i], BAND_FLOOR);
}

void spread_bands(const ear_tables& t, const double* energy, double* spread) {
    spread_unnormalised(t, energy, spread);
    for (size_t k = 0; k < BAND_COUNT; ++k)
        spread[k] /= t.spread_norm[k];
}

// Rises at once but decays gradually: from state 0 with coefficient 0.8, an input of 10 gives
// state 2 and output 10, and a following 0 gives 1.6 for both.
void smooth_in_time(const double* coefficient, const double* in, double* state, double* out) {
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        state[k] = coefficient[k] * state[k] + (1.0 - coefficient[k]) * in[k];
        out[k] = std::max(state[k], in[k]);
    }
}

pair_transform::pair_transform() : fft_(FRAME_LENGTH), windowed_(FRAME_LENGTH), spectrum_(FRAME_LENGTH / 2 + 1) {}

// Overwrites the member buffers on each call, so one pair_transform cannot serve two threads at
// once.
void pair_transform::one(const double* frame, frame_spectrum& out) {
    const ear_tables& t = tables();
    for (size_t i = 0; i < FRAME_LENGTH; ++i)
        windowed_[i] = t.window[i] * frame[i];
    fft_.forward(windowed_.data(), spectrum_.data());
    for (size_t k = 0; k < BIN_COUNT; ++k) {
        out.power[k] = std::norm(spectrum_[k]);
        out.weighted[k] = out.power[k] * t.ear_weight[k];
    }
}

void pair_transform::run(const double* ref, const double* test, frame_spectrum& ref_out, frame_spectrum& test_out) {
    one(ref, ref_out);
    one(test, test_out);
}

void ear_model::step(const frame_spectrum& spectrum, excitation& out) {
    const ear_tables& t = tables();
    group_into_bands(t, spectrum.weighted.data(), out.energy.data());
    // Added before the spreading, so the noise spreads too and out.energy includes it.
    for (size_t k = 0; k < BAND_COUNT; ++k)
        out.energy[k] += t.noise[k];
    spread_bands(t, out.energy.data(), out.unsmeared.data());
    smooth_in_time(t.forward_masking.data(), out.unsmeared.data(), masking_state_.data(), out.smeared.data());
}

} // namespace lyra::compare
