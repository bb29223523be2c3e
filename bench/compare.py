#!/usr/bin/env python3
"""Whole-process timings of pcx next to other image tools, on the same files
in the same run.

Rows: a 4000 x 3000 24-bit PCX to PPM; a 10-page 1-bit DCX to PNG (every
page); and the reverse, a 4000 x 3000 PPM and a fax-size PBM to PCX. Each
command runs --runs times after a warm-up, the input in the page cache; the
table gives the median wall time, the peak resident memory of one more run
(/usr/bin/time), and each tool's time as a multiple of pcx's. Results go to bench/results.json (for plot.py) unless --no-save.

usage: compare.py [--pcx PATH] [--runs N] [--work DIR] [--no-save]"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
MAGICK = "/usr/bin/convert"


def peak_kib(command):
    """Peak resident KiB of one run, from /usr/bin/time."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr", "sh", "-c", command],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed: {result.stderr.strip()}")
    return int(result.stderr.strip().splitlines()[-1])


def median_seconds(commands, runs, prepare):
    """Median wall time of each command: hyperfine where installed (it takes
    the shell's own start-up out), else a plain loop."""
    if shutil.which("hyperfine"):
        with tempfile.NamedTemporaryFile(suffix=".json") as report:
            argv = ["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs),
                    "--export-json", report.name]
            if prepare:
                argv += ["--prepare", prepare]
            subprocess.run(argv + commands, check=True, stdout=subprocess.DEVNULL)
            return [r["median"] for r in json.load(open(report.name))["results"]]
    medians = []
    for command in commands:
        walls = []
        for _ in range(runs):
            if prepare:
                subprocess.run(prepare, shell=True, check=True)
            start = time.perf_counter()
            subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
            walls.append(time.perf_counter() - start)
        medians.append(statistics.median(walls))
    return medians


def fax_page(path, seed):
    """A 1728 x 2200 bilevel page of text-like lines, as PBM."""
    width, height = 1728, 2200
    stride = width // 8
    rows = []
    state = seed * 2654435761 % 2**32
    for y in range(height):
        band = (y // 22) % 3 != 2 and 150 < y < 2050
        if not band or y % 22 > 14:
            rows.append(bytes(stride))
            continue
        row = bytearray(stride)
        for x in range(12, stride - 12):
            state = (state * 1103515245 + 12345) % 2**31
            if (x + (y // 22) * 7) % 9 < 7:
                row[x] = (state >> 16) & 0xFF
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height) + b"".join(rows))


def make_inputs(pcx, work):
    photo_ppm = os.path.join(work, "photo.ppm")
    photo_pcx = os.path.join(work, "photo.pcx")
    fax_dcx = os.path.join(work, "fax.dcx")
    if not os.path.exists(photo_ppm):
        subprocess.run([MAGICK, "-size", "4000x3000", "-seed", "7", "plasma:fractal", "-blur", "0x1",
                        "-depth", "8", photo_ppm], check=True)
    if not os.path.exists(photo_pcx):
        subprocess.run([pcx, "convert", photo_ppm, photo_pcx], check=True)
    pages = [os.path.join(work, f"fax{k}.pbm") for k in range(10)]
    for k, page in enumerate(pages):
        if not os.path.exists(page):
            fax_page(page, k + 1)
    if not os.path.exists(fax_dcx):
        subprocess.run([pcx, "append", fax_dcx, *pages], check=True)
    return photo_ppm, photo_pcx, fax_dcx, pages[0]


def pillow(script):
    return [PYTHON, "-c", "from PIL import Image\n" + script]


def rows(pcx, work, photo_ppm, photo_pcx, fax_dcx, fax_pbm):
    out = os.path.join(work, "out")
    pages_dir = os.path.join(work, "pages")
    clean_pages = f"rm -rf '{pages_dir}' && mkdir '{pages_dir}'"
    # Every tool writes a new file each run (pcx convert replaces one only
    # with --force).
    clean_ppm = f"rm -f '{out}.ppm'"
    clean_pcx = f"rm -f '{out}.pcx'"

    return [
        ("24-bit PCX 4000x3000 -> PPM", clean_ppm, [
            ("pcx", [pcx, "convert", photo_pcx, out + ".ppm"]),
            ("ImageMagick", [MAGICK, photo_pcx, out + ".ppm"]),
            ("pcxtoppm", f"pcxtoppm '{photo_pcx}' > '{out}.ppm'"),
            ("FFmpeg", ["ffmpeg", "-loglevel", "error", "-y", "-i", photo_pcx, out + ".ppm"]),
            ("Pillow", pillow(f"Image.open({photo_pcx!r}).save({out + '.ppm'!r})")),
        ]),
        ("1-bit DCX 10 pages -> PNG", clean_pages, [
            ("pcx", [pcx, "extract", fax_dcx, "-o", pages_dir]),
            ("pcx -j 1", [pcx, "extract", fax_dcx, "-o", pages_dir, "-j", "1"]),
            ("ImageMagick", [MAGICK, fax_dcx, os.path.join(pages_dir, "page-%d.png")]),
            ("Pillow", pillow(f"im = Image.open({fax_dcx!r})\nfor k in range(im.n_frames):\n"
                              f"    im.seek(k); im.save({pages_dir!r} + '/page-%d.png' % k)")),
        ]),
        ("PPM 4000x3000 -> 24-bit PCX", clean_pcx, [
            ("pcx", [pcx, "convert", photo_ppm, out + ".pcx"]),
            ("ImageMagick", [MAGICK, photo_ppm, out + ".pcx"]),
            ("ppmtopcx", f"ppmtopcx -24bit '{photo_ppm}' > '{out}.pcx'"),
            ("Pillow", pillow(f"Image.open({photo_ppm!r}).save({out + '.pcx'!r})")),
        ]),
        ("PBM 1728x2200 -> 1-bit PCX", clean_pcx, [
            ("pcx", [pcx, "convert", fax_pbm, out + ".pcx"]),
            ("ImageMagick", [MAGICK, fax_pbm, out + ".pcx"]),
            ("ppmtopcx", f"ppmtopcx '{fax_pbm}' > '{out}.pcx'"),
            ("Pillow", pillow(f"Image.open({fax_pbm!r}).save({out + '.pcx'!r})")),
        ]),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pcx", default=os.path.join(ROOT, "build/default/bin/pcx"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=None, help="folder for the inputs (kept between runs)")
    parser.add_argument("--no-save", action="store_true")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="pcx-bench-")
    os.makedirs(work, exist_ok=True)
    inputs = make_inputs(args.pcx, work)
    results = []
    print(f"{'row':32} {'tool':12} {'median s':>9} {'peak MiB':>9} {'vs pcx':>7}")
    for title, prepare, tools in rows(args.pcx, work, *inputs):
        commands = [c if isinstance(c, str) else shlex.join(c) for _, c in tools]
        seconds = median_seconds(commands, args.runs, prepare)
        measured = []
        for (name, _), command, wall in zip(tools, commands, seconds):
            if prepare:
                subprocess.run(prepare, shell=True, check=True)
            measured.append({"tool": name, "seconds": wall, "peak_kib": peak_kib(command)})
        ours = measured[0]["seconds"]
        for m in measured:
            m["ratio"] = m["seconds"] / ours
            print(f"{title:32} {m['tool']:12} {m['seconds']:9.3f} {m['peak_kib'] / 1024:9.1f} {m['ratio']:6.1f}x")
        others = [m for m in measured if not m["tool"].startswith("pcx")]
        fastest = min(others, key=lambda m: m["seconds"])
        print(f"{'':32} fastest other: {fastest['tool']}, {fastest['seconds'] / ours:.1f}x pcx's time\n")
        results.append({"row": title, "tools": measured})
    if not args.no_save:
        with open(os.path.join(HERE, "results.json"), "w") as f:
            json.dump({"runs": args.runs, "cores": os.cpu_count(), "rows": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
