#!/usr/bin/env bash
# Installs the npm packages of the benchmark's Node.js parts into
# bench/peers/node_modules (git-ignored): the RNNoise WebAssembly build (a
# peer) and onnxruntime-node (runs DTLN and the DNSMOS predictors). Does
# nothing, without network, when both are there.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
if [ -f "$HERE/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise-sync.js" ] &&
   [ -f "$HERE/node_modules/onnxruntime-node/package.json" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  source "$HERE/../../tools/ensure_packages.sh"
  ensure_packages nodejs npm
fi
# onnxruntime-node's post-install step would fetch GPU libraries from outside
# the registry; the CPU runtime in the package is all the benchmark uses.
(cd "$HERE" && ONNXRUNTIME_NODE_INSTALL=skip npm install --no-save --no-audit --no-fund --prefix "$HERE" \
  @jitsi/rnnoise-wasm@0.2.1 onnxruntime-node@1.31.1 >/dev/null)
