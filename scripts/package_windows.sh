#!/usr/bin/env bash
# Builds Kelvane.exe and packs it into build-windows/Kelvane-win64.zip: one
# folder Kelvane/ that runs on its own on 64-bit Windows, with
#   Kelvane.exe, the Qt and MinGW runtime DLLs it loads,
#   platforms/qwindows.dll, styles/qwindowsvistastyle.dll,
#   imageformats/ (gif for the busy animation, ico for the icon, jpeg for the
#   picture preview).
# Kelvane.exe's resources are checked first. Every import of every binary in the folder is listed (objdump -p) and must be
# either in the folder or a DLL of Windows itself; anything else fails the
# script, so a missing DLL shows here and not on a user's machine.
#   KELVANE_WIN_BUILD_DIR   the build folder (build-windows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_WIN_BUILD_DIR:-$root/build-windows}"
prefix=${KELVANE_WIN64_PREFIX:-/opt/kelvane-win64}
triplet=x86_64-w64-mingw32

bash "$root/scripts/windows_deps.sh"
bash "$root/scripts/deps.sh" zip wine64 python3-pefile

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target kelvane

# The manifest, the icon and the version block, as Explorer and the loader
# read them (Debian's Python, which has pefile).
/usr/bin/python3 "$root/tests/check_exe_resources.py" "$build/Kelvane.exe" "$root/resources/favicon.ico"

stage="$build/package"
folder="$stage/Kelvane"
rm -rf "$stage"
mkdir -p "$folder/platforms" "$folder/styles" "$folder/imageformats"
cp "$build/Kelvane.exe" "$folder/"
cp "$prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
for format in qgif qico qjpeg; do
    cp "$prefix/plugins/imageformats/$format.dll" "$folder/imageformats/"
done

# Where the DLLs we ship come from; Windows' own come from Wine's list of them.
dll_folders=("$prefix/bin" "$(dirname "$($triplet-g++-posix -print-file-name=libstdc++-6.dll)")"
    "/usr/$triplet/lib")
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$system_dlls" ] || { echo "package_windows: no list of Windows' own DLLs in $system_dlls" >&2; exit 1; }

imports_of() { $triplet-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
in_folder() { [ -n "$(find "$folder" -maxdepth 1 -iname "$1" -print -quit)" ]; }

# Until no binary in the folder imports a DLL that is not there: copy ours in,
# leave Windows' own, and fail on anything else.
unknown=()
while :; do
    added=0
    while IFS= read -r binary; do
        while IFS= read -r dll; do
            in_folder "$dll" && continue
            [ -n "$(find "$system_dlls" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
            case "$dll" in api-ms-win-*|API-MS-WIN-*|ext-ms-*) continue ;; esac
            source=""
            for dir in "${dll_folders[@]}"; do
                source=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)
                [ -n "$source" ] && break
            done
            if [ -n "$source" ]; then
                cp "$source" "$folder/"
                added=1
            else
                unknown+=("$dll (imported by ${binary#"$folder/"})")
            fi
        done < <(imports_of "$binary")
    done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \))
    [ "$added" -eq 1 ] || break
done
if [ ${#unknown[@]} -gt 0 ]; then
    printf 'package_windows: not shipped and not part of Windows: %s\n' "${unknown[@]}" >&2
    exit 1
fi

# Debug sections (most of libstdc++'s 23 MB) are of no use to a user.
find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec $triplet-strip --strip-debug {} +

# What each binary loads, for the record: the proof that every DLL is there.
echo "package_windows: imports of every binary in Kelvane/"
(cd "$folder" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort | while read -r binary; do
    printf '  %s: %s\n' "${binary#./}" "$(imports_of "$binary" | tr '\n' ' ')"
done)

zip_file="$build/Kelvane-win64.zip"
rm -f "$zip_file"
(cd "$stage" && zip -q -r -X "$zip_file" Kelvane)
echo "package_windows: $zip_file ($(du -h "$zip_file" | cut -f1))"
