#!/usr/bin/env python3
"""Runs the example program on a module and checks what it wrote: it lists every song with a
duration and an ending, and the WAV file has a valid 16-bit stereo PCM header at the rate
asked whose sizes match the file and the frames the example says it rendered, which are at
least the first song's frames (the ring-out or fade comes after them) and not all silence.

Usage: run_example.py [--emulator "PROGRAM ARGS"] EXAMPLE MODULE OUTPUT.wav [RATE]
Exit status 0 when every check passes, 1 otherwise."""

import argparse
import re
import shlex
import struct
import subprocess
import sys


def check_wav(path, rate, frames):
    """A list of what is wrong with the WAV file at path."""
    with open(path, "rb") as wav:
        data = wav.read()
    if len(data) < 44:
        return ["%s is %d bytes, shorter than a WAV header" % (path, len(data))]
    riff, riff_size, wave, fmt, fmt_size = struct.unpack_from("<4sI4s4sI", data, 0)
    tag, channels, frame_rate, byte_rate, block, bits = struct.unpack_from("<HHIIHH", data, 20)
    data_id, data_size = struct.unpack_from("<4sI", data, 36)
    problems = []
    if (riff, wave, fmt, data_id) != (b"RIFF", b"WAVE", b"fmt ", b"data"):
        problems.append("chunk ids %r" % [riff, wave, fmt, data_id])
    if (fmt_size, tag, channels, bits, block) != (16, 1, 2, 16, 4):
        problems.append("not 16-bit stereo PCM: fmt %r" % [fmt_size, tag, channels, bits, block])
    if frame_rate != rate or byte_rate != rate * 4:
        problems.append("rate %d (%d bytes/s), expected %d" % (frame_rate, byte_rate, rate))
    if riff_size != len(data) - 8 or data_size != len(data) - 44:
        problems.append("sizes RIFF %d, data %d for a file of %d bytes"
                        % (riff_size, data_size, len(data)))
    if data_size != frames * 4:
        problems.append("data holds %d bytes, the example rendered %d frames" % (data_size, frames))
    if not any(data[44:]):
        problems.append("the render is silent")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", default="")
    parser.add_argument("example")
    parser.add_argument("module")
    parser.add_argument("output")
    parser.add_argument("rate", nargs="?", type=int, default=44100)
    options = parser.parse_args()
    command = shlex.split(options.emulator) + [options.example, options.module, options.output,
                                               str(options.rate)]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    problems = []
    if result.returncode != 0:
        problems.append("the example exited with status %d" % result.returncode)
    lines = result.stdout.splitlines()
    header = re.match(r'module ".*": (\d+) tracks, (\d+) songs$', lines[0] if lines else "")
    songs = [line for line in lines
             if re.match(r'song \d+ ".*": \d+:\d\d\.\d{3}, \d+ orders, \w', line)]
    if not header or len(songs) != int(header.group(2)):
        problems.append("the song list is not one line per song")
    rendered = re.match(r"rendered (\d+) frames of (\d+) to ", lines[-1] if lines else "")
    if not rendered:
        problems.append("no 'rendered' line")
    elif not problems:
        frames, song_frames = int(rendered.group(1)), int(rendered.group(2))
        if frames < song_frames or frames == 0:
            problems.append("rendered %d frames, the song alone has %d" % (frames, song_frames))
        problems += check_wav(options.output, options.rate, frames)
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
