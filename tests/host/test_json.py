"""End-to-end tests of the JSON that the installed pcx prints, every document
validated against doc/pcx-json.schema.json, and of info on PNG and PNM files.

usage: test_json.py PCX SCHEMA [unittest arguments]"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import imagefiles as im

PCX = None     # set from the command line
SCHEMA = None

USAGE, BAD_INPUT = 2, 3

try:
    import jsonschema
except ImportError:
    jsonschema = None


def photo(width, height):
    return [[((x * 255) // width, (y * 255) // height, (x * y) % 256) for x in range(width)] for y in range(height)]


def with_phys(png, dots_per_metre):
    """The PNG with a pHYs chunk after its header, in dots per metre."""
    return png[:33] + im._chunk(b"pHYs", struct.pack(">IIB", dots_per_metre, dots_per_metre, 1)) + png[33:]


BW = [(0, 0, 0), (255, 255, 255)]
PALETTE16 = [(i * 16, 255 - i * 16, i * 7) for i in range(16)]
SOUND_PCX = im.make_pcx(photo(6, 4), 24)
BILEVEL_PCX = im.make_pcx([[(x + y) % 2 for x in range(9)] for y in range(3)], 1, BW)
# The data of a 40-row page cut after a few rows.
TRUNCATED_PCX = im.make_pcx(photo(30, 40), 24)[:400]
# A 256-colour page cut inside its palette block.
PALETTE_CUT_PCX = im.make_pcx([[x * 9 for x in range(20)]] * 3, 8, [(i, i, 0) for i in range(256)])[:-100]


class JsonTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if jsonschema is None:
            if os.environ.get("PCX_REQUIRE_ORACLES") == "1":
                raise AssertionError("python3-jsonschema is not installed")
            raise unittest.SkipTest("python3-jsonschema is not installed")
        with open(SCHEMA) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def write(self, name, data):
        with open(os.path.join(os.fsencode(self.dir), os.fsencode(name)), "wb") as f:
            f.write(data)

    def pcx(self, *args, code=0):
        """Runs pcx; its standard output as text, which must be UTF-8."""
        result = subprocess.run([PCX, *map(os.fsencode, args)], capture_output=True, cwd=self.dir)
        stdout, stderr = result.stdout.decode("utf-8"), result.stderr.decode("utf-8", "replace")
        self.assertEqual(result.returncode, code, f"pcx {args}\nstdout: {stdout}\nstderr: {stderr}")
        return stdout, stderr

    def document(self, *args, code=0):
        """The JSON document of `pcx args`, once the schema has taken it."""
        stdout, _ = self.pcx(*args, code=code)
        document = json.loads(stdout)
        errors = sorted(self.validator.iter_errors(document), key=lambda e: list(e.path))
        self.assertEqual(errors, [], f"pcx {args}: {[e.message for e in errors]}\n{stdout}")
        self.assertEqual(document["schema"], 1)
        return document

    def entries(self, *args, code=0):
        return self.document(*args, code=code)["files"]


class Info(JsonTestCase):
    """info on PNG and PNM files: size, depth, colour, resolution, one page."""

    def test_pictures_are_described_in_text_and_json(self):
        grey_bits = [[x % 2 for x in range(10)] for _ in range(2)]
        cases = [
            # name, bytes, format, the text of the page, the JSON page (a subset)
            ("rgb.png", im.make_png(photo(5, 3)), "PNG",
             "5 x 3, 24 bits (rgb, 3 samples x 8 bits), no resolution given",
             {"depth": 24, "colour": "rgb", "bitsPerSample": 8, "channels": 3, "compression": "deflate"}),
            ("palette.png", with_phys(im.make_png([[x % 16 for x in range(7)]], 3, PALETTE16, 4), 11811),
             "PNG", "7 x 1, 4 bits (palette, 1 sample x 4 bits), 300 x 300 dpi",
             {"depth": 4, "colour": "palette", "xResolution": 300, "yResolution": 300}),
            ("grey1.png", im.make_png(grey_bits, 0, bit_depth=1), "PNG",
             "10 x 2, 1 bit (grey, 1 sample x 1 bit)", {"depth": 1, "colour": "grey", "channels": 1}),
            ("rgba.png", im.make_png(photo(9, 9), 6, alpha=200, interlace=True), "PNG",
             "9 x 9, 32 bits (rgb-alpha, 4 samples x 8 bits), no resolution given, interlaced",
             {"depth": 32, "colour": "rgb-alpha", "channels": 4, "interlaced": True}),
            ("bw.pbm", im.make_pnm(photo(11, 2), "P4"), "PBM", "11 x 2, 1 bit (bilevel, 1 sample x 1 bit), no",
             {"depth": 1, "colour": "bilevel", "maxValue": 1, "compression": "none"}),
            ("plain.pgm", im.make_pnm(photo(4, 2), "P2"), "PGM",
             "4 x 2, 8 bits (grey, 1 sample x 8 bits, maximum value 255), no resolution given, plain text",
             {"depth": 8, "colour": "grey", "maxValue": 255, "compression": "text"}),
            ("deep.ppm", im.make_pnm(photo(3, 3), "P6-16"), "PPM", "3 x 3, 48 bits (rgb, 3 samples x 16 bits",
             {"depth": 48, "bitsPerSample": 16, "maxValue": 65535}),
            ("rgb.pam", im.make_pnm(photo(2, 5), "P7"), "PAM", "2 x 5, 24 bits (rgb, 3 samples x 8 bits",
             {"depth": 24, "colour": "rgb", "channels": 3}),
        ]
        for name, data, kind, text, page in cases:
            with self.subTest(name):
                self.write(name, data)
                stdout, _ = self.pcx("info", name)
                self.assertEqual(stdout.splitlines()[0], f"{name}: {kind}, 1 page")
                self.assertIn(f"  page 1: {text}", stdout)
                [entry] = self.entries("info", "--json", name)
                self.assertEqual((entry["format"], entry["size"], len(entry["pages"])), (kind, len(data), 1))
                described = entry["pages"][0]
                self.assertEqual({k: described.get(k) for k in page}, page)
                self.assertEqual(described["page"], 1)
                self.assertEqual(described["depth"], described["bitsPerSample"] * described["channels"])
                if "xResolution" not in page:
                    self.assertNotIn("xResolution", described)

    def test_damaged_pictures_are_refused_with_exit_code_3(self):
        png = im.make_png(photo(40, 40))
        self.write("cut.png", png[:len(png) - 200])
        self.write("cut.ppm", im.make_pnm(photo(40, 40), "P6")[:500])
        self.write("notes.txt", b"hello, world\n")
        stdout, stderr = self.pcx("info", "cut.png", "cut.ppm", "notes.txt", code=BAD_INPUT)
        self.assertIn("cut.png: PNG, 1 page\n  page 1: refused: ", stdout)
        self.assertIn("cut.ppm: the pixel data is cut short", stderr)
        self.assertIn("notes.txt: not a PCX, DCX, PNG, PNM or TIFF file", stderr)
        cut_png, cut_ppm, notes = self.entries("info", "--json", "cut.png", "cut.ppm", "notes.txt", code=BAD_INPUT)
        # A page that does not decode is a page's error; a header that
        # does not fit the file is the file's.
        self.assertEqual(cut_png["pages"][0]["error"]["kind"], "refused")
        self.assertEqual(cut_ppm["error"]["kind"], "refused")
        self.assertIn("the file is truncated", cut_ppm["error"]["message"])
        self.assertEqual(notes["error"], {"kind": "unsupported", "message": "not a PCX, DCX, PNG, PNM or TIFF file"})

    def test_pcx_and_dcx_pages_keep_their_fields(self):
        self.write("book.dcx", im.make_dcx([BILEVEL_PCX, SOUND_PCX, TRUNCATED_PCX]))
        [entry] = self.entries("info", "--json", "book.dcx", code=BAD_INPUT)
        first, second, third = entry["pages"]
        self.assertEqual((first["depth"], first["planes"], first["bitsPerPlane"]), (1, 1, 1))
        self.assertEqual((second["width"], second["height"], second["depth"]), (6, 4, 24))
        self.assertEqual(third["error"]["kind"], "refused")
        self.assertIn("the image data ends in row", third["error"]["message"])
        self.write("empty.dcx", im.make_dcx([]))
        [empty] = self.entries("info", "--json", "empty.dcx", code=BAD_INPUT)
        self.assertEqual((empty["pages"], empty["error"]["kind"]), ([], "no-pages"))
        [checked] = self.entries("check", "--json", "empty.dcx", code=BAD_INPUT)
        self.assertEqual([d["kind"] for d in checked["damages"]], ["no-pages"])


class Errors(JsonTestCase):
    """A file that cannot be taken has one entry shape in every command."""

    def test_every_command_gives_the_same_entry_for_a_file_it_cannot_take(self):
        os.mkdir(os.path.join(self.dir, "folder.pcx"))
        self.write("photo.png", im.make_png(photo(3, 3)))
        commands = [
            # command, extra arguments, members of an entry besides the file and its error
            ("info", [], {}),
            ("pages", [], {}),
            ("check", [], {"sound": False}),
            ("convert", ["-o", "out"], {}),
        ]
        files = [
            ("missing.pcx", "not-found", "no such file"),
            ("folder.pcx", "unreadable", None),
        ]
        for command, extra, members in commands:
            for name, kind, message in files:
                with self.subTest(command=command, file=name):
                    document = self.document(command, "--json", name, *extra, code=BAD_INPUT)
                    self.assertEqual(document["command"], command)
                    [entry] = document["files"]
                    self.assertEqual(set(entry), {"file", "error", *members})
                    self.assertEqual(entry["file"], name)
                    self.assertEqual(entry["error"]["kind"], kind)
                    if message is not None:
                        self.assertEqual(entry["error"]["message"], message)
                    self.assertFalse(entry["error"]["message"].startswith(name))
                    for member, value in members.items():
                        self.assertEqual(entry[member], value)
        # PNG is taken by info and convert, not by the commands of PCX pages.
        for command in ("pages", "check"):
            with self.subTest(command=command, file="photo.png"):
                [entry] = self.entries(command, "--json", "photo.png", code=BAD_INPUT)
                self.assertEqual(entry["error"], {"kind": "unsupported", "message": "not a PCX or DCX file"})

    def test_damaged_dcx_files_in_pages_and_check(self):
        self.write("book.dcx", im.make_dcx([SOUND_PCX, TRUNCATED_PCX, PALETTE_CUT_PCX]))
        self.write("good.pcx", SOUND_PCX)
        [table] = self.entries("pages", "--json", "book.dcx")
        self.assertEqual([p["verdict"][:9] for p in table["pages"]], ["sound", "truncated", "palette c"])
        book, good = self.entries("check", "--json", "book.dcx", "good.pcx", code=BAD_INPUT)
        self.assertEqual((book["sound"], good["sound"]), (False, True))
        self.assertEqual([d["kind"] for d in book["pages"][1]["damages"]], ["truncated"])
        self.assertEqual([d["kind"] for d in book["pages"][2]["damages"]], ["palette-cut-short"])
        self.assertEqual(good["format"], "PCX")

    def test_a_usage_error_prints_no_document(self):
        self.write("good.pcx", SOUND_PCX)
        stdout, stderr = self.pcx("convert", "good.pcx", "good.png", "--json", code=USAGE)
        self.assertEqual(stdout, "")
        self.assertIn("--json goes with -o DIR", stderr)


class Names(JsonTestCase):
    """Names that are not UTF-8: a lossy name, and the bytes beside it."""

    NAMES = [
        b"caf\xe9.pcx",             # Latin-1
        b"cut \xe2\x82.pcx",        # a sequence cut short: one U+FFFD
        b"sur\xed\xa0\x80.pcx",     # a surrogate: three
        b"over\xc0\xaflong.pcx",    # an overlong form
    ]

    def test_every_command_gives_the_bytes_of_a_name_that_is_not_utf8(self):
        for raw in self.NAMES:
            self.write(raw, SOUND_PCX)
        lossy = [raw.decode("utf-8", "replace") for raw in self.NAMES]
        for command, extra in (("info", []), ("check", []), ("convert", ["-o", "out", "--format", "png"])):
            with self.subTest(command):
                entries = self.entries(command, "--json", *self.NAMES, *extra)
                self.assertEqual([e["file"] for e in entries], lossy)
                self.assertEqual([bytes(e["name_bytes"]) for e in entries], self.NAMES)
        for raw in self.NAMES:
            [entry] = self.entries("pages", "--json", raw)
            self.assertEqual(bytes(entry["name_bytes"]), raw)
        [converted] = self.entries("convert", "--json", self.NAMES[0], "-o", "more")
        self.assertEqual(bytes(converted["output_bytes"]), b"more/caf\xe9.png")
        self.assertEqual(converted["output"], "more/caf\ufffd.png")

    def test_a_utf8_name_is_given_as_it_is(self):
        names = ["été \u20ac.pcx", "tab\tquote\"back\\slash.pcx", "csi\u009b.pcx"]
        for name in names:
            self.write(name, SOUND_PCX)
        entries = self.entries("info", "--json", *names)
        self.assertEqual([e["file"] for e in entries], names)
        for entry in entries:
            self.assertNotIn("name_bytes", entry)


class Batch(JsonTestCase):
    """convert IN... -o DIR --json: per input its output or its error, and the totals."""

    def test_a_batch_summary_lists_every_input_in_order(self):
        self.write("bw.pcx", BILEVEL_PCX)
        self.write("photo.png", im.make_png(photo(5, 5)))
        self.write("cut.pcx", TRUNCATED_PCX)
        self.write("grey.pcx", im.make_pcx([[(17 * x,) * 3 for x in range(8)]], 24))
        inputs = ["bw.pcx", "photo.png", "missing.pcx", "cut.pcx", "grey.pcx"]
        document = self.document("convert", "--json", *inputs, "-o", "out", "-j", "3", "--format", "pnm",
                                 code=BAD_INPUT)
        entries = document["files"]
        self.assertEqual([e["file"] for e in entries], inputs)
        # A .pnm output is named by what the page needs.
        self.assertEqual(entries[0]["output"], "out/bw.pbm")
        self.assertEqual(entries[4]["output"], "out/grey.ppm")
        self.assertEqual(entries[1]["error"]["kind"], "usage")
        self.assertEqual(entries[2]["error"], {"kind": "not-found", "message": "no such file"})
        self.assertEqual(entries[3]["error"]["kind"], "refused")
        self.assertEqual((document["total"], document["converted"], document["failed"]), (5, 2, 3))
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "out"))), ["bw.pbm", "grey.ppm"])
        # Without --format, pictures become PCX files.
        [picture] = self.entries("convert", "photo.png", "-o", "pcx", "--json")
        self.assertEqual(picture, {"file": "photo.png", "output": "pcx/photo.pcx"})

    def test_an_output_that_exists_is_an_output_error(self):
        self.write("a.pcx", SOUND_PCX)
        os.mkdir(os.path.join(self.dir, "out"))
        self.write("out/a.png", b"mine")
        _, stderr = self.pcx("convert", "--json", "a.pcx", "-o", "out", code=4)
        document = self.document("convert", "--json", "a.pcx", "-o", "out", code=4)
        self.assertEqual(document["files"][0]["error"]["kind"], "output")
        self.assertIn("converted 0 of 1 files", stderr)


if __name__ == "__main__":
    PCX = os.path.abspath(sys.argv.pop(1))
    SCHEMA = os.path.abspath(sys.argv.pop(1))
    unittest.main()
