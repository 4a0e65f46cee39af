#!/usr/bin/env bash
# Installs what is missing, builds the program alone (scripts/test.sh builds
# the tests), and starts Kelvane. The program keeps its settings (kelvane.cfg)
# and its last database copy (kelvane.db) in the current working directory;
# run it from a folder you can write to.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/deps.sh"
KELVANE_BUILD_TARGETS=kelvane bash "$root/scripts/build.sh"
exec "$build/kelvane" "$@"
