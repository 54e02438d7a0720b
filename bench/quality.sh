#!/usr/bin/env bash
# Grades MPEG-1 Layer II encoders with lyraenc-compare (PEAQ, basic version) on
# five sets of items, each reported on its own:
#   tuning      excerpts of singularity-music: the only set anyone tunes on;
#   validation  excerpts of wesnoth-1.16-music and warzone2100-music: read only
#               to accept or reject a change;
#   held-out    excerpts of the music of supertux-data: read only for a closing
#               note, never while deciding;
#   synthetic   critical items made by bench/items/synth_items.py at 32, 44.1
#               and 48 kHz, stereo and mono;
#   sampled     General MIDI scores of bench/items/sampled_items.py rendered by
#               fluidsynth with fluid-soundfont-gm.
# lyraenc's default and the peers (twolame default, -m j, -P 1, -P 2 -m j;
# ffmpeg -c:a mp2) encode every item, stereo at 96-384 kbit/s and mono at
# 64-192; each table gives the mean ODG and the worst item per setting and
# bitrate, and lyraenc's paired mean difference from each peer setting with its
# 95 % confidence interval. The report (markdown) goes to standard output and
# to $WORK/report.md, every grade to $WORK/results.tsv.
#
#   bench/quality.sh [--quick] [quality.py options...]
#
# The whole run (12 s excerpts: 13 tuning, 24 validation, 14 held-out; 11
# synthetic items of 5 s, 8 sampled of 6 s; 5906 streams) took 9.5 minutes on
# two cores of a busy machine, about 1 minute with the peers' grades cached.
# --quick: one excerpt per package, stereo 44.1 kHz only, 96 and 192 kbit/s.
# --half-rates: the half rates (MPEG-2) instead, each item graded against
# itself at that rate: 24 kHz stereo at 64, 96, 128 and 160 kbit/s, 22.05 and
# 16 kHz mono at 32, 48 and 64 (with --sets validation, the validation music
# alone).
# Other options go to bench/quality.py (--sets, --extra '--psy 2', --jobs N,
# --no-cache, --excerpt-seconds S, ...; see its --help). The packages it needs
# are installed with apt-get when missing and this runs as root; otherwise it
# names them and stops. Peer grades are cached in $WORK/peer-grades.tsv by
# input, command, peer version and meter binary.
#
# Environment: WORK (scratch and build directory, default
# $TMPDIR/lyraenc-quality), LYRAENC and COMPARE (use these binaries instead of
# building them). Jobs default to the cores this may run on, so that
# `taskset -c 0,1 bench/quality.sh` is a run on two cores.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${WORK:-${TMPDIR:-/tmp}/lyraenc-quality}
jobs=$(nproc)

note() { printf '%s\n' "$*" >&2; }

packages=(sox twolame ffmpeg python3-numpy python3-mido fluidsynth fluid-soundfont-gm espeak-ng
  singularity-music wesnoth-1.16-music warzone2100-music supertux-data)
# shellcheck source=bench/install_missing.sh
. "$here/install_missing.sh"
missing_packages() {
    local p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf '%s\n' "$p"
    done
}
mapfile -t missing < <(missing_packages)
install_missing ${missing[@]+"${missing[@]}"}
mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ]; then
    note "quality.sh needs these Debian packages: ${missing[*]}"
    exit 1
fi

mkdir -p "$work"
if [ -z "${LYRAENC:-}" ] || [ -z "${COMPARE:-}" ]; then
    note "building lyraenc and lyraenc-compare (Release) in $work/build"
    cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DLYRA_BUILD_TESTS=OFF -DLYRA_BUILD_FUZZ=OFF \
        -DLYRA_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/build" --target lyraenc_cli lyraenc_compare -j"$jobs" >"$work/build.log" 2>&1 ||
        { tail -30 "$work/build.log" >&2; exit 1; }
fi
exec /usr/bin/python3 "$here/quality.py" --lyraenc "${LYRAENC:-$work/build/cli/lyraenc}" \
    --compare "${COMPARE:-$work/build/tools/compare/lyraenc-compare}" --work "$work" "$@"
