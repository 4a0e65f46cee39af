#!/usr/bin/env bash
# Packs the program's Release build as a Debian package,
#   ./build-package/kelvane_<version>_amd64.deb   (or in $KELVANE_PACKAGE_DIR)
# which installs it under /usr with its menu entry, icon and metadata:
#   apt-get install ./build-package/kelvane_*_amd64.deb
# The program comes from ./build (or $KELVANE_BUILD_DIR), the Release build
# that test.sh tests: after test.sh nothing is compiled again, and the
# package holds the very binary the tests ran against.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
out="${KELVANE_PACKAGE_DIR:-$root/build-package}"
# dpkg-shlibdeps (dpkg-dev) and file work out the libraries' packages.
bash "$root/scripts/deps.sh" dpkg-dev file
# Only what the package holds is built for it: packing installs without
# building every target first, so a fresh clone compiles no tests here.
KELVANE_BUILD_DIR="$build" KELVANE_BUILD_TYPE=Release KELVANE_BUILD_TARGETS=kelvane \
    bash "$root/scripts/build.sh" -DKELVANE_SANITIZE=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
mkdir -p "$out"
rm -f "$out"/kelvane_*_amd64.deb
(cd "$build" && cpack -G DEB -B "$out")
ls "$out"/kelvane_*_amd64.deb
