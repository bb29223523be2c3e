"""End-to-end tests of TIFF in and out of the installed pcx, and of extract's
formats. libtiff's tools and ImageMagick read the outputs back; a missing
tool skips its test, or fails it under PCX_REQUIRE_ORACLES=1.

usage: test_tiff.py PCX GROUP [unittest arguments]"""

import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

import imagefiles as im
import test_pcx
import tifffiles as tf

USAGE, BAD_INPUT, BAD_OUTPUT = test_pcx.USAGE, test_pcx.BAD_INPUT, test_pcx.BAD_OUTPUT
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
W, H = 37, 11  # rows that end inside a byte at every depth


def colours(n):
    """n distinct colours, none with a component of 1."""
    return [((i * 37) % 251 + 2 if i else 0, (i * 91) % 253, (i * 53 + 7) % 256 if i else 0) for i in range(n)]


def indices(n):
    return [[(x * 3 + y * 5 + x * y) % n for x in range(W)] for y in range(H)]


def photo():
    return [[((x * 255) // W, (y * 255) // H, (x * y * 7) % 256) for x in range(W)] for y in range(H)]


# The mixed-depth book: (name, PCX page, TIFF compression, photometric, bits, dpi).
BOOK = [
    ("black-white", im.make_pcx(indices(2), 1, [BLACK, WHITE], dpi=(200, 100)),
     "CCITT Group 4", "min-is-black", 1, (200, 100)),
    ("white-black", im.make_pcx(indices(2), 1, [WHITE, BLACK], dpi=(300, 300)),
     "CCITT Group 4", "min-is-white", 1, (300, 300)),
    ("two-colours", im.make_pcx(indices(2), 1, [(200, 30, 40), (10, 90, 250)], dpi=(150, 150)),
     "AdobeDeflate", "palette", 1, (150, 150)),
    ("16-colours", im.make_pcx(indices(16), 4, colours(16), dpi=(96, 96)),
     "AdobeDeflate", "palette", 4, (96, 96)),
    ("200-colours", im.make_pcx(indices(200), 8, colours(256), dpi=(72, 72)),
     "AdobeDeflate", "palette", 8, (72, 72)),
    ("photo", im.make_pcx(photo(), 24, dpi=(0, 0)), "AdobeDeflate", "RGB", 8, None),
]


def flat(picture):
    return bytes(c for row in picture for px in row for c in px)


class TiffTestCase(test_pcx.PcxTestCase):
    def tool(self, *args):
        return subprocess.run(list(args), capture_output=True, check=True, cwd=self.dir).stdout

    def png_of(self, name, page=None):
        """What pcx itself makes of a page, through its PNG writer."""
        out = f"{name}-{page or 1}.png"
        self.pcx("convert", "--force", *(["--page", str(page)] if page else []), name, out)
        return im.read_image(self.path(out))

    def book(self):
        self.write("book.dcx", im.make_dcx([p[1] for p in BOOK]))
        return [self.png_of("book.dcx", n) for n in range(1, len(BOOK) + 1)]

    def tiff_pages_by_libtiff(self, name):
        """Every page of a TIFF file, decoded by tiffcp and read here."""
        self.tool("tiffcp", "-c", "none", name, "plain.tif")
        return tf.read_uncompressed_tiff(self.read("plain.tif"))

    def assertLeavesNothing(self):
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".pcx-")], [])


class Write(TiffTestCase):
    def test_every_page_of_a_mixed_book_as_tiffinfo_and_the_readers_see_it(self):
        self.need("tiffinfo", "tiffcp", "convert")
        expected = self.book()
        result = self.pcx("convert", "book.dcx", "book.tif")
        self.assertNotIn("only page 1", result.stderr)
        listing = self.tool("tiffinfo", "book.tif").decode()
        directories = listing.split("TIFF Directory")[1:]
        self.assertEqual(len(directories), len(BOOK))
        libtiff = self.tiff_pages_by_libtiff("book.tif")
        for n, (name, _, compression, photometric, bits, dpi) in enumerate(BOOK):
            with self.subTest(name):
                text = directories[n]
                self.assertIn(f"Compression Scheme: {compression}\n", text)
                self.assertRegex(text, rf"Photometric Interpretation: {photometric}")
                self.assertIn(f"Bits/Sample: {bits}\n", text)
                if dpi:
                    self.assertIn(f"Resolution: {dpi[0]}, {dpi[1]} pixels/inch", text)
                else:
                    self.assertNotIn("Resolution", text)
                self.assertEqual(libtiff[n][0], expected[n])
                magick = self.tool("convert", f"book.tif[{n}]", "-depth", "8", "rgb:-")
                self.assertEqual(magick, flat(expected[n]))

    def test_one_page_by_page_number_and_from_a_pcx_file(self):
        self.need("tiffinfo")
        expected = self.book()
        self.pcx("convert", "--page", "4", "book.dcx", "four.tiff")
        self.write("photo.pcx", BOOK[5][1])
        self.pcx("convert", "photo.pcx", "photo.tif")
        for name, bits in (("four.tiff", 4), ("photo.tif", 8)):
            listing = self.tool("tiffinfo", name).decode()
            self.assertEqual(listing.count("TIFF Directory"), 1, name)
            self.assertIn(f"Bits/Sample: {bits}\n", listing)
        self.pcx("convert", "four.tiff", "four.pcx")
        self.assertEqual(self.png_of("four.pcx"), expected[3])

    def test_a_name_taken_is_refused_and_a_refused_page_leaves_no_file(self):
        self.book()
        self.pcx("convert", "book.dcx", "book.tif")
        before = self.read("book.tif")
        self.assertIn("already exists", self.pcx("convert", "book.dcx", "book.tif", code=BAD_OUTPUT).stderr)
        self.assertEqual(self.read("book.tif"), before)
        # The last page is cut short: nothing is written, not even page 1.
        pages = [p[1] for p in BOOK[:2]] + [BOOK[5][1][:300]]
        self.write("cut.dcx", im.make_dcx(pages))
        self.assertIn("page 3", self.pcx("convert", "cut.dcx", "cut.tif", code=BAD_INPUT).stderr)
        self.pcx("convert", "--force", "cut.dcx", "book.tif", code=BAD_INPUT)
        self.assertFalse(os.path.exists(self.path("cut.tif")))
        self.assertEqual(self.read("book.tif"), before)
        self.assertLeavesNothing()

    def test_batches_take_tif_as_their_format(self):
        self.need("tiffinfo")
        self.book()
        self.pcx("convert", "book.dcx", "-o", "out", "--format", "tif")
        self.assertEqual(self.tool("tiffinfo", "out/book.tif").decode().count("TIFF Directory"), len(BOOK))


class Read(TiffTestCase):
    def test_a_tiff_of_the_book_comes_back_exactly(self):
        expected = self.book()
        self.pcx("convert", "book.dcx", "book.tif")
        self.pcx("convert", "book.tif", "back.dcx")
        described = json.loads(self.pcx("info", "--json", "book.tif").stdout)["files"][0]
        self.assertEqual(described["format"], "TIFF")
        self.assertEqual([(p["width"], p["height"]) for p in described["pages"]],
                         [(p["width"], p["height"]) for p in json.loads(
                             self.pcx("info", "--json", "book.dcx").stdout)["files"][0]["pages"]])
        info = json.loads(self.pcx("info", "--json", "back.dcx").stdout)["files"][0]["pages"]
        self.assertEqual(len(info), len(BOOK))
        for n, (name, *_, dpi) in enumerate(BOOK):
            with self.subTest(name):
                self.assertEqual(self.png_of("back.dcx", n + 1), expected[n])
                self.assertEqual((info[n]["xResolution"], info[n]["yResolution"]), dpi or (72, 72))
        # Black and white stays at 1 bit; two other colours take 8, as for
        # any other input.
        self.assertEqual([p["depth"] for p in info], [1, 1, 8, 4, 8, 24])

    def test_each_layout_taken_reads_as_its_pixels(self):
        g = [[(x * 17 + y * 29) % 256 for x in range(13)] for y in range(5)]
        bits = [[(x + y) % 3 == 0 for x in range(13)] for y in range(5)]
        rgb = [[(v, 255 - v, (v * 3) % 256) for v in row] for row in g]
        pal4 = colours(4)
        grey = lambda v: (v, v, v)
        cases = [
            ("bilevel, white is zero", tf.page(13, 5, [[int(b) for b in r] for r in bits], 1, tf.MIN_IS_WHITE),
             [[BLACK if b else WHITE for b in r] for r in bits]),
            ("grey of 4 bits", tf.page(13, 5, [[v >> 4 for v in r] for r in g], 4, tf.MIN_IS_BLACK),
             [[grey((v >> 4) * 17) for v in r] for r in g]),
            ("grey of 8 bits, white is zero", tf.page(13, 5, g, 8, tf.MIN_IS_WHITE),
             [[grey(255 - v) for v in r] for r in g]),
            ("grey of 16 bits", tf.page(13, 5, [[v * 257 + 127 for v in r] for r in g], 16, tf.MIN_IS_BLACK),
             [[grey(v) for v in r] for r in g]),
            ("palette of 2 bits", tf.page(13, 5, [[v % 4 for v in r] for r in g], 2, tf.PALETTE,
                                          colormap=[tuple(c * 257 for c in p) for p in pal4]),
             [[pal4[v % 4] for v in r] for r in g]),
            ("palette with an 8-bit map", tf.page(13, 5, [[v % 4 for v in r] for r in g], 8, tf.PALETTE,
                                                  colormap=pal4 + [BLACK] * 252),
             [[pal4[v % 4] for v in r] for r in g]),
            ("RGB", tf.page(13, 5, [[c for px in r for c in px] for r in rgb]), rgb),
            ("RGB of 16 bits", tf.page(13, 5, [[c * 257 - (c > 0) * 128 for px in r for c in px] for r in rgb], 16),
             rgb),
            ("RGB and an unrelated sample", tf.page(13, 5, [[c for px in r for c in (*px, 9)] for r in rgb], spp=4,
                                                    extra=[0]), rgb),
        ]
        for name, layout, expected in cases:
            with self.subTest(name):
                self.write("in.tif", tf.make_tiff([layout]))
                result = self.pcx("convert", "--force", "in.tif", "out.pcx")
                self.assertEqual(result.stderr, "")
                self.assertEqual(self.png_of("out.pcx"), expected)

    def test_alpha_is_dropped_with_a_warning_and_the_resolution_kept(self):
        rgba = [[(x * 20, 50, 90, 255 if x else 128) for x in range(6)] for _ in range(3)]
        self.write("a.tif", tf.make_tiff([tf.page(6, 3, [[c for px in r for c in px] for r in rgba], spp=4,
                                                  extra=[2], dpi=(300, 150))]))
        self.assertIn("transparency is dropped", self.pcx("convert", "a.tif", "a.pcx").stderr)
        self.assertEqual(self.png_of("a.pcx"), [[px[:3] for px in r] for r in rgba])
        page = json.loads(self.pcx("info", "--json", "a.pcx").stdout)["files"][0]["pages"][0]
        self.assertEqual((page["xResolution"], page["yResolution"]), (300, 150))

    def test_tiles_planes_and_compressions_that_libtiff_decodes(self):
        self.need("tiffcp")
        rgb = [[((x * 7) % 256, (y * 11) % 256, (x * y) % 256) for x in range(40)] for y in range(35)]
        self.write("rgb.tif", tf.make_tiff([tf.page(40, 35, [[c for px in r for c in px] for r in rgb])]))
        for options in (["-t", "-w", "16", "-l", "16"], ["-p", "separate", "-c", "lzw"],
                        ["-t", "-w", "32", "-l", "16", "-p", "separate", "-c", "zip"], ["-c", "packbits", "-r", "4"]):
            with self.subTest(options):
                self.tool("tiffcp", *options, "rgb.tif", "variant.tif")
                self.pcx("convert", "--force", "variant.tif", "variant.pcx")
                self.assertEqual(self.png_of("variant.pcx"), rgb)

    def test_layouts_not_taken_are_refused_with_the_reason(self):
        cases = [
            ("CMYK pages are not taken", tf.page(4, 2, [[0, 0, 0, 255] * 4] * 2, photometric=tf.SEPARATED)),
            ("floating-point samples", tf.page(4, 2, [[0] * 48] * 2, 8, spp=3, sample_format=3)),
            ("grey of 12 bits", tf.page(4, 2, [[0] * 4] * 2, 12, tf.MIN_IS_BLACK)),
        ]
        for reason, layout in cases:
            with self.subTest(reason):
                self.write("bad.tif", tf.make_tiff([tf.page(2, 2, [[0, 0, 0] * 2] * 2), layout]))
                self.assertIn(f"bad.tif: page 2: {reason}",
                              self.pcx("convert", "bad.tif", "bad.dcx", code=BAD_INPUT).stderr)
                self.assertFalse(os.path.exists(self.path("bad.dcx")))
                self.assertLeavesNothing()
        # A chain of pages that breaks off is damage, not a shorter file.
        whole = tf.make_tiff([tf.page(2, 2, [[0, 0, 0] * 2] * 2)] * 2)
        self.write("cut.tif", whole[:-20])
        self.assertIn("not a valid TIFF file", self.pcx("convert", "cut.tif", "cut.dcx", code=BAD_INPUT).stderr)

    def test_pages_of_a_tiff_to_pcx_dcx_and_append(self):
        pictures = [[[colours(3)[(x + k) % 3] for x in range(5)] for _ in range(4)] for k in range(3)]
        self.write("three.tif", tf.make_tiff([tf.page(5, 4, [[c for px in r for c in px] for r in p])
                                              for p in pictures]))
        self.assertIn("holds 3 pages, and only page 1 was written",
                      self.pcx("convert", "three.tif", "first.pcx").stderr)
        self.assertEqual(self.png_of("first.pcx"), pictures[0])
        self.pcx("convert", "--page", "3", "three.tif", "third.pcx")
        self.assertEqual(self.png_of("third.pcx"), pictures[2])
        self.pcx("convert", "three.tif", "three.dcx")
        self.assertEqual([self.png_of("three.dcx", n) for n in (1, 2, 3)], pictures)
        self.pcx("convert", "--page", "2", "three.tif", "second.dcx")
        self.assertEqual(len(json.loads(self.pcx("info", "--json", "second.dcx").stdout)["files"][0]["pages"]), 1)
        self.assertIn("no such page (the file has 3 pages)",
                      self.pcx("convert", "--page", "4", "three.tif", "x.pcx", code=BAD_INPUT).stderr)

        self.write("book.dcx", im.make_dcx([BOOK[0][1]]))
        self.pcx("append", "book.dcx", "three.tif", "third.pcx")
        self.assertEqual([self.png_of("book.dcx", n) for n in (2, 3, 4, 5)], pictures + [pictures[2]])
        self.pcx("append", "book.dcx", "three.tif", "--page", "2")
        self.assertEqual(self.png_of("book.dcx", 6), pictures[1])
        # A page refused anywhere adds none.
        before = self.read("book.dcx")
        self.write("cmyk.tif", tf.make_tiff([tf.page(5, 4, [[0] * 20] * 4), tf.page(1, 1, [[0] * 4],
                                                                                     photometric=tf.SEPARATED)]))
        self.pcx("append", "book.dcx", "cmyk.tif", code=BAD_INPUT)
        self.assertEqual(self.read("book.dcx"), before)


class Damaged(TiffTestCase):
    """A page whose tags or image data libtiff reports lost is refused, or
    with --keep-damaged read as libtiff reads it, with a warning."""

    def palette_page(self, bits, **options):
        values = [[(x * 7 + y * 3) % (1 << bits) for x in range(W)] for y in range(H)]
        palette = colours(1 << bits)
        layout = tf.page(W, H, values, bits, tf.PALETTE, colormap=[tuple(c * 257 for c in p) for p in palette])
        for tag, value in options.items():
            layout[0][int(tag[1:])] = value
        return values, palette, layout

    def colour_maps(self, bits):
        """(case, file, what libtiff says of it) for each damaged colour map."""
        values, _, layout = self.palette_page(bits)
        sound = tf.make_tiff([layout])
        at, count, offset = tf.entry_of(sound, 320)
        self.assertEqual(offset + 2 * count, len(sound), "the colour map ends the file")
        return [
            ("cut off inside it", sound[:offset + count], 'IO error during reading of "ColorMap"'),
            ("a wrong count", tf.patched(sound, at + 4, count - 3), 'Incorrect count for "ColorMap"'),
            ("an offset past the end", tf.patched(sound, at + 8, len(sound) + 64),
             'IO error during reading of "ColorMap"'),
            ("no ColorMap at all", tf.make_tiff([tf.page(W, H, values, bits, tf.PALETTE)]),
             None if bits == 8 else 'missing required "Colormap"'),
        ]

    def test_a_damaged_colour_map_of_8_bits_is_refused_or_kept_in_greys(self):
        self.need("tiffinfo")
        values, palette, layout = self.palette_page(8)
        self.write("sound.tif", tf.make_tiff([layout]))
        self.assertEqual(self.pcx("convert", "sound.tif", "sound.pcx").stderr, "")
        self.assertEqual(self.png_of("sound.pcx"), [[palette[v] for v in r] for r in values])
        greys = [[(v, v, v) for v in r] for r in values]
        self.write("book.dcx", im.make_dcx([BOOK[0][1]]))
        for case, data, libtiff in self.colour_maps(8):
            with self.subTest(case):
                self.write("bad.tif", data)
                # libtiff itself reads each as a grey page, saying why.
                seen = subprocess.run(["tiffinfo", "bad.tif"], capture_output=True, text=True, cwd=self.dir)
                self.assertIn("min-is-black", seen.stdout)
                if libtiff:
                    self.assertIn(libtiff, seen.stderr)
                words = "bad.tif: page 1: its colour map is missing or damaged" + (f" (libtiff: {libtiff}" if libtiff
                                                                                     else "")
                self.assertIn(words, self.pcx("convert", "bad.tif", "bad.pcx", code=BAD_INPUT).stderr)
                self.assertFalse(os.path.exists(self.path("bad.pcx")))
                self.assertLeavesNothing()
                kept = self.pcx("convert", "--keep-damaged", "--force", "bad.tif", "bad.pcx")
                self.assertIn(f"warning: {words}", kept.stderr)
                self.assertIn("kept as libtiff reads it, in greys", kept.stderr)
                self.assertEqual(self.png_of("bad.pcx"), greys)

                info = self.pcx("info", "bad.tif", code=BAD_INPUT).stdout
                self.assertIn("page 1: refused: its colour map is missing or damaged", info)
                self.assertNotIn("grey", info)
                page = json.loads(self.pcx("info", "--json", "bad.tif", code=BAD_INPUT).stdout)["files"][0]["pages"][0]
                self.assertIn("colour map is missing or damaged", page["error"]["message"])

                before = self.read("book.dcx")
                self.assertIn(words, self.pcx("append", "book.dcx", "bad.tif", code=BAD_INPUT).stderr)
                self.assertEqual(self.read("book.dcx"), before)
                self.assertIn(words, self.pcx("append", "--keep-damaged", "book.dcx", "bad.tif").stderr)
                self.assertEqual(self.png_of("book.dcx", len(self.info("book.dcx")["pages"])), greys)
                os.remove(self.path("bad.pcx"))

    def test_a_damaged_colour_map_of_fewer_bits_is_refused_even_when_damage_is_kept(self):
        # libtiff reads no such page without its map; the page after it reads.
        self.need("tiffinfo")
        _, _, sound = self.palette_page(4)
        for case, data, libtiff in self.colour_maps(4):
            with self.subTest(case):
                self.assertIn(libtiff, subprocess.run(["tiffinfo", self.write("bad.tif", data)], capture_output=True,
                                                      text=True).stderr)
                for keep in ([], ["--keep-damaged"]):
                    said = self.pcx("convert", *keep, "bad.tif", "bad.pcx", code=BAD_INPUT).stderr
                    self.assertIn("bad.tif: page 1: its colour map is missing or damaged (libtiff: ", said)
                    self.assertIn(libtiff, said)
                    self.assertIn("without which libtiff reads no page of fewer than 8 bits", said)
                self.assertIn("page 1: refused: its colour map is missing or damaged",
                              self.pcx("info", "bad.tif", code=BAD_INPUT).stdout)
                self.write("book.dcx", im.make_dcx([BOOK[0][1]]))
                self.pcx("append", "--keep-damaged", "book.dcx", "bad.tif", code=BAD_INPUT)
                self.assertEqual(len(self.info("book.dcx")["pages"]), 1)
        # The page is refused, not the file.
        self.write("two.tif", tf.make_tiff([tf.page(W, H, [[0] * W] * H, 4, tf.PALETTE), sound]))
        info = self.pcx("info", "two.tif", code=BAD_INPUT).stdout
        self.assertIn("page 1: refused: its colour map is missing or damaged", info)
        self.assertIn(f"page 2: {W} x {H}, 4 bits (palette", info)
        self.pcx("convert", "--page", "2", "two.tif", "second.pcx")

    def test_warnings_of_lost_tags_are_damage_and_harmless_ones_are_not(self):
        values, palette, layout = self.palette_page(8, t65000=(tf.SHORT, [1, 2, 3]),
                                                    t305=(tf.ASCII, list(b"pcx\0tests\0")), t282=(tf.RATIONAL, [(300, 1)]),
                                                    t283=(tf.RATIONAL, [(300, 1)]))
        # A tag libtiff does not know, and an ASCII value of two strings, say
        # nothing of the page.
        sound = tf.make_tiff([layout])
        self.write("harmless.tif", sound)
        self.assertEqual(self.pcx("convert", "harmless.tif", "harmless.pcx").stderr, "")
        self.assertEqual(self.png_of("harmless.pcx"), [[palette[v] for v in r] for r in values])
        # A tag that points past the end of the file is lost.
        at, _, _ = tf.entry_of(sound, 282)
        self.write("lost.tif", tf.patched(sound, at + 8, len(sound) + 8))
        damage = 'its tags are damaged (libtiff: IO error during reading of "XResolution"'
        words = "lost.tif: page 1: " + damage
        self.assertIn(words, self.pcx("convert", "lost.tif", "lost.pcx", code=BAD_INPUT).stderr)
        self.assertIn("page 1: refused: " + damage, self.pcx("info", "lost.tif", code=BAD_INPUT).stdout)
        kept = self.pcx("convert", "--keep-damaged", "lost.tif", "lost.pcx")
        self.assertIn(f"warning: {words}", kept.stderr)
        self.assertEqual(self.png_of("lost.pcx"), [[palette[v] for v in r] for r in values])

    def test_image_data_that_a_codec_finds_cut_short_is_damage(self):
        # The fax decoder fills a strip cut short with white, and only warns.
        self.need("tiffcp")
        bits = [[int((x * x + y * 5) % 7 < 3) for x in range(64)] for y in range(48)]
        self.write("plain.tif", tf.make_tiff([tf.page(64, 48, bits, 1, tf.MIN_IS_WHITE)]))
        self.tool("tiffcp", "-c", "g4", "plain.tif", "g4.tif")
        self.pcx("convert", "g4.tif", "whole.pcx")
        self.assertEqual(self.png_of("whole.pcx"), [[BLACK if b else WHITE for b in r] for r in bits])
        data = self.read("g4.tif")
        order = "<" if data[:2] == b"II" else ">"
        ifd, = struct.unpack_from(order + "I", data, 4)
        count, = struct.unpack_from(order + "H", data, ifd)
        for at in range(ifd + 2, ifd + 2 + 12 * count, 12):
            tag, kind = struct.unpack_from(order + "HH", data, at)
            if tag == 279:
                size = struct.unpack_from(order + ("H" if kind == tf.SHORT else "I"), data, at + 8)[0]
                cut = bytearray(data)
                struct.pack_into(order + ("H" if kind == tf.SHORT else "I"), cut, at + 8, size // 2)
                self.write("cut.tif", bytes(cut))
        words = "cut.tif: page 1: its image data is damaged (libtiff: Premature EOF"
        self.assertIn(words, self.pcx("convert", "cut.tif", "cut.pcx", code=BAD_INPUT).stderr)
        self.assertFalse(os.path.exists(self.path("cut.pcx")))
        kept = self.pcx("convert", "--keep-damaged", "cut.tif", "cut.pcx")
        self.assertEqual(kept.stderr.count(words), 1)
        self.assertIn("kept as libtiff decodes it", kept.stderr)


class Extract(TiffTestCase):
    def pages(self):
        first = [[BLACK if (x + y) % 3 else WHITE for x in range(W)] for y in range(H)]
        second = [[WHITE if x * y % 5 else BLACK for x in range(W)] for y in range(H)]
        to_pcx = lambda p: im.make_pcx([[int(px == WHITE) for px in r] for r in p], 1, [BLACK, WHITE])
        return first, second, im.make_dcx([to_pcx(first), to_pcx(second)])

    def test_every_format_of_convert(self):
        first, second, dcx = self.pages()
        self.write("book.dcx", dcx)
        for format, extension in (("png", "png"), ("pbm", "pbm"), ("pgm", "pgm"), ("ppm", "ppm"), ("pnm", "pbm"),
                                  ("pam", "pam"), ("pcx", "pcx"), ("tif", "tif"), ("tiff", "tif")):
            with self.subTest(format):
                folder = "out-" + format
                self.pcx("extract", "book.dcx", "-o", folder, "--format", format)
                names = sorted(os.listdir(self.path(folder)))
                self.assertEqual(names, [f"book-1.{extension}", f"book-2.{extension}"])
                for name, expected in zip(names, (first, second)):
                    path = os.path.join(folder, name)
                    if extension == "pcx":
                        got = self.png_of(path)
                    elif extension == "tif":
                        self.need("tiffcp")
                        got = self.tiff_pages_by_libtiff(path)[0][0]
                    else:
                        got = im.read_image(self.path(path))
                    self.assertEqual(got, expected, name)
        self.assertIn("--format wants", self.pcx("extract", "book.dcx", "-o", "x", "--format", "dcx",
                                                 code=USAGE).stderr)

    def test_several_files_in_one_run(self):
        first, second, dcx = self.pages()
        self.write("a.dcx", dcx)
        self.write("b.dcx", im.make_dcx([im.make_pcx(indices(16), 4, colours(16))]))
        result = self.pcx("extract", "a.dcx", "b.dcx", "-o", "out")
        self.assertIn("3 of 3 pages", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a-1.png", "a-2.png", "b-1.png"])
        self.assertEqual(im.read_image(self.path("out/a-2.png")), second)
        # Two files of the same name would write the same pages: refused
        # before anything is written.
        os.mkdir(self.path("old"))
        self.write("old/a.dcx", dcx)
        self.assertIn("would both be written to", self.pcx("extract", "a.dcx", "old/a.dcx", "-o", "new",
                                                           code=USAGE).stderr)
        self.assertFalse(os.path.exists(self.path("new")))
        # So is a file that cannot be read.
        self.assertIn("missing.dcx: no such file", self.pcx("extract", "b.dcx", "missing.dcx", "-o", "more",
                                                            code=BAD_INPUT).stderr)
        self.assertFalse(os.path.exists(self.path("more")))


if __name__ == "__main__":
    test_pcx.PCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
