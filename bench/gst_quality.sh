#!/usr/bin/env bash
# Grades the GStreamer elements at one bitrate on the same excerpts: lyraenc
# (whose stream is checked to be the lyraenc program's, byte for byte),
# twolamemp2enc and avenc_mp2, each decoded and graded against its excerpt
# with lyraenc-compare; one row per element, the mean Objective Difference
# Grade (0 transparent, -4 very annoying). The row beside bench/quality.sh's
# table of the programs.
#
#   bench/gst_quality.sh [FILE.wav...]
#
# Without files: 25 s excerpts of the tracks of singularity-music at 44.1 kHz,
# cut with sox (installed with apt-get when missing and this runs as root).
# Environment: KBPS (default 224, lyraenc's default), WORK (scratch and build
# directory, default $TMPDIR/lyraenc-gst-quality), EXCERPTS (default 6).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
kbps=${KBPS:-224}
work=${WORK:-${TMPDIR:-/tmp}/lyraenc-gst-quality}
excerpts=${EXCERPTS:-6}
music=/usr/share/games/singularity/music
mkdir -p "$work/in" "$work/out"

note() { printf '%s\n' "$*" >&2; }
# shellcheck source=bench/install_missing.sh
. "$here/install_missing.sh"
missing=()
if [ $# -eq 0 ]; then
    command -v sox >/dev/null 2>&1 || missing+=(sox)
    [ -d "$music" ] || missing+=(singularity-music)
fi
command -v gst-launch-1.0 >/dev/null 2>&1 || missing+=(gstreamer1.0-tools)
install_missing ${missing[@]+"${missing[@]}"}

note "building lyraenc, the element and lyraenc-compare (Release) in $work/build"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DLYRA_BUILD_TESTS=OFF -DLYRA_BUILD_FUZZ=OFF \
    -DLYRA_BUILD_GSTREAMER=ON >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target lyraenc_cli gstlyraenc lyraenc_compare -j"$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; exit 1; }
lyraenc=$work/build/cli/lyraenc
compare=$work/build/tools/compare/lyraenc-compare
export GST_PLUGIN_PATH=$work/build/gst GST_REGISTRY=$work/registry.bin

inputs=()
if [ $# -ge 1 ]; then
    inputs=("$@")
else
    n=0
    for track in "$music"/*.ogg; do
        [ "$n" -ge "$excerpts" ] && break
        n=$((n + 1))
        wav=$work/in/excerpt$n.wav
        [ -f "$wav" ] || sox "$track" -r 44100 -b 16 -c 2 "$wav" trim 60 25 rate -v 44100 dither
        inputs+=("$wav")
    done
fi

declare -A sum count
elements=("lyraenc bitrate=$kbps" "twolamemp2enc bitrate=$kbps" "avenc_mp2 bitrate=$((kbps * 1000))")
for wav in "${inputs[@]}"; do
    "$lyraenc" -q -b "$kbps" "$wav" "$work/out/cli.mp2"
    for e in "${elements[@]}"; do
        name=${e%% *}
        out=$work/out/$name.mp2
        # shellcheck disable=SC2086
        gst-launch-1.0 -q filesrc location="$wav" ! wavparse ! $e ! filesink location="$out" >/dev/null
        if [ "$name" = lyraenc ] && ! cmp -s "$out" "$work/out/cli.mp2"; then
            note "$wav: the element's stream differs from the program's"
            exit 1
        fi
        odg=$("$compare" "$wav" "$out" | awk '/^odg:/ {print $2}')
        sum[$name]=$(echo "${sum[$name]:-0} + $odg" | bc -l)
        count[$name]=$((${count[$name]:-0} + 1))
    done
done

printf '\nMean ODG over %d excerpts at %d kbit/s (lyraenc-compare; 0 transparent, -4 very annoying)\n' \
    "${#inputs[@]}" "$kbps"
printf '%-16s %8s\n' element "mean ODG"
for e in "${elements[@]}"; do
    name=${e%% *}
    printf '%-16s %8.3f\n' "$name" "$(echo "${sum[$name]} / ${count[$name]}" | bc -l)"
done
echo "(the lyraenc element's streams are the lyraenc program's, byte for byte)"
