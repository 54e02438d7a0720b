#!/usr/bin/env bash
# Times lyraenc against other MPEG-1 Layer II encoders on one WAV file, on this
# machine, in one run: a Release build of lyraenc, then RUNS rounds (default
# 5) that each run every encoder once on the same file, printing the median
# wall time of each, its multiple of real time and the ratios that matter:
# lyraenc's default path (joint stereo, the model --psy auto picks) at 192 and
# 224 kbit/s and each psychoacoustic model on its own at 192 kbit/s, against
# ffmpeg -c:a mp2 and twolame at the same bitrates. Also the batch mode
# (lyraenc -j 8 over 8 copies of the file, against the same 8 one after the
# other), the half rates (MPEG-2: the file resampled to 24 kHz stereo at 96
# kbit/s and to 22.05 kHz mono at 48 kbit/s, each encoder on the same copy)
# and the peak resident memory of one encode.
#
#   bench/compare.sh [FILE.wav]
#
# The file must be a canonical WAV (44-byte header). Without one it cuts three
# minutes of real music, 44.1 kHz stereo 16-bit, with sox from a track of the
# Debian package singularity-music; without those it synthesises three minutes
# with lyraenc_make_sample. The peers (twolame, ffmpeg) and sox and
# singularity-music are installed with apt-get when missing and this runs as
# root; otherwise missing peers are skipped with a note. Environment: RUNS,
# WORK (scratch and build directory, default $TMPDIR/lyraenc-compare),
# CMAKE_ARGS (extra arguments for the configure step).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
runs=${RUNS:-5}
work=${WORK:-${TMPDIR:-/tmp}/lyraenc-compare}
build=$work/build
mkdir -p "$work/out"

note() { printf '%s\n' "$*" >&2; }
# shellcheck source=bench/install_missing.sh
. "$here/install_missing.sh"

# ---- the peers ----------------------------------------------------------------
music=/usr/share/games/singularity/music
missing=()
command -v twolame >/dev/null 2>&1 || missing+=(twolame)
command -v ffmpeg >/dev/null 2>&1 || missing+=(ffmpeg)
command -v sox >/dev/null 2>&1 || missing+=(sox)
[ $# -eq 0 ] && [ ! -d "$music" ] && missing+=(singularity-music)
install_missing ${missing[@]+"${missing[@]}"}

# ---- lyraenc, Release -----------------------------------------------------------
note "building lyraenc (Release) in $build"
# shellcheck disable=SC2086
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLYRA_BUILD_TESTS=OFF -DLYRA_BUILD_FUZZ=OFF \
    -DLYRA_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" --target lyraenc_cli lyraenc_make_sample -j"$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; exit 1; }
lyraenc=$build/cli/lyraenc

# ---- the input -------------------------------------------------------------------
if [ $# -ge 1 ]; then
    input=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
elif command -v sox >/dev/null 2>&1 && [ -f "$music/Aberrations.ogg" ]; then
    # Three minutes from 30 s into the track, resampled from its 48 kHz.
    input=$work/music_180s_real.wav
    [ -f "$input" ] || sox "$music/Aberrations.ogg" -r 44100 -b 16 -c 2 "$input" trim 30 180 rate -v 44100 dither
else
    note "no sox or singularity-music: the input is synthetic"
    input=$work/music_180s.wav
    [ -f "$input" ] || "$build/cli/lyraenc_make_sample" -s 180 "$input"
fi
# Duration from a canonical 44-byte WAV header (bytes per second at byte 28)
# and the file size.
byte_rate=$(od -An -tu4 -j28 -N4 "$input" | tr -d ' ')
seconds=$(echo "($(stat -c %s "$input") - 44) / $byte_rate" | bc -l | xargs printf '%.3f')

# ---- timing ----------------------------------------------------------------------
# Every command is first run once (a warm-up, and a check that it runs); then
# the runs go round the commands, one run of each per round, so that a slow
# spell of the machine touches all of them alike. The median of each is kept.
names=()
commands=()
row() { # row NAME COMMAND...: a command to time, its words joined with \x1f
    local name=$1 IFS=$'\x1f'
    shift
    names+=("$name")
    commands+=("$*")
}
run_row() { # run_row INDEX: runs the command once, quietly
    local IFS=$'\x1f'
    # shellcheck disable=SC2206
    local words=(${commands[$1]})
    "${words[@]}" >/dev/null 2>&1
}

out=$work/out
row "lyraenc (defaults)" "$lyraenc" -q "$input" "$out/lyra_default.mp2"
row "lyraenc -b 192 (defaults)" "$lyraenc" -q -b 192 "$input" "$out/lyra_default192.mp2"
row "lyraenc -b 192 --psy 1" "$lyraenc" -q -b 192 --psy 1 "$input" "$out/lyra_joint_psy1.mp2"
row "lyraenc -b 192 --psy 2" "$lyraenc" -q -b 192 --psy 2 "$input" "$out/lyra_joint_psy2.mp2"
if "$lyraenc" -q --check --psy 3 "$input" >/dev/null 2>&1; then
    row "lyraenc -b 192 --psy 3" "$lyraenc" -q -b 192 --psy 3 "$input" "$out/lyra_joint_psy3.mp2"
fi
row "lyraenc (Layer II, model 2)" "$lyraenc" -q -b 192 -m stereo --psy 2 "$input" "$out/lyra_psy2.mp2"
row "lyraenc --psy 1" "$lyraenc" -q -b 192 -m stereo --psy 1 "$input" "$out/lyra_psy1.mp2"
row "lyraenc -l 1 (384 kbit/s)" "$lyraenc" -q -l 1 -b 384 "$input" "$out/lyra_l1.mp1"
if command -v twolame >/dev/null 2>&1; then
    row "twolame -P 2" twolame -b 192 -P 2 "$input" "$out/twolame_p2.mp2"
    row "twolame -P 2, 224k" twolame -b 224 -P 2 "$input" "$out/twolame_p2_224.mp2"
    row "twolame -P 1" twolame -b 192 -P 1 "$input" "$out/twolame_p1.mp2"
    row "twolame (default)" twolame -b 192 "$input" "$out/twolame_default.mp2"
fi
if command -v ffmpeg >/dev/null 2>&1; then
    row "ffmpeg -c:a mp2" ffmpeg -nostdin -v error -y -i "$input" -c:a mp2 -b:a 192k "$out/ffmpeg.mp2"
    row "ffmpeg -c:a mp2, 224k" ffmpeg -nostdin -v error -y -i "$input" -c:a mp2 -b:a 224k "$out/ffmpeg224.mp2"
fi

# The half rates: copies of the input at 24 kHz stereo and 22.05 kHz mono
# (the audio's length stays the same).
if command -v sox >/dev/null 2>&1; then
    half24=$work/input_24000_stereo.wav
    half22=$work/input_22050_mono.wav
    sox "$input" -b 16 "$half24" rate -v 24000
    sox "$input" -b 16 "$half22" channels 1 rate -v 22050
    row "lyraenc 24 kHz 96k" "$lyraenc" -q -b 96 "$half24" "$out/lyra_24.mp2"
    row "lyraenc 22.05 kHz mono 48k" "$lyraenc" -q -b 48 "$half22" "$out/lyra_22m.mp2"
    if command -v twolame >/dev/null 2>&1; then
        row "twolame 24 kHz 96k" twolame -b 96 "$half24" "$out/twolame_24.mp2"
        row "twolame 22.05 kHz mono 48k" twolame -b 48 "$half22" "$out/twolame_22m.mp2"
    fi
    if command -v ffmpeg >/dev/null 2>&1; then
        row "ffmpeg mp2 24 kHz 96k" ffmpeg -nostdin -v error -y -i "$half24" -c:a mp2 -b:a 96k "$out/ffmpeg_24.mp2"
        row "ffmpeg mp2 22.05 kHz mono 48k" ffmpeg -nostdin -v error -y -i "$half22" -c:a mp2 -b:a 48k \
            "$out/ffmpeg_22m.mp2"
    fi
else
    note "no sox: the half-rate rows are left out"
fi

# Batch: 8 files, one job each at a time, against the same 8 one after the
# other in one process.
mkdir -p "$work/batch"
batch=()
for i in 1 2 3 4 5 6 7 8; do
    ln -sf "$input" "$work/batch/in$i.wav"
    batch+=("$work/batch/in$i.wav")
done
row "lyraenc -j 8, 8 files" "$lyraenc" -q -b 192 -j 8 "${batch[@]}"
row "lyraenc -j 1, 8 files" "$lyraenc" -q -b 192 -j 1 "${batch[@]}"

declare -A times
failed=()
for i in "${!names[@]}"; do
    note "warm-up: ${names[$i]}"
    run_row "$i" || failed[$i]=1
done
rows=${#names[@]}
for ((r = 0; r < runs; r++)); do
    note "round $((r + 1)) of $runs"
    # Each round starts one row further on, so that no row always follows
    # the same one (the batch rows leave the machine warm and busy).
    for ((j = 0; j < rows; j++)); do
        i=$(((j + r) % rows))
        [ -n "${failed[$i]:-}" ] && continue
        t0=$(date +%s.%N)
        run_row "$i"
        t1=$(date +%s.%N)
        times[$i]+="$(echo "$t1 - $t0" | bc -l) "
    done
done
medians=()
for i in "${!names[@]}"; do
    if [ -n "${failed[$i]:-}" ]; then
        medians+=(failed)
    else
        # shellcheck disable=SC2086
        medians+=("$(printf '%s\n' ${times[$i]} | sort -g |
            awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.4f\n", m}')")
    fi
done

# ---- report ------------------------------------------------------------------------
value_of() {
    local i
    for i in "${!names[@]}"; do
        [ "${names[$i]}" = "$1" ] && { echo "${medians[$i]}"; return; }
    done
    echo ""
}
ratio() { # ratio NUMERATOR_ROW DENOMINATOR_ROW
    local a b
    a=$(value_of "$1")
    b=$(value_of "$2")
    if [ -z "$a" ] || [ -z "$b" ] || [ "$a" = failed ] || [ "$b" = failed ]; then echo "n/a"; else echo "$a / $b" | bc -l | xargs printf '%.2f'; fi
}

echo
echo "Input: $input ($seconds s of audio), 192 kbit/s unless noted; median of $runs runs; $(nproc) cores"
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
printf '%-30s %10s %12s\n' "encoder" "median s" "x real time"
for i in "${!names[@]}"; do
    m=${medians[$i]}
    if [ "$m" = failed ]; then
        printf '%-30s %10s %12s\n' "${names[$i]}" failed -
    else
        audio=$seconds
        case ${names[$i]} in *", 8 files") audio=$(echo "$seconds * 8" | bc -l) ;; esac
        printf '%-30s %10.3f %12.1f\n' "${names[$i]}" "$m" "$(echo "$audio / $m" | bc -l)"
    fi
done
echo
echo "default path (joint stereo, --psy auto):"
echo "  ffmpeg mp2 / lyraenc -b 192:           $(ratio "ffmpeg -c:a mp2" "lyraenc -b 192 (defaults)")   (target >= 2)"
echo "  ffmpeg mp2 224k / lyraenc defaults:    $(ratio "ffmpeg -c:a mp2, 224k" "lyraenc (defaults)")   (target >= 2)"
echo "  twolame -P 2 / lyraenc -b 192:         $(ratio "twolame -P 2" "lyraenc -b 192 (defaults)")   (target >= 8)"
echo "  twolame -P 2 224k / lyraenc defaults:  $(ratio "twolame -P 2, 224k" "lyraenc (defaults)")   (target >= 8)"
echo "each model, 192 kbit/s joint stereo (target >= 1.5):"
for p in 1 2 3; do
    if [ -n "$(value_of "lyraenc -b 192 --psy $p")" ]; then
        echo "  ffmpeg mp2 / lyraenc --psy $p:          $(ratio "ffmpeg -c:a mp2" "lyraenc -b 192 --psy $p")"
    fi
done
echo "-m stereo, 192 kbit/s:"
echo "  twolame -P 2 / lyraenc (model 2):      $(ratio "twolame -P 2" "lyraenc (Layer II, model 2)")   (target >= 3)"
echo "  ffmpeg mp2 / lyraenc (model 2):        $(ratio "ffmpeg -c:a mp2" "lyraenc (Layer II, model 2)")   (target > 1)"
echo "  twolame -P 1 / lyraenc --psy 1:        $(ratio "twolame -P 1" "lyraenc --psy 1")   (target >= 2)"
echo "  twolame default / lyraenc (model 2):   $(ratio "twolame (default)" "lyraenc (Layer II, model 2)")"
if [ -n "$(value_of "lyraenc 24 kHz 96k")" ]; then
    echo "the half rates (MPEG-2), --psy auto:"
    echo "  ffmpeg mp2 / lyraenc, 24 kHz 96k stereo:      $(ratio "ffmpeg mp2 24 kHz 96k" "lyraenc 24 kHz 96k")   (target >= 2)"
    echo "  twolame / lyraenc, 24 kHz 96k stereo:         $(ratio "twolame 24 kHz 96k" "lyraenc 24 kHz 96k")"
    echo "  ffmpeg mp2 / lyraenc, 22.05 kHz 48k mono:     $(ratio "ffmpeg mp2 22.05 kHz mono 48k" "lyraenc 22.05 kHz mono 48k")"
    echo "  twolame / lyraenc, 22.05 kHz 48k mono:        $(ratio "twolame 22.05 kHz mono 48k" "lyraenc 22.05 kHz mono 48k")"
fi
single=$(value_of "lyraenc (Layer II, model 2)")
multi=$(value_of "lyraenc -j 8, 8 files")
serial=$(value_of "lyraenc -j 1, 8 files")
if [ -n "$single" ] && [ -n "$multi" ] && [ -n "$serial" ] && [ "$single" != failed ] && [ "$multi" != failed ] &&
    [ "$serial" != failed ]; then
    echo "batch, 8 files: one after the other / -j 8:  $(ratio "lyraenc -j 1, 8 files" "lyraenc -j 8, 8 files")   (target >= 6; $(nproc) cores)"
    echo "batch, 8 files: 8 x one file / -j 8:          $(printf '%.2f' "$(echo "8 * $single / $multi" | bc -l)")"
fi

if [ -x /usr/bin/time ]; then
    rss=$(/usr/bin/time -v "$lyraenc" -q -b 192 -m stereo --psy 2 "$input" "$out/lyra_psy2.mp2" 2>&1 >/dev/null |
        awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
    echo "peak resident memory of one lyraenc encode: ${rss} KiB"
fi
