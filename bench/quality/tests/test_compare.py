"""The candidate comparison: how far a candidate's DNSMOS ratings fall short
of the best peer's at each condition, with the slack SIG is allowed."""
import json
import os
import sys

QUALITY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, QUALITY)

import compare  # noqa: E402


def _write(path, systems):
    with open(path, "w") as f:
        json.dump({"systems": {k: {"by_condition": v} for k, v in systems.items()}}, f)


def _ratings(sig, bak, stoi=0.7):
    return {"0": {"sig": sig, "bak": bak, "ovrl": 2.0, "si_sdri": 5.0, "stoi": stoi}}


def test_shortfall_against_the_best_peer(tmp_path):
    report, cand = tmp_path / "quality.json", tmp_path / "cand.json"
    _write(report, {"rnnoise": _ratings(3.0, 3.5), "dtln": _ratings(2.5, 3.9), "calyx": _ratings(2.0, 2.0),
                    "noisy": _ratings(1.0, 1.0, stoi=0.65)})
    _write(cand, {"calyx": _ratings(2.96, 3.7, stoi=0.6)})
    rows, peers = compare.load(str(report), [str(cand)])
    assert peers == ["rnnoise", "dtln"]
    # SIG: 2.96 is within 0.05 of the best peer's 3.0; 2.0 is 0.95 short of 2.95.
    assert compare.targets(rows, peers, "cand.json", "sig")["0"] == 0.0
    assert abs(compare.targets(rows, peers, "calyx (report)", "sig")["0"] - 0.95) < 1e-9
    # BAK: the best peer there is DTLN (3.9), not the first one.
    assert abs(compare.targets(rows, peers, "cand.json", "bak")["0"] - 0.2) < 1e-9
    # STOI is measured against the noisy input, which is no peer.
    assert abs(compare.targets(rows, peers, "cand.json", "stoi")["0"] - 0.05) < 1e-9
    assert compare.targets(rows, peers, "calyx (report)", "stoi")["0"] == 0.0
    # No figure, no target: conditions nobody scored and SI-SDR.
    assert compare.targets(rows, peers, "cand.json", "bak")["5"] is None
    assert compare.targets(rows, peers, "cand.json", "si_sdri")["0"] is None
    lines = compare.table(str(report), [str(cand)])
    assert any(line.startswith("  target: cand.json") and "-0.200" in line for line in lines)


def test_pooling_weighs_sets_by_their_items():
    import pool
    a = {"set": {"per_snr": 2}, "items": 26, "systems": {
        "calyx": {"label": "calyx", "lags_seen": [1471], "by_condition": {
            "0": {"bak": 3.0, "stoi": 0.7}, "5": {"bak": 3.5}}},
        "dtln": {"label": "DTLN", "by_condition": {"0": {"bak": 2.0}}}}}
    b = {"set": {"per_snr": 6}, "items": 78, "systems": {
        "calyx": {"label": "calyx", "lags_seen": [1470], "by_condition": {"0": {"bak": 4.0}}}}}
    p = pool.pool([a, b])
    assert p["set"]["per_snr"] == 8 and p["items"] == 104
    calyx = p["systems"]["calyx"]
    assert abs(calyx["by_condition"]["0"]["bak"] - 3.75) < 1e-12  # (2 * 3 + 6 * 4) / 8
    assert calyx["lags_seen"] == [1470, 1471]
    # Figures that not every set has are left out rather than standing on fewer items.
    assert "stoi" not in calyx["by_condition"]["0"] and "5" not in calyx["by_condition"]
    assert "dtln" not in p["systems"]
