#!/usr/bin/env python3
"""Runs two builds' benchmarks in turn, round after round, so that both see the same machine,
and keeps for each benchmark the run with the median time over the rounds.

usage: alternate.py ROUNDS FILTER BASE_BENCH THIS_BENCH BASE_OUT.json THIS_OUT.json [PIN...]

PIN is a command prefix (for instance taskset -c 3). The outputs have Google Benchmark's JSON
layout with one run per benchmark, which bench/report.py reads.
"""
import json
import os
import subprocess
import sys
import tempfile


def run(binary, filter_, pin, work):
    out = os.path.join(work, "round.json")
    subprocess.run(pin + [binary, "--benchmark_filter=" + filter_, "--benchmark_out=" + out,
                          "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)


def time_of(entry):
    return entry.get("ns_per_chframe", entry.get("real_time", 0.0))


def main():
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    rounds, filter_, base, this, base_out, this_out = sys.argv[1:7]
    pin = sys.argv[7:]
    results = {base: [], this: []}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(int(rounds)):
            for binary in (base, this):
                results[binary].append(run(binary, filter_, pin, work))
    for binary, out in ((base, base_out), (this, this_out)):
        by_name = {}
        for data in results[binary]:
            for entry in data["benchmarks"]:
                by_name.setdefault(entry["run_name"], []).append(entry)
        chosen = []
        for name, entries in by_name.items():
            entries.sort(key=time_of)
            chosen.append(entries[len(entries) // 2])
        with open(out, "w") as f:
            json.dump({"context": results[binary][0]["context"], "benchmarks": chosen}, f,
                      indent=1)


if __name__ == "__main__":
    main()
