#!/usr/bin/env bash
# Measures a trained weight set through the product, as the benchmark measures
# the shipped one: builds calyx_cli with the weights in a build folder of its
# own, scores it on the benchmark's set (SI-SDR, STOI, DNSMOS) and prints its
# figures beside the shipped weights' and the peers' from the last benchmark.
#
# usage: tools/score_weights.sh <snapshot.pt | blob.bin> <out.json>
#
# A snapshot (train/runs/<run>/snap_<step>.pt) is exported to a blob first. The
# benchmark's set, peers and report come from bench/quality/run_all.sh
# (build-bench/quality/set, build-bench/peers, build-bench/quality/quality.json).
# CALYX_BENCH_DIR names other folders of that layout, several joined by ':' to
# score on each set and pool the figures (bench/quality/pool.py), e.g. two sets
# of 24 items per condition made with other seeds give one of 48.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 2 ] || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
weights="$(realpath "$1")"
out="$(realpath -m "$2")"
PY=/usr/bin/python3
IFS=: read -ra benches <<< "${CALYX_BENCH_DIR:-$root/build-bench}"
for bench in "${benches[@]}"; do
  for need in "$bench/quality/set" "$bench/peers" "$bench/quality/quality.json"; do
    [ -e "$need" ] || { echo "score_weights: no $need; run bench/quality/run_all.sh first" >&2; exit 1; }
  done
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
case "$weights" in
  *.pt)
    (cd "$root/train" && $PY -m calyx_train.export --checkpoint "$weights" --out "$work/weights.bin")
    blob="$work/weights.bin" ;;
  *.bin) blob="$weights" ;;
  *) echo "score_weights: $1 is neither a snapshot (.pt) nor a blob (.bin)" >&2; exit 2 ;;
esac

build="$work/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALYX_WEIGHTS="$blob" \
  -DCALYX_BUILD_TESTS=OFF -DCALYX_BUILD_BENCH=OFF > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target calyx_cli > "$work/build.log" 2>&1 \
  || { cat "$work/build.log"; exit 1; }
# One set or several: each is scored, then pooled (one set pools to itself).
scores=() reports=()
for i in "${!benches[@]}"; do
  bench="${benches[$i]}"
  $PY "$root/bench/quality/score.py" --set "$bench/quality/set" --cli "$build/cli/calyx_cli" \
    --peer-bin "$bench/peers" --only calyx --out "$work/score_$i.json"
  scores+=("$work/score_$i.json") reports+=("$bench/quality/quality.json")
done
$PY "$root/bench/quality/pool.py" --out "$out" "${scores[@]}"
$PY "$root/bench/quality/pool.py" --out "$work/report.json" "${reports[@]}"
$PY "$root/bench/quality/compare.py" "$work/report.json" "$out"
