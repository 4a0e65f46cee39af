#!/usr/bin/env python3
"""Times Kelvane's search against fdupes, jdupes and rmlint on one tree and
checks that all of them find the same groups of non-empty duplicate files.

Usage: compare.py SEARCH_BENCH TREE [--runs N] [--tools kelvane,jdupes,...] [--cold] [--repeat]
The tools run in turn, one run each per round after one warm-up round, so
that a change in the machine's load touches all of them alike. Prints a
Markdown table: median wall time, ratio to jdupes, peak memory, groups,
files, and whether the groups equal Kelvane's. With --cold (as root) the
page cache is dropped before every run, so every tool reads from the disk.
Every Kelvane search starts in a fresh working folder, so it finds no digest
cache of an earlier one. With --repeat, each round runs Kelvane a second
time in the folder of its first run ("kelvane again"): that search finds the
digests the first one left.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def blocks(text):
    groups = []
    for block in text.replace("\r", "").split("\n\n"):
        paths = sorted(line for line in block.split("\n") if line.strip())
        if len(paths) >= 2:
            groups.append(tuple(paths))
    return sorted(groups)


def run(cmd, cwd=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=False).stdout.decode("utf-8", "surrogateescape")


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(cmd, cwd, cold):
    """Wall seconds and peak resident memory in MiB of one run."""
    if cold:
        drop_caches()
    start = time.perf_counter()
    child = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("%s failed" % cmd[0])
    return wall, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("search_bench")
    parser.add_argument("tree")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tools", default="kelvane,jdupes,fdupes,rmlint")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--repeat", action="store_true")
    args = parser.parse_args()
    chosen = args.tools.split(",")
    tree = os.path.abspath(args.tree)
    work = tempfile.mkdtemp(prefix="kelvane-compare-")
    try:
        kelvane_groups = os.path.join(work, "kelvane.txt")
        run([args.search_bench, "--groups", kelvane_groups, "--quiet", tree])
        with open(kelvane_groups, encoding="utf-8", errors="surrogateescape") as f:
            reference = blocks(f.read())

        rmlint_out = os.path.join(work, "rmlint.txt")
        tools = {
            "kelvane": ([args.search_bench, "--quiet", tree], None),
            "jdupes": (["jdupes", "-r", "-A", "-q", tree], None),
            "fdupes": (["fdupes", "-r", "-n", "-A", "-q", tree], None),
            "rmlint": (["rmlint", "--no-hidden", "-T", "df", "-o", "fdupes:" + rmlint_out, tree], work),
        }
        tools = {name: tool for name, tool in tools.items() if name in chosen}
        if "kelvane" in tools and args.repeat:
            tools["kelvane again"] = tools["kelvane"]
        found = {"kelvane": reference, "kelvane again": reference}
        for name in ("jdupes", "fdupes"):
            if name in tools:
                found[name] = blocks(run(tools[name][0]))
        if "rmlint" in tools:
            run(tools["rmlint"][0], cwd=work)
            with open(rmlint_out, encoding="utf-8", errors="surrogateescape") as f:
                found["rmlint"] = blocks(f.read())

        walls = {name: [] for name in tools}
        peaks = {name: 0.0 for name in tools}
        for round_ in range(args.runs + 1):
            folder = None
            for name, (cmd, cwd) in tools.items():
                if name == "kelvane":
                    folder = tempfile.mkdtemp(prefix="run-", dir=work)
                if name.startswith("kelvane"):
                    cmd = cmd[:1] + ["--work", folder] + cmd[1:]
                wall, peak = timed(cmd, cwd, args.cold)
                # The first round only warms up.
                if round_ > 0:
                    walls[name].append(wall)
                    peaks[name] = max(peaks[name], peak)
        medians = {name: statistics.median(times) for name, times in walls.items()}
        if "kelvane again" in tools:
            # The groups a search finds with the digests the last round left.
            again = os.path.join(work, "again.txt")
            run([args.search_bench, "--groups", again, "--work", folder, "--quiet", tree])
            with open(again, encoding="utf-8", errors="surrogateescape") as f:
                found["kelvane again"] = blocks(f.read())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    base = medians.get("jdupes", medians["kelvane"])
    print("| tool | median | ratio to jdupes | peak memory | groups | files | same groups as Kelvane | runs |")
    print("|---|---:|---:|---:|---:|---:|---|---|")
    ok = True
    for name in tools:
        groups = found[name]
        same = groups == reference
        ok &= same
        print("| %s | %.2f s | %.2f | %.0f MiB | %d | %d | %s | %s |" % (
            name, medians[name], medians[name] / base, peaks[name], len(groups),
            sum(len(g) for g in groups), "yes" if same else "NO",
            " ".join("%.2f" % wall for wall in walls[name])))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
