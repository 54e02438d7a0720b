#!/usr/bin/env bash
# Runs each fuzz target under libFuzzer (clang) for a given time, e.g.
#   fuzz/run.sh 60                  # one minute per target
#   LYRA_FUZZ_JOBS=8 fuzz/run.sh 180 fuzz_session   # one target, 8 processes
# The build goes to $LYRA_FUZZ_DIR (default build/fuzz). New inputs go to
# <dir>/corpus-<target>, crashing inputs to <dir>/artifacts-<target>/; the
# committed seeds are read too. Needs clang and libFuzzer (on Debian:
# clang and libclang-rt-14-dev), which scripts/deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh libclang-rt-14-dev
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_settings fuzz_session fuzz_cli_input fuzz_stream_check fuzz_compare)
dir=${LYRA_FUZZ_DIR:-build/fuzz}
jobs=${LYRA_FUZZ_JOBS:-1}
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh needs clang++" >&2
  exit 1
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "clang++ cannot link libFuzzer: install the clang runtime (e.g. libclang-rt-14-dev)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLYRA_LIBFUZZER=ON \
  -DLYRA_BUILD_TESTS=OFF -DLYRA_BUILD_TOOLS=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus-$t" "$dir/artifacts-$t"
  # The meter's target takes at most 8 KiB (one second of audio at 8 kHz).
  max_len=65536
  [ "$t" = fuzz_compare ] && max_len=8192
  "$dir/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -artifact_prefix="$dir/artifacts-$t/" \
    "${parallel[@]}" "$dir/corpus-$t" "fuzz/corpus/$t"
done
