"""DNSMOS: predicted listening-test ratings of processed speech, no clean
reference needed. P.835's SIG (speech distortion), BAK (background
intrusiveness) and OVRL (overall), and P.808's overall rating, each 1 to 5.

The models are Microsoft's DNS Challenge predictors (CC BY 4.0; see
../shared/models/README.md, which CALYX_MODELS may name elsewhere), run by
onnx_batch.mjs under Node.js with onnxruntime-node. This file computes their
inputs from the published description:

- audio resampled to 16 kHz (polyphase, as dtln_peer.py does); a clip shorter
  than 9.01 s is repeated until it is at least that long; windows of 144,160
  samples every 16,000, int(len / 16000 - 9.01) + 1 of them; a clip's score
  is the mean over its windows;
- P.835: the raw window; raw SIG, BAK and OVRL go through the published
  quadratic fits;
- P.808: the 120-band Slaney mel power spectrogram (n_fft 321, hop 160,
  periodic Hann, centred with reflect padding, 0 to 8 kHz, area-normalised
  filters) of the window less its last 160 samples, in dB relative to its
  maximum with an 80 dB floor, then (dB + 40) / 40.

    python3 dnsmos.py file.wav ...     prints SIG BAK OVRL P808 for each file
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "peers"))
from dtln_peer import models_dir, resample  # noqa: E402

RATE = 16000
WINDOW = 144160  # 9.01 s
HOP = 16000
FITS = {"sig": (-0.08397278, 1.22083953, 0.0052439),
        "bak": (-0.13166888, 1.60915514, -0.39604546),
        "ovrl": (-0.06766283, 1.11546468, 0.04602535)}
N_FFT, MEL_HOP, MELS = 321, 160, 120


def windows(x16):
    """The scoring windows of one 16 kHz clip."""
    x = np.asarray(x16, dtype=np.float32)
    if len(x) == 0:
        raise ValueError("empty clip")
    while len(x) < WINDOW:
        x = np.concatenate([x, x16])
    count = int(np.floor(len(x) / HOP) - 9.01) + 1
    out = [x[i * HOP:i * HOP + WINDOW] for i in range(count)]
    return [w for w in out if len(w) == WINDOW]


def _hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    lin = f / (200.0 / 3)
    log_start = 1000.0 / (200.0 / 3)
    return np.where(f >= 1000.0, log_start + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), lin)


def _mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    log_start = 1000.0 / (200.0 / 3)
    return np.where(m >= log_start, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - log_start)), m * 200.0 / 3)


def mel_filters():
    """[120, 161] triangular filters on the Slaney mel scale, each of unit area."""
    freqs = np.arange(N_FFT // 2 + 1) * RATE / N_FFT
    edges = _mel_to_hz(np.linspace(_hz_to_mel(0.0), _hz_to_mel(RATE / 2), MELS + 2))
    fdiff = np.diff(edges)
    ramps = edges[:, None] - freqs[None, :]
    w = np.zeros((MELS, len(freqs)))
    for i in range(MELS):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        w[i] = np.maximum(0.0, np.minimum(lower, upper))
    return w * (2.0 / (edges[2:MELS + 2] - edges[:MELS]))[:, None]


_MEL = None


def p808_features(window):
    """[900, 120] input of the P.808 model for one 9.01 s window."""
    global _MEL
    if _MEL is None:
        _MEL = mel_filters()
    y = np.pad(np.asarray(window[:-160], dtype=np.float64), N_FFT // 2, mode="reflect")
    hann = signal.get_window("hann", N_FFT)  # periodic
    frames = 1 + (len(y) - N_FFT) // MEL_HOP
    idx = np.arange(N_FFT)[None, :] + MEL_HOP * np.arange(frames)[:, None]
    power = np.abs(np.fft.rfft(y[idx] * hann, n=N_FFT, axis=1)) ** 2
    mel = power @ _MEL.T
    db = 10.0 * np.log10(np.maximum(mel, 1e-10))
    db = np.maximum(db - db.max(), -80.0)
    return ((db + 40.0) / 40.0).astype(np.float32)


def _run(model, rows, dims):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        np.ascontiguousarray(rows, dtype=np.float32).tofile(src)
        subprocess.run(["node", os.path.join(HERE, "onnx_batch.mjs"), model, src,
                        ",".join(str(v) for v in dims), dst], check=True)
        return np.fromfile(dst, dtype=np.float32)


def scores(clips, rate):
    """{"sig", "bak", "ovrl", "p808"} -> one score per clip (mono float arrays at `rate`)."""
    wins, owner = [], []
    for c, x in enumerate(clips):
        for w in windows(resample(np.asarray(x, dtype=np.float32), rate, RATE)):
            wins.append(w)
            owner.append(c)
    wins, owner = np.stack(wins), np.array(owner)
    root = os.path.join(models_dir(), "dnsmos")
    raw = _run(os.path.join(root, "sig_bak_ovr.onnx"), wins, [WINDOW]).reshape(len(wins), 3)
    p808 = _run(os.path.join(root, "model_v8.onnx"), np.stack([p808_features(w) for w in wins]),
                [900, MELS]).reshape(len(wins))
    out = {}
    for j, key in enumerate(("sig", "bak", "ovrl")):
        a, b, c = FITS[key]
        per_window = a * raw[:, j] ** 2 + b * raw[:, j] + c
        out[key] = [float(per_window[owner == i].mean()) for i in range(len(clips))]
    out["p808"] = [float(p808[owner == i].mean()) for i in range(len(clips))]
    return out


def main():
    import soundfile as sf
    if len(sys.argv) < 2:
        sys.exit("usage: python3 dnsmos.py file.wav ...")
    clips = []
    for path in sys.argv[1:]:
        x, r = sf.read(path, dtype="float32")
        if x.ndim != 1:
            sys.exit(f"{path}: need a mono file")
        clips.append(resample(x, r, RATE))
    s = scores(clips, RATE)
    print("SIG   BAK   OVRL  P808  file")
    for i, path in enumerate(sys.argv[1:]):
        print(f"{s['sig'][i]:.2f}  {s['bak'][i]:.2f}  {s['ovrl'][i]:.2f}  {s['p808'][i]:.2f}  {path}")


if __name__ == "__main__":
    main()
