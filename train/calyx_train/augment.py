"""Random variations of speech and noise for training mixtures: levels,
synthetic rooms, equalisation, coloured noise and level sweeps. Pure
functions of a numpy generator and the signal."""
import math

import numpy as np
from scipy import signal

from .corpus import RATE


def _rms(x):
    return float(np.sqrt(np.mean(x.astype(np.float64) ** 2) + 1e-12))


def _active_rms(x, frame=480):
    """RMS over the louder frames (above -40 dB of the loudest), so pauses do not
    dilute the speech level that the SNR refers to."""
    n = len(x) // frame
    if n == 0:
        return _rms(x)
    e = np.mean(x[:n * frame].reshape(n, frame).astype(np.float64) ** 2, 1)
    act = e[e > e.max() * 1e-4]
    return float(np.sqrt(act.mean() + 1e-12))


def synthetic_rir(rng, rt60):
    """Exponentially decaying noise tail behind a unit direct path at sample 0."""
    n = int(RATE * min(rt60 * 1.2, 1.0))
    t = np.arange(n) / RATE
    tail = rng.standard_normal(n) * np.exp(-6.9078 * t / rt60)
    onset = int(RATE * rng.uniform(0.002, 0.015))
    tail[:onset] = 0.0
    tail *= rng.uniform(0.1, 0.4) / (np.sqrt(np.sum(tail ** 2)) + 1e-9) * math.sqrt(rt60 * 10)
    tail[0] = 1.0
    return tail.astype(np.float32)


def peaking_section(f0, gain_db, q):
    """One second-order peaking filter (gain_db at f0, 0 dB far from it) as an sos row."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * math.pi * f0 / RATE
    alpha = math.sin(w0) / (2.0 * q)
    b = [1.0 + alpha * a, -2.0 * math.cos(w0), 1.0 - alpha * a]
    den = [1.0 + alpha / a, -2.0 * math.cos(w0), 1.0 - alpha / a]
    return [v / den[0] for v in b] + [1.0] + [v / den[0] for v in den[1:]]


def peaking_eq(rng, x, bands, max_db):
    """`bands` peaking filters at random centres (100 Hz .. 12 kHz, log-uniform),
    gains within +-max_db and Q 0.5 .. 2: a random colouring of x."""
    sos = []
    for _ in range(bands):
        f0 = 10.0 ** rng.uniform(2.0, math.log10(12000.0))
        gain_db = rng.uniform(-max_db, max_db)
        sos.append(peaking_section(f0, gain_db, rng.uniform(0.5, 2.0)))
    return signal.sosfilt(np.array(sos), x).astype(np.float32)


def coloured_noise(rng, n, slope_db=None):
    """Gaussian noise whose level changes by slope_db per octave (drawn from
    -9 .. +3 dB when not given)."""
    spec = np.fft.rfft(rng.standard_normal(n))
    f = np.maximum(np.fft.rfftfreq(n, 1.0 / RATE), 20.0)
    if slope_db is None:
        slope_db = rng.uniform(-9.0, 3.0)
    # slope_db per doubling of frequency, 0 dB at 1 kHz
    spec *= (f / 1000.0) ** (slope_db / 20.0 / math.log10(2.0))
    return np.fft.irfft(spec, n).astype(np.float32)


def level_sweep(rng, n, depth_db):
    """Slow random level changes (0.3 .. 4 per second, down to -depth_db) so a
    steady recording turns into a fluctuating one."""
    rate = rng.uniform(0.3, 4.0)
    k = int(n / RATE * rate) + 2
    points = np.linspace(0, n, k)
    db = rng.uniform(-depth_db, 0.0, k)
    return (10.0 ** (np.interp(np.arange(n), points, db) / 20.0)).astype(np.float32)


# share of mixtures whose noise is babble of other speakers, as in every run
# before it became an option: the default keeps their data streams
