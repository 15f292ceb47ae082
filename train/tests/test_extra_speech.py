"""The screen of extra_speech.py: each test passes a clean recording and
catches the fault it is there for, and the package rules pick talkers'
files, never a validation talker's."""
import numpy as np
from scipy import signal

from calyx_train import extra_speech as es
RATE = 44100


def clean():
    """Voiced bursts with harmonics to 10 kHz falling 3 dB per octave, pauses
    between them, and a studio's floor 60 dB down."""
    rng = np.random.default_rng(3)
    t = np.arange(4 * RATE) / RATE
    f0 = 140.0 + 30.0 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    x = sum(np.sin(k * phase + rng.uniform(0, 2 * np.pi)) / np.sqrt(k) for k in range(1, 60))
    env = np.clip(np.sin(2 * np.pi * 3.0 * t), 0, None) ** 2 * (np.sin(2 * np.pi * 0.45 * t) > -0.3)
    x = 0.02 * x * env
    return x + 1e-4 * rng.standard_normal(len(x))


def test_screen_keeps_clean_speech_and_names_each_fault():
    x = clean()
    ok, why, m = es.screen(x, RATE)
    assert ok, (why, m)
    # clipped: driven 4x into the rails
    assert es.screen(np.clip(4 * x, -0.2, 0.2), RATE)[1] == "clipped"
    # a loud noise floor in the pauses
    hiss = 0.01 * np.random.default_rng(5).standard_normal(len(x))
    assert es.screen(x + hiss, RATE)[1] == "noisy pauses"
    # recorded at 6 kHz (nothing above 3 kHz), then resampled
    narrow = signal.resample_poly(signal.resample_poly(x, 20, 147), 147, 20)[:len(x)]
    assert es.screen(narrow, RATE)[1] == "narrow band"
    assert 2800 < es.screen(narrow, RATE)[2]["bandwidth_hz"] < es.MIN_BANDWIDTH_HZ
    assert es.screen(x, RATE)[2]["bandwidth_hz"] > 8000
    # a long echo tail after every word
    t = np.arange(int(0.8 * RATE)) / RATE
    tail = np.random.default_rng(6).standard_normal(len(t)) * np.exp(-6.9 * t / 0.8) * 0.3
    tail[0] = 1.0
    assert es.screen(signal.fftconvolve(x, tail)[:len(x)], RATE)[1] == "reverberant or echoed"
    assert es.screen(x[:RATE // 10], RATE)[1] == "too short"
    assert es.screen(np.zeros(RATE), RATE)[1] == "silent"


def test_package_rules_pick_talker_files_and_leave_out_validation_talkers():
    names = ["usr/share/tuxpaint/stamps/animals/frog-1_desc_fr.ogg",
             "usr/share/tuxpaint/stamps/animals/frog-1.ogg",               # the frog's croak
             "usr/share/tuxpaint/stamps/animals/frog-1_desc_ro.ogg",       # a validation talker
             ]
    assert es.selected("tuxpaint-stamps-default", names) == [(names[0], "tuxpaint_fr")]
    lines = ["usr/share/games/fillets-ng/sound/airplane/cs/let-m-divna.ogg",
             "usr/share/games/fillets-ng/sound/airplane/cs/let-v-oko.ogg",
             "usr/share/games/fillets-ng/sound/airplane/explosion.ogg"]
    assert es.selected("fillets-ng-data-cs", lines) == [(lines[0], "fillets_cs_m"), (lines[1], "fillets_cs_v")]
