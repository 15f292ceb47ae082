#!/usr/bin/env bash
# Builds calyx twice (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole test suite on both builds, the thread test under
# ThreadSanitizer, each fuzz target for 20 s, then the suite on a scalar-only
# build and an aarch64 cross build under qemu, then the training toolkit's
# quick tests and a check that a width change in the network description
# carries to both the engine and the toolkit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/install_deps.sh
jobs=$(nproc)

run_suite() { # <build dir> <cmake args...>
  local dir="$1"; shift
  echo "=== build $dir ($*)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$jobs"
  echo "=== test $dir"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$jobs")
}
mkdir -p build
# The generated layout and kernels must match nn/network.toml.
echo "=== generated network layout and kernels up to date"
/usr/bin/python3 nn/kernels/gen_kernels.py --check
# Tests are switched on explicitly: tools/run_example.sh configures
# build/release without them, and a cached OFF would otherwise stick.
run_suite build/release -DCALYX_BUILD_TESTS=ON -DCALYX_BUILD_BENCH=ON -DCALYX_BUILD_SHARED=ON
# The installed tree, pkg-config and add_subdirectory, as other projects use them.
bash tools/run_consumer_tests.sh build/release
run_suite build/sanitize -DCALYX_SANITIZE=ON -DCALYX_BUILD_TESTS=ON -DCALYX_BUILD_BENCH=OFF

# ThreadSanitizer: handles driven from several threads at once.
echo "=== build build/tsan (ThreadSanitizer, the thread test only)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALYX_TSAN=ON \
  -DCALYX_BUILD_TESTS=ON -DCALYX_BUILD_BENCH=OFF > build/tsan.configure.log 2>&1 \
  || { cat build/tsan.configure.log; exit 1; }
cmake --build build/tsan -j"$jobs" --target engine_threads_test
(cd build/tsan && ctest -R '^engine_threads_test$' --output-on-failure --no-tests=error)

# The fuzz targets, briefly (tools/run_fuzz.sh runs them for longer).
echo "=== fuzz (short)"
bash tools/run_fuzz.sh "${FUZZ_SECONDS:-20}"

# Scalar-only build and the 64-bit Arm build under qemu; the probe output of
# build/release is their reference. The other targets: tools/run_matrix.sh.
PROBE_REFERENCE=build/release JOBS="$jobs" bash tools/run_matrix.sh scalar aarch64

if [ -x train/run_quick_tests.sh ]; then
  echo "=== training toolkit quick tests"
  CALYX_BUILD_DIR="$root/build/release" bash train/run_quick_tests.sh
  echo "=== a layer width changed in nn/network.toml alone: engine and toolkit still agree"
  bash tools/check_network_change.sh units=128
fi
# The quality benchmark's DTLN peer and DNSMOS metric (Node.js and
# onnxruntime-node; the model files are read from ../shared/models or
# CALYX_MODELS, and the tests say so when they are not there).
echo "=== quality benchmark: DTLN peer and DNSMOS metric"
bash bench/peers/install_node_packages.sh
/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider bench/quality/tests
echo "=== all test suites passed"
