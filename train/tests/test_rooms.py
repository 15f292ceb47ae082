"""Simulated rooms (rooms.py): the direct path, a known first reflection, the
decay time and the early/late split that training pairs rely on."""
import math

import numpy as np

from calyx_train import rooms

RATE = 48000


def schroeder_rt60(h, rate):
    """RT60 from the -5 to -25 dB span of the backward-integrated energy (T20 x 3)."""
    e = np.cumsum(h[::-1].astype(np.float64) ** 2)[::-1]
    db = 10 * np.log10(e / e[0] + 1e-30)
    i5, i25 = np.argmax(db <= -5), np.argmax(db <= -25)
    return 3.0 * (i25 - i5) / rate


def test_direct_path_and_first_floor_reflection_where_geometry_puts_them():
    dims, rt60 = np.array([6.0, 5.0, 3.0]), 0.4
    src, mic = np.array([2.0, 2.5, 1.5]), np.array([4.0, 2.5, 1.5])
    full, early = rooms.impulse_responses(dims, rt60, src, mic, RATE, np.random.default_rng(1))
    direct = 2.0
    d0 = direct / rooms.SPEED_OF_SOUND * RATE
    k = int(round(d0))
    # the direct path has gain 1 (its fractional-delay filter sums to about 1)
    assert abs(float(np.sum(full[k - 8:k + 8])) - 1.0) < 0.02
    assert not full[:k - 8].any()
    # the floor and the ceiling give the first reflections: both 1.5 m away
    # from the plane, so a path of sqrt(2^2 + 3^2) = 3.606 m, scaled by beta / r
    # (this symmetric room makes the two coincide)
    r1 = math.hypot(2.0, 3.0)
    k1 = int(round(r1 / rooms.SPEED_OF_SOUND * RATE))
    assert int(np.argmax(np.abs(full[:k1 - 10]))) in (k - 1, k, k + 1)
    volume, surface = 90.0, 2 * (30 + 18 + 15)
    beta = math.sqrt(1 - 0.161 * volume / (surface * rt60))
    # (the fractional delay spreads it over neighbouring samples: its sum)
    assert abs(float(np.sum(full[k1 - 8:k1 + 8])) - 2 * beta * direct / r1) < 0.03
    assert np.all(np.abs(full[k + 10:k1 - 10]) < 0.02)  # nothing between them


def test_decay_time_follows_rt60_and_early_part_ends_after_50_ms():
    rng = np.random.default_rng(2)
    for rt60 in (0.2, 0.5, 0.8):
        dims, src, mic = np.array([7.0, 5.5, 3.2]), np.array([1.5, 2.0, 1.6]), np.array([4.5, 3.0, 1.2])
        full, early = rooms.impulse_responses(dims, rt60, src, mic, RATE, rng)
        measured = schroeder_rt60(full, RATE)
        assert abs(measured - rt60) < 0.25 * rt60, (rt60, measured)
        t0 = np.linalg.norm(src - mic) / rooms.SPEED_OF_SOUND
        cut = int((t0 + 0.050) * RATE)
        np.testing.assert_array_equal(early[:cut], full[:cut])
        assert not early[cut + int(0.005 * RATE):].any()
        # the late part carries energy the target leaves out, more in longer rooms
        late = float(np.sum(full[cut:] ** 2) / np.sum(full ** 2))
        assert late > 0.05 if rt60 >= 0.5 else late > 0.0


def test_reverberate_keeps_length_and_alignment_and_is_seeded():
    rng = np.random.default_rng(3)
    speech = rng.standard_normal(RATE).astype(np.float32) * np.hanning(RATE).astype(np.float32)
    wet, target, room = rooms.reverberate(np.random.default_rng(4), speech, RATE)
    again, _, _ = rooms.reverberate(np.random.default_rng(4), speech, RATE)
    np.testing.assert_array_equal(wet, again)
    assert len(wet) == len(target) == len(speech)
    assert 3.0 <= room["dims"][0] <= 10.0 and 0.1 <= room["rt60"] <= 0.8 and 0.3 <= room["distance"] <= 4.0
    # the target follows the dry speech closely (direct path first, a few
    # samples late at most), the reverberant input less so
    c = np.correlate(target[:4000].astype(np.float64), speech[:4000].astype(np.float64), "full")
    lag = int(np.argmax(np.abs(c))) - 3999
    assert 0 <= lag <= 9, lag
    def corr(a):
        a = a[lag:].astype(np.float64)
        b = speech[:len(a)].astype(np.float64)
        return float(np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b)))
    assert corr(target) > corr(wet)
