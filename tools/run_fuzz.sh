#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build/fuzz
# and runs each one, starting from its committed seeds in tests/fuzz/corpus/.
#
#   bash tools/run_fuzz.sh                 # 20 s per target (what CI runs)
#   bash tools/run_fuzz.sh 3600            # an hour per target
#   FUZZ_RUNS=1000000 bash tools/run_fuzz.sh 0 wav_reader params
#
# Arguments: seconds per target (0: no time limit, FUZZ_RUNS must be set),
# then target names (wav_reader, params, engine; default all). The corpus a
# run grows is kept in build/fuzz/corpus/<target> and reused by later runs;
# a failing input lands in build/fuzz/artifacts/. Exits non-zero when any
# target fails, after printing the failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source tools/ensure_packages.sh
ensure_packages clang libclang-rt-14-dev

seconds="${1:-20}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(wav_reader params engine)
runs="${FUZZ_RUNS:--1}"

build=build/fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCALYX_FUZZ=ON -DCALYX_BUILD_TESTS=ON -DCALYX_BUILD_BENCH=OFF > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

mkdir -p "$build/artifacts"
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/$t.log"
  echo "=== fuzz $t (${seconds}s, runs ${runs})"
  # The loaders' messages about refused blobs go to stderr by design; the
  # sanitizers' reports go to the log too, which is printed on failure.
  if "$build/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -runs="$runs" \
       -print_final_stats=1 -rss_limit_mb=2048 -timeout=60 \
       -artifact_prefix="$build/artifacts/$t-" "$corpus" "tests/fuzz/corpus/$t" > "$log" 2>&1; then
    echo "$t: $(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}') executions," \
         "corpus $(ls "$corpus" | wc -l) inputs, no failure"
  else
    failed=1
    grep -v -e '^#' -e '^Parameter' "$log" | tail -40
    echo "$t: FAILED (log $log, input in $build/artifacts/)"
  fi
done
exit $failed
