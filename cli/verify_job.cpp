/*
 * Checks each input in turn and prints its findings and verdict. For one input, check_stream pulls
 * bytes from verify_input and reports back through callbacks, which feed the problem printer, the
 * frame counter and, with a CSV file asked for, the rows. Format rules take a detour: the library
 * reports through a plain function without a context argument, so a thread-local pointer leads its
 * messages to the vector of the call in progress. After the check, input errors are looked at
 * first, then a stop, then the CSV commit, and only then is a verdict given.
 */
#include "verify_job.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "encode_job.hpp"
#include "lyraenc.h"
#include "output_file.hpp"
#include "stream_check.hpp"
#include "verify_input.hpp"

namespace lyracli {
namespace {

// The format rules' messages, gathered from the library's error sink.
thread_local std::vector<std::string>* t_rule_messages = nullptr;

// A message longer than 511 characters is cut. Trailing line ends go, so that the text can stand
// inside a line of output.
int collect_message(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (t_rule_messages) {
        std::string m = text;
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r'))
            m.pop_back();
        t_rule_messages->push_back(m);
    }
    return 0;
}

int ignore_message(const char*, ...) {
    return 0;
}

// Only errors are collected; warnings and information are swallowed. Other names, "malloc" among
// them, get a null answer.
void* rules_lookup(const char* name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&collect_message);
    if (std::strcmp(name, "wrn_printf") == 0 || std::strcmp(name, "inf_printf") == 0)
        return reinterpret_cast<void*>(&ignore_message);
    return nullptr;
}

std::vector<std::string> format_rules(int video_type, const implied_settings& i) {
    mpeg_a_settings s;
    lyraEncDefaults(&s, video_type);
    // The stream's own settings go over the format's defaults, so what the stream does not imply
    // keeps a value that suits the format.
    i.apply_to(s);
    std::vector<std::string> messages;
    // The pointer is set only around the library call: it refers to a local vector and would
    // dangle after the return.
    t_rule_messages = &messages;
    lyraEncChkSettings(&rules_lookup, &s, video_type, i.sample_rate, CHECK_REPORT_ALL);
    t_rule_messages = nullptr;
    return messages;
}

void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

// The CSV rows of --frames, each written once no later finding can be of
// its frame: a frame's problems are all known when the frame after the next
// one is read.
class csv_rows {
  public:
    explicit csv_rows(output_file& out) : out_(out) {
        const char* h = verify_csv_header();
        out_.write(h, std::strlen(h));
    }
    void frame(const stream_frame& f) {
        // The row's text is made now, but its problem count is added when it is written. Two rows
        // stay back: the arrival of frame 2 writes row 0 and holds 1 and 2.
        rows_.push_back(row{next_, verify_csv_row(next_, f)});
        ++next_;
        while (rows_.size() > 2)
            write_first();
    }
    void problem(int64_t frame) {
        // The difference is the index of the oldest row still held. With next_ at 5 and two rows
        // held it is 3, so a problem of frame 2 comes too late and is dropped. One of frame 5, not
        // yet added, is kept for its row.
        if (frame < next_ - static_cast<int64_t>(rows_.size())) return;
        ++problems_[frame];
    }
    void finish() {
        while (!rows_.empty())
            write_first();
    }

  private:
    struct row {
        int64_t index;
        std::string text;
    };
    void write_first() {
        const row& r = rows_.front();
        const auto it = problems_.find(r.index);
        const std::string line = r.text + "," + std::to_string(it == problems_.end() ? 0 : it->second) + "\n";
        out_.write(line.data(), line.size());
        // Counts up to this row are used up, so the map does not grow with the stream. The erase
        // needs r.index and so comes before the pop, which ends the life of r.
        problems_.erase(problems_.begin(), problems_.upper_bound(r.index));
        rows_.pop_front();
    }
    output_file& out_;
    std::deque<row> rows_;
    std::map<int64_t, int> problems_;
    int64_t next_ = 0;
};

// "2 problems (1 CRC mismatch, 1 garbage between frames)", the kinds in the
// order first found.
std::string count_text(const std::map<std::string, int64_t>& counts, const std::vector<std::string>& order,
                       const char* one, const char* many) {
    // The total is summed over the kinds in the order list, so that list has to name every kind in
    // counts, or the total falls short. Kinds without a count here are passed over, which lets
    // problems and warnings share one list.
    int64_t total = 0;
    std::string kinds;
    for (const std::string& what : order)
        if (const auto it = counts.find(what); it != counts.end()) {
            total += it->second;
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(it->second) + " " + what;
        }
    return std::to_string(total) + " " + (total == 1 ? one : many) + " (" + kinds + ")";
}

int verify_one(const cli_options& o, const std::string& path) {
    const std::string name = path == "-" ? "(stdin)" : path;
    verify_input input(g_stop_signal);
    std::string error;
    if (!input.open(path, error)) {
        console::error(name + ": " + error);
        return EXIT_IO;
    }
    output_file csv_file;
    std::unique_ptr<csv_rows> csv;
    if (!o.frames_csv.empty()) {
        if (!csv_file.open(o.frames_csv, error)) {
            console::error(o.frames_csv + ": cannot create: " + error);
            return EXIT_IO;
        }
        csv = std::make_unique<csv_rows>(csv_file);
    }

    // -q: the summary only; -v: every finding on its own line, none folded. --strict: the
    // deviations are problems.
    problem_printer printer(name, &print, o.quiet ? 0 : o.verbose ? std::numeric_limits<int>::max() : 3, !o.verbose);
    check_options options;
    options.on_problem = [&](const stream_problem& found) {
        stream_problem p = found;
        // Cleared before both uses, so that under --strict a deviation is printed as a problem and
        // also counted in its CSV row.
        if (o.strict) p.deviation = false;
        printer.add(p);
        if (csv && !p.deviation) csv->problem(p.frame);
    };
    int64_t frames = 0;
    options.on_frame = [&](const stream_frame& f) {
        // The printer gets the index of the frame just read, counted from 0.
        printer.frame_read(frames++);
        if (csv) csv->frame(f);
    };
    if (o.video_type) {
        options.format_name = o.preset_name;
        options.format_rules = [&](const implied_settings& s) { return format_rules(o.video_type, s); };
    }
    check_summary s = check_stream(input, options);
    if (!o.quiet) printer.finish();
    if (o.strict) {
        // The findings were changed one by one in the callback, but the summary keeps its own
        // tallies: 2 problems and 1 deviation of a kind become 3 problems of it. Clearing the
        // deviations keeps them from being listed a second time as warnings.
        for (const auto& [what, count] : s.deviations)
            s.problems[what] += count;
        s.deviations.clear();
    }

    // This call also makes the final comparison with the opened file, so it has to follow the
    // check. A file that changed gets an error and no verdict, as its findings may mix two states.
    error = input.error();
    if (!error.empty()) {
        console::error(name + ": " + error);
        return EXIT_IO;
    }
    if (input.stopped()) {
        // What was read until the stop.
        const int signo = g_stop_signal.load();
        const std::string read = std::to_string(s.bytes_read) + " bytes read";
        print(name + ": stopped (" +
              (signo == SIGINT    ? "SIGINT"
               : signo == SIGTERM ? "SIGTERM"
                                  : "signal") +
              ") after " + read + ": " + (s.frames ? summary_text(s) : std::string("no frame found")) +
              (s.problem_count() ? ", " + count_text(s.problems, printer.kinds(), "problem", "problems") : ""));
        // The shell's convention for a death by signal: SIGINT, which is 2, gives 130.
        return 128 + signo;
    }
    if (csv) {
        // The last rows, two at most, are still held back for late problems and have to be written
        // before the commit.
        csv->finish();
        if (!csv_file.commit(error)) {
            console::error(o.frames_csv + ": " + error);
            return EXIT_IO;
        }
    }

    // Once a frame was found, the input counts as a stream and gets the usual verdict instead.
    if (!s.unreadable.empty() && s.frames == 0) {
        print(name + ": unreadable: " + s.unreadable);
        return EXIT_IO;
    }
    std::string verdict = summary_text(s);
    const int64_t problems = s.problem_count(), deviations = s.deviation_count();
    if (problems == 0 && deviations == 0) verdict += ": clean";
    if (problems) verdict += ": " + count_text(s.problems, printer.kinds(), "problem", "problems");
    if (deviations)
        verdict +=
            std::string(problems ? ", " : ": ") + count_text(s.deviations, printer.kinds(), "warning", "warnings");
    print(name + ": " + verdict);
    // Deviations left at this point are warnings and do not change the status.
    return problems == 0 ? EXIT_OK : EXIT_PROBLEMS;
}

} // namespace

int run_verify(const cli_options& o) {
    int worst = EXIT_OK;
    for (const std::string& path : o.inputs) {
        const int status = verify_one(o, path);
        worst = std::max(worst, status);
        if (status > 128) break; // stopped: the files after it are not read
    }
    // The verdicts are the result: one that cannot be written is an output error.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console::error(std::string("standard output: write error: ") + std::strerror(errno));
        return EXIT_IO;
    }
    return worst;
}

} // namespace lyracli
