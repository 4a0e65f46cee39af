#!/usr/bin/env bash
# Builds the program for release and packs it as a Debian package,
#   ./build-package/kelvane_<version>_amd64.deb   (or in $KELVANE_PACKAGE_DIR)
# which installs it under /usr with its menu entry, icon and metadata:
#   apt-get install ./build-package/kelvane_*_amd64.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_PACKAGE_DIR:-$root/build-package}"
# dpkg-shlibdeps (dpkg-dev) and file work out the libraries' packages.
bash "$root/scripts/deps.sh" dpkg-dev file
KELVANE_BUILD_DIR="$build" KELVANE_BUILD_TYPE=Release KELVANE_BUILD_TARGETS=kelvane \
    bash "$root/scripts/build.sh" -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF
rm -f "$build"/kelvane_*_amd64.deb
(cd "$build" && cpack -G DEB)
ls "$build"/kelvane_*_amd64.deb
