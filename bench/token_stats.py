#!/usr/bin/env python3
"""Token statistics of run-length coded 24-bit PCX pages: the share of
one-byte runs, literals and longer runs, and how often a run crosses the end
of a plane line, of an image line or of a read buffer.

    python3 bench/token_stats.py [--buffer BYTES] FILE.pcx...
"""
import argparse
import struct
import sys


def stats(path, buffer_size):
    data = open(path, "rb").read()
    planes = data[65]
    plane_bytes = struct.unpack_from("<H", data, 66)[0]
    xmin, ymin, xmax, ymax = struct.unpack_from("<4H", data, 4)
    height = ymax - ymin + 1
    line_bytes = planes * plane_bytes
    wanted = line_bytes * height
    c = dict(literals=0, one=0, short=0, long=0, pairs_over_plane=0, pairs_over_line=0, pairs_over_buffer=0,
             coded=0, decoded=0)
    i, produced = 128, 0
    end = len(data)
    while produced < wanted and i < end:
        b = data[i]
        if b < 0xC0:
            c["literals"] += 1
            produced += 1
            i += 1
            continue
        if i + 1 >= end:
            break
        n = b & 0x3F
        if (i - 128) % buffer_size == buffer_size - 1:
            c["pairs_over_buffer"] += 1
        if n > 0 and produced // plane_bytes != (produced + n - 1) // plane_bytes:
            c["pairs_over_plane"] += 1
            if produced // line_bytes != (produced + n - 1) // line_bytes:
                c["pairs_over_line"] += 1
        c["one" if n == 1 else "short" if n <= 15 else "long"] += 1
        produced += n
        i += 2
    c["coded"] = i - 128
    c["decoded"] = produced
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buffer", type=int, default=64 * 1024)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    print("file | coded/decoded | tokens | literals | runs of 1 | runs 2-15 | runs 16-63 | "
          "runs over a plane line end | over an image line end | count byte at a buffer end")
    for f in args.files:
        c = stats(f, args.buffer)
        tokens = c["literals"] + c["one"] + c["short"] + c["long"]
        runs = c["one"] + c["short"] + c["long"]
        pct = lambda k, of: f"{100.0 * c[k] / of:.1f} %" if of else "-"
        print(f"{f} | {c['coded'] / c['decoded']:.3f} | {tokens} | {pct('literals', tokens)} | {pct('one', tokens)} | "
              f"{pct('short', tokens)} | {pct('long', tokens)} | {c['pairs_over_plane']} of {runs} | "
              f"{c['pairs_over_line']} | {c['pairs_over_buffer']}")


if __name__ == "__main__":
    sys.exit(main())
