#!/bin/bash
# bench/bench_base.sh REV FILTER REPETITIONS: builds the benchmarks of commit REV (a tree
# exported with git archive into build-bench-base/src, so nothing in the repository changes),
# runs them as `make bench` runs this tree's, and keeps the results in build-bench-base/
# (bench.json, callgrind.json), so that the report can show each figure before and after.
set -euo pipefail
rev=$1
filter=$2
repetitions=$3
here=$(pwd)
base=build-bench-base
rm -rf "$base"
mkdir -p "$base/src"
git archive "$rev" | tar -x -C "$base/src"
cmake -S "$base/src" -B "$base/build" -G "${GENERATOR:-Ninja}" -DCMAKE_BUILD_TYPE=Release \
    -DDBM_BUILD_BENCH=ON -DDBM_BUILD_TESTS=OFF > /dev/null
cmake --build "$base/build" -j "${JOBS:-8}" --target dbm_bench > /dev/null
${BENCH_PIN:-} "$base/build/dbm_bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_out="$base/bench.json" \
    --benchmark_out_format=json > /dev/null
if command -v valgrind > /dev/null; then
    python3 "$here/bench/callgrind_figures.py" "$base/build" "$here/examples/demo.dbm" \
        "$base/callgrind.json"
fi
