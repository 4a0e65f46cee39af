#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   bash scripts/test.sh              the normal build, in ./build
#   bash scripts/test.sh --sanitize   with AddressSanitizer and UndefinedBehaviorSanitizer, in ./build-asan
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
    build="${KELVANE_BUILD_DIR:-$root/build-asan}"
    KELVANE_BUILD_DIR="$build" KELVANE_BUILD_TYPE=Debug bash "$root/scripts/build.sh" -DKELVANE_SANITIZE=ON
else
    build="${KELVANE_BUILD_DIR:-$root/build}"
    KELVANE_BUILD_DIR="$build" bash "$root/scripts/build.sh"
fi
cd "$build"
QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 TZ=Asia/Shanghai ctest --output-on-failure -j2
