"""The on-the-fly mixer: draws a talker, a noise and an SNR from the corpus
and builds one noisy/clean training pair, with the variations of augment.py."""
import math

import numpy as np
from scipy import signal

from .augment import (_active_rms, _rms, coloured_noise, level_sweep, peaking_eq,
                      synthetic_rir)
from .corpus import RATE
from .rooms import reverberate


def draw_snr(rng, focus=0.0):
    """Training SNR in dB: 5 % noise-free (inf), else uniform over -5..20 dB, or with
    probability `focus` over -2..8 dB. focus 0 consumes the generator exactly as the
    runs before the option existed, so their data streams replay unchanged."""
    if rng.random() <= 0.05:
        return math.inf
    if focus > 0.0 and rng.random() < focus:
        return rng.uniform(-2.0, 8.0)
    return rng.uniform(-5.0, 20.0)


BABBLE_SHARE = 0.15


class Mixer:
    """Draws (noisy, clean) pairs of `length` samples at 48 kHz."""

    def __init__(self, corpus, part, length, snr_focus=0.0, noise_vary=0.0, babble=BABBLE_SHARE,
                 noise_weight=None, speech_vary=0.0, rooms=0.0, levels=(-40.0, -15.0)):
        self.corpus = corpus
        # chance that the speech goes through a simulated room (rooms.py: image
        # sources, its early part as the target) instead of the synthetic
        # response below; 0 keeps the older data streams draw for draw
        self.rooms = rooms
        # range of the speech level (dBFS) the mixtures are drawn at
        self.levels = levels
        self.babble_share = babble
        self.length = length
        # chance of each variation of a noise recording (speed, colouring, level
        # sweep; a quarter of it for synthetic coloured noise instead) and half of
        # it for a colouring of the speech: the noise recordings are few, and
        # held-out noise costs far more than held-out speakers
        self.noise_vary = noise_vary
        # chance that the talker's speech is played 0.85 .. 1.15 times as fast
        # (pitch, formants and tempo move together): a few dozen training voices
        # become many, for the speakers the network has never heard
        self.speech_vary = speech_vary
        # share of drawn SNRs taken from -2..8 dB instead of -5..20 dB: more of the
        # training signal where noise and speech are closest in level
        self.snr_focus = snr_focus
        self.speech, self.noise = corpus.split[part]
        groups = {}
        for e in self.speech:
            groups.setdefault(e["group"], []).append(e)
        self.groups = sorted(groups)
        self.by_group = groups
        w = []
        for g in self.groups:
            minutes = sum(e["length"] for e in groups[g]) / RATE / 60.0
            # lossy home recordings count half
            w.append(math.sqrt(minutes) * (0.5 if g.startswith("tuxpaint") else 1.0))
        self.group_p = np.array(w) / np.sum(w)
        # what the last draw() mixed, for reports on single mixtures; recording
        # it draws no random numbers, so the data streams stay as they were
        self.last_mix = ""
        nl = np.array([e["length"] for e in self.noise], dtype=np.float64)
        w = np.sqrt(nl)
        # noise_weight {"music": 2.0} draws recordings whose group names "music"
        # twice as often: a way to spend more training on the noises that the
        # network handles worst without changing the default stream
        for key, factor in (noise_weight or {}).items():
            w *= np.array([factor if key in e["group"] else 1.0 for e in self.noise])
        self.noise_p = w / np.sum(w)

    def _take(self, rng, kind, entries, n):
        """n samples from consecutive clips starting at a random point."""
        out = np.empty(n, dtype=np.float32)
        i = int(rng.integers(len(entries)))
        e = entries[i]
        off = int(rng.integers(max(1, e["length"])))
        filled = 0
        while filled < n:
            x = self.corpus.clip(kind, e)[off:]
            k = min(len(x), n - filled)
            out[filled:filled + k] = x[:k]
            filled += k
            i = (i + 1) % len(entries)
            e, off = entries[i], 0
        return out

    def _take_faster(self, rng, kind, entries, rate, base):
        """length samples played rate/base times as fast (resampled: pitch and tempo
        change together)."""
        x = self._take(rng, kind, entries, self.length * rate // base + 64)
        return signal.resample_poly(x, base, rate)[:self.length].astype(np.float32)

    def speech_segment(self, rng, group=None, rate=None):
        """length samples of one speaker group, played rate/40 times as fast when an
        integer rate is given (resampled: pitch and tempo change together)."""
        g = group or self.groups[rng.choice(len(self.groups), p=self.group_p)]
        entries = self.by_group[g]
        # clips of one speaker follow each other in the cache; start anywhere in them
        if rate is None:
            return self._take(rng, "speech", entries, self.length), g
        return self._take_faster(rng, "speech", entries, rate, 40), g

    def noise_segment(self, rng):
        e = self.noise[rng.choice(len(self.noise), p=self.noise_p)]
        self._parts.append(e["path"])
        if self.noise_vary > 0.0 and rng.random() < self.noise_vary:
            # play the recording 0.7 .. 1.4 times as fast (pitch and tempo change)
            up = int(rng.integers(14, 29))
            return self._take_faster(rng, "noise", [e], up, 20)
        return self._take(rng, "noise", [e], self.length)

    def vary_noise(self, rng, noise):
        p = self.noise_vary
        if rng.random() < p / 4.0:
            noise = coloured_noise(rng, self.length)
        if rng.random() < p:
            noise = peaking_eq(rng, noise, int(rng.integers(1, 4)), 12.0)
        if rng.random() < p:
            noise = noise * level_sweep(rng, self.length, rng.uniform(3.0, 15.0))
        return noise

    def babble(self, rng, exclude):
        others = [g for g in self.groups if g != exclude] or self.groups
        self._parts.append("babble")
        talkers = int(rng.integers(3, 7))
        out = np.zeros(self.length, dtype=np.float32)
        for _ in range(talkers):
            s, _ = self.speech_segment(rng, others[int(rng.integers(len(others)))])
            out += s / _rms(s)
        return out

    def draw(self, rng, snr_db=None, reverb=True):
        """snr_db None draws one (5 % of mixtures are noise-free); math.inf adds no noise.
        reverb False keeps the speech dry (the clean-input checks).
        Afterwards last_mix names the speaker group, the speech's speed if varied, the
        noise recordings (or babble) and the reverberation."""
        self._parts = []
        rate = None
        if self.speech_vary > 0.0 and rng.random() < self.speech_vary:
            rate = int(rng.integers(34, 47))
        clean, group = self.speech_segment(rng, rate=rate)
        if rate is not None:
            self._parts.append(f"speech x{rate / 40:.3f}")
        clean = clean / _active_rms(clean)
        native = min(e["native_sr"] for e in self.by_group[group])
        if native >= 44100 and rng.random() < 0.1:
            cutoff = float(rng.choice([4000.0, 8000.0, 12000.0]))
            sos = signal.butter(8, cutoff, fs=RATE, output="sos")
            clean = signal.sosfilt(sos, clean).astype(np.float32)
        if self.noise_vary > 0.0 and rng.random() < self.noise_vary / 2.0:
            clean = peaking_eq(rng, clean, 2, 6.0)
            clean = clean / _active_rms(clean)
        target = clean
        if reverb and self.rooms > 0.0 and rng.random() < self.rooms:
            clean, target, room = reverberate(rng, clean, RATE)
            self._parts.append(f"room {room['rt60']:.2f} s {room['distance']:.1f} m")
        elif rng.random() < 0.2 and reverb:
            rt60 = rng.uniform(0.2, 0.9)
            self._parts.append(f"reverb {rt60:.2f} s")
            rir = synthetic_rir(rng, rt60)
            early = rir.copy()
            cut = int(0.05 * RATE)
            early[cut:] = 0.0
            wet = signal.fftconvolve(clean, rir)[:self.length].astype(np.float32)
            target = signal.fftconvolve(clean, early)[:self.length].astype(np.float32)
            clean = wet
        r = rng.random()
        if r < self.babble_share:
            noise = self.babble(rng, group)
        else:
            noise = self.noise_segment(rng)
            if r > 0.9:
                extra = self.noise_segment(rng)
                noise = noise / _rms(noise) + extra / _rms(extra) * rng.uniform(0.2, 1.0)
        if rng.random() < 0.3:
            # coloured noise: tilt the spectrum a little
            b = signal.butter(1, float(rng.uniform(500, 8000)), fs=RATE,
                              btype="low" if rng.random() < 0.5 else "high", output="sos")
            noise = (0.5 * noise + signal.sosfilt(b, noise)).astype(np.float32)
        if self.noise_vary > 0.0:
            noise = self.vary_noise(rng, noise)
        if snr_db is None:
            snr_db = draw_snr(rng, self.snr_focus)
        if math.isinf(snr_db):
            noise = np.zeros_like(clean)
        else:
            noise = noise / _rms(noise) * (10.0 ** (-snr_db / 20.0))
        level = 10.0 ** (rng.uniform(*self.levels) / 20.0)
        noisy = (clean + noise) * level
        target = target * level
        if math.isinf(snr_db):
            self._parts = [p for p in self._parts if p.startswith(("reverb", "room", "speech"))] + ["no noise"]
        self.last_mix = " + ".join([group] + self._parts)
        peak = float(np.max(np.abs(noisy))) + 1e-9
        if peak > 0.95:
            noisy *= 0.95 / peak
            target *= 0.95 / peak
        return noisy.astype(np.float32), target.astype(np.float32)
