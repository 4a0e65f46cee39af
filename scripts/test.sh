#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   bash scripts/test.sh              the Release build, in ./build (the build
#                                     that run.sh starts and package.sh packs)
#   bash scripts/test.sh --sanitize   with AddressSanitizer and UndefinedBehaviorSanitizer, in ./build-asan
# Tests run side by side, as many at once as there are processors
# ($KELVANE_JOBS to choose).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
    build="${KELVANE_BUILD_DIR:-$root/build-asan}"
    KELVANE_BUILD_DIR="$build" KELVANE_BUILD_TYPE=Debug bash "$root/scripts/build.sh" \
        -DKELVANE_BUILD_TESTS=ON -DKELVANE_SANITIZE=ON
else
    build="${KELVANE_BUILD_DIR:-$root/build}"
    KELVANE_BUILD_DIR="$build" bash "$root/scripts/build.sh" \
        -DKELVANE_BUILD_TESTS=ON -DKELVANE_SANITIZE=OFF
fi
cd "$build"
QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 TZ=Asia/Shanghai ctest --output-on-failure -j"${KELVANE_JOBS:-$(nproc)}"
