#!/usr/bin/env bash
# Quick checks of the training toolkit (no training), with pytest. CALYX_BUILD_DIR
# may name a release build folder holding the C++ parity program and calyx_cli
# for the parity tests (skipped without it). Extra arguments go to pytest,
# e.g. `-k parity`.
set -euo pipefail
cd "$(dirname "$0")"
exec /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider tests "$@"
