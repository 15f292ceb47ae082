"""Active speech level in the manner of ITU-T P.56 (method B): the level of
the signal over the time it is active, so that pauses do not lower it.

A two-stage envelope of |x| (time constant 30 ms) is compared with 16
thresholds spaced 6 dB apart (full scale 1.0 down to 2^-15); a sample counts
as active for a threshold while the envelope is above it or within a 200 ms
hangover after it was. For each threshold, the active level is the signal's
energy over its active samples. The speech's active level is where that
level stands 15.9 dB above its threshold, interpolated between the two
thresholds that bracket it (in dB).
"""
import numpy as np
from scipy import signal

TIME_CONSTANT = 0.03
HANGOVER = 0.2
MARGIN_DB = 15.9
THRESHOLDS = 2.0 ** -np.arange(15, -1, -1)  # 2^-15 ... 1


def _active_counts(q, hang):
    """For each threshold, how many samples are active (envelope q)."""
    idx = np.arange(len(q))
    counts = []
    for c in THRESHOLDS:
        above = q >= c
        # index of the latest sample at or before i that was above (or -inf)
        last = np.where(above, idx, -hang - 1)
        last = np.maximum.accumulate(last)
        counts.append(int(np.count_nonzero(idx - last <= hang)))
    return np.array(counts)


def active_level_db(x, rate):
    """Active level of `x` in dB relative to full scale (1.0 peak sine = -3 dB);
    -inf for silence."""
    x = np.asarray(x, dtype=np.float64)
    energy = float(np.sum(x * x))
    if energy == 0.0:
        return -np.inf
    g = np.exp(-1.0 / (rate * TIME_CONSTANT))
    p = signal.lfilter([1.0 - g], [1.0, -g], np.abs(x))
    q = signal.lfilter([1.0 - g], [1.0, -g], p)
    counts = _active_counts(q, int(round(HANGOVER * rate)))
    c_db = 20.0 * np.log10(THRESHOLDS)
    with np.errstate(divide="ignore"):
        a_db = np.where(counts > 0, 10.0 * np.log10(energy / np.maximum(counts, 1)), np.inf)
    diff = a_db - c_db  # falls as the threshold rises
    for j in range(1, len(THRESHOLDS)):
        if diff[j] <= MARGIN_DB:
            if not np.isfinite(diff[j - 1]) or diff[j - 1] == diff[j]:
                return float(a_db[j])
            t = (diff[j - 1] - MARGIN_DB) / (diff[j - 1] - diff[j])
            return float(a_db[j - 1] + t * (a_db[j] - a_db[j - 1]))
    # never within the margin: nearly every sample active; the plain level
    return float(10.0 * np.log10(energy / len(x)))


def scale_to(x, rate, target_db):
    """The factor that brings `x`'s active level to `target_db`."""
    level = active_level_db(x, rate)
    return 1.0 if not np.isfinite(level) else float(10.0 ** ((target_db - level) / 20.0))
