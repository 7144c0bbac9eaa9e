#!/usr/bin/env python3
"""Checks that a built dbmplay needs no library beyond the C and C++ runtimes: the sound
server's (libpulse) and the codecs' (libsndfile) are loaded with dlopen when first used, so
that a render starts without them.

Usage: check_dbmplay_libraries.py DBMPLAY [--readelf PROGRAM]
Exit status 0 when it needs only the runtimes, 1 otherwise (each other library is listed)."""

import argparse
import re
import subprocess
import sys

RUNTIME = re.compile(r"^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|"
                     r"libdl\.so\.2|libpthread\.so\.0|ld-linux[-\w.]*\.so\.\d+)$")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--readelf", default="readelf")
    args = parser.parse_args()
    dynamic = subprocess.run([args.readelf, "-d", "-W", args.program], check=True,
                             capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    if not needed:
        print(f"{args.program}: no NEEDED entries found (not a dynamic program?)")
        return 1
    others = [name for name in needed if not RUNTIME.match(name)]
    for name in others:
        print(f"{args.program} needs {name}: only the C and C++ runtimes are allowed")
    if not others:
        print(f"{args.program} needs {', '.join(needed)}")
    return 1 if others else 0


if __name__ == "__main__":
    sys.exit(main())
