"""Simulated rooms: impulse responses from a source to a microphone in a
shoebox room, by the image-source method for the early part and a decaying
noise tail for the rest.

Real voices reach microphones through rooms. A training pair takes the
speech through the whole response as input and through its early part (the
direct path and the reflections of the first 50 ms, which the ear fuses with
it) as the target, so that the network learns to remove late reverberation
without treating the room's own colour as noise.

- Room: length and width 3 to 10 m, height 2.5 to 4 m; RT60 0.1 to 0.8 s.
  Walls share one absorption from Sabine's formula (alpha = 0.161 V /
  (S RT60)), so each reflection scales by sqrt(1 - alpha).
- Source and microphone at least 0.5 m from every wall, 0.3 to 4 m apart.
- Images up to 100 ms after the direct sound, each delayed by its distance
  (a windowed-sinc fractional delay) and scaled by 1/distance and its
  reflections; after that, Gaussian noise whose energy falls by 60 dB over
  RT60, joined to the image-source part at the same energy.
- Both responses are scaled so that the direct path has gain 1.
"""
import math

import numpy as np

SPEED_OF_SOUND = 343.0
EARLY_MS = 50.0
IMAGES_MS = 100.0


def _fractional_delay(out, delay, gain, taps=16):
    """Adds gain * (a unit impulse delayed by `delay` samples) to out, as a
    Hann-windowed sinc of `taps` taps."""
    base = int(math.floor(delay))
    n = np.arange(base - taps // 2 + 1, base + taps // 2 + 1)
    t = n - delay
    h = np.sinc(t) * (0.5 + 0.5 * np.cos(np.pi * t / (taps // 2)))
    keep = (n >= 0) & (n < len(out))
    np.add.at(out, n[keep], gain * h[keep])


def draw_room(rng):
    """A random room: (dims [3], rt60, source [3], microphone [3])."""
    dims = np.array([rng.uniform(3.0, 10.0), rng.uniform(3.0, 10.0), rng.uniform(2.5, 4.0)])
    rt60 = rng.uniform(0.1, 0.8)
    for _ in range(100):
        src = rng.uniform(0.5, dims - 0.5)
        mic = rng.uniform(0.5, dims - 0.5)
        if 0.3 <= np.linalg.norm(src - mic) <= 4.0:
            break
    return dims, rt60, src, mic


def impulse_responses(dims, rt60, src, mic, rate, rng):
    """(full, early): the room's response and its first 50 ms after the direct
    sound, float32, direct path at gain 1 (sample 0 of `early` is not the
    direct sound: both keep the propagation delay)."""
    dims, src, mic = (np.asarray(v, dtype=np.float64) for v in (dims, src, mic))
    volume = float(np.prod(dims))
    surface = 2.0 * (dims[0] * dims[1] + dims[0] * dims[2] + dims[1] * dims[2])
    alpha = min(0.161 * volume / (surface * rt60), 0.99)
    beta = math.sqrt(1.0 - alpha)
    direct = float(np.linalg.norm(src - mic))
    t0 = direct / SPEED_OF_SOUND
    horizon = t0 + IMAGES_MS / 1000.0
    length = int(rate * (t0 + 1.2 * rt60)) + 64
    full = np.zeros(length)

    # Image sources: for each axis, positions 2 n L +- s and the number of
    # wall reflections each takes.
    reach = int(math.ceil(horizon * SPEED_OF_SOUND / dims.min())) + 1
    n = np.arange(-reach, reach + 1)
    axes = []
    for d in range(3):
        pos = np.concatenate([2 * n * dims[d] + src[d], 2 * n * dims[d] - src[d]])
        refl = np.concatenate([np.abs(2 * n), np.abs(2 * n - 1)])
        axes.append((pos - mic[d], refl))
    dx, rx = axes[0]
    dy, ry = axes[1]
    dz, rz = axes[2]
    dist = np.sqrt(dx[:, None, None] ** 2 + dy[None, :, None] ** 2 + dz[None, None, :] ** 2)
    order = rx[:, None, None] + ry[None, :, None] + rz[None, None, :]
    keep = dist <= horizon * SPEED_OF_SOUND
    for r, k in zip(dist[keep], order[keep]):
        _fractional_delay(full, r / SPEED_OF_SOUND * rate, (beta ** k) * direct / r)

    # The late tail: noise decaying by 60 dB over RT60, joined at the energy
    # the image sources reach just before the horizon.
    start = int(horizon * rate)
    if start < length:
        span = max(int(0.01 * rate), 1)
        level = math.sqrt(float(np.mean(full[start - span:start] ** 2)) + 1e-20)
        t = np.arange(length - start) / rate
        full[start:] += level * rng.standard_normal(length - start) * np.exp(-6.9078 * t / rt60)

    early = full.copy()
    cut = int((t0 + EARLY_MS / 1000.0) * rate)
    fade = int(0.005 * rate)
    early[cut + fade:] = 0.0
    early[cut:cut + fade] *= 0.5 + 0.5 * np.cos(np.pi * np.arange(len(early[cut:cut + fade])) / fade)
    return full.astype(np.float32), early.astype(np.float32)


def reverberate(rng, speech, rate):
    """(reverberant speech, target) for one random room, both as long as
    `speech`: the speech through the whole response and through its early
    part, the propagation delay taken out (both lag the dry speech by the
    same 8 samples or less), and a description of the room."""
    dims, rt60, src, mic = draw_room(rng)
    full, early = impulse_responses(dims, rt60, src, mic, rate, rng)
    # the propagation delay, less the 8 samples of the direct path's
    # fractional-delay filter that come before it
    lead = max(int(np.linalg.norm(src - mic) / SPEED_OF_SOUND * rate) - 8, 0)
    x = np.asarray(speech, dtype=np.float64)
    wet = np.convolve(x, full[lead:])[:len(x)]
    target = np.convolve(x, early[lead:])[:len(x)]
    return wet.astype(np.float32), target.astype(np.float32), {"dims": dims.tolist(), "rt60": rt60,
                                                                  "distance": float(np.linalg.norm(src - mic))}
