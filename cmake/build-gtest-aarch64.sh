#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock for aarch64 Linux from Debian's googletest sources
# (/usr/src/googletest) and installs them into build-aarch64-deps/install, where the
# aarch64 toolchain file looks for them. Incremental: a second run only checks.
#
# Usage: cmake/build-gtest-aarch64.sh [DEPS_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${1:-$root/build-aarch64-deps}"
src="${GTEST_SOURCE_DIR:-/usr/src/googletest}"

if [[ ! -f "$src/CMakeLists.txt" ]]; then
    echo "build-gtest-aarch64: no GoogleTest sources in $src (Debian package googletest)" >&2
    exit 1
fi

cmake -S "$src" -B "$deps/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/install" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
cmake --build "$deps/googletest" -j "${JOBS:-$(nproc)}"
cmake --install "$deps/googletest" >/dev/null
