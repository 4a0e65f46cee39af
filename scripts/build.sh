#!/usr/bin/env bash
# Configures and builds Kelvane into ./build (or $KELVANE_BUILD_DIR): every
# target, or only those named in $KELVANE_BUILD_TARGETS (space-separated).
# The build type is Release unless $KELVANE_BUILD_TYPE says otherwise, so the
# program run.sh starts, the one the tests run and the one package.sh packs
# are one build, compiled once.
#
# Compiles go through ccache when it is installed (deps.sh installs it), into
# its cache of the machine ($CCACHE_DIR, or ~/.cache/ccache). Paths are
# hashed relative to the clone, so another clone of the same sources, such as
# CI's fresh one, finds what this one compiled.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
read -r -a targets <<< "${KELVANE_BUILD_TARGETS:-all}"
jobs="${KELVANE_JOBS:-$(nproc)}"

launcher=()
if command -v ccache > /dev/null; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
    # The build folder's own path goes into the debug information; leaving it
    # out of the hash lets another clone's build hit, at the price of objects
    # whose debug information names the folder they were first built in.
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${KELVANE_BUILD_TYPE:-Release}" "${launcher[@]}" "$@"
cmake --build "$build" -j"$jobs" --target "${targets[@]}"
