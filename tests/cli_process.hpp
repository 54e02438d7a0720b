// Helpers for tests that run the lyraenc program as a process: a temporary
// directory, file contents, the program started with arguments (stdin from a
// file, stdout and stderr captured), and test audio written with libsndfile.
// LYRAENC_CLI_PATH names the program.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

extern char** environ;

namespace cli_process {

namespace fs = std::filesystem;

inline const std::string lyraenc = LYRAENC_CLI_PATH;

// ---- Files and processes ------------------------------------------------

using test_files::temp_dir;

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct run_result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] = lyraenc with `args`; stdin from `stdin_path` (or /dev/null),
// stdout and stderr into files of `dir`, unless stdout_path names a target.
inline run_result run(const temp_dir& dir, const std::vector<std::string>& args,
                      const std::string& stdin_path = "/dev/null", const std::string& stdout_path = "") {
    const std::string side = (dir.path().parent_path() / dir.path().filename()).string();
    const std::string out_path = stdout_path.empty() ? side + ".out" : stdout_path;
    const std::string err_path = side + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(lyraenc.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    run_result r;
    if (posix_spawn(&pid, lyraenc.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (stdout_path.empty()) r.out = read_text(out_path);
    r.err = read_text(err_path);
    std::remove(err_path.c_str());
    if (stdout_path.empty()) std::remove(out_path.c_str());
    return r;
}

// Runs a shell command line (for pipes); LYRAENC in it is the program.
inline int run_shell(std::string command) {
    for (size_t at; (at = command.find("LYRAENC")) != std::string::npos;)
        command.replace(at, 7, "'" + lyraenc + "'");
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Inputs ---------------------------------------------------------------

// Music-like test audio: per channel two partials with an envelope, plus a
// little noise, so that every channel differs and nothing is silent.
inline std::vector<double> test_signal(int rate, int channels, double seconds, double level = 0.5) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> s(frames * static_cast<size_t>(channels));
    uint32_t noise = 12345;
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 2.0 * t);
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double hz = 220.0 * (c + 1) * 1.25;
            const double v = env * (0.7 * std::sin(2 * M_PI * hz * t) + 0.25 * std::sin(2 * M_PI * hz * 3.01 * t)) +
                             0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            s[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = level * v;
        }
    }
    return s;
}

// Writes the test signal; returns the frame count.
inline int64_t make_input(const std::string& path, int rate, int channels, double seconds,
                          int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const std::vector<double> s = test_signal(rate, channels, seconds);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return 0;
    const sf_count_t frames = static_cast<sf_count_t>(s.size() / static_cast<size_t>(channels));
    EXPECT_EQ(sf_writef_double(f, s.data(), frames), frames);
    sf_close(f);
    return frames;
}

} // namespace cli_process
