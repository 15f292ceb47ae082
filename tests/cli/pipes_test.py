#!/usr/bin/python3
"""calyx_cli in shell pipelines, with the tools people pipe it into.

- WAV written to a pipe carries the header of a stream of unknown length;
  sox, ffmpeg and libsndfile all read it to its true length.
- Raw streams run live: with standard input still open, each block written
  in comes out as soon as it is complete (flushed per block, no more than one
  block of added buffering).

usage: pipes_test.py <calyx_cli>; prints "N passed, 0 failed".
"""
import os
import select
import subprocess
import sys

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import check, finish, work_folder  # noqa: E402

cli = sys.argv[1]
work = work_folder("calyx-pipes-")


rate, frames = 32000, 32000 * 3 + 123
rng = np.random.default_rng(1)
x = (0.2 * np.sin(2 * np.pi * 300 * np.arange(frames) / rate) + rng.normal(0, 0.05, frames)).astype(np.float32)
src = os.path.join(work, "in.wav")
sf.write(src, x, rate, subtype="PCM_16")
expected = -(-frames // 480) * 480  # whole blocks of 480

piped = subprocess.run([cli, "-i", src, "-o", "-"], capture_output=True, check=True).stdout
check(piped[4:8] == b"\xff\xff\xff\xff" and piped[112:116] == b"\xff\xff\xff\xff",
      "WAV to a pipe: RIFF and data sizes say 'unknown length'")
check(len(piped) == 116 + 2 * expected, "every sample reaches the pipe")

sox = subprocess.run(["sox", "-t", "wav", "-", "-t", "raw", "-"], input=piped, capture_output=True)
check(sox.returncode == 0 and len(sox.stdout) == 2 * expected, f"sox reads {len(sox.stdout) // 2} of {expected} frames")
ff = subprocess.run(["ffmpeg", "-v", "error", "-f", "wav", "-i", "-", "-f", "s16le", "-"], input=piped,
                    capture_output=True)
check(ff.returncode == 0 and len(ff.stdout) == 2 * expected, f"ffmpeg reads {len(ff.stdout) // 2} of {expected} frames")
path = os.path.join(work, "piped.wav")
open(path, "wb").write(piped)
check(sf.info(path).frames == expected or len(sf.read(path)[0]) == expected, "libsndfile reads every frame")

# Live raw stream: one block in, one block out, while the input stays open.
proc = subprocess.Popen([cli, "--raw", "s16le", "--rate", "16000", "--channels", "1", "-s", "160",
                         "-i", "-", "-o", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
block = (np.arange(160, dtype=np.int16) * 50).tobytes()
received = []
for i in range(5):
    proc.stdin.write(block)
    proc.stdin.flush()
    ready, _, _ = select.select([proc.stdout], [], [], 10.0)
    received.append(os.read(proc.stdout.fileno(), 4096) if ready else b"")
check(all(len(r) == 320 for r in received), f"each block comes back at once ({[len(r) for r in received]} bytes)")
proc.stdin.close()
rest = proc.stdout.read()
check(proc.wait() == 0 and rest == b"", "the stream ends cleanly when its input ends")
finish()
