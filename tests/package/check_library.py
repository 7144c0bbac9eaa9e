#!/usr/bin/env python3
"""Checks the built library as a program that links it sees it: libdbmod.so.0 exports only
dbmod_ symbols, has the soname libdbmod.so.0, needs the C library alone and contains no
floating-point instructions; libdbmod.a defines only dbmod_ symbols as external ones (every
engine name local) and needs nothing from the C++ runtime, so that a C program links it with
the C compiler alone.

Usage: check_library.py --shared LIBDBMOD_SO [--static LIBDBMOD_A] [--nm PROGRAM]
                        [--readelf PROGRAM] [--objdump PROGRAM]
Exit status 0 when every check passes, 1 otherwise (each failure is listed)."""

import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin"))
# pylint: disable=wrong-import-position
from check_plugin_library import (AARCH64_FLOAT, TOOLCHAIN_SYMBOLS, X86_FLOAT,  # noqa: E402
                                  dynamic_symbols, float_instructions, machine_of,
                                  needed_libraries, run)

PREFIX = "dbmod_"
C_LIBRARIES = {"libc.so.6", "libc.so"}
# What only the C++ runtime (libstdc++, libsupc++, the unwinder) defines; the C library has
# the toolchain's own few (__cxa_finalize).
CXX_RUNTIME = re.compile(r"^(_Z|__cxa_|__gxx_|_Unwind_)")


def needs_cxx_runtime(name):
    return CXX_RUNTIME.match(name) is not None and name not in TOOLCHAIN_SYMBOLS


def soname_of(readelf, path):
    match = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", run(readelf, "-d", "-W", path))
    return match.group(1) if match else ""


def archive_symbols(nm, path):
    """(defined, undefined): external names defined and needed by the archive's objects."""
    defined, undefined = set(), set()
    for line in run(nm, "-A", "--extern-only", path).splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1]
        if kind == "U":
            undefined.add(name)
        elif kind in ("w", "v"):  # weak references: neither defined nor required
            continue
        else:
            defined.add(name)
    return defined, undefined - defined


def check_shared(options, failures):
    path = options.shared
    defined, undefined = dynamic_symbols(options.readelf, path)
    stray = sorted(name for name in defined if not name.startswith(PREFIX))
    if stray:
        failures.append("libdbmod.so exports names without %s: %s" % (PREFIX, stray[:20]))
    if not defined:
        failures.append("libdbmod.so exports nothing")
    soname = soname_of(options.readelf, path)
    if soname != "libdbmod.so.0":
        failures.append("soname is %r, expected libdbmod.so.0" % soname)
    needed = needed_libraries(options.readelf, path)
    if not needed or set(needed) - C_LIBRARIES:
        failures.append("libdbmod.so needs more than the C library: %s" % needed)
    cxx = sorted(name for name in undefined if needs_cxx_runtime(name))
    if cxx:
        failures.append("libdbmod.so needs the C++ runtime: %s" % cxx[:20])
    aarch64 = "AArch64" in machine_of(options.readelf, path)
    objdump = options.objdump
    if objdump is None:
        objdump = "objdump"
        if aarch64 and shutil.which("aarch64-linux-gnu-objdump"):
            objdump = "aarch64-linux-gnu-objdump"
    floats = float_instructions(objdump, path, AARCH64_FLOAT if aarch64 else X86_FLOAT)
    if floats:
        failures.append("%d floating-point instructions, first: %s" % (len(floats), floats[:10]))
    return len(defined)


def check_static(options, failures, exported):
    defined, undefined = archive_symbols(options.nm, options.static)
    stray = sorted(name for name in defined if not name.startswith(PREFIX))
    if stray:
        failures.append("libdbmod.a defines external names without %s: %d, first %s"
                        % (PREFIX, len(stray), stray[:20]))
    if exported is not None and len(defined) != exported:
        failures.append("libdbmod.a defines %d dbmod_ names, libdbmod.so exports %d"
                        % (len(defined), exported))
    cxx = sorted(name for name in undefined if needs_cxx_runtime(name))
    if cxx:
        failures.append("libdbmod.a needs the C++ runtime: %s" % cxx[:20])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shared", required=True)
    parser.add_argument("--static")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--objdump", default=None)
    options = parser.parse_args()
    failures = []
    exported = check_shared(options, failures)
    if options.static:
        check_static(options, failures, exported)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("OK: %s exports %d dbmod_ functions and needs the C library alone%s"
              % (options.shared, exported,
                 "; %s defines the same names only" % options.static if options.static else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
