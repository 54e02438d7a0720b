// lyraenc -j over a batch in which some inputs are refused: each job owns
// its descriptors, so a refused input cannot disturb another job. Run many
// times, every good output must be byte for byte its output from -j 1, and
// every refused input must be refused for its own reason. Also built under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_process.hpp"

using namespace cli_process;

namespace {

TEST(CliJobs, RefusedInputsNeverDisturbTheOtherJobs) {
    temp_dir dir;
    const int rates[] = {32000, 44100, 48000};
    std::vector<std::string> good, bad, args{"-q", "-j", "1"};
    for (int i = 0; i < 12; ++i) {
        const std::string g = dir.file("good" + std::to_string(i) + ".wav");
        make_input(g, rates[i % 3], 1 + i % 2, 0.1 + 0.01 * i);
        good.push_back(g);
        // The same header with 0 bits per sample: libsndfile refuses it.
        const std::string b = dir.file("bad" + std::to_string(i) + ".wav");
        make_input(b, 44100, 2, 0.1);
        std::fstream f(b, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(34);
        f.put('\0').put('\0');
        bad.push_back(b);
    }
    for (int i = 0; i < 12; ++i) {
        args.push_back(good[static_cast<size_t>(i)]);
        args.push_back(bad[static_cast<size_t>(i)]);
    }
    const auto output_of = [](const std::string& input) { return input.substr(0, input.size() - 4) + ".mp2"; };
    const auto remove_outputs = [&] {
        for (const auto& g : good)
            std::remove(output_of(g).c_str());
    };

    const run_result one = run(dir, args);
    ASSERT_EQ(one.status, 3) << one.err;
    std::vector<std::vector<uint8_t>> reference;
    for (const auto& g : good) {
        reference.push_back(read_bytes(output_of(g)));
        ASSERT_FALSE(reference.back().empty()) << g << "\n" << one.err;
    }

    args[2] = "8";
    constexpr int runs = 20;
    for (int r = 0; r < runs; ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        remove_outputs();
        const run_result many = run(dir, args);
        EXPECT_EQ(many.status, 3) << many.err;
        for (size_t i = 0; i < good.size(); ++i)
            EXPECT_EQ(read_bytes(output_of(good[i])), reference[i]) << good[i] << "\n" << many.err;
        // One line per refused input, with libsndfile's reason, and none about a good one.
        std::istringstream lines(many.err);
        size_t refused = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(contains(line, dir.file("bad")) && contains(line, "not an audio file libsndfile can read"))
                << line;
            ++refused;
        }
        EXPECT_EQ(refused, bad.size()) << many.err;
        for (const auto& b : bad)
            EXPECT_FALSE(fs::exists(output_of(b))) << b;
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace
