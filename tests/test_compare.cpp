// The quality meter as a whole: identical signals get the top grade, more
// noise a lower one, known lags are found, the reference pairs of real music
// land on their reference grades, and the lyraenc-compare program answers
// with the documented lines and exit statuses.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alignment.hpp"
#include "audio_file.hpp"
#include "comparison.hpp"
#include "meter.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace lyra::compare;

namespace {

// Music-like audio: per channel a few partials under slow envelopes, and
// decaying noise bursts of random strength eight times a second (the
// partials alone repeat too regularly to be aligned unambiguously).
channels music_like(int rate, size_t count, double seconds, unsigned seed) {
    // Both distributions draw from this one seeded generator, so a call with the same arguments
    // yields the same signal again and the tests can rely on it.
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> strength(0.0, 0.15);
    const size_t n = static_cast<size_t>(seconds * rate);
    // Counted in whole samples: 6000 at 48 kHz, 5512 at 44.1 kHz, where the division drops the
    // fraction.
    const size_t beat = static_cast<size_t>(rate / 8);
    channels out(count, std::vector<double>(n));
    // The generator runs on from one channel to the next. Channel 0 therefore does not depend on
    // count: a mono signal equals the first channel of a stereo one with the same seed.
    for (size_t c = 0; c < count; ++c) {
        double burst = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            double v = 0.0;
            for (int p = 1; p <= 6; ++p) {
                // Channel 0 has its fundamental at 196.6 Hz and channel 1 at 294.9 Hz, so the
                // channels are not copies of each other.
                const double hz = 196.0 * (1.0 + 0.5 * static_cast<double>(c)) * p * 1.003;
                const double env = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * (0.7 + 0.3 * p) * t + p);
                v += env * std::sin(2.0 * std::numbers::pi * hz * t) / p;
            }
            if (i % beat == 0) burst = strength(gen);
            // Dividing by the rate makes the decay the same in seconds at any rate: about exp(-20
            // t), which leaves some 8% of a burst when the next one starts 1/8 s later.
            burst *= 1.0 - 20.0 / rate;
            // The partials add up to at most 0.25 * (1 + 1/2 + ... + 1/6), about 0.61 of full
            // scale. The 0.002 keeps a little noise running when a burst is weak or has decayed.
            out[c][i] = 0.25 * v + (burst + 0.002) * noise(gen);
        }
    }
    return out;
}

// Music as it mostly comes, at 44.1 kHz, brought to the model's rate: its
// spectrum ends at 22 kHz, which the bandwidth measures need (white noise
// up to 24 kHz leaves them nothing to find).
channels at_model_rate(const channels& x) {
    // The resampler works in place, so it is given a copy. The check below must be an EXPECT,
    // because a gtest ASSERT cannot be used in a function that returns a value.
    audio a{44100, x};
    std::string error;
    EXPECT_TRUE(resample(a, 48000, error)) << error;
    return a.samples;
}

channels with_noise(const channels& x, double db_below, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    channels out = x;
    for (std::vector<double>& ch : out) {
        double power = 0.0;
        for (double v : ch)
            power += v * v;
        const double rms = std::sqrt(power / static_cast<double>(ch.size())) * std::pow(10.0, -db_below / 20.0);
        for (double& v : ch)
            v += rms * noise(gen);
    }
    return out;
}

// x delayed by `lag` samples (or advanced when negative), same length.
// Gaussian noise with nothing of any music in it.
channels unrelated_noise(size_t count, size_t length, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.1);
    channels out(count, std::vector<double>(length));
    for (std::vector<double>& ch : out)
        for (double& v : ch)
            v = noise(gen);
    return out;
}

// x delayed by `lag` samples (or advanced when negative), same length.
channels shifted(const channels& x, long lag) {
    channels out = x;
    for (size_t c = 0; c < x.size(); ++c)
        for (size_t i = 0; i < x[c].size(); ++i) {
            // Signed arithmetic, since the source index can fall before the start. With a lag of
            // 2, out[2] is x[0] and the first two samples are 0; with -2, out[0] is x[2] and the
            // last two are 0.
            const long from = static_cast<long>(i) - lag;
            out[c][i] = from >= 0 && from < static_cast<long>(x[c].size()) ? x[c][static_cast<size_t>(from)] : 0.0;
        }
    return out;
}

using test_files::temp_dir;

void write_wav(const std::string& path, const channels& x, int rate, int samples = SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(x.size());
    info.format = SF_FORMAT_WAV | samples;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> interleaved(x[0].size() * x.size());
    for (size_t i = 0; i < x[0].size(); ++i)
        for (size_t c = 0; c < x.size(); ++c)
            interleaved[i * x.size() + c] = x[c][i];
    sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(x[0].size()));
    sf_close(f);
}

// A file that cannot be opened reads as an empty string, which the reference pair test uses to
// tell that its table is absent.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs `program` with arguments through the shell (each one quoted).
run_result run(const temp_dir& dir, const std::string& program, const std::vector<std::string>& args) {
    std::string command = "'" + program + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    command += " >'" + out + "' 2>'" + err + "' </dev/null";
    const int st = std::system(command.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_text(out), read_text(err)};
}

run_result compare(const temp_dir& dir, const std::vector<std::string>& args) {
    return run(dir, LYRAENC_COMPARE_PATH, args);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Finds the number on the line that starts with key. The key becomes part of a regular expression,
// so it must hold no special characters. A missing line gives NAN, which fails every equality,
// order and nearness check made on it.
double value_of(const std::string& out, const std::string& key) {
    std::smatch m;
    const std::regex line("(^|\n)" + key + ": (-?[0-9.e+-]+)");
    return std::regex_search(out, m, line) ? std::stod(m[2]) : NAN;
}

} // namespace

TEST(CompareMeter, IdenticalSignalsGetTheTopGrade) {
    for (size_t count : {1u, 2u}) {
        const channels x = at_model_rate(music_like(44100, count, 3.0, 5));
        const measurement m = measure(x, x);
        // Nothing differs: every variable but the two bandwidths is zero (the
        // noise to mask ratio at its floor), and the network gives its top.
        for (size_t i = 3; i < MOV_COUNT; ++i)
            EXPECT_EQ(m.movs[i], 0.0) << MOV_NAMES[i];
        EXPECT_LT(m.movs[2], -60.0);
        EXPECT_EQ(m.movs[0], m.movs[1]);
        EXPECT_NEAR(m.result.odg, 0.215, 0.0015) << count << " channel(s), bandwidth " << m.movs[0];
    }
}

TEST(CompareMeter, GradeFallsAsNoiseRises) {
    const channels x = at_model_rate(music_like(44100, 2, 3.0, 9));
    // Starts above the highest grade, so the first comparison with it can pass.
    double previous = 1.0;
    for (double db : {60.0, 40.0, 25.0, 10.0}) {
        // The noise seed stays the same at each level, so the added waveform only grows in size
        // and nothing else can move the grade.
        const double odg = measure(x, with_noise(x, db, 3)).result.odg;
        EXPECT_LT(odg, previous) << "noise " << db << " dB below the signal";
        previous = odg;
    }
    EXPECT_LT(previous, -3.0);
}

std::vector<double> channel_sum(const channels& x) {
    std::vector<double> sum(x[0].size(), 0.0);
    for (const std::vector<double>& ch : x)
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += ch[i];
    return sum;
}

TEST(CompareAlignment, FindsKnownLags) {
    const channels x = music_like(44100, 2, 3.0, 21);
    for (long lag : {0L, 1L, 481L, 1234L, -777L, 30000L, 66150L, -50000L}) {
        const lag_estimate found = find_lag(channel_sum(x), channel_sum(with_noise(shifted(x, lag), 30.0, 4)));
        EXPECT_EQ(found.lag, lag);
        EXPECT_GT(found.peak, 0.9) << lag;
        EXPECT_FALSE(found.ambiguous) << lag;
    }
    // Unrelated signals and a steady tone: no peak worth trusting.
    const lag_estimate unrelated = find_lag(channel_sum(x), channel_sum(unrelated_noise(2, x[0].size(), 22)));
    EXPECT_LT(unrelated.peak, 0.2);
    std::vector<double> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::sin(0.05 * static_cast<double>(i));
    EXPECT_TRUE(find_lag(tone, tone).ambiguous);
}

TEST(CompareProgram, UsageErrorsExitWithOne) {
    temp_dir dir;
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"a.wav"},
                                                         {"--frobnicate", "a.wav", "b.wav"},
                                                         {"--lag"},
                                                         {"--lag", "12x", "a.wav", "b.wav"},
                                                         {"a.wav", "b.wav", "c.wav"}};
    for (const auto& args : cases) {
        const run_result r = compare(dir, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "usage: lyraenc-compare")) << r.err;
    }
    const run_result help = compare(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "usage: lyraenc-compare"));
}

TEST(CompareProgram, InputsThatCannotBeComparedExitWithThreeAndSayWhy) {
    temp_dir dir;
    write_wav(dir.file("stereo.wav"), music_like(48000, 2, 2.0, 1), 48000);
    write_wav(dir.file("other_rate.wav"), music_like(44100, 2, 2.0, 1), 44100);
    write_wav(dir.file("short.wav"), music_like(48000, 2, 0.5, 1), 48000);
    write_wav(dir.file("surround.wav"), music_like(48000, 3, 2.0, 1), 48000);
    {
        std::ofstream junk(dir.file("junk.mp2"), std::ios::binary);
        junk << std::string(4000, 'x');
    }
    // Read more than once, a file must be a file (no one writes this pipe).
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    const struct {
        const char *ref, *coded, *says;
    } cases[] = {
        {"missing.wav", "stereo.wav", "cannot read"},        {"stereo.wav", "missing.wav", "cannot read"},
        {"stereo.wav", "junk.mp2", "cannot read"},           {"stereo.wav", "short.wav", "shorter than 1 s"},
        {"other_rate.wav", "short.wav", "shorter than 1 s"}, {"surround.wav", "surround.wav", "mono and stereo"},
        {"stereo.wav", "surround.wav", "mono and stereo"},   {"stereo.wav", "pipe.wav", "not a regular file"},
    };
    for (const auto& c : cases) {
        const run_result r = compare(dir, {dir.file(c.ref), dir.file(c.coded)});
        EXPECT_EQ(r.status, 3) << c.ref << " " << c.coded << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(CompareProgram, ReportsGradeLagAndVariables) {
    temp_dir dir;
    const channels x = music_like(44100, 2, 3.0, 2);
    write_wav(dir.file("ref.wav"), x, 44100);
    write_wav(dir.file("late.wav"), shifted(x, 1234), 44100);
    write_wav(dir.file("noisy.wav"), with_noise(x, 20.0, 8), 44100);

    // CODED is REF 1234 samples later: found, trimmed, graded as identical.
    run_result r = compare(dir, {dir.file("ref.wav"), dir.file("late.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^odg: -?[0-9]+\\.[0-9]{3}\ndi: -?[0-9]+\\.[0-9]{3}\n"
                                                    "lag_samples: 1234\ncompared_seconds: 2\\.972\n"
                                                    "ref_seconds: 3\\.000\n$")))
        << r.out;
    EXPECT_NEAR(value_of(r.out, "odg"), 0.215, 0.0015);
    // The same lag given, and a wrong one given: the wrong one grades far lower.
    r = compare(dir, {"--lag", "1234", dir.file("ref.wav"), dir.file("late.wav")});
    EXPECT_EQ(value_of(r.out, "lag_samples"), 1234.0);
    EXPECT_NEAR(value_of(r.out, "odg"), 0.215, 0.0015);
    r = compare(dir, {"--lag", "0", dir.file("ref.wav"), dir.file("late.wav")});
    EXPECT_EQ(value_of(r.out, "lag_samples"), 0.0);
    EXPECT_LT(value_of(r.out, "odg"), -2.0);

    // -v: the eleven variables by name; --json: one object with all of them.
    r = compare(dir, {"-v", dir.file("ref.wav"), dir.file("noisy.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : MOV_NAMES)
        EXPECT_FALSE(std::isnan(value_of(r.out, name))) << name << "\n" << r.out;
    const double odg = value_of(r.out, "odg");
    EXPECT_LT(odg, -0.5);
    r = compare(dir, {"--json", dir.file("ref.wav"), dir.file("noisy.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(r.out.front(), '{');
    char expected[64];
    std::snprintf(expected, sizeof expected, "\"odg\": %.3f, ", odg);
    EXPECT_TRUE(contains(r.out, expected)) << r.out;
    EXPECT_TRUE(contains(r.out, "\"lag_samples\": 0")) << r.out;
    for (const char* name : MOV_NAMES)
        EXPECT_TRUE(contains(r.out, std::string("\"") + name + "\": ")) << name;
}

// An MPEG stream is graded against its source, a half-rate (MPEG-2) one
// against its source at that rate, both taken to the model's 48 kHz: the
// delay is found and the bitrate shows in the grade.
TEST(CompareProgram, GradesAnMpegStreamAgainstItsSource) {
    const std::string lyraenc = LYRAENC_CLI_PATH;
    if (lyraenc.empty()) GTEST_SKIP() << "the lyraenc program is not part of this build";
    struct rate_case {
        int rate;
        const char* low;
        const char* high;
    };
    for (const rate_case& c : {rate_case{48000, "96", "256"}, rate_case{24000, "48", "160"}}) {
        SCOPED_TRACE(c.rate);
        temp_dir dir;
        write_wav(dir.file("ref.wav"), music_like(c.rate, 2, 3.0, 6), c.rate);
        double last = -5.0;
        for (const char* kbps : {c.low, c.high}) {
            const std::string mp2 = dir.file(std::string("coded") + kbps + ".mp2");
            ASSERT_EQ(run(dir, lyraenc, {"-q", "-b", kbps, dir.file("ref.wav"), mp2}).status, 0);
            const run_result r = compare(dir, {dir.file("ref.wav"), mp2});
            ASSERT_EQ(r.status, 0) << r.err;
            // The encoder and decoder delay of Layer II.
            EXPECT_EQ(value_of(r.out, "lag_samples"), 481.0) << kbps;
            const double odg = value_of(r.out, "odg");
            EXPECT_GT(odg, last) << kbps;
            EXPECT_LT(odg, 0.2) << kbps;
            last = odg;
        }
    }
}

// The reference pairs: three excerpts of real music with ten versions each
// and the grades an independent implementation gives them. Every grade within
// 0.1 of the listed one, and within 0.05 on average.
// A reference sampled at 16 kHz ends below 8 kHz; brought to 48 kHz, both
// signals hold only the resampler's leakage above 21.6 kHz, where the noise
// floor of the bandwidths is read. The same coded signal, once at 16 kHz and
// once at 48 kHz with a faint (-90 dB) tone at 23 kHz, is the same to the
// ear: the reference's bandwidth is the reference's alone, so both get it,
// and the grades agree.
TEST(CompareMeter, ANarrowReferenceKeepsItsBandwidthWhateverTheCodedLeakage) {
    temp_dir dir;
    const channels x = music_like(16000, 1, 3.0, 12);
    const channels coded = with_noise(x, 30.0, 13);
    audio wide{16000, coded};
    std::string error;
    ASSERT_TRUE(resample(wide, 48000, error)) << error;
    for (size_t i = 0; i < wide.samples[0].size(); ++i)
        wide.samples[0][i] += 3e-5 * std::sin(2.0 * std::numbers::pi * 23000.0 * static_cast<double>(i) / 48000.0);
    write_wav(dir.file("ref.wav"), x, 16000, SF_FORMAT_FLOAT);
    write_wav(dir.file("coded16.wav"), coded, 16000, SF_FORMAT_FLOAT);
    write_wav(dir.file("coded48.wav"), wide.samples, 48000, SF_FORMAT_FLOAT);
    comparison at16, at48;
    ASSERT_EQ(compare_files(dir.file("ref.wav"), dir.file("coded16.wav"), nullptr, at16, error),
              compare_status::measured)
        << error;
    ASSERT_EQ(compare_files(dir.file("ref.wav"), dir.file("coded48.wav"), nullptr, at48, error),
              compare_status::measured)
        << error;
    std::printf("BandwidthRefB %.3f and %.3f, odg %.3f and %.3f\n", at16.result.movs[0], at48.result.movs[0],
                at16.result.result.odg, at48.result.result.odg);
    EXPECT_NEAR(at16.result.movs[0], at48.result.movs[0], 1.0);
    EXPECT_NEAR(at16.result.result.odg, at48.result.result.odg, 0.05);
}

TEST(CompareValidation, ReferencePairsLandOnTheirGrades) {
    if (std::string(LYRA_QUALITY_DIR).empty())
        GTEST_SKIP()
            << "LYRA_QUALITY_DIR is not set: configure with -DLYRA_QUALITY_DIR=<folder of the validation pairs>";
    const fs::path pairs = fs::path(LYRA_QUALITY_DIR) / "pairs";
    const std::string table = read_text((pairs / "README.md").string());
    if (table.empty()) GTEST_SKIP() << "no validation pairs: " << (pairs / "README.md") << " is missing";

    struct pair_case {
        std::string music, file;
        double listed = 0.0, measured = NAN;
        long lag = -1;
    };
    std::vector<pair_case> cases;
    std::vector<std::string> columns;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) {
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        if (cells.size() < 3 || !cells[0].empty()) continue;
        if (cells[1] == "file" && cells[2].rfind("music", 0) == 0) {
            columns.assign(cells.begin() + 2, cells.end());
            continue;
        }
        if (columns.empty()) continue;
        for (size_t c = 0; c < columns.size() && c + 2 < cells.size(); ++c) {
            char* end = nullptr;
            const double v = std::strtod(cells[c + 2].c_str(), &end);
            if (end != cells[c + 2].c_str()) cases.push_back({columns[c], cells[1], v});
        }
    }
    ASSERT_EQ(cases.size(), 30u) << "the table of " << (pairs / "README.md") << " did not parse";

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < cases.size();) {
            pair_case& c = cases[i];
            comparison result;
            std::string error;
            const fs::path dir = pairs / c.music;
            if (compare_files((dir / "ref.flac").string(), (dir / (c.file + ".flac")).string(), nullptr, result,
                              error) == compare_status::measured) {
                c.measured = result.result.result.odg;
                c.lag = result.lag;
            }
        }
    };
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    for (std::thread& t : threads)
        t = std::thread(worker);
    for (std::thread& t : threads)
        t.join();

    double sum = 0.0;
    for (const pair_case& c : cases) {
        const double diff = c.measured - c.listed;
        std::printf("%-8s %-11s listed %7.3f measured %7.3f  diff %+.3f\n", c.music.c_str(), c.file.c_str(), c.listed,
                    c.measured, diff);
        EXPECT_EQ(c.lag, 0) << c.music << "/" << c.file << " is aligned with its reference";
        EXPECT_LE(std::abs(diff), 0.1) << c.music << "/" << c.file;
        sum += std::abs(diff);
    }
    const double mean = sum / static_cast<double>(cases.size());
    std::printf("mean absolute difference %.4f\n", mean);
    EXPECT_LT(mean, 0.05);
}

namespace {

channels first_seconds(const channels& x, int rate, double seconds) {
    channels out = x;
    for (std::vector<double>& ch : out)
        ch.resize(static_cast<size_t>(seconds * rate));
    return out;
}

// Address and thread sanitizers reserve far more address space than any
// limit the memory tests set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ADDRESS_LIMITS_WORK = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool ADDRESS_LIMITS_WORK = false;
#else
constexpr bool ADDRESS_LIMITS_WORK = true;
#endif
#else
constexpr bool ADDRESS_LIMITS_WORK = true;
#endif

// lyraenc-compare with its address space limited to `megabytes`.
run_result compare_within(const temp_dir& dir, size_t megabytes, const std::vector<std::string>& args) {
    return run(dir, "/bin/sh",
               {"-c", "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"", LYRAENC_COMPARE_PATH,
                args[0], args[1]});
}

} // namespace

TEST(CompareProgram, LagsOutOfRangeAreUsageErrors) {
    temp_dir dir;
    write_wav(dir.file("ref.wav"), music_like(44100, 1, 2.0, 3), 44100);
    for (const char* lag : {"-9223372036854775808", "9223372036854775807", "1099511627777", "-1099511627777"}) {
        const run_result r = compare(dir, {"--lag", lag, dir.file("ref.wav"), dir.file("ref.wav")});
        EXPECT_EQ(r.status, 1) << lag << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "out of range")) << r.err;
    }
    // The largest lags allowed are no usage error: the files share nothing.
    for (const char* lag : {"1099511627776", "-1099511627776"}) {
        const run_result r = compare(dir, {"--lag", lag, dir.file("ref.wav"), dir.file("ref.wav")});
        EXPECT_EQ(r.status, 3) << lag << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "less than 1 s")) << r.err;
    }
}

TEST(CompareProgram, SamplesThatAreNoNumbersAreRefused) {
    temp_dir dir;
    const channels x = music_like(44100, 2, 2.0, 4);
    write_wav(dir.file("clean.wav"), x, 44100, SF_FORMAT_FLOAT);
    const struct {
        const char* name;
        double value;
        size_t channel;
    } cases[] = {{"nan.wav", NAN, 1}, {"inf.wav", INFINITY, 0}, {"minus_inf.wav", -INFINITY, 1}};
    for (const auto& c : cases) {
        channels bad = x;
        bad[c.channel][12345] = c.value;
        write_wav(dir.file(c.name), bad, 44100, SF_FORMAT_FLOAT);
        for (bool as_ref : {true, false}) {
            const run_result r = as_ref ? compare(dir, {"--json", dir.file(c.name), dir.file("clean.wav")})
                                        : compare(dir, {"--json", dir.file("clean.wav"), dir.file(c.name)});
            EXPECT_EQ(r.status, 3) << c.name << ": " << r.out;
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_TRUE(contains(r.err, dir.file(c.name))) << r.err;
            EXPECT_TRUE(contains(r.err, "sample 12345 of channel " + std::to_string(c.channel + 1))) << r.err;
        }
    }
}

TEST(CompareProgram, WhatCannotBeAlignedIsNotGraded) {
    temp_dir dir;
    const channels x = music_like(44100, 2, 3.0, 7);
    write_wav(dir.file("ref.wav"), x, 44100);
    write_wav(dir.file("head.wav"), first_seconds(x, 44100, 1.05), 44100);
    write_wav(dir.file("late.wav"), shifted(x, 66150), 44100);
    write_wav(dir.file("silent.wav"), channels(2, std::vector<double>(x[0].size(), 0.0)), 44100);
    write_wav(dir.file("other.wav"), unrelated_noise(2, x[0].size(), 8), 44100);
    // A steady tone for the first 4 s makes the first lead-in ambiguous: the
    // search widens to where the music tells the lags apart.
    channels toned = music_like(44100, 2, 8.0, 9);
    for (std::vector<double>& ch : toned)
        for (size_t i = 0; i < 4 * 44100; ++i)
            ch[i] = 0.3 * std::sin(0.0625 * static_cast<double>(i));
    write_wav(dir.file("toned.wav"), toned, 44100);
    write_wav(dir.file("toned_late.wav"), with_noise(shifted(toned, 1000), 40.0, 3), 44100);

    // 1.5 s late: found over the whole overlap, graded on the half it shares.
    run_result r = compare(dir, {dir.file("ref.wav"), dir.file("late.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value_of(r.out, "lag_samples"), 66150.0);
    EXPECT_NEAR(value_of(r.out, "odg"), 0.215, 0.0015);
    EXPECT_EQ(value_of(r.out, "compared_seconds"), 1.5);
    EXPECT_EQ(value_of(r.out, "ref_seconds"), 3.0);

    r = compare(dir, {dir.file("toned.wav"), dir.file("toned_late.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value_of(r.out, "lag_samples"), 1000.0);

    const struct {
        const char* coded;
        const char* says;
    } cases[] = {
        {"head.wav", "share 1.050 s, less than half of REF's 3.000 s"},
        {"silent.wav", "CODED is digital silence"},
        {"other.wav", "CODED does not match REF"},
    };
    for (const auto& c : cases) {
        r = compare(dir, {dir.file("ref.wav"), dir.file(c.coded)});
        EXPECT_EQ(r.status, 3) << c.coded << ": " << r.out;
        EXPECT_TRUE(contains(r.err, c.says)) << c.coded << ": " << r.err;
    }
    // Silence against silence has nothing to align and nothing to hear.
    r = compare(dir, {dir.file("silent.wav"), dir.file("silent.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CompareProgram, GradesOtherRatesAndChannelsAgainstTheReference) {
    temp_dir dir;
    const channels x = music_like(44100, 2, 3.0, 11);
    write_wav(dir.file("ref.wav"), x, 44100);
    write_wav(dir.file("ref_mono.wav"), channels{x[0]}, 44100);
    // REF at 32 kHz, 441 samples late at 44.1 kHz (320 at 32 kHz).
    audio at32{44100, shifted(x, 441)};
    std::string error;
    ASSERT_TRUE(resample(at32, 32000, error)) << error;
    write_wav(dir.file("at32.wav"), at32.samples, 32000);
    channels mix(1, std::vector<double>(x[0].size()));
    for (size_t i = 0; i < mix[0].size(); ++i)
        mix[0][i] = 0.5 * (x[0][i] + x[1][i]);
    write_wav(dir.file("mix.wav"), mix, 44100);
    write_wav(dir.file("twice.wav"), channels{x[0], x[0]}, 44100);

    const struct {
        const char *ref, *coded, *channels_line;
        double lag, odg;
    } cases[] = {
        {"ref.wav", "at32.wav", nullptr, 441.0, -0.5},
        {"ref.wav", "mix.wav", "ref_channels: downmix", 0.0, 0.2},
        {"ref_mono.wav", "twice.wav", "ref_channels: duplicate", 0.0, 0.2},
    };
    for (const auto& c : cases) {
        const run_result r = compare(dir, {dir.file(c.ref), dir.file(c.coded)});
        ASSERT_EQ(r.status, 0) << c.coded << ": " << r.err;
        EXPECT_NEAR(value_of(r.out, "lag_samples"), c.lag, 1.0) << c.coded;
        EXPECT_GT(value_of(r.out, "odg"), c.odg) << c.coded;
        EXPECT_EQ(contains(r.out, "ref_channels:"), c.channels_line != nullptr) << r.out;
        if (c.channels_line) {
            EXPECT_TRUE(contains(r.out, c.channels_line)) << r.out;
        }
    }
    // A given lag counts samples at REF's rate.
    const run_result r = compare(dir, {"--lag", "441", dir.file("ref.wav"), dir.file("at32.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value_of(r.out, "lag_samples"), 441.0);
    EXPECT_GT(value_of(r.out, "odg"), -0.5);

    // What lyraenc makes of a 44.1 kHz source: a DVD stream at 48 kHz, and a
    // mono downmix.
    const std::string lyraenc = LYRAENC_CLI_PATH;
    if (lyraenc.empty()) GTEST_SKIP() << "the lyraenc program is not part of this build";
    const struct {
        std::vector<std::string> settings;
        const char* name;
        bool downmix;
    } encodes[] = {{{"--preset", "dvd"}, "dvd.mp2", false}, {{"-m", "mono", "-b", "128"}, "mono.mp2", true}};
    for (const auto& e : encodes) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), e.settings.begin(), e.settings.end());
        args.push_back(dir.file("ref.wav"));
        args.push_back(dir.file(e.name));
        ASSERT_EQ(run(dir, lyraenc, args).status, 0) << e.name;
        const run_result g = compare(dir, {dir.file("ref.wav"), dir.file(e.name)});
        ASSERT_EQ(g.status, 0) << e.name << ": " << g.err;
        EXPECT_GT(value_of(g.out, "odg"), -2.0) << e.name;
        EXPECT_EQ(contains(g.out, "ref_channels: downmix"), e.downmix) << g.out;
    }
}

// A stream fed in blocks of any size measures what the whole signal does, to
// the last bit, also where signal starts late and ends early.
TEST(CompareMeter, BlocksOfAnySizeGiveTheSameMeasurement) {
    const channels music = at_model_rate(music_like(44100, 2, 2.0, 13));
    const size_t pad_front = 40000, pad_back = 30000;
    channels x(2, std::vector<double>(pad_front + music[0].size() + pad_back, 0.0));
    for (size_t c = 0; c < 2; ++c)
        std::copy(music[c].begin(), music[c].end(), x[c].begin() + pad_front);
    const channels y = with_noise(x, 25.0, 6);
    // Signal shorter than the half second the modulation averages skip.
    channels brief = x;
    for (std::vector<double>& ch : brief)
        std::fill(ch.begin() + pad_front + 15000, ch.end(), 0.0);
    for (const channels* signal : {&x, &brief}) {
        const measurement whole = measure(*signal, y);
        ASSERT_GT(whole.frames, 0u);
        for (size_t block : {1u, 1000u, 4099u}) {
            stream_meter meter(2, 0);
            std::vector<double> r, t;
            const size_t n = (*signal)[0].size();
            for (size_t at = 0; at < n; at += block) {
                r.clear();
                t.clear();
                for (size_t i = at; i < std::min(n, at + block); ++i)
                    for (size_t c = 0; c < 2; ++c) {
                        r.push_back((*signal)[c][i]);
                        t.push_back(y[c][i]);
                    }
                meter.push(r.data(), t.data(), r.size() / 2);
            }
            const measurement part = meter.finish();
            EXPECT_EQ(part.frames, whole.frames);
            for (size_t i = 0; i < MOV_COUNT; ++i)
                EXPECT_EQ(part.movs[i], whole.movs[i]) << MOV_NAMES[i] << " " << block;
        }
    }
}

// Memory does not grow with the length: a pair of two minutes, and pairs of
// one and ten minutes, each within an address space far smaller than the
// ten-minute signals as doubles (460 MB).
TEST(CompareMemory, PairsOfAnyLengthFitTheSameAddressSpace) {
    if (!ADDRESS_LIMITS_WORK) GTEST_SKIP() << "address space limits do not work under this sanitizer";
    temp_dir dir;
    constexpr size_t LIMIT_MB = 64;
    for (double minutes : {1.0, 2.0, 10.0}) {
        const channels x = music_like(16000, 1, 60.0 * minutes, 17);
        write_wav(dir.file("ref.wav"), x, 16000);
        write_wav(dir.file("coded.wav"), with_noise(shifted(x, 100), 40.0, 2), 16000);
        const run_result r = compare_within(dir, LIMIT_MB, {dir.file("ref.wav"), dir.file("coded.wav")});
        EXPECT_EQ(r.status, 0) << minutes << " minutes: " << r.err;
        EXPECT_EQ(value_of(r.out, "lag_samples"), 100.0) << r.out;
    }
}

// Short of memory the program says so and exits with 3, at whatever point
// the memory runs out.
TEST(CompareMemory, RunningOutIsAClearRefusal) {
    if (!ADDRESS_LIMITS_WORK) GTEST_SKIP() << "address space limits do not work under this sanitizer";
    temp_dir dir;
    const channels x = music_like(44100, 2, 2.0, 19);
    write_wav(dir.file("ref.wav"), x, 44100);
    write_wav(dir.file("coded.wav"), with_noise(x, 30.0, 5), 44100);
    bool refused = false, measured = false;
    for (size_t mb = 8; mb <= 128 && !measured; mb += 4) {
        const run_result r = compare_within(dir, mb, {dir.file("ref.wav"), dir.file("coded.wav")});
        if (r.status == 0) {
            measured = true;
            continue;
        }
        // Too little to start the program at all is the loader's business.
        if (r.status == 127 || contains(r.err, "error while loading")) continue;
        EXPECT_EQ(r.status, 3) << mb << " MB: " << r.err;
        EXPECT_TRUE(contains(r.err, "out of memory")) << mb << " MB: " << r.err;
        refused = refused || r.status == 3;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(measured);
}
