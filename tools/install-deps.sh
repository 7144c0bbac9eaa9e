#!/usr/bin/env bash
# Installs the Debian packages that the make targets need and this machine lacks; the one list
# of the project's packages. Quiet when nothing is missing; otherwise it names what it installs
# and runs `apt-get update` once before installing it (as root directly, else through sudo when
# sudo needs no password). Where it cannot install, it prints the apt-get line to run as root:
# for a mandatory group it then stops with status 1 (before CMake runs, so no CMake error
# half-way); for an optional group it goes on, and the tests that need the packages say that
# they are skipped (and fail when CI is set). With CI set every group is mandatory.
#
# Usage: tools/install-deps.sh [--print] GROUP...   (groups: demo test lint bench fuzz web peers)
#        tools/install-deps.sh --list               (every group and its packages)
#   --print  prints the apt-get line for what is missing and installs nothing
set -euo pipefail

# The groups. A package may be in several; the make targets name the groups they need.
declare -A packages=(
    # make demo (and make build): the build tools, CLI11 for dbmplay's options, libsndfile for
    # FLAC and Ogg, libpulse through pkg-config for live playback. The tree it configures has
    # the tests in it, and CMake needs GoogleTest to configure them, hence libgtest-dev and
    # libgmock-dev here rather than in test.
    [demo]="build-essential cmake ninja-build g++ libcli11-dev libsndfile1-dev libpulse-dev
            pkg-config libgtest-dev libgmock-dev"
    # make test besides: the aarch64 cross toolchain (C for the library's tests, C++) and qemu
    # (make test-aarch64), GoogleTest's sources to build it for aarch64, valgrind (memcheck
    # tests), clang and lld (the Android link gate and the fuzz pass), readelf, objdump and
    # python3 (the plugin and library checks), a PulseAudio server, parec, pactl and tmux (the
    # live playback tests). ThreadSanitizer (make test-tsan) comes with gcc.
    [test]="gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
            googletest libgtest-dev libgmock-dev valgrind clang lld libclang-rt-14-dev binutils
            python3 pulseaudio pulseaudio-utils tmux"
    # make lint: it configures a tree with the benchmarks in it, hence libbenchmark-dev.
    [lint]="clang-tidy clang-format cppcheck libbenchmark-dev"
    # make bench: Google Benchmark, callgrind for the instruction counts, python3 for the
    # report.
    [bench]="libbenchmark-dev valgrind python3"
    # make fuzz and make test-fuzz: clang with libFuzzer and the sanitizer runtimes.
    [fuzz]="clang libclang-rt-14-dev"
    # The web build (clang for wasm32 against wasi-libc, linked by lld) and its browser tests
    # (chromium). Node and npm come from a repackaged node that provides and conflicts with
    # Debian's npm, so they are checked as commands and Debian's npm is never installed.
    [web]="wasi-libc libclang-rt-14-dev-wasm32 lld clang chromium"
    # The benchmark's peer players, run as black boxes for speed comparisons.
    [peers]="xmp openmpt123"
)
# Commands a group needs that no package of the list provides.
declare -A commands=([web]="node npm")
# Groups that bring others with them: the browser tests are part of make test.
declare -A includes=([test]="web")
# Groups whose packages only some tests need: without them those tests say they are skipped,
# so failing to install them does not stop the make target (unless CI is set).
optional=" test web peers "
order="demo test lint bench fuzz web peers"

say() { echo "install-deps: $*" >&2; }
usage() {
    echo "Usage: tools/install-deps.sh [--print] GROUP...  (groups: $order)" >&2
    echo "       tools/install-deps.sh --list" >&2
    echo "  --print  prints the apt-get line for what is missing and installs nothing" >&2
    exit 2
}

print_only=0
requested=()
for argument in "$@"; do
    case $argument in
    --print) print_only=1 ;;
    --list)
        for group in $order; do
            # shellcheck disable=SC2086 # split, so that the list is printed on one line
            echo "$group:" ${packages[$group]} ${commands[$group]:+"(commands: ${commands[$group]})"} \
                ${includes[$group]:+"(and the group ${includes[$group]})"}
        done
        exit 0
        ;;
    -h | --help) usage ;;
    -*) say "unknown option $argument"; usage ;;
    *)
        [[ -v packages[$argument] ]] || { say "unknown group $argument (groups: $order)"; exit 2; }
        requested+=("$argument")
        ;;
    esac
done
((${#requested[@]})) || usage

# The groups with those they bring, each once, and the packages and commands of each.
declare -A chosen=()
groups=()
add_group() {
    [[ -v chosen[$1] ]] && return
    chosen[$1]=1
    groups+=("$1")
    local other
    for other in ${includes[$1]:-}; do add_group "$other"; done
}
for group in "${requested[@]}"; do add_group "$group"; done

mandatory_of() { [[ -n ${CI:-} || $optional != *" $1 "* ]]; }

# What is installed, asked of dpkg once for every package named.
declare -A wanted=()
for group in "${groups[@]}"; do
    for package in ${packages[$group]}; do wanted[$package]=1; done
done
have_dpkg=0
command -v dpkg-query >/dev/null 2>&1 && have_dpkg=1
declare -A installed=()
if ((have_dpkg)); then
    while read -r package status; do
        [[ $status == "install ok installed" ]] && installed[${package%%:*}]=1
    done < <(dpkg-query -W -f='${Package} ${Status}\n' "${!wanted[@]}" 2>/dev/null || true)
fi

# The missing packages in group order, each once, split by whether a make target stops
# without them (a package of a mandatory group is mandatory wherever else it is named); the
# missing commands with their group.
declare -A needed=()
for group in "${groups[@]}"; do
    if mandatory_of "$group"; then
        for package in ${packages[$group]}; do needed[$package]=1; done
    fi
done
declare -A listed=()
missing_mandatory=()
missing_optional=()
missing_commands=()
for group in "${groups[@]}"; do
    for package in ${packages[$group]}; do
        [[ -v installed[$package] || -v listed[$package] ]] && continue
        listed[$package]=1
        if [[ -v needed[$package] ]]; then
            missing_mandatory+=("$package")
        else
            missing_optional+=("$package")
        fi
    done
    for command in ${commands[$group]:-}; do
        command -v "$command" >/dev/null 2>&1 || missing_commands+=("$command ($group)")
    done
done
missing=("${missing_mandatory[@]}" "${missing_optional[@]}")

# Node and npm are not Debian's: they are only named.
command_note() {
    ((${#missing_commands[@]})) || return 0
    say "not found: ${missing_commands[*]}; install Node.js with npm (not Debian's npm package)"
    for group in "${groups[@]}"; do
        [[ -n ${commands[$group]:-} ]] && mandatory_of "$group" &&
            [[ " ${missing_commands[*]} " == *"($group)"* ]] && return 1
    done
    return 0
}

line="apt-get install --no-install-recommends ${missing[*]}"
if ((print_only)); then
    ((${#missing[@]})) && echo "$line"
    ((have_dpkg)) || say "no dpkg here, so nothing could be checked: these are all the packages, by Debian's names"
    command_note || true
    ((${#missing[@]} + ${#missing_commands[@]})) || say "nothing is missing for ${groups[*]}"
    exit 0
fi

# Stops with status 1 when a mandatory package is missing, else goes on with a warning.
cannot_install() {
    say "$1"
    if ((have_apt)); then say "as root, run:  $line"; else say "needed: ${missing[*]}"; fi
    if ((${#missing_mandatory[@]})); then
        say "missing, and needed by the make target: ${missing_mandatory[*]}"
        exit 1
    fi
    say "the tests that need ${missing_optional[*]} are skipped"
}

command_status=0
command_note || command_status=1
if ((${#missing[@]} == 0)); then
    exit $command_status
fi
have_apt=0
((have_dpkg)) && command -v apt-get >/dev/null 2>&1 && have_apt=1
if ((!have_apt)); then
    cannot_install "no apt-get here: install these packages (Debian's names) or what stands for them here, then run make with DEPS=0"
    exit $command_status
fi
if (($(id -u) == 0)); then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n env DEBIAN_FRONTEND=noninteractive)
else
    cannot_install "not root, and sudo asks for a password (or there is no sudo)"
    exit $command_status
fi

# Another apt-get may hold the lock for a while: wait for it.
apt=("${as_root[@]}" apt-get -qq -o DPkg::Lock::Timeout=600)
# dpkg's progress is left out, and debconf's note that it has no apt-utils.
apt_install() {
    "${apt[@]}" install -y --no-install-recommends "$@" > /dev/null \
        2> >(grep -v "^debconf: delaying package configuration" >&2)
}
say "installing ${missing[*]} (for ${groups[*]})"
if ! "${apt[@]}" update; then
    ((${#missing_mandatory[@]})) && { say "apt-get update failed: nothing installed"; exit 1; }
    say "apt-get update failed: the tests that need ${missing_optional[*]} are skipped"
    exit $command_status
fi
if ((${#missing_mandatory[@]})); then
    apt_install "${missing_mandatory[@]}" || {
        say "apt-get could not install ${missing_mandatory[*]}"
        exit 1
    }
fi
if ((${#missing_optional[@]})); then
    apt_install "${missing_optional[@]}" || {
        say "apt-get could not install ${missing_optional[*]}: the tests that need them are skipped"
    }
fi
exit $command_status
