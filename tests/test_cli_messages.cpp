// What lyraenc says at the command line, word for word: a table of
// invocations with their exit status, every line they write to standard
// error and the files they leave, among them the habits of twolame's users;
// the bits that twolame's spellings set; an interrupted encode; and the
// manual page, which must format without a warning and whose examples print
// what the page says they print.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.hpp"

using namespace cli_process;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// stderr with the speed, which varies from run to run, written as N.
std::string normalised(const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9.]+x real time"), "Nx real time");
}

// Runs lyraenc in `dir`, so that the names in its messages are those given;
// stdin from /dev/null, stdout and stderr captured.
run_result run_in(const temp_dir& dir, const std::vector<std::string>& args) {
    const std::string side = dir.path().string();
    const std::string out_path = side + ".out", err_path = side + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, side.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = {const_cast<char*>(lyraenc.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    run_result r;
    pid_t pid = 0;
    if (posix_spawn(&pid, lyraenc.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

// ---- The table ----------------------------------------------------------

// Inputs of every row: song.wav (44.1 kHz stereo, 0.25 s), mono.wav (44.1 kHz
// mono, 0.25 s), 7 (a WAV file named 7) and the directory out/.
void make_inputs(const temp_dir& dir) {
    make_input(dir.file("song.wav"), 44100, 2, 0.25);
    make_input(dir.file("mono.wav"), 44100, 1, 0.25);
    make_input(dir.file("7"), 44100, 2, 0.25);
    std::filesystem::create_directory(dir.file("out"));
}

const std::vector<std::string> inputs = {"7", "mono.wav", "out", "song.wav"};

const std::string try_help = "Try 'lyraenc --help'.";
const std::string song_summary = "song.wav -> %s: 10 frames, 0:00.26, Layer II %s 44100 Hz, model 3, Nx real time";
const std::string song_ends =
    "%s: the stream's delay is 481 samples; trim 481 at the start and 14 at the end (keep samples 481 to 11505)";

std::string fill(std::string pattern, const std::string& a, const std::string& b = "") {
    pattern.replace(pattern.find("%s"), 2, a);
    if (const size_t at = pattern.find("%s"); at != std::string::npos) pattern.replace(at, 2, b);
    return pattern;
}

std::vector<std::string> encoded(const std::string& output, const std::string& settings) {
    return {fill(song_summary, output, settings), fill(song_ends, output)};
}

std::vector<std::string> twolame_answer(const std::string& line) {
    return {"lyraenc: " + line, try_help};
}

TEST(CliMessages, EveryInvocationSaysExactlyThis) {
    const std::string constant = "; lyraenc writes constant-bitrate streams, choose one with -b";
    const std::string talk = "; lyraenc has -q (quiet) and -v (verbose)";
    const std::string level = "; lyraenc encodes the input at its own level";
    struct item {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;     // every line of stderr, in order
        std::vector<std::string> written; // files the run leaves besides the inputs
    };
    const item cases[] = {
        // VCD: stereo, since the format has no joint stereo, whatever -b or -l say;
        // only what was asked for is refused, with what is allowed.
        {{"--preset", "vcd", "song.wav", "v.mp2"}, 0, encoded("v.mp2", "224 kbit/s stereo"), {"v.mp2"}},
        {{"--preset", "vcd", "-b", "192", "song.wav", "v.mp2"},
         2,
         {"lyraenc: A005:Invalid audio bitrate (192 kbps) for VCD, should be 224 kbps",
          "lyraenc: 192 kbit/s is not allowed for Layer II stereo with --preset vcd; allowed: 224",
          "lyraenc: settings refused: Layer II, stereo, 192 kbit/s, 44100 Hz, model 3, no CRC"},
         {}},
        {{"-l", "1", "--preset", "vcd", "song.wav", "v.mp1"},
         2,
         {"lyraenc: A003:Invalid audio layer (1) for VCD, should be 2",
          "lyraenc: settings refused: Layer I, stereo, 352 kbit/s, 44100 Hz, model 3, no CRC"},
         {}},
        {{"--preset", "vcd", "-m", "mono", "song.wav", "v.mp2"},
         2,
         {"lyraenc: A005:Invalid audio bitrate (112 kbps) for VCD, should be 224 kbps",
          "lyraenc: no bitrate fits Layer II mono with --preset vcd: the preset takes 224 kbit/s, Layer II mono "
          "carries 32 to 192 kbit/s; -m stereo would fit",
          "lyraenc: settings refused: Layer II, mono, 112 kbit/s, 44100 Hz, model 3, no CRC"},
         {}},
        {{"--check", "--preset", "micromv", "-m", "mono"},
         2,
         {"lyraenc: A039:Invalid audio bitrate (112 kbps) for MicroMV, should be 256 kbps",
          "lyraenc: no bitrate fits Layer II mono with --preset micromv: the preset takes 256 kbit/s, Layer II mono "
          "carries 32 to 192 kbit/s; -m stereo, joint or dual would fit",
          "lyraenc: settings refused (1 problem): Layer II, mono, 112 kbit/s, 48000 Hz, model 3, CRC"},
         {}},
        // A mono input under VCD, which has no mono stream: stereo, also with -b.
        {{"--preset", "vcd", "-b", "224", "mono.wav", "m.mp2"},
         0,
         {"mono.wav -> m.mp2: 10 frames, 0:00.26, Layer II 224 kbit/s stereo 44100 Hz, model 3, Nx real time",
          fill(song_ends, "m.mp2")},
         {"m.mp2"}},
        // The bitrate in kbit/s after the library's line.
        {{"-m", "mono", "-b", "224", "song.wav", "x.mp2"},
         2,
         {"lyraenc: A025:Invalid audio bitrate code (11), range is 1 .. 10",
          "lyraenc: 224 kbit/s is not allowed for Layer II mono; allowed: 32 48 56 64 80 96 112 128 160 192",
          "lyraenc: settings refused: Layer II, mono, 224 kbit/s, 44100 Hz, model 3, no CRC"},
         {}},
        {{"-b", "999", "song.wav", "x.mp2"},
         2,
         {"lyraenc: 999 kbit/s is not allowed for Layer II joint stereo; allowed: 64 96 112 128 160 192 224 256 320 "
          "384",
          "lyraenc: settings refused: Layer II, joint stereo, 999 kbit/s, 44100 Hz, model 3, no CRC"},
         {}},
        // twolame's spellings of what lyraenc does.
        {{"-m", "a", "song.wav", "a.mp2"}, 0, encoded("a.mp2", "224 kbit/s joint stereo"), {"a.mp2"}},
        {{"-a", "song.wav", "a.mp2"}, 0, encoded("a.mp2", "112 kbit/s mono"), {"a.mp2"}},
        {{"-p", "-c", "-o", "-e", "c", "song.wav", "p.mp2"}, 0, encoded("p.mp2", "224 kbit/s joint stereo"), {"p.mp2"}},
        // twolame's options for what lyraenc does not do: one line, status 1, nothing written.
        {{"-V", "5", "song.wav", "vv.mp2"}, 1, twolame_answer("-V is twolame's VBR level" + constant), {}},
        {{"--vbr-level", "5", "song.wav"}, 1, twolame_answer("--vbr-level is twolame's VBR level" + constant), {}},
        {{"--vbr", "song.wav"}, 1, twolame_answer("--vbr is twolame's VBR switch" + constant), {}},
        {{"-B", "256", "song.wav"}, 1, twolame_answer("-B is twolame's VBR upper bitrate" + constant), {}},
        {{"--quick", "5", "song.wav"},
         1,
         twolame_answer("--quick is twolame's psychoacoustic shortcut; lyraenc runs its psychoacoustic model on every "
                        "frame"),
         {}},
        {{"--scale", "0.5", "song.wav"}, 1, twolame_answer("--scale is twolame's input scaling" + level), {}},
        {{"--scale-r=0.5", "song.wav"}, 1, twolame_answer("--scale-r is twolame's input scaling" + level), {}},
        {{"-x", "song.wav"},
         1,
         twolame_answer("-x is twolame's byte swap; lyraenc takes the byte order from the file's header (--raw: "
                        "little-endian)"),
         {}},
        {{"-g", "song.wav"},
         1,
         twolame_answer("-g is twolame's channel swap; lyraenc keeps the channels in the input's order"),
         {}},
        {{"-t", "3", "song.wav"}, 1, twolame_answer("-t is twolame's talkativity" + talk), {}},
        {{"--brief", "song.wav"}, 1, twolame_answer("--brief is twolame's talkativity 1" + talk), {}},
        {{"-d", "song.wav"},
         1,
         twolame_answer("-d is twolame's padding switch; lyraenc pads a frame wherever the mean bitrate needs it"),
         {}},
        {{"--ath", "3", "song.wav"},
         1,
         twolame_answer("--ath is twolame's ATH level; lyraenc leaves the threshold in quiet to its psychoacoustic "
                        "models (--psy)"),
         {}},
        {{"-l", "5", "song.wav"},
         1,
         twolame_answer("-l, --layer: the layer is 1 or 2, not '5' (twolame's -l, the ATH level, lyraenc does not "
                        "have)"),
         {}},
        {{"-q", "5", "song.wav"},
         1,
         twolame_answer("-q (quiet) takes no value, and '5' is no file; twolame's -q N, the psychoacoustic shortcut, "
                        "lyraenc does not have"),
         {}},
        // ... but a file named 7 is an INPUT.
        {{"-q", "7"}, 0, {}, {"7.mp2"}},
        // Version and help encode nothing, so they take no INPUT.
        {{"--version", "song.wav", "x.mp2"},
         1,
         {"lyraenc: --version takes no INPUT: it shows the version and encodes nothing", try_help},
         {}},
        {{"--help", "song.wav"},
         1,
         {"lyraenc: --help takes no INPUT: it lists the options and encodes nothing", try_help},
         {}},
        // Outputs: -j has none, and a .wav OUTPUT gets a word.
        {{"-j", "2", "song.wav", "out/x.mp2"},
         1,
         {"lyraenc: -j takes no OUTPUT: each output goes beside its input, and out/x.mp2 would be read as one more "
          "INPUT",
          try_help},
         {}},
        {{"song.wav", "new.wav"},
         0,
         [] {
             std::vector<std::string> lines = {"lyraenc: new.wav: warning: this file will hold an MPEG audio stream, "
                                               "not .wav audio (the usual name ends in .mp2)"};
             for (const auto& l : encoded("new.wav", "224 kbit/s joint stereo"))
                 lines.push_back(l);
             return lines;
         }(),
         {"new.wav"}},
        // The other statuses.
        {{"missing.wav", "x.mp2"}, 3, {"lyraenc: missing.wav: No such file or directory"}, {}},
        {{"song.wav"}, 0, encoded("song.mp2", "224 kbit/s joint stereo"), {"song.mp2"}},
    };
    for (const item& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        temp_dir dir;
        make_inputs(dir);
        const run_result r = run_in(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(lines_of(normalised(r.err)), c.err) << r.err;
        std::vector<std::string> names = inputs;
        names.insert(names.end(), c.written.begin(), c.written.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.names(), names);
    }
}

// -V alone is the version, on standard output.
TEST(CliMessages, VersionAloneOnStandardOutput) {
    temp_dir dir;
    for (const char* spelling : {"-V", "--version"}) {
        const run_result r = run(dir, {spelling});
        EXPECT_EQ(r.status, 0) << spelling;
        EXPECT_EQ(r.out.rfind("lyraenc ", 0), 0u) << spelling << ": " << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    // --help: one usage to a line.
    const run_result h = run(dir, {"--help"});
    EXPECT_EQ(h.status, 0);
    for (const std::string& line : lines_of(h.out)) {
        const size_t first = line.find("lyraenc ");
        EXPECT_TRUE(first == std::string::npos || line.find("lyraenc ", first + 1) == std::string::npos) << line;
    }
}

// The header bits of twolame's spellings: -p protects every frame, -c marks
// copyright, -e c sets CCITT emphasis, -o leaves the original bit clear (as
// without it), -a codes mono, -m a joint stereo.
TEST(CliMessages, TwolameSpellingsSetTheHeader) {
    struct item {
        std::vector<std::string> args;
        int protection_bit, mode, copyright, original, emphasis;
    };
    const item cases[] = {
        {{}, 1, 1, 0, 0, 0},
        {{"-p"}, 0, 1, 0, 0, 0},
        {{"--protect"}, 0, 1, 0, 0, 0},
        {{"-c"}, 1, 1, 1, 0, 0},
        {{"-e", "c"}, 1, 1, 0, 0, 3},
        {{"-e", "5"}, 1, 1, 0, 0, 1},
        {{"--deemphasis=n"}, 1, 1, 0, 0, 0},
        {{"--original", "-o"}, 1, 1, 0, 0, 0},
        {{"-o", "--original"}, 1, 1, 0, 1, 0},
        {{"-a"}, 1, 3, 0, 0, 0},
        {{"--downmix"}, 1, 3, 0, 0, 0},
        {{"-m", "s", "-m", "a"}, 1, 1, 0, 0, 0},
        {{"-pce", "c"}, 0, 1, 1, 0, 3},
    };
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.1);
    for (const item& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", dir.file("in.wav"), dir.file("out.mp2")});
        const run_result r = run(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> s = read_bytes(dir.file("out.mp2"));
        ASSERT_GE(s.size(), 4u);
        ASSERT_EQ(s[0], 0xFF);
        EXPECT_EQ(s[1] & 1, c.protection_bit);
        // A joint-stereo stream may code a frame in plain stereo.
        EXPECT_EQ(s[3] >> 6 == 3, c.mode == 3);
        EXPECT_EQ((s[3] >> 3) & 1, c.copyright);
        EXPECT_EQ((s[3] >> 2) & 1, c.original);
        EXPECT_EQ(s[3] & 3, c.emphasis);
    }
}

// An encode from a FIFO, interrupted: while a slow writer feeds it (the job
// stops at its next block), and while the writer has stalled (the job waits
// for input that does not come; the run ends a second later without it).
// Either way one line says what became of the output, the program dies of
// SIGINT (the shell's 130), and no file is left behind.
TEST(CliMessages, InterruptedEncodeEndsWith130AndNoOutput) {
    for (const bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "stalled writer" : "slow writer");
        temp_dir dir;
        make_input(dir.file("in.wav"), 44100, 2, 3.0);
        const std::vector<uint8_t> wav = read_bytes(dir.file("in.wav"));
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Both ends opened here (the reading one first, without blocking), so
        // that the program starts with a writer on the other side.
        const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(r, 0);
        const int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::fcntl(r, F_SETFL, 0), 0);
        const std::string err = dir.path().string() + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, r, 0);
        posix_spawn_file_actions_addclose(&actions, w);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string out = dir.file("out.mp2");
        std::vector<char*> argv = {const_cast<char*>(lyraenc.c_str()), const_cast<char*>("-"),
                                   const_cast<char*>(out.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, lyraenc.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(r);
        // 4 KiB every 10 ms, about 2.3 times real time, so that the 3 s input
        // takes more than a second to arrive; stalled, 64 KiB and no more.
        const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
        std::atomic<bool> over{false};
        std::thread writer([&] {
            const size_t end = stalled ? 65536 : wav.size();
            for (size_t at = 0; at < end; at += 4096) {
                const size_t n = std::min<size_t>(4096, end - at);
                if (::write(w, wav.data() + at, n) != static_cast<ssize_t>(n)) break; // the reader has gone
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            while (stalled && !over.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(w);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(stalled ? 800 : 300));
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        // At most ten seconds, so that a program that hangs fails the test.
        int st = 0;
        bool ended = false;
        for (int k = 0; k < 1000 && !ended; ++k) {
            ended = ::waitpid(pid, &st, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
        }
        over = true;
        writer.join();
        std::signal(SIGPIPE, old_pipe);
        EXPECT_TRUE(ended) << "still running ten seconds after SIGINT";
        const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        EXPECT_EQ(status, 130);
        EXPECT_EQ(read_text(err), std::string("lyraenc: (stdin): interrupted") +
                                      (stalled ? " while waiting for input" : "") +
                                      "; its partial stream is removed (" + out + " is not written)\n");
        std::remove(err.c_str());
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo", "in.wav"}));
    }
}

// --verify's statuses: 0 for a clean stream, 4 for one with problems, 3 for
// a file that holds none.
TEST(CliMessages, VerifyStatuses) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.2);
    ASSERT_EQ(run(dir, {"-q", dir.file("in.wav"), dir.file("good.mp2")}).status, 0);
    std::vector<uint8_t> s = read_bytes(dir.file("good.mp2"));
    // Frame 2's bitrate index changed: the stream's rate changes, and the frame's length no longer fits.
    const size_t frame = 731 * 2 + 1; // 224 kbit/s at 44.1 kHz: 731 or 732 bytes a frame
    size_t at = frame;
    while (at + 1 < s.size() && !(s[at] == 0xFF && (s[at + 1] & 0xF0) == 0xF0))
        ++at;
    ASSERT_LT(at + 2, s.size());
    s[at + 2] = static_cast<uint8_t>((s[at + 2] & 0x0F) | (9 << 4));
    std::ofstream(dir.file("bad.mp2"), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    write_text(dir.file("text.mp2"), "not a stream at all, only words\n");
    EXPECT_EQ(run(dir, {"--verify", dir.file("good.mp2")}).status, 0);
    EXPECT_EQ(run(dir, {"--verify", dir.file("bad.mp2")}).status, 4);
    EXPECT_EQ(run(dir, {"--verify", dir.file("text.mp2")}).status, 3);
}

// ---- The manual page ----------------------------------------------------

bool have_groff() {
    return ::access("/usr/bin/groff", X_OK) == 0;
}

TEST(CliManual, FormatsWithoutAWarning) {
    if (!have_groff()) GTEST_SKIP() << "groff is not installed (Debian: groff-base)";
    temp_dir dir;
    const int status =
        run_shell("groff -man -ww -z '" + std::string(LYRAENC_MANUAL) + "' >'" + dir.file("log") + "' 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir.file("log")), "");
}

// The page's roff text of a line, as a reader sees it.
std::string plain(std::string text) {
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"}, {"\\fB", ""}, {"\\fR", ""}, {"\\fI", ""}, {"\\(lq", "\x01"}, {"\\(rq", "\x02"}, {"\\&", ""}};
    for (const auto& [from, to] : escapes)
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

struct example {
    std::string command;
    std::vector<std::string> quoted; // what the page says it prints
};

std::vector<example> manual_examples() {
    std::ifstream in(LYRAENC_MANUAL);
    std::vector<example> out;
    bool inside = false, command_next = false;
    std::string line, text;
    auto close = [&] {
        if (out.empty()) return;
        const std::string t = plain(text);
        for (size_t at = 0; (at = t.find('\x01', at)) != std::string::npos; ++at)
            out.back().quoted.push_back(t.substr(at + 1, t.find('\x02', at) - at - 1));
        text.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            if (inside) close();
            inside = line == ".SH EXAMPLES";
            continue;
        }
        if (!inside) continue;
        if (line == ".TP") {
            close();
            command_next = true;
        } else if (command_next && line.rfind(".B ", 0) == 0) {
            out.push_back({plain(line.substr(3)), {}});
            command_next = false;
        } else if (!out.empty()) {
            text += (text.empty() ? "" : " ") + line;
        }
    }
    if (inside) close();
    return out;
}

TEST(CliManual, ExamplesPrintWhatThePageSays) {
    struct setup {
        std::string command;
        int status;
        std::vector<std::string> inputs; // made at 44.1 kHz in stereo
        std::string before;              // a command run first, or empty
    };
    const setup known[] = {
        {"lyraenc song.flac", 0, {"song.flac"}, ""},
        {"lyraenc --preset dvd -b 192 film.wav film.mpa", 0, {"film.wav"}, ""},
        {"lyraenc --verify --preset dvd film.mpa", 0, {"film.wav"}, "lyraenc -q --preset dvd film.wav film.mpa"},
        {"lyraenc -l 1 - - < in.wav > out.mp1", 0, {"in.wav"}, ""},
        {"lyraenc --check --preset vcd -b 192", 2, {}, ""},
        {"lyraenc -j 4 *.wav", 0, {"a.wav", "b.wav", "c.wav", "d.wav"}, ""},
    };
    const std::vector<example> examples = manual_examples();
    ASSERT_EQ(examples.size(), std::size(known));
    auto program = [](std::string command) {
        return "'" + lyraenc + "'" + command.substr(std::string("lyraenc").size());
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.command);
        const setup* s = nullptr;
        for (const setup& k : known)
            if (k.command == e.command) s = &k;
        ASSERT_NE(s, nullptr) << "an example the test does not know";
        ASSERT_FALSE(e.quoted.empty()) << "the page says nothing of what it prints";
        temp_dir dir;
        for (const std::string& name : s->inputs)
            make_input(dir.file(name), 44100, 2, 0.2,
                       name.size() > 5 && name.substr(name.size() - 5) == ".flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                                                  : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const std::string cd = "cd '" + dir.path().string() + "' && ";
        if (!s->before.empty()) {
            ASSERT_EQ(run_shell(cd + program(s->before) + " </dev/null"), 0);
        }
        const int status = run_shell(cd + "{ " + program(e.command) + "; } </dev/null >.out 2>.err");
        const std::string said = read_text(dir.file(".out")) + read_text(dir.file(".err"));
        EXPECT_EQ(status, s->status) << said;
        for (const std::string& q : e.quoted)
            EXPECT_TRUE(contains(said, q)) << "\"" << q << "\" not in:\n" << said;
    }
}

} // namespace
