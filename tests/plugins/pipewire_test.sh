#!/usr/bin/env bash
# End to end through PipeWire: a private headless daemon (dummy driver, no
# devices) with WirePlumber linking the streams, the shipped filter-chain
# configuration docs/pipewire/calyx-noise-cancel.conf installed as a drop-in,
# and the calyx LV2 bundle from the build tree. pw-cat plays noisy speech
# into the virtual microphone's input and records the virtual microphone;
# the recording must be finite, carry the speech and hold far less noise.
#
# usage: pipewire_test.sh <folder holding calyx.lv2>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
lv2_dir="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/calyx-pipewire.XXXXXX)"
pids=()
# The daemons run in sessions of their own, so that each can be ended with
# everything it started (WirePlumber's D-Bus daemon among them).
cleanup() {
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/run" "$work/conf/pipewire.conf.d"
cp "$here/pipewire/pipewire.conf" "$work/conf/"
cp /usr/share/pipewire/client.conf /usr/share/pipewire/client-rt.conf "$work/conf/"
cp "$root/docs/pipewire/calyx-noise-cancel.conf" "$work/conf/pipewire.conf.d/"
export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run" PIPEWIRE_CONFIG_DIR="$work/conf"
export LV2_PATH="$lv2_dir"

setsid pipewire > "$work/pipewire.log" 2>&1 < /dev/null & pids+=($!)
sleep 1
setsid dbus-run-session -- wireplumber > "$work/wireplumber.log" 2>&1 < /dev/null & pids+=($!)
for _ in $(seq 50); do
  pw-link -o 2>/dev/null | grep -q '^calyx_noise_cancel:' && break
  sleep 0.2
done
pw-link -o | grep -q '^calyx_noise_cancel:' || { echo "FAILED: the virtual microphone did not appear"; cat "$work/pipewire.log"; exit 1; }
echo "ok: the filter chain loaded the plugin and created the virtual microphone"

# Four seconds: speech-like partials for the first two, then noise alone.
/usr/bin/python3 - "$work/in.wav" <<'PY'
import sys, numpy as np, soundfile as sf
rate = 48000; t = np.arange(4 * rate) / rate
voice = sum(a * np.sin(2 * np.pi * f * t + i) for i, (f, a) in enumerate([(220, .16), (470, .12), (910, .08), (1530, .05)]))
voice *= (0.6 + 0.4 * np.sin(2 * np.pi * 4 * t)) * (t < 2)
noise = np.random.default_rng(1).normal(0, 0.05, t.size)
sf.write(sys.argv[1], (voice + noise).astype(np.float32), rate, subtype="FLOAT")
PY
timeout 9 pw-cat -r --rate 48000 --channels 1 --format f32 --target calyx_noise_cancel \
  -P '{ node.name = calyx_test_record }' "$work/out.wav" > "$work/record.log" 2>&1 & rec=$!
pids+=($rec)
sleep 0.5
pw-cat -p --target capture.calyx_noise_cancel -P '{ node.name = calyx_test_play }' "$work/in.wav"
sleep 1
kill -INT "$rec" 2>/dev/null || true
wait "$rec" 2>/dev/null || true

/usr/bin/python3 - "$work/in.wav" "$work/out.wav" <<'PY'
import sys, numpy as np, soundfile as sf
x, _ = sf.read(sys.argv[1]); y, _ = sf.read(sys.argv[2])
if y.ndim > 1: y = y[:, 0]
ok = np.all(np.isfinite(y)) and np.max(np.abs(y)) < 1.0
# Align the recording with the input (the graph adds its own delay) by their
# envelopes, at 1 ms resolution.
env = lambda s: np.convolve(np.abs(s), np.ones(960) / 960, "same")[::48]
ex, ey = env(x[:2 * 48000]), env(y)
lag = 48 * int(np.argmax(np.correlate(ey[: len(ey) - len(ex)], ex, "valid"))) if len(y) > 4 * 48000 else 0
seg = lambda s, a, b: s[lag + a: lag + b]
speech_in, speech_out = np.sqrt(np.mean(x[24000:72000] ** 2)), np.sqrt(np.mean(seg(y, 24000, 72000) ** 2))
noise_in, noise_out = np.sqrt(np.mean(x[120000:180000] ** 2)), np.sqrt(np.mean(seg(y, 120000, 180000) ** 2))
print(f"recorded {len(y) / 48000:.1f} s, input at {lag} frames; speech {20*np.log10(speech_out/speech_in):+.1f} dB, "
      f"noise {20*np.log10(noise_out/noise_in):+.1f} dB")
ok = ok and speech_out > 0.25 * speech_in and noise_out < 0.1 * noise_in
print("ok: speech kept, noise removed" if ok else "FAILED: recording does not show the effect")
sys.exit(0 if ok else 1)
PY
echo "3 passed, 0 failed"
