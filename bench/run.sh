#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them.
#
#   bash bench/run.sh window [GROUP_SIZE]   result tree figures (fill, selection, actions)
#   bash bench/run.sh window rows|bare [GROUPS]
#                                           GROUPS groups of 5 through the window, or a bare tree
#   bash bench/run.sh search FOLDER...      one search with phase times, counts and peak memory
#   bash bench/run.sh compare [small|large|huge|FOLDER]
#                                           Kelvane against fdupes, jdupes and rmlint on one tree
#                                           (TOOLS=kelvane,jdupes to choose, RUNS=N, COLD=1 to
#                                           drop the page cache before every run, as root,
#                                           REPEAT=1 to run Kelvane a second time in the first
#                                           run's folder, where it finds the digest cache)
#   bash bench/run.sh load [load|FOLDER]    the real window searching 200,000 files, then closing
#   bash bench/run.sh md5                   MB/s of libcrypto's MD5 and of each Md5Lanes kernel
#   bash bench/run.sh digests [N] [THREADS] the digest cache: bytes per entry and the cost of a lookup
#   bash bench/run.sh samecache [small|FOLDER]
#                                           a search with a filled cache, a repeat, and one with the
#                                           cache refused give the same events and kelvane.db rows
#
# Generated trees live in $KELVANE_TREES (default: ./bench-trees, ignored by git).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVANE_BENCH_DIR:-$root/build-bench}"
trees="${KELVANE_TREES:-$root/bench-trees}"

build_bench() {
    bash "$root/scripts/deps.sh" "$@"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=ON > /dev/null
    cmake --build "$build" -j2 --target window_bench search_bench load_bench md5_bench digest_bench > /dev/null
}

# The two trees of the published table and a tree of a million small files.
tree_for() {
    case "$1" in
        small) args=(--files 20000 --mean-size 250000) ;;
        large) args=(--files 100000 --mean-size 70000) ;;
        huge)  args=(--files 1000000 --mean-size 200 --dup-share 0.2) ;;
        load)  args=(--files 200000 --mean-size 3000 --dup-share 0.35) ;;
        *) echo "$1"; return ;;
    esac
    local dir="$trees/$1"
    if [ ! -f "$dir.done" ]; then
        mkdir -p "$trees"
        python3 "$root/bench/make_tree.py" "$dir" "${args[@]}" >&2
        touch "$dir.done"
    fi
    echo "$dir"
}

what="${1:-window}"
shift || true
case "$what" in
    window)
        build_bench
        QT_QPA_PLATFORM=offscreen "$build/bench/window_bench" "$@" 2> /dev/null
        ;;
    search)
        build_bench
        "$build/bench/search_bench" "$@"
        ;;
    compare)
        build_bench fdupes jdupes rmlint
        tree="$(tree_for "${1:-small}")"
        cold=()
        if [ -n "${REPEAT:-}" ]; then
            cold+=(--repeat)
        fi
        if [ -n "${COLD:-}" ]; then
            cold+=(--cold)
        else
            # Warm the page cache so every tool reads from memory.
            find "$tree" -type f -print0 | xargs -0 cat > /dev/null
        fi
        python3 "$root/bench/compare.py" "$build/bench/search_bench" "$tree" --runs "${RUNS:-5}" \
            --tools "${TOOLS:-kelvane,jdupes,fdupes,rmlint}" "${cold[@]}"
        ;;
    load)
        build_bench
        tree="$(tree_for "${1:-load}")"
        QT_QPA_PLATFORM=offscreen "$build/bench/load_bench" "$tree" 2> /dev/null
        ;;
    md5)
        build_bench
        "$build/bench/md5_bench"
        ;;
    digests)
        build_bench
        "$build/bench/digest_bench" "$@"
        ;;
    samecache)
        build_bench
        tree="$(tree_for "${1:-small}")"
        python3 "$root/bench/same_cache.py" "$build/bench/search_bench" "$tree"
        ;;
    *)
        echo "usage: bash bench/run.sh window|search|compare|load|md5|digests|samecache ..." >&2
        exit 2
        ;;
esac
