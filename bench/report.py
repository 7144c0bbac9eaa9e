#!/usr/bin/env python3
"""Prints the tables of `make bench` from Google Benchmark's JSON output (medians) and the
instruction counts of callgrind_figures.py; with the results of a base build as well, each
figure before and after.

usage: report.py BENCH.json [CALLGRIND.json [BASE_BENCH.json BASE_CALLGRIND.json]]
"""
import json
import os
import sys

RATE = 44100
TARGET_NS = 0.7        # ns per sounding channel-frame, all channels busy, no echo, best path
TARGET_NS_BASELINE = 1.0  # the same on the SSE2 baseline
TARGET_ECHO = 1.5      # time with an echo on every track / time without
TARGET_EXTRA_MB = 2.0  # dbmplay's peak memory beyond its own footprint and the module's needs
TARGET_INSTRUCTIONS = 8.0        # per sounding channel-frame, 16 channels, no echo
TARGET_ECHO_INSTRUCTIONS = 14.0  # the same with an echo on every track
TARGET_CONVERSION = 2.0          # the conversion of the mix to 16 bits, per output frame
TARGET_DBMPLAY_OWN = 3.0         # dbmplay's own instructions per output frame
TARGET_SONG_LENGTH = 0.05        # the song-length pass's share of the whole process
TARGET_SEEK_MS = 50.0            # libdbmod: a seek in a scanned 10-minute song of 16 tracks
TARGET_SEEK_MB = 32.0            # what a player keeps for seeking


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


def load_json(path):
    if not path or not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def pair(before, after, form):
    """'after' alone, or 'before -> after' when there is a base figure."""
    if before is None:
        return form.format(after)
    return form.format(before) + " -> " + form.format(after)


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit("usage: report.py BENCH.json [CALLGRIND.json [BASE_BENCH.json "
                 "BASE_CALLGRIND.json]]")
    data, runs = load(sys.argv[1])
    counts = load_json(sys.argv[2]) if len(sys.argv) > 2 else None
    base_runs = load(sys.argv[3])[1] if len(sys.argv) > 3 else None
    base_counts = load_json(sys.argv[4]) if len(sys.argv) > 4 else None
    context = data.get("context", {})
    repetitions = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    how = (f"medians of {repetitions} runs" if not base_runs else
           "each build's median of rounds run in turn with the other's, base build before -> "
           "this build")
    print(f"Benchmarks: {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, {how}, one core, 44100 Hz\n")

    def base(name, field):
        if base_runs is None or name not in base_runs:
            return None
        return base_runs[name].get(field)

    print("RenderFrames, every channel busy (looped samples with effects and envelopes, "
          "steps 0.25 to 4):\n")
    print("| channels | echo | ns / channel-frame | x real time | echo cost | target |")
    print("|---:|:---:|---:|---:|---:|:---:|")
    for channels in (4, 8, 16, 32, 64):
        plain_name = f"BM_RenderFrames/channels:{channels}/echo:0"
        echo_name = f"BM_RenderFrames/channels:{channels}/echo:1"
        plain = runs.get(plain_name)
        echo = runs.get(echo_name)
        if plain:
            ns = plain["ns_per_chframe"]
            print(f"| {channels} | off | {pair(base(plain_name, 'ns_per_chframe'), ns, '{:.3f}')} "
                  f"| {pair(base(plain_name, 'x_realtime'), plain['x_realtime'], '{:.0f}')} | "
                  f"| {verdict(ns <= TARGET_NS)} (<= {TARGET_NS} ns, best path) |")
        if echo:
            ns = echo["ns_per_chframe"]
            ratio = ns / plain["ns_per_chframe"] if plain else float("nan")
            before_ratio = None
            if base(echo_name, "ns_per_chframe") and base(plain_name, "ns_per_chframe"):
                before_ratio = base(echo_name, "ns_per_chframe") / base(plain_name,
                                                                       "ns_per_chframe")
            print(f"| {channels} | on | {pair(base(echo_name, 'ns_per_chframe'), ns, '{:.3f}')} "
                  f"| {pair(base(echo_name, 'x_realtime'), echo['x_realtime'], '{:.0f}')} "
                  f"| {pair(before_ratio, ratio, '{:.2f}x')} "
                  f"| {verdict(ratio <= TARGET_ECHO)} (<= {TARGET_ECHO}x) |")

    paths = [(c, p, runs.get(f"BM_RenderPath/channels:{c}/path:{p}"))
             for c in (16, 64) for p in (0, 1, 2)]
    if any(run for _, _, run in paths):
        names = {0: "baseline (SSE2; NEON on AArch64)", 1: "byte shuffles (SSSE3)",
                 2: "AVX2 (256-bit, 16 frames a step)"}
        best = max(p for _, p, run in paths if run)
        print("\nRenderFrames by vector path, no echo:\n")
        print("| channels | path | ns / channel-frame | target |")
        print("|---:|---|---:|:---:|")
        for channels, path, run in paths:
            if not run or "ns_per_chframe" not in run:
                continue
            ns = run["ns_per_chframe"]
            before = base(f"BM_RenderPath/channels:{channels}/path:{path}", "ns_per_chframe")
            # The baseline has a target of its own, the processor's best path the main one; a
            # path between them has none.
            limit = TARGET_NS_BASELINE if path == 0 else TARGET_NS if path == best else None
            target = "" if limit is None else f"{verdict(ns <= limit)} (<= {limit} ns)"
            print(f"| {channels} | {names[path]} | {pair(before, ns, '{:.3f}')} | {target} |")

    if counts:
        print("\nInstructions (callgrind), 16 channels, RenderFrames per sounding channel-frame:\n")
        print("| figure | value | target |")
        print("|---|---:|:---:|")
        before = base_counts or {}
        print(f"| without echo | {pair(before.get('render_plain'), counts['render_plain'], '{:.1f}')} "
              f"| {verdict(counts['render_plain'] <= TARGET_INSTRUCTIONS)} "
              f"(<= {TARGET_INSTRUCTIONS:.0f}) |")
        print(f"| echo on every track | "
              f"{pair(before.get('render_echo'), counts['render_echo'], '{:.1f}')} "
              f"| {verdict(counts['render_echo'] <= TARGET_ECHO_INSTRUCTIONS)} "
              f"(<= {TARGET_ECHO_INSTRUCTIONS:.0f}) |")
        if "conversion" in counts:
            print(f"| conversion of the mix to 16 bits, per output frame | "
                  f"{pair(before.get('conversion'), counts['conversion'], '{:.2f}')} "
                  f"| {verdict(counts['conversion'] <= TARGET_CONVERSION)} "
                  f"(<= {TARGET_CONVERSION:.0f}) |")
        for name, what in (("render_own", "RenderFrames' own work (slices, ways, mix of pulled "
                                          "channels), per output frame"),
                           ("ticks", "the ticks (RunTick), per output frame")):
            if name in counts:
                print(f"| {what} | {pair(before.get(name), counts[name], '{:.1f}')} | |")
        if "dbmplay_own" in counts:
            print(f"| dbmplay's own, per output frame (demo module, raw output) | "
                  f"{pair(before.get('dbmplay_own'), counts['dbmplay_own'], '{:.1f}')} "
                  f"| {verdict(counts['dbmplay_own'] <= TARGET_DBMPLAY_OWN)} "
                  f"(<= {TARGET_DBMPLAY_OWN:.0f}) |")
            share = counts.get("song_length_share")
            if share is not None:
                before_share = before.get("song_length_share")
                print(f"| song-length pass, share of the whole process (progress line) | "
                      f"{pair(None if before_share is None else before_share * 100, share * 100, '{:.1f} %')} "
                      f"| {verdict(share <= TARGET_SONG_LENGTH)} "
                      f"(<= {TARGET_SONG_LENGTH * 100:.0f} %) |")
                per_frame = counts.get("song_length_per_frame")
                if per_frame is not None:
                    before_frame = before.get("song_length_per_frame")
                    print(f"| song-length pass, per output frame | "
                          f"{pair(before_frame, per_frame, '{:.1f}')} | |")
            else:
                print("| song-length pass | not run | |")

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
            rows.append((int(parts["echo"]), int(parts["step4096"]), b["ns_per_chframe"],
                         base(b["run_name"], "ns_per_chframe")))
        for echo, step, ns, before in sorted(rows):
            print(f"| {step / 4096:.2f} | {'on' if echo else 'off'} | "
                  f"{pair(before, ns, '{:.3f}')} |")

    load_run = runs.get("BM_LoadModule")
    if load_run:
        ms = load_run["real_time"]
        print(f"\nLoadModule, large module ({load_run['file_MB']:.1f} MB file: 64 tracks, "
              f"128 patterns, 64 samples): {pair(base('BM_LoadModule', 'real_time'), ms, '{:.2f}')} ms, "
              f"{load_run['bytes_per_second'] / 1e6:.0f} MB/s.")

    play_name = "BM_DbmplayProcess/iterations:5/manual_time"
    play = runs.get(play_name)
    if play and "peak_MB" in play:
        extra = play["extra_MB"]
        print(f"\ndbmplay on examples/demo.dbm ({play['audio_s']:.1f} s of audio): "
              f"{pair(base(play_name, 'real_time'), play['real_time'], '{:.0f}')} ms, "
              f"{pair(base(play_name, 'x_realtime'), play['x_realtime'], '{:.0f}')}x real time; "
              f"peak memory {play['peak_MB']:.2f} MB = {play['base_MB']:.2f} MB program footprint "
              f"+ {play['module_MB']:.2f} MB module data + {extra:.2f} MB "
              f"({verdict(extra <= TARGET_EXTRA_MB)}, <= {TARGET_EXTRA_MB} MB).")

    seeks = [(name, b) for name, b in sorted(runs.items()) if name.startswith("SeekRandom/")]
    if seeks:
        print("\nlibdbmod seeks to random frames of a scanned 10-minute song (busy tracks; a seek "
              "and the frame after it):\n")
        print("| tracks | echo | mean ms | longest ms | kept MB | target |")
        print("|---:|:---:|---:|---:|---:|:---:|")
        for name, b in sorted(seeks, key=lambda item: (int(item[0].split("/")[1].split("_")[0]),
                                                       item[0].endswith("echo"))):
            label = name.split("/")[1]
            tracks = int(label.split("_")[0])
            ms = b["real_time"]
            ok = b["kept_MB"] <= TARGET_SEEK_MB and (tracks != 16 or b["longest_ms"] <= TARGET_SEEK_MS)
            target = (f"(<= {TARGET_SEEK_MS:.0f} ms, <= {TARGET_SEEK_MB:.0f} MB)" if tracks == 16
                      else f"(<= {TARGET_SEEK_MB:.0f} MB)")
            print(f"| {tracks} | {'on' if label.endswith('echo') else 'off'} | "
                  f"{pair(base(name, 'real_time'), ms, '{:.2f}')} | {b['longest_ms']:.1f} | "
                  f"{b['kept_MB']:.1f} | {verdict(ok)} {target} |")
        for echo in ("", "_echo"):
            scan = runs.get(f"Scan/16_tracks{echo}/iterations:1")
            song = runs.get(f"SeekRandom/16_tracks{echo}")
            if scan and song and "song_s" in song:
                seconds = scan["real_time"] / 1000.0
                print(f"\nThe scan of the 16-track song{' with echo' if echo else ''} "
                      f"({song['song_s']:.0f} s): {scan['real_time']:.0f} ms, "
                      f"{song['song_s'] / seconds:.0f}x real time, {scan['kept_MB']:.1f} MB kept.")

    clips = [(name, b) for name, b in runs.items() if name.startswith("Clipping/")]
    if clips:
        print("\nlibdbmod default amplification: samples at full scale, whole first song:\n")
        print("| module | default dB | at 16 dB | at the default | default + 3 dB | default + 6 dB |")
        print("|:---|---:|---:|---:|---:|---:|")
        def order(item):
            label = item[0].split("/")[1]
            return 0 if label == "demo" else int(label.split("_")[0])
        for name, b in sorted(clips, key=order):
            label = name.split("/")[1].replace("_", " ")
            print(f"| {label} | {b['default_dB']:.0f} | {b['pct_16dB']:.2f} % | "
                  f"{b['pct_default']:.2f} % | {b['pct_default+3dB']:.2f} % | "
                  f"{b['pct_default+6dB']:.2f} % |")


if __name__ == "__main__":
    main()
