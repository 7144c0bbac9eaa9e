#!/usr/bin/env bash
# Runs one web test: run_web_test.sh NEEDS SCRIPT ARGS..., where NEEDS lists what it needs
# (node, chromium) separated by commas. When something is missing it says what and exits
# 77, which CTest counts as skipped, or 1 when CI is set (CI installs everything).
set -u
needs=$1
shift
missing=""
case ",$needs," in *,node,*)
    node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' 2> /dev/null ||
        missing+=" node 20 or later (package nodejs)" ;;
esac
case ",$needs," in *,chromium,*)
    [ -x "${DBM_CHROMIUM:-/usr/bin/chromium}" ] || missing+=" chromium (Debian package chromium)" ;;
esac
if [ -n "$missing" ]; then
    if [ -n "${CI:-}" ]; then
        echo "missing:$missing (CI is set: this is a failure)"
        exit 1
    fi
    echo "skipped, missing:$missing (under CI this fails)"
    exit 77
fi
exec node "$@"
