"""End-to-end tests of the installed pcx tool.

usage: test_pcx.py PCX [unittest arguments]"""

import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import imagefiles as im

PCX = None  # set from the command line

USAGE, BAD_INPUT, BAD_OUTPUT, NO_MODULE = 2, 3, 4, 5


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
        return json.loads(self.pcx("info", "--json", name).stdout)[0]

    def files(self):
        return sorted(os.listdir(self.dir))


class Load(PcxTestCase):
    """PCX and DCX pages to PNG and PNM, from pages built byte by byte."""

    def test_every_layout_to_png_and_pnm(self):
        grey4 = [(17 * i,) * 3 for i in range(16)]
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
            (["convert", "cut.pcx", "out.png"], BAD_INPUT, "cut.pcx: page 1: the image data is cut short"),
            (["convert", "text.pcx", "out.png"], BAD_INPUT, "text.pcx: not a PCX, DCX, PNG or PNM file"),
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

    def test_round_trips_at_the_smallest_depth(self):
        cases = [(2, 1), (16, 4), (17, 8), (256, 8), (257, 24)]
        for count, depth in cases:
            with self.subTest(colours=count):
                picture = picture_of(count, 23, 13)
                self.write("in.png", im.make_png(picture))
                self.pcx("convert", "in.png", "out.pcx")
                self.assertEqual(self.info("out.pcx")["pages"][0]["depth"], depth)
                self.pcx("convert", "out.pcx", "back.png")
                self.assertEqual(im.read_png(self.read("back.png"))[0], picture)

    def test_two_colours_with_a_component_of_one_skip_one_bit(self):
        # A 2-colour map reads a component of 1 back as 255, so 1 bit would not hold them.
        picture = [[(0, 0, 0), (1, 2, 3)] * 4] * 3
        self.write("ones.png", im.make_png(picture))
        self.pcx("convert", "ones.png", "out.pcx")
        self.assertEqual(self.info("out.pcx")["pages"][0]["depth"], 4)
        self.pcx("convert", "out.pcx", "back.png")
        self.assertEqual(im.read_png(self.read("back.png"))[0], picture)

    def test_every_depth_that_holds_the_colours(self):
        picture = picture_of(2, 17, 5)
        self.write("in.png", im.make_png(picture))
        for depth in ("1", "4", "8", "24"):
            with self.subTest(depth=depth):
                self.pcx("convert", "in.png", "out.pcx", "--depth", depth)
                self.assertEqual(self.info("out.pcx")["pages"][0]["depth"], int(depth))
                self.pcx("convert", "out.pcx", "back.png")
                self.assertEqual(im.read_png(self.read("back.png"))[0], picture)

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
        ]
        for name, data, expected, depth in cases:
            with self.subTest(name):
                self.write(name, data)
                self.pcx("convert", name, "out.pcx")
                self.assertEqual(self.info("out.pcx")["pages"][0]["depth"], depth)
                self.pcx("convert", "out.pcx", "back.png")
                self.assertEqual(im.read_png(self.read("back.png"))[0], expected)

    def test_reduced_colours(self):
        self.write("photo.png", im.make_png(photo()))
        for depth, most in (("1", 2), ("4", 16), ("8", 256)):
            with self.subTest(depth=depth):
                result = self.pcx("convert", "photo.png", "out.pcx", "--depth", depth)
                self.assertIn("colours reduced", result.stderr)
                self.pcx("convert", "out.pcx", "back.ppm")
                back = im.read_image(self.path("back.ppm"))
                used = {px for row in back for px in row}
                self.assertLessEqual(len(used), most)
                if depth == "1":
                    self.assertEqual(used, {(0, 0, 0), (255, 255, 255)})
                else:
                    # The palette follows the picture: every pixel lies near its colour.
                    error = max(abs(a - b) for r1, r2 in zip(photo(), back) for p, q in zip(r1, r2) for a, b in zip(p, q))
                    self.assertLess(error, 100 if depth == "4" else 40)

    def test_transparency_is_dropped_with_a_warning(self):
        self.write("alpha.png", im.make_png(photo(4, 4), colour_type=6, alpha=128))
        result = self.pcx("convert", "alpha.png", "out.pcx")
        self.assertIn("transparency is dropped", result.stderr)
        self.pcx("convert", "out.pcx", "back.png")
        self.assertEqual(im.read_png(self.read("back.png"))[0], photo(4, 4))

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
        cases = [
            ("short.ppm", BAD_INPUT, "short.ppm: the pixel data is cut short"),
            ("badmax.ppm", BAD_INPUT, "badmax.ppm: the maxval must be at least 1"),
            ("huge.pgm", BAD_INPUT, "huge.pgm: the width is too large"),
            ("big.pgm", BAD_OUTPUT, "out.pcx: the image is 40000 x 1; a 1-bit PCX page holds at most 32768 x 32768"),
            ("broken.png", BAD_INPUT, "broken.png: not a valid PNG file"),
            ("claims.png", BAD_INPUT, "claims.png: not a valid PNG file: the image data is too short for its size"),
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

        for args in (["convert", "noise.ppm", "out.pcx"], ["append", "book.dcx", "noise.ppm"]):
            with self.subTest(args[0]):
                result = subprocess.run([PCX, *args], capture_output=True, text=True, cwd=self.dir,
                                        preexec_fn=small_files)
                self.assertEqual(result.returncode, BAD_OUTPUT, result.stderr)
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
        self.pcx("convert", names[2], "book.dcx")
        data = self.read("book.dcx")
        offsets = im.dcx_offsets(data)
        self.assertEqual(offsets[0], 4100)
        self.assertEqual(len(offsets), 3)

        table = json.loads(self.pcx("pages", "book.dcx", "--json").stdout)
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
        self.assertIn("page 2: refused: the image data is cut short", result.stdout)
        pages = json.loads(self.pcx("info", "--json", "mixed.dcx", code=BAD_INPUT).stdout)[0]["pages"]
        self.assertEqual(pages[0]["width"], 16)
        self.assertIn("cut short", pages[1]["error"])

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


class Interrupt(PcxTestCase):
    """Ctrl-C in the middle of a save leaves no temporary file and puts a DCX
    file being extended back as it was."""

    def interrupt_when(self, args, started):
        process = subprocess.Popen([PCX, *args], cwd=self.dir, stderr=subprocess.PIPE)
        for _ in range(5000):
            if started() or process.poll() is not None:
                break
            time.sleep(0.001)
        process.send_signal(signal.SIGINT)
        process.wait()
        process.stderr.close()
        self.assertEqual(process.returncode, 128 + signal.SIGINT, "pcx ended before it was interrupted")

    def test_interrupted_saves_leave_nothing(self):
        noise = os.urandom(3000 * 3000 * 3)
        self.write("big.ppm", b"P6\n3000 3000\n255\n" + noise)
        self.interrupt_when(["convert", "big.ppm", "big.pcx"],
                            lambda: any(name.startswith(".big.pcx.pcx-") for name in os.listdir(self.dir)))
        self.assertEqual(self.files(), ["big.ppm"])

        book = im.make_dcx([im.make_pcx(photo(3, 3), 24)])
        self.write("book.dcx", book)
        self.interrupt_when(["append", "book.dcx", "big.ppm"], lambda: os.path.getsize(self.path("book.dcx")) > len(book))
        self.assertEqual(self.read("book.dcx"), book)


class Opens(PcxTestCase):
    """Each input is read through one probe, whose handle the module's
    information query shares: a conversion opens its input twice (the probe,
    and the module's own load), and so does an append, for the image and for
    the DCX file it extends."""

    def opens_of(self, *args):
        """The number of times `pcx args` opens each file of the test folder."""
        if shutil.which("strace") is None:
            if os.environ.get("PCX_REQUIRE_STRACE") == "1":
                self.fail("strace is not installed")
            self.skipTest("strace is not installed")
        trace = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".trace")
        try:
            # The leak checker of a sanitized build cannot run under ptrace;
            # the other tests run it.
            asan = os.environ.get("ASAN_OPTIONS", "")
            env = dict(os.environ, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
            result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, PCX, *args],
                                    capture_output=True, text=True, cwd=self.dir, env=env)
            if result.returncode != 0 and not os.path.exists(trace):
                self.skipTest("strace cannot trace here: " + result.stderr.strip())
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(trace) as f:
                opened = re.findall(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]+)"', f.read())
        finally:
            if os.path.exists(trace):
                os.remove(trace)
        names = set(os.listdir(self.dir))
        return {name: opened.count(name) for name in set(opened) if name in names}

    def test_each_input_is_probed_once(self):
        self.write("one.pcx", im.make_pcx(photo(6, 4), 24))
        self.write("three.dcx", im.make_dcx([im.make_pcx(picture_of(200, 5 + k, 3), 24) for k in range(3)]))
        self.write("tight.dcx", struct.pack("<III", im.DCX_MAGIC, 12, 0) + im.make_pcx(photo(5, 4), 24))
        self.write("pic.png", im.make_png(photo(7, 5)))
        self.write("pic.ppm", im.make_pnm(photo(7, 5), "P6"))
        cases = [
            (["convert", "one.pcx", "out.png"], {"one.pcx": 2, "out.png": 0}),
            (["convert", "three.dcx", "out.ppm", "--page", "2"], {"three.dcx": 2}),
            (["convert", "pic.png", "out.pcx"], {"pic.png": 2}),
            (["info", "three.dcx"], {"three.dcx": 1}),
            (["extract", "three.dcx", "-o", "pages", "-j", "1"], {"three.dcx": 4}),
            # In place: the probe, then the module's save.
            (["append", "three.dcx", "one.pcx"], {"three.dcx": 2, "one.pcx": 2}),
            (["append", "three.dcx", "pic.png", "pic.ppm"], {"three.dcx": 4, "pic.png": 2, "pic.ppm": 2}),
            # Pages that must move: the probe, then the copy the module extends.
            (["append", "tight.dcx", "pic.ppm"], {"tight.dcx": 2, "pic.ppm": 2}),
        ]
        for args, expected in cases:
            with self.subTest(" ".join(args)):
                opens = self.opens_of(*args)
                self.assertEqual({name: opens.get(name, 0) for name in expected}, expected)


class Help(PcxTestCase):
    def test_listings_to_a_full_device_fail(self):
        self.write("one.pcx", im.make_pcx(photo(4, 4), 24))
        for args in (["info", "one.pcx"], ["info", "--json", "one.pcx"], ["pages", "one.pcx"]):
            with self.subTest(args), open("/dev/full", "w") as full:
                result = subprocess.run([PCX, *args], stdout=full, stderr=subprocess.PIPE, text=True, cwd=self.dir)
                self.assertEqual(result.returncode, BAD_OUTPUT, result.stderr)
                self.assertIn("cannot write the output", result.stderr)

    def test_every_command_has_help(self):
        for command in ("info", "pages", "convert", "extract", "append"):
            with self.subTest(command):
                self.assertIn(f"usage: pcx {command}", self.pcx(command, "--help").stdout)
        overview = self.pcx("--help").stdout
        self.assertIn("exit codes", overview)


if __name__ == "__main__":
    PCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
