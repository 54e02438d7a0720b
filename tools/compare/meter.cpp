/*
 * Runs both signals through the ear models in overlapping frames and reduces what comes out to one
 * grade. measure() steps each channel's own state through every frame in time order, keeps the
 * per-frame results, and only then averages them over the frames signal_span() picks. The
 * channels' detection results are merged band by band before the bands are combined into one
 * figure per frame.
 */
#include "meter.hpp"

#include <algorithm>
#include <cmath>

namespace lyra::compare {

namespace {

// Five successive samples with more than this in magnitude hold signal.
constexpr double BOUNDARY_SUM = 200.0 / 32768.0;
constexpr size_t BOUNDARY_RUN = 5;
// The newest half of a frame with less energy than this (full scale 1) is
// too quiet for the error harmonic structure.
constexpr double HARMONIC_ENERGY = 8000.0 / (32768.0 * 32768.0);

// Needs i + BOUNDARY_RUN <= x.size(). The comparison is strict, so a sum of exactly 200 / 32768
// counts as silence.
bool holds_signal(const std::vector<double>& x, size_t i) {
    double sum = 0.0;
    for (size_t j = i; j < i + BOUNDARY_RUN; ++j) sum += std::abs(x[j]);
    return sum > BOUNDARY_SUM;
}

// A sum, not a mean, so the threshold it is held against depends on the frame size. x must have
// FRAME_LENGTH samples behind it.
double half_frame_energy(const double* x) {
    double sum = 0.0;
    for (size_t i = FRAME_HOP; i < FRAME_LENGTH; ++i) sum += x[i] * x[i];
    return sum;
}

}  // namespace

// A tail too short for another hop is dropped: FRAME_LENGTH + FRAME_HOP - 1 samples still give one
// frame, one sample more gives two. The early zero keeps the unsigned subtraction from wrapping.
size_t frame_count(size_t samples) { return samples < FRAME_LENGTH ? 0 : (samples - FRAME_LENGTH) / FRAME_HOP + 1; }

frame_span signal_span(const channels& ref, const channels& test) {
    const size_t length = ref[0].size();
    const size_t frames = frame_count(length);
    // Needs at least one frame, or frames - 1 wraps; measure() returns before calling with none.
    frame_span span{0, frames - 1};
    if (length < BOUNDARY_RUN) return span;
    size_t first = length, last = 0;
    for (const channels* s : {&ref, &test})
        for (const std::vector<double>& x : *s) {
            for (size_t i = 0; i + BOUNDARY_RUN <= length; ++i)
                if (holds_signal(x, i)) {
                    first = std::min(first, i);
                    break;
                }
            // The unsigned index is tested before it is decremented, so the scan starts at length
            // - BOUNDARY_RUN and still visits 0.
            for (size_t i = length - BOUNDARY_RUN + 1; i-- > 0;)
                if (holds_signal(x, i)) {
                    last = std::max(last, i + BOUNDARY_RUN - 1);
                    break;
                }
        }
    // Still the starting values length and 0: no run was found in any channel.
    if (first > last) return span;
    // Frames that contain any of the samples first .. last.
    span.first = first + 1 > FRAME_LENGTH ? (first + 1 - FRAME_LENGTH + FRAME_HOP - 1) / FRAME_HOP : 0;
    // Signal may end in the tail that no whole frame covers, hence the limit to the last frame.
    span.last = std::min(last / FRAME_HOP, frames - 1);
    // If all signal lies in that tail, the rounded-up first would pass the last frame.
    span.first = std::min(span.first, span.last);
    return span;
}

measurement measure(const channels& ref, const channels& test, progress_fn progress, void* context) {
    const size_t count = ref.size();
    const size_t frames = frame_count(ref[0].size());
    measurement m;
    m.frames = frames;
    if (frames == 0 || count == 0) return m;

    struct channel_state {
        ear_model ref_ear, test_ear;
        channel_analysis analysis;
    };
    // Ear models and analysis carry smoothed values from frame to frame, so channels can't share
    // them and no frame may be skipped, even outside the span.
    std::vector<channel_state> state(count);
    pair_transform transform;
    frame_spectrum ref_spectrum, test_spectrum;
    excitation ref_e, test_e;
    band_detection detection, heard;
    std::vector<std::vector<channel_frame>> per_channel(count, std::vector<channel_frame>(frames));
    std::vector<frame_detection> binaural(frames);

    for (size_t n = 0; n < frames; ++n) {
        // Cleared per frame because the maxima below only grow.
        heard = band_detection();
        for (size_t c = 0; c < count; ++c) {
            const double* r = ref[c].data() + n * FRAME_HOP;
            const double* t = test[c].data() + n * FRAME_HOP;
            transform.run(r, t, ref_spectrum, test_spectrum);
            channel_state& s = state[c];
            s.ref_ear.step(ref_spectrum, ref_e);
            s.test_ear.step(test_spectrum, test_e);
            const bool energetic = half_frame_energy(r) >= HARMONIC_ENERGY || half_frame_energy(t) >= HARMONIC_ENERGY;
            s.analysis.step(ref_spectrum, test_spectrum, ref_e, test_e, energetic, per_channel[c][n], detection);
            // The channels heard together: per band the more audible one.
            for (size_t k = 0; k < BAND_COUNT; ++k) {
                heard.probability[k] = std::max(heard.probability[k], detection.probability[k]);
                heard.steps[k] = std::max(heard.steps[k], detection.steps[k]);
            }
        }
        // Bands combine as 1 - product(1 - p): two bands at 0.5 give 0.75.
        binaural[n] = total_detection(heard);
        if (progress && n % 256 == 255) progress(n + 1, frames, context);
    }
    m.movs = average_model_outputs(per_channel, binaural, signal_span(ref, test));
    m.result = grade_of(m.movs);
    return m;
}

}  // namespace lyra::compare
