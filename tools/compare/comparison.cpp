#include "comparison.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "alignment.hpp"
#include "audio_file.hpp"

namespace lyra::compare {

namespace {

constexpr int MODEL_RATE_HZ = static_cast<int>(MODEL_RATE);
constexpr size_t BLOCK = 16384;
// A reference sampled at this rate or less has nothing of its own past
// 12 kHz: above 21.6 kHz the lines of both signals, brought to 48 kHz, hold
// the resampler's leakage alone, and the coded signal's leakage, taken as the
// noise floor, would move the reference's bandwidth from one coded signal to
// the next (by hundreds of lines at 16 kHz, where the reference ends below
// the 8.1 kHz that counts a frame). Such a reference's own lines there are
// the floor instead, the same for every coded signal.
constexpr int NARROW_REF_MAX_HZ = 24000;
// The lead-in of each file that the lag is first looked for in, and the
// longest it is widened to while the peak is ambiguous (at 44.1 kHz, 3 s and
// 24 s; the correlation of the longest takes about 100 MB, the most the
// meter ever holds).
constexpr size_t LEAD_IN = size_t{1} << 17;
constexpr size_t LONGEST_LEAD_IN = size_t{1} << 20;
// Below this normalised correlation the two are not the same music.
constexpr double MIN_CORRELATION = 0.2;
// No sample of digital silence reaches half a step of 16 bits.
constexpr double SILENCE_PEAK = 0.5 / 32768.0;

struct file_facts {
    int rate = 0;
    size_t channels = 0;
    uint64_t length = 0;
    double peak = 0.0;
};

// Reads the whole file once: its length, its loudest sample, and every
// sample checked to be a number.
bool scan_file(const std::string& path, file_facts& facts, std::string& error) {
    // Each file is read from the start three times: once here, once for the
    // lag and once to measure.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + path + ": not a regular file (the meter reads each file more than once)";
        return false;
    }
    audio_reader reader;
    if (!reader.open(path, error)) return false;
    facts.rate = reader.rate();
    facts.channels = static_cast<size_t>(reader.channels());
    std::vector<double> block;
    for (size_t got = 1; got > 0;) {
        if (!reader.read(block, BLOCK, got, error)) return false;
        facts.length += got;
        for (double v : block)
            facts.peak = std::max(facts.peak, std::abs(v));
    }
    return true;
}

// The sum of the channels of the first `frames` frames at `rate`.
bool read_lead_in(const std::string& path, size_t frames, int rate, std::vector<double>& sum, std::string& error) {
    audio_reader reader;
    if (!reader.open(path, error)) return false;
    const size_t count = static_cast<size_t>(reader.channels());
    const size_t wanted =
        reader.rate() == rate ? frames : static_cast<size_t>(length_at(frames, rate, reader.rate())) + 64;
    std::vector<double> block, in;
    while (in.size() < wanted) {
        size_t got = 0;
        if (!reader.read(block, std::min(BLOCK, wanted - in.size()), got, error)) return false;
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            double v = 0.0;
            for (size_t c = 0; c < count; ++c)
                v += block[i * count + c];
            in.push_back(v);
        }
    }
    sum.clear();
    if (reader.rate() == rate) {
        sum = std::move(in);
        return true;
    }
    resampler r(reader.rate(), rate, 1);
    if (!r.run(in.data(), in.size(), sum, error) || !r.run(nullptr, 0, sum, error)) return false;
    sum.resize(std::min(sum.size(), frames));
    return true;
}

// One file as the meter takes it, block by block: `skip_in` frames left out
// and at most `take_in` kept at the file's rate, converted to 48 kHz, then
// `skip_out` frames left out and at most `take_out` kept.
class aligned_stream {
  public:
    bool open(const std::string& path, uint64_t skip_in, uint64_t take_in, uint64_t skip_out, uint64_t take_out,
              std::string& error) {
        if (!reader_.open(path, error)) return false;
        channels_ = static_cast<size_t>(reader_.channels());
        skip_in_ = skip_in;
        take_in_ = take_in;
        skip_out_ = skip_out;
        take_out_ = take_out;
        if (reader_.rate() != MODEL_RATE_HZ) convert_.emplace(reader_.rate(), MODEL_RATE_HZ, channels_);
        return true;
    }
    size_t channels() const { return channels_; }
    // Appends the next frames to `out`; false with `error` set on a failure.
    // `ended` once nothing is left.
    bool next(std::vector<double>& out, bool& ended, std::string& error) {
        ended = false;
        while (!input_done_ || !flushed_) {
            block_.clear();
            if (!input_done_) {
                const uint64_t left = take_in_ > UINT64_MAX - skip_in_ ? UINT64_MAX : skip_in_ + take_in_;
                const size_t want = static_cast<size_t>(std::min<uint64_t>(BLOCK, left));
                size_t got = 0;
                if (want > 0 && !reader_.read(in_, want, got, error)) return false;
                const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_in_, got));
                skip_in_ -= skipped;
                const size_t kept = got - skipped;
                take_in_ -= kept;
                if (got == 0 || take_in_ == 0) input_done_ = true;
                const double* from = in_.data() + skipped * channels_;
                if (convert_) {
                    if (kept > 0 && !convert_->run(from, kept, block_, error)) return false;
                } else {
                    block_.assign(from, from + kept * channels_);
                }
                if (input_done_ && !convert_) flushed_ = true;
            } else {
                if (!convert_->run(nullptr, 0, block_, error)) return false;
                flushed_ = true;
            }
            size_t frames = block_.size() / channels_;
            const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_out_, frames));
            skip_out_ -= skipped;
            frames = static_cast<size_t>(std::min<uint64_t>(frames - skipped, take_out_));
            take_out_ -= frames;
            if (take_out_ == 0) input_done_ = flushed_ = true;
            if (frames > 0) {
                out.insert(out.end(), block_.begin() + static_cast<long>(skipped * channels_),
                           block_.begin() + static_cast<long>((skipped + frames) * channels_));
                return true;
            }
        }
        ended = true;
        return true;
    }

  private:
    audio_reader reader_;
    std::optional<resampler> convert_;
    size_t channels_ = 0;
    uint64_t skip_in_ = 0, take_in_ = 0, skip_out_ = 0, take_out_ = 0;
    bool input_done_ = false, flushed_ = false;
    std::vector<double> in_, block_;
};

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

compare_status compare_checked(const std::string& ref_path, const std::string& coded_path, const long* given,
                               comparison& out, std::string& error, progress_fn progress, void* context) {
    file_facts ref, coded;
    if (!scan_file(ref_path, ref, error) || !scan_file(coded_path, coded, error)) return compare_status::unreadable;
    if (ref.channels > 2 || coded.channels > 2) {
        error = "cannot compare: only mono and stereo are measured (REF has " + std::to_string(ref.channels) +
                " channels, CODED " + std::to_string(coded.channels) + ")";
        return compare_status::incomparable;
    }
    if (ref.length < static_cast<uint64_t>(ref.rate) || coded.length < static_cast<uint64_t>(coded.rate)) {
        error = std::string("cannot compare: ") + (ref.length < static_cast<uint64_t>(ref.rate) ? "REF" : "CODED") +
                " is shorter than 1 s";
        return compare_status::incomparable;
    }
    const bool ref_silent = ref.peak < SILENCE_PEAK, coded_silent = coded.peak < SILENCE_PEAK;
    if (coded_silent && !ref_silent) {
        error = "cannot compare: CODED is digital silence and REF is not";
        return compare_status::incomparable;
    }
    if (given && (*given > MAX_LAG || *given < -MAX_LAG)) {
        error = "cannot compare: a lag of " + std::to_string(*given) + " samples is out of range";
        return compare_status::incomparable;
    }

    // The two are aligned at their own rate when they share one, else both
    // at the model's rate.
    const int rate = ref.rate == coded.rate ? ref.rate : MODEL_RATE_HZ;
    const uint64_t ref_length = length_at(ref.length, ref.rate, rate),
                   coded_length = length_at(coded.length, coded.rate, rate);
    long lag = 0;
    if (given) {
        lag = static_cast<long>(length_at(static_cast<uint64_t>(std::abs(*given)), ref.rate, rate)) *
              (*given < 0 ? -1 : 1);
    } else if (!ref_silent) {
        // Lead-ins no longer than the shorter file, widened while another
        // lag matches nearly as well, or nothing matches, up to its length.
        const uint64_t shorter = std::min(ref_length, coded_length);
        lag_estimate found;
        for (size_t span = static_cast<size_t>(std::min<uint64_t>(LEAD_IN, shorter));; span *= 2) {
            std::vector<double> x, y;
            if (!read_lead_in(ref_path, span, rate, x, error) || !read_lead_in(coded_path, span, rate, y, error))
                return compare_status::unreadable;
            found = find_lag(x, y);
            if ((!found.ambiguous && found.peak >= MIN_CORRELATION) || span >= shorter || span >= LONGEST_LEAD_IN)
                break;
        }
        lag = found.lag;
        if (found.peak < MIN_CORRELATION) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "cannot compare: CODED does not match REF (their correlation peaks at %.3f, under %.1f)",
                          found.peak, MIN_CORRELATION);
            error = text;
            return compare_status::incomparable;
        }
    }
    out.lag = given ? *given : ref.rate == rate ? lag : std::lround(static_cast<double>(lag) * ref.rate / rate);
    out.rate = ref.rate;

    const uint64_t skip_ref = std::min<uint64_t>(lag < 0 ? static_cast<uint64_t>(-lag) : 0, ref_length);
    const uint64_t skip_coded = std::min<uint64_t>(lag > 0 ? static_cast<uint64_t>(lag) : 0, coded_length);
    const uint64_t shared = std::min(ref_length - skip_ref, coded_length - skip_coded);
    out.compared_seconds = static_cast<double>(shared) / rate;
    out.ref_seconds = static_cast<double>(ref.length) / ref.rate;
    if (shared < static_cast<uint64_t>(rate)) {
        error = "cannot compare: at a lag of " + std::to_string(out.lag) + " samples the two share less than 1 s";
        return compare_status::incomparable;
    }
    if (2 * shared < ref_length) {
        error = "cannot compare: at a lag of " + std::to_string(out.lag) + " samples the two share " +
                seconds_text(out.compared_seconds) + ", less than half of REF's " + seconds_text(out.ref_seconds);
        return compare_status::incomparable;
    }

    // Each file skips and keeps at the aligned rate: before the conversion
    // when that is its own rate, after it otherwise.
    aligned_stream streams[2];
    const file_facts* facts[2] = {&ref, &coded};
    const uint64_t skips[2] = {skip_ref, skip_coded};
    const std::string* paths[2] = {&ref_path, &coded_path};
    for (int s = 0; s < 2; ++s) {
        const bool own = facts[s]->rate == rate;
        if (!streams[s].open(*paths[s], own ? skips[s] : 0, own ? shared : UINT64_MAX, own ? 0 : skips[s],
                             own ? UINT64_MAX : shared, error))
            return compare_status::unreadable;
    }
    const size_t count = coded.channels;
    out.match = ref.channels == coded.channels ? channel_match::same
                : ref.channels == 2            ? channel_match::downmix
                                               : channel_match::duplicate;
    const bandwidth_floor floor = ref.rate <= NARROW_REF_MAX_HZ ? bandwidth_floor::reference : bandwidth_floor::test;
    stream_meter meter(count, frame_count(static_cast<size_t>(length_at(shared, rate, MODEL_RATE_HZ))), progress,
                       context, floor);
    std::vector<double> queue[2], mapped;
    bool ended[2] = {false, false};
    for (;;) {
        for (int s = 0; s < 2; ++s)
            if (!ended[s] && queue[s].size() < BLOCK * facts[s]->channels &&
                !streams[s].next(queue[s], ended[s], error))
                return compare_status::unreadable;
        const size_t frames = std::min(queue[0].size() / ref.channels, queue[1].size() / coded.channels);
        if (frames == 0 && (ended[0] || ended[1])) break;
        // REF's channels as CODED has them.
        mapped.resize(frames * count);
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < count; ++c)
                mapped[i * count + c] = out.match == channel_match::downmix
                                            ? 0.5 * (queue[0][2 * i] + queue[0][2 * i + 1])
                                        : out.match == channel_match::duplicate ? queue[0][i]
                                                                                : queue[0][i * count + c];
        meter.push(mapped.data(), queue[1].data(), frames);
        queue[0].erase(queue[0].begin(), queue[0].begin() + static_cast<long>(frames * ref.channels));
        queue[1].erase(queue[1].begin(), queue[1].begin() + static_cast<long>(frames * coded.channels));
    }
    out.result = meter.finish();
    return compare_status::measured;
}

} // namespace

compare_status compare_files(const std::string& ref_path, const std::string& coded_path, const long* lag,
                             comparison& out, std::string& error, progress_fn progress, void* context) {
    try {
        return compare_checked(ref_path, coded_path, lag, out, error, progress, context);
    } catch (const std::bad_alloc&) {
        error = "cannot compare: out of memory";
        return compare_status::out_of_memory;
    }
}

} // namespace lyra::compare
