#!/usr/bin/env python3
"""Whole-process cost of `pcx append` by the page count of the file appended
to: one small page appended to a DCX file of 1 page and of 1000 pages, each
run on a fresh copy, the two alternating, medians of --runs pairs.

usage: append_cost.py [--pcx PATH] [--runs N] [--work DIR]"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def make_files(pcx, work):
    """small.pcx (64 x 64, 8 bits) and DCX files of it: 1 and 1000 pages."""
    page = os.path.join(work, "small.pgm")
    with open(page, "wb") as f:
        f.write(b"P5\n64 64\n255\n" + bytes((x * 3 + y) % 256 for y in range(64) for x in range(64)))
    small = os.path.join(work, "small.pcx")
    subprocess.run([pcx, "convert", page, small, "--force"], check=True)
    books = {}
    for pages in (1, 1000):
        book = os.path.join(work, f"book-{pages}.dcx")
        if os.path.exists(book):
            os.remove(book)
        subprocess.run([pcx, "append", book] + [small] * pages, check=True, stderr=subprocess.DEVNULL)
        books[pages] = book
    return small, books


def synced_copy(book, target):
    """A fresh copy to append to. The append syncs the file: a copy still in
    the page cache would make it write the whole copy, a cost of the copy and
    not of the append."""
    shutil.copyfile(book, target)
    with open(target, "rb+") as f:
        os.fsync(f.fileno())


def timed_append(pcx, book, small, target):
    synced_copy(book, target)
    start = time.perf_counter()
    subprocess.run([pcx, "append", target, small], check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def measure(pcx, work, runs):
    """Median seconds of an append to 1 and to 1000 pages, runs paired."""
    small, books = make_files(pcx, work)
    target = os.path.join(work, "target.dcx")
    walls = {pages: [] for pages in books}
    for pages in books:  # warm-up
        timed_append(pcx, books[pages], small, target)
    for _ in range(runs):
        for pages in books:
            walls[pages].append(timed_append(pcx, books[pages], small, target))
    return {pages: statistics.median(w) for pages, w in walls.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pcx", default=os.path.join(ROOT, "build", "default", "bin", "pcx"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--work")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        medians = measure(os.path.abspath(args.pcx), work, args.runs)
    print(f"append to 1 page: {medians[1] * 1000:.2f} ms, to 1000 pages: {medians[1000] * 1000:.2f} ms, "
          f"ratio {medians[1000] / medians[1]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
