#!/usr/bin/env python3
"""Shows that the digest cache changes nothing but the time a search takes.

Usage: same_cache.py SEARCH_BENCH TREE

Searches TREE three times: twice in one working folder (the first search
fills ./kelvane-digests.db, the second takes what it can from it) and once
in a working folder where a folder stands in the cache's place, which the
cache refuses. The events (steps, group captions, every value of every
record) and the rows of the saved kelvane.db must be the same in all three,
access times left out: each search reads some files, which may move them.
Prints the times and the differences; exits non-zero on any difference, and
when the first search stored no entry: the digest cache keys only files whose
last change lies the kernel's writeback window back (35 s and a second by
default), so a tree younger than that proves nothing.
"""
import os
import sqlite3
import subprocess
import sys
import tempfile

ACCESS = "LastAccessTime"
# The item values, in the order search_bench writes them; the paths may hold '|', the rest not.
VALUES_AFTER_ACCESS = 3


def events(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("item "):
                head, _access, *tail = line.rsplit("|", VALUES_AFTER_ACCESS + 1)
                line = "|".join([head] + tail)
            lines.append(line)
    return lines


def saved_rows(path):
    rows = []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    for name, sql in db.execute("SELECT name, sql FROM sqlite_master ORDER BY name"):
        rows.append(("table", sql))
        cursor = db.execute(f"SELECT * FROM [{name}] ORDER BY rowid")
        kept = [i for i, d in enumerate(cursor.description) if d[0] != ACCESS]
        rows.extend(tuple(row[i] for i in kept) for row in cursor)
    db.close()
    return rows


def cache_rows(work):
    path = os.path.join(work, "kelvane-digests.db")
    if not os.path.isfile(path):
        return 0
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    count = db.execute("SELECT count(*) FROM digest").fetchone()[0]
    db.close()
    return count


def search(bench, tree, work, events_file):
    out = subprocess.run([bench, "--events", events_file, "--work", work, tree],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        for phase in ("content comparison", "total"):
            if line.startswith(phase):
                times[phase] = line[len(phase):].strip()
    return times


def first_difference(name, left, right):
    for i, (a, b) in enumerate(zip(left, right)):
        if a != b:
            return f"{name}: first difference at line {i + 1}:\n  {a}\n  {b}"
    if len(left) != len(right):
        return f"{name}: {len(left)} lines against {len(right)}"
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bench, tree = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="kelvane-samecache-") as scratch:
        cached = os.path.join(scratch, "cached")
        refused = os.path.join(scratch, "refused")
        os.makedirs(cached)
        os.makedirs(os.path.join(refused, "kelvane-digests.db"))
        runs = [("cache filled", cached), ("cache used", cached), ("cache refused", refused)]
        results = []
        for label, work in runs:
            events_file = os.path.join(scratch, label.replace(" ", "-") + ".events")
            times = search(bench, tree, work, events_file)
            results.append((label, events(events_file), saved_rows(events_file + ".db")))
            print(f"{label:14} content comparison {times.get('content comparison', '?'):>12}, "
                  f"total {times.get('total', '?'):>12}, cache entries {cache_rows(work)}")
        if cache_rows(cached) == 0:
            print("the first search stored no digests: is the tree younger than the writeback window"
                  " (/proc/sys/vm/dirty_expire_centisecs plus dirty_writeback_centisecs, and a second)?")
            return 1
        if os.listdir(os.path.join(refused, "kelvane-digests.db")) or not os.path.isdir(
                os.path.join(refused, "kelvane-digests.db")):
            print("the refused cache's folder was touched")
            return 1
        _, base_events, base_rows = results[-1]
        items = sum(1 for line in base_events if line.startswith("item "))
        groups = sum(1 for line in base_events if line.startswith("group "))
        failed = False
        for label, got_events, got_rows in results[:-1]:
            for name, left, right in ((f"{label} events", got_events, base_events),
                                      (f"{label} kelvane.db", got_rows, base_rows)):
                difference = first_difference(name, left, right)
                if difference:
                    print(difference)
                    failed = True
        print(f"{groups} groups, {items} records, {len(base_rows)} saved rows: "
              + ("DIFFERENT" if failed else "identical with and without the cache"))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
