#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them; prints one line per figure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BENCH_DIR:-$root/build-bench}"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=ON
cmake --build "$build" -j2 --target window_bench
QT_QPA_PLATFORM=offscreen "$build/bench/window_bench" "$@" 2> /dev/null
