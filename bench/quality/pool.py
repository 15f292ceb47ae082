"""Pools score.py results on several test sets into one, as if they were one
set with every item of each:

    python3 pool.py --out pooled.json set_a.json set_b.json [...]

Two sets of 24 items per condition (other seeds of make_set.py) make one of 48
for the price of scoring each once: each system's figure at a condition is the
mean over the sets weighted by their items per condition. A system or a
condition enters the result only when every set has it, so that no figure
stands on fewer items than the others.
"""
import argparse
import json


def pool(docs):
    """The pooled result of score.py results `docs` (a list of dicts)."""
    weights = [d["set"]["per_snr"] for d in docs]
    total = float(sum(weights))
    systems = {}
    for name in docs[0]["systems"]:
        if not all(name in d["systems"] for d in docs):
            continue
        runs = [d["systems"][name] for d in docs]
        conds = {}
        for c, first in runs[0]["by_condition"].items():
            if not all(c in r["by_condition"] for r in runs):
                continue
            metrics = [m for m in first if all(m in r["by_condition"][c] for r in runs)]
            conds[c] = {m: sum(w * r["by_condition"][c][m] for w, r in zip(weights, runs)) / total
                        for m in metrics}
        entry = {k: v for k, v in runs[0].items() if k not in ("by_condition", "lags_seen")}
        entry["lags_seen"] = sorted({lag for r in runs for lag in r.get("lags_seen", [])})
        entry["by_condition"] = conds
        systems[name] = entry
    return {"set": {"per_snr": int(total), "pooled": [d["set"] for d in docs]},
            "items": sum(d["items"] for d in docs), "systems": systems}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("results", nargs="+")
    a = ap.parse_args(argv)
    docs = []
    for path in a.results:
        with open(path) as f:
            docs.append(json.load(f))
    with open(a.out, "w") as f:
        json.dump(pool(docs), f, indent=1)


if __name__ == "__main__":
    main()
