#!/usr/bin/env python3
"""Times Kelvane's search against fdupes, jdupes and rmlint on one tree and
checks that all of them find the same groups of non-empty duplicate files.

Usage: compare.py SEARCH_BENCH TREE [--runs N]
Prints a Markdown table: median wall time, ratio to jdupes, groups, files,
and whether the groups equal Kelvane's.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("search_bench")
    parser.add_argument("tree")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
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
        found = {"kelvane": reference}
        for name in ("jdupes", "fdupes"):
            found[name] = blocks(run(tools[name][0]))
        run(tools["rmlint"][0], cwd=work)
        with open(rmlint_out, encoding="utf-8", errors="surrogateescape") as f:
            found["rmlint"] = blocks(f.read())

        timing = os.path.join(work, "timing.json")
        commands = []
        for name, (cmd, cwd) in tools.items():
            quoted = " ".join("'" + part.replace("'", "'\\''") + "'" for part in cmd)
            commands += ["-n", name, ("cd '%s' && " % cwd if cwd else "") + quoted + " > /dev/null 2>&1"]
        subprocess.run(["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(args.runs),
                        "--export-json", timing] + commands, stdout=subprocess.DEVNULL, check=True)
        with open(timing) as f:
            medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
    finally:
        shutil.rmtree(work, ignore_errors=True)

    base = medians["jdupes"]
    print("| tool | median | ratio to jdupes | groups | files | same groups as Kelvane |")
    print("|---|---:|---:|---:|---:|---|")
    ok = True
    for name in ("kelvane", "jdupes", "fdupes", "rmlint"):
        groups = found[name]
        same = groups == reference
        ok &= same
        print("| %s | %.2f s | %.2f | %d | %d | %s |" % (
            name, medians[name], medians[name] / base, len(groups), sum(len(g) for g in groups),
            "yes" if same else "NO"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
