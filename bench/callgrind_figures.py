#!/usr/bin/env python3
"""Instruction counts for `make bench`, from valgrind's callgrind (repeatable where times are not).

usage: callgrind_figures.py BUILD_DIR DEMO_MODULE OUT.json

- render_plain, render_echo: instructions of RenderFrames (inclusive) per sounding
  channel-frame, with 16 busy channels without and with an echo on every track
  (BUILD_DIR/dbm_profile_render 16 ECHO SECONDS).
- conversion: the conversion of the mix to 16 bits (ConvertRange, inclusive) per output frame,
  in the run without echo.
- render_own, ticks: RenderFrames' own instructions (exclusive: the slices, the choice of each
  channel's way, the mix of pulled channels) and the ticks (RunTick, inclusive) per output
  frame, in the run without echo.
- dbmplay_own: dbmplay's own instructions per output frame rendering the demo module with raw
  output: the whole process minus RenderFrames (inclusive), minus loading (the module file's
  load, player creation and release; libdbmod's player creation finds the song's course) and
  start-up (everything outside main), divided by the output frames.
- song_length_share, song_length_per_frame: the song-length pass as a share of the whole
  process and in instructions per output frame, in a run that shows progress (stderr on a
  terminal). dbmplay on the engine makes the pass (MeasureSong) only for the progress line;
  dbmplay on libdbmod has the library find the song's course (RunCourse) for every render.
  The share grows as the render gets faster while the pass stays the same; the figure per
  output frame does not.
"""
import json
import os
import pty
import re
import subprocess
import sys
import tempfile

SECONDS = 4
# A line of callgrind_annotate: "1,234 (12.3%)  file:function [object]".
LINE = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+(?:\*\s+)?(.*?)(?:\s+\[[^\]]*\])?\s*$")


def annotate(out_file, inclusive_counts=True):
    """Inclusive (or exclusive) instruction counts by function name (the largest entry for each
    name) and the program total."""
    text = subprocess.run(
        ["callgrind_annotate", "--inclusive=" + ("yes" if inclusive_counts else "no"),
         "--threshold=100", out_file],
        check=True, capture_output=True, text=True).stdout
    totals = 0
    functions = {}
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        name = match.group(2)
        if name.endswith("PROGRAM TOTALS"):
            totals = count
            continue
        # "file:function": the function is what follows the last ':' outside its arguments.
        function = name.split(":", 1)[1] if ":" in name.split("(")[0] else name
        functions[function] = max(functions.get(function, 0), count)
    return totals, functions


def inclusive(functions, *names):
    """The count of the first of the functions named (in any namespace, with any arguments)
    that ran; 0 when none did."""
    for wanted in names:
        pattern = re.compile(r"^(?:[\w:]*::)?(?:\(anonymous namespace\)::)?" + wanted +
                             r"(?:\(|$)")
        for name, count in functions.items():
            if pattern.match(name):
                return count
    return 0


def callgrind(arguments, work, stderr=subprocess.PIPE, exclusive=None):
    """Runs the program under callgrind; returns its output, the total and the inclusive counts
    by function, and when exclusive is a dict fills it with the exclusive counts."""
    out_file = os.path.join(work, "callgrind.out")
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", "--log-file=" + out_file + ".log",
         "--callgrind-out-file=" + out_file] + arguments,
        check=True, stdout=subprocess.PIPE, stderr=stderr, text=True)
    totals, functions = annotate(out_file)
    if exclusive is not None:
        exclusive.update(annotate(out_file, inclusive_counts=False)[1])
    os.remove(out_file)
    return run.stdout, totals, functions


def render_figures(build, echo, work):
    """RenderFrames per sounding channel-frame, and the conversion, RenderFrames' own work and
    the ticks per output frame."""
    own = {}
    stdout, _, functions = callgrind(
        [os.path.join(build, "dbm_profile_render"), "16", str(echo), str(SECONDS)], work,
        exclusive=own)
    channel_frames = int(stdout.split()[0])
    output_frames = SECONDS * 44100
    return {
        "render": inclusive(functions, "RenderFrames") / channel_frames,
        "conversion": inclusive(functions, "ConvertRange") / output_frames,
        "render_own": inclusive(own, "RenderFrames") / output_frames,
        "ticks": inclusive(functions, "RunTick") / output_frames,
    }


def song_length_pass(functions):
    """The song-length pass: dbmplay's own (MeasureSong) or libdbmod's course (RunCourse)."""
    return inclusive(functions, "MeasureSong", "RunCourse")


def dbmplay_figures(build, demo, work):
    raw = os.path.join(work, "demo.raw")
    _, totals, functions = callgrind(
        [os.path.join(build, "dbmplay"), "-q", "--raw", "-o", raw, demo], work)
    frames = os.path.getsize(raw) // 4
    start_up = totals - inclusive(functions, "main")
    # The first name that ran of each: dbmplay on the engine, or on libdbmod.
    loading = (inclusive(functions, "dbmod_load_file_report", "dbmod_load_file",
                         "dbmod_load_memory_report", "dbmod_load_memory", "LoadModuleFile",
                         "LoadModule") +
               inclusive(functions, "dbmod_player_create", "CreatePlayer") +
               inclusive(functions, "dbmod_player_free", "DestroyPlayer") +
               inclusive(functions, "dbmod_module_free", "FreeModule"))
    own = totals - inclusive(functions, "RenderFrames") - loading - start_up
    # The song-length pass runs for the progress line, that is with a terminal on stderr.
    leader, follower = pty.openpty()
    try:
        _, totals, functions = callgrind(
            [os.path.join(build, "dbmplay"), "--raw", "-o", raw, demo], work, stderr=follower)
    finally:
        os.close(follower)
        os.close(leader)
    os.remove(raw)
    song_length = song_length_pass(functions)
    return {
        "dbmplay_own": own / frames,
        "dbmplay_frames": frames,
        "song_length_share": song_length / totals if totals and song_length else None,
        "song_length_per_frame": song_length / frames if song_length else None,
    }


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: callgrind_figures.py BUILD_DIR DEMO_MODULE OUT.json")
    build, demo, out = sys.argv[1:]
    figures = {}
    with tempfile.TemporaryDirectory() as work:
        plain = render_figures(build, 0, work)
        figures["render_plain"] = plain["render"]
        for name in ("conversion", "render_own", "ticks"):
            figures[name] = plain[name]
        figures["render_echo"] = render_figures(build, 1, work)["render"]
        if os.path.exists(os.path.join(build, "dbmplay")):
            figures.update(dbmplay_figures(build, demo, work))
    with open(out, "w") as f:
        json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
