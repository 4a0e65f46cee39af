#!/usr/bin/env bash
# Cross-builds Kelvane for Windows into ./build-windows and runs every test
# that applies to Windows through Wine, with the Chinese setting of a
# Chinese Windows (ANSI code page 936).
#   bash scripts/test_windows.sh [ctest options]
# Wine gets a new prefix inside the build folder on every run, so that no
# state of an earlier run, nor the user's own prefix, takes part; the tests'
# recycle bin is a data folder there too, never the desktop trash of whoever
# runs them. It is the one tests/CMakeLists.txt gives the tests: a Wine
# session keeps the bin its first program found, here wineboot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build-windows}"
prefix=${KELVANE_WIN64_PREFIX:-/opt/kelvane-win64}
triplet=x86_64-w64-mingw32

bash "$root/scripts/deps.sh" wine wine64 locales
bash "$root/scripts/windows_deps.sh"

# Wine takes its ANSI code page from the locale, which must exist.
if ! locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$'; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

KELVANE_BUILD_DIR="$build" KELVANE_BUILD_TYPE=Release bash "$root/scripts/build.sh" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No .NET or Gecko installer at the prefix's start. (winemenubuilder stays:
# Wine moves files to the recycle bin through it, and deletes them for good
# without it.)
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export XDG_DATA_HOME="$build/wine-data"
# The Qt and MinGW-w64 runtime libraries the programs load.
runtime() { dirname "$(readlink -f "$($triplet-g++-posix -print-file-name="$1")")"; }
export WINEPATH="$prefix/bin;$(runtime libstdc++-6.dll);$(runtime libwinpthread-1.dll)"
# Wine hands no QT_ variable of Linux on to a Windows program, only its
# WINEQT_ form; the paths are Windows' (Z: is the Linux root). Qt's
# offscreen platform on Windows finds no font of its own.
export WINEQT_QPA_PLATFORM=offscreen
export WINEQT_QPA_FONTDIR="Z:/usr/share/fonts/truetype/wqy"
export WINEQT_PLUGIN_PATH="Z:$prefix/plugins"

# Nothing of Wine's may show on a desktop, nor wait for one.
unset DISPLAY WAYLAND_DISPLAY

# A new prefix, made before the first test so that none pays for it
# under its time limit.
if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
fi
rm -rf "$XDG_DATA_HOME"
start=$(date +%s)
wine wineboot -i
wineserver -w
echo "test_windows: Wine prefix made in $(($(date +%s) - start)) s"

# One Wine session for the whole run, its services started here: services
# that a test started would hold its output open, and ctest would wait for
# them, that test lasting as long as the session.
# A second drive letter on another file system, for the move across drives.
drive="$(mktemp -d /dev/shm/kelvane-drive-XXXXXX)"
stop_session() {
    wineserver -k 2>/dev/null || true
    wineserver -w
    rm -f "$WINEPREFIX/dosdevices/k:"
    rm -rf "$drive"
}
trap stop_session EXIT
ln -sfn "$drive" "$WINEPREFIX/dosdevices/k:"
export KELVANE_TEST_SECOND_DRIVE=K:
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

start=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure -j"${KELVANE_TEST_JOBS:-2}" "$@" | tee "$build/ctest.log" || status=$?
grep -E 'tests passed|tests failed' "$build/ctest.log" || true
echo "test_windows: tests ran in $(($(date +%s) - start)) s"
exit "$status"
