#!/usr/bin/env bash
# Builds lyraenc and runs the whole test suite twice, normally and with
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the tests that
# run encoders on several threads once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1

# build DIR TARGET... : builds quietly, shows the log when it fails.
build() {
  local dir=$1
  shift
  cmake --build "$dir" -j "$jobs" "$@" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log"; exit 1; }
}
# run_tests DIR [ctest options]: the closing lines, or every failure in full.
run_tests() {
  local dir=$1
  shift
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 "$@" >"$dir/ctest.log" 2>&1; then
    sed -n '/tests passed/,$p' "$dir/ctest.log"
  else
    grep -v -E '^ *Start |Passed +[0-9.]+ sec$' "$dir/ctest.log"
    exit 1
  fi
}

for variant in release asan; do
  dir=build/$variant
  case $variant in
    release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DLYRA_SANITIZE=ON) ;;
  esac
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  build "$dir"
  echo "== tests ($variant) =="
  run_tests "$dir"
done

tsan=-fsanitize=thread
dir=build/tsan
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLYRA_BUILD_FUZZ=OFF -DCMAKE_C_FLAGS=$tsan \
  -DCMAKE_CXX_FLAGS=$tsan -DCMAKE_EXE_LINKER_FLAGS=$tsan -DCMAKE_SHARED_LINKER_FLAGS=$tsan >/dev/null
build "$dir" --target test_determinism_threads test_threads
echo "== tests (tsan) =="
run_tests "$dir" -L tsan
