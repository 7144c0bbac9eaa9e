#!/bin/bash
# bench/bench_base.sh REV: builds the benchmarks of commit REV (a tree exported with git archive
# into build-bench-base/src, so nothing in the repository changes) and counts its instructions
# into build-bench-base/callgrind.json; make bench then runs its dbm_bench in turn with this
# tree's (bench/alternate.py), so that the report can show each figure before and after.
set -euo pipefail
rev=$1
here=$(pwd)
base=build-bench-base
rm -rf "$base"
mkdir -p "$base/src"
git archive "$rev" | tar -x -C "$base/src"
cmake -S "$base/src" -B "$base/build" -G "${GENERATOR:-Ninja}" -DCMAKE_BUILD_TYPE=Release \
    -DDBM_BUILD_BENCH=ON -DDBM_BUILD_TESTS=OFF > /dev/null
cmake --build "$base/build" -j "${JOBS:-8}" --target dbm_bench > /dev/null
if command -v valgrind > /dev/null; then
    python3 "$here/bench/callgrind_figures.py" "$base/build" "$here/examples/demo.dbm" \
        "$base/callgrind.json"
fi
