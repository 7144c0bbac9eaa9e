#!/usr/bin/env bash
# Builds the web player into build-wasm/site/ (the engine for wasm32 in two variants, the page,
# its scripts and the demo module: a folder any static file server can serve) and installs the
# browser tests' runner (puppeteer-core, from tests/web/package-lock.json) into
# build-wasm/runner/. Without the WebAssembly toolchain or npm that part is skipped with a
# clear message, which counts as a failure when CI is set.
#
# Usage: cmake/build-web.sh          (JOBS, GENERATOR and CI are read from the environment)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-wasm"
jobs="${JOBS:-$(nproc)}"
generator="${GENERATOR:-Ninja}"

skip() {
    echo "=================================================================="
    echo "web build SKIPPED: $1"
    echo "=================================================================="
    if [[ -n ${CI:-} ]]; then
        echo "CI is set: a skipped web build fails the build" >&2
        exit 1
    fi
}

missing=()
for tool in clang clang++ wasm-ld; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -f /usr/lib/wasm32-wasi/libc.a ]] || missing+=("wasi-libc")
[[ -n $(compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a") ]] ||
    missing+=("libclang-rt-14-dev-wasm32")
if ((${#missing[@]})); then
    skip "missing ${missing[*]} (packages clang lld wasi-libc libclang-rt-14-dev-wasm32)"
else
    # A toolchain file is read into the cache only on the first configure: when it has changed
    # since, start the cache afresh.
    if [[ $root/cmake/wasm32.cmake -nt $build/CMakeCache.txt ]]; then
        rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    fi
    cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32.cmake" > /dev/null
    cmake --build "$build" -j "$jobs"
    echo "web player built into $build/site"
fi

# The runner's packages, again only when the lock file has changed since they were installed.
runner="$build/runner"
if ! command -v npm >/dev/null 2>&1; then
    skip "missing npm (package npm, or nodejs where it brings npm): no browser test runner"
elif [[ ! -f $runner/node_modules/.package-lock.json ||
        $root/tests/web/package-lock.json -nt $runner/node_modules/.package-lock.json ]]; then
    mkdir -p "$runner"
    cp "$root/tests/web/package.json" "$root/tests/web/package-lock.json" "$runner/"
    (cd "$runner" && npm ci --no-audit --no-fund --loglevel=error)
fi
