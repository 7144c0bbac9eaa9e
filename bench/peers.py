#!/usr/bin/env python3
"""dbmplay beside two other module players, Debian's `xmp` and `openmpt123`, as whole processes.

Each player renders the same module once through the song (one pass, no repeats) with linear
interpolation at 44100 Hz into a raw file of signed 16-bit stereo; the CPU a run costs is its
child's user plus system time (os.wait4), start-up, loading and writing included. The players
take turns (each round runs every player once, in a rotating order), and each keeps its best of
the rounds. The speed is the seconds of audio a player wrote per second of CPU; the ratio is
dbmplay's speed over the faster peer's.

Modules: examples/demo.dbm and the benchmark's busy modules of 4, 8, 16 and 32 tracks without
and with the shared echo on every track (written by dbm_write_peer_modules). A peer that refuses
a file (fails, or writes nothing) is said to and left out of that row.

Then the start: a one-second render (`dbmplay --raw --seconds 1 -o /dev/null`) against the
peers rendering the same second, best of START_RUNS interleaved runs; dbmplay's CPU there is
to be at most half of xmp's.

usage: peers.py DBMPLAY WRITE_PEER_MODULES WORKDIR DEMO [--base DBMPLAY] [--runs N]
                [--start-runs N]
"""
import argparse
import os
import shutil
import subprocess
import sys

RATE = 44100
FRAME_BYTES = 4            # 16-bit stereo
TARGET_WORST = 1.5         # the worst module's ratio to the faster peer
TARGET_MEDIAN = 2.5        # the median ratio
TARGET_START_SHARE = 0.5   # dbmplay's CPU for one second over xmp's

# The options of each peer for one pass of the song, linear interpolation, 44100 Hz, signed
# 16-bit stereo, raw to OUT (from their --help and man pages). openmpt123 plays every subsong
# one after another unless told one, and dithers 16-bit output unless told not to; xmp's file
# driver writes headerless little-endian samples.
PEERS = {
    "xmp": lambda module, out, seconds: (
        ["xmp", "--norc", "--nocmd", "-q", "-i", "linear", "-f", str(RATE), "-b", "16",
         "-d", "file", "-o", out] + (["-t", str(seconds)] if seconds else []) + [module],
        None),
    "openmpt123": lambda module, out, seconds: (
        ["openmpt123", "--batch", "--quiet", "--no-float", "--samplerate", str(RATE),
         "--channels", "2", "--filter", "2", "--dither", "0", "--subsong", "0", "--repeat", "0"]
        + (["--end-time", str(seconds)] if seconds else []) + ["--stdout", module],
        out),
}


def dbmplay_command(program):
    """dbmplay: the song once, without the ring-out after it (the peers stop where it ends)."""
    def command(module, out, seconds):
        args = [program, "-q", "--raw", "-o", out]
        args += ["--seconds", str(seconds)] if seconds else ["--tail", "0"]
        return args + [module], None
    return command


def run_once(command, module, out, seconds):
    """Runs one render; returns (CPU seconds, bytes written), or None when the player failed.
    The child is started with posix_spawn (a vfork), so that its CPU is the player's alone and
    not also that of a forked copy of this interpreter."""
    args, stdout_path = command(module, out, seconds)
    if out != os.devnull and os.path.exists(out):
        os.remove(out)
    program = shutil.which(args[0])
    if program is None:
        return None
    actions = [(os.POSIX_SPAWN_OPEN, 1, stdout_path or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    pid = os.posix_spawn(program, args, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        return None
    written = os.path.getsize(out) if out != os.devnull else 0
    return usage.ru_utime + usage.ru_stime, written


def measure(players, module, workdir, runs, seconds=None):
    """Best CPU and the audio seconds of each player over interleaved rounds; a player that
    failed or wrote nothing (when it writes to a file) maps to None."""
    best = {name: None for name in players}
    failed = set()
    names = list(players)
    for round_ in range(runs):
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            if name in failed:
                continue
            out = os.devnull if seconds else os.path.join(workdir, name + ".raw")
            result = run_once(players[name], module, out, seconds)
            if result is None or (not seconds and result[1] == 0):
                failed.add(name)
                best[name] = None
                continue
            cpu, written = result
            audio = seconds if seconds else written / (RATE * FRAME_BYTES)
            if best[name] is None or cpu < best[name][0]:
                best[name] = (cpu, audio)
    return best


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dbmplay")
    parser.add_argument("writer")
    parser.add_argument("workdir")
    parser.add_argument("demo")
    parser.add_argument("--base", help="a dbmplay of the base commit, shown beside this one")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("PEER_RUNS", 11)))
    parser.add_argument("--start-runs", type=int, default=int(os.environ.get("START_RUNS", 21)))
    options = parser.parse_args()

    peers = {name: command for name, command in PEERS.items() if shutil.which(name)}
    missing = [name for name in PEERS if name not in peers]
    if missing:
        print("peer players missing: " + ", ".join(missing) +
              " (apt-get install " + " ".join(missing) + ")")
    if not peers:
        print("no peer player installed: the side-by-side comparison is not run")
        return 0

    os.makedirs(options.workdir, exist_ok=True)
    module_dir = os.path.join(options.workdir, "modules")
    os.makedirs(module_dir, exist_ok=True)
    subprocess.run([options.writer, module_dir], check=True)
    modules = [("demo.dbm (10 tracks, echo on some)", options.demo)]
    for tracks in (4, 8, 16, 32):
        for echo in (False, True):
            name = f"busy{tracks:02d}{'-echo' if echo else ''}.dbm"
            modules.append((f"{name} ({tracks} tracks{', echo on all' if echo else ''})",
                            os.path.join(module_dir, name)))

    players = {"dbmplay": dbmplay_command(options.dbmplay)}
    if options.base:
        players["dbmplay (base)"] = dbmplay_command(options.base)
    players.update(peers)
    shown = list(players)

    print(f"\nSide by side with the peers: whole processes, CPU = user + system of the child, "
          f"best of {options.runs} interleaved runs; speed in x real time (seconds of audio "
          f"per CPU second); linear interpolation, {RATE} Hz, 16-bit stereo raw to a file, "
          f"one pass of the song\n")
    print("| module | " + " | ".join(shown) + " | ratio to the faster peer |")
    print("|---|" + "---:|" * len(shown) + "---:|")
    ratios = []
    base_ratios = []
    refusals = []
    for label, path in modules:
        best = measure(players, path, options.workdir, options.runs)
        speeds = {name: (best[name][1] / best[name][0] if best[name] and best[name][0] > 0
                         else None) for name in shown}
        peer_speeds = [speeds[name] for name in peers if speeds[name] is not None]
        for name in peers:
            if speeds[name] is None:
                refusals.append(f"{name} refused {os.path.basename(path)}")
        cells = [f"{speeds[name]:.0f}" if speeds[name] is not None else "refused"
                 for name in shown]
        ratio = ""
        if peer_speeds and speeds["dbmplay"] is not None:
            value = speeds["dbmplay"] / max(peer_speeds)
            ratios.append(value)
            ratio = f"{value:.2f}"
            if options.base and speeds["dbmplay (base)"] is not None:
                before = speeds["dbmplay (base)"] / max(peer_speeds)
                base_ratios.append(before)
                ratio = f"{before:.2f} -> {value:.2f}"
        print(f"| {label} | " + " | ".join(cells) + f" | {ratio} |")
    for refusal in refusals:
        print(f"\n{refusal}: left out of that row")
    if ratios:
        worst, middle = min(ratios), median(ratios)
        before = (f" (base: worst {min(base_ratios):.2f}, median {median(base_ratios):.2f})"
                  if base_ratios else "")
        print(f"\nRatio to the faster peer: worst {worst:.2f} (target at least {TARGET_WORST}: "
              f"{'ok' if worst >= TARGET_WORST else 'MISSED'}), median {middle:.2f} (target at "
              f"least {TARGET_MEDIAN}: {'ok' if middle >= TARGET_MEDIAN else 'MISSED'}){before}")

    print(f"\nThe start: one second rendered to /dev/null, demo module, whole processes, best of "
          f"{options.start_runs} interleaved runs\n")
    best = measure(players, options.demo, options.workdir, options.start_runs, seconds=1)
    print("| player | CPU ms |")
    print("|---|---:|")
    for name in shown:
        print(f"| {name} | " + (f"{best[name][0] * 1000:.2f}" if best[name] else "failed") + " |")
    if best.get("xmp") and best["dbmplay"]:
        share = best["dbmplay"][0] / best["xmp"][0]
        print(f"\ndbmplay's CPU for one second over xmp's: {share:.2f} (target at most "
              f"{TARGET_START_SHARE}: {'ok' if share <= TARGET_START_SHARE else 'MISSED'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
