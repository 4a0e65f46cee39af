#!/usr/bin/env bash
# Configures and builds Kelvane into ./build (or $KELVANE_BUILD_DIR): every
# target, or only those named in $KELVANE_BUILD_TARGETS (space-separated).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
read -r -a targets <<< "${KELVANE_BUILD_TARGETS:-all}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${KELVANE_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j2 --target "${targets[@]}"
