#!/usr/bin/env python3
"""Compares what two dbmplay programs write for the same modules and options.

    compare_dbmplay.py OLD NEW MODULES_FOLDER [WORK_FOLDER]

Every module of the folder (tools/write_comparison_modules writes the golden modules and
generated ones) is rendered by both programs with each option set below: WAV, raw, stems,
the timeline, a fixed length, two passes, another rate and song, --info, --patterns, FLAC
and Ogg Vorbis (decoded to samples with libsndfile: an Ogg file carries a random stream
serial, so its bytes differ every time). The outputs, the exit status and the messages (the
work folder's paths made alike) are compared. A difference in the audio is placed against
the song's end the new program reports: one at or after it is the library's song-end rules
(the ring-out's fade, the stop at the wrap), one before it is a fault.
Prints a table per option set and the first cases of each kind; exits 0.
"""
import concurrent.futures
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys

OPTION_SETS = [
    # name, arguments ({out} is the output's name without extension), outputs
    ("wav", ["--amp", "16", "-o", "{out}.wav"], ["{out}.wav"]),
    ("raw", ["--amp", "16", "--raw", "-o", "{out}.raw"], ["{out}.raw"]),
    ("default-amp", ["-o", "{out}.wav"], ["{out}.wav"]),
    ("seconds", ["--amp", "16", "--seconds", "2.5", "-o", "{out}.wav"], ["{out}.wav"]),
    ("passes", ["--amp", "16", "--loops", "2", "--fade", "1", "-o", "{out}.wav"], ["{out}.wav"]),
    ("rate", ["--amp", "16", "--rate", "22050", "-o", "{out}.wav"], ["{out}.wav"]),
    ("song2", ["--amp", "16", "--song", "2", "-o", "{out}.wav"], ["{out}.wav"]),
    ("timeline", ["--amp", "16", "--timeline", "{out}.csv", "-o", "{out}.wav"], ["{out}.csv"]),
    ("stems", ["--amp", "16", "--stems", "{out}.stems", "-o", "{out}.wav"], ["{out}.stems"]),
    ("info", ["--info"], []),
    ("patterns", ["--patterns"], []),
    ("flac", ["--amp", "16", "-o", "{out}.flac"], ["{out}.flac"]),
    ("ogg", ["--amp", "16", "-o", "{out}.ogg"], ["{out}.ogg"]),
]


class Sndfile:
    """Decodes audio files to interleaved 16-bit samples through libsndfile."""

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                    ("channels", ctypes.c_int), ("format", ctypes.c_int),
                    ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    def __init__(self):
        name = ctypes.util.find_library("sndfile") or "libsndfile.so.1"
        self.lib = ctypes.CDLL(name)
        self.lib.sf_open.restype = ctypes.c_void_p
        self.lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(self.Info)]
        self.lib.sf_readf_short.restype = ctypes.c_int64
        self.lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
        self.lib.sf_close.argtypes = [ctypes.c_void_p]

    def decode(self, path):
        info = self.Info()
        handle = self.lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
        if not handle:
            return None
        buffer = (ctypes.c_int16 * (int(info.frames) * info.channels))()
        got = self.lib.sf_readf_short(handle, buffer, info.frames)
        self.lib.sf_close(handle)
        return bytes(buffer)[: int(got) * info.channels * 2]


def run(program, module, option_set, folder):
    """Runs program on module with the option set in folder; returns what it wrote."""
    name, arguments, outputs = option_set
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "out")
    words = [program] + [a.format(out=out) for a in arguments] + [module]
    try:
        done = subprocess.run(words, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        status, stdout, stderr = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        status, stdout, stderr = "timeout", b"", b""
    files = {}
    for pattern in outputs:
        path = pattern.format(out=out)
        if os.path.isdir(path):
            for entry in sorted(os.listdir(path)):
                with open(os.path.join(path, entry), "rb") as f:
                    files[os.path.basename(path) + "/" + entry] = f.read()
        elif os.path.exists(path):
            if path.endswith((".flac", ".ogg")):
                files[os.path.basename(path)] = ("decoded", SNDFILE.decode(path))
            else:
                with open(path, "rb") as f:
                    files[os.path.basename(path)] = f.read()
    stderr = stderr.decode(errors="replace").replace(folder, "WORK")
    return {"status": status, "stdout": stdout.replace(folder.encode(), b"WORK"),
            "stderr": stderr, "files": files}


def song_end_frame(stderr, rate):
    """The song's end from the summary line, in frames (None when it says none)."""
    match = re.search(r"\((?:the song ends at|the song loops back at|the song does not end; "
                      r"cut at) (?:(\d+):)?(\d+):(\d+\.\d+)", stderr)
    if not match:
        return None
    hours = int(match.group(1) or 0)
    seconds = hours * 3600 + int(match.group(2)) * 60 + float(match.group(3))
    return int(seconds * rate)


def first_difference(a, b, header):
    """The first frame at which two sample streams differ (header bytes skipped)."""
    a, b = a[header:], b[header:]
    for i in range(0, min(len(a), len(b)), 4):
        if a[i:i + 4] != b[i:i + 4]:
            return i // 4
    return min(len(a), len(b)) // 4


def compare(old, new, module, option_set, work):
    name = option_set[0]
    base = os.path.join(work, name, os.path.basename(module))
    a = run(old, module, option_set, base + ".old")
    b = run(new, module, option_set, base + ".new")
    shutil.rmtree(base + ".old", ignore_errors=True)
    shutil.rmtree(base + ".new", ignore_errors=True)
    if a["status"] != b["status"]:
        return name, module, "status", f"{a['status']} -> {b['status']}: {b['stderr'][:200]}"
    if a["stdout"] != b["stdout"]:
        return name, module, "stdout", "the printed text differs"
    if a["files"].keys() != b["files"].keys():
        return name, module, "files", f"{sorted(a['files'])} -> {sorted(b['files'])}"
    rate = 22050 if name == "rate" else 44100
    end = song_end_frame(b["stderr"], rate)
    for key in a["files"]:
        x, y = a["files"][key], b["files"][key]
        if x == y:
            continue
        decoded = isinstance(x, tuple)
        if decoded:
            x, y = x[1] or b"", y[1] or b""
            if x == y:
                continue
        if key.endswith(".csv"):
            # The rows of the song part are the same: the new one may stop at the song's end.
            kind = "csv prefix" if x.startswith(y) else "timeline"
            lines = x.count(b"\n"), y.count(b"\n")
            return name, module, kind, f"{key}: {lines[0]} -> {lines[1]} lines"
        header = 0 if decoded or key.endswith(".raw") else 44
        frame = first_difference(x, y, header)
        frames = (len(x) - header) // 4, (len(y) - header) // 4
        where = "before the song's end"
        # Vorbis codes blocks of up to 2048 frames whose windows overlap: a change of the
        # samples moves the decoded ones up to a block earlier.
        margin = 4096 if key.endswith(".ogg") else rate // 100
        if end is not None and frame >= end - margin:
            where = "after the song's end"
        return name, module, where, (f"{key}: frame {frame} ({frames[1] - frame} before the "
                                     f"end), {frames[0]} -> {frames[1]} frames")
    if a["stderr"] != b["stderr"]:
        return name, module, "messages", b["stderr"][:200].strip()
    return name, module, "identical", ""


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    old, new, modules = sys.argv[1:4]
    work = sys.argv[4] if len(sys.argv) > 4 else "/tmp/compare-dbmplay"
    shutil.rmtree(work, ignore_errors=True)
    inputs = sorted(os.path.join(modules, m) for m in os.listdir(modules) if m.endswith(".dbm"))
    jobs = [(module, option_set) for option_set in OPTION_SETS for module in inputs]
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        futures = [pool.submit(compare, old, new, module, option_set, work)
                   for module, option_set in jobs]
        for future in futures:
            results.append(future.result())
    kinds = ["identical", "after the song's end", "before the song's end", "csv prefix",
             "timeline", "status", "stdout", "files", "messages"]
    print(f"{len(inputs)} modules, {len(OPTION_SETS)} option sets\n")
    print("%-12s" % "options" + "".join("%-12s" % k[:11] for k in kinds))
    for option_set in OPTION_SETS:
        counts = [sum(1 for r in results if r[0] == option_set[0] and r[2] == k) for k in kinds]
        print("%-12s" % option_set[0] + "".join("%-12d" % c for c in counts))
    print()
    for kind in kinds[1:]:
        cases = [r for r in results if r[2] == kind]
        for r in cases[:6]:
            print(f"{kind}: {r[0]} {os.path.basename(r[1])}: {r[3]}")
    # Where the audio differences after the song's end begin, counted from the file's end.
    tails = {}
    for r in results:
        match = re.search(r"\((\d+) before the end\)", r[3])
        if r[2] == "after the song's end" and match:
            tails[(r[0], match.group(1))] = tails.get((r[0], match.group(1)), 0) + 1
    for (name, frames), count in sorted(tails.items()):
        print(f"after the song's end, {name}: {count} files differ from {frames} frames before "
              "their end on")
    return 0


SNDFILE = Sndfile()

if __name__ == "__main__":
    sys.exit(main())
