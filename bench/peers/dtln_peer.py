"""DTLN as a file filter for the quality benchmark:

    python3 dtln_peer.py noisy.wav enhanced.wav

Any rate in, the same rate out (32-bit float WAV of the input's length). DTLN
runs at 16 kHz only: the input is resampled to 16 kHz (polyphase, scipy's
Kaiser-windowed filter), enhanced by dtln_run.mjs under Node.js with
onnxruntime-node, and resampled back. The models are the authors' (see
../shared/models/README.md); CALYX_MODELS names that folder when it is not
beside the project."""
import os
import subprocess
import sys
import tempfile
from fractions import Fraction

import numpy as np
import soundfile as sf
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RATE = 16000


def models_dir():
    return os.environ.get("CALYX_MODELS") or os.path.join(os.path.dirname(ROOT), "shared", "models")


def resample(x, src, dst):
    if src == dst:
        return x.astype(np.float32)
    f = Fraction(dst, src)
    return signal.resample_poly(x, f.numerator, f.denominator).astype(np.float32)


def enhance(x, rate):
    """DTLN's output for mono float samples `x` at `rate`, same rate and length."""
    x16 = resample(x, rate, RATE)
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        x16.astype(np.float32).tofile(src)
        subprocess.run(["node", os.path.join(HERE, "dtln_run.mjs"), os.path.join(models_dir(), "dtln"),
                        src, dst], check=True)
        y16 = np.fromfile(dst, dtype=np.float32)
    y = resample(y16, RATE, rate)
    return y[:len(x)] if len(y) >= len(x) else np.concatenate([y, np.zeros(len(x) - len(y), np.float32)])


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: python3 dtln_peer.py noisy.wav enhanced.wav")
    x, rate = sf.read(sys.argv[1], dtype="float32")
    if x.ndim != 1:
        sys.exit(f"{sys.argv[1]}: need a mono file")
    sf.write(sys.argv[2], enhance(x, rate), rate, subtype="FLOAT")


if __name__ == "__main__":
    main()
