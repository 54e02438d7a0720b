#!/usr/bin/env bash
# Soak test, not part of CI: pushes HOURS of generated audio (default 24)
# through one encoder instance and checks that time stamps, frame lengths,
# padding and bit counts are still exact at the end (see tools/soak.cpp).
#   tools/soak.sh                  # 24 h, Layer II, 44.1 kHz, 192 kbit/s
#   tools/soak.sh 0.5 1 44100 12   # half an hour of Layer I at 384 kbit/s
# Further arguments: LAYER RATE BITRATE_INDEX MODE PSYCH_MODEL.
# The build goes to $LYRA_SOAK_DIR (default build/soak).
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:-24}
[ $# -gt 0 ] && shift
dir=${LYRA_SOAK_DIR:-build/soak}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLYRA_BUILD_TOOLS=OFF -DLYRA_BUILD_FUZZ=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target lyraenc_soak >/dev/null
exec "$dir/tests/lyraenc_soak" "$hours" "$@"
