#!/usr/bin/python3
"""Synthesises the classic hard cases of a perceptual audio coder as 16-bit WAV files.

    synth_items.py [--rate HZ] [--channels 1|2] [--seconds S] [--seed N] OUTDIR

Each item is made at the rate asked for (32000, 44100 or 48000 Hz), not resampled, and is
peak-normalised to -1 dBFS. The output is fixed by the seed: every random choice comes from one
generator per item seeded from (seed, item), and the 16-bit rounding uses its own seeded
triangular dither. Mono runs make the items that have a mono form (the stereo-image items are
stereo only). Speech needs espeak-ng; sox resamples its 22.05 kHz output.

Items:
  castanets      12 ms noise bursts, 1.5-19 kHz, in a rhythm; the right channel 0.4 ms late
  transients     clicks, snare-like hits and a rim shot, each after silence (pre-echo)
  glockenspiel   partials at 1, 2.76 and 5.40 x f0, 0.5 ms attacks, C6-C7, panned notes
  harpsichord    plucked strings: bright, quickly decaying harmonics, a short click
  vibrato        a pure tone at 1 kHz with a slow (1.5 Hz, +-0.6 %) vibrato
  speech         espeak-ng, a male voice
  applause       dense claps, independent in the two channels
  bass           a bass line of band-limited saw notes with a closing filter
  trumpet        a harmonic tone whose brightness follows its loudness, with vibrato
  delays         the same sources with inter-channel delays of -1.5 to +1.5 ms (stereo only)
  wide           decorrelated noise pad, hard-panned notes and an anti-phase tone (stereo only)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import wave
import zlib

import numpy as np

RATES = (32000, 44100, 48000)
STEREO_ONLY = ("delays", "wide")


def midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def band_noise(rng, n, rate, lo, hi):
    """White noise limited to lo..hi Hz (hi clipped below half the rate) by zeroing FFT bins."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / rate)
    spectrum[(f < lo) | (f > min(hi, 0.47 * rate))] = 0.0
    return np.fft.irfft(spectrum, n)


def place(out, start, sound, gain=1.0):
    """Adds sound into out from sample start, cut at the end of out."""
    if start >= len(out):
        return
    end = min(len(out), start + len(sound))
    out[start:end] += gain * sound[: end - start]


def attack_env(n, rate, attack_s, decay_s):
    t = np.arange(n) / rate
    return np.minimum(t / attack_s, 1.0) * np.exp(-t / decay_s)


def harmonic_note(rate, f0, dur, amps, decays, attack_s, inharm=0.0, phases=None):
    """A sum of partials k*f0 (stretched by inharm) with their own amplitudes and decay times."""
    n = int(dur * rate)
    t = np.arange(n) / rate
    out = np.zeros(n)
    for k, (a, d) in enumerate(zip(amps, decays), start=1):
        f = k * f0 * np.sqrt(1.0 + inharm * k * k)
        if f >= 0.45 * rate:
            break
        ph = 0.0 if phases is None else phases[k - 1]
        out += a * np.exp(-t / d) * np.sin(2 * np.pi * f * t + ph)
    return out * np.minimum(t / attack_s, 1.0)


def pan(mono, position):
    """Constant-power pan: position -1 (left) .. +1 (right)."""
    angle = (position + 1.0) * np.pi / 4.0
    return np.stack([np.cos(angle) * mono, np.sin(angle) * mono], axis=1)


def delayed(mono, rate, delay_s):
    """Two channels, the right delayed by delay_s (negative: the left is late), by a fractional
    delay in the frequency domain."""
    n = len(mono)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    spectrum = np.fft.rfft(mono)
    late = np.fft.irfft(spectrum * np.exp(-2j * np.pi * f * abs(delay_s)), n)
    return np.stack([mono, late] if delay_s >= 0 else [late, mono], axis=1)


def castanets(rng, rate, n):
    out = np.zeros(n)
    burst_n = int(0.012 * rate)
    t = rng.uniform(0.02, 0.05)
    while t < n / rate:
        burst = band_noise(rng, burst_n, rate, 1500.0, 19000.0)
        burst *= attack_env(burst_n, rate, 0.0002, 0.0025)
        place(out, int(t * rate), burst, rng.uniform(0.5, 1.0))
        # a roll of quick strokes, then a pause
        t += rng.choice([0.06, 0.09, 0.12, 0.25, 0.4], p=[0.3, 0.25, 0.2, 0.15, 0.1])
    return delayed(out, rate, 0.0004)


def transients(rng, rate, n):
    out = np.zeros((n, 2))
    t = 0.15
    kinds = ("click", "snare", "rim")
    i = 0
    while t < n / rate - 0.05:
        kind = kinds[i % 3]
        i += 1
        if kind == "click":
            m = int(0.004 * rate)
            s = np.zeros(m)
            s[0] = 1.0
            s = np.convolve(s, np.exp(-np.arange(m) / (0.0003 * rate)))[:m]
        elif kind == "snare":
            m = int(0.15 * rate)
            s = band_noise(rng, m, rate, 200.0, 16000.0) * attack_env(m, rate, 0.0002, 0.04)
            s += 0.8 * np.sin(2 * np.pi * 190.0 * np.arange(m) / rate) * attack_env(m, rate, 0.0002, 0.03)
        else:
            m = int(0.05 * rate)
            s = band_noise(rng, m, rate, 1000.0, 12000.0) * attack_env(m, rate, 0.0001, 0.006)
            s += np.sin(2 * np.pi * 1700.0 * np.arange(m) / rate) * attack_env(m, rate, 0.0001, 0.01)
        s /= np.max(np.abs(s))
        st = pan(s, rng.uniform(-0.6, 0.6))
        start = int(t * rate)
        end = min(n, start + len(st))
        out[start:end] += st[: end - start]
        t += rng.uniform(0.3, 0.6)
    return out


def glockenspiel(rng, rate, n):
    out = np.zeros((n, 2))
    scale = [84, 86, 88, 89, 91, 93, 95, 96]  # C6..C7
    t = 0.05
    while t < n / rate:
        f0 = midi_hz(scale[rng.integers(len(scale))])
        m = int(2.0 * rate)
        tt = np.arange(m) / rate
        note = np.zeros(m)
        for ratio, a, d in ((1.0, 1.0, 0.9), (2.76, 0.5, 0.35), (5.40, 0.3, 0.12)):
            if ratio * f0 < 0.45 * rate:
                note += a * np.exp(-tt / d) * np.sin(2 * np.pi * ratio * f0 * tt)
        note *= np.minimum(tt / 0.0005, 1.0)
        st = pan(note, rng.uniform(-0.7, 0.7))
        start = int(t * rate)
        end = min(n, start + m)
        out[start:end] += rng.uniform(0.6, 1.0) * st[: end - start]
        t += rng.choice([0.125, 0.25, 0.375, 0.5])
    return out


def harpsichord(rng, rate, n):
    out = np.zeros((n, 2))
    chords = [[48, 52, 55, 60, 64, 67], [45, 48, 52, 57, 60, 64], [41, 45, 48, 53, 57, 60], [43, 47, 50, 55, 59, 62]]
    t = 0.02
    step = 0.11
    c = 0
    while t < n / rate:
        for note in chords[c % len(chords)] + chords[c % len(chords)][-2:0:-1]:
            if t >= n / rate:
                break
            f0 = midi_hz(note)
            ks = np.arange(1, 61)
            pluck = np.abs(np.sin(np.pi * ks * 0.13))  # plucked near the end: bright
            amps = pluck / ks ** 0.7
            decays = 1.6 / (1.0 + 0.08 * ks * f0 / 100.0)
            phases = rng.uniform(0, 2 * np.pi, len(ks))
            s = harmonic_note(rate, f0, 1.2, amps, decays, 0.0008, inharm=1e-5, phases=phases)
            m = len(s)
            click = band_noise(rng, m, rate, 2000.0, 16000.0) * attack_env(m, rate, 0.0001, 0.002)
            s = s / np.max(np.abs(s)) + 0.3 * click
            st = pan(s, -0.5 + (note - 41) / 26.0)
            start = int(t * rate)
            end = min(n, start + m)
            out[start:end] += 0.5 * st[: end - start]
            t += step
        c += 1
    return out


def vibrato(rng, rate, n):
    t = np.arange(n) / rate
    f = 1000.0 * (1.0 + 0.006 * np.sin(2 * np.pi * 1.5 * t + rng.uniform(0, 2 * np.pi)))
    phase = 2 * np.pi * np.cumsum(f) / rate
    s = np.sin(phase) * np.minimum(t / 0.05, 1.0)
    return np.stack([s, s], axis=1)


def speech(rng, rate, n):
    espeak = shutil.which("espeak-ng")
    sox = shutil.which("sox")
    if not espeak or not sox:
        sys.exit("synth_items.py: the speech item needs espeak-ng and sox")
    text = ("The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, "
            "and the shells she sells are surely seashells. Peter Piper picked a peck of pickled peppers.")
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "speech.wav")
        res = os.path.join(tmp, "speech.f32")
        subprocess.run([espeak, "-v", "en-us", "-s", "150", "-w", raw, text], check=True)
        subprocess.run([sox, raw, "-t", "f32", "-c", "1", res, "rate", "-v", str(rate)], check=True)
        s = np.fromfile(res, dtype="<f4").astype(np.float64)
    s = np.concatenate([np.zeros(int(0.05 * rate)), s])
    s = np.resize(s, n) if len(s) < n else s[:n]
    return np.stack([s, s], axis=1)


def applause(rng, rate, n):
    out = np.zeros((n, 2))
    clap_n = int(0.03 * rate)
    for ch in range(2):
        count = int(180 * n / rate)
        for start in rng.integers(0, n, count):
            clap = band_noise(rng, clap_n, rate, 600.0, 9000.0) * attack_env(clap_n, rate, 0.0003, 0.006)
            seg = out[start:start + clap_n, ch]
            seg += rng.uniform(0.2, 1.0) * clap[: len(seg)]
    return out


def bass(rng, rate, n):
    out = np.zeros(n)
    line = [28, 28, 40, 28, 31, 33, 35, 36]  # E1 ...
    t = 0.0
    i = 0
    while t < n / rate:
        f0 = midi_hz(line[i % len(line)])
        i += 1
        dur = 0.25
        m = int(dur * rate)
        tt = np.arange(m) / rate
        s = np.zeros(m)
        cutoff = 2500.0 * np.exp(-tt / 0.08) + 200.0
        for k in range(1, 80):
            if k * f0 >= 0.45 * rate:
                break
            s += (1.0 / k) * np.sin(2 * np.pi * k * f0 * tt) / (1.0 + (k * f0 / cutoff) ** 4)
        s *= np.minimum(tt / 0.003, 1.0) * np.minimum((dur - tt) / 0.01, 1.0)
        place(out, int(t * rate), s, rng.uniform(0.8, 1.0))
        t += dur
    return np.stack([out, out], axis=1)


def trumpet(rng, rate, n):
    out = np.zeros(n)
    melody = [(67, 0.5), (72, 0.5), (76, 0.75), (74, 0.25), (72, 0.5), (79, 1.0), (77, 0.5), (76, 0.5)]
    t = 0.05
    i = 0
    while t < n / rate:
        note, dur = melody[i % len(melody)]
        i += 1
        f0 = midi_hz(note)
        m = int(dur * rate)
        tt = np.arange(m) / rate
        loud = np.minimum(tt / 0.03, 1.0) * np.minimum((dur - tt) / 0.04, 1.0).clip(0.0, 1.0)
        vib = 1.0 + 0.004 * np.sin(2 * np.pi * 5.5 * tt) * np.minimum(tt / 0.3, 1.0)
        phase = 2 * np.pi * f0 * np.cumsum(vib) / rate
        s = np.zeros(m)
        for k in range(1, 40):
            if k * f0 >= 0.45 * rate:
                break
            # brass: the upper harmonics grow faster than the fundamental as the tone swells;
            # above the bell's formant (about 1.5 kHz) they fall by 12 dB an octave
            s += (loud ** (1.0 + 0.35 * k)) * np.sin(k * phase) / (k ** 0.6 * (1.0 + (k * f0 / 1500.0) ** 2))
        place(out, int(t * rate), s)
        t += dur
    return pan(out, 0.2)


def delays_item(rng, rate, n):
    out = np.zeros((n, 2))
    for delay_ms, src in ((-1.5, "castanets"), (0.6, "pluck"), (1.5, "noise")):
        s = np.zeros(n)
        if src == "castanets":
            burst_n = int(0.012 * rate)
            for start in np.arange(0.1, n / rate, 0.35):
                b = band_noise(rng, burst_n, rate, 1500.0, 19000.0) * attack_env(burst_n, rate, 0.0002, 0.0025)
                place(s, int(start * rate), b)
        elif src == "pluck":
            for j, start in enumerate(np.arange(0.0, n / rate, 0.5)):
                note = harmonic_note(rate, midi_hz([60, 64, 67, 72][j % 4]), 0.9, 1.0 / np.arange(1, 30),
                                     0.5 / np.arange(1, 30) ** 0.5, 0.001)
                place(s, int(start * rate), note, 0.3)
        else:
            s = 0.05 * band_noise(rng, n, rate, 300.0, 6000.0)
        out += delayed(s, rate, delay_ms / 1000.0)
    return out


def wide(rng, rate, n):
    t = np.arange(n) / rate
    pad = np.stack([band_noise(rng, n, rate, 100.0, 12000.0), band_noise(rng, n, rate, 100.0, 12000.0)], axis=1)
    pad *= 0.05 / np.std(pad)
    out = pad
    for j, start in enumerate(np.arange(0.0, n / rate, 0.3)):
        note = harmonic_note(rate, midi_hz([72, 76, 79, 83, 84][j % 5]), 0.6, [1.0, 0.4, 0.2], [0.3, 0.15, 0.08], 0.001)
        st = pan(note, -1.0 if j % 2 == 0 else 1.0)
        s0 = int(start * rate)
        e0 = min(n, s0 + len(st))
        out[s0:e0] += 0.4 * st[: e0 - s0]
    anti = 0.15 * np.sin(2 * np.pi * 440.0 * t) * np.minimum(t / 0.05, 1.0)
    out[:, 0] += anti
    out[:, 1] -= anti
    return out


ITEMS = {
    "castanets": castanets, "transients": transients, "glockenspiel": glockenspiel, "harpsichord": harpsichord,
    "vibrato": vibrato, "speech": speech, "applause": applause, "bass": bass, "trumpet": trumpet,
    "delays": delays_item, "wide": wide,
}


def write_wav(path, signal, rate, rng):
    """Peak-normalises to -1 dBFS and writes 16-bit PCM with triangular dither."""
    peak = np.max(np.abs(signal))
    if peak > 0:
        signal = signal * (10 ** (-1 / 20) / peak)
    q = np.round(signal * 32767.0 + rng.uniform(-0.5, 0.5, signal.shape) + rng.uniform(-0.5, 0.5, signal.shape))
    q = np.clip(q, -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(signal.shape[1] if signal.ndim == 2 else 1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(q.tobytes())


def main():
    ap = argparse.ArgumentParser(description="Synthesises critical items for lossy coders as 16-bit WAV.")
    ap.add_argument("outdir")
    ap.add_argument("--rate", type=int, default=48000, choices=RATES)
    ap.add_argument("--channels", type=int, default=2, choices=(1, 2))
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--seed", type=int, default=26)
    ap.add_argument("--items", default=",".join(ITEMS), help="comma-separated subset of: " + ", ".join(ITEMS))
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    n = int(round(args.seconds * args.rate))
    for name in args.items.split(","):
        if name not in ITEMS:
            sys.exit(f"synth_items.py: no item '{name}'")
        if args.channels == 1 and name in STEREO_ONLY:
            continue
        # One generator per item, so that an item does not change when another does.
        rng = np.random.default_rng([args.seed, zlib.crc32(name.encode())])
        signal = ITEMS[name](rng, args.rate, n)
        if args.channels == 1:
            signal = signal[:, :1]
        write_wav(os.path.join(args.outdir, name + ".wav"), signal, args.rate, rng)


if __name__ == "__main__":
    main()
