// lyraenc --verify as a process: a file that changes while it is read, a
// pipe that goes idle and a stop by SIGINT or SIGTERM, memory that stays
// flat for any length of input, and the verdicts on streams with lying tags,
// junk between frames and deviations that decoders accept.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli_process.hpp"
#include "stream_reader.hpp"

namespace {

using namespace cli_process;
using bytes_t = std::vector<uint8_t>;

void write_bytes(const std::string& path, const bytes_t& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A clean stream of `seconds` of the test signal (Layer II, 44.1 kHz, joint stereo).
bytes_t encode(const temp_dir& dir, double seconds, const std::vector<std::string>& options = {}) {
    make_input(dir.file("in.wav"), 44100, 2, seconds);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.file("in.wav"));
    args.push_back(dir.file("clean.mp2"));
    EXPECT_EQ(run(dir, args).status, 0);
    return read_bytes(dir.file("clean.mp2"));
}

// `copies` times the stream, back to back, into path.
void write_repeated(const std::string& path, const bytes_t& b, size_t copies) {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < copies; ++i)
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The program started in the background; stdout and stderr into files.
struct child {
    pid_t pid = -1;
    std::string out_path, err_path;

    child(const temp_dir& dir, const std::vector<std::string>& args) {
        out_path = dir.file("child.out");
        err_path = dir.file("child.err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv{const_cast<char*>(lyraenc.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, lyraenc.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Bytes the process has read so far (0 once it is gone).
    uint64_t bytes_read() const {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return 0;
    }

    // The exit status (128 + signal for a death by signal); a process still
    // running after `seconds` is killed and counts as -1.
    int wait(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int st = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &st, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

TEST(CliVerify, AFileThatChangesWhileReadIsAnErrorNotASignal) {
    temp_dir dir;
    const bytes_t clean = encode(dir, 0.5);
    const struct {
        const char* name;
        bool shrink;
    } cases[] = {{"cut to 100 KB", true}, {"grown by a stream", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("long.mp2");
        write_repeated(path, clean, 120000000 / clean.size()); // 120 MB
        child p(dir, {"--verify", path});
        // Once it reads, it is held while the file changes under it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (p.bytes_read() < 1000000 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(p.pid, SIGSTOP);
        if (c.shrink) {
            ASSERT_EQ(truncate(path.c_str(), 100000), 0);
        } else {
            std::ofstream more(path, std::ios::binary | std::ios::app);
            more.write(reinterpret_cast<const char*>(clean.data()), static_cast<std::streamsize>(clean.size()));
        }
        kill(p.pid, SIGCONT);
        EXPECT_EQ(p.wait(60), 3);
        EXPECT_TRUE(contains(read_text(p.err_path), path + ": the file changed while it was read"))
            << read_text(p.err_path);
    }
}

TEST(CliVerify, SigintAndSigtermStopItOnAnIdlePipe) {
    temp_dir dir;
    const bytes_t clean = encode(dir, 0.5); // 20 frames, less than a pipe holds
    const int64_t frames = static_cast<int64_t>(reader::read(clean).frames.size());
    const struct {
        int signo;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir.file("fifo");
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading and writing, the FIFO stays open with no one else writing.
        const int writer = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, clean.data(), clean.size()), static_cast<ssize_t>(clean.size()));
        child p(dir, {"--verify", fifo});
        int unread = 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ioctl(writer, FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // waiting for more
        kill(p.pid, c.signo);
        EXPECT_EQ(p.wait(5), c.status);
        ::close(writer);
        // What was read: the frames up to the last few, which may go on in bytes not sent.
        const std::string out = read_text(p.out_path);
        EXPECT_TRUE(
            contains(out, fifo + ": stopped (" + c.name + ") after " + std::to_string(clean.size()) + " bytes read: "))
            << out;
        const size_t at = out.find("bytes read: ");
        ASSERT_NE(at, std::string::npos);
        const int64_t checked = std::stoll(out.substr(at + 12));
        EXPECT_GE(checked, frames - 3) << out;
        EXPECT_LE(checked, frames) << out;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LYRA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LYRA_SANITIZED 1
#endif
#endif

#ifndef LYRA_SANITIZED
// Peak resident memory of `lyraenc args` in KB.
long peak_kb(const temp_dir& dir, const std::vector<std::string>& args) {
    child p(dir, args);
    int st = 0;
    rusage use{};
    EXPECT_EQ(wait4(p.pid, &st, 0, &use), p.pid);
    EXPECT_TRUE(WIFEXITED(st));
    return use.ru_maxrss;
}
#endif

TEST(CliVerify, MemoryStaysFlatForAnyLength) {
#ifdef LYRA_SANITIZED
    GTEST_SKIP() << "address space limits and the sanitizers' shadow memory do not mix";
#else
    temp_dir dir;
    const bytes_t clean = encode(dir, 1.0);
    const std::string small = dir.file("20mb.mp2"), large = dir.file("200mb.mp2");
    write_repeated(small, clean, 20000000 / clean.size());
    write_repeated(large, clean, 200000000 / clean.size());
    // In 64 MB of address space, a 200 MB file as a file and through a pipe, and
    // five seconds of /dev/zero, stopped by SIGTERM.
    const std::string limit = "ulimit -v 65536; ";
    EXPECT_EQ(run_shell(limit + "LYRAENC --verify -q '" + large + "' > /dev/null"), 0);
    EXPECT_EQ(run_shell(limit + "cat '" + large + "' | LYRAENC --verify -q - > /dev/null"), 0);
    EXPECT_EQ(run_shell(limit + "timeout --preserve-status -s TERM 5 LYRAENC --verify /dev/zero > '" +
                        dir.file("zero.out") + "'"),
              143);
    EXPECT_TRUE(contains(read_text(dir.file("zero.out")), "/dev/zero: stopped (SIGTERM) after "))
        << read_text(dir.file("zero.out"));
    // No growth from 20 MB to 200 MB.
    const long kb20 = peak_kb(dir, {"--verify", "-q", small});
    const long kb200 = peak_kb(dir, {"--verify", "-q", large});
    EXPECT_LE(kb200, kb20 + 1024) << kb20 << " KB for 20 MB, " << kb200 << " KB for 200 MB";
#endif
}

// ---- Verdicts --------------------------------------------------------------

TEST(CliVerify, TagsThatLieAboutTheirSizeAndJunkRuns) {
    temp_dir dir;
    const bytes_t clean = encode(dir, 1.0);
    const std::vector<reader::frame> frames = reader::read(clean).frames;
    const size_t n = frames.size();
    const std::string all = std::to_string(n) + " frames, ";
    auto with = [&](bytes_t before, const bytes_t& after) {
        before.insert(before.end(), clean.begin(), clean.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    bytes_t junk = clean;
    junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(frames[5].offset), 5000, 0);
    junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(frames[5].offset), 4, 0xFF);
    const std::string end = std::to_string(clean.size());
    const struct {
        const char* name;
        bytes_t bytes;
        std::string line;    // a line of stdout
        std::string verdict; // the end of the summary line
    } cases[] = {
        {"APE footer larger than the file", with({}, reader::ape_footer(1000000, false)),
         "frame " + std::to_string(n) + " at byte " + end +
             ": tag whose size does not fit the file, expected an APE "
             "tag of at least 32 and at most " +
             std::to_string(clean.size() + 32) + " bytes, found 1000000 bytes",
         "1 problem (1 tag whose size does not fit the file)"},
        {"APE footer over the last frame", with({}, reader::ape_footer(1000, false)),
         "frame " + std::to_string(n) + " at byte " + end +
             ": tag whose size does not fit the file, expected an APE "
             "tag item at byte " +
             std::to_string(clean.size() + 32 - 1000) + ", found 1000 bytes",
         "1 problem (1 tag whose size does not fit the file)"},
        {"ID3v2 larger than the file", with({'I', 'D', '3', 4, 0, 0, 0, 0x20, 0, 0}, {}),
         "frame 0 at byte 0: tag whose size does not fit the file, expected an ID3v2 tag of at most " +
             std::to_string(clean.size() + 10) + " bytes",
         "1 problem (1 tag whose size does not fit the file)"},
        {"4 bytes of 0xFF and 5000 zeros before frame 5", junk,
         "frame 5 at byte " + std::to_string(frames[5].offset) +
             ": garbage between frames, expected a frame header, found 5004 bytes of other data",
         "2 problems (1 forbidden bitrate index, 1 garbage between frames)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case.mp2");
        write_bytes(path, c.bytes);
        // A file and the same bytes through a pipe.
        for (const bool piped : {false, true}) {
            const std::string name = piped ? "(stdin)" : path;
            const run_result r = piped ? run(dir, {"--verify", "-"}, path) : run(dir, {"--verify", path});
            EXPECT_EQ(r.status, 4) << r.out;
            EXPECT_TRUE(contains(r.out, name + ": " + c.line)) << r.out;
            EXPECT_TRUE(contains(r.out, name + ": " + all)) << r.out;
            EXPECT_TRUE(contains(r.out, "no CRC: " + c.verdict + "\n")) << r.out;
        }
    }
}

TEST(CliVerify, DeviationsThatDecodersAcceptAreWarnings) {
    temp_dir dir;
    const bytes_t clean = encode(dir, 1.0);
    // twolame's VBR switches the bitrate on music (the sample), not on a pair of tones.
    const std::string make_sample = (fs::path(lyraenc).parent_path() / "lyraenc_make_sample").string();
    ASSERT_EQ(run_shell("'" + make_sample + "' -s 1 '" + dir.file("sample.wav") + "' > /dev/null"), 0);
    ASSERT_EQ(run_shell("twolame --quiet '" + dir.file("sample.wav") + "' '" + dir.file("twolame.mp2") + "'"), 0);
    ASSERT_EQ(run_shell("twolame --quiet -v '" + dir.file("sample.wav") + "' '" + dir.file("vbr.mp2") + "'"), 0);
    write_bytes(dir.file("one.mp2"), bytes_t(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(
                                                                                reader::read(clean).frames[1].offset)));
    const struct {
        const char* file;
        std::string warning; // a warning line
        std::string verdict;
    } cases[] = {
        {"twolame.mp2", ": warning: frame ", "1 warning (1 padding misses the nominal bitrate)"},
        {"vbr.mp2", ": bitrate changed, expected ", " warnings ("},
        {"one.mp2", ": warning: frame 0 at byte 0: a stream of one frame", "1 warning (1 a stream of one frame)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        run_result r = run(dir, {"--verify", path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, c.warning)) << r.out;
        EXPECT_TRUE(contains(r.out, c.verdict)) << r.out;
        EXPECT_FALSE(contains(r.out, "problem")) << r.out;
        // --strict: problems.
        r = run(dir, {"--verify", "--strict", path});
        EXPECT_EQ(r.status, 4) << r.out;
        EXPECT_FALSE(contains(r.out, "warning")) << r.out;
    }
    EXPECT_EQ(run(dir, {"--strict", dir.file("in.wav")}).status, 1); // --strict goes with --verify
}

} // namespace
