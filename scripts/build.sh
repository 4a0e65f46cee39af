#!/usr/bin/env bash
# Configures and builds Kelvane into ./build (or $KELVANE_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${KELVANE_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j2
