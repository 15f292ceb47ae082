"""Writes docs/BENCHMARKS.md and its plots from the results of score.py and speed.py:

    python3 report.py --quality quality.json --speed speed.json --docs ../../docs [--elapsed S]
"""
import argparse
import datetime
import hashlib
import json
import os
import platform
import subprocess

import report_sections

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SNRS = ("-5", "0", "5", "10", "15", "20")
METRICS = (("si_sdri", "SI-SDR improvement (dB)", "{:+.2f}"), ("stoi", "STOI", "{:.3f}"),
           ("estoi", "extended STOI", "{:.3f}"))



def subsection(L, title, text, header, rows):
    """A third-level section: a paragraph and a table."""
    L.append(f"\n### {title}\n")
    L.append(text + "\n")
    L.append("| " + " | ".join(header) + " |")
    L.append("|" + "---|" * len(header))
    L.extend("| " + " | ".join(str(c) for c in r) + " |" for r in rows)

def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def provenance():
    try:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = "unknown"
    blob = os.path.join(ROOT, "nn", "weights", "calyx_weights.bin")
    digest = "missing"
    if os.path.exists(blob):
        with open(blob, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:16]
    return commit, digest


def plot(q, key, title, path):
    report_sections.line_plot(q, [int(x) for x in SNRS], lambda x: (str(x), key), "input SNR (dB)", title, path)


def table(q, key, fmt):
    head = "| system | " + " | ".join(f"{s} dB" for s in SNRS) + " | clean input |"
    rows = [head, "|" + "---|" * (len(SNRS) + 2)]
    for s in q["systems"].values():
        c = s["by_condition"]
        clean = c["clean"]["si_sdr_out"] if key == "si_sdri" else c["clean"][key]
        if key == "si_sdri":
            clean_txt = "exact" if clean > 100 else f"{clean:.1f} dB"
        else:
            clean_txt = fmt.format(clean)
        rows.append(f"| {s['label']} | " + " | ".join(fmt.format(c[x][key]) for x in SNRS) + f" | {clean_txt} |")
    return "\n".join(rows)


def half_section(q, half, sp):
    """Quality and speed of the half-precision build next to the float one."""
    f = q["systems"]["calyx"]["by_condition"]
    h = half["systems"]["calyx"]["by_condition"]
    L = ["\n## Half-precision weights\n",
         "calyx_cli built with `-DCALYX_HALF_WEIGHTS=ON` reads the dense and recurrent matrices "
         "(2.3 million of the network's 2.35 million weights) as IEEE binary16 and widens them to float "
         "as it reads them; all arithmetic stays in float. Off by default. Same test set and "
         "settings as above.\n",
         "| | " + " | ".join(f"{x} dB" for x in SNRS) + " | clean input |",
         "|" + "---|" * (len(SNRS) + 2)]
    for key, title in (("si_sdri", "SI-SDR improvement, float"), ("stoi", "STOI, float")):
        half_key = key
        for label, src in ((title, f), (title.replace("float", "half"), h)):
            clean = src["clean"]["si_sdr_out"] if key == "si_sdri" else src["clean"][key]
            fmt = "{:+.3f}" if key == "si_sdri" else "{:.4f}"
            clean_txt = f"{clean:.2f} dB" if key == "si_sdri" else fmt.format(clean)
            L.append(f"| {label} | " + " | ".join(fmt.format(src[x][half_key]) for x in SNRS) + f" | {clean_txt} |")
        d = [h[x][key] - f[x][key] for x in SNRS]
        dc = (h["clean"]["si_sdr_out"] - f["clean"]["si_sdr_out"]) if key == "si_sdri" else (h["clean"][key] - f["clean"][key])
        fmt = "{:+.3f}" if key == "si_sdri" else "{:+.4f}"
        L.append("| half − float | " + " | ".join(fmt.format(v) for v in d) + f" | {fmt.format(dc)} |")
    if "half_rtf" in sp:
        c = sp["systems"]["calyx"]["rtf"]
        L.append(f"\nReal-time factor on the mono file of the speed table: {sp['half_rtf']:.4f} against "
                 f"{c:.4f} with float weights ({sp['half_rtf'] / c:.2f}×).\n")
    return L


def write(q, sp, docs, elapsed, half=None):
    os.makedirs(os.path.join(docs, "benchmarks"), exist_ok=True)
    for key, title, _ in METRICS:
        plot(q, key, title, os.path.join(docs, "benchmarks", f"{key}.png"))
    commit, digest = provenance()
    st = q["set"]
    calyx = q["systems"]["calyx"]["by_condition"]
    sysq = q["systems"]
    spd = sp["systems"]
    L = []
    L.append("# Benchmarks: calyx next to other noise suppressors\n")
    L.append(f"Generated {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC by `bash bench/quality/run_all.sh` "
             f"(commit {commit}, weights `nn/weights/calyx_weights.bin` sha256 {digest}…, "
             f"{cpu_model()}, {os.cpu_count()} cores"
             + (f", whole run {elapsed / 60:.1f} min" if elapsed else "") + "). "
             "Every figure below comes from that one run on that one machine.\n")
    L.append("## Test set\n")
    L.append(f"{q['items']} mixtures of {st['seconds']:.1f} s at 48000 Hz, {st['per_snr']} per condition "
             f"(seed {st['seed']}): dry speech of the held-out speakers ({', '.join(st['speakers'])}) "
             f"with the held-out noise files (the last file of each of the {len(st['noise_files'])} noise "
             "categories that have three or more; "
             "babble from other held-out speakers) at input SNRs of -5 to 20 dB, plus clean input; "
             "each condition mixes the same speech with the same noise, only the SNR differs. "
             "None of this material is used in training. Mixtures come from the training toolkit's "
             "mixer and are then scaled as a whole so that the speech has an active level (ITU-T P.56 "
             f"method B) of {st.get('speech_level', -26):.0f} dBFS; the noise sits the condition's SNR "
             "below it. A sweep of input levels follows the DNSMOS section.\n")
    L.append("## Systems\n")
    L.append("| system | setting | alignment lag |")
    L.append("|---|---|---|")
    for s in sysq.values():
        L.append(f"| {s['label']} | {s['setting']} | {s['lag_samples']} samples ({s['lag_samples'] / 48:.1f} ms) |")
    L.append("\n" + report_sections.FEEDING)
    L.append("Each output is shifted by its system's lag (the median cross-correlation peak against "
             "the clean speech over the items at 10 dB and above) before scoring; the first 100 ms "
             "of every item are left out. SI-SDR improvement is output SI-SDR minus input SI-SDR on "
             "the same samples; in the clean-input column the SI-SDR table holds the output's own "
             "SI-SDR against the clean input (how little a system damages clean speech; the "
             "unprocessed floor is exact there). STOI (Taal et al. 2011) and extended STOI (Jensen and "
             "Taal 2016) are computed by `train/calyx_train/metrics.py`, shared with the training "
             "toolkit.\n")
    for key, title, fmt in METRICS:
        L.append(f"## {title}\n")
        L.append(table(q, key, fmt))
        L.append(f"\n![{title} against input SNR](benchmarks/{key}.png)\n")
    L.extend(report_sections.dnsmos_tables(q))
    L.extend(report_sections.level_section(q, docs))
    L.extend(report_sections.reverb_section(q))
    L.append("## Speed\n")
    L.append(f"CPU time of the whole process (user + system, start-up included) divided by the audio "
             f"duration, on one {sp['audio_seconds']:.0f} s mono 48 kHz file (all noisy items back to "
             f"back), best of {sp.get('repeat', 1)} runs; lower is faster. The steady rate leaves out the start-up "
             "cost measured on the first second alone (RNNoise's includes starting Node.js and "
             "compiling its WebAssembly module). DTLN is not timed: here it runs through Python "
             "resampling, Node.js and a table DFT around its two models, whose time would measure "
             "that harness rather than the suppressor.\n")
    L.append("| system | real-time factor | steady real-time factor | start-up CPU | calyx ÷ system |")
    L.append("|---|---|---|---|---|")
    c_rtf = spd["calyx"]["rtf"]
    for k, s in spd.items():
        ratio = "1" if k == "calyx" else f"{c_rtf / s['rtf']:.2f}"
        L.append(f"| {s['label']} | {s['rtf']:.4f} | {s['rtf_steady']:.4f} | {s['startup_cpu_seconds']:.2f} s | {ratio} |")
    if "channels" in sp:
        ch = {int(k): v for k, v in sp["channels"].items()}
        subsection(L, "By channel count",
                   "calyx_cli on the first 120 s of the same file on 1, 2, 6 and 8 channels (the other "
                   "channels shifted copies), 48 kHz, best of the same number of runs: CPU seconds per "
                   "second of one channel. A handle runs the network over all its channels at once "
                   "(up to eight per call), so its 9.2 MB of weights are read once per hop for all of them; "
                   "each channel's output is still exactly what it would be alone.",
                   ["channels", "CPU s per channel-second", "per channel ÷ mono"],
                   [[n, f"{ch[n]:.4f}", f"{ch[n] / ch[1]:.2f}"] for n in sorted(ch)])
    if "rates" in sp:
        subsection(L, "By sample rate",
                   "Mono, the same 120 s resampled; the network always runs at 48 or 44.1 kHz. calyx_cli's "
                   "blocks stay 480 frames, so below 44.1 kHz one block brings several hops (three at "
                   "16 kHz, six at 8 kHz), which go through the network together (see the next table); "
                   "above it the resampling around the network costs more.",
                   ["rate", "real-time factor"],
                   [[f"{r} Hz", f"{v:.4f}"] for r, v in sorted((int(k), v) for k, v in sp["rates"].items())])
    if "blocks" in sp:
        bl = {int(k): v for k, v in sp["blocks"].items()}
        subsection(L, "By block size",
                   "Mono 48 kHz, the same 120 s, calyx_cli with `-s` blocks of 480 to 3840 frames. "
                   "The hops that one call brings (up to eight) go through the network together, layer "
                   "by layer, so each layer's weights come from memory once per call and from the "
                   "core's cache for the other hops; the output is bit for bit that of 480-frame "
                   "blocks. Hosts and batch tools that can hand over larger blocks run faster; the "
                   "latency does not change.",
                   ["block", "real-time factor", "÷ 480 frames"],
                   [[f"{b} frames", f"{bl[b]:.4f}", f"{bl[b] / bl[480]:.2f}"] for b in sorted(bl)])
    if "model" in sp:
        md = sp["model"]
        L.append("\n### Where the time goes\n")
        L.append("`nn_model_bench` (Google Benchmark, AVX2 inner loops, one thread, median of five "
                 "repetitions): the network's time per "
                 "10 ms frame, by stage when each runs alone on a warm state (so the weights of the smaller "
                 "stages stay in cache and the stages add up to less than the frame), and the time "
                 f"to read a buffer the size of the weights once, the memory-bandwidth floor of a frame: "
                 f"the network takes {md['frame_us'] / md['floor_us']:.2f} times the floor.\n")
        L.append("| part | µs per frame |")
        L.append("|---|---|")
        L.append(f"| whole network, one stream | {md['frame_us']:.0f} |")
        for k, v in md["stages_us"].items():
            L.append(f"| {k} alone | {v:.0f} |")
        L.append(f"| reading 9.2 MB of weights (floor) | {md['floor_us']:.0f} |")
        L.append("\n| streams per call | µs per stream and frame | ÷ one stream |")
        L.append("|---|---|---|")
        st = {int(k): v for k, v in md["streams_us"].items()}
        for n in sorted(st):
            L.append(f"| {n} | {st[n] / n:.0f} | {st[n] / n / st[1]:.2f} |")
        hs = {int(k): v for k, v in md.get("half_streams_us", {}).items()}
        if hs:
            L.append("\nWith the dense and recurrent matrices read in half precision (build option "
                     "`CALYX_HALF_WEIGHTS`, off by default; 4.6 MB per frame instead of 9.2):\n")
            L.append("| streams per call | µs per stream and frame | ÷ float, one stream |")
            L.append("|---|---|---|")
            for n in sorted(hs):
                L.append(f"| {n} | {hs[n] / n:.0f} | {hs[n] / n / st[1]:.2f} |")
        fr = {int(k): v for k, v in md.get("frames_us", {}).items()}
        if fr:
            L.append("\nSeveral consecutive frames of one stream per call (`model_frames`: each layer "
                     "for every frame before the next layer, the GRUs' input part for all frames at "
                     "once):\n")
            L.append("| frames per call | µs per frame | ÷ one frame | ÷ read floor |")
            L.append("|---|---|---|---|")
            for n in sorted(fr):
                L.append(f"| {n} | {fr[n] / n:.0f} | {fr[n] / n / fr[1]:.2f} | {fr[n] / n / md['floor_us']:.2f} |")
    if half is not None:
        L.extend(half_section(q, half, sp))
    m, h = sp["memory"], sp["engine_heap"]
    L.append("\n## Memory\n")
    L.append(f"- Peak resident set of `calyx_cli` on a {m['file']} file (`/usr/bin/time -v`): "
             f"{m['peak_rss_kb'] / 1024:.1f} MiB (it streams the file block by block; real-time factor "
             f"per channel there {m['rtf_per_channel']:.4f}).")
    L.append(f"- Engine heap per channel (`calyx_engine_alloc`, heap in use after `CX_SETUP` with 8 "
             f"channels minus 1 channel, divided by 7): {h['per_channel'] / 1024:.0f} KiB; shared by all "
             f"channels of a handle (the parsed parameter table): {h['shared'] / 1048576:.2f} MiB. "
             f"Nothing stays allocated between `CX_PROCESS` calls. Reported latency "
             f"{h['latency_ms']:.1f} ms.")
    hf = sp.get("engine_heap_free")
    if hf:
        L.append(f"- The same in free mode (block size 0, where any call may bring up to eight hops, "
                 f"so each channel keeps room for a run of eight): {hf['per_channel'] / 1024:.0f} KiB per "
                 f"channel. A handle with a fixed block size keeps room only for the hops one block "
                 f"can complete (none beyond the first for blocks of up to one hop).")
    L.append("")
    L.append("## Headline\n")
    peers = [k for k in sysq if k not in ("calyx", "noisy")]
    best = {snr: max(peers, key=lambda k: sysq[k]["by_condition"][snr]["stoi"]) for snr in ("0", "10")}
    parts = []
    for snr in ("0", "10"):
        b = sysq[best[snr]]["by_condition"][snr]
        parts.append(f"at {snr} dB input SNR calyx improves SI-SDR by {calyx[snr]['si_sdri']:+.1f} dB with STOI "
                     f"{calyx[snr]['stoi']:.3f} (unprocessed {sysq['noisy']['by_condition'][snr]['stoi']:.3f}; "
                     f"best peer by STOI {sysq[best[snr]]['label']}: {b['si_sdri']:+.1f} dB, {b['stoi']:.3f})")
    rt = ", ".join(f"{s['label']} {s['rtf']:.3f}" for s in spd.values())
    timed = [k for k in peers if k in spd]
    ratios = " / ".join("{:.2f}×".format(c_rtf / spd[k]["rtf"]) for k in timed)
    names = " / ".join(spd[k]["label"] for k in timed)
    L.append("In this run " + "; ".join(parts) + f". Real-time factors: {rt} "
             f"(calyx takes {ratios} the CPU time of {names}).\n")
    if "ovrl" in calyx["0"]:
        dn = []
        for snr in ("0", "10"):
            top = max(peers, key=lambda k: sysq[k]["by_condition"][snr]["ovrl"])
            t = sysq[top]["by_condition"][snr]
            dn.append(f"at {snr} dB calyx's DNSMOS OVRL/BAK/SIG are {calyx[snr]['ovrl']:.2f}/"
                      f"{calyx[snr]['bak']:.2f}/{calyx[snr]['sig']:.2f}, the best peer's by OVRL "
                      f"({sysq[top]['label']}) {t['ovrl']:.2f}/{t['bak']:.2f}/{t['sig']:.2f}")
        L.append("DNSMOS: " + "; ".join(dn) + ".\n")
    with open(os.path.join(docs, "BENCHMARKS.md"), "w") as f:
        f.write("\n".join(L))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quality", required=True)
    ap.add_argument("--speed", required=True)
    ap.add_argument("--docs", default=os.path.join(ROOT, "docs"))
    ap.add_argument("--elapsed", type=float, default=0.0, help="seconds the whole run took")
    ap.add_argument("--half-quality", help="score.py result of the half-precision build")
    a = ap.parse_args()
    with open(a.quality) as f:
        q = json.load(f)
    with open(a.speed) as f:
        sp = json.load(f)
    half = None
    if a.half_quality and os.path.exists(a.half_quality):
        with open(a.half_quality) as f:
            half = json.load(f)
    write(q, sp, a.docs, a.elapsed, half)
    print(f"wrote {os.path.join(a.docs, 'BENCHMARKS.md')}")


if __name__ == "__main__":
    main()
