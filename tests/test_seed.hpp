// The seed of every randomised test: LYRA_TEST_SEED repeats a run, otherwise
// each run draws a fresh one. The seed is printed either way, so that any
// failure can be replayed with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace test_instance {

inline uint32_t test_seed() {
    const char* given = std::getenv("LYRA_TEST_SEED");
    const uint32_t seed =
        given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (LYRA_TEST_SEED=%u repeats this run)\n", seed, seed);
    std::fflush(stdout);
    return seed;
}

} // namespace test_instance
