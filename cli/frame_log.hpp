// The per-frame table behind --frames, built from the encoder's marks: the
// header mark gives the frame's stream offset and header fields, the end mark
// its length and time stamp. One CSV row per completed frame.
#pragma once

#include <cstdint>
#include <string>

#include "lyraenc.h"

namespace lyracli {

class output_file;

class frame_log {
public:
    // Rows go to `csv` (may be null: then frames are only counted).
    explicit frame_log(output_file* csv);

    // A MARK_FRAME_HEADER at stream byte offset `offset`.
    void on_header(int64_t offset, const header_fields& fields);
    // A MARK_FRAME_END; completes the row of the frame whose header came last.
    void on_end(const frame_info& info);
    // Writes what is buffered; false when the CSV output has failed.
    bool flush();

    int64_t frames() const { return frames_; }
    int64_t bytes() const { return bytes_; }

    static const char* csv_header(); // "index,offset,length,pts_27mhz,padding,mode,mode_extension\n"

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
};

} // namespace lyracli
