#!/bin/sh
# dbmplay -j: several modules loaded and rendered at once, for the ThreadSanitizer pass (and
# as a smoke test in the others): every file is written and the run exits 0.
#   dbmplay_parallel_check.sh DBMPLAY WRITE_COMPARISON_MODULES [EMULATOR...]
set -eu
dbmplay=$1
writer=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$@" "$writer" "$work" 12
"$@" "$dbmplay" -q -j 4 --rate 8000 --seconds 2 -o "$work/out/" "$work"/*.dbm
"$@" "$dbmplay" -q -j 4 --rate 8000 --info "$work"/generated_00*.dbm > /dev/null
count=$(ls "$work/out" | wc -l)
if [ "$count" -ne 15 ]; then
    echo "expected 15 files, found $count" >&2
    exit 1
fi
