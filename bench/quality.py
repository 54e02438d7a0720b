#!/usr/bin/python3
"""The body of bench/quality.sh: builds the five sets of items, encodes each with lyraenc and
its peers, grades every stream with lyraenc-compare and prints the tables (markdown).

    quality.py --lyraenc PATH --compare PATH [--quick] [--jobs N] [--work DIR]

Sets, each reported on its own:
  tuning      excerpts of singularity-music, the only set anyone tunes on;
  validation  excerpts of wesnoth-1.16-music (orchestral) and warzone2100-music (electronic),
              read only to accept or reject a change;
  held-out    excerpts of the music of supertux-data, read only for a closing note;
  synthetic   the items of items/synth_items.py, made at 32, 44.1 and 48 kHz, stereo and mono;
  sampled     the scores of items/sampled_items.py rendered by fluidsynth (General MIDI bank).

Every item is a 16-bit WAV at its own rate, the input of every encoder and the meter's reference.
The meter reads the decoded stream (libmpg123, float) and the reference, aligns them and
resamples both to 48 kHz in floating point; nothing is rounded to 16 bits after resampling.
Each encoder setting's delay is measured once per rate, channel count and bitrate on pink noise
and handed to the meter (--lag), since cross-correlation is ambiguous on periodic items such as
a steady tone. Peer grades are cached by input, command, peer version and meter binary.
"""

import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STEREO_RATES = (96, 128, 192, 256, 384)
MONO_RATES = (64, 96, 128, 192)

# (set, package, music folder, excerpts)
MUSIC = (
    ("tuning", "singularity-music", "/usr/share/games/singularity/music", 13),
    ("validation", "wesnoth-1.16-music", "/usr/share/games/wesnoth/1.16/data/core/music", 12),
    ("validation", "warzone2100-music", "/usr/share/games/warzone2100/music", 12),
    ("held-out", "supertux-data", "/usr/share/games/supertux2/music", 14),
)
SETS = ("tuning", "validation", "held-out", "synthetic", "sampled")
ABOUT = {
    "tuning": "singularity-music: the only set anyone tunes on",
    "validation": "wesnoth-1.16-music (orchestral) and warzone2100-music (electronic): read only to accept or "
                  "reject a change",
    "held-out": "the music of supertux-data: read only for a closing note, never while deciding",
    "synthetic": "bench/items/synth_items.py: critical items made at each rate",
    "sampled": "bench/items/sampled_items.py: General MIDI scores rendered by fluidsynth with fluid-soundfont-gm",
}
# (channels, rate) per kind of set
MUSIC_CONFIGS = ((2, 44100), (2, 48000), (1, 44100))
SYNTH_CONFIGS = ((2, 32000), (2, 44100), (2, 48000), (1, 32000), (1, 44100), (1, 48000))
SAMPLED_CONFIGS = ((2, 44100), (2, 48000), (1, 44100))
QUICK_CONFIGS = ((2, 44100),)
QUICK_BITRATES = (96, 192)
# --half-rates: the MPEG-2 half rates instead, every set at these configurations
HALF_CONFIGS = ((2, 24000), (1, 22050), (1, 16000))
HALF_STEREO_RATES = (64, 96, 128, 160)
HALF_MONO_RATES = (32, 48, 64)
DEFAULT = "lyraenc"
# the lengths and seed of the items whose hashes bench/items/items.sha256 records
SYNTH_SECONDS, SAMPLED_SECONDS, SEED = 5.0, 6.0, 26


def note(text):
    print(text, file=sys.stderr, flush=True)


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, **kw)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def config_name(channels, rate):
    return f"{'stereo' if channels == 2 else 'mono'}, {rate / 1000:g} kHz"


def config_dir(channels, rate):
    return f"{'s' if channels == 2 else 'm'}{rate}"


# ---- items ----------------------------------------------------------------------------------

def duration(path):
    out = run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
              capture_output=True, text=True).stdout
    try:
        return float(out.strip())
    except ValueError:
        return 0.0


def pick_tracks(pool, folder, count, seconds):
    """count tracks spread evenly over the sorted list of those long enough for an excerpt."""
    tracks = sorted(os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
                    if f.endswith((".ogg", ".opus", ".flac")))
    long_enough = [(t, d) for t, d in zip(tracks, pool.map(duration, tracks)) if d >= 3 * seconds]
    if len(long_enough) <= count:
        return long_enough
    return [long_enough[(i * len(long_enough)) // count] for i in range(count)]


def convert(src, dst, channels, rate):
    """16-bit WAV at rate with channels, repeatably dithered (sox -R)."""
    argv = ["sox", "-R", "-V1", src, "-b", "16", dst]
    if channels == 1:
        argv += ["channels", "1"]
    argv += ["rate", "-v", str(rate)]
    run(argv)


def excerpt(work, set_name, stem, track, start, seconds, configs):
    """One excerpt decoded by ffmpeg to float, then converted by sox to each configuration."""
    raw = os.path.join(work, "raw", stem + ".wav")
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", f"{start:.3f}", "-t", str(seconds),
         "-i", track, "-c:a", "pcm_f32le", raw])
    outs = {}
    for channels, rate in configs:
        outs[(channels, rate)] = os.path.join(work, "items", set_name, config_dir(channels, rate), stem + ".wav")
        convert(raw, outs[(channels, rate)], channels, rate)
    return outs


def music_items(pool, work, sets, configs, excerpts_per_package, seconds):
    """{set: {config: [paths]}} of the music excerpts, each cut from the middle of a track
    (at most 60 s in)."""
    todo = []
    for set_name, package, folder, count in MUSIC:
        if set_name not in sets:
            continue
        if not os.path.isdir(folder):
            note(f"skipped {package}: {folder} is missing")
            continue
        for channels, rate in configs:
            os.makedirs(os.path.join(work, "items", set_name, config_dir(channels, rate)), exist_ok=True)
        tracks = pick_tracks(pool, folder, min(count, excerpts_per_package or count), seconds)
        for k, (track, length) in enumerate(tracks):
            start = max(0.0, min(60.0, length / 2 - seconds / 2))
            stem = f"{package.split('-')[0]}-{k + 1:02d}"
            note(f"{set_name}: {stem} = {os.path.relpath(track, folder)} from {start:.0f} s")
            todo.append((set_name, stem, track, start))
    os.makedirs(os.path.join(work, "raw"), exist_ok=True)
    made = pool.map(lambda t: excerpt(work, *t[:2], t[2], t[3], seconds, configs), todo)
    items = {}
    for (set_name, *_), outs in zip(todo, made):
        for config, path in outs.items():
            items.setdefault(set_name, {}).setdefault(config, []).append(path)
    return items


def script_items(pool, work, set_name, configs, seconds, seed):
    """{config: [paths]} of the items a script makes; stereo configurations first, since the
    mono sampled items are mixed down from the stereo ones."""
    stereo = [c for c in configs if c[0] == 2]
    mono = [c for c in configs if c[0] == 1]
    made = dict(zip(stereo, pool.map(lambda c: script_config(work, set_name, c, seconds, seed), stereo)))
    made.update(zip(mono, pool.map(lambda c: script_config(work, set_name, c, seconds, seed), mono)))
    return {c: made[c] for c in configs}


def script_config(work, set_name, config, seconds, seed):
    channels, rate = config
    d = os.path.join(work, "items", set_name, config_dir(channels, rate))
    shutil.rmtree(d, ignore_errors=True)
    if set_name == "synthetic":
        run([sys.executable, os.path.join(HERE, "items", "synth_items.py"), "--rate", str(rate), "--channels",
             str(channels), "--seconds", str(seconds), "--seed", str(seed), d])
    elif channels == 2:
        run([sys.executable, os.path.join(HERE, "items", "sampled_items.py"), "--rate", str(rate), "--seconds",
             str(seconds), "--seed", str(seed), d])
    else:
        # mono: the stereo render at this rate, mixed down
        stereo = os.path.join(work, "items", set_name, config_dir(2, rate))
        if not os.path.isdir(stereo):
            run([sys.executable, os.path.join(HERE, "items", "sampled_items.py"), "--rate", str(rate),
                 "--seconds", str(seconds), "--seed", str(seed), stereo])
        os.makedirs(d)
        for f in sorted(os.listdir(stereo)):
            run(["sox", "-R", "-V1", os.path.join(stereo, f), "-b", "16", os.path.join(d, f), "channels", "1"])
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".wav"))


def check_manifest(items, manifest, write):
    """Compares the script-made items with the committed hashes: a change of the item scripts
    (or of the tools they call) shows here, so that grades of old and new items are not mixed."""
    lines = {}
    for set_name in ("synthetic", "sampled"):
        for config, paths in sorted(items.get(set_name, {}).items()):
            for p in paths:
                lines[f"{set_name}/{config_dir(*config)}/{os.path.basename(p)}"] = sha256(p)
    if write:
        with open(manifest, "w") as f:
            f.writelines(f"{h}  {k}\n" for k, h in sorted(lines.items()))
        return f"wrote {len(lines)} item hashes to {manifest}"
    try:
        with open(manifest) as f:
            known = dict(reversed(line.split()) for line in f if line.strip())
    except OSError:
        return f"no manifest {manifest}: the items are not checked"
    differ = sorted(k for k, h in lines.items() if k in known and known[k] != h)
    unknown = sorted(k for k in lines if k not in known)
    if differ:
        return (f"WARNING: {len(differ)} item(s) differ from the committed ones ({', '.join(differ[:6])}"
                f"{', ...' if len(differ) > 6 else ''}): these grades are not comparable with earlier runs")
    if unknown:
        return f"items: {len(lines) - len(unknown)} match the committed hashes, {len(unknown)} are not listed"
    return f"items: all {len(lines)} match the committed hashes ({os.path.relpath(manifest, HERE)})"


# ---- encoders -------------------------------------------------------------------------------

def settings(lyraenc, extra):
    """(name, argv template, is peer). {b} bitrate in kbit/s, {i} input, {o} output."""
    out = [(DEFAULT, [lyraenc, "-q", "-b", "{b}", "{i}", "{o}"], False)]
    for opts in extra:
        out.append((f"lyraenc {opts}", [lyraenc, "-q", *opts.split(), "-b", "{b}", "{i}", "{o}"], False))
    for opts in ("", "-m j", "-P 1", "-P 2 -m j"):
        out.append((f"twolame {opts}".strip(), ["twolame", "--quiet", *opts.split(), "-b", "{b}", "{i}", "{o}"], True))
    out.append(("ffmpeg -c:a mp2", ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", "{i}", "-c:a", "mp2",
                                    "-b:a", "{b}k", "{o}"], True))
    return out


def applies(setting, channels):
    # a stereo mode asked of a mono input changes nothing: twolame encodes mono either way
    return not (channels == 1 and "-m" in setting[1])


def version(tool):
    argv = [tool, "--help"] if tool == "twolame" else [tool, "-version"]
    p = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    lines = [line for line in (p.stdout + p.stderr).splitlines() if "version" in line.lower()]
    return lines[0].strip() if lines else "unknown"


def encode(setting, bitrate, src, dst):
    argv = [a.replace("{b}", str(bitrate)).replace("{i}", src).replace("{o}", dst) for a in setting[1]]
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p.returncode == 0 and os.path.exists(dst) and os.path.getsize(dst) > 0


def grade(compare, ref, coded, lag=None):
    argv = [compare, "--json"] + ([] if lag is None else ["--lag", str(lag)]) + [ref, coded]
    p = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        return None
    return json.loads(p.stdout)


def probe_path(work, channels, rate):
    return os.path.join(work, "probe", f"{config_dir(channels, rate)}.wav")


def make_probe(work, channels, rate):
    probe = probe_path(work, channels, rate)
    os.makedirs(os.path.dirname(probe), exist_ok=True)
    run(["sox", "-R", "-V1", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", probe, "synth", "3",
         "pinknoise", "gain", "-n", "-6"])


def measure_lag(work, compare, setting, channels, rate, bitrate):
    """The setting's delay in samples, from an encode of 3 s of pink noise; None if refused."""
    probe = probe_path(work, channels, rate)
    out = os.path.join(work, "probe", f"{hashlib.sha1(repr((setting[0], channels, rate, bitrate)).encode()).hexdigest()}.mp2")
    if not encode(setting, bitrate, probe, out):
        return None
    result = grade(compare, probe, out)
    os.remove(out)
    return None if result is None else result["lag_samples"]


# ---- statistics -----------------------------------------------------------------------------

T975 = (12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228, 2.201, 2.179, 2.160, 2.145,
        2.131, 2.120, 2.110, 2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048,
        2.045, 2.042)


def t975(df):
    """The 97.5 % point of Student's t with df degrees of freedom (a table to 30, then the
    Cornish-Fisher expansion, within 0.001 there)."""
    if df <= len(T975):
        return T975[df - 1]
    z = 1.959964
    return z + (z ** 3 + z) / (4 * df) + (5 * z ** 5 + 16 * z ** 3 + 3 * z) / (96 * df * df)


def paired(a, b):
    """Mean of a - b over the items both have, and its 95 % confidence interval (t)."""
    d = [a[k] - b[k] for k in a if k in b]
    if not d:
        return None
    m = statistics.fmean(d)
    if len(d) < 2:
        return m, None
    half = t975(len(d) - 1) * statistics.stdev(d) / math.sqrt(len(d))
    return m, (m - half, m + half)


def signed(x):
    return f"{round(x, 2) + 0.0:+.2f}".replace("-", "−")


def plain(x):
    return f"{round(x, 2) + 0.0:.2f}".replace("-", "−")


def diff_cell(p):
    """The difference and its interval; bold when the whole interval is below zero."""
    if p is None:
        return "—"
    m, ci = p
    text = signed(m) + (f" [{signed(ci[0])}, {signed(ci[1])}]" if ci else "")
    return f"**{text}**" if ci and ci[1] < 0 else text


# ---- report ---------------------------------------------------------------------------------

def report(grades, items, names, bitrates_of, configs_of):
    """grades[(set, config, setting, bitrate)] = {item: odg}."""
    peers = [n for n, _, peer in names if peer]
    out = []
    out.append("# lyraenc-compare grades (mean ODG; 0 transparent, −4 very annoying)\n")
    out.append("Summary: lyraenc's default minus the best peer setting at each bitrate (the peer with the "
               "highest mean there), paired over items, with its 95 % confidence interval; **bold**: "
               "the whole interval below zero. Mono leaves out twolame's `-m j` settings: a stereo mode "
               "changes nothing for a mono input.\n")
    for channels in (2, 1):
        rates = sorted({b for (s, c, _, b) in grades if c[0] == channels})
        if not rates:
            continue
        rows = []
        for set_name in SETS:
            for config in configs_of(set_name):
                if config[0] != channels or config not in items.get(set_name, {}):
                    continue
                cells = []
                for b in rates:
                    own = grades.get((set_name, config, DEFAULT, b))
                    best = max((p for p in peers if grades.get((set_name, config, p, b))),
                               key=lambda p: statistics.fmean(grades[(set_name, config, p, b)].values()), default=None)
                    cells.append(diff_cell(paired(own, grades[(set_name, config, best, b)]))
                                 if own and best else "—")
                rows.append(f"| {set_name}, {config_name(*config)} ({len(items[set_name][config])}) | "
                            + " | ".join(cells) + " |")
        out.append(f"| {'stereo' if channels == 2 else 'mono'} (items) | "
                   + " | ".join(str(b) for b in rates) + " |")
        out.append("|---|" + "---|" * len(rates))
        out.extend(rows)
        out.append("")
    for set_name in SETS:
        if set_name not in items:
            continue
        out.append(f"## {set_name}\n\n{ABOUT[set_name]}.\n")
        for config in configs_of(set_name):
            paths = items[set_name].get(config)
            if not paths:
                continue
            rates = bitrates_of(config[0])
            out.append(f"### {set_name}: {config_name(*config)}, {len(paths)} items\n")
            out.append("Mean ODG (worst item) per setting and bitrate:\n")
            out.append("| setting | " + " | ".join(str(b) for b in rates) + " |")
            out.append("|---|" + "---|" * len(rates))
            for name, _, _ in names:
                cells = []
                for b in rates:
                    g = grades.get((set_name, config, name, b))
                    cells.append(f"{plain(statistics.fmean(g.values()))} ({plain(min(g.values()))})" if g else "—")
                if any(c != "—" for c in cells):
                    out.append(f"| {name} | " + " | ".join(cells) + " |")
            worst = []
            for b in rates:
                g = grades.get((set_name, config, DEFAULT, b))
                if g:
                    item = min(sorted(g), key=g.get)
                    worst.append(f"{b}: {item} ({plain(g[item])})")
            out.append("\nlyraenc's worst items: " + ", ".join(worst) + "\n")
            out.append("lyraenc's default minus each peer setting, paired mean difference [95 % CI]:\n")
            out.append("| lyraenc − | " + " | ".join(str(b) for b in rates) + " |")
            out.append("|---|" + "---|" * len(rates))
            for peer in peers:
                cells = [diff_cell(paired(grades[(set_name, config, DEFAULT, b)], grades[(set_name, config, peer, b)]))
                         if grades.get((set_name, config, DEFAULT, b)) and grades.get((set_name, config, peer, b))
                         else "—" for b in rates]
                if any(c != "—" for c in cells):
                    out.append(f"| {peer} | " + " | ".join(cells) + " |")
            out.append("")
    return "\n".join(out)


# ---- main -----------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--lyraenc", required=True)
    ap.add_argument("--compare", required=True)
    ap.add_argument("--quick", action="store_true", help="one excerpt per package, stereo 44.1 kHz, 96 and 192 kbit/s")
    ap.add_argument("--half-rates", action="store_true",
                    help="the half rates instead: 24 kHz stereo at 64-160 kbit/s, 22.05 and 16 kHz mono at 32-64")
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "lyraenc-quality"))
    ap.add_argument("--sets", default=",".join(SETS), help="comma-separated subset of: " + ", ".join(SETS))
    ap.add_argument("--excerpt-seconds", type=float, default=12.0)
    ap.add_argument("--synth-seconds", type=float, default=SYNTH_SECONDS)
    ap.add_argument("--sampled-seconds", type=float, default=SAMPLED_SECONDS)
    ap.add_argument("--seed", type=int, default=SEED)
    ap.add_argument("--extra", action="append", default=[], metavar="OPTIONS",
                    help="also grade lyraenc with these options (e.g. '--psy 2'); repeatable")
    ap.add_argument("--no-cache", action="store_true", help="grade the peers again")
    ap.add_argument("--write-manifest", action="store_true", help="record the items' hashes in bench/items/")
    ap.add_argument("--items-only", action="store_true", help="make the items (into WORK/items) and grade nothing")
    args = ap.parse_args()
    started = time.monotonic()
    work = os.path.abspath(args.work)
    wanted = args.sets.split(",")
    for s in wanted:
        if s not in SETS:
            sys.exit(f"quality.py: no set '{s}' (sets: {', '.join(SETS)})")

    def configs_of(set_name):
        if args.half_rates:
            return HALF_CONFIGS
        if args.quick:
            return QUICK_CONFIGS
        return {"synthetic": SYNTH_CONFIGS, "sampled": SAMPLED_CONFIGS}.get(set_name, MUSIC_CONFIGS)

    def bitrates_of(channels):
        if args.half_rates:
            return HALF_STEREO_RATES if channels == 2 else HALF_MONO_RATES
        return QUICK_BITRATES if args.quick else (STEREO_RATES if channels == 2 else MONO_RATES)

    # items
    shutil.rmtree(os.path.join(work, "items"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "probe"), ignore_errors=True)
    items = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        if any(s in wanted for s in ("tuning", "validation", "held-out")):
            items.update(music_items(pool, work, wanted, configs_of("tuning"), 1 if args.quick else 0,
                                     args.excerpt_seconds))
        for set_name, seconds in (("synthetic", args.synth_seconds), ("sampled", args.sampled_seconds)):
            if set_name in wanted:
                items[set_name] = script_items(pool, work, set_name, configs_of(set_name), seconds, args.seed)
    if (args.synth_seconds, args.sampled_seconds, args.seed) == (SYNTH_SECONDS, SAMPLED_SECONDS, SEED):
        manifest_note = check_manifest(items, os.path.join(HERE, "items", "items.sha256"), args.write_manifest)
    else:
        manifest_note = "items of other lengths or another seed than the committed ones: not checked"
    note(manifest_note)
    items_done = time.monotonic()
    if args.items_only:
        return

    # settings, their delays, and the jobs
    names = settings(os.path.abspath(args.lyraenc), args.extra)
    meter = sha256(args.compare)
    versions = {tool: version(tool) for tool in ("twolame", "ffmpeg")}
    combos = sorted({(c, b) for s in items for c in items[s] for b in bitrates_of(c[0])})
    lags = {}
    for c in {c for c, _ in combos}:
        make_probe(work, *c)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(measure_lag, work, args.compare, st, c[0], c[1], b): (st[0], c, b)
                   for st in names for c, b in combos if applies(st, c[0])}
        for f, key in futures.items():
            lags[key] = f.result()
            if lags[key] is None:
                note(f"skipped {key[0]} at {key[2]} kbit/s, {config_name(*key[1])}: refused or not graded")

    cache_path = os.path.join(work, "peer-grades.tsv")
    cache = {}
    if not args.no_cache and os.path.exists(cache_path):
        with open(cache_path) as f:
            cache = dict(line.rstrip("\n").split("\t") for line in f if "\t" in line)
    input_hash = {p: sha256(p) for s in items for ps in items[s].values() for p in ps}
    jobs = []
    for set_name in items:
        for config, paths in items[set_name].items():
            for st in names:
                for b in bitrates_of(config[0]):
                    if lags.get((st[0], config, b)) is None:
                        continue
                    for p in paths:
                        key = None
                        if st[2]:
                            key = hashlib.sha256(json.dumps([input_hash[p], st[1], b,
                                                             versions[st[1][0]], meter]).encode()).hexdigest()
                        jobs.append((set_name, config, st, b, p, key))
    grades = {}
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)

    def job(n, set_name, config, st, b, path, key):
        if key in cache:
            return float(cache[key])
        coded = os.path.join(out_dir, f"{n}.mp2")
        if not encode(st, b, path, coded):
            note(f"failed: {st[0]} at {b} kbit/s on {path}")
            return None
        result = grade(args.compare, path, coded, lags[(st[0], config, b)])
        os.remove(coded)
        if result is None:
            note(f"not graded: {st[0]} at {b} kbit/s on {path}")
            return None
        return result["odg"]

    cached = sum(1 for j in jobs if j[5] in cache)
    note(f"grading {len(jobs)} streams ({cached} peer grades from the cache) with {args.jobs} jobs")
    new_cache = []
    with open(os.path.join(work, "results.tsv"), "w") as results, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results.write("set\tchannels\trate\tsetting\tbitrate\titem\todg\n")
        futures = {pool.submit(job, n, *j): j for n, j in enumerate(jobs)}
        for f in concurrent.futures.as_completed(futures):
            set_name, config, st, b, path, key = futures[f]
            odg = f.result()
            if odg is None:
                continue
            item = os.path.splitext(os.path.basename(path))[0]
            grades.setdefault((set_name, config, st[0], b), {})[item] = odg
            results.write(f"{set_name}\t{config[0]}\t{config[1]}\t{st[0]}\t{b}\t{item}\t{odg:.3f}\n")
            if key and key not in cache:
                new_cache.append(f"{key}\t{odg:.3f}\n")
    with open(cache_path, "a") as f:
        f.writelines(new_cache)

    text = report(grades, items, names, bitrates_of, configs_of)
    delays = {}
    for (name, _, _), lag in lags.items():
        if lag is not None:
            delays.setdefault(name, set()).add(lag)
    text += "\nDelays handed to the meter (samples): " + "; ".join(
        f"{n} {', '.join(map(str, sorted(d)))}" for n, d in delays.items()) + ".\n"
    elapsed = time.monotonic() - started
    cores = len(os.sched_getaffinity(0))
    text += (f"{manifest_note}.\nRun: {elapsed / 60:.1f} min wall ({items_done - started:.0f} s making items), "
             f"{len(jobs)} streams ({cached} peer grades cached), {args.jobs} jobs on {cores} cores; "
             f"peers: {versions['twolame']}; {versions['ffmpeg']}.\n")
    with open(os.path.join(work, "report.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
