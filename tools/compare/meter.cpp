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

bool holds_signal(const double* x) {
    double sum = 0.0;
    for (size_t j = 0; j < BOUNDARY_RUN; ++j)
        sum += std::abs(x[j]);
    return sum > BOUNDARY_SUM;
}

double half_frame_energy(const double* x) {
    double sum = 0.0;
    for (size_t i = FRAME_HOP; i < FRAME_LENGTH; ++i)
        sum += x[i] * x[i];
    return sum;
}

} // namespace

size_t frame_count(size_t samples) {
    return samples < FRAME_LENGTH ? 0 : (samples - FRAME_LENGTH) / FRAME_HOP + 1;
}

stream_meter::stream_meter(size_t count, size_t total, progress_fn progress, void* context, bandwidth_floor floor)
    : count_(std::clamp<size_t>(count, 1, mov_accumulator::MAX_CHANNELS)), total_(total), progress_(progress),
      context_(context), ref_(count_), test_(count_), state_(count_), all_(count_, 0), latest_(count_, 0) {
    for (channel_state& s : state_)
        s.analysis.set_bandwidth_floor(floor);
}

// Looks for signal at every start before `end` whose run of five samples has
// arrived.
void stream_meter::scan(size_t end) {
    end = std::min(end, pushed_ >= BOUNDARY_RUN ? pushed_ - BOUNDARY_RUN + 1 : 0);
    for (; scanned_ < end; ++scanned_) {
        const size_t i = scanned_ - base_;
        for (const auto* s : {&ref_, &test_})
            for (const std::vector<double>& x : *s)
                if (holds_signal(x.data() + i)) {
                    if (!found_) first_ = scanned_;
                    found_ = true;
                    last_ = scanned_ + BOUNDARY_RUN - 1;
                }
    }
}

// The next frame, with the samples of its window and the run after it scanned.
void stream_meter::step() {
    const size_t n = next_frame_++;
    const size_t start = n * FRAME_HOP;
    frame_spectrum ref_spectrum, test_spectrum;
    excitation ref_e, test_e;
    band_detection detection, heard;
    channel_frame frames[mov_accumulator::MAX_CHANNELS];
    for (size_t c = 0; c < count_; ++c) {
        const double* r = ref_[c].data() + (start - base_);
        const double* t = test_[c].data() + (start - base_);
        transform_.run(r, t, ref_spectrum, test_spectrum);
        channel_state& s = state_[c];
        s.ref_ear.step(ref_spectrum, ref_e);
        s.test_ear.step(test_spectrum, test_e);
        const bool energetic = half_frame_energy(r) >= HARMONIC_ENERGY || half_frame_energy(t) >= HARMONIC_ENERGY;
        s.analysis.step(ref_spectrum, test_spectrum, ref_e, test_e, energetic, frames[c], detection);
        // The channels heard together: per band the more audible one.
        for (size_t k = 0; k < BAND_COUNT; ++k) {
            heard.probability[k] = std::max(heard.probability[k], detection.probability[k]);
            heard.steps[k] = std::max(heard.steps[k], detection.steps[k]);
        }
    }
    const frame_detection binaural = total_detection(heard);
    all_.add(frames, binaural);
    latest_ = mov_accumulator(count_, n);
    latest_.add(frames, binaural);
    // The averages start with the first frame that holds the first sample of
    // signal, and are kept as of each frame that holds a later one.
    if (!from_signal_ && found_ && first_ < start + FRAME_LENGTH) from_signal_.emplace(count_, n);
    if (from_signal_) {
        from_signal_->add(frames, binaural);
        if (last_ >= start) to_signal_ = from_signal_;
    }
    if (progress_ && n % 256 == 255) progress_(n + 1, std::max(total_, n + 1), context_);
}

void stream_meter::push(const double* ref, const double* test, size_t frames) {
    for (size_t c = 0; c < count_; ++c)
        for (size_t i = 0; i < frames; ++i) {
            ref_[c].push_back(ref[i * count_ + c]);
            test_[c].push_back(test[i * count_ + c]);
        }
    pushed_ += frames;
    for (;;) {
        const size_t end = next_frame_ * FRAME_HOP + FRAME_LENGTH;
        if (pushed_ < end + BOUNDARY_RUN - 1) break;
        scan(end);
        step();
    }
    scan(pushed_);
    // Only what the next frame and the scan still need stays.
    const size_t keep = std::min(next_frame_ * FRAME_HOP, scanned_);
    if (keep > base_) {
        for (auto* s : {&ref_, &test_})
            for (std::vector<double>& x : *s)
                x.erase(x.begin(), x.begin() + static_cast<long>(keep - base_));
        base_ = keep;
    }
}

measurement stream_meter::finish() {
    scan(pushed_);
    while (next_frame_ * FRAME_HOP + FRAME_LENGTH <= pushed_)
        step();
    measurement m;
    m.frames = next_frame_;
    if (m.frames == 0) return m;
    const size_t last_frame = m.frames - 1;
    if (!found_) {
        m.movs = all_.result();
    } else if (!from_signal_) {
        // Signal only after the last whole frame: that frame alone.
        m.movs = latest_.result();
    } else {
        m.movs = (last_ / FRAME_HOP >= last_frame ? *from_signal_ : *to_signal_).result();
    }
    m.result = grade_of(m.movs);
    return m;
}

measurement measure(const channels& ref, const channels& test, progress_fn progress, void* context) {
    const size_t count = ref.size();
    if (count == 0) return {};
    const size_t length = ref[0].size();
    stream_meter meter(count, frame_count(length), progress, context);
    constexpr size_t BLOCK = 8192;
    std::vector<double> r(BLOCK * count), t(BLOCK * count);
    for (size_t at = 0; at < length; at += BLOCK) {
        const size_t n = std::min(BLOCK, length - at);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < count; ++c) {
                r[i * count + c] = ref[c][at + i];
                t[i * count + c] = test[c][at + i];
            }
        meter.push(r.data(), t.data(), n);
    }
    return meter.finish();
}

} // namespace lyra::compare
