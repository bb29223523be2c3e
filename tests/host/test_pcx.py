"""End-to-end tests of the installed pcx tool.

usage: test_pcx.py PCX [unittest arguments]"""

import hashlib
import json
import os
import pwd
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import imagefiles as im
import tifffiles as tf

PCX = None  # set from the command line

USAGE, BAD_INPUT, BAD_OUTPUT, NO_MODULE, NOT_DURABLE = 2, 3, 4, 5, 6


def colours(n):
    """n distinct colours, none with a component of 1."""
    return [((i * 37) % 251 + 2 if i else 0, (i * 91) % 253, (i * 53 + 7) % 256 if i else 0) for i in range(n)]


def picture_of(n, width=13, height=7):
    palette = colours(n)
    return [[palette[(y * width + x) * 7 % n] for x in range(width)] for y in range(height)]


def photo(width=40, height=30):
    return [[((x * 255) // width, (y * 255) // height, (x * y) % 256) for x in range(width)] for y in range(height)]


class PcxTestCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def pcx(self, *args, code=0, env=None):
        result = subprocess.run([PCX, *args], capture_output=True, text=True, cwd=self.dir,
                                env=dict(os.environ, **(env or {})))
        self.assertEqual(result.returncode, code, f"pcx {' '.join(args)}\nstdout: {result.stdout}\nstderr: {result.stderr}")
        return result

    def info(self, name):
        return json.loads(self.pcx("info", "--json", name).stdout)["files"][0]

    def under_strace(self, *options):
        """The command that runs pcx under strace with `options`, and its
        environment; the test is skipped where strace is missing."""
        if shutil.which("strace") is None:
            if os.environ.get("PCX_REQUIRE_STRACE") == "1":
                self.fail("strace is not installed")
            self.skipTest("strace is not installed")
        # The leak checker of a sanitized build cannot run under ptrace; the
        # other tests run it.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
        return ["strace", "-f", "-qq", *options, PCX], env

    def calls_of(self, calls, *args):
        """The system calls named in `calls` that `pcx args` makes, as strace
        shows them (descriptors with their paths), a line each."""
        trace = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".trace")
        try:
            command, env = self.under_strace("-y", "-e", "trace=" + calls, "-o", trace)
            result = subprocess.run([*command, *args], capture_output=True, text=True, cwd=self.dir, env=env)
            if result.returncode != 0 and not os.path.exists(trace):
                self.skipTest("strace cannot trace here: " + result.stderr.strip())
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(trace) as f:
                return f.read().splitlines()
        finally:
            if os.path.exists(trace):
                os.remove(trace)

    def files(self):
        return sorted(os.listdir(self.dir))

    def need(self, *tools):
        missing = [t for t in tools if shutil.which(t) is None]
        if missing:
            if os.environ.get("PCX_REQUIRE_ORACLES") == "1":
                self.fail(f"{', '.join(missing)} not installed")
            self.skipTest(f"{', '.join(missing)} not installed")


class Load(PcxTestCase):
    """PCX and DCX pages to PNG and PNM, from pages built byte by byte."""

    def test_every_layout_to_png_and_pnm(self):
        grey4 = [(17 * i,) * 3 for i in range(16)]
        ramp8 = [(i,) * 3 for i in range(256)]
        # Greys in no order, some twice: a grey PNG maps each index to its grey.
        shuffled8 = [((i * 37 + 11) % 256 // 2 * 2,) * 3 for i in range(256)]
        cases = [
            # name, page bytes, expected RGB picture, PNG colour type, pnm magic
            ("rgb", im.make_pcx(photo(5, 3), 24), photo(5, 3), 2, "P6"),
            ("bw", im.make_pcx([[(x + y) % 2 for x in range(11)] for y in range(3)], 1, [(0, 0, 0), (255, 255, 255)]),
             [[(255, 255, 255) if (x + y) % 2 else (0, 0, 0) for x in range(11)] for y in range(3)], 0, "P4"),
            ("wb", im.make_pcx([[x % 3 == 0 for x in range(10)]], 1, [(255, 255, 255), (0, 0, 0)]),
             [[(0, 0, 0) if x % 3 == 0 else (255, 255, 255) for x in range(10)]], 0, "P4"),
            ("two", im.make_pcx([[x % 2 for x in range(9)]] * 2, 1, [(200, 10, 10), (10, 10, 200)]),
             [[(10, 10, 200) if x % 2 else (200, 10, 10) for x in range(9)]] * 2, 3, "P6"),
            ("sixteen", im.make_pcx([[(x + y) % 16 for x in range(7)] for y in range(4)], 4, colours(16)),
             [[colours(16)[(x + y) % 16] for x in range(7)] for y in range(4)], 3, "P6"),
            ("greys", im.make_pcx([[(x * 3) % 16 for x in range(7)]], 4, grey4),
             [[grey4[(x * 3) % 16] for x in range(7)]], 0, "P5"),
            ("planar", im.make_planar_pcx([[(x * 5 + y) % 16 for x in range(10)] for y in range(3)], 4, colours(16)),
             [[colours(16)[(x * 5 + y) % 16] for x in range(10)] for y in range(3)], 3, "P6"),
            ("indexed", im.make_pcx([[(x * 7) % 256 for x in range(300)]], 8, colours(256)),
             [[colours(256)[(x * 7) % 256] for x in range(300)]], 3, "P6"),
            ("raw", im.make_pcx(photo(6, 2), 24, encoding=0), photo(6, 2), 2, "P6"),
            ("ramp8", im.make_pcx([[(x * 5 + y) % 256 for x in range(70)] for y in range(2)], 8, ramp8),
             [[ramp8[(x * 5 + y) % 256] for x in range(70)] for y in range(2)], 0, "P5"),
            ("greys8", im.make_pcx([[(x * 5 + y) % 256 for x in range(70)] for y in range(2)], 8, shuffled8),
             [[shuffled8[(x * 5 + y) % 256] for x in range(70)] for y in range(2)], 0, "P5"),
        ]
        for name, page, expected, colour_type, magic in cases:
            with self.subTest(name):
                self.write(name + ".pcx", page)
                self.pcx("convert", name + ".pcx", name + ".png")
                picture, info = im.read_png(self.read(name + ".png"))
                self.assertEqual(picture, expected)
                self.assertEqual(info["colour_type"], colour_type)
                self.pcx("convert", name + ".pcx", name + ".pam")
                self.assertEqual(im.read_image(self.path(name + ".pam")), expected)
                self.pcx("convert", name + ".pcx", name + ".ppm")
                self.assertEqual(self.read(name + ".ppm")[:2], b"P6")  # asked for, even for greys
                self.assertEqual(im.read_image(self.path(name + ".ppm")), expected)
                # .pnm picks the smallest netpbm format that holds the page.
                self.pcx("extract", name + ".pcx", "-o", name, "--format", "pnm")
                [written] = os.listdir(self.path(name))
                data = open(os.path.join(self.path(name), written), "rb").read()
                self.assertEqual(data[:2].decode(), magic)
                self.assertEqual(im.read_pnm(data)[0], expected)

    def test_resolution_reaches_png(self):
        self.write("dpi.pcx", im.make_pcx(photo(3, 3), 24, dpi=(300, 150)))
        self.pcx("convert", "dpi.pcx", "dpi.png")
        x, y, unit = im.read_png(self.read("dpi.png"))[1]["pHYs"]
        self.assertEqual((round(x * 0.0254), round(y * 0.0254), unit), (300, 150, 1))

    def test_dcx_page_by_number(self):
        pages = [im.make_pcx(picture_of(200, 8 + k, 3), 24) for k in range(3)]
        self.write("three.dcx", im.make_dcx(pages))
        self.pcx("convert", "three.dcx", "second.ppm", "--page", "2")
        self.assertEqual(im.read_image(self.path("second.ppm")), picture_of(200, 9, 3))

    def test_refused_inputs(self):
        good = im.make_pcx(photo(32, 32), 24)
        cut_data = good[:128 + 40]
        self.write("good.pcx", good)
        self.write("header.pcx", good[:100])
        self.write("cut.pcx", cut_data)
        self.write("text.pcx", b"hello, this is not an image\n")
        self.write("three.dcx", im.make_dcx([good] * 3))
        self.write("colour.pcx", im.make_pcx(picture_of(20), 24))
        self.write("version.pcx", bytes([10, 9]) + good[2:])
        self.write("past.dcx", im.make_dcx([good])[:4100])
        self.write("narrow.pcx", im.pcx_header(30000, 3, 3, 8, 2) + bytes(18))
        self.write("layout.pcx", im.pcx_header(10, 2, 0, 8, 10) + bytes(20))
        self.write("foreign.dcx", im.make_dcx([good, b"\xff" * 200]))
        self.write("empty.pcx", im.pcx_header(0, 3, 1, 8, 2) + bytes(20))
        cases = [
            (["convert", "header.pcx", "out.png"], BAD_INPUT, "header.pcx: page 1: the file ends inside the page header"),
            (["convert", "cut.pcx", "out.png"], BAD_INPUT,
             "cut.pcx: page 1: the image data ends in row 1 of 32: the file is truncated"),
            (["convert", "text.pcx", "out.png"], BAD_INPUT, "text.pcx: not a PCX, DCX, PNG, PNM or TIFF file"),
            (["convert", "missing.pcx", "out.png"], BAD_INPUT, "missing.pcx: no such file"),
            (["convert", "three.dcx", "out.png", "--page", "5"], BAD_INPUT,
             "three.dcx: page 5: no such page (the file has 3 pages)"),
            (["extract", "three.dcx", "-o", "out", "--pages", "2-4"], BAD_INPUT, "three.dcx: page 4: no such page"),
            (["convert", "version.pcx", "out.png"], BAD_INPUT, "version.pcx: page 1: PCX version 9 is not supported"),
            (["convert", "past.dcx", "out.png"], BAD_INPUT, "past.dcx: page 1: starts at offset 4100, past the end"),
            (["convert", "narrow.pcx", "out.png"], BAD_INPUT,
             "narrow.pcx: page 1: the header's line length (2 bytes) is too short for 30000 pixels"),
            (["convert", "layout.pcx", "out.png"], BAD_INPUT, "layout.pcx: page 1: the header gives no pixel layout"),
            (["convert", "foreign.dcx", "out.png", "--page", "2"], BAD_INPUT,
             "foreign.dcx: page 2: not a PCX page (its first byte is 0xFF, a PCX page starts with 0x0A)"),
            (["convert", "empty.pcx", "out.png"], BAD_INPUT, "empty.pcx: page 1: the page holds no pixels (its window is 0 x 3)"),
            (["convert", "colour.pcx", "out.pbm"], BAD_OUTPUT, "out.pbm: a PBM file holds only black and white"),
            (["convert", "good.pcx", "out.gif"], USAGE, "cannot tell the output format"),
            (["convert", "good.pcx", "out.pcx", "--depth", "3"], USAGE, "--depth wants 1, 4, 8 or 24"),
            (["convert", "good.pcx", "out.png", "--page", "0"], USAGE, "--page wants a whole number"),
            (["convert", "good.pcx", "good.pcx"], USAGE, "is the input file"),
            (["convert", "good.pcx"], USAGE, "convert needs IN and OUT"),
            (["frobnicate"], USAGE, "unknown command"),
            (["convert", "good.pcx", "out.png", "--bogus"], USAGE, "unknown option --bogus"),
            (["convert", "good.pcx", "no/such/folder/out.png"], BAD_OUTPUT, "no/such/folder/out.png: cannot create"),
        ]
        before = self.files()
        for args, code, message in cases:
            with self.subTest(" ".join(args)):
                result = self.pcx(*args, code=code)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                # No output, and no temporary file, is left behind.
                self.assertEqual(self.files(), before)

    def test_module_override(self):
        result = self.pcx("convert", "a.pcx", "b.png", code=NO_MODULE, env={"PCX_FILTER_MODULE": self.path("none.so")})
        self.assertIn("cannot load the filter module", result.stderr)
        self.write("fake.so", b"not a library")
        result = self.pcx("--module", "fake.so", "info", "a.pcx", code=NO_MODULE)
        self.assertIn(self.path("fake.so"), result.stderr)


class Save(PcxTestCase):
    """Pictures to PCX and back: the depth chosen, and the pixels kept."""

    def saved(self, name, *options):
        """Saves picture file `name` as a PCX file and loads that back: its
        depth, its picture and what the save said on standard error."""
        pcx, back = name + ".pcx", name + ".back.png"
        for old in (pcx, back):
            if os.path.exists(self.path(old)):
                os.remove(self.path(old))
        result = self.pcx("convert", name, pcx, *options)
        depth = self.info(pcx)["pages"][0]["depth"]
        self.pcx("convert", pcx, back)
        return depth, im.read_png(self.read(back))[0], result.stderr

    def test_round_trips_at_the_default_depth(self):
        # Two colours other than black and white take 8 bits: most readers
        # show a 1-bit page in black and white whatever its colour map says.
        bw = [[(255, 255, 255) if (x + y) % 3 else (0, 0, 0) for x in range(23)] for y in range(13)]
        ones = [[(0, 0, 0), (1, 2, 3)] * 4] * 3
        cases = [("bw", bw, 1), ("two", picture_of(2, 23, 13), 8), ("ones", ones, 8), ("three", picture_of(3, 23, 13), 4),
                 ("sixteen", picture_of(16, 23, 13), 4), ("seventeen", picture_of(17, 23, 13), 8),
                 ("full", picture_of(256, 23, 13), 8), ("more", picture_of(257, 23, 13), 24)]
        for name, picture, depth in cases:
            with self.subTest(name):
                self.write(name + ".png", im.make_png(picture))
                self.assertEqual(self.saved(name + ".png")[:2], (depth, picture))

    def test_every_depth_that_holds_the_colours(self):
        picture = picture_of(2, 17, 5)
        self.write("in.png", im.make_png(picture))
        for depth in ("1", "4", "8", "24"):
            with self.subTest(depth=depth):
                saved, back, stderr = self.saved("in.png", "--depth", depth)
                self.assertEqual((saved, back), (int(depth), picture))
                # The page holds its colours, but few readers would show them.
                self.assertEqual("most readers ignore" in stderr, depth == "1", stderr)

    def test_input_formats(self):
        bw = [[(255, 255, 255) if (x * y) % 3 else (0, 0, 0) for x in range(19)] for y in range(5)]
        grey = [[((x * 40 + y) % 256,) * 3 for x in range(9)] for y in range(4)]
        palette = colours(5)
        indexed = [[(x + y) % 5 for x in range(10)] for y in range(3)]
        cases = [
            ("p1.pbm", im.make_pnm(bw, "P1"), bw, 1),
            ("p4.pbm", im.make_pnm(bw, "P4"), bw, 1),
            ("p2.pgm", im.make_pnm(grey, "P2"), grey, 8),
            ("p5.pgm", im.make_pnm(grey, "P5"), grey, 8),
            ("p3.ppm", im.make_pnm(photo(20, 15), "P3"), photo(20, 15), 24),
            ("p6.ppm", im.make_pnm(photo(20, 15), "P6"), photo(20, 15), 24),
            ("wide.ppm", im.make_pnm(photo(20, 15), "P6-16"), photo(20, 15), 24),
            ("p7.pam", im.make_pnm(photo(6, 4), "P7"), photo(6, 4), 8),
            ("grey.png", im.make_png([[p[0] for p in row] for row in grey], colour_type=0), grey, 8),
            ("bits.png", im.make_png([[p[0] // 255 for p in row] for row in bw], colour_type=0, bit_depth=1), bw, 1),
            ("palette.png", im.make_png(indexed, colour_type=3, palette=palette),
             [[palette[i] for i in row] for row in indexed], 4),
            ("wide.png", im.make_png(photo(20, 15), bit_depth=16), photo(20, 15), 24),
            ("interlaced.png", im.make_png(photo(20, 15), interlace=True), photo(20, 15), 24),
            ("interlaced-grey.png", im.make_png([[p[0] for p in row] for row in grey], colour_type=0, interlace=True),
             grey, 8),
        ]
        for name, data, expected, depth in cases:
            with self.subTest(name):
                self.write(name, data)
                self.assertEqual(self.saved(name)[:2], (depth, expected))

    def test_reduced_colours(self):
        self.write("photo.png", im.make_png(photo()))
        for depth, most in (("1", 2), ("4", 16), ("8", 256)):
            with self.subTest(depth=depth):
                result = self.pcx("convert", "photo.png", f"out{depth}.pcx", "--depth", depth)
                self.assertIn("colours reduced", result.stderr)
                self.pcx("convert", f"out{depth}.pcx", f"back{depth}.ppm")
                back = im.read_image(self.path(f"back{depth}.ppm"))
                used = {px for row in back for px in row}
                self.assertLessEqual(len(used), most)
                if depth == "1":
                    self.assertEqual(used, {(0, 0, 0), (255, 255, 255)})
                else:
                    # The palette follows the picture: every pixel lies near its colour.
                    error = max(abs(a - b) for r1, r2 in zip(photo(), back) for p, q in zip(r1, r2) for a, b in zip(p, q))
                    self.assertLess(error, 100 if depth == "4" else 40)

    def test_transparency_is_dropped_with_a_warning_where_there_is_some(self):
        picture = photo(9, 5)
        grey = [[(x * 20,) * 3 for x in range(9)] for y in range(5)]
        indexed = [[(x + y) % 4 for x in range(9)] for y in range(5)]
        palette = colours(5)

        def pam(alpha):
            return (b"P7\nWIDTH 9\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                    bytes(v for y, row in enumerate(picture) for x, px in enumerate(row) for v in (*px, alpha(x, y))))

        one_clear = lambda x, y: 0 if (x, y) == (8, 4) else 255  # noqa: E731
        cases = [
            # name, file, the picture as saved, whether some pixel is transparent
            ("half.png", im.make_png(picture, colour_type=6, alpha=128), picture, True),
            ("opaque.png", im.make_png(picture, colour_type=6, alpha=255), picture, False),
            ("one.png", im.make_png(picture, colour_type=6, alpha=one_clear), picture, True),
            ("interlaced.png", im.make_png(picture, colour_type=6, alpha=one_clear, interlace=True), picture, True),
            # tRNS makes entry 4 clear, which no pixel uses; then entry 0, which some do.
            ("unused.png", im.make_png(indexed, 3, palette, transparency=bytes([255] * 4 + [0])),
             [[palette[i] for i in row] for row in indexed], False),
            ("used.png", im.make_png(indexed, 3, palette, transparency=bytes([0])),
             [[palette[i] for i in row] for row in indexed], True),
            ("key.png", im.make_png([[p[0] for p in row] for row in grey], 0, transparency=struct.pack(">H", 200)),
             grey, False),
            ("keyed.png", im.make_png([[p[0] for p in row] for row in grey], 0, transparency=struct.pack(">H", 40)),
             grey, True),
            ("opaque.pam", pam(lambda x, y: 255), picture, False),
            ("clear.pam", pam(one_clear), picture, True),
        ]
        for name, data, expected, transparent in cases:
            with self.subTest(name):
                self.write(name, data)
                _, back, stderr = self.saved(name)
                self.assertEqual(back, expected)
                self.assertEqual("transparency is dropped" in stderr, transparent, stderr)

    def test_refused_pictures(self):
        self.write("short.ppm", im.make_pnm(photo(8, 8), "P6")[:-10])
        self.write("badmax.ppm", b"P6\n2 2\n0\n" + bytes(12))
        self.write("huge.pgm", b"P5\n99999999 1\n255\n")
        self.write("big.pgm", b"P5\n40000 1\n255\n" + bytes(40000))
        self.write("broken.png", im.make_png(photo(8, 8))[:60])
        # Claims 30000 x 30000 interlaced pixels in a few bytes: refused before
        # anything is allocated for the image.
        claim = struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 1)
        self.write("claims.png", b"\x89PNG\r\n\x1a\n" + im._chunk(b"IHDR", claim) +
                   im._chunk(b"IDAT", zlib.compress(bytes(10))) + im._chunk(b"IEND", b""))

        def interlaced(width, height, bit_depth, file_bytes):
            """An interlaced grey PNG of the size it claims, long enough for it,
            whose image data are not even deflate: decoding it would fail."""
            claim = struct.pack(">IIBBBBB", width, height, bit_depth, 0, 0, 0, 1)
            data = (b"\x89PNG\r\n\x1a\n" + im._chunk(b"IHDR", claim) + im._chunk(b"IDAT", b"not deflate") +
                    im._chunk(b"IEND", b""))
            return data.ljust(file_bytes, b"\0")

        # 1 GiB of greys, refused before anything is decoded or allocated.
        self.write("bomb.png", interlaced(1 << 20, 1024, 8, 1 << 20))
        # 128 MiB, but wider than any page: refused before it is decoded.
        self.write("wide.png", interlaced(1 << 20, 1024, 1, 200_000))
        cases = [
            ("short.ppm", BAD_INPUT, "short.ppm: the pixel data is cut short"),
            ("badmax.ppm", BAD_INPUT, "badmax.ppm: the maxval must be at least 1"),
            ("huge.pgm", BAD_INPUT, "huge.pgm: the width is too large"),
            ("big.pgm", BAD_OUTPUT, "out.pcx: the image is 40000 x 1; a 1-bit PCX page holds at most 32768 x 32768"),
            ("broken.png", BAD_INPUT, "broken.png: not a valid PNG file"),
            ("claims.png", BAD_INPUT, "claims.png: not a valid PNG file: the image data is too short for its size"),
            ("bomb.png", BAD_INPUT, "bomb.png: an interlaced PNG is read whole, and this one (1048576 x 1024) would "
                                    "take 1024 MiB, more than the 256 MiB allowed"),
            ("wide.png", BAD_OUTPUT, "out.pcx: the image is 1048576 x 1024; a 1-bit PCX page holds at most 32768 x"),
        ]
        before = self.files()
        for name, code, message in cases:
            with self.subTest(name):
                result = self.pcx("convert", name, "out.pcx", code=code)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.files(), before)

    def test_a_full_disk_is_a_failure(self):
        # The kernel gathers writes; a failure that shows only when the file
        # is closed must still fail the save and leave no output behind.
        self.write("noise.ppm", b"P6\n100 100\n255\n" + os.urandom(100 * 100 * 3))
        book = im.make_dcx([im.make_pcx(photo(3, 3), 24)])
        self.write("book.dcx", book)
        limit = len(book) + 2000

        def small_files():
            import resource
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for args in (["convert", "noise.ppm", "out.pcx"], ["convert", "noise.ppm", "new.dcx"],
                     ["append", "book.dcx", "noise.ppm"]):
            with self.subTest(" ".join(args)):
                result = subprocess.run([PCX, *args], capture_output=True, text=True, cwd=self.dir,
                                        preexec_fn=small_files)
                self.assertEqual(result.returncode, BAD_OUTPUT, result.stderr)
                self.assertIn("writing failed (the disk may be full", result.stderr)
                self.assertEqual(self.files(), ["book.dcx", "noise.ppm"])
                self.assertEqual(self.read("book.dcx"), book)


class Dcx(PcxTestCase):
    """Building DCX files page by page, and taking them apart."""

    def pictures(self):
        bw = [[(255, 255, 255) if (x // 3 + y) % 2 else (0, 0, 0) for x in range(30)] for y in range(10)]
        return [bw, picture_of(100, 20, 9), photo(25, 12)]

    def test_append_pages_extract(self):
        names = []
        for k, picture in enumerate(self.pictures()):
            names.append(self.write(f"page{k}.png", im.make_png(picture)))
        self.pcx("append", "book.dcx", *names[:2])
        # convert writes new files only; adding a page is append's work.
        refused = self.pcx("convert", names[2], "book.dcx", code=BAD_OUTPUT)
        self.assertIn(f"book.dcx: already exists; 'pcx append book.dcx {names[2]}' adds the page", refused.stderr)
        self.pcx("append", "book.dcx", names[2])
        data = self.read("book.dcx")
        offsets = im.dcx_offsets(data)
        self.assertEqual(offsets[0], 4100)
        self.assertEqual(len(offsets), 3)

        [table] = json.loads(self.pcx("pages", "book.dcx", "--json").stdout)["files"]
        self.assertEqual([p["offset"] for p in table["pages"]], offsets)
        self.assertEqual(sum(p["size"] for p in table["pages"]), len(data) - 4100)
        text = self.pcx("pages", "book.dcx").stdout
        self.assertIn("3 pages", text)
        self.assertEqual([p["depth"] for p in self.info("book.dcx")["pages"]], [1, 8, 24])
        self.assertIn("page 3: 25 x 12, 24 bits (3 planes x 8 bits)", self.pcx("info", "book.dcx").stdout)

        result = self.pcx("extract", "book.dcx", "-o", "pages")
        self.assertIn("converted 3 of 3 pages", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("pages"))), ["book-1.png", "book-2.png", "book-3.png"])
        for k, picture in enumerate(self.pictures()):
            self.assertEqual(im.read_png(self.read(f"pages/book-{k + 1}.png"))[0], picture)
        self.pcx("extract", "book.dcx", "-o", "some", "--pages", "3,1", "--format", "pnm")
        self.assertEqual(sorted(os.listdir(self.path("some"))), ["book-1.pbm", "book-3.ppm"])

    def test_info_lists_refused_pages(self):
        good = im.make_pcx(photo(16, 16), 24)
        self.write("mixed.dcx", im.make_dcx([good, good[:140]]))
        result = self.pcx("info", "mixed.dcx", code=BAD_INPUT)
        self.assertIn("page 1: 16 x 16, 24 bits", result.stdout)
        self.assertIn("page 2: refused: the image data ends in row 1 of 16: the file is truncated", result.stdout)
        pages = json.loads(self.pcx("info", "--json", "mixed.dcx", code=BAD_INPUT).stdout)["files"][0]["pages"]
        self.assertEqual(pages[0]["width"], 16)
        self.assertEqual(pages[1]["error"]["kind"], "refused")
        self.assertIn("the file is truncated", pages[1]["error"]["message"])

    def test_a_file_that_cannot_be_written_is_said_to_be_left_alone(self):
        page = im.make_pcx(photo(5, 4), 24)
        self.write("book.dcx", im.make_dcx([page]))
        # The first page right after a short directory: the pages must move.
        self.write("tight.dcx", struct.pack("<III", im.DCX_MAGIC, 12, 0) + page)
        self.write("in.ppm", im.make_pnm(photo(3, 3), "P6"))
        command = [PCX]
        if os.geteuid() == 0:
            # Permissions do not hold back root.
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is not installed")
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PCX]
            os.chmod(self.dir, 0o755)
            if subprocess.run([*command, "--version"], capture_output=True).returncode != 0:
                self.skipTest("pcx cannot run as another user from where it is built")
        for dcx in ("book.dcx", "tight.dcx"):
            with self.subTest(dcx):
                before = self.read(dcx)
                os.chmod(self.path(dcx), 0o444)
                result = subprocess.run([*command, "append", dcx, "in.ppm"], capture_output=True, text=True,
                                        cwd=self.dir)
                self.assertEqual(result.returncode, BAD_OUTPUT, result.stderr)
                self.assertIn(f"{dcx}: cannot be opened for writing (Permission denied), so it is left as it was",
                              result.stderr)
                self.assertNotIn("restored", result.stderr)
                self.assertEqual(self.read(dcx), before)

    def test_a_link_is_extended_through(self):
        page = im.make_pcx(photo(5, 4), 24)
        # The first page right after a short directory: the pages must move.
        self.write("tight.dcx", struct.pack("<III", 0x3ADE68B1, 12, 0) + page)
        os.symlink("tight.dcx", self.path("link.dcx"))
        self.write("more.png", im.make_png(photo(6, 3)))
        self.pcx("append", "link.dcx", "more.png")
        self.assertTrue(os.path.islink(self.path("link.dcx")))
        self.assertEqual(im.dcx_offsets(self.read("tight.dcx")), [4100, 4100 + len(page)])

    def test_pages_move_between_files(self):
        self.write("three.dcx", im.make_dcx([im.make_pcx(picture_of(100 + k, 11, 6), 24) for k in range(3)]))
        self.pcx("convert", "three.dcx", "two.pcx", "--page", "2", "--depth", "24")
        self.assertEqual(self.info("two.pcx")["pages"][0]["depth"], 24)
        self.pcx("append", "three.dcx", "two.pcx", "three.dcx", "--page", "1")
        self.pcx("extract", "three.dcx", "-o", "all", "--pages", "4,5", "--format", "pnm")
        self.assertEqual(im.read_image(self.path("all/three-4.ppm")), picture_of(101, 11, 6))
        self.assertEqual(im.read_image(self.path("all/three-5.ppm")), picture_of(100, 11, 6))

    def test_plain_pcx_becomes_page_one(self):
        first = im.make_pcx(photo(9, 4), 24)
        self.write("grow.dcx", first)
        self.write("next.ppm", im.make_pnm(photo(5, 5), "P6"))
        self.pcx("append", "grow.dcx", "next.ppm")
        data = self.read("grow.dcx")
        self.assertEqual(im.dcx_offsets(data), [4100, 4100 + len(first)])
        self.assertEqual(data[4100:4100 + len(first)], first)
        self.pcx("convert", "grow.dcx", "two.ppm", "--page", "2")
        self.assertEqual(im.read_image(self.path("two.ppm")), photo(5, 5))

    def test_refused_appends_leave_the_file_alone(self):
        page = im.make_pcx(photo(2, 2), 24)
        full = struct.pack("<I", im.DCX_MAGIC) + struct.pack("<I", 4100) * 1023 + b"\0" * 4 + page
        self.write("full.dcx", full)
        self.write("notes.dcx", b"my notes, not a picture\n")
        self.write("short.dcx", im.make_dcx([page, page]))
        self.write("in.ppm", im.make_pnm(photo(3, 3), "P6"))
        self.write("cut.ppm", im.make_pnm(photo(3, 3), "P6")[:-5])
        cases = [
            ("full.dcx", "in.ppm", BAD_OUTPUT, "full.dcx: already holds 1023 pages"),
            ("notes.dcx", "in.ppm", BAD_OUTPUT, "notes.dcx: exists and is not a PCX or DCX file"),
            ("short.dcx", "cut.ppm", BAD_INPUT, "cut.ppm: the pixel data is cut short"),
        ]
        for dcx, image, code, message in cases:
            with self.subTest(dcx):
                before = self.read(dcx)
                result = self.pcx("append", dcx, image, code=code)
                self.assertIn(message, result.stderr)
                self.assertIn("appended 0 of 1 images", result.stderr)
                self.assertEqual(self.read(dcx), before)


class Clobber(PcxTestCase):
    """convert writes new files: what is already there stays unless --force
    replaces it, and adding pages is append's work."""

    def setUp(self):
        super().setUp()
        self.write("photo.png", im.make_png(photo(6, 4)))
        self.write("scan.pcx", im.make_pcx(photo(5, 3), 24))
        self.book = im.make_dcx([im.make_pcx(picture_of(50 + k, 4, 3), 24) for k in range(3)])
        self.write("book.dcx", self.book)

    def test_an_existing_output_is_kept_unless_forced(self):
        cases = [
            # args, the output they name, what the refusal says
            (["convert", "scan.pcx", "out.png"], "out.png", "out.png: already exists; --force replaces it"),
            (["convert", "photo.png", "out.pcx"], "out.pcx", "out.pcx: already exists; --force replaces it"),
            (["convert", "scan.pcx", "out.pnm"], "out.pnm", "out.pnm: already exists; --force replaces it"),
            (["convert", "photo.png", "mine.dcx"], "mine.dcx",
             "mine.dcx: already exists; 'pcx append mine.dcx photo.png' adds the page to it, and --force replaces it"),
        ]
        for args, output, message in cases:
            with self.subTest(output):
                self.write(output, self.book)
                os.chmod(self.path(output), 0o640)
                before = self.files()
                result = self.pcx(*args, code=BAD_OUTPUT)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.read(output), self.book)
                self.assertEqual(self.files(), before)

                self.pcx(*args, "--force")
                self.assertEqual(self.files(), before)
                self.assertNotEqual(self.read(output), self.book)
                self.assertEqual(os.stat(self.path(output)).st_mode & 0o777, 0o640)
                if output.endswith(".dcx"):
                    self.assertEqual(len(self.info(output)["pages"]), 1)

    def test_force_replaces_a_link_not_its_target(self):
        # The target is another user's where the tests may give it away.
        owner = pwd.getpwnam("nobody").pw_uid if os.geteuid() == 0 else os.geteuid()
        cases = [("photo.png", "out.pcx"), ("photo.png", "out.dcx"), ("scan.pcx", "out.png"), ("book.dcx", "out.pdf")]
        for mask in (0o022, 0o077):
            for source, output in cases:
                with self.subTest(output=output, umask=oct(mask)):
                    target = self.write("target" + os.path.splitext(output)[1], self.book)
                    os.chown(target, owner, -1)
                    os.chmod(target, 0o604)
                    os.symlink(os.path.basename(target), self.path(output))
                    subprocess.run([PCX, "convert", source, output, "--force"], check=True, cwd=self.dir,
                                   capture_output=True, preexec_fn=lambda mask=mask: os.umask(mask))
                    made = os.lstat(self.path(output))
                    self.assertTrue(stat.S_ISREG(made.st_mode))
                    self.assertEqual((made.st_uid, stat.S_IMODE(made.st_mode)), (os.geteuid(), 0o666 & ~mask))
                    self.assertEqual(self.read(os.path.basename(target)), self.book)
                    self.assertEqual((os.stat(target).st_uid, stat.S_IMODE(os.stat(target).st_mode)), (owner, 0o604))
                    os.remove(self.path(output))

    def test_a_dcx_file_is_never_extended_by_convert(self):
        # Two DCX files named as IN OUT: the second is not given a page.
        self.write("other.dcx", self.book)
        result = self.pcx("convert", "book.dcx", "other.dcx", code=BAD_OUTPUT)
        self.assertIn("'pcx append other.dcx book.dcx' adds the page to it", result.stderr)
        self.assertEqual(self.read("other.dcx"), self.book)
        self.assertIn("is the input file", self.pcx("convert", "book.dcx", "book.dcx", "--force", code=USAGE).stderr)

    def test_only_one_page_of_a_multi_page_input_is_said(self):
        cases = [
            (["convert", "book.dcx", "first.png"], True),
            (["convert", "book.dcx", "first.pcx"], True),
            (["convert", "book.dcx", "second.png", "--page", "2"], False),
            (["convert", "scan.pcx", "scan.png"], False),
        ]
        for args, said in cases:
            with self.subTest(" ".join(args)):
                result = self.pcx(*args)
                self.assertEqual("book.dcx: holds 3 pages, and only page 1 was written" in result.stderr, said,
                                 result.stderr)
        self.assertEqual(im.read_png(self.read("first.png"))[0], picture_of(50, 4, 3))

    def test_names_as_long_as_the_folder_allows(self):
        for name in ("n" * 251 + ".png", "p" * 251 + ".pcx"):
            with self.subTest(len(name)):
                self.pcx("convert", "scan.pcx" if name.endswith(".png") else "photo.png", name)
                self.assertIn(name, self.files())
        self.assertFalse([name for name in self.files() if name.startswith(".")])

    def test_a_replaced_file_is_synced_before_the_rename_and_its_folder_after(self):
        def events(*args):
            """The syncs and renames of a run, with the temporary file and
            the test folder named as such."""
            def name(path):
                if os.path.realpath(os.path.join(self.dir, path)) == os.path.realpath(self.dir):
                    return "folder"
                base = os.path.basename(path)
                if re.search(r"\.pcx-draft-\w{6}$", base):
                    return "journal draft"
                if re.search(r"\.pcx-journal-\w{6}$", base):
                    return "journal"
                return "temporary" if base.startswith(".pcx-") or ".pcx-copy-" in base else base
            found = []
            for line in self.calls_of("fsync,fdatasync,rename,renameat,renameat2", *args):
                if sync := re.search(r"\bf(?:data)?sync\(\d+<([^>]*)>\)\s+= 0", line):
                    found.append(("sync", name(sync.group(1))))
                elif re.search(r"\brename(?:at2?)?\(.*\)\s+= 0", line):
                    found.append(("rename", *[name(p) for p in re.findall(r'"([^"]*)"', line)]))
            return found

        self.write("old.pcx", b"old")
        cases = [
            (["convert", "photo.png", "new.pcx"], [("rename", "temporary", "new.pcx")]),
            (["convert", "photo.png", "old.pcx", "--force"],
             [("sync", "temporary"), ("rename", "temporary", "old.pcx"), ("sync", "folder")]),
            # In place: the journal lasts before the file is touched, the new
            # directory before its page, the page before the journal goes.
            (["append", "book.dcx", "photo.png"],
             [("sync", "journal draft"), ("rename", "journal draft", "journal"), ("sync", "folder"),
              ("sync", "book.dcx"), ("sync", "book.dcx"), ("sync", "folder")]),
            # On a copy, which replaces the file.
            (["append", "scan.pcx", "photo.png"],
             [("sync", "temporary"), ("rename", "temporary", "scan.pcx"), ("sync", "folder")]),
        ]
        for args, expected in cases:
            with self.subTest(" ".join(args)):
                self.assertEqual(events(*args), expected)

    def test_control_bytes_in_names_are_escaped(self):
        self.write("new\nline.pcx", self.read("scan.pcx"))
        cases = [
            (["convert", "\x1b[2Jgone.png", "out.pcx"], BAD_INPUT, "stderr", "\\x1b[2Jgone.png: no such file"),
            (["convert", "new\nline.pcx", "scan.pcx"], BAD_OUTPUT, "stderr", "scan.pcx: already exists"),
            (["info", "new\nline.pcx"], 0, "stdout", "new\\x0aline.pcx: PCX, 1 page"),
            (["pages", "new\nline.pcx"], 0, "stdout", "new\\x0aline.pcx: PCX, 1 page"),
            (["convert", "photo.png", "\x07bell.gif"], USAGE, "stderr", "\\x07bell.gif: cannot tell"),
        ]
        for args, code, stream, message in cases:
            with self.subTest(message):
                text = getattr(self.pcx(*args, code=code), stream)
                self.assertIn(message, text)
                self.assertFalse(re.search("[\x00-\x09\x0b-\x1f\x7f]", text), repr(text))
                if stream == "stderr":
                    self.assertEqual(text.count("\n"), 1, repr(text))


class Batch(PcxTestCase):
    def test_parallel_batch_equals_one_by_one(self):
        inputs = []
        for k in range(12):
            picture = picture_of(2 + k * 23, 31 + k, 9 + k % 4)
            inputs.append(self.write(f"in{k:02}.png", im.make_png(picture)))
        result = self.pcx("convert", *inputs, "-o", "many", "-j", "4")
        self.assertIn("converted 12 of 12 files", result.stderr)
        self.pcx("convert", *[self.path(f"many/in{k:02}.pcx") for k in range(12)], "-o", "back", "-j", "3")
        for k in range(12):
            self.pcx("convert", inputs[k], f"one{k:02}.pcx")
            self.assertEqual(self.read(f"many/in{k:02}.pcx"), self.read(f"one{k:02}.pcx"))
            self.pcx("convert", f"one{k:02}.pcx", f"one{k:02}.png")
            self.assertEqual(hashlib.sha256(self.read(f"back/in{k:02}.png")).digest(),
                             hashlib.sha256(self.read(f"one{k:02}.png")).digest())

    def test_failures_are_counted_and_the_rest_converted(self):
        self.write("a.png", im.make_png(photo(4, 4)))
        self.write("b.png", b"\x89PNG\r\n\x1a\n broken")
        self.write("c.ppm", im.make_pnm(photo(4, 4), "P6"))
        result = self.pcx("convert", "a.png", "b.png", "gone.png", "c.ppm", "-o", "out", code=BAD_INPUT)
        self.assertIn("b.png: not a valid PNG file", result.stderr)
        self.assertIn("gone.png: no such file", result.stderr)
        self.assertIn("converted 2 of 4 files", result.stderr)
        self.assertIn("2 failed", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.pcx", "c.pcx"])

    def test_names_that_collide_are_refused_before_any_work(self):
        os.makedirs(self.path("x"))
        self.write("a.png", im.make_png(photo(4, 4)))
        self.write("x/a.png", im.make_png(photo(4, 4)))
        result = self.pcx("convert", "a.png", "x/a.png", "-o", "out", code=USAGE)
        self.assertIn("would both be written", result.stderr)
        self.assertFalse(os.path.exists(self.path("out/a.pcx")))


    def test_outputs_collide_only_by_their_real_names(self):
        os.makedirs(self.path("x"))
        self.write("scan.pcx", im.make_pcx(photo(5, 3), 24))
        self.write("scan.png", im.make_png(photo(4, 4)))
        self.write("x/scan.dcx", im.make_dcx([im.make_pcx(photo(5, 3), 24)]))
        result = self.pcx("convert", "scan.pcx", "scan.png", "-o", "out")
        self.assertIn("converted 2 of 2 files", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["scan.pcx", "scan.png"])
        result = self.pcx("convert", "scan.pcx", "x/scan.dcx", "-o", "again", code=USAGE)
        self.assertIn("x/scan.dcx and scan.pcx would both be written to again/scan.png", result.stderr)
        # A .pnm output may take any of three names.
        result = self.pcx("convert", "scan.pcx", "x/scan.dcx", "-o", "again", "--format", "pnm", code=USAGE)
        self.assertIn("would both be written to again/scan.pnm", result.stderr)
        self.assertFalse(os.path.exists(self.path("again/scan.png")))

    def test_existing_outputs_are_kept_unless_forced(self):
        self.write("a.png", im.make_png(photo(4, 4)))
        self.write("b.png", im.make_png(photo(5, 4)))
        self.write("c.pcx", im.make_pcx(photo(5, 3), 24))
        os.makedirs(self.path("out"))
        self.write("out/a.pcx", b"mine")
        self.write("out/c.ppm", b"mine too")
        result = self.pcx("convert", "a.png", "b.png", "-o", "out", code=BAD_OUTPUT)
        self.assertIn("out/a.pcx: already exists; --force replaces it", result.stderr)
        self.assertIn("converted 1 of 2 files in", result.stderr)
        self.assertEqual(self.read("out/a.pcx"), b"mine")
        result = self.pcx("convert", "c.pcx", "-o", "out", "--format", "pnm", code=BAD_OUTPUT)
        self.assertIn("out/c.ppm: already exists, and is left as it is", result.stderr)
        self.assertEqual(self.read("out/c.ppm"), b"mine too")
        self.pcx("convert", "a.png", "b.png", "c.pcx", "-o", "out", "--force")
        self.pcx("convert", "c.pcx", "-o", "out", "--format", "pnm", "--force")
        self.assertEqual(self.info("out/a.pcx")["pages"][0]["width"], 4)
        self.assertEqual(im.read_image(self.path("out/c.ppm")), photo(5, 3))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.pcx", "b.pcx", "c.png", "c.ppm"])


class Interrupt(PcxTestCase):
    """Ctrl-C in the middle of a save leaves no temporary file and puts a DCX
    file being extended back as it was, and says how much was done."""

    def interrupt_when(self, args, started):
        process = subprocess.Popen([PCX, *args], cwd=self.dir, stderr=subprocess.PIPE, text=True)
        for _ in range(5000):
            if started() or process.poll() is not None:
                break
            time.sleep(0.001)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate()
        self.assertEqual(process.returncode, 128 + signal.SIGINT, "pcx ended before it was interrupted")
        return stderr

    def interrupt_traced(self, command, env, started):
        """Runs `command` (pcx under strace) and interrupts pcx once
        `started()`; strace's exit code and what pcx said."""
        tracer = subprocess.Popen(command, cwd=self.dir, stderr=subprocess.PIPE, text=True, env=env)
        for _ in range(10000):
            if tracer.poll() is not None or started():
                break
            time.sleep(0.001)
        with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as listed:
            children = listed.read().split()
        self.assertEqual(len(children), 1, "pcx ended before it could be interrupted")
        os.kill(int(children[0]), signal.SIGINT)
        _, stderr = tracer.communicate()
        return tracer.returncode, stderr

    def wait_until_interrupts_are_handled(self, process):
        """Before main() a signal ends the process as for any program."""
        for _ in range(5000):
            try:
                with open(f"/proc/{process.pid}/status") as status:
                    blocked = int(re.search(r"^SigBlk:\s*([0-9a-f]+)", status.read(), re.M).group(1), 16)
                if blocked & (1 << (signal.SIGINT - 1)):
                    return
            except (OSError, AttributeError):
                pass
            time.sleep(0.0002)

    def test_interrupted_saves_leave_nothing(self):
        noise = os.urandom(3000 * 3000 * 3)
        self.write("big.ppm", b"P6\n3000 3000\n255\n" + noise)
        said = self.interrupt_when(["convert", "big.ppm", "big.pcx"],
                                   lambda: any(name.startswith(".pcx-") for name in os.listdir(self.dir)))
        self.assertEqual(self.files(), ["big.ppm"])
        self.assertIn("pcx: interrupted: converted 0 of 1 files; the unfinished work was undone", said)

        book = im.make_dcx([im.make_pcx(photo(3, 3), 24)])
        self.write("book.dcx", book)
        said = self.interrupt_when(["append", "book.dcx", "big.ppm"],
                                   lambda: os.path.getsize(self.path("book.dcx")) > len(book))
        self.assertEqual(self.read("book.dcx"), book)
        self.assertIn("pcx: interrupted: appended 0 of 1 images to book.dcx; the unfinished work was undone", said)

    def test_an_interrupt_while_the_output_is_written_behind_leaves_nothing(self):
        # Every write is slowed, so that the signal comes while the thread
        # that writes the PPM's later buffers is at work.
        self.write("big.pcx", im.make_pcx(photo(400, 700), 24))
        command, env = self.under_strace("-o", os.devnull, "-e", "trace=write", "-e", "inject=write:delay_exit=50000")
        written = lambda: [os.path.getsize(self.path(name)) for name in os.listdir(self.dir) if name.startswith(".pcx-")]
        code, stderr = self.interrupt_traced([*command, "convert", "big.pcx", "big.ppm"], env,
                                             lambda: any(size > 3 * 128 * 1024 for size in written()))
        self.assertEqual(code, 128 + signal.SIGINT, stderr)
        self.assertIn("pcx: interrupted: converted 0 of 1 files; the unfinished work was undone", stderr)
        self.assertEqual(self.files(), ["big.pcx"])

    def test_an_interrupted_batch_leaves_no_temporary_file(self):
        # Workers start nothing after the signal, and every temporary file is
        # known to the undo before it exists; what is left is finished files,
        # as many as the interrupt says.
        inputs = [self.write(f"in{k:02}.ppm", b"P6\n300 200\n255\n" + os.urandom(300 * 200 * 3)) for k in range(96)]
        out = self.path("out")
        args = [PCX, "convert", *inputs, "-o", out, "-j", "16"]
        # The signals fall anywhere in a whole run, however fast this machine.
        started = time.monotonic()
        subprocess.run(args, check=True, capture_output=True)
        whole = time.monotonic() - started
        shutil.rmtree(out)
        chance = random.Random(96)
        interrupted = 0
        for round in range(20):
            process = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
            self.wait_until_interrupts_are_handled(process)
            time.sleep(chance.uniform(0, whole))
            process.send_signal(signal.SIGINT)
            _, stderr = process.communicate()
            names = os.listdir(out) if os.path.isdir(out) else []
            with self.subTest(round=round):
                self.assertEqual([name for name in names if name.startswith(".")], [], stderr)
                self.assertEqual([name for name in self.files() if name.startswith(".")], [])
                if process.returncode != 0:
                    interrupted += 1
                    self.assertEqual(process.returncode, 128 + signal.SIGINT, stderr)
                    # Before the batch has begun, there is nothing to count.
                    done = re.search(r"pcx: interrupted(?:: converted (\d+) of 96 files)?", stderr)
                    self.assertTrue(done, stderr)
                    self.assertEqual(len(names), int(done.group(1) or 0), stderr)
            if os.path.isdir(out):
                shutil.rmtree(out)
        self.assertGreaterEqual(interrupted, 5, "too few rounds were interrupted to tell")

    def test_an_interrupt_after_the_work_is_done_changes_nothing(self):
        # The rename that makes a plain PCX file a DCX file has happened when
        # the signal comes: the run has done all it was asked, and says so.
        first = im.make_pcx(photo(4, 3), 24)
        self.write("letter.pcx", first)
        self.write("reply.ppm", im.make_pnm(photo(5, 5), "P6"))
        command, env = self.under_strace("-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
                                         "-e", "inject=rename,renameat,renameat2:delay_exit=1000000")
        code, stderr = self.interrupt_traced([*command, "append", "letter.pcx", "reply.ppm"], env,
                                             lambda: self.read("letter.pcx") != first)
        self.assertEqual(code, 0, stderr)
        self.assertNotIn("interrupted", stderr)
        self.assertEqual(len(self.info("letter.pcx")["pages"]), 2)


class Opens(PcxTestCase):
    """Each input is read through one probe, whose handle the module's
    information query shares: a conversion opens its input twice (the probe,
    and the module's own load), and so does an append for each image; the DCX
    file it extends is opened by name once. A TIFF file is opened twice too,
    however many pages it holds: the probe, and one handle for all of them."""

    def opens_of(self, *args):
        """The number of times `pcx args` opens each file of the test folder."""
        opened = re.findall(r'open(?:at)?\((?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]+)"', "\n".join(self.calls_of("open,openat", *args)))
        names = set(os.listdir(self.dir))
        return {name: opened.count(name) for name in set(opened) if name in names}

    def test_each_input_is_probed_once(self):
        self.write("one.pcx", im.make_pcx(photo(6, 4), 24))
        self.write("three.dcx", im.make_dcx([im.make_pcx(picture_of(200, 5 + k, 3), 24) for k in range(3)]))
        self.write("tight.dcx", struct.pack("<III", im.DCX_MAGIC, 12, 0) + im.make_pcx(photo(5, 4), 24))
        self.write("pic.png", im.make_png(photo(7, 5)))
        self.write("pic.ppm", im.make_pnm(photo(7, 5), "P6"))
        grey = [[(x * 40 + y) % 256 for x in range(6)] for y in range(4)]
        self.write("pages.tif", tf.make_tiff([tf.page(6, 4, grey, photometric=tf.MIN_IS_BLACK)] * 50))
        cases = [
            (["convert", "one.pcx", "out.png"], {"one.pcx": 2, "out.png": 0}),
            (["convert", "three.dcx", "out.ppm", "--page", "2"], {"three.dcx": 2}),
            (["convert", "pic.png", "out.pcx"], {"pic.png": 2}),
            (["info", "three.dcx"], {"three.dcx": 1}),
            (["check", "three.dcx", "one.pcx"], {"three.dcx": 1, "one.pcx": 1}),
            (["extract", "three.dcx", "-o", "pages", "-j", "1"], {"three.dcx": 4}),
            # The file to extend is opened by name once, to lock it; its probe
            # and the module's saves reach the locked file through
            # /proc/self/fd, in place and when a copy is made of it.
            (["append", "three.dcx", "one.pcx"], {"three.dcx": 1, "one.pcx": 2}),
            (["append", "three.dcx", "pic.png", "pic.ppm"], {"three.dcx": 1, "pic.png": 2, "pic.ppm": 2}),
            (["append", "tight.dcx", "pic.ppm"], {"tight.dcx": 1, "pic.ppm": 2}),
            (["convert", "pages.tif", "pages.dcx"], {"pages.tif": 2}),
            (["convert", "pages.tif", "page.pcx", "--page", "30"], {"pages.tif": 2}),
            (["info", "pages.tif"], {"pages.tif": 2}),
            (["append", "three.dcx", "pages.tif"], {"three.dcx": 1, "pages.tif": 2}),
        ]
        for args, expected in cases:
            with self.subTest(" ".join(args)):
                opens = self.opens_of(*args)
                self.assertEqual({name: opens.get(name, 0) for name in expected}, expected)

    def test_an_append_reads_each_image_twice(self):
        # Once for its colours, which here take every row to settle, then
        # for the save; the check for damage reads on where the colours stop.
        chance = random.Random(21)
        noise = [[chance.randrange(256) for _ in range(400)] for _ in range(300)]
        self.write("noise.png", im.make_png(noise, colour_type=0))
        self.write("one.dcx", im.make_dcx([im.make_pcx(photo(6, 4), 24)]))
        size = os.path.getsize(os.path.join(self.dir, "noise.png"))
        calls = self.calls_of("read,pread64", "append", "one.dcx", "noise.png")
        read = sum(int(line.rsplit("= ", 1)[1]) for line in calls if "noise.png>" in line and "= -1" not in line)
        self.assertGreaterEqual(read, 2 * size)
        self.assertLess(read, 2 * size + 64 * 1024)

    def test_no_failed_look_up_at_start_up_but_the_module_search(self):
        # The loader finds every library at once; what may fail is its look
        # for a preload list, and the module's first place (beside pcx).
        self.write("one.pcx", im.make_pcx(photo(6, 4), 24))
        calls = self.calls_of("file", "convert", "one.pcx", "out.ppm")
        failed = [line for line in calls if "= -1 ENOENT" in line]
        beside = os.path.join(os.path.dirname(os.path.realpath(PCX)), "libpcxfilter.so")
        allowed = ['"/etc/ld.so.preload"', '"' + beside + '"', '"out.ppm"']
        unexpected = [line for line in failed if not any(name in line for name in allowed)]
        self.assertEqual(unexpected, [])


def whole_rows(coded, row_bytes):
    """Rows that run-length coded bytes hold in full, a token at a time."""
    made, at = 0, 0
    while at < len(coded):
        if coded[at] < 0xC0:
            made, at = made + 1, at + 1
        elif at + 1 < len(coded):
            made, at = made + (coded[at] & 0x3F), at + 2
        else:
            break
    return made // row_bytes


class Damage(PcxTestCase):
    """Pages whose own bytes end before their last row, or that lack their
    palette, are never converted as if sound, and pcx check names them."""

    def setUp(self):
        super().setUp()
        self.picture = photo(60, 40)
        self.page = im.make_pcx(self.picture, 24)  # rows of three 60-byte plane lines
        self.cut = self.page[:len(self.page) * 4 // 5]
        self.row = whole_rows(self.cut[128:], 180) + 1  # the row the data ends in, from 1
        indices = self.eight_indices = [[(x * 7 + y) % 256 for x in range(60)] for y in range(20)]
        self.eight = im.make_pcx(indices, 8, colours(256))
        self.greys = [[(i, i, i) for i in row] for row in indices]
        self.write("cut.pcx", self.cut)
        self.write("book.dcx", im.make_dcx([self.page, self.cut, self.page]))
        self.write("nopal.pcx", self.eight[:-769])

    def assert_filled_from(self, png, first_missing):
        """The rows before `first_missing` (from 0) are the picture's, the rest colour 0."""
        picture, _ = im.read_png(self.read(png))
        self.assertEqual(picture[:first_missing], self.picture[:first_missing])
        self.assertEqual(picture[first_missing:], [[(0, 0, 0)] * 60] * (40 - first_missing))

    def test_a_short_page_is_refused_naming_its_rows(self):
        self.assertLess(self.row, 40)
        message = f"page {{}}: the image data ends in row {self.row} of 40: the file is truncated"
        cases = [
            (["convert", "cut.pcx", "out.png"], "cut.pcx: " + message.format(1)),
            (["convert", "book.dcx", "out.png", "--page", "2"], "book.dcx: " + message.format(2)),
            (["extract", "book.dcx", "-o", "pages"], "book.dcx: " + message.format(2)),
            (["append", "new.dcx", "cut.pcx"], "cut.pcx: " + message.format(1)),
            (["append", "new.dcx", "book.dcx", "--page", "2"], "book.dcx: " + message.format(2)),
        ]
        for args, expected in cases:
            with self.subTest(" ".join(args)):
                self.assertIn(expected, self.pcx(*args, code=BAD_INPUT).stderr)
        self.assertNotIn("out.png", self.files())
        self.assertNotIn("new.dcx", self.files())
        # extract wrote the sound pages.
        self.assertEqual(sorted(os.listdir(self.path("pages"))), ["book-1.png", "book-3.png"])

    def test_kept_damaged_pages_have_their_missing_rows_in_colour_0(self):
        whole = self.row - 1
        result = self.pcx("convert", "cut.pcx", "cut.png", "--keep-damaged")
        self.assertIn(f"cut.pcx: page 1: the image data ends in row {self.row} of 40: the file is truncated; "
                      f"rows {self.row} to 40 are filled with colour 0", result.stderr)
        self.assert_filled_from("cut.png", whole)
        # In the middle of a DCX file the module would go on into the next
        # page's bytes: the tool fills the rows itself.
        self.pcx("extract", "book.dcx", "-o", "pages", "--keep-damaged")
        self.assert_filled_from("pages/book-2.png", whole)
        self.assertEqual(im.read_png(self.read("pages/book-3.png"))[0], self.picture)
        self.pcx("append", "new.dcx", "book.dcx", "--page", "2", "--keep-damaged")
        self.pcx("convert", "new.dcx", "again.png")
        self.assert_filled_from("again.png", whole)

    def test_data_ending_in_the_last_lines_padding_is_sound(self):
        # 10 pixels of 1 bit in lines of 4 bytes: 2 bytes of pixels, 2 of padding.
        rows = [bytes([0x55, 0x40, 0, 0]), bytes([0xAA, 0x80, 0, 0])]
        header = im.pcx_header(10, 2, 1, 1, 4, bytes([0, 0, 0, 255, 255, 255]))
        self.write("padded.pcx", header + rows[0] + rows[1][:2])
        self.pcx("check", "padded.pcx")
        self.pcx("convert", "padded.pcx", "padded.pbm")
        self.write("short.pcx", header + rows[0] + rows[1][:1])
        self.assertIn("ends in row 2 of 2", self.pcx("convert", "short.pcx", "short.pbm", code=BAD_INPUT).stderr)

    def test_a_missing_palette_is_shown_in_greys_with_a_warning(self):
        warning = "nopal.pcx: page 1: the 256-colour palette at the end of the page is missing: the page is shown in greys"
        self.assertIn(warning, self.pcx("convert", "nopal.pcx", "nopal.png").stderr)
        self.assertEqual(im.read_png(self.read("nopal.png"))[0], self.greys)
        self.write("nopal.dcx", im.make_dcx([self.page, self.eight[:-769]]))
        result = self.pcx("extract", "nopal.dcx", "-o", "pages")
        self.assertIn("nopal.dcx: page 2: the 256-colour palette", result.stderr)
        self.assertEqual(im.read_png(self.read("pages/nopal-2.png"))[0], self.greys)
        self.assertIn("palette is missing: shown in greys", self.pcx("info", "nopal.pcx").stdout)

    def palette_cuts(self):
        """The 256-colour page cut inside its palette block, whole, and
        without one: (name, bytes, check's damage kind, the offset it names
        from the page's start, words of its message)."""
        rows_end = len(self.eight) - 769
        # A cut whose byte 769 from the end, inside the rows, happens to be 12.
        stray = next(k for k in range(1, 768) if self.eight[rows_end + 1 + k - 769] == 12)
        cut = "the 256-colour palette block at offset {} is cut short ({} of 768 colour bytes): the file is truncated"
        return [
            ("marker", self.eight[:rows_end + 1], "palette-cut-short", rows_end, cut.format("{}", 0)),
            ("one", self.eight[:rows_end + 2], "palette-cut-short", rows_end, cut.format("{}", 1)),
            ("short", self.eight[:-1], "palette-cut-short", rows_end, cut.format("{}", 767)),
            ("stray", self.eight[:rows_end + 1 + stray], "palette-cut-short", rows_end, cut.format("{}", stray)),
            ("whole", self.eight, None, None, None),
            ("none", self.eight[:rows_end], "palette-missing", rows_end,
             "the 256-colour palette at the end of the page is missing: the page is shown in greys "
             "(nothing follows the image data, which ends at offset {})"),
        ]

    def test_a_palette_block_cut_short_is_damage_and_a_missing_one_shows_in_greys(self):
        coloured = [[colours(256)[i] for i in row] for row in self.eight_indices]
        second = 4100 + len(self.page)  # page 2's offset in the DCX file
        for name, page, kind, at, words in self.palette_cuts():
            with self.subTest(name):
                for leftover in ("out.png", "new.dcx"):
                    if os.path.exists(self.path(leftover)):
                        os.remove(self.path(leftover))
                shutil.rmtree(self.path("pages"), ignore_errors=True)
                self.write("p.pcx", page)
                self.write("book.dcx", im.make_dcx([self.page, page, self.page]))
                damaged = kind == "palette-cut-short"
                # check, and the verdict column of pages, in the PCX and inside a DCX file.
                [pcx, dcx] = json.loads(self.pcx("check", "--json", "p.pcx", "book.dcx",
                                                 code=0 if kind is None else BAD_INPUT).stdout)["files"]
                found = [(d["kind"], d.get("offset")) for d in pcx["pages"][0]["damages"]]
                self.assertEqual(found, [] if kind is None else [(kind, at)])
                found = [(d["kind"], d.get("offset")) for d in dcx["pages"][1]["damages"]]
                self.assertEqual(found, [] if kind is None else [(kind, second + at)])
                if words:
                    self.assertEqual(pcx["pages"][0]["damages"][0]["message"], words.format(at))
                    self.assertEqual(dcx["pages"][1]["damages"][0]["message"], words.format(second + at))
                [table] = json.loads(self.pcx("pages", "--json", "book.dcx").stdout)["files"]
                verdict = {None: "sound", "palette-missing": "palette missing"}.get(kind, "palette cut short")
                self.assertEqual([p["verdict"] for p in table["pages"]], ["sound", verdict, "sound"])
                info = self.pcx("info", "p.pcx", code=BAD_INPUT if damaged else 0).stdout
                if damaged:
                    self.assertIn("page 1: refused: " + words.format(at), info)
                # Refused like a cut page, unless kept in greys; a missing palette is warned of.
                refusal = "p.pcx: page 1: " + words.format(at) if words else None
                result = self.pcx("convert", "p.pcx", "out.png", code=BAD_INPUT if damaged else 0)
                if damaged:
                    self.assertIn(refusal, result.stderr)
                    self.assertNotIn("out.png", self.files())
                    self.assertIn("book.dcx: page 2: " + words.format(second + at),
                                  self.pcx("extract", "book.dcx", "-o", "pages", code=BAD_INPUT).stderr)
                    self.assertEqual(sorted(os.listdir(self.path("pages"))), ["book-1.png", "book-3.png"])
                    self.assertIn(refusal, self.pcx("append", "new.dcx", "p.pcx", code=BAD_INPUT).stderr)
                    self.assertNotIn("new.dcx", self.files())
                    result = self.pcx("convert", "p.pcx", "out.png", "--keep-damaged")
                    self.assertIn(refusal + "; the page is shown in greys", result.stderr)
                    shutil.rmtree(self.path("pages"))
                    self.pcx("extract", "book.dcx", "-o", "pages", "--keep-damaged")
                    self.pcx("append", "new.dcx", "p.pcx", "--keep-damaged")
                else:
                    if words:
                        self.assertIn(refusal, result.stderr)
                    else:
                        self.assertEqual(result.stderr, "")
                    self.pcx("extract", "book.dcx", "-o", "pages")
                    self.pcx("append", "new.dcx", "p.pcx")
                expected = coloured if kind is None else self.greys
                self.assertEqual(im.read_png(self.read("out.png"))[0], expected)
                self.assertEqual(im.read_png(self.read("pages/book-2.png"))[0], expected)
                self.pcx("convert", "new.dcx", "again.png", "--force")
                self.assertEqual(im.read_png(self.read("again.png"))[0], expected)

    def test_rows_cut_short_before_a_whole_palette_block_are_refused(self):
        # The last 5 rows' data left out and the block kept: its colours,
        # read on as coded bytes, would make up the missing rows.
        short = im.make_pcx(self.eight_indices[:15], 8, colours(256))
        page = self.eight[:128] + short[128:]
        self.write("rows.pcx", page)
        self.write("rows.dcx", im.make_dcx([self.page, page]))
        block = len(page) - 769
        message = "page {}: the image data ends in row 16 of 20: the file is truncated"
        cases = [
            (["convert", "rows.pcx", "out.png"], "rows.pcx: " + message.format(1)),
            (["extract", "rows.dcx", "-o", "pages"], "rows.dcx: " + message.format(2)),
            (["append", "new.dcx", "rows.pcx"], "rows.pcx: " + message.format(1)),
        ]
        for args, expected in cases:
            with self.subTest(args[0]):
                self.assertIn(expected, self.pcx(*args, code=BAD_INPUT).stderr)
        [found] = json.loads(self.pcx("check", "--json", "rows.pcx", code=BAD_INPUT).stdout)["files"]
        damages = [(d["kind"], d["offset"], d.get("row")) for d in found["pages"][0]["damages"]]
        self.assertEqual(damages, [("truncated", block, 16)])
        # Kept: in the block's colours, the missing rows in colour 0.
        result = self.pcx("convert", "rows.pcx", "out.png", "--keep-damaged")
        self.assertIn("rows.pcx: " + message.format(1) + "; rows 16 to 20 are filled with colour 0", result.stderr)
        self.assertNotIn("palette", result.stderr)
        coloured = [[colours(256)[i] for i in row] for row in self.eight_indices]
        self.assertEqual(im.read_png(self.read("out.png"))[0], coloured[:15] + [[(0, 0, 0)] * 60] * 5)

    def test_check_names_every_damage_with_its_place(self):
        self.write("good.pcx", self.page)
        self.pcx("check", "good.pcx", "book.dcx", code=BAD_INPUT)
        self.assertEqual(self.pcx("check", "good.pcx").stdout.splitlines(),
                         [f"good.pcx: PCX, 1 page, {len(self.page)} bytes: sound", "  page 1: sound"])
        p1, p2 = 4100, 4100 + len(self.page)
        p3 = p2 + len(self.eight) - 769
        body = self.page + self.eight[:-769] + self.cut + im.pcx_header(0, 3, 1, 8, 2) + bytes(20)
        p4 = p3 + len(self.cut)
        slots = [p1, p2, p3, p4, p1, len(body) + 4100 + 50, 8]
        directory = struct.pack("<I", im.DCX_MAGIC) + b"".join(struct.pack("<I", o) for o in slots)
        self.write("wreck.dcx", directory.ljust(4100, b"\0") + body)
        result = self.pcx("check", "wreck.dcx", code=BAD_INPUT)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], f"wreck.dcx: DCX, 7 pages, {4100 + len(body)} bytes: damaged (6 of 7 pages)")
        self.assertEqual(lines[1], "  page 1: sound")
        self.assertIn(f"  page 2: the 256-colour palette at the end of the page is missing", lines[2])
        self.assertIn(f"  page 3: the image data ends in row {self.row} of 40: the file is truncated", lines[3])
        self.assertIn("  page 4: the page holds no pixels", lines[4])
        self.assertIn(f"  page 5: starts at offset {p1}, where page 1 starts", lines[5])
        self.assertIn(f"  page 6: starts at offset {slots[5]}, past the end of the file", lines[6])
        self.assertIn("  page 7: starts at offset 8, inside the directory", lines[7])

        [report] = json.loads(self.pcx("check", "--json", "wreck.dcx", code=BAD_INPUT).stdout)["files"]
        kinds = [[(d["kind"], d.get("offset"), d.get("row")) for d in page["damages"]] for page in report["pages"]]
        self.assertEqual(kinds, [
            [],
            [("palette-missing", p3, None)],  # where its rows end: nothing follows them
            [("truncated", p4, self.row)],
            [("header-refused", p4, None)],
            [("overlapping", p1, None)],
            [("past-end", slots[5], None)],
            [("inside-directory", 8, None), ("header-refused", 8, None)],
        ])
        self.assertFalse(report["sound"])
        self.assertEqual([p["sound"] for p in report["pages"]], [True] + [False] * 6)
        self.assertTrue(json.loads(self.pcx("check", "--json", "good.pcx").stdout)["files"][0]["sound"])

        self.write("text.txt", b"hello")
        self.assertIn("text.txt: not a PCX or DCX file", self.pcx("check", "text.txt", code=BAD_INPUT).stderr)

    def test_check_finds_what_an_interrupted_append_left_beside_the_file(self):
        self.write("good.dcx", im.make_dcx([self.page]))
        self.write(".good.dcx.pcx-copy-Ab12Cd", im.make_dcx([self.page, self.page]))
        self.write(".good.dcx.pcx-journal", b"torn")
        [report] = json.loads(self.pcx("check", "--json", "good.dcx", code=BAD_INPUT).stdout)["files"]
        self.assertEqual(sorted(d["kind"] for d in report["damages"]), ["leftover-copy", "leftover-journal"])
        self.assertEqual([p["sound"] for p in report["pages"]], [True])
        text = self.pcx("check", "good.dcx", code=BAD_INPUT).stdout
        self.assertIn(".good.dcx.pcx-copy-Ab12Cd", text)
        self.assertIn(".good.dcx.pcx-journal is the journal of an append that did not finish", text)
        # Every page is sound: what is so is the journal that does not fit.
        self.assertIn("good.dcx: DCX, 1 page, ", text)
        self.assertIn("bytes: every page sound as the file is, but the journal of an append that did not finish, "
                      "which does not fit it, lies beside it", text)

    def big_page(self, rows_held):
        """A 24-bit page of 1000 x 1000 whose own bytes, all literals, hold
        `rows_held` rows and a part of the next (3 MB, or a part of it: far
        more than pcx counts before the load), and the PPM of those rows."""
        lines = random.Random(rows_held).randbytes(3000 * 1000).translate(bytes(b & 0x7F for b in range(256)))
        data = lines[:3000 * rows_held + (1000 if rows_held < 1000 else 0)]
        ppm = bytearray(3000 * rows_held)
        for y in range(rows_held):
            for plane in range(3):
                ppm[3000 * y + plane:3000 * (y + 1):3] = lines[3000 * y + 1000 * plane:3000 * y + 1000 * (plane + 1)]
        return im.pcx_header(1000, 1000, 3, 8, 1000) + data, b"P6\n1000 1000\n255\n" + bytes(ppm)

    def streamed(self, *args, code=0):
        """pcx's standard output and error, which the page counted before its
        load gives."""
        result = subprocess.run([PCX, *args], capture_output=True, cwd=self.dir)
        self.assertEqual(result.returncode, code, result.stderr)
        return result.stdout, result.stderr.decode()

    def test_a_big_page_cut_short_is_refused_as_when_counted_first(self):
        sound, _ = self.big_page(1000)
        self.write("sound.pcx", sound)
        for rows in (400, 999):
            with self.subTest(rows=rows):
                cut, _ = self.big_page(rows)
                self.write("cut.pcx", cut)
                self.write("book.dcx", im.make_dcx([sound, cut]))
                message = f"the image data ends in row {rows + 1} of 1000: the file is truncated"
                out, err = self.streamed("convert", "cut.pcx", "-", "-t", "ppm", code=BAD_INPUT)
                self.assertEqual(out, b"")
                self.assertIn("cut.pcx: page 1: " + message, err)
                # The command, the prefix of its refusal, and what it leaves in out/.
                cases = [
                    (["convert", "cut.pcx", "out/cut.ppm"], "cut.pcx: page 1: ", []),
                    (["convert", "cut.pcx", "out/cut.png"], "cut.pcx: page 1: ", []),
                    (["convert", "cut.pcx", "out/cut.dcx"], "cut.pcx: page 1: ", []),
                    (["append", "out/new.dcx", "sound.pcx", "cut.pcx"], "cut.pcx: page 1: ", []),
                    (["convert", "book.dcx", "out/book.tif"], "book.dcx: page 2: ", []),
                    (["convert", "-o", "out", "-j", "2", "-t", "ppm", "sound.pcx", "cut.pcx"], "cut.pcx: page 1: ",
                     ["sound.ppm"]),
                    (["extract", "book.dcx", "-o", "out", "-t", "ppm"], "book.dcx: page 2: ", ["book-1.ppm"]),
                ]
                for args, prefix, left in cases:
                    with self.subTest(" ".join(args)):
                        shutil.rmtree(self.path("out"), ignore_errors=True)
                        os.makedirs(self.path("out"))
                        self.assertIn(prefix + message, self.pcx(*args, code=BAD_INPUT).stderr)
                        self.assertEqual(sorted(os.listdir(self.path("out"))), left)
                self.assertEqual(err, self.pcx("convert", "cut.pcx", "cut.ppm", code=BAD_INPUT).stderr)

    def test_a_big_page_kept_damaged_is_written_as_when_counted_first(self):
        for rows in (400, 999):
            with self.subTest(rows=rows):
                cut, held = self.big_page(rows)
                self.write("cut.pcx", cut)
                out, err = self.streamed("convert", "cut.pcx", "-", "-t", "ppm", "--keep-damaged")
                result = self.pcx("convert", "cut.pcx", "kept.ppm", "--keep-damaged", "--force")
                self.assertEqual(result.stderr, err)
                self.assertIn(f"cut.pcx: page 1: the image data ends in row {rows + 1} of 1000: the file is truncated; "
                              f"rows {rows + 1} to 1000 are filled with colour 0", err)
                self.assertEqual(self.read("kept.ppm"), out)
                self.assertEqual(out, held + bytes(3000 * (1000 - rows)))

    def test_info_and_pages_show_each_pages_verdict(self):
        self.assertIn(f"page 2: refused: the image data ends in row {self.row} of 40",
                      self.pcx("info", "book.dcx", code=BAD_INPUT).stdout)
        [table] = json.loads(self.pcx("pages", "--json", "book.dcx").stdout)["files"]
        self.assertEqual([p["verdict"] for p in table["pages"]], ["sound", f"truncated in row {self.row}", "sound"])
        self.assertIn(f"truncated in row {self.row}", self.pcx("pages", "book.dcx").stdout)


class DamagedPng(PcxTestCase):
    """A PNG whose resolution, transparency or image data libpng reports lost
    is refused, or with --keep-damaged read as libpng reads it, with one
    warning; libpng's harmless warnings change nothing. ImageMagick, which
    reads PNG through libpng too, shows what libpng says of each file."""

    FAX = struct.pack(">IIB", 8031, 3858, 1)  # 204 x 98 dpi

    def setUp(self):
        super().setUp()
        self.indexed = [[(x * 3 + y * 5) % 6 for x in range(11)] for y in range(7)]
        self.palette = colours(6)
        self.picture = [[self.palette[i] for i in row] for row in self.indexed]
        self.plain = im.make_png(self.indexed, 3, self.palette)
        self.rows = zlib.decompress(im.with_image_data(self.plain, b"")[1])

    def libpng_says(self, name):
        self.need("identify")
        return subprocess.run(["identify", "-verbose", name], capture_output=True, text=True, cwd=self.dir).stderr

    def converted(self, name, *options):
        """`name` saved as a PCX file: what the save said, the picture and the resolution."""
        result = self.pcx("convert", "--force", *options, name, "out.pcx")
        self.pcx("convert", "--force", "out.pcx", "out.png")
        page = self.info("out.pcx")["pages"][0]
        return result.stderr, im.read_png(self.read("out.png"))[0], (page["xResolution"], page["yResolution"])

    def test_a_lost_resolution_transparency_or_image_data_is_damage(self):
        # Sound, the fax resolution and the transparency reach the page.
        self.write("fax.png", im.with_chunk(self.plain, b"pHYs", self.FAX))
        self.assertEqual(self.converted("fax.png"), ("", self.picture, (204, 98)))
        self.write("clear.png", im.with_chunk(self.plain, b"tRNS", bytes([0])))
        self.assertIn("transparency is dropped", self.converted("clear.png")[0])

        def corrupt(png):
            """The rows compressed with more after them, and the checksum of all spoilt."""
            data = zlib.compress(zlib.decompress(im.with_image_data(png, b"")[1]) + bytes(300))
            return im.with_image_data(png, data[:-1] + bytes([data[-1] ^ 1]))[0]

        at_72, opaque, decoded = "reads it, at 72 dpi", "reads it, without transparency", "decodes it"
        cases = [
            # file, what libpng says, what is damaged, how it is kept
            (im.with_chunk(self.plain, b"pHYs", self.FAX, bad_crc=True), "pHYs: CRC error", "its pHYs chunk", at_72),
            (im.with_chunk(self.plain, b"pHYs", self.FAX[:8]), "pHYs: invalid", "its pHYs chunk", at_72),
            (im.with_chunk(self.plain, b"tRNS", bytes([0]), bad_crc=True), "tRNS: CRC error", "its tRNS chunk", opaque),
            (im.with_chunk(self.plain, b"tRNS", bytes(7)), "tRNS: invalid", "its tRNS chunk", opaque),
            (corrupt(self.plain), "IDAT: incorrect data check", "its image data", decoded),
            (corrupt(im.make_png(self.indexed, 3, self.palette, interlace=True)), "IDAT: incorrect data check",
             "its image data", decoded),
        ]
        sound_book = im.make_dcx([im.make_pcx(self.indexed, 8, self.palette)])
        for k, (data, said, what, kept) in enumerate(cases):
            with self.subTest(k=k, said=said):
                self.write("bad.png", data)
                self.write("book.dcx", sound_book)
                self.assertIn(said, self.libpng_says("bad.png"))
                words = f"bad.png: {what} is damaged (libpng: {said})"
                self.assertIn(words, self.pcx("convert", "bad.png", "bad.pcx", code=BAD_INPUT).stderr)
                self.assertEqual([n for n in self.files() if n.startswith((".", "bad.pcx"))], [])
                self.assertIn(f"page 1: refused: {what} is damaged (libpng: {said})",
                              self.pcx("info", "bad.png", code=BAD_INPUT).stdout)
                [page] = json.loads(self.pcx("info", "--json", "bad.png", code=BAD_INPUT).stdout)["files"][0]["pages"]
                self.assertEqual(page["error"]["kind"], "refused")
                self.assertIn(words, self.pcx("append", "book.dcx", "bad.png", code=BAD_INPUT).stderr)
                self.assertEqual(self.read("book.dcx"), sound_book)

                warning = f"pcx: warning: {words}; kept as libpng {kept}\n"
                self.assertEqual(self.converted("bad.png", "--keep-damaged"), (warning, self.picture, (72, 72)))
                self.assertEqual(self.pcx("append", "--keep-damaged", "book.dcx", "bad.png").stderr, warning)
                self.assertEqual(len(self.info("book.dcx")["pages"]), 2)

    def test_harmless_warnings_change_nothing(self):
        cases = [
            # file, what libpng says, the resolution
            (im.with_chunk(self.plain, b"quUx", b"private", bad_crc=True), "quUx: CRC error", (72, 72)),
            (im.with_chunk(self.plain, b"tEXt", b"Comment\0scanned", bad_crc=True), "tEXt: CRC error", (72, 72)),
            (im.with_chunk(self.plain, b"gAMA", struct.pack(">I", 45455), True, b"PLTE"), "gAMA: CRC error", (72, 72)),
            (im.with_chunk(self.plain, b"sBIT", bytes([5, 6, 5]), True, b"PLTE"), "sBIT: CRC error", (72, 72)),
            # The first pHYs stands.
            (im.with_chunk(im.with_chunk(self.plain, b"pHYs", self.FAX), b"pHYs", struct.pack(">IIB", 1, 1, 1)),
             "pHYs: duplicate", (204, 98)),
            # Data after a whole image: compressed, or not.
            (im.with_image_data(self.plain, zlib.compress(self.rows) + b"more")[0], "IDAT: Extra compressed data",
             (72, 72)),
            (im.with_image_data(self.plain, zlib.compress(self.rows + bytes(40)))[0], "IDAT: Too much image data",
             (72, 72)),
        ]
        for data, said, dpi in cases:
            with self.subTest(said):
                self.write("odd.png", data)
                self.assertIn(said, self.libpng_says("odd.png"))
                self.assertEqual(self.converted("odd.png"), ("", self.picture, dpi))
                self.assertNotIn("refused", self.pcx("info", "odd.png").stdout)


class Help(PcxTestCase):
    def test_listings_to_a_full_device_fail(self):
        self.write("one.pcx", im.make_pcx(photo(4, 4), 24))
        for args in (["info", "one.pcx"], ["info", "--json", "one.pcx"], ["pages", "one.pcx"]):
            with self.subTest(args), open("/dev/full", "w") as full:
                result = subprocess.run([PCX, *args], stdout=full, stderr=subprocess.PIPE, text=True, cwd=self.dir)
                self.assertEqual(result.returncode, BAD_OUTPUT, result.stderr)
                self.assertIn("cannot write the output", result.stderr)

    def test_every_command_has_help(self):
        for command in ("info", "pages", "check", "convert", "extract", "append", "repair"):
            with self.subTest(command):
                self.assertIn(f"usage: pcx {command}", self.pcx(command, "--help").stdout)
        overview = self.pcx("--help").stdout
        self.assertIn("exit codes", overview)


if __name__ == "__main__":
    PCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
