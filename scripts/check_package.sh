#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, validates the installed
# menu entry and metadata (a warning fails too), starts the program with the
# menu entry's command line and checks the folder it works in, does the same
# for an install into a scratch prefix, then removes the package again, also
# when a step fails. It installs system-wide: run it as root or with sudo at
# hand. The package comes from the Release build in ./build (or
# $KELVANE_BUILD_DIR), which test.sh has usually built already.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BUILD_DIR:-$root/build}"
out="${KELVANE_PACKAGE_DIR:-$root/build-package}"
app_id=com.example.Kelvane
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

bash "$root/scripts/deps.sh" desktop-file-utils appstream
bash "$root/scripts/package.sh"
deb="$(ls "$out"/kelvane_*_amd64.deb)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

fail() {
    echo "check_package: $*" >&2
    exit 1
}

pid=
scratch="$(mktemp -d)"
cleanup() {
    stop_program
    rm -rf "$scratch"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq kelvane || true
}
stop_program() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" || true
    fi
    pid=
}
trap cleanup EXIT

# Whether process $1 has exited (or is a zombie, not yet waited for).
gone() {
    local state
    state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

# Whether the main thread of process $1 waits in poll(2), as Qt's event loop
# does once main() has shown the window and reached app.exec() with nothing
# left to do. Nothing before the event loop polls on the main thread.
in_event_loop() {
    local wchan call
    wchan="$(cat "/proc/$1/wchan" 2>/dev/null)" || return 1
    case "$wchan" in *poll*) return 0 ;; esac
    # Kernels that hide wchan still tell the system call: poll or ppoll.
    call="$(cut -d' ' -f1 "/proc/$1/syscall" 2>/dev/null)" || return 1
    [ "$call" = 7 ] || [ "$call" = 271 ]
}

# Starts COMMAND from another folder with a fresh XDG_DATA_HOME, offscreen,
# waits (60 s at most) until it is PROGRAM idling in its event loop, then
# checks that it still runs, in a private folder of its own under that data
# home. That shows the program got through its start to the shown window
# waiting for input; not what the window draws.
check_start() {
    local program="$1" data_home="$2" deadline
    shift 2
    echo "check_package: starting '$*' with XDG_DATA_HOME=$data_home"
    (cd / && exec env XDG_DATA_HOME="$data_home" QT_QPA_PLATFORM=offscreen "$@") &
    pid=$!
    # The launcher execs, so the process started becomes the program.
    deadline=$((SECONDS + 60))
    until [ "$(readlink "/proc/$pid/exe")" = "$program" ] && in_event_loop "$pid"; do
        gone "$pid" && fail "the program exited during its start"
        [ "$SECONDS" -lt "$deadline" ] || fail "process $pid did not reach its event loop within 60 s"
        sleep 0.05
    done
    [ "$(readlink "/proc/$pid/exe")" = "$program" ] \
        || fail "process $pid runs $(readlink "/proc/$pid/exe"), not $program"
    [ "$(readlink "/proc/$pid/cwd")" = "$data_home/kelvane" ] \
        || fail "the program works in $(readlink "/proc/$pid/cwd"), not $data_home/kelvane"
    [ "$(stat -c %a "$data_home/kelvane")" = 700 ] \
        || fail "$data_home/kelvane has mode $(stat -c %a "$data_home/kelvane"), not 700"
    gone "$pid" && fail "the program did not stay up"
    echo "check_package: $program works in $data_home/kelvane (mode 700)"
    stop_program
}

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --reinstall "$deb"

desktop="/usr/share/applications/$app_id.desktop"
report="$(desktop-file-validate "$desktop" 2>&1)" || true
[ -z "$report" ] || fail "$desktop is not clean:"$'\n'"$report"
appstreamcli validate --no-net --strict "/usr/share/metainfo/$app_id.metainfo.xml"

# The menu's command line, without field codes.
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n 1 | sed 's/ *%[a-zA-Z]//g')"
read -r -a command <<< "$exec_line"
check_start /usr/bin/kelvane "$scratch/data-deb" "${command[@]}"

# The same launcher installed into a prefix of its own finds the program beside it.
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
check_start "$scratch/prefix/bin/kelvane" "$scratch/data-prefix" "$scratch/prefix/bin/kelvane-launch"
