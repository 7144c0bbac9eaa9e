#!/usr/bin/env bash
# The Android link gate: builds digibooster.oxp for aarch64-linux-android24 with Debian's
# clang and lld, freestanding, linked -nostdlib -z defs against a stub libc.so that defines
# only the allowed C functions, then checks that the result is an AArch64 shared object
# that needs libc.so alone and exports the seven functions only. The link itself fails on
# any other undefined symbol. The plugin cannot run here: there is no Android C library.
# Without clang or lld the gate is skipped with a clear message (a failure when CI is set).
#
# Usage: cmake/android-link-gate.sh     (JOBS, GENERATOR and CI are read from the environment)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-aarch64-android"
jobs="${JOBS:-$(nproc)}"
generator="${GENERATOR:-Ninja}"
target=aarch64-linux-android24

missing=()
for tool in clang clang++ ld.lld readelf python3; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ! command -v aarch64-linux-gnu-objdump >/dev/null 2>&1 &&
    ! command -v llvm-objdump >/dev/null 2>&1; then
    missing+=("aarch64-linux-gnu-objdump or llvm-objdump")
fi
if ((${#missing[@]})); then
    echo "=================================================================="
    echo "Android link gate SKIPPED: missing ${missing[*]}"
    echo "  install clang lld binutils-aarch64-linux-gnu python3 (tools/install-deps.sh test does)"
    echo "=================================================================="
    if [[ -n ${CI:-} ]]; then
        echo "CI is set: a skipped Android link gate fails the build" >&2
        exit 1
    fi
    exit 0
fi

# A sysroot of our own: no headers, and usr/lib/libc.so is the stub.
sysroot="$build/sysroot"
mkdir -p "$sysroot/usr/lib"
[[ $sysroot/usr/lib/libc.so -nt $root/cmake/android-stub-libc.c ]] ||
    clang --target="$target" --sysroot="$sysroot" -ffreestanding -fno-builtin -fno-stack-protector \
        -fPIC -O2 -Wall -Wextra -Werror -nostdlib -shared -fuse-ld=lld -Wl,-soname,libc.so \
        -Wl,-z,defs -o "$sysroot/usr/lib/libc.so" "$root/cmake/android-stub-libc.c"

# A toolchain file is read into the cache only on the first configure: when it has changed
# since, start the cache afresh.
if [[ $root/cmake/aarch64-android-freestanding.cmake -nt $build/CMakeCache.txt ]]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-android-freestanding.cmake" \
    -DDBM_ANDROID_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release \
    -DDBM_SANITIZE=OFF -DDBM_BUILD_TESTS=OFF -DDBM_BUILD_TOOLS=OFF \
    -DDBM_BUILD_BENCH=OFF -DDBM_BUILD_FUZZ=OFF
# The gate is the plugin's: the library and the rest of the tree need a C library with files.
cmake --build "$build" -j "$jobs" --target digibooster_plugin

plugin="$build/digibooster.oxp"
if [[ ! -f $plugin ]]; then
    echo "Android link gate FAILED: $plugin was not built" >&2
    exit 1
fi
echo "Android link gate: checking $plugin"
failed=0
header=$(LC_ALL=C readelf -h "$plugin")
if ! grep -q 'Type:[[:space:]]*DYN' <<<"$header" || ! grep -q 'Machine:[[:space:]]*AArch64$' <<<"$header"; then
    echo "FAIL: not an AArch64 ELF shared object"
    failed=1
fi
# The device's C library is found by its soname "libc.so"; nothing else may be needed.
needed=$(LC_ALL=C readelf -d -W "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | tr '\n' ' ')
if [[ $needed != "libc.so " ]]; then
    echo "FAIL: NEEDED is '$needed', expected libc.so alone"
    failed=1
fi
objdump=aarch64-linux-gnu-objdump
command -v "$objdump" >/dev/null 2>&1 || objdump=llvm-objdump
python3 "$root/tests/plugin/check_plugin_library.py" --objdump "$objdump" "$plugin" || failed=1
if ((failed)); then
    echo "Android link gate FAILED" >&2
    exit 1
fi
echo "Android link gate passed: $plugin is an AArch64 shared object needing libc.so alone"
