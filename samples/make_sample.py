#!/usr/bin/env python3
"""Draws the three pictures of sample.dcx and builds it with pcx itself:
page 1 bilevel (1 bit), page 2 a 256-colour fractal (8 bits), page 3 a
colour gradient (24 bits).

usage: make_sample.py PCX   (run from anywhere; writes next to this script)"""

import math
import os
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 320, 200


def write_ppm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(bytes(c for row in pixels for px in row for c in px))


def rings():
    """Black rings on white around two centres."""
    out = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            a = math.hypot(x - 110, y - 100) // 9
            b = math.hypot(x - 220, y - 90) // 13
            row.append((0, 0, 0) if (a + b) % 2 else (255, 255, 255))
        out.append(row)
    return out


def fractal():
    """A Mandelbrot set coloured from a 256-entry palette."""
    palette = [(int(128 + 127 * math.sin(i * 0.05)), int(128 + 127 * math.sin(i * 0.07 + 2)),
                int(128 + 127 * math.sin(i * 0.11 + 4))) for i in range(255)] + [(0, 0, 0)]
    out = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            c = complex(-2.2 + 3.2 * x / WIDTH, -1.0 + 2.0 * y / HEIGHT)
            z, n = 0j, 0
            while abs(z) <= 2 and n < 255:
                z, n = z * z + c, n + 1
            row.append(palette[n])
        out.append(row)
    return out


def gradient():
    """Smooth colour across the page with a soft disc."""
    out = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            d = max(0.0, 1 - math.hypot(x - 160, y - 100) / 90)
            row.append((int(255 * x / (WIDTH - 1)), int(255 * y / (HEIGHT - 1) * (1 - d) + 255 * d),
                        int(128 + 127 * math.cos(x / 23.0))))
        out.append(row)
    return out


def main():
    pcx = sys.argv[1]
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.dcx")
    with tempfile.TemporaryDirectory() as work:
        names = []
        for name, pixels in (("rings", rings()), ("fractal", fractal()), ("gradient", gradient())):
            names.append(os.path.join(work, name + ".ppm"))
            write_ppm(names[-1], pixels)
        built = os.path.join(work, "sample.dcx")
        subprocess.run([pcx, "append", built, *names], check=True)
        os.replace(built, target)
    print(target)


if __name__ == "__main__":
    main()
