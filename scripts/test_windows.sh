#!/usr/bin/env bash
# Cross-builds the Windows test programs and runs them under Wine, as Chinese
# Windows runs them: Wine's ANSI code page is 936 under the Chinese locale,
# the prefix is a private one in the build folder, and a second drive letter
# leads to a folder on another file system (K: on /dev/shm).
# Needs the cross-built libraries of scripts/windows_deps.sh.
#   bash scripts/test_windows.sh [ctest options]   in ./build-windows
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build-windows}"
prefix=/opt/kelvane-win64
bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix wine wine64 locales

if [ ! -e "$prefix/share/kelvane-win64/sqlitecpp" ]; then
    echo "test_windows: the Windows libraries are missing; run scripts/windows_deps.sh first" >&2
    exit 1
fi
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf8'; then
    localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=ON
cmake --build "$build" -j4 --target kelvane tst_windows tst_winpath

# The program's DLLs: Qt's, and the MinGW runtime's.
cxx=x86_64-w64-mingw32-g++-posix
runtime="$(dirname "$("$cxx" -print-file-name=libstdc++-6.dll)")"
threads="$(dirname "$(readlink -f "$("$cxx" -print-file-name=libwinpthread-1.dll)")")"
export WINEPATH="Z:$prefix/bin;Z:$runtime;Z:$threads"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine hands no QT_ variable on: the test programs set their own.
# Wine's recycle bin is the desktop trash; it takes only files of its own file system.
export XDG_DATA_HOME="$build/wine-data"
mkdir -p "$XDG_DATA_HOME"
# Nothing of Wine's may show on a desktop, nor wait for one.
unset DISPLAY WAYLAND_DISPLAY
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
    LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 wineboot -i
fi

drive="$(mktemp -d /dev/shm/kelvane-drive-XXXXXX)"
cleanup() {
    rm -f "$WINEPREFIX/dosdevices/k:"
    rm -rf "$drive"
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
ln -sfn "$drive" "$WINEPREFIX/dosdevices/k:"
export KELVANE_TEST_SECOND_DRIVE=K:

cd "$build"
ctest -R "^tst_(windows|winpath)$" --output-on-failure "$@"
