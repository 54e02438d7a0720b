/*
 * Checks each input in turn and turns the findings into printed lines, an optional CSV table and
 * an exit status. A file's bytes are mapped or read whole, then handed to check_stream, which
 * reports problems and frames through callbacks that fill the printer and the CSV rows. When a
 * preset is chosen, a third callback passes a frame's settings to the library, whose printf-style
 * error sink has no context argument, so its messages travel through a thread-local pointer.
 * Output goes through stdio, and its errors are looked at once, after the last file.
 */
#include "verify_job.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.hpp"
#include "lyraenc.h"
#include "output_file.hpp"
#include "stream_check.hpp"

namespace lyracli {
namespace {

// The bytes of a file: a regular file is mapped, so that a long stream costs
// no memory of its own; stdin, pipes and devices are read whole.
class input_bytes {
  public:
    input_bytes() = default;
    // The destructor unmaps map_, so a copy would unmap the same pages a second time.
    input_bytes(const input_bytes&) = delete;
    input_bytes& operator=(const input_bytes&) = delete;
    ~input_bytes() {
        if (map_) ::munmap(map_, size_);
    }

    bool open(const std::string& path, std::string& error) {
        const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        bool ok = true;
        // mmap refuses a length of zero, so an empty file goes to read_all, as does a special file
        // that reports size 0 but still has content.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                map_ = p;
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        // A null map_ also covers a failed mmap: the file is then read instead, and only a read
        // error makes open fail.
        if (!map_) ok = read_all(fd, error);
        // A mapping outlives its descriptor, so closing here leaves data() valid until the
        // destructor runs.
        if (fd != STDIN_FILENO) ::close(fd);
        return ok;
    }

    const uint8_t* data() const { return map_ ? static_cast<const uint8_t*>(map_) : bytes_.data(); }
    size_t size() const { return map_ ? size_ : bytes_.size(); }

  private:
    bool read_all(int fd, std::string& error) {
        uint8_t block[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            // A signal can interrupt a read before any byte arrives; that is retried, not taken
            // for an error.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                return false;
            }
            if (n == 0) return true;
            bytes_.insert(bytes_.end(), block, block + n);
        }
    }

    void* map_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> bytes_;
};

// The format rules' messages, gathered from the library's error sink.
thread_local std::vector<std::string>* t_rule_messages = nullptr;

// Messages longer than 511 characters are cut by vsnprintf. Trailing line ends go, since the
// caller gets each message as a list element rather than as printed text.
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

void* rules_lookup(const char* name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&collect_message);
    if (std::strcmp(name, "wrn_printf") == 0 || std::strcmp(name, "inf_printf") == 0)
        return reinterpret_cast<void*>(&ignore_message);
    return nullptr;
}

// Starts from the defaults for video_type and lets the frame's implied settings overwrite them.
// The pointer to the local vector is set only around the library call and cleared before
// returning, so it never dangles.
std::vector<std::string> format_rules(int video_type, const implied_settings& i) {
    mpeg_a_settings s;
    lyraEncDefaults(&s, video_type);
    i.apply_to(s);
    std::vector<std::string> messages;
    t_rule_messages = &messages;
    lyraEncChkSettings(&rules_lookup, &s, video_type, i.sample_rate, CHECK_REPORT_ALL);
    t_rule_messages = nullptr;
    return messages;
}

// The result of fputs is not looked at here: stdio's error flag stays set and run_verify tests it.
void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

int verify_one(const cli_options& o, const std::string& path) {
    const std::string name = path == "-" ? "(stdin)" : path;
    input_bytes bytes;
    std::string error;
    if (!bytes.open(path, error)) {
        console::error(name + ": " + error);
        return EXIT_IO;
    }
    std::unique_ptr<output_file> csv;
    if (!o.frames_csv.empty()) {
        csv = std::make_unique<output_file>();
        // Opened before the stream is checked, so a path that cannot be created ends the job
        // early.
        if (!csv->open(o.frames_csv, error)) {
            console::error(o.frames_csv + ": cannot create: " + error);
            return EXIT_IO;
        }
    }

    // -q: the summary only; -v: every problem, none folded.
    problem_printer printer(name, &print, o.quiet ? 0 : o.verbose ? std::numeric_limits<int>::max() : 3);
    std::vector<std::string> rows;      // CSV rows up to their problem count
    std::vector<int> problems_of_frame; // by frame index
    check_options options;
    options.on_problem = [&](const stream_problem& p) {
        printer.add(p);
        const size_t frame = static_cast<size_t>(p.frame);
        // Grows only as far as the highest frame with a problem, so it can end up shorter than
        // rows.
        if (frame >= problems_of_frame.size()) problems_of_frame.resize(frame + 1);
        ++problems_of_frame[frame];
    };
    if (csv)
        options.on_frame = [&](const stream_frame& f) {
            rows.push_back(verify_csv_row(static_cast<int64_t>(rows.size()), f));
        };
    if (o.video_type) {
        options.format_name = o.preset_name;
        options.format_rules = [&](const implied_settings& s) { return format_rules(o.video_type, s); };
    }
    const check_summary s = check_stream(bytes.data(), bytes.size(), options);
    if (!o.quiet) printer.finish();

    if (csv) {
        std::string text = verify_csv_header();
        for (size_t i = 0; i < rows.size(); ++i) {
            // With five rows and a single problem in frame 2, the vector holds three counts: row 2
            // gets 1, and rows 3 and 4 lie past its end and get 0.
            const int n = i < problems_of_frame.size() ? problems_of_frame[i] : 0;
            text += rows[i] + "," + std::to_string(n) + "\n";
        }
        csv->write(text.data(), text.size());
        if (!csv->commit(error)) {
            console::error(o.frames_csv + ": " + error);
            return EXIT_IO;
        }
    }

    // Input that turns unreadable after at least one frame still gets the normal summary below.
    if (!s.unreadable.empty() && s.frames == 0) {
        print(name + ": unreadable: " + s.unreadable);
        return EXIT_IO;
    }
    std::string verdict = summary_text(s);
    const int64_t total = s.problem_count();
    if (total == 0) {
        verdict += ": clean";
    } else {
        // Two kinds counted 2 and 1 give ": 3 problems (2 ..., 1 ...)".
        verdict += ": " + std::to_string(total) + (total == 1 ? " problem (" : " problems (");
        bool first = true;
        for (const auto& [what, count] : s.problems) {
            verdict += (first ? "" : ", ") + std::to_string(count) + " " + what;
            first = false;
        }
        verdict += ")";
    }
    print(name + ": " + verdict);
    return total == 0 ? EXIT_OK : EXIT_PROBLEMS;
}

} // namespace

// A failing file does not stop the ones after it. The statuses are compared as numbers, so the
// values of the EXIT_ constants decide which outcome wins.
int run_verify(const cli_options& o) {
    int worst = EXIT_OK;
    for (const std::string& path : o.inputs)
        worst = std::max(worst, verify_one(o, path));
    // The verdicts are the result: one that cannot be written is an output error.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console::error(std::string("standard output: write error: ") + std::strerror(errno));
        return EXIT_IO;
    }
    return worst;
}

} // namespace lyracli
