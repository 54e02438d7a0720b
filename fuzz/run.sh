#!/usr/bin/env bash
# Runs each fuzz target under libFuzzer (clang) for a given time, e.g.
#   fuzz/run.sh 60      # one minute per target
# New inputs go to build/fuzz/corpus-<target>; the committed seeds are read too.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLYRA_LIBFUZZER=ON \
  -DLYRA_BUILD_TESTS=OFF -DLYRA_BUILD_TOOLS=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_settings fuzz_session
for t in fuzz_settings fuzz_session; do
  mkdir -p "$dir/corpus-$t"
  "$dir/fuzz/$t" -max_total_time="$seconds" -max_len=65536 "$dir/corpus-$t" "fuzz/corpus/$t"
done
