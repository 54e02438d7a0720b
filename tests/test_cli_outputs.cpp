// What lyraenc may write and what it says it left: no output, table or
// temporary file that is one of the run's other files (however it is
// spelled), no replacing a file the process may not write, no early-end
// warning without a stated length, and an interrupted run that names what was
// cut short and what never began.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "cli_process.hpp"

namespace {

using namespace cli_process;

const std::string program = "'" + lyraenc + "'";

// Runs a shell command line; returns its exit status.
int shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Every entry of a directory with what it holds: a link's target, a file's
// bytes, its inode and mode.
std::map<std::string, std::string> snapshot(const temp_dir& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& name : dir.names()) {
        struct stat st {};
        ::lstat(dir.file(name).c_str(), &st);
        std::string state = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            state += fs::read_symlink(dir.file(name)).string();
        else if (S_ISREG(st.st_mode))
            state += read_text(dir.file(name));
        out[name] = state;
    }
    return out;
}

TEST(CliOutputs, PathsThatAreOneFileAreRefusedBeforeAnythingIsWritten) {
    temp_dir dir;
    const auto f = [&](const std::string& name) { return dir.file(name); };
    make_input(f("a.wav"), 44100, 2, 0.2);
    make_input(f("a.flac"), 44100, 2, 0.2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(run(dir, {"-q", f("a.wav"), f("v.mp2")}).status, 0);
    write_text(f("old.mp2"), "previous stream");
    fs::create_directory_symlink(dir.path(), f("here")); // the directory itself, by a link
    fs::create_symlink(f("a.wav"), f("lin.mp2"));        // the input, by a link
    fs::create_hard_link(f("a.wav"), f("hin.mp2"));      // the input, hard linked
    fs::create_symlink(f("v.mp2"), f("lv.csv"));         // a stream to verify, by a link
    fs::create_hard_link(f("v.mp2"), f("hv.csv"));
    fs::create_symlink(f("old.mp2"), f("lold.csv")); // an existing output, by a link
    fs::create_hard_link(f("old.mp2"), f("hold.csv"));
    fs::create_hard_link(f("a.wav"), f("b.wav")); // inputs b, c, d whose outputs are one
    fs::create_hard_link(f("a.wav"), f("c.wav"));
    fs::create_hard_link(f("a.wav"), f("d.wav"));
    fs::create_hard_link(f("old.mp2"), f("b.mp2"));
    fs::create_hard_link(f("old.mp2"), f("c.mp2"));
    fs::create_symlink(f("old.mp2"), f("d.mp2"));
    fs::create_symlink(f("old.mp2"), f("lout.mp2"));
    const std::string temp = ".o.mp2.lyraenc-abcdef"; // a name o.mp2's temporary file may take
    const auto before = snapshot(dir);

    struct item {
        const char* what;
        std::vector<std::string> args;
        const char* message;
        std::string first, second; // the two paths the refusal names
    };
    const item cases[] = {
        // input and output
        {"input as output", {f("a.wav"), f("a.wav")}, "would overwrite the input", f("a.wav"), f("a.wav")},
        {"input as ./output", {f("a.wav"), f("./a.wav")}, "would overwrite the input", f("a.wav"), f("./a.wav")},
        {"input by a link", {f("a.wav"), f("lin.mp2")}, "would overwrite the input", f("a.wav"), f("lin.mp2")},
        {"input hard linked", {f("a.wav"), f("hin.mp2")}, "would overwrite the input", f("a.wav"), f("hin.mp2")},
        // input and table
        {"input as table",
         {"--frames", f("a.wav"), f("a.wav"), f("o.mp2")},
         "--frames must name",
         f("a.wav"),
         f("a.wav")},
        {"input as ./table",
         {"--frames", f("./a.wav"), f("a.wav"), f("o.mp2")},
         "--frames must name",
         f("./a.wav"),
         f("a.wav")},
        {"input as table by a link",
         {"--frames", f("lin.mp2"), f("a.wav"), f("o.mp2")},
         "--frames must name",
         f("lin.mp2"),
         f("a.wav")},
        {"input as table hard linked",
         {"--frames", f("hin.mp2"), f("a.wav"), f("o.mp2")},
         "--frames must name",
         f("hin.mp2"),
         f("a.wav")},
        {"verified as table",
         {"-q", "--verify", "--frames", f("v.mp2"), f("v.mp2")},
         "--frames must name",
         f("v.mp2"),
         f("v.mp2")},
        {"verified as ./table",
         {"-q", "--verify", "--frames", f("./v.mp2"), f("v.mp2")},
         "--frames must name",
         f("./v.mp2"),
         f("v.mp2")},
        {"verified as table by a link",
         {"-q", "--verify", "--frames", f("lv.csv"), f("v.mp2")},
         "--frames must name",
         f("lv.csv"),
         f("v.mp2")},
        {"verified as table hard linked",
         {"-q", "--verify", "--frames", f("hv.csv"), f("v.mp2")},
         "--frames must name",
         f("hv.csv"),
         f("v.mp2")},
        // output and table
        {"new output as table",
         {"--frames", f("o.mp2"), f("a.wav"), f("o.mp2")},
         "--frames must name",
         f("o.mp2"),
         f("o.mp2")},
        {"new output as ./table",
         {"-q", "--frames", f("./a.mp2"), f("a.wav")},
         "--frames must name",
         f("./a.mp2"),
         f("a.mp2")},
        {"new output as table through a linked directory",
         {"--frames", f("here/o.mp2"), f("a.wav"), f("o.mp2")},
         "--frames must name",
         f("here/o.mp2"),
         f("o.mp2")},
        {"output as table by a link",
         {"--frames", f("lold.csv"), f("a.wav"), f("old.mp2")},
         "--frames must name",
         f("lold.csv"),
         f("old.mp2")},
        {"output as table hard linked",
         {"--frames", f("hold.csv"), f("a.wav"), f("old.mp2")},
         "--frames must name",
         f("hold.csv"),
         f("old.mp2")},
        // two outputs
        {"one new output", {"-j", "2", f("a.wav"), f("a.flac")}, "would both write", f("a.wav"), f("a.flac")},
        {"one new output, ./", {"-j", "2", f("a.wav"), f("./a.flac")}, "would both write", f("a.mp2"), f("./a.mp2")},
        {"one new output through a linked directory",
         {"-j", "2", f("a.wav"), f("here/a.flac")},
         "would both write",
         f("a.mp2"),
         f("here/a.mp2")},
        {"outputs hard linked", {"-j", "2", f("b.wav"), f("c.wav")}, "would both write", f("b.mp2"), f("c.mp2")},
        {"outputs by a link", {"-j", "2", f("b.wav"), f("d.wav")}, "would both write", f("b.mp2"), f("d.mp2")},
        // a temporary file's name
        {"table as the output's temporary",
         {"--frames", f(temp), f("a.wav"), f("o.mp2")},
         "temporary file",
         f(temp),
         f("o.mp2")},
        {"table as the output's temporary, ./",
         {"--frames", f("./" + temp), f("a.wav"), f("o.mp2")},
         "temporary file",
         f("./" + temp),
         f("o.mp2")},
        {"table as the output's temporary through a linked directory",
         {"--frames", f("here/" + temp), f("a.wav"), f("o.mp2")},
         "temporary file",
         f("here/" + temp),
         f("o.mp2")},
        {"table as the temporary of the file an output links to",
         {"--frames", f(".old.mp2.lyraenc-abcdef"), f("a.wav"), f("lout.mp2")},
         "temporary file",
         f(".old.mp2.lyraenc-abcdef"),
         f("lout.mp2")},
        {"output as the table's temporary",
         {"--frames", f("t.csv"), f("a.wav"), f(".t.csv.lyraenc-abcdef")},
         "temporary file",
         f(".t.csv.lyraenc-abcdef"),
         f("t.csv")},
    };
    for (const item& c : cases) {
        const run_result r = run(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.first) && contains(r.err, c.second)) << c.what << ": " << r.err;
        EXPECT_EQ(snapshot(dir), before) << c.what;
    }
    // Apart, the same files are fine.
    EXPECT_EQ(run(dir, {"-q", "--frames", f("t.csv"), f("a.wav"), f("o.mp2")}).status, 0);
    EXPECT_EQ(run(dir, {"-q", "--verify", "--frames", f("t2.csv"), f("lv.csv")}).status, 0);
}

// Runs a shell command as an unprivileged user: as root, lyraenc and its
// library are copied into `dir` (the build tree may be closed to others) and
// run as nobody; otherwise as the user running the test.
int run_unprivileged(const temp_dir& dir, const std::string& args) {
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
    // chains of temporary strings.
    std::string command = "cd '";
    command += dir.path().string();
    command += "' && ";
    if (::geteuid() == 0) {
        fs::copy_file(lyraenc, dir.file("lyraenc"), fs::copy_options::overwrite_existing);
        fs::copy_file(LYRAENC_LIB_PATH, dir.file(LYRAENC_LIB_SONAME), fs::copy_options::overwrite_existing);
        command += "LD_LIBRARY_PATH=. setpriv --reuid=nobody --regid=nogroup --clear-groups ./lyraenc ";
    } else {
        command += program;
        command += " ";
    }
    command += args;
    return shell(command);
}

TEST(CliOutputs, AnOutputTheProcessMayNotWriteIsLeftAsItWas) {
    temp_dir dir;
    // A directory anyone may write, without the sticky bit: what stops the
    // rename over another's file is lyraenc alone.
    fs::permissions(dir.path(), fs::perms::all);
    make_input(dir.file("in.wav"), 44100, 2, 0.2);
    fs::permissions(dir.file("in.wav"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct item {
        const char* name;
        fs::perms mode;
        int status;
    };
    const item cases[] = {
        {"locked.mp2", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, 3},
        {"open.mp2", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), 0},
    };
    for (const item& c : cases) {
        write_text(dir.file(c.name), "previous stream");
        fs::permissions(dir.file(c.name), c.mode);
        struct stat was {};
        ::stat(dir.file(c.name).c_str(), &was);
        const int status = run_unprivileged(dir, std::string("-q in.wav ") + c.name + " 2> err.txt");
        const std::string err = read_text(dir.file("err.txt"));
        fs::remove(dir.file("err.txt"));
        EXPECT_EQ(status, c.status) << c.name << ": " << err;
        struct stat is {};
        ::stat(dir.file(c.name).c_str(), &is);
        if (c.status != 0) {
            EXPECT_TRUE(contains(err, c.name) && contains(err, "Permission denied")) << err;
            EXPECT_EQ(read_text(dir.file(c.name)), "previous stream");
            EXPECT_EQ(is.st_ino, was.st_ino);
            EXPECT_EQ(is.st_uid, was.st_uid);
            EXPECT_EQ(is.st_mode, was.st_mode);
        } else {
            // A file it may write is still replaced whole, by a rename.
            EXPECT_EQ(err, "");
            EXPECT_NE(is.st_ino, was.st_ino);
            EXPECT_GT(is.st_size, 1000);
        }
    }
    for (const std::string& name : dir.names())
        EXPECT_EQ(name.find(".lyraenc-"), std::string::npos) << name;
}

TEST(CliOutputs, OnlyAStatedLengthEndsEarly) {
    temp_dir dir;
    make_input(dir.file("in.wav"), 44100, 2, 0.5);
    make_input(dir.file("in.raw"), 44100, 2, 0.5, SF_FORMAT_RAW | SF_FORMAT_PCM_16);
    // A header as streaming writers make it: RIFF and data sizes 0xFFFFFFFF.
    std::vector<uint8_t> streamed = read_bytes(dir.file("in.wav"));
    for (size_t at : {size_t{4}, size_t{40}})
        std::fill(streamed.begin() + at, streamed.begin() + at + 4, 0xFF);
    ASSERT_EQ(std::string(streamed.begin() + 36, streamed.begin() + 40), "data");
    write_text(dir.file("streamed.wav"), std::string(streamed.begin(), streamed.end()));
    struct item {
        const char* what;
        std::string command;
        bool warns;
    };
    std::string d = "'";
    d += dir.path().string();
    d += "/";
    const item cases[] = {
        {"raw PCM through a pipe",
         "cat " + d + "in.raw' | " + program + " -q --raw --rate 44100 --channels 2 - " + d + "out.mp2'", false},
        {"a streamed WAV through a pipe", "cat " + d + "streamed.wav' | " + program + " -q - " + d + "out.mp2'", false},
        {"raw PCM from a file", program + " -q --raw --rate 44100 --channels 2 " + d + "in.raw' " + d + "out.mp2'",
         false},
        {"a cut WAV through a pipe", "head -c 30000 " + d + "in.wav' | " + program + " -q - " + d + "out.mp2'", true},
    };
    for (const item& c : cases) {
        std::string command = c.command;
        command += " 2> ";
        command += d;
        command += "err.txt'";
        EXPECT_EQ(shell(command), 0) << c.what;
        const std::string err = read_text(dir.file("err.txt"));
        EXPECT_EQ(contains(err, "ends early"), c.warns) << c.what << ": " << err;
        EXPECT_GT(fs::file_size(dir.file("out.mp2")), 1000u) << c.what;
        fs::remove(dir.file("out.mp2"));
    }
}

// Starts lyraenc with stderr into `err_path`.
pid_t start(const std::vector<std::string>& args, const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(lyraenc.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, lyraenc.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Opens the FIFO's writing end once lyraenc has opened it for reading.
int open_writer(const std::string& fifo) {
    for (int tries = 0; tries < 2000; ++tries) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(CliOutputs, AnInterruptedRunSaysWhatItLeft) {
    temp_dir dir;
    make_input(dir.file("a.wav"), 44100, 2, 0.3);
    make_input(dir.file("b.wav"), 44100, 2, 0.3);
    make_input(dir.file("c.wav"), 44100, 2, 0.3);
    make_input(dir.file("long.wav"), 44100, 2, 1.0);
    make_input(dir.file("long.raw"), 44100, 2, 1.0, SF_FORMAT_RAW | SF_FORMAT_PCM_16);
    ASSERT_EQ(::mkfifo(dir.file("live.wav").c_str(), 0644), 0);
    const std::string wav = read_text(dir.file("long.wav"));
    const std::string raw = read_text(dir.file("long.raw"));
    struct item {
        const char* what;
        std::vector<std::string> args;
        std::string fed; // written to the FIFO before the signal; it stays open
        int signal;
        std::vector<std::string> lines;
        std::vector<std::string> written; // outputs that exist afterwards
    };
    const item cases[] = {
        // Whole reads of 4608 frames, so that the read the signal stops
        // would end like the input itself.
        {"raw PCM on a FIFO",
         {"-q", "--raw", "--rate", "44100", "--channels", "2", dir.file("live.wav"), dir.file("out.mp2")},
         raw.substr(0, 4 * 4608 * 4),
         SIGTERM,
         {"live.wav: interrupted; its partial stream is removed (" + dir.file("out.mp2") + " is not written)"},
         {}},
        {"a batch",
         {"-q", "-j", "1", dir.file("a.wav"), dir.file("live.wav"), dir.file("b.wav"), dir.file("c.wav")},
         wav.substr(0, 60000),
         SIGINT,
         {"lyraenc: " + dir.file("live.wav") + ": interrupted; its partial stream is removed",
          "lyraenc: interrupted: 1 done, 1 cut short, 2 not started"},
         {"a.mp2"}},
    };
    for (const item& c : cases) {
        const std::string err_path = dir.path().string() + ".err";
        const pid_t pid = start(c.args, err_path);
        ASSERT_GT(pid, 0);
        const int fd = open_writer(dir.file("live.wav"));
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(::write(fd, c.fed.data(), c.fed.size()), static_cast<ssize_t>(c.fed.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // lyraenc waits for more
        ::kill(pid, c.signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(fd); // ends the read it was waiting in
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        const std::string err = read_text(err_path);
        std::remove(err_path.c_str());
        // Ended by the signal itself: a shell says 130 for SIGINT, 143 for SIGTERM.
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.signal) << c.what << ": " << err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(err, line)) << c.what << ": " << err;
        EXPECT_FALSE(contains(err, "ends early")) << c.what << ": " << err;
        EXPECT_FALSE(contains(err, "failed")) << c.what << ": " << err;
        std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "live.wav", "long.raw", "long.wav"};
        names.insert(names.end(), c.written.begin(), c.written.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.names(), names) << c.what;
        for (const std::string& w : c.written)
            fs::remove(dir.file(w));
    }
}

} // namespace
