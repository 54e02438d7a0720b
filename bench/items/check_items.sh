#!/usr/bin/env bash
# Runs the item scripts of bench/quality.sh on tiny lengths so that they cannot
# rot: every synthetic item at each rate, stereo and mono, and every sampled
# score rendered by fluidsynth; each run twice, and the two runs must give the
# same bytes (the items are fixed by their seed). Checks the rate, channels and
# length of every WAV. Exits 77 (skipped) with the reason when a package the
# scripts need is not installed (scripts/deps.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
py=/usr/bin/python3

missing=()
$py -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
$py -c 'import mido' 2>/dev/null || missing+=(python3-mido)
for t in sox espeak-ng fluidsynth; do command -v $t >/dev/null 2>&1 || missing+=("$t"); done
[ -f "${SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}" ] || missing+=(fluid-soundfont-gm)
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: the item scripts need ${missing[*]} (scripts/deps.sh installs them)"
    exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for run in a b; do
    for rate in 32000 44100 48000; do
        for ch in 1 2; do
            $py "$here/synth_items.py" --rate $rate --channels $ch --seconds 0.3 "$tmp/$run/synth-$rate-$ch"
        done
    done
    $py "$here/sampled_items.py" --rate 32000 --seconds 0.5 "$tmp/$run/sampled-32000-2"
done

$py - "$tmp" <<'EOF'
import os, sys, wave
root = sys.argv[1]
failures = []
checked = 0
for d in sorted(os.listdir(os.path.join(root, "a"))):
    kind, rate, channels = d.split("-")
    names = sorted(os.listdir(os.path.join(root, "a", d)))
    seconds = 0.3 if kind == "synth" else 0.5
    expected = {"synth": 11 if channels == "2" else 9, "sampled": 8}[kind]
    if len(names) != expected:
        failures.append(f"{d}: {len(names)} items, expected {expected}")
    for n in names:
        a, b = (os.path.join(root, r, d, n) for r in ("a", "b"))
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() != fb.read():
                failures.append(f"{d}/{n}: two runs differ")
        with wave.open(a) as w:
            got = (w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())
            frames = w.readframes(w.getnframes())
        want = (int(rate), int(channels), 2, round(seconds * int(rate)))
        if got != want:
            failures.append(f"{d}/{n}: rate, channels, bytes, frames {got}, expected {want}")
        if frames.count(0) == len(frames):
            failures.append(f"{d}/{n}: silent")
        checked += 1
for f in failures:
    print("FAILED:", f)
print(f"item scripts: {checked} items checked, {len(failures)} faults")
sys.exit(1 if failures else 0)
EOF
