#!/usr/bin/env python3
"""Writes a deterministic folder tree for the search benchmark.

The tree mixes what real disks hold: nested folders, sizes spread over
several orders of magnitude, exact copies in groups of 2 to 20, same-size
files that differ only in their first or last byte, empty files, hidden
files and folders, and names in Chinese or with spaces. The same arguments
always give the same tree, byte for byte.
"""
import argparse
import math
import os
import random
import shutil

NAME_PARTS = ["照片", "文档", "报告", "备份", "data", "img", "notes", "音乐", "视频", "misc",
              "project", "old copy", "新建文件夹", "draft", "2023", "final v2"]
SUFFIXES = ["jpg", "png", "txt", "docx", "pdf", "mp3", "zip", "dat", "log", "JPG", ""]


def log_uniform_max(mean, low):
    # Mean of a log-uniform distribution on [low, high] is (high - low) / ln(high / low).
    high = low * 4.0
    while (high - low) / math.log(high / low) < mean:
        high *= 1.05
    return high


class TreeWriter:
    def __init__(self, root, rng):
        self.root = root
        self.rng = rng
        self.folders = [""]
        self.count = 0
        self.bytes = 0

    def folder(self):
        return self.rng.choice(self.folders)

    def add_folders(self, n):
        for _ in range(n):
            parent = self.rng.choice(self.folders)
            if parent.count("/") >= 6:
                parent = ""
            name = self.rng.choice(NAME_PARTS) + " " + str(len(self.folders))
            if self.rng.random() < 0.03:
                name = "." + name.replace(" ", "_")
            path = os.path.join(parent, name) if parent else name
            self.folders.append(path)
            os.makedirs(os.path.join(self.root, path), exist_ok=True)

    def name(self, hidden=False):
        suffix = self.rng.choice(SUFFIXES)
        base = "%s %d" % (self.rng.choice(NAME_PARTS), self.count)
        if hidden:
            base = "." + base
        return base + ("." + suffix if suffix else "")

    def write(self, data, hidden=False):
        path = os.path.join(self.root, self.folder(), self.name(hidden))
        with open(path, "wb") as f:
            f.write(data)
        self.count += 1
        self.bytes += len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("out", help="folder to create (replaced when it exists)")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--mean-size", type=int, default=250000, help="mean file size in bytes")
    parser.add_argument("--dup-share", type=float, default=0.30, help="share of files that have a copy")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    rng = random.Random(args.seed)
    writer = TreeWriter(args.out, rng)
    writer.add_folders(max(4, args.files // 40))
    high = log_uniform_max(args.mean_size, 64.0)

    def size():
        return int(math.exp(rng.uniform(math.log(64.0), math.log(high))))

    target = args.files
    # Groups average four files: this chance of starting one gives the wanted share of copies.
    group_chance = args.dup_share / (4.0 - 3.0 * args.dup_share)
    while writer.count < target:
        roll = rng.random()
        if roll < group_chance:
            # An exact copy group of 2 to 20 files, most of them small.
            data = rng.randbytes(size())
            for _ in range(min(20, 2 + int(rng.expovariate(0.5)))):
                writer.write(data)
        elif roll < group_chance + 0.02:
            # Same size, differing only in the first or the last byte.
            data = bytearray(rng.randbytes(max(1, size())))
            writer.write(bytes(data))
            where = 0 if rng.random() < 0.5 else len(data) - 1
            data[where] ^= 0x5A
            writer.write(bytes(data))
        elif roll < group_chance + 0.025:
            writer.write(b"")
        elif roll < group_chance + 0.03:
            writer.write(rng.randbytes(size()), hidden=True)
        else:
            writer.write(rng.randbytes(size()))
    print("%s: %d files, %.2f GB" % (args.out, writer.count, writer.bytes / 1e9))


if __name__ == "__main__":
    main()
