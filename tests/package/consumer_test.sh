#!/usr/bin/env bash
# The library as a program outside this tree gets it: installs the build tree into a fresh
# prefix with `cmake --install`, then builds the example and the library's C test programs
# against the installed header and dbmod.pc alone (pkg-config --cflags --libs dbmod, and
# --static for the archive), as C99 with every warning an error, and runs them, once linked
# with libdbmod.so and once with libdbmod.a (which must leave no libdbmod.so among the
# program's needed libraries). The header alone is also compiled as C99 and as C++. A program
# that defines every engine name of the library for itself (each one aborts) links with
# libdbmod.a and plays the module: the archive's engine names are its own.
#
# Usage: consumer_test.sh BUILD_DIR WORK_DIR CC CXX "EMULATOR" "FLAGS" SOURCE_DIR MODULE
#                         JOINED_OBJECT [NAME=ITEM[,ITEM...]]...
#   EMULATOR runs the programs (empty natively), FLAGS go to every compile and link (the
#   sanitizer options of a sanitized tree), MODULE is the module the example renders,
#   JOINED_OBJECT the library's objects linked together before their names were made local,
#   and each NAME=ITEM[,ITEM...] is one C test program, run without arguments (status 0
#   passes): its .c files, -D definitions for them, and archives it needs besides (.a).
#   NM (from the environment, default nm) reads the target's objects.
set -euo pipefail
build="$1" work="$2" cc="$3" cxx="$4" emulator="$5" flags="$6" source="$7" module="$8"
joined="$9"
shift 9
read -r -a emulator_words <<<"$emulator"
read -r -a flag_words <<<"$flags"

fail() {
    echo "consumer test FAILED: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
pc="$(find "$prefix" -name dbmod.pc -path '*/pkgconfig/*' | head -1)"
[[ -n $pc ]] || fail "no dbmod.pc was installed"
# Only the installed dbmod.pc is seen, never one of the system.
export PKG_CONFIG_LIBDIR="$(dirname "$pc")"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
pkg-config --exists dbmod || fail "pkg-config does not find dbmod in $PKG_CONFIG_LIBDIR"
libdir="$(pkg-config --variable=libdir dbmod)"
includedir="$(pkg-config --variable=includedir dbmod)"
for file in "$includedir/dbmod.h" "$libdir/libdbmod.so" "$libdir/libdbmod.so.0" "$libdir/libdbmod.a"; do
    [[ -e $file ]] || fail "$file was not installed"
done
echo "installed dbmod $(pkg-config --modversion dbmod) into $prefix"

read -r -a cflags <<<"$(pkg-config --cflags dbmod)"
read -r -a shared_libs <<<"$(pkg-config --libs dbmod)"
# The archive through the same file: its -L paths, then its -l names bound to archives.
read -r -a static_dirs <<<"$(pkg-config --static --libs-only-L dbmod)"
read -r -a static_names <<<"$(pkg-config --static --libs-only-l dbmod)"
read -r -a static_other <<<"$(pkg-config --static --libs-only-other dbmod)"
c_options=(-std=c99 -pedantic -Wall -Wextra -Werror "${flag_words[@]}" "${cflags[@]}")

# The header on its own, as C99 and as C++.
echo '#include <dbmod.h>' >"$work/header.c"
"$cc" "${c_options[@]}" -c "$work/header.c" -o "$work/header_c.o" || fail "dbmod.h as C99"
"$cxx" -x c++ -std=c++11 -pedantic -Wall -Wextra -Werror "${cflags[@]}" -c "$work/header.c" \
    -o "$work/header_cxx.o" || fail "dbmod.h as C++"

# Every engine function and variable of the library, defined once more by the program.
clash="$work/clash.c"
{
    echo '#include <dbmod.h>'
    echo '#include <stdlib.h>'
    "${NM:-nm}" --defined-only --extern-only "$joined" | awk '$3 !~ /^dbmod_/ && $3 ~ /^[A-Za-z_][A-Za-z0-9_]*$/ {
        if ($2 ~ /^[TtWi]$/) print "void " $3 "(void) { abort(); }";
        else if ($2 ~ /^[DdBbRrVG]$/) print "char " $3 "[1] = {1};" }'
    cat <<EOF_CLASH
int main(int argc, char **argv) {
    int16_t frames[2 * 1000];
    int error = 0;
    dbmod_module *module;
    dbmod_player *player;
    size_t got;
    if (argc != 2) return 2;
    module = dbmod_load_file(argv[1], &error);
    if (module == NULL) return 1;
    player = dbmod_player_create(module, 44100, &error);
    if (player == NULL) return 1;
    got = dbmod_render_s16(player, frames, 1000);
    dbmod_player_free(player);
    dbmod_module_free(module);
    return got == 1000 ? 0 : 1;
}
EOF_CLASH
} >"$clash"
names="$(grep -c '(void) { abort(); }\|\[1\] = {1};' "$clash" || true)"
[[ $names -gt 0 ]] || fail "no engine names found in $joined"

programs=("dbmod_example=$source/examples/dbmod_example.c" "clash=$clash" "$@")
failed=()
for kind in shared static; do
    dir="$work/$kind"
    mkdir -p "$dir"
    if [[ $kind == shared ]]; then
        link=("${shared_libs[@]}" "-Wl,-rpath,$libdir")
    else
        link=("${static_dirs[@]}" -Wl,-Bstatic "${static_names[@]}" -Wl,-Bdynamic "${static_other[@]}")
    fi
    for program in "${programs[@]}"; do
        name="${program%%=*}"
        IFS=, read -r -a items <<<"${program#*=}"
        # .c files are compiled as C99 (with the -D items), archives linked after them; a
        # program with archives (the C++ fixture writer) is linked by the C++ driver.
        defines=() objects=() archives=()
        for item in "${items[@]}"; do
            [[ $item == -D* ]] && defines+=("$item")
        done
        for item in "${items[@]}"; do
            case $item in
            -D*) ;;
            *.a) archives+=("$item") ;;
            *)
                object="$dir/${name}_$(basename "$item" .c).o"
                "$cc" "${c_options[@]}" -pthread "${defines[@]}" -c "$item" -o "$object" ||
                    fail "compiling $item against the installed header ($kind)"
                objects+=("$object")
                ;;
            esac
        done
        linker="$cc"
        ((${#archives[@]})) && linker="$cxx"
        "$linker" -pthread "${flag_words[@]}" "${objects[@]}" "${archives[@]}" -o "$dir/$name" \
            "${link[@]}" || fail "linking $name against the installed library ($kind)"
        needed="$(LC_ALL=C readelf -d -W "$dir/$name" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')"
        if [[ $kind == static ]] && grep -q libdbmod <<<"$needed"; then
            fail "$name linked with libdbmod.a still needs $(grep libdbmod <<<"$needed")"
        fi
        if [[ $kind == shared ]] && ! grep -qx libdbmod.so.0 <<<"$needed"; then
            fail "$name linked with libdbmod.so does not need libdbmod.so.0"
        fi
        echo "== $name ($kind)"
        if [[ $name == dbmod_example ]]; then
            python3 "$source/tests/package/run_example.py" --emulator "$emulator" "$dir/$name" \
                "$module" "$dir/example.wav" || fail "$name ($kind)"
        elif [[ $name == clash ]]; then
            "${emulator_words[@]}" "$dir/$name" "$module" ||
                fail "a program with the engine's names of its own ($kind, $names names)"
        elif ! (cd "$dir" && "${emulator_words[@]}" "$dir/$name"); then
            echo "FAILED: $name ($kind)"
            failed+=("$name ($kind)")
        fi
    done
done
# A test program that fails against the installed library does not stop the others.
((${#failed[@]} == 0)) || fail "${#failed[@]} test programs: ${failed[*]}"
echo "consumer test passed: ${#programs[@]} programs, shared and static"
