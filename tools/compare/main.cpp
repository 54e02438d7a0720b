// lyraenc-compare REF CODED: the Objective Difference Grade of CODED
// against REF after the basic version of PEAQ.
//
// Exit status: 0 measured, 1 usage, 3 an input that cannot be read, two
// inputs that cannot be compared, or too little memory.

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "comparison.hpp"

using namespace lyra::compare;

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT = 3;
// Inputs longer than this (in seconds) show their progress on a terminal.
constexpr double PROGRESS_SECONDS = 20.0;

const char* const USAGE = "usage: lyraenc-compare [-v] [--json] [--lag N] REF CODED\n"
                          "Grades CODED against REF after ITU-R BS.1387 (PEAQ, basic version).\n"
                          "  REF      the original: any file libsndfile reads\n"
                          "  CODED    the same or an MPEG audio stream (.mp1, .mp2, .mp3)\n"
                          "  -v       also print the eleven model output variables\n"
                          "  --json   print one JSON object\n"
                          "  --lag N  CODED runs N samples (at REF's rate) behind REF (default: found by\n"
                          "           cross-correlation)\n"
                          "Both are brought to 48 kHz; a mono CODED is graded against REF's downmix.\n";

// Returns the exit status so that a caller can report and leave in one statement. The message is
// passed as an argument, not as the format, so a percent sign in a file name prints as it is.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "lyraenc-compare: %s\n%s", message.c_str(), USAGE);
    return EXIT_USAGE;
}

int input_error(const std::string& message) {
    std::fprintf(stderr, "lyraenc-compare: %s\n", message.c_str());
    return EXIT_INPUT;
}

// `shown` (the context) records that a line is on the terminal.
void show_progress(size_t done, size_t total, void* shown) {
    // total counts frames, 46.875 to the second, so 937 frames (19.99 s) stay silent and 938 are
    // shown.
    if (static_cast<double>(total) / FRAME_RATE < PROGRESS_SECONDS) return;
    // The carriage return redraws the same line, and the fixed width of the number lets each call
    // cover the one before.
    std::fprintf(stderr, "\rmeasuring: %3d%%",
                 static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
    *static_cast<bool*>(shown) = true;
}

} // namespace

const char* match_name(channel_match m) {
    return m == channel_match::downmix ? "downmix" : m == channel_match::duplicate ? "duplicate" : "same";
}

// Options and files may come in any order; the first file is REF and the second CODED. The first
// bad argument ends the parsing, and nothing is read from the files until all arguments have
// passed.
int run(int argc, char** argv) {
    bool verbose = false, json = false, lag_given = false;
    long lag = 0;
    std::string paths[2];
    int path_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--lag") {
            if (i + 1 >= argc) return usage_error("--lag needs a number of samples");
            // Taking the next argument here keeps a negative lag such as -5 from being read as an
            // unknown option.
            const char* text = argv[++i];
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an older value
            // would look like a range error.
            errno = 0;
            lag = std::strtol(text, &end, 10);
            // end == text means no digits were found, as in an empty argument; a character left at
            // end rejects input such as 12x.
            if (end == text || *end != '\0' || errno == ERANGE)
                return usage_error(std::string("--lag needs a whole number of samples, not '") + text + "'");
            if (lag > MAX_LAG || lag < -MAX_LAG)
                return usage_error(std::string("--lag ") + text + " is out of range (at most " +
                                   std::to_string(MAX_LAG) + " samples either way)");
            // Needed apart from the value because --lag 0 is a valid request and differs from
            // giving no lag.
            lag_given = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short for this branch and counts as a file name. A file whose name
            // starts with a dash has to be given with a path, as in ./-a.wav.
            return usage_error("unknown option '" + a + "'");
        } else if (path_count < 2) {
            paths[path_count++] = a;
        } else {
            return usage_error("too many files: '" + a + "'");
        }
    }
    if (path_count < 2) return usage_error("needs two files, REF and CODED");

    std::string error;
    comparison c;
    // Long inputs show their progress on a terminal.
    bool shown = false;
    // A null lag stands for none given. The progress function is passed only when stderr is a
    // terminal, so redirected output gets no carriage returns.
    const compare_status status = compare_files(paths[0], paths[1], lag_given ? &lag : nullptr, c, error,
                                                isatty(STDERR_FILENO) ? show_progress : nullptr, &shown);
    // Blanks out the progress line before an error or the results are printed; shown stays false
    // if no progress was drawn, and then nothing is written.
    if (shown) std::fputs("\r               \r", stderr);
    if (status != compare_status::measured) return input_error(error);
    const measurement& m = c.result;
    // Replaces the option's value, which is still 0 when no lag was given, with the lag held in
    // the comparison.
    lag = c.lag;

    // The JSON object holds the model output variables with or without -v. Strings go in without
    // escaping, so the names in MOV_NAMES and match_name must stay free of quotes and backslashes.
    if (json) {
        std::printf("{\"odg\": %.3f, \"di\": %.3f, \"lag_samples\": %ld, \"compared_seconds\": %.3f, "
                    "\"ref_seconds\": %.3f, \"ref_channels\": \"%s\", \"movs\": {",
                    m.result.odg, m.result.distortion_index, lag, c.compared_seconds, c.ref_seconds,
                    match_name(c.match));
        // The separator goes before every entry but the first, so no comma trails.
        for (size_t i = 0; i < MOV_COUNT; ++i)
            std::printf("%s\"%s\": %.6g", i ? ", " : "", MOV_NAMES[i], m.movs[i]);
        std::printf("}}\n");
    } else {
        std::printf("odg: %.3f\ndi: %.3f\nlag_samples: %ld\ncompared_seconds: %.3f\nref_seconds: %.3f\n", m.result.odg,
                    m.result.distortion_index, lag, c.compared_seconds, c.ref_seconds);
        // Matching channels print no ref_channels line here, whereas the JSON object states
        // "same".
        if (c.match == channel_match::downmix) std::printf("ref_channels: downmix (CODED is mono)\n");
        if (c.match == channel_match::duplicate) std::printf("ref_channels: duplicate (REF is mono, CODED stereo)\n");
        if (verbose)
            for (size_t i = 0; i < MOV_COUNT; ++i)
                std::printf("%s: %.6g\n", MOV_NAMES[i], m.movs[i]);
    }
    return 0;
}

int main(int argc, char** argv) {
    // By the time the handler runs, unwinding has destroyed everything run owned, so its memory is
    // free again when the message is built.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return input_error("out of memory");
    }
}
