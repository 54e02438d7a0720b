#include "job_plan.hpp"

#include <algorithm>
#include <cctype>

#include <sys/stat.h>
#include <unistd.h>

#include "console.hpp"
#include "lyraenc.h"
#include "options.hpp"
#include "path_clash.hpp"
#include "stream_plan.hpp"

namespace lyracli {

namespace {

// Extensions of the inputs lyraenc reads; an existing file with one of them
// is never taken as OUTPUT, which catches "lyraenc a.wav b.wav" meant as two
// inputs.
bool looks_like_audio_input(const std::string& path) {
    static const char* const extensions[] = {".wav",  ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga",
                                             ".opus", ".au",   ".snd",  ".caf", ".w64",  ".rf64", ".raw", ".pcm"};
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* e : extensions)
        if (ext == e) return true;
    return false;
}

} // namespace

bool is_existing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string plan_jobs(const cli_options& o, std::vector<job_spec>& jobs) {
    // Outputs: explicit, or beside the input with the layer's extension.
    mpeg_a_settings preset;
    lyraEncDefaults(&preset, o.video_type);
    const int layer = o.layer.value_or(preset.layer);
    jobs.clear();
    for (const auto& in : o.inputs) {
        job_spec job;
        job.input = in;
        job.output = o.output.empty() ? default_output_path(in, layer) : o.output;
        if (o.inputs.size() > 1) job.label = in + ": ";
        jobs.push_back(job);
    }
    // "-j N a.wav b.wav out.mp2": with -j every name is an INPUT, and a last
    // one that would be its own output is an OUTPUT given by habit.
    if (o.jobs > 0 && jobs.size() > 1 && jobs.back().output == jobs.back().input)
        return ("-j takes no OUTPUT: each output goes beside its input, and " + jobs.back().input +
                " would be read as one more INPUT");
    // Every file the run reads or writes, before any is opened for writing.
    std::vector<planned_path> paths;
    for (const job_spec& j : jobs) {
        paths.push_back({j.input, path_role::input, j.input});
        paths.push_back({j.output, path_role::output, j.input});
        if (!o.frames_csv.empty()) paths.push_back({o.frames_csv, path_role::table, j.input});
    }
    if (std::string clash = find_clash(paths); !clash.empty()) return clash;
    for (const job_spec& j : jobs) {
        if (!o.output.empty() && j.output != "-" && is_regular_file(j.output) && looks_like_audio_input(j.output))
            return (j.output + ": not overwriting what looks like an audio input (to encode several files use -j N)");
        if (j.input == "-" && ::isatty(STDIN_FILENO))
            return ("not reading audio from a terminal; redirect stdin or name an INPUT");
        if (j.output == "-" && ::isatty(STDOUT_FILENO))
            return ("not writing an MPEG stream to a terminal; redirect stdout or name an OUTPUT");
    }

    // An MPEG stream under the name of an audio input ("lyraenc a.wav b.wav"
    // with no b.wav yet) is written as asked, with a word.
    if (!o.output.empty() && o.output != "-" && looks_like_audio_input(o.output))
        console::error(o.output + ": warning: this file will hold an MPEG audio stream, not " +
                       o.output.substr(o.output.find_last_of('.')) + " audio (the usual name ends in " +
                       (layer == 1 ? ".mp1" : ".mp2") + ")");
    return std::string();
}

} // namespace lyracli
