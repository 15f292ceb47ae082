"""Whole-program speed and memory of calyx_cli next to the peers:

    python3 speed.py --set DIR --cli calyx_cli --peer-bin DIR --alloc calyx_engine_alloc \
        [--model-bench nn_model_bench] --out speed.json

Real-time factor: CPU time (user + system) of the process, start-up included,
divided by the audio duration, on one mono 48 kHz file made of every noisy item of
the set back to back; the best of --repeat runs per system (the machine is shared,
so the least disturbed run is the closest to the program's own cost). The CPU time
of a run on the first second alone is reported as start-up, and the real-time
factor without it ((long - short) / (duration - 1 s)) as the steady rate.
By channel count: calyx_cli on 1, 2, 6 and 8 channels of the long file (the
other channels shifted copies), CPU time per channel-second against mono. By
rate: mono at 8, 16, 44.1, 48 and 96 kHz (the long file resampled).
Network profile (--model-bench, medians of five repetitions): per-frame time
of the network and of its stages, its time per stream when 1 to 8 streams share one call, and the time
to read a buffer the size of the weights (the memory-bandwidth floor).
Memory: peak resident set of calyx_cli (/usr/bin/time -v) on a 10-minute stereo
48 kHz 16-bit file, and the engine's heap per channel from calyx_engine_alloc.
"""
import argparse
import json
import os
import re
import resource
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from systems import systems  # noqa: E402

RATE = 48000


# DTLN runs here through Python (resampling), Node.js and a table DFT around
# its two models: its time would measure that harness, not the suppressor.
NOT_TIMED = {"dtln"}


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def cpu_seconds(argv):
    before = child_cpu()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {r.stderr.decode(errors='replace')}")
    return child_cpu() - before


def long_file(set_dir, path):
    with open(os.path.join(set_dir, "set.json")) as f:
        items = json.load(f)["items"]
    x = np.concatenate([sf.read(os.path.join(set_dir, "items", it["name"] + "_noisy.wav"),
                                dtype="float32")[0] for it in items])
    sf.write(path, x, RATE, subtype="FLOAT")
    return x


def peak_rss_kb(argv):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = r.stderr.decode(errors="replace")
    if r.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {text}")
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    cpu = sum(float(v) for v in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", text))
    return int(m.group(1)), cpu


def multichannel(x, channels):
    """The long file on `channels` channels, channel c shifted by c / 3 s."""
    return np.stack([np.roll(x, c * RATE // 3) for c in range(channels)], axis=1)


def model_profile(bench):
    """Network time per frame, by stage and by streams per call, and the read floor."""
    # The median of five repetitions of each: the machine is shared, and the
    # floor and the network must be measured under the same conditions.
    r = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.5",
                        "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
                        "--benchmark_filter=^(BM_ModelStreams/isa:2|BM_ModelFrames/frames:[0-9]+/streams:1$"
                        "|BM_WeightReadFloor|encoder|decoder)"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    runs = json.loads(r.stdout)["benchmarks"]
    us = {b["run_name"]: b["cpu_time"] for b in runs
          if b.get("time_unit") == "us" and b.get("aggregate_name") == "median"}

    def args(name):  # "BM_ModelStreams/isa:2/streams:6/half:0" -> {"isa": 2, "streams": 6, "half": 0}
        return {k: int(v) for k, v in (part.split(":") for part in name.split("/")[1:])}

    streams, half, frames = {}, {}, {}
    for name, t in us.items():
        if name.startswith("BM_ModelStreams"):
            a = args(name)
            (half if a.get("half", 0) else streams)[a["streams"]] = t
        elif name.startswith("BM_ModelFrames"):
            frames[args(name)["frames"]] = t
    return {"frame_us": streams.get(1), "floor_us": us.get("BM_WeightReadFloor"),
            "stages_us": {k: v for k, v in us.items() if k.startswith(("encoder", "decoder"))},
            "streams_us": streams, "half_streams_us": half, "frames_us": frames}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--set", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--peer-bin", required=True)
    ap.add_argument("--alloc", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--memory-minutes", type=float, default=10.0)
    ap.add_argument("--model-bench", help="nn_model_bench, for the network profile")
    ap.add_argument("--half-cli", help="calyx_cli built with CALYX_HALF_WEIGHTS, timed beside calyx_cli")
    a = ap.parse_args()
    res = {"systems": {}, "repeat": a.repeat}
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "long.wav")
        x = long_file(a.set, src)
        seconds = len(x) / RATE
        res["audio_seconds"] = seconds
        short = os.path.join(tmp, "short.wav")
        sf.write(short, x[:RATE], RATE, subtype="FLOAT")
        for key, label, _, argv in systems(a.cli, a.peer_bin):
            if argv is None or key in NOT_TIMED:
                continue
            out = os.path.join(tmp, key + ".wav")
            best = min(cpu_seconds(argv(src, out)) for _ in range(a.repeat))
            start = min(cpu_seconds(argv(short, out)) for _ in range(a.repeat))
            steady = max(best - start, 0.0) / (seconds - 1.0)
            res["systems"][key] = {"label": label, "cpu_seconds": best, "rtf": best / seconds,
                                   "startup_cpu_seconds": start, "rtf_steady": steady}
            print(f"{label:12s} RTF {best / seconds:.4f} ({best:.2f} s CPU for {seconds:.0f} s; "
                  f"start-up {start:.2f} s, steady {steady:.4f})", flush=True)
        if a.half_cli:
            argv = dict((k, f) for k, _, _, f in systems(a.half_cli, a.peer_bin))["calyx"]
            best = min(cpu_seconds(argv(src, os.path.join(tmp, "half.wav"))) for _ in range(a.repeat))
            res["half_rtf"] = best / seconds
            print(f"calyx, half-precision weights: RTF {best / seconds:.4f}", flush=True)
        # calyx by channel count and by rate
        cli = dict((k, argv) for k, _, _, argv in systems(a.cli, a.peer_bin))["calyx"]
        seg = x[: min(len(x), 120 * RATE)]
        res["channels"] = {}
        for ch in (1, 2, 6, 8):
            path = os.path.join(tmp, f"ch{ch}.wav")
            sf.write(path, multichannel(seg, ch), RATE, subtype="FLOAT")
            best = min(cpu_seconds(cli(path, os.path.join(tmp, "o.wav"))) for _ in range(a.repeat))
            res["channels"][ch] = best / (len(seg) / RATE * ch)
            print(f"calyx {ch} channels: {res['channels'][ch]:.4f} CPU s per channel-second", flush=True)
        from scipy.signal import resample_poly
        res["rates"] = {}
        for rate in (8000, 16000, 44100, 48000, 96000):
            g = np.gcd(rate, RATE)
            y = resample_poly(seg, rate // g, RATE // g).astype(np.float32)
            path = os.path.join(tmp, f"r{rate}.wav")
            sf.write(path, y, rate, subtype="FLOAT")
            best = min(cpu_seconds(cli(path, os.path.join(tmp, "o.wav"))) for _ in range(a.repeat))
            res["rates"][rate] = best / (len(y) / rate)
            print(f"calyx at {rate} Hz: RTF {res['rates'][rate]:.4f}", flush=True)
        # by block size: a call of several hops puts them through the network together
        res["blocks"] = {}
        for block in (480, 960, 1920, 3840):
            argv = [a.cli, "-i", os.path.join(tmp, "ch1.wav"), "-o", os.path.join(tmp, "o.wav"), "-t", "1",
                    "-s", str(block)]
            best = min(cpu_seconds(argv) for _ in range(a.repeat))
            res["blocks"][block] = best / (len(seg) / RATE)
            print(f"calyx in blocks of {block}: RTF {res['blocks'][block]:.4f}", flush=True)
        # ten minutes of stereo: the long file tiled, the right channel a shifted copy
        n = int(a.memory_minutes * 60 * RATE)
        reps = -(-n // len(x))
        left = np.tile(x, reps)[:n]
        stereo = np.stack([left, np.roll(left, RATE // 3)], axis=1)
        big = os.path.join(tmp, "stereo.wav")
        sf.write(big, stereo, RATE, subtype="PCM_16")
        del stereo, left
        rss, cpu = peak_rss_kb([a.cli, "-i", big, "-o", os.path.join(tmp, "stereo_out.wav"), "-t", "1"])
        res["memory"] = {"file": f"{a.memory_minutes:g} min stereo 48 kHz 16-bit", "peak_rss_kb": rss,
                         "cpu_seconds": cpu, "rtf_per_channel": cpu / (2 * n / RATE)}
        print(f"calyx_cli peak RSS {rss} KB on {a.memory_minutes:g} min stereo", flush=True)
    if a.model_bench:
        res["model"] = model_profile(a.model_bench)
        print(f"network {res['model']['frame_us']:.0f} us per frame, read floor "
              f"{res['model']['floor_us']:.0f} us", flush=True)
    out = subprocess.run([a.alloc], stdout=subprocess.PIPE, check=True).stdout.decode()
    res["engine_heap"] = json.loads(out)
    out = subprocess.run([a.alloc, "48000", "0"], stdout=subprocess.PIPE, check=True).stdout.decode()
    res["engine_heap_free"] = json.loads(out)
    print(f"engine heap per channel {res['engine_heap']['per_channel']} bytes", flush=True)
    with open(a.out, "w") as f:
        json.dump(res, f, indent=1)


if __name__ == "__main__":
    main()
