#include "model_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lyra::compare {

namespace {

// Lines searched for the bandwidths: the loudest line from 921 up (above
// 21.6 kHz) of the test signal, or of the reference, is the noise floor; the
// bandwidths lie below.
constexpr size_t BANDWIDTH_FLOOR_LINE = 921;
// Frames count towards the bandwidths when the reference reaches past this
// line (8.1 kHz).
constexpr double BANDWIDTH_MIN_LINE = 346.0;
// The margins above the floor, 10 dB for the reference and 5 dB for the test,
// are levels 10 log10 |X| of the lines' magnitudes: as energy factors 100 and
// 10. (Taken on energies, 10 log10 |X|^2, the margins would be half as wide.)
constexpr double BANDWIDTH_REF_MARGIN = 100.0;
constexpr double BANDWIDTH_TEST_MARGIN = 10.0;

constexpr double DISTORTED_RATIO = 1.41253754462275436; // 1.5 dB

// Lags and lines of the error harmonic structure.
constexpr size_t HARMONIC_LAGS = 256;

// Modulation differences: the first half second of each average is left out.
constexpr double AVERAGING_DELAY_S = 0.5;
// Noise loudness starts 50 ms after both signals exceed 0.1 sone.
constexpr double LOUDNESS_THRESHOLD_SONE = 0.1;
constexpr double LOUDNESS_DELAY_S = 0.05;
constexpr double MOD_WEIGHT_LEVEL = 100.0;

double total_loudness(const ear_tables& t, const band_array& e) {
    double sum = 0.0;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        const double s = t.loudness_slope[k];
        const double n = t.loudness_scale[k] * (std::pow(1.0 - s + s * e[k] / t.quiet[k], 0.23) - 1.0);
        sum += std::max(n, 0.0);
    }
    return sum * 24.0 / static_cast<double>(BAND_COUNT);
}

void bandwidths(const bin_array& ref, const bin_array& test, bandwidth_floor source, channel_frame& out) {
    const bin_array& above = source == bandwidth_floor::reference ? ref : test;
    double floor = 0.0;
    for (size_t k = BANDWIDTH_FLOOR_LINE; k < BIN_COUNT; ++k)
        floor = std::max(floor, above[k]);
    size_t bw_ref = 0;
    for (size_t k = BANDWIDTH_FLOOR_LINE; k-- > 0;)
        if (ref[k] >= BANDWIDTH_REF_MARGIN * floor) {
            bw_ref = k + 1;
            break;
        }
    size_t bw_test = 0;
    for (size_t k = bw_ref; k-- > 0;)
        if (test[k] >= BANDWIDTH_TEST_MARGIN * floor) {
            bw_test = k + 1;
            break;
        }
    out.bandwidth_ref = static_cast<double>(bw_ref);
    out.bandwidth_test = static_cast<double>(bw_test);
    out.bandwidth_counted = out.bandwidth_ref > BANDWIDTH_MIN_LINE;
}

} // namespace

void detect_band(double ref_db, double test_db, double& probability, double& steps) {
    const double level = 0.3 * std::max(ref_db, test_db) + 0.7 * test_db;
    if (level <= 0.0) {
        probability = 0.0;
        steps = 0.0;
        return;
    }
    const double step = 5.95072 * std::pow(6.39468 / level, 1.71332) +
                        level * (0.0550197 + level * (-0.00102438 + level * (5.05622e-6 + level * 9.01033e-11))) -
                        0.198719;
    const double error = ref_db - test_db;
    // 1 - 10^(-(a e)^b) with a = 10^(log10(log10 2) / b) / step, b = 4 for
    // a loss and 6 for an addition: one half where the error is one step.
    const double r2 = (error / step) * (error / step);
    const double rb = error > 0.0 ? r2 * r2 : r2 * r2 * r2;
    probability = 1.0 - std::exp2(-rb);
    steps = std::abs(std::trunc(error)) / step;
}

harmonic_analysis::harmonic_analysis()
    : fft_(HARMONIC_LAGS), correlation_fft_(CORRELATION_LENGTH), window_(HARMONIC_LAGS), buffer_(HARMONIC_LAGS),
      product_(CORRELATION_LENGTH), first_(CORRELATION_LENGTH), all_(CORRELATION_LENGTH) {
    const double m = static_cast<double>(HARMONIC_LAGS);
    for (size_t i = 0; i < HARMONIC_LAGS; ++i)
        window_[i] = std::sqrt(8.0 / 3.0) / m * 0.5 *
                     (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (m - 1.0)));
}

double harmonic_analysis::run(const bin_array& ref_weighted, const bin_array& test_weighted) {
    // Log ratio of the spectra over lines 1 .. 2 * lags - 1 (line 0 carries
    // no energy after the ear's weighting).
    constexpr size_t count = 2 * HARMONIC_LAGS - 1;
    std::array<double, count> d{};
    for (size_t k = 0; k < count; ++k) {
        const double r = ref_weighted[k + 1], t = test_weighted[k + 1];
        d[k] = r > 0.0 && t > 0.0 ? std::log(t / r) : 0.0;
    }
    // Normalised correlation of the first `lags` values with each shift.
    std::array<double, HARMONIC_LAGS> c{};
    double e0 = 0.0;
    for (size_t j = 0; j < HARMONIC_LAGS; ++j)
        e0 += d[j] * d[j];
    // The correlation sums through one transform of (first lags) + i (all),
    // long enough that no sum wraps round.
    std::fill(product_.begin(), product_.end(), std::complex<double>());
    for (size_t j = 0; j < count; ++j)
        product_[j] = {j < HARMONIC_LAGS ? d[j] : 0.0, d[j]};
    correlation_fft_.forward(product_.data());
    split_two_real(product_.data(), CORRELATION_LENGTH, CORRELATION_LENGTH, first_.data(), all_.data());
    for (size_t k = 0; k < CORRELATION_LENGTH; ++k)
        product_[k] = std::conj(first_[k]) * all_[k];
    correlation_fft_.inverse(product_.data());
    double ei = e0;
    double mean = 0.0;
    for (size_t i = 0; i < HARMONIC_LAGS; ++i) {
        if (i > 0) ei += d[i + HARMONIC_LAGS - 1] * d[i + HARMONIC_LAGS - 1] - d[i - 1] * d[i - 1];
        const double sum = product_[i].real() / static_cast<double>(CORRELATION_LENGTH);
        const double norm = e0 * ei;
        c[i] = norm > 0.0 ? sum / std::sqrt(norm) : 0.0;
        mean += c[i];
    }
    mean /= static_cast<double>(HARMONIC_LAGS);
    for (size_t i = 0; i < HARMONIC_LAGS; ++i)
        buffer_[i] = window_[i] * (c[i] - mean);
    fft_.forward(buffer_.data());
    // The highest peak of the power spectrum once it has started to rise.
    double peak = 0.0;
    double previous = std::norm(buffer_[0]);
    for (size_t k = 1; k <= HARMONIC_LAGS / 2; ++k) {
        const double v = std::norm(buffer_[k]);
        if (v > previous) peak = std::max(peak, v);
        previous = v;
    }
    return peak;
}

void channel_analysis::step(const frame_spectrum& ref, const frame_spectrum& test, const excitation& ref_e,
                            const excitation& test_e, bool energetic, channel_frame& out, band_detection& detection) {
    const ear_tables& t = tables();
    const band_array& a = t.adaptation;

    bandwidths(ref.power, test.power, floor_, out);

    // Noise to mask: the difference of the weighted magnitudes, grouped,
    // against the reference's excitation lowered by the masking offset.
    bin_array noise_lines;
    for (size_t k = 0; k < BIN_COUNT; ++k) {
        const double d = std::sqrt(ref.weighted[k]) - std::sqrt(test.weighted[k]);
        noise_lines[k] = d * d;
    }
    band_array noise;
    group_into_bands(t, noise_lines.data(), noise.data());
    double nmr = 0.0, worst = 0.0;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        const double r = noise[k] / (ref_e.smeared[k] * t.mask_factor[k]);
        nmr += r;
        worst = std::max(worst, r);
    }
    out.noise_to_mask = nmr / static_cast<double>(BAND_COUNT);
    out.distorted = worst >= DISTORTED_RATIO;

    // Level adaptation: the test pattern scaled to the reference's level,
    // or the reference to the test's, from smoothed energies.
    double num = 0.0, den = 0.0;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        level_ref_[k] = a[k] * level_ref_[k] + (1.0 - a[k]) * ref_e.smeared[k];
        level_test_[k] = a[k] * level_test_[k] + (1.0 - a[k]) * test_e.smeared[k];
        num += std::sqrt(level_test_[k] * level_ref_[k]);
        den += level_test_[k];
    }
    const double correction = den > 0.0 ? (num / den) * (num / den) : 1.0;
    band_array lr, lt;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        lr[k] = correction > 1.0 ? ref_e.smeared[k] / correction : ref_e.smeared[k];
        lt[k] = correction > 1.0 ? test_e.smeared[k] : test_e.smeared[k] * correction;
    }
    // Pattern adaptation: per band, the signal with more energy is scaled
    // down by the smoothed ratio, averaged over neighbouring bands.
    band_array ratio_ref, ratio_test;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        corr_num_[k] = a[k] * corr_num_[k] + lt[k] * lr[k];
        corr_den_[k] = a[k] * corr_den_[k] + lr[k] * lr[k];
        if (corr_num_[k] >= corr_den_[k]) {
            ratio_test[k] = corr_num_[k] > 0.0 ? corr_den_[k] / corr_num_[k] : 1.0;
            ratio_ref[k] = 1.0;
        } else {
            ratio_test[k] = 1.0;
            ratio_ref[k] = corr_num_[k] / corr_den_[k];
        }
    }
    constexpr size_t below = 3, above = 4;
    band_array adapted_ref, adapted_test;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        const size_t from = k >= below ? k - below : 0;
        const size_t to = std::min(k + above, BAND_COUNT - 1);
        double sr = 0.0, st = 0.0;
        for (size_t i = from; i <= to; ++i) {
            sr += ratio_ref[i];
            st += ratio_test[i];
        }
        const double n = static_cast<double>(to - from + 1);
        pattern_ref_[k] = a[k] * pattern_ref_[k] + (1.0 - a[k]) * sr / n;
        pattern_test_[k] = a[k] * pattern_test_[k] + (1.0 - a[k]) * st / n;
        adapted_ref[k] = lr[k] * pattern_ref_[k];
        adapted_test[k] = lt[k] * pattern_test_[k];
    }

    // Modulation of the unsmeared excitation's E^0.3 per band.
    band_array mod_ref, mod_test;
    double diff1 = 0.0, diff2 = 0.0, weight = 0.0;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        const double r = std::pow(ref_e.unsmeared[k], 0.3), s = std::pow(test_e.unsmeared[k], 0.3);
        derivative_ref_[k] = a[k] * derivative_ref_[k] + (1.0 - a[k]) * FRAME_RATE * std::abs(r - previous_ref_[k]);
        derivative_test_[k] = a[k] * derivative_test_[k] + (1.0 - a[k]) * FRAME_RATE * std::abs(s - previous_test_[k]);
        average_ref_[k] = a[k] * average_ref_[k] + (1.0 - a[k]) * r;
        average_test_[k] = a[k] * average_test_[k] + (1.0 - a[k]) * s;
        previous_ref_[k] = r;
        previous_test_[k] = s;
        mod_ref[k] = derivative_ref_[k] / (1.0 + average_ref_[k] / 0.3);
        mod_test[k] = derivative_test_[k] / (1.0 + average_test_[k] / 0.3);
        const double d = std::abs(mod_test[k] - mod_ref[k]);
        diff1 += d / (1.0 + mod_ref[k]);
        diff2 += (mod_test[k] > mod_ref[k] ? 1.0 : 0.1) * d / (0.01 + mod_ref[k]);
        weight += average_ref_[k] / (average_ref_[k] + MOD_WEIGHT_LEVEL * std::pow(t.noise[k], 0.3));
    }
    out.mod_diff1 = 100.0 * diff1 / static_cast<double>(BAND_COUNT);
    out.mod_diff2 = 100.0 * diff2 / static_cast<double>(BAND_COUNT);
    out.mod_weight = weight;

    // Noise loudness: the partial loudness of what the test adds over the
    // reference, with masking thresholds that follow the modulation.
    double loud = 0.0;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        const double sr = 0.15 * mod_ref[k] + 0.5, st = 0.15 * mod_test[k] + 0.5;
        const double er = adapted_ref[k], et = adapted_test[k];
        const double beta = std::exp(-1.5 * (et - er) / er);
        const double excess = std::max(st * et - sr * er, 0.0);
        const double threshold = t.noise[k];
        loud += std::pow(threshold / st, 0.23) * (std::pow(1.0 + excess / (threshold + sr * er * beta), 0.23) - 1.0);
    }
    out.noise_loudness = std::max(0.0, loud * 24.0 / static_cast<double>(BAND_COUNT));
    out.loudness_ref = total_loudness(t, ref_e.smeared);
    out.loudness_test = total_loudness(t, test_e.smeared);

    for (size_t k = 0; k < BAND_COUNT; ++k)
        detect_band(10.0 * std::log10(ref_e.smeared[k]), 10.0 * std::log10(test_e.smeared[k]), detection.probability[k],
                    detection.steps[k]);

    out.harmonic_counted = energetic;
    out.harmonic_structure = energetic ? harmonic_.run(ref.weighted, test.weighted) : 0.0;
}

frame_detection total_detection(const band_detection& bands) {
    double inaudible = 1.0, steps = 0.0;
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        inaudible *= 1.0 - bands.probability[k];
        steps += bands.steps[k];
    }
    return {1.0 - inaudible, steps};
}

mov_accumulator::mov_accumulator(size_t channels, size_t first)
    : channels_(std::min(channels, MAX_CHANNELS)), first_(first) {}

void mov_accumulator::add(const channel_frame* frames, const frame_detection& binaural) {
    static const size_t delay = static_cast<size_t>(std::ceil(AVERAGING_DELAY_S * FRAME_RATE));
    static const size_t loudness_delay = static_cast<size_t>(std::ceil(LOUDNESS_DELAY_S * FRAME_RATE));
    const size_t n = first_ + added_;
    for (size_t c = 0; c < channels_; ++c) {
        const channel_frame& f = frames[c];
        channel_sums& s = sums_[c];
        s.latest = f;
        if (f.bandwidth_counted) {
            s.bw_ref += f.bandwidth_ref;
            s.bw_test += f.bandwidth_test;
            s.bw_count += 1.0;
        }
        s.nmr += f.noise_to_mask;
        s.distorted += f.distorted ? 1.0 : 0.0;
        s.frames_in += 1.0;
        if (f.harmonic_counted) {
            s.ehs += f.harmonic_structure;
            s.ehs_count += 1.0;
        }
        if (!s.audible && f.loudness_ref >= LOUDNESS_THRESHOLD_SONE && f.loudness_test >= LOUDNESS_THRESHOLD_SONE) {
            s.audible = true;
            s.loud_first = n + loudness_delay;
        }
        if (n < first_ + delay) continue;
        s.avg1 += f.mod_weight * f.mod_diff1;
        s.avg2 += f.mod_weight * f.mod_diff2;
        s.weights += f.mod_weight;
        for (size_t i = WINDOW_FRAMES - 1; i > 0; --i)
            s.roots[i] = s.roots[i - 1];
        s.roots[0] = std::sqrt(f.mod_diff1);
        if (++s.mod_frames >= WINDOW_FRAMES) {
            double w = 0.0;
            for (size_t i = 0; i < WINDOW_FRAMES; ++i)
                w += s.roots[i];
            w /= static_cast<double>(WINDOW_FRAMES);
            s.win += w * w * w * w;
            s.win_count += 1.0;
        }
        if (s.audible && n >= s.loud_first) {
            s.nl += f.noise_loudness * f.noise_loudness;
            s.nl_count += 1.0;
        }
    }
    // Detection over the channels combined: the probability that a frame's
    // difference is heard, smoothed and its maximum kept, and the steps
    // above threshold of the frames likely heard.
    filtered_ = 0.9 * filtered_ + 0.1 * binaural.probability;
    peak_ = std::max(peak_, filtered_);
    if (binaural.probability > 0.5) {
        distorted_frames_ += 1.0;
        steps_ += binaural.steps;
    }
    ++added_;
}

mov_array mov_accumulator::result() const {
    static const size_t delay = static_cast<size_t>(std::ceil(AVERAGING_DELAY_S * FRAME_RATE));
    mov_array movs{};
    if (added_ == 0) return movs;
    const size_t last = first_ + added_ - 1;
    for (size_t c = 0; c < channels_; ++c) {
        channel_sums s = sums_[c];
        // Signals shorter than the delay: the averages of the last frame.
        if (last < first_ + delay) {
            const channel_frame& f = s.latest;
            s.avg1 = f.mod_weight * f.mod_diff1;
            s.avg2 = f.mod_weight * f.mod_diff2;
            s.weights = f.mod_weight;
            const bool loud = s.audible && last >= s.loud_first;
            s.nl = loud ? f.noise_loudness * f.noise_loudness : 0.0;
            s.nl_count = loud ? 1.0 : 0.0;
        }
        movs[0] += s.bw_count > 0.0 ? s.bw_ref / s.bw_count : 0.0;
        movs[1] += s.bw_count > 0.0 ? s.bw_test / s.bw_count : 0.0;
        movs[2] += 10.0 * std::log10(s.nmr / s.frames_in);
        movs[5] += s.ehs_count > 0.0 ? 1000.0 * s.ehs / s.ehs_count : 0.0;
        movs[10] += s.distorted / s.frames_in;
        movs[3] += s.win_count > 0.0 ? std::sqrt(s.win / s.win_count) : 0.0;
        movs[6] += s.weights > 0.0 ? s.avg1 / s.weights : 0.0;
        movs[7] += s.weights > 0.0 ? s.avg2 / s.weights : 0.0;
        movs[8] += s.nl_count > 0.0 ? std::sqrt(s.nl / s.nl_count) : 0.0;
    }
    for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8, 10})
        movs[i] /= static_cast<double>(channels_);
    movs[9] = peak_;
    movs[4] = distorted_frames_ == 0.0 ? 0.0 : steps_ > 0.0 ? std::log10(steps_ / distorted_frames_) : -0.5;
    return movs;
}

} // namespace lyra::compare
