// The one list of kernel tables that the kernel tests check and the kernel
// benchmarks time (tests/test_kernels.cpp, bench/bench_kernels.cpp): every
// table this build and processor run, the portable one first.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kernels.hpp"

namespace kernel_list {

// Scalar, then SSE2 and AVX2 where the build and the processor have them;
// a level that falls back to a narrower table is not listed twice.
inline std::vector<const lyra::kernel_table*> kernel_tables() {
    std::vector<const lyra::kernel_table*> tables;
    for (int32_t level : {lyra::KERNELS_SCALAR, lyra::KERNELS_SSE2, lyra::KERNELS_AUTO}) {
        const lyra::kernel_table* t = &lyra::select_kernels(level);
        if (tables.empty() || t != tables.back()) tables.push_back(t);
    }
    return tables;
}

} // namespace kernel_list
