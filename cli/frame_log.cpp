/*
 * Joins each frame's two marks into a CSV row: on_header keeps the header's values until the next
 * on_end adds the length, time stamp and trims. Rows gather in pending_ and go to the output file
 * once 65536 bytes are waiting, so the owner has to call flush() for the rest. Without a CSV, only
 * the frame and byte counts advance.
 */
#include "frame_log.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "output_file.hpp"

namespace lyracli {

frame_log::frame_log(output_file* csv) : csv_(csv) {
    if (csv_) pending_ = csv_header();
}

const char* frame_log::csv_header() {
    return "index,offset,length,pts_27mhz,padding,mode,mode_extension,trim_start,trim_end\n";
}

void frame_log::set_timing(int64_t samples_per_frame, int64_t delay) {
    samples_per_frame_ = samples_per_frame;
    delay_ = delay;
}

void frame_log::on_header(int64_t offset, const header_fields& fields) {
    have_header_ = true;
    offset_ = offset;
    padding_ = fields.padding;
    mode_ = fields.mode;
    mode_extension_ = fields.mode_extension;
}

void frame_log::on_end(const frame_info& info) {
    bytes_ += info.frame_bytes;
    if (csv_) {
        // The frame's decoded samples [first, first + samples_per_frame) against
        // the input's [delay, delay + input_samples). A frame completed before
        // the input ended holds none of what follows it.
        const int64_t first = frames_ * samples_per_frame_;
        // With 1152 samples per frame, a delay of 481 and 1000 input samples, frame 0 gets trims
        // 481 and 0; frame 1 starts at 1152 and gets 0 and 2304 - 1481 = 823.
        const int64_t trim_start = std::clamp(delay_ - first, int64_t{0}, samples_per_frame_);
        const int64_t trim_end = input_samples_ < 0 ? 0
                                                    : std::clamp(first + samples_per_frame_ - (delay_ + input_samples_),
                                                                 int64_t{0}, samples_per_frame_ - trim_start);
        char row[200];
        const int n =
            std::snprintf(row, sizeof row, "%" PRId64 ",%" PRId64 ",%d,%" PRId64 ",%d,%d,%d,%" PRId64 ",%" PRId64 "\n",
                          frames_, have_header_ ? offset_ : int64_t{-1}, static_cast<int>(info.frame_bytes),
                          static_cast<int64_t>(info.pts_27mhz), padding_, mode_, mode_extension_, trim_start, trim_end);
        // snprintf returns the full length even when it had to cut the row, hence the cap.
        if (n > 0) pending_.append(row, static_cast<size_t>(n) < sizeof row ? static_cast<size_t>(n) : sizeof row - 1);
        if (pending_.size() >= 65536) flush();
    }
    have_header_ = false;
    ++frames_;
}

// The buffer is emptied whether or not the write succeeds; failure is read from the file's own
// state.
bool frame_log::flush() {
    if (!csv_) return true;
    if (!pending_.empty()) {
        csv_->write(pending_.data(), pending_.size());
        pending_.clear();
    }
    return !csv_->failed();
}

} // namespace lyracli
