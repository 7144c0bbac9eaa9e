#!/usr/bin/env bash
# Runs the libFuzzer targets of build-fuzz/ side by side for a set time each and prints
# the executions per target and in total. A crash, leak, timeout or oracle fault in any target
# fails the run; the input that caused it is left in the artifact directory.
#
# Usage: fuzz/run_fuzzers.sh SECONDS CORPUS_ROOT ARTIFACT_DIR
#   CORPUS_ROOT/corpus-<target>/ is each target's working corpus (created, kept between runs);
#   the seeds come from build-fuzz/seeds (written by dbm_fuzz_seeds), and every input that
#   ever found a fault (tests/fuzz_regressions/) is run first, under the same timeout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="$1"
corpus_root="$2"
artifacts="$3"
mkdir -p "$artifacts"

# target, seed directory, dictionary, per-input timeout in seconds, largest input, and how
# fast inputs may grow (libFuzzer's -len_control; 0: up to the largest at once, which the
# player target needs to reach the cells of later rows and patterns).
# The plugin target renders at most 1.5 s of audio and 16 s of channel audio per input (about
# half a second of CPU when all 254 tracks play at the highest pitch step): a run over its
# timeout is a hang or a blow-up of the work per frame. The library target bounds its frames
# the same way, counting what seeks, scans and its reference renders cost.
targets=(
    "loader modules $root/fuzz/dbm.dict 10 65536 100"
    "plugin modules $root/fuzz/dbm.dict 20 65536 100"
    "player player - 20 16384 0"
    "library library - 20 65536 0"
)

pids=()
logs=()
for entry in "${targets[@]}"; do
    read -r name seeds dict timeout max_len len_control <<<"$entry"
    corpus="$corpus_root/corpus-$name"
    mkdir -p "$corpus"
    log="$artifacts/$name.log"
    options=(-max_total_time="$seconds" -timeout="$timeout" -max_len="$max_len"
             -len_control="$len_control" -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
    [[ $dict != - ]] && options+=(-dict="$dict")
    inputs=("$corpus" "$build/seeds/$seeds")
    [[ -d $root/tests/fuzz_regressions/$seeds ]] && inputs+=("$root/tests/fuzz_regressions/$seeds")
    echo "fuzz: $name for ${seconds}s (corpus $corpus)"
    "$build/fuzz/${name}_fuzzer" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 &
    pids+=($!)
    logs+=("$log")
done

status=0
total=0
for i in "${!pids[@]}"; do
    name="$(basename "${logs[$i]}" .log)"
    if ! wait "${pids[$i]}"; then
        echo "fuzz: $name FAILED; its log is ${logs[$i]}:" >&2
        grep -E "FAULT|ERROR|SUMMARY|Test unit written|timeout" "${logs[$i]}" | head -20 >&2 || true
        status=1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${logs[$i]}" | tail -1)"
    runs="${runs:-0}"
    total=$((total + runs))
    echo "fuzz: $name: $runs executions"
done
echo "fuzz: $total executions in total"
exit $status
