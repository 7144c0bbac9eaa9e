#!/usr/bin/env python3
"""Checks a built digibooster.oxp the way a host that offers only the C library sees it:
the dynamic exports are exactly the seven entry points, the only needed library is the C
library, every undefined symbol is an allowed C memory or string function (or one of the
toolchain's own weak symbols), the version tag is in the file, and the code contains no
floating-point arithmetic or conversion instructions.

Usage: check_plugin_library.py PLUGIN [--readelf PROGRAM] [--objdump PROGRAM]
Exit status 0 when every check passes, 1 otherwise (each failure is listed)."""

import argparse
import re
import shutil
import subprocess
import sys

EXPORTS = {"InitPlugin", "ClosePlugin", "GetFormatName", "OpenStream", "CloseStream",
           "SeekStream", "StreamSamples"}
C_FUNCTIONS = {"calloc", "malloc", "realloc", "free", "memcpy", "memmove", "memset", "memcmp",
               "strlen", "strcmp", "strncmp", "strcpy", "strncpy"}
TOOLCHAIN_SYMBOLS = {"__cxa_finalize", "__gmon_start__", "_ITM_registerTMCloneTable",
                     "_ITM_deregisterTMCloneTable", "__stack_chk_fail"}
C_LIBRARIES = {"libc.so.6", "libc.so"}
VERSION_TAG = b"$VER: digibooster.oxp 1.1 (01.07.15) [Android]"

# x86-64: scalar and packed float arithmetic (SSE and AVX forms), conversions, float compares,
# fused multiply-add, and every x87 instruction. Moves, logic and integer SIMD are allowed.
X86_FLOAT = re.compile(
    r"^(v?(add|sub|mul|div|sqrt|min|max|rcp|rsqrt|hadd|hsub|addsub|dp|round)(ss|sd|ps|pd)"
    r"|v?cvt\w*|v?u?comis[sd]|vfn?m(add|sub)\w*|f\w+)$")
# AArch64: every floating-point data-processing instruction begins with f; fmov only moves
# bits between registers. Integer-to-float conversions are scvtf and ucvtf.
AARCH64_FLOAT = re.compile(r"^(f(?!mov$)\w+|[su]cvtf)$")
X86_PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "bnd", "notrack", "data16",
                "addr32", "cs", "ds"}


def run(program, *args):
    return subprocess.run([program, *args], check=True, capture_output=True, text=True).stdout


def machine_of(readelf, path):
    header = run(readelf, "-h", "-W", path)
    match = re.search(r"Machine:\s+(.*)", header)
    return match.group(1).strip() if match else ""


def dynamic_symbols(readelf, path):
    """(defined, undefined): names of the global and weak dynamic symbols."""
    defined, undefined = {}, set()
    for line in run(readelf, "--dyn-syms", "-W", path).splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
            continue
        kind, binding, ndx, name = fields[3], fields[4], fields[6], fields[7]
        name = name.split("@")[0]
        if not name or binding == "LOCAL":
            continue
        if ndx == "UND":
            undefined.add(name)
        else:
            defined[name] = kind
    return defined, undefined


def needed_libraries(readelf, path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(readelf, "-d", "-W", path))


def float_instructions(objdump, path, pattern):
    """Lines of the disassembly whose mnemonic matches pattern."""
    found = []
    for line in run(objdump, "-d", "--no-show-raw-insn", path).splitlines():
        parts = line.split("\t")
        if len(parts) < 2 or not parts[0].strip().endswith(":"):
            continue
        words = parts[1].split()
        while words and words[0] in X86_PREFIXES:
            words = words[1:]
        if words and pattern.match(words[0]):
            found.append(line.strip())
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("plugin")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--objdump", default=None)
    options = parser.parse_args()
    path = options.plugin
    failures = []

    machine = machine_of(options.readelf, path)
    aarch64 = "AArch64" in machine
    objdump = options.objdump
    if objdump is None:
        objdump = "objdump"
        if aarch64 and shutil.which("aarch64-linux-gnu-objdump"):
            objdump = "aarch64-linux-gnu-objdump"

    defined, undefined = dynamic_symbols(options.readelf, path)
    if set(defined) != EXPORTS:
        failures.append("exports: extra %s, missing %s"
                        % (sorted(set(defined) - EXPORTS), sorted(EXPORTS - set(defined))))
    not_functions = sorted(n for n, kind in defined.items() if n in EXPORTS and kind != "FUNC")
    if not_functions:
        failures.append("exports that are not functions: %s" % not_functions)
    stray = sorted(undefined - C_FUNCTIONS - TOOLCHAIN_SYMBOLS)
    if stray:
        failures.append("undefined symbols outside the C library's allowed functions: %s" % stray)

    needed = needed_libraries(options.readelf, path)
    if not needed or set(needed) - C_LIBRARIES:
        failures.append("needed libraries are not the C library alone: %s" % needed)

    with open(path, "rb") as plugin:
        if VERSION_TAG not in plugin.read():
            failures.append("version tag %r missing" % VERSION_TAG.decode())

    floats = float_instructions(objdump, path, AARCH64_FLOAT if aarch64 else X86_FLOAT)
    if floats:
        failures.append("%d floating-point instructions, first: %s" % (len(floats), floats[:10]))

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("OK: %s (%s): %d exports, needs %s, undefined %s"
              % (path, machine, len(defined), needed, sorted(undefined)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
