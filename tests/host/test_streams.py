"""End-to-end tests of the installed pcx: standard streams, pipes and FIFOs,
option spellings, and messages.

usage: test_streams.py PCX [unittest arguments]"""

import contextlib
import json
import os
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

import imagefiles as im
import test_pcx
from test_pcx import BAD_INPUT, BAD_OUTPUT, NO_MODULE, USAGE, PcxTestCase, photo, picture_of

INTERNAL = 1


class StreamCase(PcxTestCase):
    def setUp(self):
        super().setUp()
        # Every spool goes here, so that a test can see none is left.
        self.tmp = self.path("tmp")
        os.mkdir(self.tmp)
        self.write("photo.pcx", im.make_pcx(photo(9, 5), 24))
        self.write("book.dcx", im.make_dcx([im.make_pcx(picture_of(200, 8 + k, 3), 24) for k in range(3)]))
        self.write("photo.png", im.make_png(photo(9, 5)))

    def tearDown(self):
        self.assertEqual(os.listdir(self.tmp), [], "a temporary file was left behind")
        super().tearDown()

    def run_pcx(self, *args, code=0, stdin=None, input=None, pass_fds=(), as_user=()):
        result = subprocess.run([*as_user, test_pcx.PCX, *args], capture_output=True, cwd=self.dir, stdin=stdin,
                                input=input, pass_fds=pass_fds, env=dict(os.environ, TMPDIR=self.tmp))
        self.assertEqual(result.returncode, code, f"pcx {' '.join(args)}\nstderr: {result.stderr.decode()}")
        return result

    def converted(self, source, name):
        """What converting the file `source` to `name` writes."""
        self.run_pcx("convert", source, name, "--force")
        return self.read(name)


class Streams(StreamCase):
    def test_standard_input_to_a_file(self):
        expected = self.converted("book.dcx", "expected.png")
        with open(self.path("book.dcx"), "rb") as redirected:
            self.run_pcx("convert", "-", "from-file.png", "--page", "1", stdin=redirected)
        self.run_pcx("convert", "-", "from-pipe.png", "--page", "1", input=self.read("book.dcx"))
        self.run_pcx("convert", "/dev/stdin", "from-dev.png", "--page", "1", input=self.read("book.dcx"))
        for name in ("from-file.png", "from-pipe.png", "from-dev.png"):
            self.assertEqual(self.read(name), expected, name)
        # A picture too: its kind is read from its content.
        self.run_pcx("convert", "-", "from-png.pcx", input=self.read("photo.png"))
        self.assertEqual(self.read("from-png.pcx"), self.converted("photo.png", "expected.pcx"))

    def test_a_file_to_standard_output_in_every_format(self):
        cases = [
            # input, --format, the extension that writes the same
            ("photo.pcx", "png", ".png"),
            ("photo.pcx", "ppm", ".ppm"),
            ("photo.pcx", "pnm", ".pnm"),
            ("photo.pcx", "pam", ".pam"),
            ("photo.png", "pcx", ".pcx"),
            ("photo.png", "dcx", ".dcx"),
            ("photo.pcx", "dcx", ".dcx"),
        ]
        for source, format, extension in cases:
            with self.subTest(source=source, format=format):
                out = self.run_pcx("convert", source, "-", "--format", format).stdout
                self.assertEqual(out, self.converted(source, "expected" + extension))
        self.assertEqual(self.run_pcx("convert", "photo.pcx", "-", "-tppm").stdout, self.read("expected.ppm"))

    def test_standard_input_to_standard_output(self):
        out = self.run_pcx("convert", "-", "-", "-t", "pcx", input=self.read("photo.png")).stdout
        self.assertEqual(out, self.converted("photo.png", "expected.pcx"))
        piped = subprocess.run(f"'{test_pcx.PCX}' convert photo.png - -t dcx | '{test_pcx.PCX}' convert - - -t png",
                               shell=True, capture_output=True, cwd=self.dir, env=dict(os.environ, TMPDIR=self.tmp))
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(im.read_png(piped.stdout)[0], photo(9, 5))

    def test_outputs_that_are_streams_are_written_in_place(self):
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        got = []

        def reader():
            with open(fifo, "rb") as f:
                got.append(f.read())

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            self.run_pcx("convert", "photo.png", fifo, "-t", "dcx")
        finally:
            thread.join(10)
        self.assertEqual(got, [self.converted("photo.png", "expected.dcx")])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))  # not replaced by a file
        self.run_pcx("convert", "photo.pcx", "/dev/null", "-t", "png")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_a_terminal_is_neither_read_nor_written(self):
        cases = [
            (["photo.pcx", "-", "-t", "png"], "stdout", BAD_OUTPUT, "-: is a terminal; send the image to a file or a pipe"),
            (["-", "out.png"], "stdin", BAD_INPUT, "-: is a terminal; send the image through a pipe or from a file"),
        ]
        for args, stream, code, message in cases:
            with self.subTest(stream):
                leader, follower = os.openpty()
                try:
                    result = subprocess.run([test_pcx.PCX, "convert", *args], **{stream: follower},
                                            stderr=subprocess.PIPE, cwd=self.dir, timeout=10,
                                            env=dict(os.environ, TMPDIR=self.tmp))
                finally:
                    os.close(follower)
                    os.close(leader)
                self.assertEqual((result.returncode, result.stderr.decode()), (code, f"pcx: {message}\n"))

    def spool_of(self, pcx):
        """The name and status of the copy that the running pcx makes in
        TMPDIR, once it has made it."""
        for _ in range(500):
            for fd in os.listdir(f"/proc/{pcx.pid}/fd"):
                try:  # a descriptor may close between the listing and the look
                    link = os.readlink(f"/proc/{pcx.pid}/fd/{fd}")
                    if link.startswith(self.tmp):
                        return link, os.stat(f"/proc/{pcx.pid}/fd/{fd}")
                except FileNotFoundError:
                    pass
            time.sleep(0.01)
        self.fail("no copy of the input in TMPDIR")

    @contextlib.contextmanager
    def fed_half_a_fifo(self, *args):
        """Runs `pcx convert scan.fifo ARGS` while half of book.dcx is in the
        FIFO; yields the process and its copy's name and status, and feeds
        the rest on leaving."""
        fifo = self.path("scan.fifo")
        os.mkfifo(fifo)
        data = self.read("book.dcx")
        resume = threading.Event()

        def writer():
            try:
                with open(fifo, "wb") as f:
                    f.write(data[:len(data) // 2])
                    f.flush()
                    resume.wait(10)
                    f.write(data[len(data) // 2:])
            except BrokenPipeError:
                pass

        thread = threading.Thread(target=writer)
        thread.start()
        try:
            pcx = subprocess.Popen([test_pcx.PCX, "convert", fifo, *args], cwd=self.dir, stderr=subprocess.PIPE,
                                   env=dict(os.environ, TMPDIR=self.tmp))
            with pcx:
                yield pcx, self.spool_of(pcx)
                resume.set()
                pcx.said = pcx.communicate(timeout=10)[1].decode()
        finally:
            resume.set()
            thread.join()

    def test_a_fifo_is_spooled_privately_and_removed(self):
        with self.fed_half_a_fifo("out.png", "--page", "2") as (pcx, (name, status)):
            self.assertTrue(name.endswith(" (deleted)"), name)  # unlinked from the start
            self.assertEqual(stat.S_IMODE(status.st_mode), 0o600)
        self.assertEqual(pcx.returncode, 0, pcx.said)
        self.run_pcx("convert", "book.dcx", "two.png", "--page", "2")
        self.assertEqual(self.read("out.png"), self.read("two.png"))

    def test_an_interrupt_while_spooling_leaves_nothing(self):
        with self.fed_half_a_fifo("out.png") as (pcx, _):
            pcx.send_signal(signal.SIGINT)
            self.assertEqual(pcx.wait(10), 128 + signal.SIGINT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["book.dcx", "photo.pcx", "photo.png", "scan.fifo", "tmp"])

    def test_a_pipe_by_its_dev_fd_name(self):
        """What <(...) hands a program: /dev/fd/N of a pipe."""
        read_end, write_end = os.pipe()
        data = self.read("photo.pcx")
        thread = threading.Thread(target=lambda: (os.write(write_end, data), os.close(write_end)))
        thread.start()
        try:
            result = self.run_pcx("info", "--json", f"/dev/fd/{read_end}", pass_fds=(read_end,))
        finally:
            thread.join()
            os.close(read_end)
        listed = json.loads(result.stdout)["files"][0]
        self.assertEqual(listed["file"], f"/dev/fd/{read_end}")
        self.assertEqual((listed["pages"][0]["width"], listed["pages"][0]["height"]), (9, 5))

    def test_a_large_image_to_a_slow_reader_and_to_one_that_stops(self):
        # Many output buffers, most of them written while the page is still
        # being decoded.
        self.write("big.pcx", im.make_pcx(photo(400, 700), 24))
        whole = self.converted("big.pcx", "big.ppm")
        command = f"'{test_pcx.PCX}' convert big.pcx - -t ppm"
        shell = lambda line: subprocess.run(line, shell=True, executable="/bin/bash", capture_output=True,
                                            cwd=self.dir, env=dict(os.environ, TMPDIR=self.tmp), timeout=60)
        slow = shell(f"set -o pipefail; {command} | (sleep 0.3; cat)")
        self.assertEqual(slow.returncode, 0, slow.stderr)
        self.assertTrue(slow.stdout == whole, f"{len(slow.stdout)} bytes of {len(whole)}, or others")
        # A reader gone ends pcx by SIGPIPE, as it ends any tool in a pipeline.
        stops = shell(f"{command} | head -c 100 >/dev/null; echo ${{PIPESTATUS[0]}}")
        self.assertEqual(stops.stdout.strip(), str(128 + signal.SIGPIPE).encode(), stops.stderr)

    def test_info_and_check_read_standard_input_by_the_name_minus(self):
        listed = json.loads(self.run_pcx("info", "--json", "-", input=self.read("book.dcx")).stdout)["files"]
        self.assertEqual(listed[0]["file"], "-")
        self.assertTrue(self.run_pcx("info", "-", input=self.read("book.dcx")).stdout.startswith(b"-: DCX, 3 pages"))
        checked = self.run_pcx("check", "-", input=self.read("photo.pcx")).stdout
        self.assertTrue(checked.startswith(b"-: PCX, 1 page"), checked)
        self.assertIn(b"-: DCX, 3 pages", self.run_pcx("pages", "-", input=self.read("book.dcx")).stdout)
        refused = self.run_pcx("convert", "-", "out.png", code=BAD_INPUT, input=b"not an image").stderr
        self.assertEqual(refused, b"pcx: -: not a PCX, DCX, PNG, PNM or TIFF file\n")

    def test_append_takes_an_image_from_standard_input(self):
        self.run_pcx("append", "new.dcx", "-", "photo.png", input=self.read("photo.png"))
        self.assertEqual(self.info("new.dcx")["pages"][1]["width"], 9)
        self.assertEqual(len(self.info("new.dcx")["pages"]), 2)

    def test_format_for_single_files(self):
        self.run_pcx("convert", "photo.pcx", "noextension", "-t", "ppm")
        self.assertEqual(self.read("noextension"), self.converted("photo.pcx", "expected.ppm"))
        self.run_pcx("convert", "photo.pcx", "agrees.PNG", "--format=png")
        self.assertEqual(im.read_image(self.path("agrees.PNG")), photo(9, 5))
        cases = [
            (["convert", "photo.pcx", "-"], "-: standard output has no name to tell its format; give --format F"),
            (["convert", "-", "-"], "give --format F"),
            (["convert", "photo.pcx", "out.png", "-t", "pbm"],
             "out.png: its name asks for another format than --format pbm"),
            (["convert", "photo.pcx", "-", "-t", "gif"], "--format wants png, pbm, pgm, ppm, pam, pnm, tif, tiff, pdf, pcx or dcx, not 'gif'"),
            (["convert", "-", "photo.pcx", "-o", "out"], "- (standard input) goes with a single OUT"),
        ]
        for args, message in cases:
            with self.subTest(args):
                result = self.run_pcx(*args, code=USAGE, input=b"")
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
        self.assertFalse(os.path.exists(self.path("out.png")))


class Options(StreamCase):
    def test_getopt_spellings(self):
        spellings = [
            ["-o", "out", "-j", "2", "-t", "ppm"],
            ["-oout", "-j2", "-tppm"],
            ["--output=out", "--jobs=2", "--format=ppm"],
            ["--output", "out", "--jobs", "2", "--format", "ppm"],
            ["-qoout", "-tppm"],
        ]
        for words in spellings:
            with self.subTest(words):
                self.run_pcx("convert", "photo.pcx", *words, "--force")
                self.assertEqual(im.read_image(self.path("out/photo.ppm")), photo(9, 5))
        self.write("-odd.pcx", self.read("photo.pcx"))
        self.run_pcx("convert", "--", "-odd.pcx", "odd.png")
        self.assertEqual(im.read_image(self.path("odd.png")), photo(9, 5))

    def test_an_option_given_twice_is_refused(self):
        cases = [
            (["convert", "photo.pcx", "-o", "a", "-o", "b"], "--output is given more than once"),
            (["convert", "book.dcx", "x.png", "--page", "1", "--page=2"], "--page is given more than once"),
            (["convert", "photo.pcx", "-", "-t", "png", "--format=ppm"], "--format is given more than once"),
            (["extract", "book.dcx", "-o", "a", "--pages", "1", "--pages", "2"], "--pages is given more than once"),
            (["convert", "photo.pcx", "x.png", "-q", "-v"], "--quiet and --verbose exclude each other"),
            (["--module", "a.so", "--module=b.so", "info", "photo.pcx"], "--module is given more than once"),
        ]
        for args, message in cases:
            with self.subTest(args):
                result = self.run_pcx(*args, code=USAGE)
                self.assertIn(message, result.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.dir)), ["book.dcx", "photo.pcx", "photo.png", "tmp"])

    def test_page_lists_with_open_ranges_and_repeats(self):
        self.write("five.dcx", im.make_dcx([im.make_pcx(photo(4 + k, 3), 24) for k in range(5)]))
        cases = [
            ("4-", ["five-4.png", "five-5.png"]),
            ("-2", ["five-1.png", "five-2.png"]),
            ("1,1", ["five-1.png"]),
            ("2-3,3-", ["five-2.png", "five-3.png", "five-4.png", "five-5.png"]),
        ]
        for pages, names in cases:
            with self.subTest(pages):
                folder = self.path("pages-" + pages)
                result = self.run_pcx("extract", "five.dcx", "-o", folder, "--pages", pages)
                self.assertEqual(sorted(os.listdir(folder)), names)
                self.assertIn(f"converted {len(names)} of {len(names)} pages", result.stderr.decode())
        self.assertIn("page 6: no such page", self.run_pcx("extract", "five.dcx", "-o", "x", "--pages", "6-",
                                                           code=BAD_INPUT).stderr.decode())

    def test_page_of_a_picture_is_refused(self):
        for args in (["convert", "photo.png", "out.pcx", "--page", "1"], ["append", "new.dcx", "photo.png", "--page=2"]):
            with self.subTest(args):
                result = self.run_pcx(*args, code=BAD_INPUT)
                self.assertIn("photo.png: has no pages to choose from; --page is for PCX, DCX and TIFF inputs",
                              result.stderr.decode())
        self.assertFalse(os.path.exists(self.path("out.pcx")) or os.path.exists(self.path("new.dcx")))

    def test_quiet_and_verbose(self):
        noisy = ["convert", "book.dcx", "one.png"]  # warns that only page 1 was written
        self.assertIn(b"warning", self.run_pcx(*noisy).stderr)
        self.assertEqual(self.run_pcx(*noisy, "-q", "--force").stderr, b"")
        self.assertEqual(self.run_pcx("convert", "photo.pcx", "book.dcx", "-o", "out", "--quiet").stderr, b"")
        said = self.run_pcx("convert", "photo.pcx", "photo.png", "-o", "verbose", "-v").stderr.decode()
        self.assertIn("pcx: photo.pcx -> verbose/photo.png\n", said)
        self.assertIn("pcx: photo.png -> verbose/photo.pcx\n", said)
        said = self.run_pcx("extract", "book.dcx", "-o", "pages", "--pages", "2", "-v").stderr.decode()
        self.assertIn("pcx: book.dcx page 2 -> pages/book-2.png\n", said)
        said = self.run_pcx("append", "new.dcx", "-", "photo.pcx", "-v", input=self.read("photo.png")).stderr.decode()
        self.assertEqual(said, "pcx: - -> new.dcx\npcx: photo.pcx -> new.dcx\n")
        # Errors are never silenced.
        self.assertIn(b"no such file", self.run_pcx("convert", "gone.pcx", "x.png", "-q", code=BAD_INPUT).stderr)


class Threads(StreamCase):
    def test_without_threads_to_spare_a_large_page_converts_the_same(self):
        # A limit on a user's threads holds only for another user than root,
        # and this one is nobody's: no other process counts against it.
        if os.geteuid() != 0:
            self.skipTest("a thread limit needs pcx run as another user, which needs root")
        width, height = 800, 600
        # Noise: over 1 MiB coded, so that its rows would be counted beside the load.
        self.write("big.ppm", b"P6\n%d %d\n255\n" % (width, height) + os.urandom(width * height * 3))
        self.run_pcx("convert", "big.ppm", "big.pcx")
        expected = self.converted("big.pcx", "expected.ppm")
        os.chmod(self.dir, 0o777)
        os.chmod(self.tmp, 0o777)
        os.chmod(self.path("big.pcx"), 0o644)
        # A leak check at the exit needs a thread of its own, which the limit denies.
        no_leak_check = "ASAN_OPTIONS=" + ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        as_user = ("env", no_leak_check, "setpriv", "--reuid=64999", "--regid=64999", "--clear-groups", "prlimit")
        # The interrupt's thread is the one thread the limit leaves: the row
        # count, the writer and the writing of full buffers fall back to the
        # main thread.
        self.run_pcx("convert", "big.pcx", "limited.ppm", as_user=(*as_user, "--nproc=2"))
        self.assertEqual(self.read("limited.ppm"), expected)
        said = self.run_pcx("convert", "big.pcx", "none.ppm", code=INTERNAL, as_user=(*as_user, "--nproc=1"))
        self.assertEqual(said.stderr.decode(), "pcx: cannot start the interrupt thread: Resource temporarily unavailable\n")
        self.assertFalse(os.path.exists(self.path("none.ppm")))


class Messages(StreamCase):
    def test_module_load_errors_name_the_path_once(self):
        self.write("fake.so", b"not a library")
        for words in (["--module", "fake.so", "info", "photo.pcx"], ["info", "photo.pcx", "--module=fake.so"]):
            with self.subTest(words):
                said = self.run_pcx(*words, code=NO_MODULE).stderr.decode()
                self.assertEqual(said.count(self.path("fake.so")), 1, said)

    def test_an_unusable_output_folder_says_why(self):
        cases = [("photo.pcx/sub", "Not a directory"), ("photo.pcx", "Not a directory"),
                 ("locked", "Permission denied")]
        os.mkdir(self.path("locked"), 0o500)
        # Root may write anywhere: it runs pcx as nobody, who may read the
        # inputs but not write the folder.
        as_user = ()
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o755)
            for name in ("photo.png", "book.dcx"):
                os.chmod(self.path(name), 0o644)
            as_user = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        for folder, why in cases:
            for command in (["convert", "photo.png"], ["extract", "book.dcx"]):
                with self.subTest(folder=folder, command=command[0]):
                    said = self.run_pcx(*command, "-o", folder, code=BAD_OUTPUT, as_user=as_user).stderr.decode()
                    self.assertEqual(said, f"pcx: {folder}: cannot use as an output folder: {why}\n")

    def test_unknown_options_point_to_the_commands_help(self):
        for command in ("info", "pages", "check", "convert", "extract", "append", "repair"):
            with self.subTest(command):
                said = self.run_pcx(command, "x", "--bogus", code=USAGE).stderr.decode()
                self.assertEqual(said, f"pcx: unknown option --bogus (see pcx {command} --help)\n")

    def test_a_truncated_png_says_so(self):
        whole = im.make_png(photo(40, 30))
        for cut in (20, 45, len(whole) - 20):
            with self.subTest(cut=cut):
                self.write("cut.png", whole[:cut])
                said = self.run_pcx("convert", "cut.png", "cut.pcx", code=BAD_INPUT).stderr.decode()
                self.assertIn("cut.png: not a valid PNG file: the PNG data ends early: the file is truncated", said)


if __name__ == "__main__":
    test_pcx.PCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
