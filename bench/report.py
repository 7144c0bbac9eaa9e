#!/usr/bin/env python3
"""Prints the table of `make bench` from Google Benchmark's JSON output (medians)."""
import json
import sys

RATE = 44100
TARGET_NS = 1.5        # ns per sounding channel-frame, all channels busy
TARGET_ECHO = 1.6      # cost with an echo on every track / cost without
TARGET_EXTRA_MB = 2.0  # dbmplay's peak memory beyond its own footprint and the module's needs


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        # With repetitions, keep the medians; a single run has no aggregates.
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
        elif any(x.get("run_type") == "aggregate" for x in data["benchmarks"]):
            continue
        runs[b["run_name"]] = b
    return data, runs


def verdict(ok):
    return "ok" if ok else "MISSED"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py BENCH.json")
    data, runs = load(sys.argv[1])
    context = data.get("context", {})
    repetitions = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    print(f"Benchmarks: {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, medians of {repetitions} runs, "
          f"one core, 44100 Hz\n")

    print("RenderFrames, every channel busy (looped samples with effects and envelopes, "
          "steps 0.25 to 4):\n")
    print("| channels | echo | ns / channel-frame | channel-frames / s | x real time "
          "| echo cost | target |")
    print("|---:|:---:|---:|---:|---:|---:|:---:|")
    for channels in (4, 8, 16, 32, 64):
        plain = runs.get(f"BM_RenderFrames/channels:{channels}/echo:0")
        echo = runs.get(f"BM_RenderFrames/channels:{channels}/echo:1")
        if plain:
            ns = plain["ns_per_chframe"]
            print(f"| {channels} | off | {ns:.3f} | {plain['chframes_per_s'] / 1e6:.0f} M "
                  f"| {plain['x_realtime']:.0f} | | {verdict(ns <= TARGET_NS)} (<= {TARGET_NS} ns) |")
        if echo:
            ns = echo["ns_per_chframe"]
            ratio = ns / plain["ns_per_chframe"] if plain else float("nan")
            print(f"| {channels} | on | {ns:.3f} | {echo['chframes_per_s'] / 1e6:.0f} M "
                  f"| {echo['x_realtime']:.0f} | {ratio:.2f}x "
                  f"| {verdict(ratio <= TARGET_ECHO)} (<= {TARGET_ECHO}x) |")

    silent = runs.get("BM_RenderSilent/channels:64/busy:4")
    busy4 = runs.get("BM_RenderFrames/channels:4/echo:0")
    if silent and busy4:
        # Both render the same four busy channels; the difference is the 60 silent ones.
        per_frame_silent = 1e9 / (silent["x_realtime"] * RATE)
        per_frame_busy = 1e9 / (busy4["x_realtime"] * RATE)
        extra = (per_frame_silent - per_frame_busy) / 60
        print(f"\nSilent channels: 64 channels of which 4 play, {per_frame_silent:.2f} ns per "
              f"frame against {per_frame_busy:.2f} ns for the same 4 alone: "
              f"{extra:.3f} ns per silent channel-frame.")

    chain = [b for name, b in sorted(runs.items()) if name.startswith("BM_NodeChain/")]
    if chain:
        print("\nNode chain alone (SampleSource -> Resampler -> StereoDelay -> VoiceTap "
              "[-> Echo]), 882 frames per pull:\n")
        print("| pitch step | echo | ns / frame |")
        print("|---:|:---:|---:|")
        rows = []
        for b in chain:
            parts = dict(p.split(":") for p in b["run_name"].split("/")[1:])
            rows.append((int(parts["echo"]), int(parts["step4096"]), b["ns_per_chframe"]))
        for echo, step, ns in sorted(rows):
            print(f"| {step / 4096:.2f} | {'on' if echo else 'off'} | {ns:.3f} |")

    load_run = runs.get("BM_LoadModule")
    if load_run:
        ms = load_run["real_time"]
        print(f"\nLoadModule, large module ({load_run['file_MB']:.1f} MB file: 64 tracks, "
              f"128 patterns, 64 samples): {ms:.2f} ms, "
              f"{load_run['bytes_per_second'] / 1e6:.0f} MB/s.")

    play = runs.get("BM_DbmplayProcess/iterations:5/manual_time")
    if play and "peak_MB" in play:
        extra = play["extra_MB"]
        print(f"\ndbmplay on examples/demo.dbm ({play['audio_s']:.1f} s of audio): "
              f"{play['real_time']:.0f} ms, {play['x_realtime']:.0f}x real time; peak memory "
              f"{play['peak_MB']:.2f} MB = {play['base_MB']:.2f} MB program footprint "
              f"+ {play['module_MB']:.2f} MB module data + {extra:.2f} MB "
              f"({verdict(extra <= TARGET_EXTRA_MB)}, <= {TARGET_EXTRA_MB} MB).")


if __name__ == "__main__":
    main()
