// lyraenc: the command-line MPEG-1 Layer I/II encoder.
//
// main parses the options and answers --help, --version, --verify and
// --check; an encode run's jobs are planned (job_plan.cpp: every input's
// output path, and the refusal of dangerous combinations such as any two
// paths of the run that are one file) and then run, one encoder job per
// input, on a pool of -j threads while this thread draws the progress line
// (job_pool.cpp).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <sndfile.h>

#include "check_job.hpp"
#include "console.hpp"
#include "encode_job.hpp"
#include "job_plan.hpp"
#include "job_pool.hpp"
#include "lyraenc.h"
#include "options.hpp"
#include "output_file.hpp"
#include "path_clash.hpp"
#include "verify_job.hpp"

namespace lyracli {
namespace {

extern "C" void on_stop_signal(int signo) {
    g_stop_signal.store(signo);
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = &on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking read returns and the job stops
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write error (exit 3), not a silent death
}

// Returns the exit code so that run can report a usage error and leave in a single return
// statement.
int usage_error(const std::string& text) {
    console::error(text);
    console::line("Try 'lyraenc --help'.");
    return EXIT_USAGE;
}

int run(int argc, char** argv) {
    install_signal_handlers();
    output_file::capture_umask();

    parse_result parsed = parse_arguments(argc, argv);
    if (!parsed.ok) return usage_error(parsed.error);
    const cli_options& o = parsed.options;
    if (o.help) {
        std::fputs(std::string(help_text()).c_str(), stdout);
        return EXIT_OK;
    }
    if (o.version) {
        std::printf("lyraenc %s (%s, libsoxr)\n", lyraEncVersion(), sf_version_string());
        return EXIT_OK;
    }

    if (o.verify) {
        std::vector<planned_path> paths;
        for (const auto& in : o.inputs)
            paths.push_back({in, path_role::input, in});
        if (!o.frames_csv.empty()) paths.push_back({o.frames_csv, path_role::table, o.inputs.front()});
        if (const std::string clash = find_clash(paths); !clash.empty()) return usage_error(clash);
        return run_verify(o);
    }

    if (o.check_only) {
        if (o.inputs.empty()) return run_check(o, nullptr);
        int worst = EXIT_OK;
        for (const auto& in : o.inputs) {
            job_spec job;
            job.input = in;
            if (o.inputs.size() > 1) job.label = in + ": ";
            worst = std::max(worst, run_check(o, &job));
        }
        return worst;
    }

    std::vector<job_spec> jobs;
    if (const std::string refused = plan_jobs(o, jobs); !refused.empty()) return usage_error(refused);
    return run_jobs(o, jobs);
}

} // namespace
} // namespace lyracli

int main(int argc, char** argv) {
    // Short of memory: a message and the I/O status rather than an abort.
    try {
        return lyracli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("lyraenc: out of memory\n", stderr);
        return lyracli::EXIT_IO;
    }
}
