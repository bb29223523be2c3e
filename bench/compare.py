#!/usr/bin/env python3
"""Whole-process timings of pcx next to every other tool that can do the
same conversion, on the same files in the same run.

Each repetition runs every tool of a row once, in an order that rotates from
one repetition to the next, so that a change in the machine's load falls on
all of them alike; the table gives the median wall time of --runs
repetitions (25 times as many for the start-up and append rows, whose runs
take a few milliseconds; after one warm-up run each, the inputs in the page
cache) and the peak resident memory of each tool (the highest of its runs,
from wait4). The
tools run as users run them: pcx writes a new file each time, with its
checks, locks and flushes as they are by default.

Inputs: a photograph made of the real photographs that Debian's
python3-skimage ships (its files taken with apt-get download and dpkg-deb,
not installed), tiled and scaled up to 4000 x 3000; a 4000 x 3000 plasma
picture; an 8-bit page of the photograph (pcx's median cut); ten fax-like
1728 x 2200 bilevel pages; a 64 x 64 page for the start-up; DCX files of 1
and 1000 pages for the append.

Beside each conversion, the input/output floor: `cat INPUT > /dev/null` and
`head -c SIZE /dev/zero > OUTPUT` with the size of pcx's output, two
processes whose times are added, so a row can be judged against it where 5x
the fastest other tool is out of reach.

Results go to bench/results.json, the table into bench/NOTES.md and the
plot to bench/ratios.svg (through plot.py) unless --no-save; --quick runs a smoke
test on small inputs and saves nothing.

usage: compare.py [--pcx PATH] [--runs N] [--work DIR] [--quick] [--no-save]"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import append_cost  # noqa: E402  (the append row's files and its synced copy)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"  # the one that has Debian's Pillow
MAGICK = "/usr/bin/convert"
GM = "/usr/bin/gm"
PHOTO_SOURCES = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "motorcycle_right.png",
                 "rocket.jpg", "hubble_deep_field.jpg", "immunohistochemistry.png", "ihc.png", "retina.jpg",
                 "color.png", "grass.png"]
TABLE_BEGIN, TABLE_END = "<!-- compare.py table -->", "<!-- end of compare.py table -->"


class Tool:
    """One command of a row: argv, an optional file for standard output, and
    what to do before each run (not timed)."""

    def __init__(self, name, argv, stdout=None, prepare=None):
        self.name, self.argv, self.stdout, self.prepare = name, argv, stdout, prepare
        self.walls, self.peak_kib = [], 0

    def run(self, wrapper=()):
        if self.prepare:
            self.prepare()
        argv = list(wrapper) + self.argv
        # Progress and summaries (ppmtopcx's, pcx's) go nowhere.
        actions = [(os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
        # Standard output goes to a new file, made within the timing, as a
        # shell's redirection makes it: the tools that write a file by name
        # make theirs within their run too.
        start = time.perf_counter()
        out = open(self.stdout, "wb") if self.stdout else None
        if out:
            actions.append((os.POSIX_SPAWN_DUP2, out.fileno(), 1))
        try:
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
            _, status, _ = os.wait4(pid, 0)
            wall = time.perf_counter() - start
        finally:
            if out:
                out.close()
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"{' '.join(self.argv)} failed with {os.waitstatus_to_exitcode(status)}")
        return wall

    def timed(self):
        self.walls.append(self.run())

    def measure_peak(self, report):
        """Peak memory from one more run under /usr/bin/time: a child spawned
        by this Python process would inherit its size as the high-water mark."""
        self.run(["/usr/bin/time", "-f", "%M", "-o", report])
        with open(report) as f:
            self.peak_kib = int(f.read().split()[-1])

    def median(self):
        return statistics.median(self.walls)


def removing(*paths):
    def prepare():
        for path in paths:
            if os.path.isdir(path):
                shutil.rmtree(path)
                os.mkdir(path)
            elif os.path.exists(path):
                os.remove(path)
    return prepare


def skimage_photos(work):
    """The photographs of python3-skimage: installed, or unpacked from the
    package into the work folder."""
    installed = "/usr/lib/python3/dist-packages/skimage/data"
    if os.path.isdir(installed):
        return installed
    unpacked = os.path.join(work, "skimage")
    data = os.path.join(unpacked, "usr/lib/python3/dist-packages/skimage/data")
    if not os.path.isdir(data):
        subprocess.run(["apt-get", "download", "python3-skimage"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        deb = next(f for f in os.listdir(work) if f.startswith("python3-skimage_") and f.endswith(".deb"))
        subprocess.run(["dpkg-deb", "-x", os.path.join(work, deb), unpacked], check=True)
    return data


def make_photo(work, width, height, target):
    """A tile of each photograph, scaled to fill a 4 x 3 grid."""
    data = skimage_photos(work)
    sources = [os.path.join(data, name) for name in PHOTO_SOURCES if os.path.exists(os.path.join(data, name))]
    tile = f"{width // 4}x{height // 3}"
    argv = [MAGICK]
    for row in range(3):
        argv += ["("]
        for column in range(4):
            source = sources[(row * 4 + column) % len(sources)]
            argv += ["(", source, "-alpha", "off", "-colorspace", "sRGB", "-type", "TrueColor",
                     "-resize", tile + "^", "-gravity", "center", "-extent", tile, ")"]
        argv += ["+append", ")"]
    subprocess.run(argv + ["-append", "-depth", "8", target], check=True)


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


def make_inputs(pcx, work, quick):
    width, height = (1000, 750) if quick else (4000, 3000)
    files = {name: os.path.join(work, name) for name in
             ["photo.ppm", "photo.pcx", "photo8.pcx", "plasma.ppm", "plasma.pcx", "fax.pcx", "fax.dcx", "small.pcx"]}

    def make(name, argv):
        if not os.path.exists(files[name]):
            subprocess.run(argv, check=True)

    if not os.path.exists(files["photo.ppm"]):
        make_photo(work, width, height, files["photo.ppm"])
    make("photo.pcx", [pcx, "convert", files["photo.ppm"], files["photo.pcx"], "--depth", "24"])
    make("photo8.pcx", [pcx, "convert", files["photo.ppm"], files["photo8.pcx"], "--depth", "8"])
    make("plasma.ppm", [MAGICK, "-size", f"{width}x{height}", "-seed", "7", "plasma:fractal", "-blur", "0x1",
                        "-depth", "8", files["plasma.ppm"]])
    make("plasma.pcx", [pcx, "convert", files["plasma.ppm"], files["plasma.pcx"]])
    pages = [os.path.join(work, f"fax{k}.pbm") for k in range(10)]
    for k, page in enumerate(pages):
        if not os.path.exists(page):
            fax_page(page, k + 1)
    make("fax.pcx", [pcx, "convert", pages[0], files["fax.pcx"]])
    make("fax.dcx", [pcx, "append", files["fax.dcx"], *pages])
    files["fax.pbm"] = pages[0]
    small, books = append_cost.make_files(pcx, work)
    files["small.pcx"], files["books"] = small, books
    return files


def pillow(script):
    return [PYTHON, "-c", "from PIL import Image\n" + script]


def floor_tools(source, output):
    """The floor's processes: reading the input, writing as many bytes as
    pcx's output holds (set once pcx has written it), and an empty process,
    whose time is taken off once, so that the floor starts one process as
    pcx does."""
    read = Tool("floor: read", ["/usr/bin/cat", source], stdout="/dev/null")
    # A new file each time, as every tool writes one.
    write = Tool("floor: write", ["/usr/bin/dd", "if=/dev/zero", "of=" + output + ".floor", "bs=128K", "count=0",
                                  "iflag=count_bytes", "status=none"], prepare=removing(output + ".floor"))
    empty = Tool("floor: empty", ["/usr/bin/true"])
    return [read, write, empty]


def to_ppm_row(title, pcx, source, out):
    ppm = out + ".ppm"
    clean = removing(ppm)
    return title, [
        Tool("pcx", [pcx, "convert", source, ppm], prepare=clean),
        Tool("pcxtoppm", ["/usr/bin/pcxtoppm", source], stdout=ppm, prepare=clean),
        Tool("ImageMagick", [MAGICK, source, ppm], prepare=clean),
        Tool("GraphicsMagick", [GM, "convert", source, ppm], prepare=clean),
        Tool("FFmpeg", ["/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", source, ppm], prepare=clean),
        # Pillow writes PPM from RGB only: a palette image is converted first.
        Tool("Pillow", pillow(f"im = Image.open({source!r})\n(im if im.mode == 'RGB' else im.convert('RGB'))"
                              f".save({ppm!r})"), prepare=clean),
    ] + floor_tools(source, ppm)


def to_pcx_row(title, pcx, source, out, ppmtopcx_options):
    target = out + ".pcx"
    clean = removing(target)
    return title, [
        Tool("pcx", [pcx, "convert", source, target], prepare=clean),
        Tool("ppmtopcx", ["/usr/bin/ppmtopcx", *ppmtopcx_options, source], stdout=target, prepare=clean),
        Tool("ImageMagick", [MAGICK, source, target], prepare=clean),
        Tool("GraphicsMagick", [GM, "convert", source, target], prepare=clean),
        Tool("FFmpeg", ["/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", source, target], prepare=clean),
        Tool("Pillow", pillow(f"Image.open({source!r}).save({target!r})"), prepare=clean),
    ] + floor_tools(source, target)


# A row of runs of a few milliseconds, where the noise of the machine is a
# good part of each run, takes this many times --runs repetitions.
SHORT_ROW_FACTOR = 25


def short_row(row):
    title, tools = row
    return title, tools, SHORT_ROW_FACTOR


def rows(pcx, work, files):
    """(title, tools) or (title, tools, factor of --runs) for each row."""
    out = os.path.join(work, "out")
    pages = os.path.join(work, "pages")
    os.makedirs(pages, exist_ok=True)
    clean_pages = removing(pages)
    target = os.path.join(work, "target.dcx")

    def copy_of(pages_count):
        return lambda: append_cost.synced_copy(files["books"][pages_count], target)

    return [
        to_ppm_row("24-bit PCX 4000x3000 photograph -> PPM", pcx, files["photo.pcx"], out),
        to_ppm_row("24-bit PCX 4000x3000 plasma -> PPM", pcx, files["plasma.pcx"], out),
        to_ppm_row("8-bit PCX 4000x3000 photograph -> PPM", pcx, files["photo8.pcx"], out),
        to_ppm_row("1-bit fax PCX 1728x2200 -> PPM", pcx, files["fax.pcx"], out),
        to_pcx_row("PPM 4000x3000 photograph -> 24-bit PCX", pcx, files["photo.ppm"], out, ["-24bit"]),
        to_pcx_row("PBM 1728x2200 -> 1-bit PCX", pcx, files["fax.pbm"], out, []),
        ("1-bit DCX, 10 pages -> PNG", [
            Tool("pcx", [pcx, "extract", files["fax.dcx"], "-o", pages], prepare=clean_pages),
            Tool("pcx -j 1", [pcx, "extract", files["fax.dcx"], "-o", pages, "-j", "1"], prepare=clean_pages),
            Tool("ImageMagick", [MAGICK, files["fax.dcx"], os.path.join(pages, "page-%d.png")], prepare=clean_pages),
            Tool("GraphicsMagick", [GM, "convert", files["fax.dcx"], "+adjoin", os.path.join(pages, "page-%d.png")],
                 prepare=clean_pages),
            Tool("Pillow", pillow(f"im = Image.open({files['fax.dcx']!r})\nfor k in range(im.n_frames):\n"
                                  f"    im.seek(k); im.save({pages!r} + '/page-%d.png' % k)"), prepare=clean_pages),
        ]),
        short_row(to_ppm_row("start-up: 8-bit PCX 64x64 -> PPM", pcx, files["small.pcx"], out)),
        short_row(("append a page to a DCX file of 1000 pages / of 1", [
            Tool("pcx, to 1 page", [pcx, "append", target, files["small.pcx"]], prepare=copy_of(1)),
            Tool("pcx, to 1000 pages", [pcx, "append", target, files["small.pcx"]], prepare=copy_of(1000)),
        ])),
    ]


def measure(title, tools, runs):
    alive = []
    for tool in tools:  # the warm-up, which also drops what cannot do the row
        try:
            tool.timed()
        except (RuntimeError, OSError) as error:
            print(f"  {tool.name}: left out ({error})", file=sys.stderr)
            continue
        tool.walls.clear()
        alive.append(tool)
        if tool.name == "pcx":
            for other in tools:
                if other.name == "floor: write":
                    written = other.argv[2][len("of="):-len(".floor")]
                    other.argv[4] = "count=" + str(os.path.getsize(written))
    for rep in range(runs):
        shift = rep % len(alive)
        for tool in alive[shift:] + alive[:shift]:
            tool.timed()
    result = {"row": title, "runs": runs, "tools": []}
    ours = alive[0].median()
    floor = {t.name: t.median() for t in alive if t.name.startswith("floor")}
    with tempfile.NamedTemporaryFile() as report:
        for tool in alive:
            if tool.name.startswith("floor"):
                continue
            tool.measure_peak(report.name)
            result["tools"].append({"tool": tool.name, "seconds": tool.median(), "peak_kib": tool.peak_kib,
                                    "ratio": tool.median() / ours})
    if len(floor) == 3:
        result["floor_seconds"] = floor["floor: read"] + floor["floor: write"] - floor["floor: empty"]
    if title.startswith("append"):
        for t in result["tools"]:
            t["reference"] = True  # not a comparison with other tools: left out of the plot
    return result


def ours(name):
    return name == "pcx" or name.startswith(("pcx ", "pcx,"))


def duration(seconds):
    if seconds < 0.01:
        return f"{seconds * 1000:.2f} ms"
    return f"{seconds * 1000:.1f} ms" if seconds < 0.1 else f"{seconds:.3f} s"


def ratio(value):
    """Two places where a goal of 1.1x or 1.2x is judged, one above."""
    return f"{value:.2f}x" if value < 2 else f"{value:.1f}x"


def cell(tool):
    return f"{duration(tool['seconds'])}, {tool['peak_kib'] / 1024:.1f} MiB"


def table(results):
    """The table of NOTES.md: one line per row, a column per tool."""
    names = ["pcx", "pcxtoppm / ppmtopcx", "ImageMagick", "GraphicsMagick", "FFmpeg", "Pillow"]
    lines = ["| Row | " + " | ".join(names) + " | fastest other / pcx | I/O floor (pcx / floor) |",
             "|---|" + "---|" * (len(names) + 2)]
    for row in results["rows"]:
        tools = {t["tool"]: t for t in row["tools"]}
        if row["row"].startswith("append"):
            one, many = tools["pcx, to 1 page"], tools["pcx, to 1000 pages"]
            lines.append(f"| {row['row']} | 1 page: {cell(one)}; 1000 pages: {cell(many)} |" + " |" * (len(names) - 1) +
                         f" {many['seconds'] / one['seconds']:.2f}x (1000 pages / 1) | |")
            continue
        mine = tools["pcx"]
        first = cell(mine) + (f" (`-j 1`: {cell(tools['pcx -j 1'])})" if "pcx -j 1" in tools else "")
        cells = [first]
        for name in names[1:]:
            found = [tools[n] for n in name.split(" / ") if n in tools]
            cells.append(cell(found[0]) if found else "n/a")
        others = [t for t in row["tools"] if not ours(t["tool"])]
        fastest = min(others, key=lambda t: t["seconds"])
        speed = f"{ratio(fastest['seconds'] / mine['seconds'])} ({fastest['tool']})"
        if "pcx -j 1" in tools:
            speed += f" (`-j 1`: {ratio(fastest['seconds'] / tools['pcx -j 1']['seconds'])})"
        floor = (f"{duration(row['floor_seconds'])} ({mine['seconds'] / row['floor_seconds']:.2f}x)"
                 if "floor_seconds" in row else "")
        lines.append(f"| {row['row']} | " + " | ".join(cells) + f" | {speed} | {floor} |")
    return "\n".join(lines) + "\n"


def write_notes(text, path=os.path.join(HERE, "NOTES.md")):
    """Puts the table between its markers in bench/NOTES.md, which the
    README links, beside the plot."""
    with open(path) as f:
        notes = f.read()
    begin, end = notes.index(TABLE_BEGIN) + len(TABLE_BEGIN), notes.index(TABLE_END)
    with open(path, "w") as f:
        f.write(notes[:begin] + "\n" + text + notes[end:])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pcx", default=os.path.join(ROOT, "build/default/bin/pcx"))
    parser.add_argument("--runs", type=int, default=12)
    parser.add_argument("--work", default=None, help="folder for the inputs (kept between runs)")
    parser.add_argument("--quick", action="store_true", help="small inputs, 3 runs, nothing saved")
    parser.add_argument("--no-save", action="store_true")
    args = parser.parse_args()
    pcx = os.path.abspath(args.pcx)
    runs = 3 if args.quick else args.runs
    work = args.work or tempfile.mkdtemp(prefix="pcx-bench-")
    if args.quick:
        work = os.path.join(work, "quick")
    os.makedirs(work, exist_ok=True)
    started = time.perf_counter()
    files = make_inputs(pcx, work, args.quick)
    results = {"runs": runs, "cores": os.cpu_count(), "rows": []}
    for title, tools, *factor in rows(pcx, work, files):
        row = measure(title, tools, runs * (factor[0] if factor and not args.quick else 1))
        results["rows"].append(row)
        ours = row["tools"][0]["seconds"]
        for t in row["tools"]:
            print(f"{title:48} {t['tool']:18} {t['seconds']:8.4f} s {t['peak_kib'] / 1024:8.1f} MiB "
                  f"{t['seconds'] / ours:6.2f}x")
        if "floor_seconds" in row:
            print(f"{title:48} {'I/O floor':18} {row['floor_seconds']:8.4f} s")
        sys.stdout.flush()
    print(table(results))
    print(f"{time.perf_counter() - started:.0f} s in all")
    if not (args.quick or args.no_save):
        with open(os.path.join(HERE, "results.json"), "w") as f:
            json.dump(results, f, indent=1)
        write_notes(table(results))
        subprocess.run([sys.executable, os.path.join(HERE, "plot.py")], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
