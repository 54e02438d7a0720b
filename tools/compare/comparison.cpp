/*
 * Runs a comparison from two paths to a measurement, stopping at the first step that fails. Cheap
 * checks on channels, rate and length come before the correlation, the resampling and the
 * measurement. Alignment and trimming work at the files' own rate, so the reported lag is in their
 * samples; only the shared span is then resampled.
 */
#include "comparison.hpp"

#include "alignment.hpp"
#include "audio_file.hpp"

namespace lyra::compare {

namespace {

constexpr int MODEL_RATE_HZ = static_cast<int>(MODEL_RATE);

}  // namespace

compare_status compare_files(const std::string& ref_path, const std::string& coded_path, const long* lag,
                             comparison& out, std::string& error, progress_fn progress, void* context) {
    audio ref, coded;
    if (!read_audio(ref_path, ref, error) || !read_audio(coded_path, coded, error)) return compare_status::unreadable;
    const size_t ref_channels = ref.samples.size(), coded_channels = coded.samples.size();
    if (ref_channels < 1 || ref_channels > 2 || coded_channels < 1 || coded_channels > 2) {
        error = "cannot compare: only mono and stereo are measured (REF has " + std::to_string(ref_channels) +
                " channels, CODED " + std::to_string(coded_channels) + ")";
        return compare_status::incomparable;
    }
    if (ref_channels != coded_channels) {
        error = "cannot compare: REF has " + std::to_string(ref_channels) + " channel(s), CODED " +
                std::to_string(coded_channels);
        return compare_status::incomparable;
    }
    if (ref.rate != coded.rate) {
        error = "cannot compare: REF is at " + std::to_string(ref.rate) + " Hz, CODED at " +
                std::to_string(coded.rate) + " Hz";
        return compare_status::incomparable;
    }
    // One second in samples serves both as the shortest length accepted and as the search range
    // for the lag. A lag given by the caller is not held to that range.
    const size_t second = static_cast<size_t>(ref.rate);
    if (ref.length() < second || coded.length() < second) {
        error = std::string("cannot compare: ") + (ref.length() < second ? "REF" : "CODED") + " is shorter than 1 s";
        return compare_status::incomparable;
    }
    out.rate = ref.rate;
    out.lag = lag ? *lag : find_lag(ref.samples, coded.samples, second);
    trim_to_shared(ref.samples, coded.samples, out.lag);
    // After the trim both lengths are equal, so testing one is enough. Two files of 66150 samples
    // at 44100 Hz with a lag of 30000 share 36150 and are refused.
    if (ref.length() < second) {
        error = "cannot compare: at a lag of " + std::to_string(out.lag) + " samples the two share less than 1 s";
        return compare_status::incomparable;
    }
    if (!resample(ref, MODEL_RATE_HZ, error) || !resample(coded, MODEL_RATE_HZ, error))
        return compare_status::unreadable;
    out.result = measure(ref.samples, coded.samples, progress, context);
    return compare_status::measured;
}

}  // namespace lyra::compare
