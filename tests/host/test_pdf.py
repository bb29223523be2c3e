"""End-to-end tests of PDF output, read back by poppler's pdfinfo and
pdfimages. Without them the tests are skipped, or fail where
PCX_REQUIRE_ORACLES=1.

usage: test_pdf.py PCX [unittest arguments]"""

import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

import imagefiles as im
import test_pcx
from test_pcx import BAD_OUTPUT, USAGE, PcxTestCase, colours, photo

BLACK, WHITE = (0, 0, 0), (255, 255, 255)


def two_tone(width, height, seed):
    return [[(x * 7 + y * seed + x * y) % 3 == 0 for x in range(width)] for y in range(height)]


def book():
    """(pages of a mixed-depth DCX file, per page the size in points and
    the encoding and colours pdfimages lists)."""
    mark = two_tone(37, 21, 5)
    grey = [(g, g, g) for g in range(256)]
    pages = [
        (im.make_pcx([[int(v) for v in row] for row in mark], 1, [BLACK, WHITE], dpi=(200, 200)),
         (37 * 72 / 200, 21 * 72 / 200), "ccitt", "gray"),
        (im.make_pcx([[int(v) for v in row] for row in mark], 1, [WHITE, BLACK], dpi=(300, 150)),
         (37 * 72 / 300, 21 * 72 / 150), "ccitt", "gray"),
        (im.make_pcx([[int(v) for v in row] for row in two_tone(30, 20, 3)], 1, [(200, 30, 40), (10, 90, 250)],
                     dpi=(0, 0)), (30, 20), "image", "index"),
        (im.make_pcx([[(x + y) % 16 for x in range(19)] for y in range(11)], 4, colours(16), dpi=(96, 96)),
         (19 * 0.75, 11 * 0.75), "image", "index"),
        (im.make_pcx([[(x * 9 + y) % 256 for x in range(33)] for y in range(12)], 8, grey, dpi=(72, 72)),
         (33, 12), "image", "gray"),
        (im.make_pcx([[(x * y) % 200 for x in range(25)] for y in range(14)], 8, colours(200), dpi=(-3, 50)),
         (25, 14 * 72 / 50), "image", "index"),
        (im.make_pcx(photo(41, 23), 24, dpi=(150, 150)), (41 * 72 / 150, 23 * 72 / 150), "image", "rgb"),
        # 15000 pixels at 72 dpi: 208 inches, beyond PDF's 200.
        (im.make_pcx([[int(v) for v in row] for row in two_tone(15000, 6, 1)], 1, [BLACK, WHITE]),
         (14400, 6 * 14400 / 15000), "ccitt", "gray"),
    ]
    return pages


class Pdf(PcxTestCase):
    def setUp(self):
        super().setUp()
        missing = [tool for tool in ("pdfinfo", "pdfimages") if shutil.which(tool) is None]
        if missing:
            if os.environ.get("PCX_REQUIRE_ORACLES") == "1":
                self.fail(" and ".join(missing) + " missing (poppler-utils)")
            self.skipTest(" and ".join(missing) + " missing (poppler-utils)")
        self.pages = book()
        self.write("book.dcx", im.make_dcx([page for page, *_ in self.pages]))

    def tool(self, *args):
        result = subprocess.run(args, capture_output=True, text=True, cwd=self.dir)
        self.assertEqual(result.returncode, 0, f"{' '.join(args)}: {result.stderr}")
        return result.stdout

    def page_sizes(self, name, count):
        text = self.tool("pdfinfo", "-f", "1", "-l", str(count), name)
        return [tuple(map(float, m)) for m in re.findall(r"Page +\d+ size: +([\d.]+) x ([\d.]+) pts", text)]

    def listed(self, name):
        """Per image of pdfimages -list: page, width, height, colours, bits, encoding."""
        rows = self.tool("pdfimages", "-list", name).splitlines()[2:]
        return [(int(f[0]), int(f[3]), int(f[4]), f[5], int(f[7]), f[8]) for f in (r.split() for r in rows)]

    def assertSamePicture(self, got, wanted):
        # A short message: unittest's diff of pictures this size takes minutes.
        self.assertEqual((len(got[0]), len(got)), (len(wanted[0]), len(wanted)))
        wrong = [(x, y) for y, (a, b) in enumerate(zip(got, wanted)) for x in range(len(a)) if a[x] != b[x]]
        self.assertEqual(len(wrong), 0, f"{len(wrong)} pixels differ, the first at {wrong[:1]}")

    def test_every_page_at_its_physical_size_the_huge_one_scaled_down(self):
        result = self.pcx("convert", "book.dcx", "book.pdf")
        self.assertIn("pcx: warning: book.pdf: page 8: 208.3 x 0.1 inches is beyond PDF's 200-inch page side: "
                      "scaled down to 200.0 x 0.1 inches", result.stderr)
        self.assertEqual(result.stderr.count("warning"), 1, result.stderr)
        info = self.tool("pdfinfo", "book.pdf")
        self.assertRegex(info, r"Pages: +8\n")
        sizes = self.page_sizes("book.pdf", len(self.pages))
        self.assertEqual(len(sizes), len(self.pages))
        for number, ((width, height), (_, expected, _, _)) in enumerate(zip(sizes, self.pages), 1):
            with self.subTest(page=number):
                self.assertAlmostEqual(width, expected[0], delta=0.01)
                self.assertAlmostEqual(height, expected[1], delta=0.01)

    def test_black_and_white_pages_are_group_4_and_every_image_has_the_pages_pixels(self):
        self.pcx("convert", "book.dcx", "book.pdf")
        listed = self.listed("book.pdf")
        self.assertEqual([(page, encoding, colour) for page, _, _, colour, _, encoding in listed],
                         [(n, encoding, colour) for n, (_, _, encoding, colour) in enumerate(self.pages, 1)])
        self.tool("pdfimages", "-png", "book.pdf", "x")
        extracted = sorted(glob.glob(self.path("x-*.png")))
        self.assertEqual(len(extracted), len(self.pages))
        for number, path in enumerate(extracted, 1):
            with self.subTest(page=number):
                self.pcx("convert", "book.dcx", f"page{number}.png", "--page", str(number))
                self.assertSamePicture(im.read_image(path), im.read_image(self.path(f"page{number}.png")))

    def test_the_same_pages_give_the_same_bytes_dated_by_source_date_epoch(self):
        self.pcx("convert", "book.dcx", "a.pdf")
        self.pcx("convert", "book.dcx", "b.pdf")
        self.assertEqual(self.read("a.pdf"), self.read("b.pdf"))
        self.assertNotIn("CreationDate", self.tool("pdfinfo", "a.pdf"))
        epoch = {"SOURCE_DATE_EPOCH": "1700000000"}
        self.pcx("convert", "book.dcx", "c.pdf", env=epoch)
        self.pcx("convert", "book.dcx", "d.pdf", env=epoch)
        self.assertEqual(self.read("c.pdf"), self.read("d.pdf"))
        info = self.tool("pdfinfo", "-isodates", "c.pdf")
        self.assertRegex(info, r"CreationDate: +2023-11-14T22:13:20Z")
        self.assertRegex(info, r"ModDate: +2023-11-14T22:13:20Z")
        result = self.pcx("convert", "book.dcx", "e.pdf", code=USAGE, env={"SOURCE_DATE_EPOCH": "yesterday"})
        self.assertIn("SOURCE_DATE_EPOCH wants a number of seconds", result.stderr)
        self.assertNotIn("e.pdf", self.files())

    def test_one_page_existing_outputs_batches_and_extract(self):
        self.pcx("convert", "book.dcx", "three.pdf", "--page", "3")
        self.assertEqual([(w, h, c) for _, w, h, c, _, _ in self.listed("three.pdf")], [(30, 20, "index")])
        self.write("taken.pdf", b"mine")
        result = self.pcx("convert", "book.dcx", "taken.pdf", code=BAD_OUTPUT)
        self.assertIn("already exists; --force replaces it", result.stderr)
        self.assertEqual(self.read("taken.pdf"), b"mine")
        self.pcx("convert", "book.dcx", "taken.pdf", "--force")
        self.assertEqual(len(self.listed("taken.pdf")), len(self.pages))
        self.write("one.pcx", self.pages[6][0])
        self.pcx("convert", "book.dcx", "one.pcx", "-o", "out", "--format", "pdf")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["book.pdf", "one.pdf"])
        self.assertEqual([c for _, _, _, c, _, _ in self.listed("out/one.pdf")], ["rgb"])
        self.pcx("extract", "book.dcx", "-o", "pages", "--format", "pdf", "--pages", "3,7")
        self.assertEqual(sorted(os.listdir(self.path("pages"))), ["book-3.pdf", "book-7.pdf"])
        self.assertEqual([c for _, _, _, c, _, _ in self.listed("pages/book-7.pdf")], ["rgb"])
        self.assertFalse([name for name in self.files() if name.startswith(".pcx-")])


if __name__ == "__main__":
    test_pcx.PCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
