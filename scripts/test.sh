#!/usr/bin/env bash
# Builds lyraenc and runs the whole test suite twice, normally and with
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the tests that
# run encoders on several threads once more under ThreadSanitizer. Every
# build treats warnings as errors, and two more builds, with Debian's
# hardening flags and with clang, are only built and smoke-tested, so that
# both stay warning-clean. Last, the portable tests are built for aarch64 and
# run under qemu-user (scripts/test_aarch64.sh). Before any of it, the
# sources must be laid out as scripts/format.sh lays them out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "== layout (scripts/format.sh --check) =="
scripts/format.sh --check || { echo "the sources are not laid out by .clang-format: run scripts/format.sh"; exit 1; }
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
# build_extra DIR CMAKE-ARGS...: configures and builds everything, quietly;
# the log is shown when it fails. Runs in the background beside the others.
build_extra() {
  local dir=$1
  shift
  mkdir -p "$dir"
  { cmake -S . -B "$dir" -DLYRA_WERROR=ON "$@" && cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1 ||
    { tail -n 60 "$dir/build.log"; return 1; }
}
# smoke DIR: encodes a short sample with the built program, and passes the
# settings tests.
smoke() {
  local dir=$1
  "$dir/cli/lyraenc_make_sample" -s 2 "$dir/smoke.wav" &&
    "$dir/cli/lyraenc" -q "$dir/smoke.wav" "$dir/smoke.mp2" &&
    [ -s "$dir/smoke.mp2" ] && "$dir/tests/test_settings" >/dev/null
}
# skip_reasons DIR: every skipped test of the last run with the reason it gave,
# kept in $skipped for the closing summary.
skipped=""
skip_reasons() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  skipped+=$(awk -v build="$1" '/^\[ RUN      \] / { name = $4 }
       /: Skipped$/ { getline reason; print build ": " name ": " reason }' "$log")
  skipped+=$'\n'
}
# run_tests DIR [ctest options]: the closing lines, or every failure in full.
run_tests() {
  local dir=$1
  shift
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 "$@" >"$dir/ctest.log" 2>&1; then
    sed -n '/tests passed/,$p' "$dir/ctest.log"
    skip_reasons "$dir"
  else
    grep -v -E '^ *Start |Passed +[0-9.]+ sec$' "$dir/ctest.log"
    exit 1
  fi
}

# Debian's hardening flags (CPPFLAGS carry _FORTIFY_SOURCE) and clang, started
# first so that they build while the suites run.
hardening_c="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
hardening_cxx="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
hardening_ld=$(dpkg-buildflags --get LDFLAGS)
build_extra build/hardening -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$hardening_c" -DCMAKE_CXX_FLAGS="$hardening_cxx" \
  -DCMAKE_EXE_LINKER_FLAGS="$hardening_ld" -DCMAKE_SHARED_LINKER_FLAGS="$hardening_ld" &
hardening_pid=$!
CC=clang CXX=clang++ build_extra build/clang -DCMAKE_BUILD_TYPE=Debug &
clang_pid=$!

# The quality meter's validation pairs (tests/compare.cmake): LYRA_QUALITY_DIR
# from the environment, else the shared folder beside the checkout.
quality_dir=${LYRA_QUALITY_DIR:-$(cd .. && pwd)/shared/quality}
quality=()
if [ -f "$quality_dir/pairs/README.md" ]; then
  quality=(-DLYRA_QUALITY_DIR="$quality_dir")
else
  echo "no validation pairs in $quality_dir (set LYRA_QUALITY_DIR): CompareValidation skips"
fi

# The presets of CMakePresets.json, each with its own build directory and type.
# Their directories are the user's too: -DLYRA_WERROR=ON stays in their caches
# only while this script runs, and the value found before comes back at the end.
werror_before=()
restore_werror() {
  local entry
  for entry in "${werror_before[@]}"; do
    cmake -S . -B "${entry%=*}" -DLYRA_WERROR="${entry#*=}" >/dev/null 2>&1 || true
  done
}
trap restore_werror EXIT
for preset in release asan-ubsan; do
  dir=build/${preset%-ubsan}
  before=$(sed -n 's/^LYRA_WERROR:BOOL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  werror_before+=("$dir=${before:-OFF}")
  cmake --preset "$preset" -DLYRA_WERROR=ON "${quality[@]}" >/dev/null
  build "$dir"
  echo "== tests ($preset) =="
  run_tests "$dir"
done

dir=build/tsan
cmake --preset tsan -DLYRA_WERROR=ON -DLYRA_BUILD_FUZZ=OFF >/dev/null
build "$dir" --target test_determinism_threads test_threads test_cli_jobs
echo "== tests (tsan) =="
run_tests "$dir" -L tsan

for extra in hardening clang; do
  pid_var=${extra}_pid
  wait "${!pid_var}" || { echo "the $extra build failed"; exit 1; }
  echo "== smoke ($extra) =="
  smoke "build/$extra" || { echo "the $extra build does not encode"; exit 1; }
  echo "built warning-clean, encodes"
done

echo "== tests (aarch64 under qemu-user) =="
jobs=$jobs scripts/test_aarch64.sh

if [ -n "${skipped//$'\n'/}" ]; then
  echo "== skipped tests and why =="
  printf '%s' "$skipped" | sed '/^$/d'
fi
