#!/usr/bin/env bash
# Cross-builds the libraries the Windows build of Kelvane links against, from
# Debian's own source packages, into /opt/kelvane-win64:
#   - Qt 5 (qtbase-opensource-src): Core, Gui, Widgets, Concurrent, Test, the
#     windows and offscreen platforms, the windowsvista style, the gif, ico
#     and jpeg image formats;
#   - SQLite (sqlite3) as a static library;
#   - SQLiteCpp (sqlitecpp) as a static library with its CMake package.
# Then: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#             -DCMAKE_PREFIX_PATH=/opt/kelvane-win64
# Each part's source version and configure line are kept in the prefix; a part
# already built with the same ones is skipped, so a second run takes seconds.
# Needs root (apt, /etc/apt, /opt); asks sudo for it otherwise.
set -euo pipefail
shopt -s inherit_errexit

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix=${KELVANE_WIN64_PREFIX:-/opt/kelvane-win64}
work=${KELVANE_WIN64_WORK:-/var/cache/kelvane-win64-src}
jobs=${KELVANE_WIN64_JOBS:-2}
toolchain="$root/cmake/mingw-w64.cmake"
triplet=x86_64-w64-mingw32
records="$prefix/share/kelvane-win64"

log() { echo "windows_deps: $*"; }
seconds_since() { echo $(($(date +%s) - $1))s; }

# --- Debian's source packages -------------------------------------------------

# apt-get source needs a deb-src entry; the one added mirrors the Debian
# entries the machine already has, in the same deb822 form.
src_list=/etc/apt/sources.list.d/kelvane-src.sources
has_deb_src() {
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
        grep -qsiE '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}
if ! has_deb_src; then
    log "adding the bookworm source entries in $src_list"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/I' /etc/apt/sources.list.d/debian.sources >"$src_list"
    else
        cat >"$src_list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
fi

# Once per run, so a new Debian revision (a security fix) is picked up.
apt-get update -qq

packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    g++ make cmake perl python3 # host compilers and tools: qmake, moc, rcc, uic
    tcl                         # tclsh, which makes SQLite's amalgamation
    dpkg-dev xz-utils           # dpkg-source, to unpack the source packages
)
missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$work/downloads" "$work/src" "$work/build" "$records"
# apt fetches as _apt when that user may write the folder.
id _apt >/dev/null 2>&1 && chown _apt "$work/downloads"

# The version apt-get source would fetch, without fetching it.
source_version() {
    local dsc
    dsc=$(apt-get source --print-uris -qq "$1" | awk '$2 ~ /\.dsc$/ { print $2; exit }')
    [ -n "$dsc" ] || { echo "windows_deps: no source package $1" >&2; exit 1; }
    dsc=${dsc%.dsc}
    echo "${dsc#*_}"
}

# Fetches and unpacks a source package (Debian's patches applied) into
# $work/src/<package>-<version>; prints that folder.
unpack_source() {
    local pkg=$1 version=$2 dir="$work/src/$1-$2"
    if [ ! -f "$dir/.kelvane-unpacked" ]; then
        rm -rf "$dir"
        (cd "$work/downloads" && apt-get source --download-only -qq "$pkg" >&2)
        # apt has checked the files against the signed Sources index.
        dpkg-source --no-check -x "$work/downloads/${pkg}_${version#*:}.dsc" "$dir" >&2
        touch "$dir/.kelvane-unpacked"
    fi
    echo "$dir"
}

# A part's record: its source version, the compiler and its configure line.
compiler_version="$($triplet-g++-posix --version | head -n1)"
record_text() { printf 'version: %s\ncompiler: %s\nconfigure: %s\n' "$1" "$compiler_version" "$2"; }
is_built() { [ -f "$records/$1" ] && [ "$(cat "$records/$1")" = "$2" ]; }

# --- Qt ------------------------------------------------------------------------

# The posix compilers under the names Qt's win32-g++ target asks for.
wrappers="$work/posix-bin"
mkdir -p "$wrappers"
for tool in gcc g++; do
    printf '#!/bin/sh\nexec /usr/bin/%s-%s-posix "$@"\n' "$triplet" "$tool" >"$wrappers/$triplet-$tool"
    chmod +x "$wrappers/$triplet-$tool"
done

qt_version=$(source_version qtbase-opensource-src)
# Debian's repack leaves out src/3rdparty/wintab, hence no tablet events. The
# printer, Direct 2D, Vulkan and Xml parts are turned off as nothing uses them.
qt_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet-
    -prefix "$prefix"
    -release -opensource -confirm-license -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-pkg-config
    -no-feature-tabletevent -no-feature-sql -no-feature-network
    -no-feature-printer -no-feature-direct2d -no-feature-vulkan -no-feature-xml
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz
    -gif -ico
)
qt_record=$(record_text "$qt_version" "configure ${qt_options[*]}")
if is_built qtbase "$qt_record"; then
    log "Qt $qt_version: already built"
else
    qt_src=$(unpack_source qtbase-opensource-src "$qt_version")
    qt_build="$work/build/qtbase"
    export PATH="$wrappers:$PATH"
    # A build folder configured the same way goes on where it stopped.
    if [ ! -f "$qt_build/.kelvane-configured" ] || [ "$(cat "$qt_build/.kelvane-configured")" != "$qt_src
$qt_record" ]; then
        rm -rf "$qt_build"
        mkdir -p "$qt_build"
        log "Qt $qt_version: configure (log: $qt_build/configure.log)"
        start=$(date +%s)
        (cd "$qt_build" && nice -n 19 "$qt_src/configure" "${qt_options[@]}") >"$qt_build/configure.log" 2>&1 ||
            { tail -n 40 "$qt_build/configure.log" >&2; exit 1; }
        printf '%s\n%s' "$qt_src" "$qt_record" >"$qt_build/.kelvane-configured"
        log "Qt: configured in $(seconds_since "$start")"
    fi
    log "Qt $qt_version: build (log: $qt_build/build.log)"
    start=$(date +%s)
    nice -n 19 make -C "$qt_build" -j"$jobs" >"$qt_build/build.log" 2>&1 ||
        { grep -m 20 -E 'error|Error' "$qt_build/build.log" >&2; tail -n 20 "$qt_build/build.log" >&2; exit 1; }
    log "Qt: built in $(seconds_since "$start")"
    start=$(date +%s)
    make -C "$qt_build" install >"$qt_build/install.log" 2>&1 ||
        { tail -n 40 "$qt_build/install.log" >&2; exit 1; }
    log "Qt: installed in $(seconds_since "$start")"
    echo "$qt_record" >"$records/qtbase"
fi

# --- SQLite ----------------------------------------------------------------------

# SQLite comes from Debian's sqlite3 source package rather than the copy
# SQLiteCpp carries: that copy is an older release (3.40.0) that never gets
# Debian's security fixes, while sqlite3 is the same library, with the same
# compile options, as the Linux build links.
sqlite_version=$(source_version sqlite3)
sqlite_defines=(
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
    -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1
    -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK
    -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
)
sqlite_cflags=(-O2 -fno-strict-aliasing "${sqlite_defines[@]}")
sqlite_record=$(record_text "$sqlite_version" "$triplet-gcc-posix ${sqlite_cflags[*]} sqlite3.c; ar rcs libsqlite3.a")
if is_built sqlite3 "$sqlite_record"; then
    log "SQLite $sqlite_version: already built"
else
    start=$(date +%s)
    sqlite_src=$(unpack_source sqlite3 "$sqlite_version")
    sqlite_build="$work/build/sqlite3"
    rm -rf "$sqlite_build"
    mkdir -p "$sqlite_build"
    # The amalgamation (sqlite3.c, sqlite3.h) is generated on the host by
    # SQLite's own tools and tclsh; only it is then cross-compiled.
    log "SQLite $sqlite_version: amalgamation and build (log: $sqlite_build/build.log)"
    (
        cd "$sqlite_build"
        nice -n 19 "$sqlite_src/configure" --disable-tcl --disable-readline
        nice -n 19 make -j"$jobs" sqlite3.c sqlite3.h
        nice -n 19 $triplet-gcc-posix "${sqlite_cflags[@]}" -c sqlite3.c -o sqlite3.o
        $triplet-ar rcs libsqlite3.a sqlite3.o
    ) >"$sqlite_build/build.log" 2>&1 || { tail -n 40 "$sqlite_build/build.log" >&2; exit 1; }
    install -D -m 644 "$sqlite_build/sqlite3.h" "$prefix/include/sqlite3.h"
    install -D -m 644 "$sqlite_src/src/sqlite3ext.h" "$prefix/include/sqlite3ext.h"
    install -D -m 644 "$sqlite_build/libsqlite3.a" "$prefix/lib/libsqlite3.a"
    echo "$sqlite_record" >"$records/sqlite3"
    log "SQLite: built and installed in $(seconds_since "$start")"
fi

# --- SQLiteCpp -------------------------------------------------------------------

sqlitecpp_version=$(source_version sqlitecpp)
# Debian's own choices: the system's SQLite, not the copy inside.
sqlitecpp_options=(
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix"
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
    -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_CPPCHECK=OFF
    -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF
)
# The toolchain file's text, not where this checkout keeps it, is part of the
# line: a change to it rebuilds, another checkout of the same does not.
sqlitecpp_line="cmake ${sqlitecpp_options[*]}"
sqlitecpp_line=${sqlitecpp_line//"$toolchain"/cmake/mingw-w64.cmake (md5 $(md5sum <"$toolchain" | cut -c1-32))}
sqlitecpp_record=$(record_text "$sqlitecpp_version" "$sqlitecpp_line")
if is_built sqlitecpp "$sqlitecpp_record"; then
    log "SQLiteCpp $sqlitecpp_version: already built"
else
    start=$(date +%s)
    sqlitecpp_src=$(unpack_source sqlitecpp "$sqlitecpp_version")
    sqlitecpp_build="$work/build/sqlitecpp"
    rm -rf "$sqlitecpp_build"
    log "SQLiteCpp $sqlitecpp_version: build (log: $sqlitecpp_build.log)"
    (
        nice -n 19 cmake -S "$sqlitecpp_src" -B "$sqlitecpp_build" "${sqlitecpp_options[@]}"
        nice -n 19 cmake --build "$sqlitecpp_build" -j"$jobs"
        cmake --install "$sqlitecpp_build"
    ) >"$sqlitecpp_build.log" 2>&1 || { tail -n 40 "$sqlitecpp_build.log" >&2; exit 1; }
    echo "$sqlitecpp_record" >"$records/sqlitecpp"
    log "SQLiteCpp: built and installed in $(seconds_since "$start")"
fi

log "all parts in $prefix"
