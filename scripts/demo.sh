#!/usr/bin/env bash
# Builds lyraenc, synthesises the bundled sample and encodes it to sample.mp2.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
targets=(lyraenc lyraenc_static lyraenc_cli lyraenc_make_sample)
# The GStreamer element, when GStreamer's development files were found.
grep -q '^LYRA_BUILD_GSTREAMER:BOOL=ON' build/release/CMakeCache.txt && targets+=(gstlyraenc)
cmake --build build/release -j "$(nproc)" --target "${targets[@]}"
build/release/cli/lyraenc_make_sample build/sample.wav
build/release/cli/lyraenc build/sample.wav build/sample.mp2
echo "wrote build/sample.mp2 (play it with any MPEG audio player, e.g. ffplay or mpg123)"
