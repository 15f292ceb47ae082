#!/usr/bin/env bash
# Builds calyx_cli, makes a noisy speech example (synthetic speech plus noise),
# enhances it, measures how much closer to the clean speech it came (SI-SDR)
# and prints how to listen to the files. Needs only a C/C++ compiler, CMake,
# espeak-ng and sox (installed with apt-get when missing); the development
# toolchain is installed by tools/run_tests.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source tools/ensure_packages.sh
ensure_packages build-essential cmake espeak-ng sox
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCALYX_BUILD_TESTS=OFF -DCALYX_BUILD_BENCH=OFF \
  -DCALYX_BUILD_PLUGINS=OFF -DCALYX_BUILD_EXAMPLES=ON > /dev/null
cmake --build build/release -j"$(nproc)" --target calyx_cli si_sdr
out="$root/out/example"
mkdir -p "$out"
espeak-ng -v en-us -s 150 -w "$out/speech_raw.wav" \
  "Calyx removes background noise from speech. This sentence was spoken by a computer, then buried in noise, and cleaned up again."
sox -q "$out/speech_raw.wav" -r 48000 -b 16 "$out/clean.wav" norm -3
dur=$(soxi -D "$out/clean.wav")
# Brown-ish rumble plus hiss, nearly as loud as the speech.
sox -q -n -r 48000 -b 16 -c 1 "$out/noise.wav" synth "$dur" brownnoise synth "$dur" whitenoise mix vol 0.25
sox -q -m -v 1.0 "$out/clean.wav" -v 0.6 "$out/noise.wav" -b 16 "$out/noisy.wav"
"$root/build/release/cli/calyx_cli" -i "$out/noisy.wav" -o "$out/enhanced.wav"

# SI-SDR against the clean speech, before and after (the enhanced file lags
# by the engine's delay; si_sdr finds the lag).
for f in clean noisy enhanced; do sox -q "$out/$f.wav" -t f32 "$out/$f.f32"; done
before=$("$root/build/release/examples/si_sdr" "$out/clean.f32" "$out/noisy.f32")
after=$("$root/build/release/examples/si_sdr" "$out/clean.f32" "$out/enhanced.f32")
rm -f "$out"/*.f32
# Both one after the other, for listening side by side.
sox -q "$out/noisy.wav" "$out/enhanced.wav" "$out/noisy_then_enhanced.wav"

echo
echo "Noisy input:   $out/noisy.wav"
echo "Enhanced:      $out/enhanced.wav"
echo "Clean speech:  $out/clean.wav"
echo
echo "Listen (sox's play, or any audio player):"
echo "  play $out/noisy.wav"
echo "  play $out/enhanced.wav"
echo "  play $out/noisy_then_enhanced.wav      # the two one after the other"
echo
echo "SI-SDR against the clean speech (higher is closer):"
echo "  noisy     ${before%% (*}"
echo "  enhanced  ${after%% (*}"
