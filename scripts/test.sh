#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 TZ=Asia/Shanghai ctest --output-on-failure -j2
