"""Sections of docs/BENCHMARKS.md beside the SNR tables of report.py: how each
system is fed, the DNSMOS ratings and the input-level sweep."""
import os

SNRS = ("-5", "0", "5", "10", "15", "20")
DNSMOS = (("ovrl", "overall quality (OVRL)"), ("bak", "background noise (BAK)"),
          ("sig", "speech signal (SIG)"), ("p808", "P.808 overall"))

FEEDING = """Each system gets the same 48 kHz mono float files and returns a file of the same
rate; how each one takes the samples in:

- calyx: `calyx_cli` reads the 32-bit float WAV as it is (full scale 1.0) and hands
  the engine blocks of 480 frames.
- RNNoise: frames of 480 samples at 48 kHz, scaled by 32768 (the 16-bit scale
  the library expects) and back.
- SpeexDSP: 16-bit integers (samples x 32768, rounded and clipped), frames of
  480 samples at 48 kHz.
- WebRTC NS: float frames of 10 ms (480 samples) at 48 kHz, at the library's
  16-bit scale.
- DTLN: resampled to 16 kHz (scipy's polyphase filter), full scale 1.0, blocks
  of 512 samples every 128 through the authors' two models with onnxruntime-node,
  overlap-added, and resampled back to 48 kHz.
"""


def dnsmos_tables(q):
    """Markdown: one table per DNSMOS scale, rows = systems (and the clean speech
    itself), columns = input SNRs and clean input. Empty without ratings."""
    sysq = q["systems"]
    if "ovrl" not in sysq["calyx"]["by_condition"]["0"]:
        return []
    L = ["## DNSMOS: predicted listening-test ratings\n",
         "The DNS Challenge's non-intrusive predictors (Reddy, Gopal and Cutler, ICASSP 2022; "
         "Microsoft, github microsoft/DNS-Challenge, CC BY 4.0) rate each output without the clean "
         "speech, on the 1-5 scales of ITU-T P.835 (SIG: speech distortion, BAK: how intrusive the "
         "background is, OVRL: overall) and P.808 (overall). They run at 16 kHz: every output is "
         "aligned, its first 100 ms left out, resampled to 16 kHz and rated in 9.01 s windows "
         "(`bench/quality/dnsmos.py`). Higher is better; the clean speech row is the ceiling on this "
         "material.\n"]
    ref = q.get("dnsmos_clean_speech")
    for key, title in DNSMOS:
        L.append(f"### {title}\n")
        L.append("| system | " + " | ".join(f"{s} dB" for s in SNRS) + " | clean input |")
        L.append("|" + "---|" * (len(SNRS) + 2))
        for s in sysq.values():
            c = s["by_condition"]
            L.append(f"| {s['label']} | " + " | ".join(f"{c[x][key]:.2f}" for x in SNRS)
                     + f" | {c['clean'][key]:.2f} |")
        if ref:
            L.append("| clean speech (ceiling) | " + " | ".join(f"{ref[key]:.2f}" for _ in SNRS)
                     + f" | {ref[key]:.2f} |")
        L.append("")
    return L


def reverb_section(q):
    """Markdown: the reverberant condition beside the dry one at the same SNR."""
    sysq = q["systems"]
    snr = q["set"].get("sweep_snr")
    key = f"reverb{snr}"
    if key not in sysq["calyx"]["by_condition"]:
        return []
    rated = "ovrl" in sysq["calyx"]["by_condition"][key]
    L = ["## Reverberant speech\n",
         f"The {snr} dB mixtures' talkers again, each in a simulated room (3 to 10 m, RT60 0.1 to "
         "0.8 s, image sources for the first 100 ms and a decaying tail after; "
         "`train/calyx_train/rooms.py`), with the same noise at the same level against the "
         "reverberant speech, the speech at -26 dBFS. The reference is the direct path plus the "
         "first 50 ms of reflections: removing the late reverberation counts as improvement, "
         "removing the early part (the room's colour) as damage.\n",
         "| system | SI-SDR improvement, dry | reverberant | STOI, dry | reverberant"
         + (" | DNSMOS OVRL, dry | reverberant |" if rated else " |"),
         "|" + "---|" * (7 if rated else 5)]
    for s in sysq.values():
        c = s["by_condition"]
        row = (f"| {s['label']} | {c[str(snr)]['si_sdri']:+.2f} | {c[key]['si_sdri']:+.2f} | "
               f"{c[str(snr)]['stoi']:.3f} | {c[key]['stoi']:.3f} |")
        if rated:
            row += f" {c[str(snr)]['ovrl']:.2f} | {c[key]['ovrl']:.2f} |"
        L.append(row)
    L.append("")
    return L


def line_plot(q, xs, key_of, xlabel, ylabel, path, with_floor=True):
    """One line per system over xs (calyx bold, the unprocessed floor dashed):
    y = system["by_condition"][key_of(x)][...] as key_of returns (condition, metric)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    for sysk, s in q["systems"].items():
        if sysk == "noisy" and not with_floor:
            continue
        ys = [s["by_condition"][key_of(x)[0]][key_of(x)[1]] for x in xs]
        style = dict(lw=2.5, color="black") if sysk == "calyx" else dict(lw=1.5)
        if sysk == "noisy":
            style = dict(lw=1.2, ls="--", color="grey")
        ax.plot(xs, ys, marker="o", label=s["label"], **style)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_xticks(xs)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def level_section(q, docs):
    """Markdown: SI-SDR improvement and STOI at 5 dB SNR against the input level,
    and its plot (benchmarks/levels.png)."""
    st = q["set"]
    levels = st.get("sweep_levels")
    if not levels:
        return []
    line_plot(q, levels, lambda v: (f"level{v}", "si_sdri"), "active speech level (dBFS)",
              "SI-SDR improvement (dB)", os.path.join(docs, "benchmarks", "levels.png"), with_floor=False)
    L = ["## Input level\n",
         f"The {st['sweep_snr']} dB mixtures again, each scaled as a whole so that its speech has "
         "an active level (ITU-T P.56 method B, `bench/quality/p56.py`) of "
         + ", ".join(f"{v}" for v in levels) + " dBFS. A suppressor that estimates noise "
         "against a fixed scale gains or loses with the level alone.\n"]
    for key, title, fmt in (("si_sdri", "SI-SDR improvement (dB)", "{:+.2f}"), ("stoi", "STOI", "{:.3f}")):
        L.append(f"### {title}\n")
        L.append("| system | " + " | ".join(f"{v} dBFS" for v in levels) + " |")
        L.append("|" + "---|" * (len(levels) + 1))
        for s in q["systems"].values():
            c = s["by_condition"]
            L.append(f"| {s['label']} | " + " | ".join(fmt.format(c[f'level{v}'][key]) for v in levels) + " |")
        L.append("")
    L.append("![SI-SDR improvement against input level](benchmarks/levels.png)\n")
    return L
