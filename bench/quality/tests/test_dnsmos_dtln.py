"""The DNSMOS metric and the DTLN peer of the quality benchmark: their inputs
built as the published descriptions say, and their results sensible on
speech that espeak-ng speaks. Skipped (with the reason) when Node.js,
onnxruntime-node (bench/peers/build_peers.sh) or the model files
(../shared/models, or CALYX_MODELS) are missing."""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest
import soundfile as sf
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
QUALITY = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(QUALITY))
sys.path[:0] = [QUALITY, os.path.join(ROOT, "bench", "peers"), os.path.join(ROOT, "train")]

import dnsmos  # noqa: E402
import dtln_peer  # noqa: E402
from calyx_train import metrics  # noqa: E402


def _missing():
    if shutil.which("node") is None:
        return "no Node.js"
    if not os.path.isdir(os.path.join(ROOT, "bench", "peers", "node_modules", "onnxruntime-node")):
        return "no onnxruntime-node in bench/peers/node_modules (bench/peers/build_peers.sh)"
    for f in ("dnsmos/sig_bak_ovr.onnx", "dnsmos/model_v8.onnx", "dtln/model_1.onnx", "dtln/model_2.onnx"):
        if not os.path.isfile(os.path.join(dtln_peer.models_dir(), f)):
            return f"no {f} in {dtln_peer.models_dir()}"
    if shutil.which("espeak-ng") is None:
        return "no espeak-ng"
    return None


needs_models = pytest.mark.skipif(_missing() is not None, reason=str(_missing()))


def speech(rate):
    """Six seconds of espeak-ng speech at `rate`, RMS 0.03."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "s.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", path,
                        "The noise suppressor should keep every word of this sentence while the "
                        "background hiss and rumble fade away behind it."], check=True)
        x, r = sf.read(path, dtype="float32")
    x = dtln_peer.resample(x, r, rate)
    return (0.03 * x / np.sqrt(np.mean(x.astype(np.float64) ** 2))).astype(np.float32)


def noise_at(s, snr_db, seed):
    """Red-ish noise scaled to `snr_db` below the speech."""
    n = signal.lfilter([1.0], [1.0, -0.9], np.random.default_rng(seed).standard_normal(len(s)))
    n *= np.sqrt(np.mean(s.astype(np.float64) ** 2) / np.mean(n ** 2)) * 10 ** (-snr_db / 20)
    return n.astype(np.float32)


def test_windows_follow_the_published_count():
    # 4 s repeats to 12 s: int(12 - 9.01) + 1 = 3 windows; 20 s: 11
    assert len(dnsmos.windows(np.ones(64000, np.float32))) == 3
    assert len(dnsmos.windows(np.ones(320000, np.float32))) == 11
    w = dnsmos.windows(np.arange(64000, dtype=np.float32))
    assert all(len(v) == dnsmos.WINDOW for v in w) and w[1][0] == 16000 and w[2][-1] == (2 * 16000 + 144159) % 64000


def test_mel_filters_are_slaney_unit_area_triangles():
    w = dnsmos.mel_filters()
    assert w.shape == (120, 161) and (w >= 0).all()
    # the scale is linear to 1 kHz, logarithmic above: 15 mels at 1 kHz, 42 at 6.4 kHz
    assert abs(float(dnsmos._hz_to_mel(1000.0)) - 15.0) < 1e-9
    assert abs(float(dnsmos._hz_to_mel(6400.0)) - 42.0) < 1e-9
    assert abs(float(dnsmos._mel_to_hz(dnsmos._hz_to_mel(3210.0))) - 3210.0) < 1e-6
    peaks = w.argmax(axis=1)
    assert (np.diff(peaks[40:]) >= 0).all()
    # each triangle has unit area: sampled at 50 Hz bins, the wider (upper)
    # filters integrate to about one, on average closely
    area = w.sum(axis=1) * 16000 / 321
    assert abs(area[60:].mean() - 1.0) < 0.01 and np.all(np.abs(area[60:] - 1.0) < 0.25), area[60:]
    assert np.all(np.abs(area[90:] - 1.0) < 0.06), area[90:]


def test_p808_features_have_the_model_shape_and_range():
    x = np.random.default_rng(1).standard_normal(dnsmos.WINDOW).astype(np.float32) * 0.1
    f = dnsmos.p808_features(x)
    assert f.shape == (900, 120) and f.dtype == np.float32
    assert abs(float(f.max()) - 1.0) < 1e-6 and float(f.min()) >= -1.0 - 1e-6


@needs_models
def test_dnsmos_ranks_clean_over_10_db_over_0_db():
    s = speech(16000)
    r = dnsmos.scores([s, s + noise_at(s, 10, 2), s + noise_at(s, 0, 2)], 16000)
    for key in ("ovrl", "bak", "p808"):
        clean, ten, zero = r[key]
        assert clean > ten > zero, (key, r[key])
    for key in r:
        assert all(1.0 <= v <= 5.0 for v in r[key]), (key, r[key])


@needs_models
def test_dtln_improves_si_sdr_of_a_noisy_mixture():
    s = speech(48000)
    x = s + noise_at(s, 0, 3)
    y = dtln_peer.enhance(x, 48000)
    assert len(y) == len(x)
    lag = 3 * 384  # 384 samples at 16 kHz
    skip = 4800
    before = metrics.si_sdr(x[skip:len(x) - lag], s[skip:len(s) - lag])
    after = metrics.si_sdr(y[skip + lag:], s[skip:len(s) - lag])
    print(f"DTLN at 0 dB: SI-SDR {before:.1f} -> {after:.1f} dB")
    assert after > before + 3.0, (before, after)


def test_active_level_ignores_pauses_and_follows_gain():
    import p56
    rate = 48000
    t = np.arange(8 * rate) / rate
    tone = 0.1 * np.sin(2 * np.pi * 440 * t)          # -23 dB (sine RMS = peak / sqrt 2)
    assert abs(p56.active_level_db(tone, rate) - (-23.0)) < 0.3
    # bursts of 0.5 s with pauses of 0.5 s or 1.5 s: the plain level differs by
    # 3 dB, the active level hardly (only the 200 ms hangover counts as active)
    short = tone * ((t % 1.0) < 0.5)
    long = tone * ((t % 2.0) < 0.5)
    plain = [10 * np.log10(np.mean(v ** 2)) for v in (short, long)]
    active = [p56.active_level_db(v, rate) for v in (short, long)]
    assert abs((plain[0] - plain[1]) - 3.0) < 0.1
    assert abs(active[0] - active[1]) < 0.3 and -25.5 < active[1] < -23.0, active
    s = speech(rate)
    level = p56.active_level_db(s, rate)
    assert abs(p56.active_level_db(0.1 * s, rate) - (level - 20.0)) < 0.05
    assert abs(p56.active_level_db(s * p56.scale_to(s, rate, -26.0), rate) - (-26.0)) < 0.05
    assert p56.active_level_db(np.zeros(1000), rate) == -np.inf
