#!/usr/bin/env bash
# Installs the Debian packages Kelvane needs to build, test and run.
# Only asks apt when something is missing, so repeated runs are quick.
# Scripts that need more name it as arguments: check_windows.sh the MinGW-w64
# cross compiler, package.sh dpkg-dev and file, check_package.sh
# desktop-file-utils and appstream.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    ccache          # compiles kept across builds and clones
    qtbase5-dev libsqlitecpp-dev libsqlite3-dev
    libglib2.0-dev  # GIO, for the desktop trash
    libssl-dev      # libcrypto, for MD5
    libjemalloc-dev # the programs' allocator
    liburing-dev    # io_uring, for reading small files in batches
    fonts-wqy-microhei tzdata
    dbus-daemon xdg-utils
    "$@"
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
