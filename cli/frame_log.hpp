// The per-frame table behind --frames, built from the encoder's marks: the
// header mark gives the frame's stream offset and header fields, the end mark
// its length and time stamp. One CSV row per completed frame.
#pragma once

#include <cstdint>
#include <string>

#include "lyraenc.h"

namespace lyracli {

class output_file;

// Samples from the start of the decoded stream to its first input sample:
// the analysis and synthesis filterbanks' 481, and 64 more in Layer I, whose
// analysis runs 64 samples behind its input. The same at every sample rate.
constexpr int64_t stream_delay(int layer) {
    return layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
}

class frame_log {
  public:
    // Rows go to `csv` (may be null: then frames are only counted).
    explicit frame_log(output_file* csv);

    // The exact ends: frames of `samples_per_frame` samples whose decoded
    // output starts `delay` samples before the input. Rows then say how many
    // decoded samples of each frame lie before the input (trim_start) and
    // after its end (trim_end, once the input's length is known).
    void set_timing(int64_t samples_per_frame, int64_t delay);
    // The input's length in samples, known at its end.
    void set_input_samples(int64_t samples) { input_samples_ = samples; }

    // A MARK_FRAME_HEADER at stream byte offset `offset`.
    void on_header(int64_t offset, const header_fields& fields);
    // A MARK_FRAME_END; completes the row of the frame whose header came last.
    void on_end(const frame_info& info);
    // Writes what is buffered; false when the CSV output has failed.
    bool flush();

    int64_t frames() const { return frames_; }
    int64_t bytes() const { return bytes_; }

    // "index,offset,length,pts_27mhz,padding,mode,mode_extension,trim_start,trim_end\n"
    static const char* csv_header();

  private:
    output_file* csv_;
    std::string pending_;
    int64_t frames_ = 0;
    int64_t bytes_ = 0;
    bool have_header_ = false;
    int64_t offset_ = 0;
    int32_t padding_ = 0;
    int32_t mode_ = 0;
    int32_t mode_extension_ = 0;
    int64_t samples_per_frame_ = 0;
    int64_t delay_ = 0;
    int64_t input_samples_ = -1; // -1 until the input has ended
};

} // namespace lyracli
