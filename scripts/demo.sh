#!/usr/bin/env bash
# Builds lyraenc, synthesises the bundled sample and encodes it to
# build/sample.mp2. Quiet: it says what it built, where the files are and
# what to try next; the whole build log only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
mkdir -p build
log=build/demo-build.log
echo "building lyraenc (release) in build/release ..."
if ! { cmake --preset release && cmake --build build/release -j "$(nproc)" \
  --target lyraenc lyraenc_static lyraenc_cli lyraenc_make_sample; } >"$log" 2>&1; then
  cat "$log"
  echo "the build failed; the log above is also in $log" >&2
  exit 1
fi
echo "built: build/release/cli/lyraenc (the encoder), build/release/liblyraenc.so and .a (the library)"
build/release/cli/lyraenc_make_sample build/sample.wav
echo "sample: build/sample.wav"
build/release/cli/lyraenc build/sample.wav build/sample.mp2
cat <<'EOF'
encoded: build/sample.mp2 (play it with any MPEG audio player, e.g. ffplay or mpg123)

next:
  build/release/cli/lyraenc --help                          # every option
  build/release/cli/lyraenc YOUR.wav                        # writes YOUR.mp2 beside it
  build/release/cli/lyraenc --preset dvd build/sample.wav build/sample-dvd.mp2
  build/release/cli/lyraenc --verify build/sample.mp2       # check any encoder's stream
  man cli/lyraenc.1                                         # the manual
  scripts/test.sh                                           # every test, several builds
EOF
