"""Prints a candidate's figures beside a benchmark report's, condition by condition:

    python3 compare.py quality.json candidate.json [more.json ...]

The first file is a whole benchmark (score.py over every system); each later
file is a run of score.py with --only calyx on other weights. For each metric,
one row per peer, the benchmark's calyx and each candidate, and a last row
saying, for each candidate, how far it falls short of its target ("met" when
it does not): the DNSMOS ratings against the best peer (BAK and OVRL at least
the best peer's, SIG at most 0.05 below it), STOI against the noisy input's
(at least as high).
"""
import json
import os
import sys

CONDITIONS = ["-5", "0", "5", "10", "15", "20", "reverb5"]
METRICS = ["si_sdri", "stoi", "sig", "bak", "ovrl"]
PEERS = ["rnnoise", "dtln", "webrtc", "speex"]
SIG_SLACK = 0.05  # how far SIG may sit below the best peer's


def by_condition(path, system):
    with open(path) as f:
        return json.load(f)["systems"][system]["by_condition"]


def shortfall(metric, own, peers, noisy=None):
    """How far `own` falls short of its target at one condition (0 when met),
    or None for metrics without a target: DNSMOS against the best of `peers`,
    STOI against the input's (`noisy`)."""
    if metric == "stoi":
        return None if noisy is None else max(0.0, noisy - own)
    if metric not in ("sig", "bak", "ovrl") or not peers:
        return None
    need = max(peers) - (SIG_SLACK if metric == "sig" else 0.0)
    return max(0.0, need - own)


def load(report, candidates):
    """Rows by name (peers first, the input, then the report's calyx, then each
    candidate by file name), each {condition: {metric: value}}, and the peers' names."""
    with open(report) as f:
        systems = json.load(f)["systems"]
    rows = {name: systems[name]["by_condition"] for name in PEERS if name in systems}
    peer_names = list(rows)
    if "noisy" in systems:  # the input itself, for STOI (no target row)
        rows["noisy input"] = systems["noisy"]["by_condition"]
    rows["calyx (report)"] = systems["calyx"]["by_condition"]
    for path in candidates:
        rows[os.path.basename(path)] = by_condition(path, "calyx")
    return rows, peer_names


def targets(rows, peer_names, name, metric):
    """Per condition, the shortfall of row `name` against the best peer (None
    where there is no target or no figure)."""
    out = {}
    for c in CONDITIONS:
        peers = [rows[p][c][metric] for p in peer_names if metric in rows[p].get(c, {})]
        own = rows[name].get(c, {}).get(metric)
        noisy = rows.get("noisy input", {}).get(c, {}).get(metric)
        out[c] = None if own is None else shortfall(metric, own, peers, noisy)
    return out


def table(report, candidates):
    """The lines of the comparison (a list of strings)."""
    rows, peer_names = load(report, candidates)
    lines = []
    for metric in METRICS:
        lines.append(f"{metric:24s}" + "".join(f"{c:>9s}" for c in CONDITIONS))
        for name, conds in rows.items():
            cells = [conds.get(c, {}).get(metric) for c in CONDITIONS]
            lines.append(f"  {name[:22]:22s}" + "".join(
                f"{v:9.3f}" if v is not None else f"{'-':>9s}" for v in cells))
        for name in [n for n in rows if n not in peer_names and n != "noisy input"]:
            short = targets(rows, peer_names, name, metric)
            if all(s is None for s in short.values()):
                continue
            lines.append(f"  {'target: ' + name[:14]:22s}" + "".join(
                f"{'-':>9s}" if s is None else f"{-s:9.3f}" if s > 0 else f"{'met':>9s}"
                for s in short.values()))
    return lines


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    print("\n".join(table(sys.argv[1], sys.argv[2:])))
