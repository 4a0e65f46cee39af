#!/usr/bin/env bash
# Compiles every Windows implementation file for syntax with the MinGW-w64
# cross compiler against Debian's Qt 5 headers, so a misspelt Windows API or
# a missing include shows up here rather than on the first Windows build.
# Nothing is linked or run. Exits non-zero if any file fails to compile.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix

cxx=x86_64-w64-mingw32-g++-posix
qt=/usr/include/x86_64-linux-gnu/qt5
# Qt's headers tell Windows from the compiler's _WIN32. They come in as system
# headers, as CMake passes them, so only our own code is warned about.
flags=(
    -std=c++17 -fsyntax-only -Wall -Wextra
    -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    -I "$root"
    -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets" -isystem "$qt/QtTest"
)

# Every *_win.cpp of the tree, wherever it sits; build folders, generated
# benchmark trees and hidden folders are skipped.
mapfile -t sources < <(cd "$root" && find . -mindepth 1 \
    \( -name '.*' -o -name 'build*' -o -name 'bench-trees' \) -prune \
    -o -name '*_win.cpp' -type f -print | sed 's|^\./||' | sort)
if [ ${#sources[@]} -eq 0 ]; then
    echo "check_windows: no *_win.cpp found under $root" >&2
    exit 1
fi

# As many compiles at once as there are processors ($KELVANE_JOBS to choose),
# each one's messages kept apart and shown in the sources' order.
jobs="${KELVANE_JOBS:-$(nproc)}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
for i in "${!sources[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    (cd "$root" && "$cxx" "${flags[@]}" "${sources[$i]}" > "$logs/$i" 2>&1 || touch "$logs/$i.failed") &
done
wait

failed=()
for i in "${!sources[@]}"; do
    echo "check_windows: ${sources[$i]}"
    cat "$logs/$i"
    [ ! -e "$logs/$i.failed" ] || failed+=("${sources[$i]}")
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "check_windows: ${#failed[@]} of ${#sources[@]} files do not compile for Windows: ${failed[*]}" >&2
    exit 1
fi
echo "check_windows: all ${#sources[@]} Windows files compile"
