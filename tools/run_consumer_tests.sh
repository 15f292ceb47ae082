#!/usr/bin/env bash
# Uses calyx the three ways another project would, and runs what they build:
#   1. cmake --install of a build tree (default build/release, configured with
#      -DCALYX_BUILD_SHARED=ON) into build/prefix, then a C project finding it
#      with find_package(calyx CONFIG) (static and shared library);
#   2. the same installed tree through pkg-config (static and shared);
#   3. a C project pulling calyx in with add_subdirectory().
# Each built program enhances a short raw file; the shared library must
# export the CX_* functions only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${1:-build/release}"
prefix="$root/build/prefix"
work="$root/build/consumers"
rm -rf "$prefix" "$work"
mkdir -p "$work"

echo "=== install $build into $prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
test -f "$prefix/include/calyx/calyx.h"
test -f "$prefix/lib/libcalyx_engine.a" && test -f "$prefix/lib/libcalyx_fft.a"
test -f "$prefix/lib/cmake/calyx/calyxConfig.cmake" && test -f "$prefix/lib/pkgconfig/calyx.pc"

# Two seconds of noisy tone, raw 32-bit float stereo at 16 kHz.
python_gen='import struct,math,random
random.seed(3)
out=bytearray()
for i in range(32000):
    v=0.3*math.sin(2*math.pi*200*i/16000)
    out+=struct.pack("<ff",v+random.uniform(-.05,.05),random.uniform(-.05,.05))
open("'"$work"'/in.f32","wb").write(out)'
/usr/bin/python3 -c "$python_gen"

check_program() { # <name> <program...>
  local name="$1"; shift
  "$@" 16000 2 "$work/in.f32" "$work/$name.f32" 2> "$work/$name.log"
  [ "$(stat -c %s "$work/$name.f32")" = "$(stat -c %s "$work/in.f32")" ] \
    || { echo "$name: output length differs"; exit 1; }
  echo "$name: ok"
}

echo "=== find_package consumer"
cmake -S tests/consumers/find_package -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > "$work/find_package.log" 2>&1 || { cat "$work/find_package.log"; exit 1; }
cmake --build "$work/find_package" -j"$(nproc)" > /dev/null
check_program find_package_static "$work/find_package/enhance_raw"
"$work/find_package/realtime_loop"
if [ -f "$prefix/lib/libcalyx.so" ]; then
  check_program find_package_shared "$work/find_package/enhance_raw_shared"
  exported=$(nm -D --defined-only "$prefix/lib/libcalyx.so" | awk '{print $3}' | grep -v '^CX_' || true)
  [ -z "$exported" ] || { echo "libcalyx.so exports more than CX_*: $exported"; exit 1; }
  echo "libcalyx.so exports: $(nm -D --defined-only "$prefix/lib/libcalyx.so" | awk '{print $3}' | tr '\n' ' ')"
fi

echo "=== pkg-config consumer"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc -O2 -o "$work/pc_static" examples/enhance_raw.c $(pkg-config --cflags --libs --static calyx)
check_program pkg_config_static "$work/pc_static"
if [ -f "$prefix/lib/libcalyx.so" ]; then
  cc -O2 -o "$work/pc_shared" examples/enhance_raw.c $(pkg-config --cflags --libs calyx-shared)
  LD_LIBRARY_PATH="$prefix/lib" check_program pkg_config_shared "$work/pc_shared"
fi

echo "=== add_subdirectory consumer"
cmake -S tests/consumers/add_subdirectory -B "$work/add_subdirectory" -DCALYX_SOURCE_DIR="$root" \
  -DCMAKE_BUILD_TYPE=Release > "$work/add_subdirectory.log" 2>&1 || { cat "$work/add_subdirectory.log"; exit 1; }
cmake --build "$work/add_subdirectory" -j"$(nproc)" --target enhance_raw > "$work/add_subdirectory.build.log" 2>&1 \
  || { tail -30 "$work/add_subdirectory.build.log"; exit 1; }
check_program add_subdirectory "$work/add_subdirectory/enhance_raw"
echo "=== consumers passed"
