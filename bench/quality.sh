#!/usr/bin/env bash
# Grades MPEG-1 Layer II encoders with lyraenc-compare: every encoder of the
# list below encodes every excerpt of a corpus at 128, 192, 224 and 256
# kbit/s, each stream is decoded and graded against its excerpt, and the table
# gives the mean Objective Difference Grade per encoder and bitrate (0 is
# transparent, -4 very annoying).
#
#   bench/quality.sh [FILE...]
#
# Without files the corpus is 25 s excerpts of the tracks of the Debian package
# singularity-music, cut with sox from 60 s in and resampled to RATE (default
# 44100 Hz, the rate of most music; the tracks themselves are 48 kHz). Files
# given on the command line are used whole, at their own rate and channels
# unless RATE or CHANNELS is set. sox, twolame,
# ffmpeg and singularity-music are installed with
# apt-get when missing and this runs as root; a missing peer is otherwise
# skipped with a note. Encodes and measurements run in parallel.
#
# Environment: JOBS (parallel jobs, default 8), BITRATES (default
# "128 192 224 256"), RATE, CHANNELS (1: the excerpts mixed down to mono;
# default 2), WORK (scratch and build directory, default
# $TMPDIR/lyraenc-quality), LYRAENC and COMPARE (use these binaries instead of
# building them), EXCERPT_START and EXCERPT_SECONDS (default 60 and 25).
#
# HALF_RATES=1 gives the rows of the half rates (MPEG-2) instead, each graded
# against its excerpts at that rate: 24 kHz stereo at 64, 96, 128 and 160
# kbit/s, and 22.05 and 16 kHz mono at 32, 48 and 64 kbit/s.
set -euo pipefail

if [ "${HALF_RATES:-0}" = 1 ]; then
    self=${BASH_SOURCE[0]}
    base=${WORK:-${TMPDIR:-/tmp}/lyraenc-quality}
    for row in "24000 2 64 96 128 160" "22050 1 32 48 64" "16000 1 32 48 64"; do
        read -r r c b <<<"$row"
        printf '\n%s Hz, %s channel(s):' "$r" "$c"
        HALF_RATES=0 RATE=$r CHANNELS=$c BITRATES=$b WORK=$base/$r-$c "$self" "$@"
    done
    exit 0
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
jobs=${JOBS:-8}
bitrates=${BITRATES:-128 192 224 256}
work=${WORK:-${TMPDIR:-/tmp}/lyraenc-quality}
start=${EXCERPT_START:-60}
seconds=${EXCERPT_SECONDS:-25}
rate=${RATE:-44100}
channels=${CHANNELS:-2}
music=/usr/share/games/singularity/music

note() { printf '%s\n' "$*" >&2; }
# shellcheck source=bench/install_missing.sh
. "$here/install_missing.sh"

# ---- tools ----------------------------------------------------------------------
want=()
command -v sox >/dev/null 2>&1 || want+=(sox)
command -v twolame >/dev/null 2>&1 || want+=(twolame)
command -v ffmpeg >/dev/null 2>&1 || want+=(ffmpeg)
[ $# -eq 0 ] && [ ! -d "$music" ] && want+=(singularity-music)
install_missing ${want[@]+"${want[@]}"}
command -v sox >/dev/null 2>&1 || { note "quality.sh needs sox"; exit 1; }

mkdir -p "$work/corpus" "$work/out"
if [ -z "${LYRAENC:-}" ] || [ -z "${COMPARE:-}" ]; then
    note "building lyraenc and lyraenc-compare (Release) in $work/build"
    cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DLYRA_BUILD_TESTS=OFF -DLYRA_BUILD_FUZZ=OFF \
        -DLYRA_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/build" --target lyraenc_cli lyraenc_compare -j"$jobs" >"$work/build.log" 2>&1 ||
        { tail -30 "$work/build.log" >&2; exit 1; }
fi
lyraenc=${LYRAENC:-$work/build/cli/lyraenc}
compare=${COMPARE:-$work/build/tools/compare/lyraenc-compare}

# ---- corpus ---------------------------------------------------------------------
rm -f "$work"/corpus/*.wav
i=0
if [ $# -gt 0 ]; then
    for f in "$@"; do
        i=$((i + 1))
        effects=()
        [ -n "${CHANNELS:-}" ] && effects+=(channels "$channels")
        [ -n "${RATE:-}" ] && effects+=(rate -v "$rate")
        sox "$f" -b 16 "$work/corpus/$(printf '%02d' $i).wav" ${effects[@]+"${effects[@]}"}
    done
else
    [ -d "$music" ] || { note "no corpus: $music is missing and no files were given"; exit 1; }
    for f in "$music"/*.ogg; do
        i=$((i + 1))
        sox "$f" -b 16 "$work/corpus/$(printf '%02d' $i).wav" trim "$start" "$seconds" channels "$channels" \
            rate -v "$rate"
    done
fi
excerpts=("$work"/corpus/*.wav)
note "corpus: ${#excerpts[@]} excerpts in $work/corpus"

# ---- encoders -------------------------------------------------------------------
# One line per encoder: its name in the table, then the command, in which %b is
# the bitrate in kbit/s, %i the input WAV and %o the output stream. Settings that
# an encoder refuses on the first excerpt are left out with a note.
encoders=(
    "lyraenc|$lyraenc -q -b %b %i %o"
    "lyraenc --psy 1|$lyraenc -q --psy 1 -b %b %i %o"
    "lyraenc --psy 2|$lyraenc -q --psy 2 -b %b %i %o"
    "lyraenc --psy 3|$lyraenc -q --psy 3 -b %b %i %o"
    "twolame|twolame -b %b %i %o"
    "twolame -P 1|twolame -P 1 -b %b %i %o"
    "twolame -P 2|twolame -P 2 -b %b %i %o"
    "twolame -m j|twolame -m j -b %b %i %o"
    "twolame -P 1 -m j|twolame -P 1 -m j -b %b %i %o"
    "twolame -P 2 -m j|twolame -P 2 -m j -b %b %i %o"
    "ffmpeg -c:a mp2|ffmpeg -nostdin -loglevel error -y -i %i -c:a mp2 -b:a %bk %o"
)

# run_encoder TEMPLATE BITRATE IN OUT
run_encoder() {
    local cmd=$1
    cmd=${cmd//%b/$2}
    cmd=${cmd//%i/$3}
    cmd=${cmd//%o/$4}
    # shellcheck disable=SC2086
    $cmd >/dev/null 2>&1
}

usable=()
probe=$work/out/probe.mp2
for e in "${encoders[@]}"; do
    name=${e%%|*}
    tool=${e#*|}
    tool=${tool%% *}
    if ! command -v "$tool" >/dev/null 2>&1; then
        note "skipped $name: $tool is not installed"
        continue
    fi
    ok=1
    for b in $bitrates; do
        rm -f "$probe"
        if ! run_encoder "${e#*|}" "$b" "${excerpts[0]}" "$probe" || [ ! -s "$probe" ]; then
            ok=0
            note "skipped $name: it refuses these settings ($b kbit/s on ${excerpts[0]##*/})"
            break
        fi
    done
    [ $ok = 1 ] && usable+=("$e")
done
rm -f "$probe"

# ---- encode and grade, in parallel ------------------------------------------------
results=$work/results.tsv
: >"$results"
list=$work/jobs.txt
: >"$list"
for n in "${!usable[@]}"; do
    for b in $bitrates; do
        for x in "${excerpts[@]}"; do printf '%s\t%s\t%s\n' "$n" "$b" "$x" >>"$list"; done
    done
done
note "grading $(wc -l <"$list") encodes with $jobs jobs"

# job INDEX BITRATE EXCERPT: one encode and its grade, one line of results.
job() {
    local e=${usable[$1]} b=$2 x=$3
    local name=${e%%|*}
    local out
    out=$work/out/$1-$b-$(basename "$x" .wav).mp2
    if ! run_encoder "${e#*|}" "$b" "$x" "$out"; then
        note "failed: $name at $b kbit/s on ${x##*/}"
        return 0
    fi
    local odg
    odg=$("$compare" "$x" "$out" | sed -n 's/^odg: //p') || true
    [ -n "$odg" ] || { note "not graded: $name at $b kbit/s on ${x##*/}"; return 0; }
    printf '%s\t%s\t%s\t%s\n' "$1" "$b" "${x##*/}" "$odg" >>"$results"
}
export -f job run_encoder note
export work compare results
usable_text=$(printf '%s\n' "${usable[@]}")
export usable_text
tr '\t' '\n' <"$list" | xargs -d '\n' -n 3 -P "$jobs" bash -c \
    'mapfile -t usable <<<"$usable_text"; job "$@"' _

# ---- table ----------------------------------------------------------------------
printf '\nMean ODG over %d excerpts (lyraenc-compare, PEAQ basic version; 0 transparent, -4 very annoying)\n\n' \
    "${#excerpts[@]}"
printf '%-20s' "encoder"
for b in $bitrates; do printf '%9s' "$b"; done
printf '\n'
for n in "${!usable[@]}"; do
    printf '%-20s' "${usable[$n]%%|*}"
    for b in $bitrates; do
        awk -F '\t' -v n="$n" -v b="$b" '$1 == n && $2 == b { s += $4; c++ }
            END { if (c) printf "%9.3f", s / c; else printf "%9s", "-" }' "$results"
    done
    printf '\n'
done
