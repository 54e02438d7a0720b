#!/usr/bin/env bash
# Builds the library and its portable tests (the kernels, the golden streams
# at every kernel level and the unit tests of the steps) for aarch64 with
# Debian's cross compiler, and runs them under qemu-user. GoogleTest is built
# for the target from Debian's source package (/usr/src/googletest) once, into
# build/aarch64-gtest. scripts/test.sh runs this; it also runs on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-aarch64-linux-gnu qemu-user googletest
jobs=${jobs:-$(nproc)}
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
gtest=build/aarch64-gtest
mkdir -p build/aarch64
log=build/aarch64/build.log
{
  if [ ! -f "$gtest/root/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$gtest/root"
    cmake --build "$gtest" -j "$jobs"
    cmake --install "$gtest"
  fi
  cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DLYRA_WERROR=ON \
    -DLYRA_BUILD_TOOLS=OFF -DLYRA_BUILD_FUZZ=OFF -DLYRA_PORTABLE_TESTS=ON \
    -DGTest_DIR="$PWD/$gtest/root/lib/cmake/GTest"
  cmake --build build/aarch64 -j "$jobs"
} >"$log" 2>&1 || { tail -n 60 "$log"; exit 1; }
if ctest --test-dir build/aarch64 -j "$jobs" --output-on-failure --timeout 900 >build/aarch64/ctest.log 2>&1; then
  sed -n '/tests passed/,$p' build/aarch64/ctest.log
else
  grep -v -E '^ *Start |Passed +[0-9.]+ sec$' build/aarch64/ctest.log
  exit 1
fi
