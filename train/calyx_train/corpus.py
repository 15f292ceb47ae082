"""The training corpus: every clip resampled once to 48 kHz into a cache, and
the speaker/noise split between training and validation.

The cache (train/cache/, never committed) holds every clip as 16-bit integers,
clips of one speaker (or one noise file) stored contiguously, plus a JSON
index. Validation speakers and validation noise files never appear in
training mixtures. Build it with `python3 -m calyx_train.corpus`.
"""
import json
import os
from fractions import Fraction

import numpy as np
from scipy import signal

# soundfile is imported where files are read, not here: training reads only the
# cache, so it also runs where soundfile is not installed (a GPU machine).

RATE = 48000

# Whole speakers kept out of training: a male and a female full-band voice, one
# 16 kHz voice and one home-recorded language group.
VALIDATION_SPEAKERS = {"ravdess_a19_M_en", "ravdess_a20_F_en",
                       "asterisk_it_IT_m_Carlo_it", "tuxpaint-ro"}
# Noise categories with three or more files give their last file (sorted by path) to validation.
VALIDATION_NOISE_MIN_FILES = 3
# Groups of --extra-noise folders carry this prefix and are used for training only,
# so that adding them leaves the validation set as it was.
TRAIN_ONLY = "extra:"


def speaker_key(category):
    """'tuxpaint-bg (concat of 3 utterances)' -> 'tuxpaint-bg'."""
    return category.split(" (")[0].strip()


# A second set of noise recordings under the corpus root, with a manifest of
# its own (path, source, native_sr, duration_s, category, licence). Its
# categories get this prefix, so that they stay apart from the first set's.
MORE_NOISE = "noise_more"


def _read_tsv(path):
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]


def read_manifest(root):
    """Rows (path relative to root, kind, native_sr, group) of the corpus at
    `root`: its MANIFEST.tsv, plus noise_more/MANIFEST.tsv when present."""
    rows = [{"path": r["path"], "kind": r["kind"], "native_sr": int(r["native_sr"]),
             "group": speaker_key(r["speaker_or_category"])}
            for r in _read_tsv(os.path.join(root, "MANIFEST.tsv"))]
    more = os.path.join(root, MORE_NOISE, "MANIFEST.tsv")
    if os.path.exists(more):
        rows += [{"path": r["path"], "kind": "noise", "native_sr": int(r["native_sr"]),
                  "group": f"{MORE_NOISE}:{r['category']}"} for r in _read_tsv(more)]
    return rows


def scan_dir(kind, base, prefix=""):
    """Rows like the manifest's for a plain folder: group = first sub-folder."""
    import soundfile as sf
    rows = []
    for dirpath, _, files in os.walk(base):
        for name in sorted(files):
            if name.lower().endswith((".wav", ".flac", ".ogg")):
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, base)
                group = rel.split(os.sep)[0] if os.sep in rel else os.path.splitext(name)[0]
                rows.append({"path": full, "kind": kind, "native_sr": sf.info(full).samplerate,
                             "group": prefix + group})
    return rows


def scan_dirs(speech_dir, noise_dir):
    return scan_dir("speech", speech_dir) + scan_dir("noise", noise_dir)


def to_rate(x, sr):
    if sr == RATE:
        return x
    fr = Fraction(RATE, sr).limit_denominator(1000)
    return signal.resample_poly(x, fr.numerator, fr.denominator).astype(np.float32)


def load_mono(path):
    """A sound file as one 48 kHz channel (the mean of its channels). Files
    that libsndfile refuses (some Ogg Opus streams it calls malformed) are
    decoded by ffmpeg instead, straight to 48 kHz mono."""
    import soundfile as sf
    try:
        x, sr = sf.read(path, dtype="float32", always_2d=True)
    except sf.LibsndfileError as e:
        import subprocess
        r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar", str(RATE), "-"],
                           capture_output=True)
        if r.returncode != 0 or not r.stdout:
            raise RuntimeError(f"{path}: {e}; ffmpeg: {r.stderr.decode(errors='replace').strip()}") from None
        return np.frombuffer(r.stdout, dtype="<f4").astype(np.float32)
    return to_rate(x.mean(1), sr)


def prepare_cache(rows, root, cache_dir):
    """Resample every clip to 48 kHz once; write <kind>.i16 + <kind>.json per kind."""
    os.makedirs(cache_dir, exist_ok=True)
    for kind in ("speech", "noise"):
        sel = sorted((r for r in rows if r["kind"] == kind), key=lambda r: (r["group"], r["path"]))
        index, pos = [], 0
        with open(os.path.join(cache_dir, kind + ".i16.tmp"), "wb") as out:
            for r in sel:
                path = r["path"] if os.path.isabs(r["path"]) else os.path.join(root, r["path"])
                x = load_mono(path)
                # decoded lossy files can peak above full scale; the mixer sets
                # every level anyway, so scale such a clip down instead of clipping it
                peak = float(np.max(np.abs(x))) if x.size else 0.0
                if peak > 1.0:
                    x = x / peak
                q = np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2")
                out.write(q.tobytes())
                index.append({"path": r["path"], "group": r["group"], "native_sr": r["native_sr"],
                              "start": pos, "length": int(q.size)})
                pos += q.size
        os.replace(os.path.join(cache_dir, kind + ".i16.tmp"), os.path.join(cache_dir, kind + ".i16"))
        with open(os.path.join(cache_dir, kind + ".json"), "w") as f:
            json.dump(index, f)


class Corpus:
    """Memory-mapped cache with the train/validation split applied."""

    def __init__(self, cache_dir):
        self.audio, self.index = {}, {}
        for kind in ("speech", "noise"):
            self.audio[kind] = np.memmap(os.path.join(cache_dir, kind + ".i16"), dtype="<i2", mode="r")
            with open(os.path.join(cache_dir, kind + ".json")) as f:
                self.index[kind] = json.load(f)
        per_cat = {}
        for e in self.index["noise"]:
            per_cat.setdefault(e["group"], []).append(e)
        val_noise = set()
        for cat, items in per_cat.items():
            if len(items) >= VALIDATION_NOISE_MIN_FILES and not cat.startswith(TRAIN_ONLY):
                val_noise.add(sorted(items, key=lambda e: e["path"])[-1]["path"])
        self.split = {}
        for part in ("train", "valid"):
            want_val = part == "valid"
            sp = [e for e in self.index["speech"] if (e["group"] in VALIDATION_SPEAKERS) == want_val]
            nz = [e for e in self.index["noise"] if (e["path"] in val_noise) == want_val]
            self.split[part] = (sp, nz)

    def clip(self, kind, entry):
        a = self.audio[kind]
        return a[entry["start"]:entry["start"] + entry["length"]].astype(np.float32) / 32768.0


def main():
    import argparse
    ap = argparse.ArgumentParser(description="Resample the corpus into the 48 kHz cache")
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--data", default=os.path.join(here, "..", "..", "shared", "data"))
    ap.add_argument("--speech")
    ap.add_argument("--noise")
    ap.add_argument("--extra-noise", help="more noise, used for training only (see extra_noise.py)")
    ap.add_argument("--extra-speech", help="more speech, used for training only (see extra_speech.py)")
    ap.add_argument("--cache", default=os.path.join(here, "cache"))
    a = ap.parse_args()
    if a.speech and a.noise:
        rows, root = scan_dirs(a.speech, a.noise), "/"
    else:
        rows, root = read_manifest(a.data), a.data
    if a.extra_noise:
        rows += scan_dir("noise", os.path.abspath(a.extra_noise), TRAIN_ONLY)
    if a.extra_speech:
        rows += scan_dir("speech", os.path.abspath(a.extra_speech), TRAIN_ONLY)
    prepare_cache(rows, root, a.cache)
    print(f"cache written to {a.cache}")


if __name__ == "__main__":
    main()
