#!/usr/bin/env bash
# Shows that changing a layer's width is an edit to nn/network.toml: copies
# the working tree, sets one size in the copy's description (by default the
# GRU width, units = 128), regenerates the C++ side, builds the network's
# parity program and checks the copy's C++ network against the copy's
# training network on random weights (gains and coefficients within 1e-4).
#
#   bash tools/check_network_change.sh [SIZE=VALUE]     e.g. units=192
#
# Needs the development toolchain (PyTorch for the toolkit's network).
set -euo pipefail
cd "$(dirname "$0")/.."
change=${1:-units=128}
size=${change%%=*}
value=${change#*=}
PY=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src"
# Tracked and new (not ignored) files of the working tree, as they are now.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$src"

grep -q "^$size = " "$src/nn/network.toml" || { echo "no size '$size' in nn/network.toml" >&2; exit 2; }
sed -i "s/^$size = [0-9]*/$size = $value/" "$src/nn/network.toml"
echo "== $size = $value in the copy's nn/network.toml"
"$PY" "$src/nn/kernels/gen_kernels.py"
grep -E "CALYX_NET_(${size^^}|WEIGHT_COUNT|BLOB_BYTES) " "$src/nn/network_layout.h"

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCALYX_BUILD_TESTS=ON \
  -DCALYX_BUILD_BENCH=OFF -DCALYX_BUILD_PLUGINS=OFF -DCALYX_BUILD_EXAMPLES=OFF >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j"$(nproc)" --target calyx_model_runner >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; exit 1; }

CALYX_BUILD_DIR=$work/build "$PY" - "$src" "$size" "$value" <<'EOF'
import os
import sys

src, size, value = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path[:0] = [os.path.join(src, "train"), os.path.join(src, "train", "tests")]
from calyx_train import layout  # noqa: E402
import test_parity  # noqa: E402

assert layout.SIZES[size] == value, (layout.SIZES, size, value)
assert test_parity._runner() is not None, "the parity program was not built"
print(f"== toolkit network: {len(layout.RECORDS)} records, {layout.NETWORK.weight_count} weights")
test_parity.test_cpp_model_matches_reference_on_random_weights()
print(f"== {size} = {value}: the engine's network and the toolkit's agree")
EOF
