// The texts of the stream checker: a finding, a summary, the lines of one
// file's findings and the per-frame CSV of --verify --frames.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "stream_check.hpp"
#include "stream_text.hpp"

namespace lyracli {

namespace detail {

// Words the checker's results: one-line summaries, CSV rows, and findings that problem_printer
// gathers into runs before handing lines to out_. Findings enter through add, frame_read ends runs
// that did not go on, and finish prints what is left. Lines wait in waiting_ so that they come out
// in the order their runs began, while open_ points at the run each kind may still extend. The
// formatting helper cuts its result at 255 characters.
std::string text(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

const char* mode_text(int mode) {
    static const char* const names[] = {"stereo", "joint stereo", "dual channel", "mono"};
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

} // namespace detail

namespace {

using detail::text;

std::string clock_text(double seconds) {
    // 3725.5 seconds become 1:02:05.50, and 65.25 become 1:05.25.
    const long whole = static_cast<long>(seconds);
    if (whole >= 3600)
        return text("%ld:%02ld:%05.2f", whole / 3600, (whole / 60) % 60,
                    seconds - static_cast<double>(whole / 60 * 60));
    return text("%ld:%05.2f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
}

std::string detail_text(const stream_problem& p) {
    std::string t = p.what;
    if (!p.expected.empty()) t += ", expected " + p.expected;
    if (!p.found.empty()) t += ", found " + p.found;
    return t;
}

int64_t total(const std::map<std::string, int64_t>& counts) {
    int64_t n = 0;
    for (const auto& [what, count] : counts)
        n += count;
    return n;
}

} // namespace

int64_t check_summary::problem_count() const {
    return total(problems);
}

int64_t check_summary::deviation_count() const {
    return total(deviations);
}

std::string problem_text(const stream_problem& p) {
    return "frame " + std::to_string(p.frame) + " at byte " + std::to_string(p.byte) + ": " + detail_text(p);
}

std::string summary_text(const check_summary& s) {
    std::string t = std::to_string(s.frames) + (s.frames == 1 ? " frame, " : " frames, ") + clock_text(s.seconds) +
                    (s.version == 0 ? ", MPEG-2 Layer " : ", Layer ") + (s.layer == 1 ? "I" : "II") + ", " +
                    std::to_string(s.sample_rate) + " Hz, ";
    t += s.bitrate_changes ? text("bitrate changing (mean %.1f kbit/s)", s.mean_kbps) : text("%d kbit/s", s.kbps);
    t += std::string(", ") + detail::mode_text(s.mode) + (s.crc ? ", CRC" : ", no CRC");
    return t;
}

problem_printer::problem_printer(std::string file, std::function<void(const std::string&)> out, int shown_per_kind,
                                 bool join_runs)
    : file_(std::move(file)), out_(std::move(out)), shown_per_kind_(shown_per_kind), join_runs_(join_runs) {}

void problem_printer::add(const stream_problem& p) {
    const auto [hidden, first] = hidden_.try_emplace(p.what, 0);
    if (first) order_.push_back(p.what);
    auto open = open_.find(p.what);
    if (open != open_.end()) {
        run& r = *open->second;
        if (p.frame == r.last_frame + 1) {
            r.last_frame = p.frame;
            r.last_byte = p.byte;
            ++r.frames;
            return;
        }
        close(r);
    }
    if (lines_[p.what] >= shown_per_kind_) {
        ++hidden->second;
        return;
    }
    ++lines_[p.what];
    waiting_.push_back(run{p, p.frame, p.byte, 1, join_runs_});
    // open_ keeps a pointer into waiting_, so that container must not move its elements when
    // others are pushed or popped.
    if (join_runs_) open_[p.what] = &waiting_.back();
    // A run that goes on while lines of other kinds pile up behind it is
    // printed as far as it has come.
    if (waiting_.size() > 256) close(waiting_.front());
    flush();
}

void problem_printer::frame_read(int64_t index) {
    for (auto it = open_.begin(); it != open_.end();) {
        // The iterator steps on first because close erases this entry from open_. Findings of
        // frame index must be added before this call, or a run reaching index - 1 is closed and
        // split.
        run& r = *(it++)->second;
        if (r.last_frame < index) close(r);
    }
    flush();
}

void problem_printer::close(run& r) {
    r.open = false;
    open_.erase(r.first.what);
}

void problem_printer::flush() {
    // An open run at the front holds back every line behind it, even finished ones.
    while (!waiting_.empty() && !waiting_.front().open) {
        const run& r = waiting_.front();
        std::string line = file_ + ": " + (r.first.deviation ? "warning: " : "");
        if (r.frames == 1)
            line += problem_text(r.first);
        else
            line += "frames " + std::to_string(r.first.frame) + " to " + std::to_string(r.last_frame) + " at bytes " +
                    std::to_string(r.first.byte) + " to " + std::to_string(r.last_byte) + ", " +
                    std::to_string(r.frames) + " frames: " + detail_text(r.first);
        out_(line);
        waiting_.pop_front();
    }
}

void problem_printer::finish() {
    for (run& r : waiting_)
        r.open = false;
    open_.clear();
    flush();
    // Counts findings, not runs, in the order the kinds first appeared. The counts are not reset,
    // so a second finish would print these lines again.
    for (const std::string& what : order_)
        if (const int64_t more = hidden_[what]; more > 0)
            out_(file_ + ": " + std::to_string(more) + " more of: " + what);
}

const char* verify_csv_header() {
    return "index,offset,length,pts_27mhz,padding,mode,mode_extension,layer,bitrate_kbps,sample_rate,crc,bits_used,"
           "problems\n";
}

// The row stops after bits_used, with no comma or newline; the header's problems column and the
// line end are left to the caller.
std::string verify_csv_row(int64_t index, const stream_frame& f) {
    // Computed from the index rather than summed, so the dropped fractions do not add up: at 44100
    // Hz Layer II frame 1 is at 705306 and frame 10 at 7053061. sample_rate must not be 0.
    const int64_t pts = index * (f.layer == 1 ? 384 : 1152) * int64_t{27000000} / f.sample_rate;
    const char* crc = !f.protection ? "none" : f.crc_read == f.crc_computed ? "ok" : "mismatch";
    return text("%" PRId64 ",%zu,%zu,%" PRId64 ",%d,%d,%d,%d,%d,%d,%s,%zu", index, f.offset, f.length, pts, f.padding,
                f.mode, f.mode_extension, f.layer, f.kbps, f.sample_rate, crc, f.bits_used);
}

} // namespace lyracli
