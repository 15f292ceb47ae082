#!/usr/bin/python3
"""The installed-style bundle in real LV2 tools: lv2ls and lv2info list both
plugins with their ports; lv2apply runs WAV files through them and the result
is, sample for sample, what calyx_cli gives on the same file in its free
block-size mode (both have the same delay); bypass and intensity 0 give the
input delayed by the reported latency; the stereo plugin keeps its channels
apart; an unsupported rate is refused with the reason.

usage: lv2_hosts_test.py <folder holding calyx.lv2> <calyx_cli>
Exits non-zero on the first failure; prints "N passed, 0 failed" at the end.
"""
import os
import subprocess
import sys

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import check, finish, work_folder  # noqa: E402

MONO = "urn:calyx:lv2:denoise-mono"
STEREO = "urn:calyx:lv2:denoise-stereo"
LATENCY_48K = 1951  # CX_GET_LATENCY_FRAMES at 48 kHz, free block size

lv2_dir, cli = os.path.abspath(sys.argv[1]), sys.argv[2]
env = dict(os.environ, LV2_PATH=lv2_dir)
work = work_folder("calyx-lv2-")


def run(*args, **kw):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, **kw)


def noisy_speech(rate, seconds, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    voice = sum(a * np.sin(2 * np.pi * f * t + i) for i, (f, a) in
                enumerate([(220, .16), (470, .12), (910, .08), (1530, .05), (2700, .03)]))
    return ((0.6 + 0.4 * np.sin(2 * np.pi * 4 * t)) * voice + rng.normal(0, .03, t.size)).astype(np.float32)


def wav(name, data, rate):
    path = os.path.join(work, name)
    sf.write(path, data, rate, subtype="FLOAT")
    return path


def lv2apply(uri, src, dst, *controls):
    args = ["lv2apply"]
    for sym, val in controls:
        args += ["-c", sym, str(val)]
    r = run(*args, "-i", src, "-o", dst, uri)
    check(r.returncode == 0, f"lv2apply {uri} {controls} exits 0 ({r.stderr.strip()})")
    return sf.read(dst, dtype="float32")[0]


# The plugin library exports its descriptor function and nothing else.
library = os.path.join(lv2_dir, "calyx.lv2", "calyx.so")
exported = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True).stdout.split()
check(exported[-1:] == ["lv2_descriptor"] and len(exported) == 3, f"calyx.so exports lv2_descriptor only ({exported})")

# Discovery.
listed = run("lv2ls").stdout.split()
check(MONO in listed and STEREO in listed, "lv2ls lists both plugins")
info = run("lv2info", STEREO).stdout
check("Has latency:       yes, reported by port 6" in info, "lv2info: latency reported by port 6")
check("lv2core#enabled" in info and "Symbol:      intensity" in info, "lv2info: enabled and intensity ports")

# The plugin against calyx_cli in free mode (-s -512: block size 0 as in a host).
x = noisy_speech(48000, 3, 1)
src = wav("mono48.wav", x, 48000)
y = lv2apply(MONO, src, os.path.join(work, "lv2.wav"))
subprocess.run([cli, "-i", src, "-o", os.path.join(work, "cli.wav"), "-s", "-512"], check=True)
c = sf.read(os.path.join(work, "cli.wav"), dtype="float32")[0]
n = min(len(y), len(c))
diff = float(np.max(np.abs(y[:n] - c[:n])))
check(diff == 0.0, f"lv2apply output equals calyx_cli's sample for sample (largest difference {diff})")
check(float(np.max(np.abs(y))) > 0.01 and len(y) == len(x), "the output has the input's length and carries audio")

# Bypass, and intensity 0: the input itself, delayed by the latency.
for controls, what in [((("enabled", 0),), "bypass"), ((("intensity", 0),), "intensity 0")]:
    b = lv2apply(MONO, src, os.path.join(work, "b.wav"), *controls)
    check(np.array_equal(b[LATENCY_48K:], x[:-LATENCY_48K]), f"{what} passes the input delayed by {LATENCY_48K}")

# Stereo: each channel as the mono plugin gives it.
left, right = noisy_speech(44100, 2, 2), noisy_speech(44100, 2, 3)[::-1].copy()
st = lv2apply(STEREO, wav("st.wav", np.stack([left, right], 1), 44100), os.path.join(work, "st_out.wav"))
ml = lv2apply(MONO, wav("l.wav", left, 44100), os.path.join(work, "l_out.wav"))
mr = lv2apply(MONO, wav("r.wav", right, 44100), os.path.join(work, "r_out.wav"))
check(np.array_equal(st[:, 0], ml) and np.array_equal(st[:, 1], mr), "stereo channels are independent")

# Other rates run; an unsupported one is refused with the reason. (lv2apply
# itself does not check for a refused instance and crashes afterwards.)
for rate in (8000, 16000, 96000):
    out = lv2apply(MONO, wav(f"r{rate}.wav", noisy_speech(rate, 1, rate), rate), os.path.join(work, "o.wav"))
    check(np.all(np.isfinite(out)) and np.max(np.abs(out)) > 0.01, f"runs at {rate} Hz")
r = run("lv2apply", "-i", wav("odd.wav", noisy_speech(12345, .2, 4), 12345), "-o",
        os.path.join(work, "odd_out.wav"), MONO)
check(r.returncode != 0 and "cannot run at 12345 Hz" in r.stderr, "12345 Hz is refused with the reason")
finish()
