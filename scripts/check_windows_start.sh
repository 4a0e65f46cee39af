#!/usr/bin/env bash
# Starts Kelvane.exe from build-windows/Kelvane-win64.zip alone, as a user
# would after unzipping it, and checks that its main window shows.
#   bash scripts/check_windows_start.sh                    the start check
#   bash scripts/check_windows_start.sh --screenshot FILE  also searches a
#       sample folder, driven from outside, and saves a screenshot
# The prefix is new each run, and Wine's Z: drive (its view of /) is removed
# and WINEPATH left unset, so nothing outside the unzipped folder and Windows'
# own DLLs can be loaded. The program runs under Xvfb with Qt's windows
# platform, inside a Wine desktop so that the window gets a Windows frame.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_WIN_BUILD_DIR:-$root/build-windows}"
zip_file="$build/Kelvane-win64.zip"
screenshot=""
if [ "${1:-}" = "--screenshot" ]; then
    screenshot=$(realpath -m "${2:?--screenshot needs a file}")
fi
title="Vantrel重复文件清理"

bash "$root/scripts/deps.sh" wine wine64 xvfb xauth xdotool unzip fonts-wqy-microhei locales \
    ${screenshot:+imagemagick}
[ -f "$zip_file" ] || bash "$root/scripts/package_windows.sh"

export WINEPREFIX="$build/start-prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer: a new prefix would stop and ask for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# As on a Chinese Windows: Wine takes its ANSI code page (936) from the locale.
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
unset WINEPATH
rm -rf "$WINEPREFIX"

xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

log() { echo "check_windows_start: $*"; }
start=$(date +%s)
wine wineboot -i >/dev/null 2>&1
# The window's font, 微软雅黑, is not part of Wine: it is drawn in WenQuanYi
# Micro Hei instead, as a Chinese Windows would draw it in its own. So is the
# Wine desktop's frame, whose Tahoma has no Chinese.
for font in '微软雅黑' Tahoma; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
        /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
done
wineserver -w
rm -f "$WINEPREFIX/dosdevices/z:"
[ ! -e "$WINEPREFIX/dosdevices/z:" ] || { log "Z: is still mapped" >&2; exit 1; }
(cd "$WINEPREFIX/drive_c" && unzip -q "$zip_file")
folder="$WINEPREFIX/drive_c/Kelvane"
log "new prefix with the unzipped folder in $(($(date +%s) - start))s"

if [ -n "$screenshot" ]; then
    # An ASCII-named folder (a listed folder with another name is the next
    # fix) holding Chinese names, with duplicates across its sub-folders.
    sample="$WINEPREFIX/drive_c/sample"
    mkdir -p "$sample/照片/2024 春节" "$sample/备份/照片" "$sample/文档" "$sample/备份/文档"
    head -c 180000 /dev/urandom >"$sample/照片/2024 春节/全家福.jpg"
    cp "$sample/照片/2024 春节/全家福.jpg" "$sample/备份/照片/全家福(1).jpg"
    cp "$sample/照片/2024 春节/全家福.jpg" "$sample/照片/全家福 - 副本.jpg"
    printf '年终总结\r\n%.0s' $(seq 1 400) >"$sample/文档/年终总结.txt"
    cp "$sample/文档/年终总结.txt" "$sample/备份/文档/年终总结.txt"
    head -c 52000 /dev/urandom >"$sample/文档/会议记录.docx"
    cp "$sample/文档/会议记录.docx" "$sample/备份/文档/会议记录(旧).docx"
    head -c 52000 /dev/urandom >"$sample/文档/预算.xlsx"
fi

# -displayfd picks a free display, so a desktop session on :0 is left alone.
display_file="$build/start-display"
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
[ -s "$display_file" ] || { log "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"

# Started the way a double click in Explorer starts it: in its own folder.
(cd "$folder" && exec wine explorer "/desktop=Kelvane,1280x800" Kelvane.exe >/dev/null 2>&1) &
if ! window=$(timeout 120 xdotool search --sync --onlyvisible --name "^$title\$" | head -n1) || [ -z "$window" ]; then
    log "no window titled $title within 120 s" >&2
    exit 1
fi
log "main window \"$title\" shown $(($(date +%s) - start))s after the start"

if [ -n "$screenshot" ]; then
    # The Wine desktop centres the 969 × 700 window: its client area starts at
    # (155, 59) of the 1280 × 800 screen. From there, the form's path box,
    # 添加路径 and 开始查找.
    click() { xdotool mousemove $((155 + $1)) $((59 + $2)) click 1; sleep 0.5; }
    sleep 2
    click 420 230
    xdotool type --delay 40 'C:\sample'
    click 832 230
    click 55 282
    # The search ends with the copy of the working database.
    for _ in $(seq 1 60); do
        [ -f "$folder/kelvane.db" ] && break
        sleep 1
    done
    [ -f "$folder/kelvane.db" ] || { import -window root "$build/start-failed.png"; log "the search did not end within 60 s (screen: $build/start-failed.png)" >&2; exit 1; }
    sleep 2
    mkdir -p "$(dirname "$screenshot")"
    import -window root "$screenshot"
    log "screenshot in $screenshot"
fi
