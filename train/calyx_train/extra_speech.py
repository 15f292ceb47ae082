"""More speech from Debian packages, screened, for training.

The corpus holds 95 minutes of speech, 38 of them full band. Free Debian
packages hold hours more, recorded by volunteers in many languages:
spoken stamp descriptions (tuxpaint-stamps-default), letters and syllables
(klettres-data), single words (ktuberling-data), Mandarin syllables
(gcin-voice) and acted dialogue at 22.05 kHz (fillets-ng-data-cs, -nl;
band-limited speech, for the lower band and for robustness to band-limited
input). Volunteer recordings vary, so every file passes an automatic screen
(`screen`) and only what passes is written, resampled to 48 kHz, as
<out>/<group>/<file>.flac for `python3 -m calyx_train.corpus --extra-speech <out>`.
Groups stand for talkers: a package's language (or, in the dialogue, its
character). <out>/screen.tsv says for every file whether it was kept and why
not; <out>/SUMMARY.md sums it up per source.

    /usr/bin/python3 -m calyx_train.extra_speech --debs DIR --out ../../extra-speech

DIR holds the packages' .deb files (`apt-get download <package>`); nothing
is installed.
"""
import argparse
import glob
import os
import re
import subprocess
import tempfile

import numpy as np
import soundfile as sf

from .corpus import RATE, to_rate

# package -> [(regex on the path inside the package, group pattern)];
# the group pattern's {1}, {2} are the regex's groups
SOURCES = {
    "tuxpaint-stamps-default": [(r"usr/share/tuxpaint/stamps/.*_desc_([a-zA-Z_@]+)\.ogg$", "tuxpaint_{1}")],
    "klettres-data": [(r"usr/share/klettres/([a-z_]+)/(alpha|syllab)/.*\.ogg$", "klettres_{1}")],
    "ktuberling-data": [(r"usr/share/ktuberling/sounds/([a-z_]+)/[^/]+\.ogg$", "ktuberling_{1}")],
    "gcin-voice": [(r"usr/share/gcin-voice/ogg/.*\.ogg$", "gcin_zh")],
    # dialogue lines are <level>/<lang>/<scene>-<character>-<line>.ogg
    "fillets-ng-data-cs": [(r"usr/share/games/fillets-ng/sound/[^/]+/cs/[^-/]+-([a-z]+)-[^/]*\.ogg$",
                            "fillets_cs_{1}")],
    "fillets-ng-data-nl": [(r"usr/share/games/fillets-ng/sound/[^/]+/nl/[^-/]+-([a-z]+)-[^/]*\.ogg$",
                            "fillets_nl_{1}")],
}

# Talkers that the validation set holds (calyx_train.corpus.VALIDATION_SPEAKERS:
# the corpus's Romanian stamp descriptions): never taken for training.
EXCLUDED_GROUPS = {"tuxpaint_ro"}

# The screen. Frames of 10 ms; levels in dB of mean square.
MIN_SECONDS = 0.25        # single syllables pass; the mixer joins a talker's clips
CLIPPED_SHARE = 0.001      # samples at the file's own extreme, in runs of three or more
MIN_SNR_DB = 30.0          # speech (95th percentile frame) over the floor (10th) ...
MIN_FLOOR_GAP_DB = 35.0    # ... or, for short files with few pauses, over the quietest frame
MIN_BANDWIDTH_HZ = 3500.0  # telephone band or narrower: left out
MAX_TAIL_DB = 6.0          # level 60 ms after a word's end, above the floor
FULL_BAND_HZ = 12000.0     # what counts as full band in the summary


def frame_levels(x, rate):
    n = int(0.01 * rate)
    frames = len(x) // n
    e = np.mean(x[:frames * n].astype(np.float64).reshape(frames, n) ** 2, axis=1)
    return 10.0 * np.log10(e + 1e-12)


def clipped_share(x):
    """Share of samples in runs of three or more at the file's own peak: a
    clipped recording flattens there, a loud clean one touches it once."""
    peak = float(np.max(np.abs(x)))
    if peak == 0.0:
        return 0.0
    at = np.abs(x) >= peak * 0.999
    runs = at[:-2] & at[1:-1] & at[2:]
    return float(np.count_nonzero(runs)) / len(x)


def bandwidth_hz(x, rate):
    """Upper edge of the active frames' long-term spectrum: the highest
    frequency still within 50 dB of the spectrum's peak (sixth-octave
    smoothed). A band-limited recording ends in a cliff there."""
    n = 1024
    if len(x) < n:
        return 0.0
    frames = np.lib.stride_tricks.sliding_window_view(x.astype(np.float64), n)[::n // 2]
    power = np.abs(np.fft.rfft(frames * np.hanning(n), axis=1)) ** 2
    energy = power.sum(axis=1)
    spectrum = power[energy > energy.max() * 1e-3].mean(axis=0)
    freqs = np.arange(len(spectrum)) * rate / n
    smooth = np.array([spectrum[(freqs >= f / 1.06) & (freqs <= f * 1.06)].mean() if f > 0 else spectrum[0]
                       for f in freqs])
    db = 10.0 * np.log10(smooth + 1e-30)
    above = np.nonzero(db > db.max() - 50.0)[0]
    return float(freqs[above[-1]]) if len(above) else 0.0


def tail_db(levels):
    """Median over the ends of words that a pause (150 ms or more) follows of
    how far above the recording's floor (its 10th-percentile frame) the level
    still is 60 ms after the end: a dry recording is back at the floor, a
    reverberant or echoed one is not. 0 when the recording has no such pause."""
    loud = levels > np.percentile(levels, 95) - 20.0
    floor = np.percentile(levels, 10)
    out = []
    for i in range(1, len(levels) - 15):
        if loud[i - 1] and not loud[i:i + 15].any():
            out.append(levels[i + 6] - floor)
    return float(np.median(out)) if out else 0.0


def screen(x, rate):
    """(verdict, reason, measures): verdict True when the recording is usable
    as clean speech; reason names the first test it failed."""
    m = {"seconds": len(x) / rate}
    if len(x) < MIN_SECONDS * rate:
        return False, "too short", m
    if not np.any(x):
        return False, "silent", m
    levels = frame_levels(x, rate)
    m["clipped"] = clipped_share(x)
    m["snr_db"] = float(np.percentile(levels, 95) - np.percentile(levels, 10))
    m["floor_gap_db"] = float(np.percentile(levels, 95) - levels.min())
    m["bandwidth_hz"] = bandwidth_hz(x, rate)
    m["tail_db"] = tail_db(levels)
    if m["clipped"] > CLIPPED_SHARE:
        return False, "clipped", m
    if m["snr_db"] < MIN_SNR_DB and m["floor_gap_db"] < MIN_FLOOR_GAP_DB:
        return False, "noisy pauses", m
    if m["bandwidth_hz"] < MIN_BANDWIDTH_HZ:
        return False, "narrow band", m
    if m["tail_db"] > MAX_TAIL_DB:
        return False, "reverberant or echoed", m
    return True, "", m


def selected(package, names):
    """(path inside the package, group) of the files a package gives."""
    out = []
    for pattern, group in SOURCES[package]:
        rx = re.compile(pattern)
        for name in names:
            hit = rx.match(name)
            if hit and group.format(None, *hit.groups()) not in EXCLUDED_GROUPS:
                out.append((name, group.format(None, *hit.groups())))
    return out


def gather(debs, out):
    os.makedirs(out, exist_ok=True)
    rows = []
    for package in SOURCES:
        found = sorted(glob.glob(os.path.join(debs, package + "_*.deb")))
        if not found:
            print(f"{package}: no .deb in {debs} (apt-get download {package})")
            continue
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["dpkg-deb", "-x", found[-1], tmp], check=True)
            names = sorted(os.path.relpath(p, tmp) for p in glob.glob(os.path.join(tmp, "**", "*.ogg"),
                                                                        recursive=True))
            for name, group in selected(package, names):
                x, rate = sf.read(os.path.join(tmp, name), dtype="float32", always_2d=True)
                x = x.mean(axis=1)
                ok, why, m = screen(x, rate)
                rows.append({"package": package, "path": name, "group": group, "rate": rate,
                             "kept": ok, "reason": why, **m})
                if ok:
                    y = to_rate(x, rate)
                    peak = float(np.max(np.abs(y)))
                    if peak > 1.0:
                        y = y / peak
                    dst = os.path.join(out, group, re.sub(r"[^A-Za-z0-9_.-]", "_", name.replace("/", "__")))
                    os.makedirs(os.path.dirname(dst), exist_ok=True)
                    sf.write(os.path.splitext(dst)[0] + ".flac", y, RATE, subtype="PCM_16")
        kept = [r for r in rows if r["package"] == package and r["kept"]]
        print(f"{package}: kept {len(kept)} files, {sum(r['seconds'] for r in kept) / 60:.1f} min", flush=True)
    write_log(rows, out)
    return rows


def write_log(rows, out):
    keys = ["package", "group", "path", "rate", "kept", "reason", "seconds", "clipped", "snr_db",
            "floor_gap_db", "bandwidth_hz", "tail_db"]
    with open(os.path.join(out, "screen.tsv"), "w") as f:
        f.write("\t".join(keys) + "\n")
        for r in rows:
            f.write("\t".join(f"{r[k]:.4g}" if isinstance(r.get(k), float) else str(r.get(k, ""))
                              for k in keys) + "\n")
    lines = ["# Extra speech: what the screen kept\n",
             "| source | files | kept | minutes kept | of it full band | groups | left out, by reason |",
             "|---|---|---|---|---|---|---|"]
    for package in SOURCES:
        rs = [r for r in rows if r["package"] == package]
        if not rs:
            continue
        kept = [r for r in rs if r["kept"]]
        reasons = {}
        for r in rs:
            if not r["kept"]:
                reasons[r["reason"]] = reasons.get(r["reason"], 0) + 1
        full = sum(r["seconds"] for r in kept if r.get("bandwidth_hz", 0) >= FULL_BAND_HZ) / 60
        lines.append(f"| {package} | {len(rs)} | {len(kept)} | {sum(r['seconds'] for r in kept) / 60:.1f} | "
                     f"{full:.1f} | {len({r['group'] for r in kept})} | "
                     + (", ".join(f"{k} {v}" for k, v in sorted(reasons.items())) or "none") + " |")
    with open(os.path.join(out, "SUMMARY.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--debs", required=True, help="folder of the packages' .deb files")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    gather(a.debs, a.out)
    print(f"written to {a.out} (screen.tsv, SUMMARY.md)")


if __name__ == "__main__":
    main()
