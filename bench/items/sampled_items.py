#!/usr/bin/python3
"""Writes short scores as MIDI files and renders them with fluidsynth through a General MIDI
bank into 16-bit stereo WAV files.

    sampled_items.py [--rate HZ] [--seconds S] [--seed N] [--scores-only] OUTDIR

The scores are written with mido; each item's velocities and small timing choices come from a
generator seeded from (seed, item), so the MIDI files are fixed by the seed. fluidsynth renders
them (faster than real time, reverb and chorus on, as a listener would hear the bank) at the
rate asked for; sox cuts each render to S seconds, peak-normalises it to -1 dBFS and writes
16-bit PCM (dither seeded, so repeatable). The bank is Debian's fluid-soundfont-gm
(SOUNDFONT overrides it). With --scores-only only the .mid files are written.

Items: glockenspiel, harpsichord, castanets (castanets and hand claps), trumpet, organ, piano,
ensemble (strings, brass, flute, pizzicato and harp spread across the stereo image), steeldrums
(steel drums over a bass line).
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import zlib

import mido

SOUNDFONT = os.environ.get("SOUNDFONT", "/usr/share/sounds/sf2/FluidR3_GM.sf2")
TICKS = 480  # per quarter note
TEMPO_BPM = 120
DRUMS = 9  # the General MIDI percussion channel (10, counted from 1)

# General MIDI programs (counted from 0) and percussion keys.
PIANO, HARPSICHORD, GLOCKENSPIEL, CHURCH_ORGAN = 0, 6, 9, 19
FINGER_BASS, STRINGS, PIZZICATO, HARP, TRUMPET, BRASS, FLUTE, STEEL_DRUMS = 33, 48, 45, 46, 56, 61, 73, 114
HAND_CLAP, CASTANETS = 39, 85


class Score:
    """Notes on channels, gathered as (tick, message) pairs and written as one track."""

    def __init__(self, rng):
        self.rng = rng
        self.events = []

    def program(self, channel, program, pan=64):
        self.events.append((0, mido.Message("program_change", channel=channel, program=program)))
        self.events.append((0, mido.Message("control_change", channel=channel, control=10, value=pan)))

    def note(self, channel, key, start_beats, length_beats, velocity=96, spread=8):
        on = int(start_beats * TICKS)
        off = on + max(1, int(length_beats * TICKS))
        vel = max(1, min(127, velocity + self.rng.randint(-spread, spread)))
        self.events.append((on, mido.Message("note_on", channel=channel, note=key, velocity=vel)))
        self.events.append((off, mido.Message("note_off", channel=channel, note=key, velocity=0)))

    def save(self, path):
        track = mido.MidiTrack()
        track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(TEMPO_BPM), time=0))
        now = 0
        # note_off before note_on at the same tick, so repeated keys sound again
        for tick, msg in sorted(self.events, key=lambda e: (e[0], e[1].type != "note_off")):
            track.append(msg.copy(time=tick - now))
            now = tick
        f = mido.MidiFile(ticks_per_beat=TICKS)
        f.tracks.append(track)
        f.save(path)


def glockenspiel(s, beats):
    s.program(0, GLOCKENSPIEL)
    melody = [84, 88, 91, 96, 91, 88, 86, 89, 93, 95, 93, 89]
    for i in range(int(beats * 2)):
        s.note(0, melody[i % len(melody)], i * 0.5, 0.45, 100)


def harpsichord(s, beats):
    s.program(0, HARPSICHORD)
    chords = [[48, 55, 64, 67, 72], [45, 52, 60, 64, 69], [41, 48, 57, 60, 65], [43, 50, 59, 62, 67]]
    step = 0.25
    for i in range(int(beats / step)):
        chord = chords[(i // 8) % len(chords)]
        s.note(0, chord[i % len(chord)], i * step, 0.5, 90)


def castanets(s, beats):
    s.program(DRUMS, 0)
    pattern = [0.0, 0.25, 0.375, 0.5, 1.0, 1.125, 1.25, 1.5, 1.75]
    for bar in range(int(beats / 2) + 1):
        for p in pattern:
            if bar * 2 + p < beats:
                s.note(DRUMS, CASTANETS, bar * 2 + p, 0.1, 110)
        for p in (0.5, 1.5):
            if bar * 2 + p < beats:
                s.note(DRUMS, HAND_CLAP, bar * 2 + p + s.rng.uniform(0.0, 0.02), 0.1, 100)


def trumpet(s, beats):
    s.program(0, TRUMPET)
    melody = [(67, 1), (72, 1), (76, 1.5), (74, 0.5), (72, 1), (79, 2), (77, 1), (76, 1)]
    t = 0.0
    i = 0
    while t < beats:
        key, length = melody[i % len(melody)]
        s.note(0, key, t, length * 0.95, 100)
        t += length
        i += 1


def organ(s, beats):
    s.program(0, CHURCH_ORGAN)
    chords = [[36, 48, 55, 60, 64], [41, 53, 57, 60, 65], [43, 50, 55, 59, 62], [36, 48, 55, 60, 64]]
    for i in range(int(beats / 2) + 1):
        for key in chords[i % len(chords)]:
            s.note(0, key, i * 2, 1.95, 100, spread=0)


def piano(s, beats):
    s.program(0, PIANO)
    left = [36, 43, 48, 52, 55, 52, 48, 43]
    right = [72, 76, 79, 84, 83, 79, 74, 71]
    for i in range(int(beats * 2)):
        s.note(0, left[i % len(left)], i * 0.5, 0.5, 80)
        if i % 2 == 0:
            s.note(0, right[(i // 2) % len(right)], i * 0.5, 0.9, 100)


def ensemble(s, beats):
    # strings hard left, brass hard right, flute in the centre, pizzicato and harp half out
    for ch, program, pan in ((0, STRINGS, 0), (1, BRASS, 127), (2, FLUTE, 64), (3, PIZZICATO, 20), (4, HARP, 107)):
        s.program(ch, program, pan)
    chords = [[48, 55, 64], [45, 52, 60], [41, 48, 57], [43, 50, 59]]
    for i in range(int(beats / 2) + 1):
        for key in chords[i % len(chords)]:
            s.note(0, key, i * 2, 2.0, 80)
            s.note(1, key + 12, i * 2 + 1, 0.9, 85)
    tune = [79, 81, 83, 84, 83, 81, 79, 76]
    for i in range(int(beats)):
        s.note(2, tune[i % len(tune)], i, 0.9, 90)
        s.note(3, tune[(i + 3) % len(tune)] - 24, i + 0.5, 0.3, 95)
        s.note(4, tune[(i + 5) % len(tune)] - 12, i + 0.25, 0.5, 90)


def steeldrums(s, beats):
    s.program(0, STEEL_DRUMS, 80)
    s.program(1, FINGER_BASS, 54)
    tune = [72, 76, 79, 76, 74, 77, 81, 77]
    for i in range(int(beats * 2)):
        s.note(0, tune[i % len(tune)], i * 0.5, 0.4, 105)
    line = [36, 36, 43, 36, 41, 41, 43, 38]
    for i in range(int(beats)):
        s.note(1, line[i % len(line)], i, 0.9, 110)


ITEMS = {
    "glockenspiel": glockenspiel, "harpsichord": harpsichord, "castanets": castanets, "trumpet": trumpet,
    "organ": organ, "piano": piano, "ensemble": ensemble, "steeldrums": steeldrums,
}


def main():
    ap = argparse.ArgumentParser(description="Renders General MIDI scores into 16-bit stereo WAV.")
    ap.add_argument("outdir")
    ap.add_argument("--rate", type=int, default=48000, choices=(32000, 44100, 48000))
    ap.add_argument("--seconds", type=float, default=6.0)
    ap.add_argument("--seed", type=int, default=26)
    ap.add_argument("--scores-only", action="store_true", help="write the .mid files only")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    beats = args.seconds * TEMPO_BPM / 60.0
    tools = {t: shutil.which(t) for t in ("fluidsynth", "sox")}
    if not args.scores_only:
        missing = [t for t, p in tools.items() if not p] + ([] if os.path.exists(SOUNDFONT) else [SOUNDFONT])
        if missing:
            sys.exit("sampled_items.py: rendering needs " + ", ".join(missing))
    for name, write in ITEMS.items():
        score = Score(random.Random(args.seed * 1000003 + zlib.crc32(name.encode())))
        write(score, beats)
        mid = os.path.join(args.outdir, name + ".mid")
        score.save(mid)
        if args.scores_only:
            continue
        raw = os.path.join(args.outdir, name + ".render.wav")
        subprocess.run([tools["fluidsynth"], "-q", "-n", "-i", "-r", str(args.rate), "-g", "0.5", "-O", "float",
                        "-T", "wav", "-F", raw, SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([tools["sox"], "-R", "-V1", raw, "-b", "16", os.path.join(args.outdir, name + ".wav"),
                        "trim", "0", str(args.seconds), "gain", "-n", "-1"], check=True)
        os.remove(raw)
        os.remove(mid)


if __name__ == "__main__":
    main()
