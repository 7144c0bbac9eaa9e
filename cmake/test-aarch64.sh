#!/usr/bin/env bash
# Builds the engine, digibooster.oxp, libdbmod, the programs and the test programs (the
# library's in C) for aarch64 Linux in build-aarch64/ and runs the whole test suite there
# under qemu-aarch64 with the cross sysroot; the library's consumer test builds against the
# installed library with the cross C compiler and the host's pkg-config. Without the cross
# toolchain or the emulator the run is skipped with a clear message, which counts as a failure
# when CI is set.
#
# Usage: cmake/test-aarch64.sh          (JOBS, GENERATOR and CI are read from the environment)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-aarch64"
jobs="${JOBS:-$(nproc)}"
generator="${GENERATOR:-Ninja}"

missing=()
for tool in aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ aarch64-linux-gnu-objdump qemu-aarch64 readelf \
    pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -e /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 ]] || missing+=("/usr/aarch64-linux-gnu (libc6-dev-arm64-cross)")
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=("/usr/src/googletest (googletest)")
if ((${#missing[@]})); then
    echo "=================================================================="
    echo "aarch64 run SKIPPED: missing ${missing[*]}"
    echo "  install gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu"
    echo "  qemu-user libc6-dev-arm64-cross googletest pkg-config (tools/install-deps.sh test does)"
    echo "=================================================================="
    if [[ -n ${CI:-} ]]; then
        echo "CI is set: a skipped aarch64 run fails the build" >&2
        exit 1
    fi
    exit 0
fi

JOBS="$jobs" bash "$root/cmake/build-gtest-aarch64.sh" "$root/build-aarch64-deps"
# A toolchain file is read into the cache only on the first configure: when it has changed
# since, start the cache afresh.
if [[ $root/cmake/aarch64-linux-gnu.cmake -nt $build/CMakeCache.txt ]]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDBM_SANITIZE=OFF -DDBM_BUILD_BENCH=OFF -DDBM_BUILD_FUZZ=OFF
cmake --build "$build" -j "$jobs"
echo "aarch64: running the tests under qemu-aarch64"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
