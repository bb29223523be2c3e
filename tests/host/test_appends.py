"""End-to-end tests of appends that other runs, kills, file-size limits and
damaged journals cannot make lose or half-write a page.

usage: test_appends.py PCX [unittest arguments]"""

import fcntl
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import imagefiles as im
import test_pcx
from test_pcx import BAD_INPUT, BAD_OUTPUT, NOT_DURABLE, PcxTestCase, photo

# Every call by which pcx changes a file or a name.
CHANGING_CALLS = ("write", "pwrite64", "fsync", "rename", "renameat2", "unlink", "unlinkat", "ftruncate", "link",
                  "copy_file_range", "fchmod", "fchown", "fsetxattr")


def noise(width, height, seed):
    """A picture that codes to about its own size, so that pages take a
    while to write."""
    rng = random.Random(seed)
    return [[(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(width)]
            for _ in range(height)]


def tight_dcx(pages):
    """A DCX file whose directory has no room for another slot: adding a page
    moves every page."""
    offsets, at = [], 4 + 4 * len(pages) + 4
    for page in pages:
        offsets.append(at)
        at += len(page)
    return struct.pack(f"<I{len(pages)}I", im.DCX_MAGIC, *offsets) + b"\0" * 4 + b"".join(pages)


class AppendCase(PcxTestCase):
    def setUp(self):
        super().setUp()
        self.old = [photo(21, 9), noise(17, 5, 1)]
        self.new = {"a.ppm": noise(60, 40, 2), "b.png": photo(33, 12), "c.ppm": noise(9, 31, 3)}
        self.write("a.ppm", im.make_pnm(self.new["a.ppm"], "P6"))
        self.write("b.png", im.make_png(self.new["b.png"]))
        self.write("c.ppm", im.make_pnm(self.new["c.ppm"], "P6"))
        self.book = im.make_dcx([im.make_pcx(p, 24) for p in self.old])
        self.tight = tight_dcx([im.make_pcx(p, 24) for p in self.old])

    def pages(self, name):
        """Every page of a file, loaded by pcx: the listing and the pixels."""
        folder = tempfile.mkdtemp()
        try:
            self.pcx("extract", name, "-o", folder, "--format", "pnm", "-j", "1")
            return [im.read_image(os.path.join(folder, f)) for f in sorted(os.listdir(folder))]
        finally:
            shutil.rmtree(folder)

    def leftovers(self):
        return [f for f in self.files() if f.startswith(".")]

    def strace(self):
        if shutil.which("strace") is None:
            if os.environ.get("PCX_REQUIRE_STRACE") == "1":
                self.fail("strace is not installed")
            self.skipTest("strace is not installed")
        # The leak checker of a sanitized build cannot run under ptrace.
        asan = os.environ.get("ASAN_OPTIONS", "")
        return ["strace", "-f", "-qq", "-o", "/dev/null"], dict(os.environ, ASAN_OPTIONS=asan + ":detect_leaks=0")

    def killed_at(self, when, *args, calls, path=()):
        """Runs pcx, killed (SIGKILL) before its when-th call of `calls` (a
        system call's name); returns whether it ran to the end first."""
        tracer, env = self.strace()
        only = [word for p in path for word in ("-P", p)]
        result = subprocess.run([*tracer, *only, "-e", "trace=" + calls, "-e",
                                 f"inject={calls}:signal=KILL:when={when}", PCX(), *args],
                                capture_output=True, text=True, cwd=self.dir, env=env)
        if result.returncode not in (0, -signal.SIGKILL, 128 + signal.SIGKILL):
            self.fail(f"pcx {' '.join(args)}: exit {result.returncode}\n{result.stderr}")
        return result.returncode == 0


def PCX():
    return test_pcx.PCX


class Races(AppendCase):
    """Two runs on one file at once: both complete, and every page is whole."""

    ROUNDS = 5

    def setUp(self):
        super().setUp()
        # Pages that take long enough to write for two runs to overlap.
        self.new = {"a.ppm": noise(300, 200, 4), "b.png": noise(200, 300, 5)}
        self.write("a.ppm", im.make_pnm(self.new["a.ppm"], "P6"))
        self.write("b.png", im.make_png(self.new["b.png"]))

    def run_together(self, first, second, hold=None):
        """Starts both runs; with `hold` (a file name), only once both are
        queued for the lock that this test holds on it."""
        lock = open(self.path(hold), "rb") if hold else None
        try:
            if lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
            runs = [subprocess.Popen([PCX(), *args], cwd=self.dir, stderr=subprocess.PIPE, text=True)
                    for args in (first, second)]
            if lock:
                for run in runs:
                    run.stderr.readline()  # "waiting for another pcx run", or the end of a run that did not wait
                fcntl.flock(lock, fcntl.LOCK_UN)
        finally:
            if lock:
                lock.close()
        for run in runs:
            errors = run.stderr.read()
            run.wait()
            run.stderr.close()
            self.assertEqual(run.returncode, 0, errors)

    def assert_both_added(self, name, before):
        pages = self.pages(name)
        self.assertEqual(pages[:len(before)], before)
        self.assertIn(pages[len(before):], ([self.new["a.ppm"], self.new["b.png"]],
                                            [self.new["b.png"], self.new["a.ppm"]]))
        self.assertEqual(self.leftovers(), [])

    def test_in_place(self):
        for _ in range(self.ROUNDS):
            self.write("book.dcx", self.book)
            self.run_together(["append", "book.dcx", "a.ppm"], ["append", "book.dcx", "b.png"], hold="book.dcx")
            self.assert_both_added("book.dcx", self.old)

    def test_on_a_copy(self):
        # The first run replaces the file with a copy; the second, queued on
        # the file replaced, must find and lock the new one.
        for _ in range(self.ROUNDS):
            self.write("tight.dcx", self.tight)
            self.run_together(["append", "tight.dcx", "a.ppm"], ["append", "tight.dcx", "b.png"], hold="tight.dcx")
            self.assert_both_added("tight.dcx", self.old)

    def test_both_create_the_file(self):
        for _ in range(self.ROUNDS):
            if os.path.exists(self.path("new.dcx")):
                os.remove(self.path("new.dcx"))
            self.run_together(["append", "new.dcx", "a.ppm"], ["append", "new.dcx", "b.png"])
            self.assert_both_added("new.dcx", [])

    def test_no_wait_fails_at_once(self):
        self.write("book.dcx", self.book)
        with open(self.path("book.dcx"), "rb") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for command in (["append", "book.dcx", "a.ppm", "--no-wait"], ["repair", "book.dcx", "--no-wait"]):
                with self.subTest(command[0]):
                    result = self.pcx(*command, code=BAD_OUTPUT)
                    self.assertIn("book.dcx: another pcx run is changing it", result.stderr)
        self.assertEqual(self.read("book.dcx"), self.book)


class Kills(AppendCase):
    """An append killed at every call that changes a file: the next command
    finds every old page exact and no page half-listed, and append or repair
    leaves the file as it was."""

    def check_kill_points(self, target, content, images):
        """Kills `pcx append target images` at each point in turn; `content`
        is the file beforehand (None: there is none)."""
        before = self.old if content is not None else []
        added = before + [self.new[name] for name in images]

        def start():
            for name in self.leftovers() + [target]:
                if os.path.exists(self.path(name)):
                    os.remove(self.path(name))
            if content is not None:
                self.write(target, content)

        def append_again():
            result = self.pcx("append", target, "c.ppm")
            copies = [f for f in self.leftovers() if ".pcx-copy-" in f]
            self.assertEqual(self.leftovers(), copies)
            for copy in copies:
                self.assertIn(copy + " (", result.stderr)
                self.assertIn("a copy that an interrupted append did not put in place", result.stderr)
            return self.pages(target)

        start()
        self.pcx("append", target, *images)
        completed = self.read(target)
        points = 0
        for call in CHANGING_CALLS:
            for when in range(1, 1000):
                start()
                if self.killed_at(when, "append", target, *images, calls=call):
                    self.assertEqual(self.read(target), completed)
                    break
                points += 1
                with self.subTest(killed_before=f"{call} {when}"):
                    if not os.path.exists(self.path(target)):
                        # Nothing was created, and nothing stands in the way.
                        self.assertIsNone(content)
                        self.assertEqual(append_again(), [self.new["c.ppm"]])
                        continue
                    # Reading changes nothing, and shows the file as it was,
                    # or with every page of the run.
                    found = self.read(target)
                    self.assertIn(self.pages(target), (before, added))
                    self.assertEqual(self.read(target), found)
                    if points % 2:
                        self.pcx("repair", target)
                        self.assertIn(self.read(target), (content, completed))
                        self.assertEqual(self.leftovers(), [])
                    else:
                        self.assertIn(append_again(), (before + [self.new["c.ppm"]], added + [self.new["c.ppm"]]))
        self.assertGreater(points, 5)

    def test_in_place(self):
        self.check_kill_points("book.dcx", self.book, ["a.ppm"])

    def test_in_place_several_pages(self):
        self.check_kill_points("book.dcx", self.book, ["a.ppm", "b.png"])

    def test_pages_that_move(self):
        self.check_kill_points("tight.dcx", self.tight, ["a.ppm", "b.png"])

    def test_a_new_file(self):
        self.check_kill_points("new.dcx", None, ["a.ppm", "b.png"])


class Journals(AppendCase):
    """A journal is applied only to the file it describes, as the run left it."""

    def unfinished(self):
        """book.dcx with a page added and durable, killed before the commit."""
        self.write("book.dcx", self.book)
        self.killed_at(1, "append", "book.dcx", "a.ppm", calls="ftruncate")
        self.assertEqual(len(self.journals()), 1)
        return self.read("book.dcx")

    def journals(self, prefix=".book.dcx"):
        return [f for f in self.files() if f.startswith(prefix + ".pcx-journal")]

    def test_a_journal_of_the_file_rolls_it_back(self):
        self.unfinished()
        os.symlink("book.dcx", self.path("link.dcx"))
        for name in ("book.dcx", "link.dcx"):
            result = self.pcx("info", "--json", name)
            self.assertIn("an append to it did not finish; it is read as it was before", result.stderr)
            self.assertEqual(self.pages(name), self.old)
        self.assertIn(f"book.dcx: DCX, 2 pages, {len(self.book)} bytes: every page sound as the file was before an "
                      "append that did not finish (pcx repair book.dcx rolls that append back)",
                      self.pcx("check", "book.dcx", code=BAD_INPUT).stdout)
        result = self.pcx("repair", "link.dcx")
        self.assertIn("rolled back an append that did not finish", result.stderr)
        self.assertEqual(self.read("book.dcx"), self.book)
        self.assertEqual(self.leftovers(), [])
        self.assertIn("no append to roll back", self.pcx("repair", "book.dcx").stderr)

    def test_torn_and_stale_journals_are_not_applied(self):
        def cut(_):
            os.truncate(journal, os.path.getsize(journal) - 3)

        def flip(_):
            with open(journal, "r+b") as f:
                f.seek(60)
                byte = f.read(1)[0]
                f.seek(60)
                f.write(bytes([byte ^ 1]))

        def replace(data):
            # The same bytes, another file: another inode.
            self.write("other", data)
            os.replace(self.path("other"), self.path("book.dcx"))

        def rewrite_directory(data):
            self.write("book.dcx", data[:8] + struct.pack("<I", 4100 + 1) + data[12:])

        def shorten(data):
            self.write("book.dcx", data[:len(self.book) - 1])

        cases = [
            ("cut short", cut, "it is not a whole journal"),
            ("damaged", flip, "it is not a whole journal"),
            ("another file", replace, "it was written for another file of that name"),
            ("directory changed", rewrite_directory, "the file's directory is neither the old one nor one the append wrote"),
            ("file shorter", shorten, "the file is shorter than the journal says it was"),
        ]
        for name, spoil, reason in cases:
            with self.subTest(name):
                data = self.unfinished()
                [name] = self.journals()
                journal = self.path(name)
                spoil(data)
                spoiled, kept = self.read("book.dcx"), self.read(name)
                for command, code in ((["repair", "book.dcx"], BAD_OUTPUT),
                                      (["append", "book.dcx", "b.png"], BAD_OUTPUT),
                                      (["convert", "b.png", "book.dcx", "--force"], BAD_OUTPUT),
                                      (["pages", "book.dcx"], 0)):
                    result = self.pcx(*command, code=code)
                    self.assertIn(name + ", the journal of an interrupted append, was not applied: " +
                                  reason, result.stderr)
                    self.assertEqual(self.read("book.dcx"), spoiled)
                    self.assertEqual(self.read(name), kept)
                os.remove(journal)

    def test_convert_force_rolls_back_before_it_replaces(self):
        # The file lives on under a second name, which gets its old pages back.
        self.unfinished()
        os.link(self.path("book.dcx"), self.path("held.dcx"))
        result = self.pcx("convert", "b.png", "book.dcx", "--force")
        self.assertIn("book.dcx: rolled back an append that did not finish, before replacing the file", result.stderr)
        self.assertEqual(self.read("held.dcx"), self.book)
        self.assertEqual(self.pages("book.dcx"), [self.new["b.png"]])
        self.assertEqual(self.leftovers(), [])
        self.pcx("append", "book.dcx", "c.ppm")
        self.assertEqual(self.pages("book.dcx"), [self.new["b.png"], self.new["c.ppm"]])

    def test_a_journal_without_its_file_stops_a_new_one(self):
        self.unfinished()
        os.remove(self.path("book.dcx"))
        result = self.pcx("append", "book.dcx", "b.png", code=BAD_OUTPUT)
        self.assertIn("does not exist, but .book.dcx.pcx-journal-", result.stderr)
        self.assertFalse(os.path.exists(self.path("book.dcx")))


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def forged_journal(dcx_path, cut_to):
    """A journal with a checksum that holds, such as anyone who can see the
    file can make: it names the file's device and inode and says that the
    file had one page and `cut_to` bytes, with the directory guessed from
    its offsets."""
    with open(dcx_path, "rb") as f:
        head = f.read()[:4100]
    old_area = head[:8] + b"\0" * 4 + head[12:]
    status = os.stat(dcx_path)
    body = (b"PCXJRNL1" + struct.pack("<QQQiiII", status.st_dev, status.st_ino, cut_to, 1, 1, len(old_area), 16) +
            old_area + head[:16])
    return body + struct.pack("<Q", fnv1a(body))


OWNER, STRANGER = 4711, 4712


class Strangers(AppendCase):
    """In a folder that others may write, nothing another user puts under
    the hidden names beside a file is obeyed, waited on or followed, and
    nothing there stops an append."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root, to be two other users")
        # A sticky folder, as /tmp is: anyone may create files, only their
        # owner removes them.
        os.chmod(self.dir, 0o755)
        self.shared = self.path("shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.write("shared/book.dcx", self.book)
        os.chown(self.path("shared/book.dcx"), OWNER, OWNER)

    def as_user(self, uid, *args, code=0):
        """pcx run by `uid`, or by root for None."""
        user = [] if uid is None else ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
        result = subprocess.run([*user, PCX(), *args], capture_output=True, text=True, cwd=self.dir, timeout=60)
        self.assertEqual(result.returncode, code, f"pcx {' '.join(args)}\n{result.stderr}")
        return result

    def plant(self, name, data, uid=STRANGER):
        path = os.path.join(self.shared, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, uid, uid)
        return path

    def test_a_forged_journal_is_not_obeyed(self):
        for name in (".book.dcx.pcx-journal", ".book.dcx.pcx-journal-Forged"):
            for mode in (0o644, 0o600):
                with self.subTest(name=name, mode=oct(mode)):
                    self.write("shared/book.dcx", self.book)
                    os.chmod(self.path("shared/book.dcx"), mode)  # unreadable to the stranger, and still guessed
                    forged = self.plant(name, forged_journal(self.path("shared/book.dcx"), 4200))
                    ignored = name + " is not a file that pcx left there (it belongs to another user (uid 4712))"
                    # Readers read the file as it is.
                    for command in (["info", "shared/book.dcx"], ["pages", "shared/book.dcx"]):
                        result = self.as_user(None, *command)
                        self.assertIn(ignored, result.stderr)
                        self.assertIn("2 pages", result.stdout)
                    self.assertEqual(self.pages("shared/book.dcx"), self.old)
                    # Root's repair leaves the file alone.
                    result = self.as_user(None, "repair", "shared/book.dcx")
                    self.assertIn(ignored, result.stderr)
                    self.assertIn("no append to roll back", result.stderr)
                    self.assertEqual(self.read("shared/book.dcx"), self.book)
                    # The owner's appends add their pages, time after time.
                    for image in ("c.ppm", "b.png"):
                        self.assertIn(ignored, self.as_user(OWNER, "append", "shared/book.dcx", image).stderr)
                    self.assertEqual(self.pages("shared/book.dcx"), self.old + [self.new["c.ppm"], self.new["b.png"]])
                    self.assertTrue(os.path.exists(forged))
                    os.remove(forged)

    def test_squatted_and_odd_names_stop_nothing(self):
        # Under every hidden name: another user's file, a FIFO (which would
        # block whoever opened it), links to files elsewhere and a second
        # name of a real journal.
        self.write("shared/book.dcx", self.book)
        self.killed_at(1, "append", "shared/book.dcx", "a.ppm", calls="ftruncate")
        [real] = [f for f in os.listdir(self.shared) if f.startswith(".book.dcx.pcx-journal-")]
        os.rename(os.path.join(self.shared, real), self.path("real-journal"))
        os.chmod(self.path("shared/book.dcx"), 0o644)
        os.chown(self.path("shared/book.dcx"), OWNER, OWNER)
        done = self.read("shared/book.dcx")  # page a, whole, listed
        makers = {
            "Squat1": lambda path: self.plant(os.path.basename(path), b"squatted"),
            "Fifo00": os.mkfifo,
            "Link00": lambda path: os.symlink(self.path("real-journal"), path),
            "Hard00": lambda path: os.link(self.path("real-journal"), path),
        }
        planted = [os.path.join(self.shared, name) for name in (".book.dcx.pcx-journal", ".book.dcx.pcx-journal-new")]
        os.mkfifo(planted[0])
        self.plant(os.path.basename(planted[1]), b"squatted")
        for kind in ("journal", "draft", "copy"):
            for end, make in makers.items():
                planted.append(os.path.join(self.shared, f".book.dcx.pcx-{kind}-{end}"))
                make(planted[-1])
        commands = [["info", "shared/book.dcx"], ["pages", "shared/book.dcx"], ["check", "shared/book.dcx"],
                    ["convert", "shared/book.dcx", "out.ppm", "--force"],
                    ["extract", "shared/book.dcx", "-o", self.path("pages")], ["repair", "shared/book.dcx"]]
        os.mkdir(self.path("pages"))
        for command in commands:
            with self.subTest(command[0]):
                self.as_user(None, *command)
                self.assertEqual(self.read("shared/book.dcx"), done)
        def warned_of_each(result):
            for path in planted:
                # The second name of a journal that may be the owner's: not applied either.
                linked = path.endswith(".pcx-journal-Hard00")
                self.assertIn(os.path.basename(path) + (" may be the journal of an append that did not finish, but it "
                                                        "has 3 other names" if linked else
                                                        " is not a file that pcx left there"), result.stderr)

        with self.subTest("append"):
            warned_of_each(self.as_user(OWNER, "append", "shared/book.dcx", "c.ppm"))
            self.assertEqual(self.pages("shared/book.dcx"), self.old + [self.new["a.ppm"], self.new["c.ppm"]])
            for path in planted:
                self.assertTrue(os.path.lexists(path), path)
        with self.subTest("convert --force"):
            # It would leave the second-named journal behind, of a file gone.
            warned_of_each(self.as_user(OWNER, "convert", "b.png", "shared/book.dcx", "--force", code=BAD_OUTPUT))
            self.assertEqual(self.pages("shared/book.dcx"), self.old + [self.new["a.ppm"], self.new["c.ppm"]])
            for path in planted:
                self.assertTrue(os.path.lexists(path), path)
        self.assertGreater(os.path.getsize(self.path("real-journal")), 0)  # nothing emptied it

    def test_a_second_name_given_to_the_owners_journal(self):
        # With fs.protected_hardlinks off, a stranger may give the journal of
        # an unfinished run a second name: it is not applied, and nothing is
        # built on the cut page, until the owner removes the other name.
        self.killed_at(3, "append", "shared/book.dcx", "a.ppm", calls="fsync")
        cut = self.read("shared/book.dcx")
        [journal] = [f for f in os.listdir(self.shared) if f.startswith(".book.dcx.pcx-journal-")]
        second = ".book.dcx.pcx-journal-Strngr"
        os.link(os.path.join(self.shared, journal), os.path.join(self.shared, second))
        first, other = sorted([journal, second])  # the warning names both, once
        linked = f"{first} may be the journal of an append that did not finish, but it has another name ({other})"
        way_out = f"once it has one name, pcx repair shared/book.dcx rolls the append back"
        # convert --force replaces nothing that the journal would outlive.
        for command, code in ((["repair", "shared/book.dcx"], BAD_INPUT), (["append", "shared/book.dcx", "c.ppm"], BAD_OUTPUT),
                              (["check", "shared/book.dcx"], BAD_INPUT),
                              (["convert", "b.png", "shared/book.dcx", "--force"], BAD_OUTPUT)):
            result = self.as_user(OWNER, *command, code=code)
            self.assertIn(linked + ", so it is not applied", result.stderr)
            if command[0] == "convert":
                self.assertIn("pcx repair rolls the append back; until then the file is not replaced", result.stderr)
            elif command[0] != "check":
                self.assertEqual(result.stderr.count(" may be the journal of"), 1)  # one warning for both names
                self.assertIn(way_out, result.stderr)
            self.assertEqual(self.read("shared/book.dcx"), cut)
        user = ["setpriv", f"--reuid={OWNER}", f"--regid={OWNER}", "--clear-groups"]
        subprocess.run([*user, "rm", os.path.join(self.shared, second)], check=True)
        self.assertIn("rolled back", self.as_user(OWNER, "repair", "shared/book.dcx").stderr)
        self.assertEqual(self.read("shared/book.dcx"), self.book)

    def test_roots_unfinished_append_is_rolled_back_by_the_owner(self):
        self.killed_at(1, "append", "shared/book.dcx", "a.ppm", calls="ftruncate")
        [journal] = [f for f in os.listdir(self.shared) if f.startswith(".book.dcx.pcx-journal-")]
        self.assertEqual(os.stat(os.path.join(self.shared, journal)).st_uid, OWNER)
        result = self.as_user(OWNER, "append", "shared/book.dcx", "c.ppm")
        self.assertIn("rolled back an append that did not finish", result.stderr)
        self.assertEqual(self.pages("shared/book.dcx"), self.old + [self.new["c.ppm"]])
        self.assertEqual(os.listdir(self.shared), ["book.dcx"])


class Links(AppendCase):
    """A run killed through one name of a file is found through every other."""

    def killed_in_its_page(self, name):
        """An append through `name` killed once its directory lists the new
        page and before the page's bytes are in: the file's last page is cut."""
        self.killed_at(3, "append", name, "a.ppm", calls="fsync")
        self.assertEqual(len(self.read("book.dcx")), len(self.book))
        self.assertEqual(len(im.dcx_offsets(self.read("book.dcx"))), 3)

    def test_another_name_in_the_folder_finds_the_journal(self):
        self.write("book.dcx", self.book)
        os.link(self.path("book.dcx"), self.path("again.dcx"))
        self.killed_in_its_page("book.dcx")
        result = self.pcx("info", "again.dcx")
        self.assertIn("an append to it did not finish; it is read as it was before", result.stderr)
        self.assertIn("2 pages", result.stdout)
        result = self.pcx("append", "again.dcx", "c.ppm")
        self.assertIn("rolled back an append that did not finish", result.stderr)
        self.assertEqual(self.pages("book.dcx"), self.old + [self.new["c.ppm"]])
        self.assertEqual(self.leftovers(), [])
        self.assertIn("no append to roll back", self.pcx("repair", "book.dcx").stderr)

    def test_a_name_in_another_folder_builds_nothing_on_the_cut_page(self):
        self.write("book.dcx", self.book)
        os.mkdir(self.path("other"))
        os.link(self.path("book.dcx"), self.path("other/again.dcx"))
        self.killed_in_its_page("book.dcx")
        cut = self.read("book.dcx")
        cut_page = "its last page (page 3) is cut short, as an append that did not finish leaves it"
        result = self.pcx("append", "other/again.dcx", "c.ppm", code=BAD_OUTPUT)
        self.assertIn(cut_page + "; nothing is added after it", result.stderr)
        self.assertIn("pcx extract other/again.dcx --pages 1-2 -o DIR", result.stderr)
        result = self.pcx("repair", "other/again.dcx", code=BAD_INPUT)
        self.assertIn(cut_page + ", and no journal that pcx applies says what the file was before", result.stderr)
        self.assertEqual(self.read("book.dcx"), cut)
        # Its own folder has the journal.
        self.assertIn("rolled back", self.pcx("repair", "book.dcx").stderr)
        self.assertEqual(self.read("book.dcx"), self.book)
        self.pcx("append", "other/again.dcx", "c.ppm")
        self.assertEqual(self.pages("book.dcx"), self.old + [self.new["c.ppm"]])

    def test_a_last_page_whose_palette_block_is_cut_builds_nothing(self):
        palette = [(k, 255 - k, k // 2) for k in range(256)]
        indexed = im.make_pcx([[(x * 7 + y) % 256 for x in range(23)] for y in range(9)], 8, palette)
        cut = im.make_dcx([im.make_pcx(self.old[0], 24), indexed])[:-300]
        self.write("book.dcx", cut)
        result = self.pcx("append", "book.dcx", "c.ppm", code=BAD_OUTPUT)
        self.assertIn("its last page (page 2) is cut short", result.stderr)
        self.assertEqual(self.read("book.dcx"), cut)

    def test_a_killed_creation_is_found_and_cleared(self):
        self.killed_at(1, "append", "new.dcx", "a.ppm", calls="renameat2,rename")
        [copy] = self.leftovers()
        self.assertTrue(copy.startswith(".new.dcx.pcx-copy-"))
        result = self.pcx("check", "new.dcx", code=BAD_INPUT)
        self.assertIn("new.dcx: does not exist, but " + copy, result.stderr)
        self.assertIn("(pcx repair new.dcx removes it)", result.stderr)
        result = self.pcx("repair", "new.dcx")
        self.assertIn("removed " + copy, result.stderr)
        self.assertEqual(self.leftovers(), [])
        self.pcx("repair", "new.dcx", code=BAD_INPUT)


    def test_a_link_pointed_elsewhere_during_the_run_is_no_success(self):
        # link.dcx names the file when the run starts, and another program
        # points it elsewhere while the run waits for the file's lock: the
        # pages reach no file that link.dcx names, so none are left anywhere.
        def repoint(_):
            os.symlink("other.dcx", self.path("link.new"))
            os.replace(self.path("link.new"), self.path("link.dcx"))

        def remove_and_repoint(target):
            os.remove(self.path(target))
            repoint(target)

        taken_out = "another program changed the link while the pages were written"
        cases = [
            # the file linked, what it holds, what happens meanwhile, how the message ends
            ("book.dcx", self.book, repoint, ", so they were taken out again (the file is unchanged)"),
            ("tight.dcx", self.tight, repoint, "; nothing changed"),
            ("book.dcx", self.book, remove_and_repoint, ", so the new file was taken out again"),
        ]
        for target, content, meanwhile, outcome in cases:
            with self.subTest(f"{target}, {meanwhile.__name__}"):
                for name in (target, "other.dcx", "link.dcx"):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))
                self.write(target, content)
                self.write("other.dcx", self.book)
                os.symlink(target, self.path("link.dcx"))
                with open(self.path(target), "rb") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX)
                    run = subprocess.Popen([PCX(), "append", "link.dcx", "a.ppm", "c.ppm"], cwd=self.dir,
                                           stderr=subprocess.PIPE, text=True)
                    self.assertIn("waiting for another pcx run", run.stderr.readline())
                    meanwhile(target)
                errors = run.stderr.read()
                run.stderr.close()
                self.assertEqual(run.wait(), BAD_OUTPUT, errors)
                self.assertIn(f"link.dcx: no longer leads to {os.path.realpath(self.path(target))}: {taken_out}" +
                              outcome, errors)
                self.assertIn("appended 0 of 2 images", errors)
                self.assertEqual(self.read("other.dcx"), self.book)
                left = self.read(target) if os.path.exists(self.path(target)) else None
                self.assertEqual(left, content if meanwhile is repoint else None)
                self.assertEqual(self.leftovers(), [])


class Limits(AppendCase):
    """Failures that show only while the pages are written undo the whole run."""

    def limited(self, limit, *args):
        def small_files():
            import resource
            # SIGXFSZ stays at its default, which would kill a tool that does
            # not ignore it.
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        return subprocess.run([PCX(), *args], capture_output=True, text=True, cwd=self.dir, preexec_fn=small_files)

    def test_a_file_size_limit(self):
        # Room for the journal and for page c, not for page a.
        limit = len(self.book) + 8000
        cases = [("book.dcx", self.book, ["a.ppm"]), ("book.dcx", self.book, ["c.ppm", "a.ppm"]),
                 ("tight.dcx", self.tight, ["c.ppm", "a.ppm"])]
        for target, content, images in cases:
            with self.subTest(target=target, images=images):
                self.write(target, content)
                result = self.limited(limit, "append", target, *images)
                self.assertEqual(result.returncode, BAD_OUTPUT, result.stderr)
                self.assertIn("(the file is unchanged)", result.stderr)
                self.assertIn(f"appended 0 of {len(images)} images", result.stderr)
                self.assertEqual(self.read(target), content)
                self.assertEqual(self.leftovers(), [])

    def test_a_full_file_system(self):
        folder = self.path("small")
        os.mkdir(folder)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", folder],
                                                capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        try:
            pages = [im.make_pcx(noise(80, 60, 10 + k), 24) for k in range(4)]
            self.write("small/big.ppm", im.make_pnm(noise(100, 100, 9), "P6"))
            # A copy of the file would not fit beside it: refused before
            # anything is written.
            self.write("small/tight.dcx", tight_dcx(pages))
            result = self.pcx("append", "small/tight.dcx", "small/big.ppm", code=BAD_OUTPUT)
            self.assertIn("its pages must move, which needs room for a copy of", result.stderr)
            self.assertEqual(self.read("small/tight.dcx"), tight_dcx(pages))
            os.remove(self.path("small/tight.dcx"))
            # In place, the journal fits and the page does not.
            book = im.make_dcx(pages)
            self.write("small/book.dcx", book)
            result = self.pcx("append", "small/book.dcx", "small/big.ppm", code=BAD_OUTPUT)
            self.assertIn("small/book.dcx: page 5: ", result.stderr)
            self.assertIn("(the file is unchanged)", result.stderr)
            self.assertEqual(self.read("small/book.dcx"), book)
            self.assertEqual(sorted(os.listdir(folder)), ["big.ppm", "book.dcx"])
        finally:
            subprocess.run(["umount", folder], check=True)

    def test_a_journal_that_cannot_be_removed_once_the_file_is_back(self):
        # Once the file is back and its journal emptied, a failure to remove
        # the journal or to flush the folder leaves the file as it was: the
        # append still failed, the repair did its work, and both say so.
        unchanged = "(the file is unchanged; its journal .book.dcx.pcx-journal-"
        not_removed = "was emptied, and has no effect, but cannot be removed (Permission denied)"
        not_lasting = "was emptied and removed, though maybe not for good (Input/output error)"
        rolled_back = "book.dcx: rolled back an append that did not finish; the file is as it was before it"
        dir_fsyncs = ["-P", self.dir, "-e", "trace=fsync,fdatasync"]
        unlinks = ["-e", "trace=unlink,unlinkat"]
        cases = [
            # the command, whether a killed run comes first, the failing calls, exit code, words, journals left
            (["append", "book.dcx", "a.ppm", "b.png"], False, dir_fsyncs + ["-e", "inject=fsync,fdatasync:error=EIO:when=3+"],
             BAD_OUTPUT, [unchanged, not_lasting, "appended 0 of 2 images"], 0),
            (["append", "book.dcx", "a.ppm", "b.png"], False, unlinks + ["-e", "inject=unlink,unlinkat:error=EACCES"],
             BAD_OUTPUT, [unchanged, not_removed, "appended 0 of 2 images"], 1),
            (["repair", "book.dcx"], True, dir_fsyncs + ["-e", "inject=fsync,fdatasync:error=EIO"],
             0, [rolled_back, not_lasting], 0),
            (["repair", "book.dcx"], True, unlinks + ["-e", "inject=unlink,unlinkat:error=EACCES"],
             0, [rolled_back, not_removed], 1),
        ]
        tracer, env = self.strace()
        for args, killed_first, faults, code, words, left in cases:
            with self.subTest(" ".join(args), faults=faults[-1]):
                self.write("book.dcx", self.book)
                if killed_first:
                    self.killed_at(1, "append", "book.dcx", "a.ppm", calls="ftruncate")
                result = subprocess.run([*tracer, *faults, PCX(), *args], capture_output=True, text=True,
                                        cwd=self.dir, env=env)
                self.assertEqual(result.returncode, code, result.stderr)
                for said in words:
                    self.assertIn(said, result.stderr)
                self.assertNotIn("could not be put back", result.stderr)
                self.assertNotIn("cannot remove .book", result.stderr)  # told once
                self.assertEqual(self.read("book.dcx"), self.book)
                self.assertEqual([os.path.getsize(self.path(f)) for f in self.leftovers()], [0] * left)
                if left:
                    self.assertIn("every page sound, but an interrupted append left a file beside it "
                                  "(pcx repair book.dcx removes it)", self.pcx("check", "book.dcx", code=BAD_INPUT).stdout)
                self.assertIn("no append to roll back", self.pcx("repair", "book.dcx").stderr)
                self.assertEqual(self.leftovers(), [])

    def test_a_bad_input_among_several_adds_nothing(self):
        self.write("bad.png", im.make_png(photo(8, 8))[:-30])
        for target, content in (("book.dcx", self.book), ("tight.dcx", self.tight), ("new.dcx", None)):
            with self.subTest(target):
                if content is not None:
                    self.write(target, content)
                result = self.pcx("append", target, "b.png", "bad.png", "c.ppm", code=BAD_INPUT)
                self.assertIn("bad.png:", result.stderr)
                self.assertIn("appended 0 of 3 images", result.stderr)
                if content is None:
                    self.assertFalse(os.path.exists(self.path(target)))
                else:
                    self.assertEqual(self.read(target), content)
                self.assertEqual(self.leftovers(), [])

    def test_too_many_pages_for_the_directory(self):
        page = im.make_pcx(photo(2, 2), 24)
        nearly = struct.pack("<I", im.DCX_MAGIC) + struct.pack("<I", 4100) * 1022 + b"\0" * 8 + page
        self.write("nearly.dcx", nearly)
        result = self.pcx("append", "nearly.dcx", "b.png", "c.ppm", code=BAD_OUTPUT)
        self.assertIn("nearly.dcx: holds 1022 pages; 2 more would make more than 1023", result.stderr)
        self.assertEqual(self.read("nearly.dcx"), nearly)
        self.pcx("append", "nearly.dcx", "c.ppm")
        self.assertEqual(len(im.dcx_offsets(self.read("nearly.dcx"))), 1023)


class Copies(AppendCase):
    """The copy that replaces a file whose pages move keeps what the file had."""

    def test_owner_permissions_and_extended_attributes(self):
        self.write("tight.dcx", self.tight)
        os.chmod(self.path("tight.dcx"), 0o640)
        try:
            os.setxattr(self.path("tight.dcx"), "user.note", b"scanned 1987")
        except OSError:
            self.skipTest("no extended attributes here")
        acl = shutil.which("setfacl") and subprocess.run(["setfacl", "-m", "u:12345:r", self.path("tight.dcx")],
                                                         capture_output=True).returncode == 0
        if os.geteuid() == 0:
            os.chown(self.path("tight.dcx"), 4321, 8765)
        before = os.stat(self.path("tight.dcx"))
        attributes = {name: os.getxattr(self.path("tight.dcx"), name) for name in os.listxattr(self.path("tight.dcx"))}
        self.pcx("append", "tight.dcx", "b.png")
        after = os.stat(self.path("tight.dcx"))
        self.assertNotEqual(after.st_ino, before.st_ino)  # a copy replaced it
        self.assertEqual((after.st_mode, after.st_uid, after.st_gid), (before.st_mode, before.st_uid, before.st_gid))
        self.assertEqual({name: os.getxattr(self.path("tight.dcx"), name)
                          for name in os.listxattr(self.path("tight.dcx"))}, attributes)
        if acl:
            self.assertIn("user:12345:r", subprocess.run(["getfacl", "-c", self.path("tight.dcx")],
                                                         capture_output=True, text=True).stdout)
        self.assertEqual(self.pages("tight.dcx"), self.old + [self.new["b.png"]])

    def test_a_hard_linked_file_is_refused(self):
        self.write("tight.dcx", self.tight)
        os.link(self.path("tight.dcx"), self.path("again.dcx"))
        result = self.pcx("append", "tight.dcx", "b.png", code=BAD_OUTPUT)
        self.assertIn("tight.dcx: has 2 hard links", result.stderr)
        self.assertEqual(self.read("again.dcx"), self.tight)
        self.assertEqual(sorted(self.files()), sorted(["a.ppm", "again.dcx", "b.png", "c.ppm", "tight.dcx"]))
        # In place, nothing is parted: both names see the page.
        self.write("book.dcx", self.book)
        os.link(self.path("book.dcx"), self.path("same.dcx"))
        self.pcx("append", "book.dcx", "b.png")
        self.assertEqual(self.pages("same.dcx"), self.old + [self.new["b.png"]])


class Descriptors(AppendCase):
    """Standard descriptors closed at start: no file takes their number, so a
    notice never lands in a DCX file, and "-" is refused by name."""

    def closed(self, redirection, *args):
        """pcx args with `redirection` (such as 2>&-) applied by a shell."""
        return subprocess.run(["sh", "-c", f'exec "$0" "$@" {redirection}', PCX(), *args], capture_output=True,
                              text=True, cwd=self.dir)

    def waiting_on(self, name):
        """Whether some process waits for the flock on `name`."""
        inode = f":{os.stat(self.path(name)).st_ino} "
        with open("/proc/locks") as locks:
            return any("->" in line and inode in line for line in locks)

    def test_notices_with_standard_error_closed(self):
        self.write("book.dcx", self.book)
        self.pcx("append", "book.dcx", "a.ppm")
        appended = self.read("book.dcx")

        def held():
            """book.dcx under another run's lock, which the run waits for."""
            self.write("book.dcx", self.book)
            lock = open(self.path("book.dcx"), "rb")
            fcntl.flock(lock, fcntl.LOCK_EX)
            return lock

        def killed():
            """book.dcx with a run killed once its new directory is in."""
            self.write("book.dcx", self.book)
            self.killed_at(1, "append", "book.dcx", "a.ppm", calls="fsync", path=[self.path("book.dcx")])
            self.assertNotEqual(self.read("book.dcx"), self.book)
            return None

        cases = [
            # what the command finds, the command (whose notice stderr would
            # take), the file afterwards
            (held, ["append", "book.dcx", "a.ppm"], appended),
            (held, ["repair", "book.dcx"], self.book),
            (killed, ["append", "book.dcx", "a.ppm"], appended),
            (killed, ["repair", "book.dcx"], self.book),
            (held, ["convert", "a.ppm", "book.dcx", "--force"], None),
        ]
        for found, args, expected in cases:
            with self.subTest(f"{found.__name__}: {' '.join(args)}"):
                lock = found()
                run = subprocess.Popen(["sh", "-c", 'exec "$0" "$@" 2>&-', PCX(), *args], cwd=self.dir)
                if lock:
                    while run.poll() is None and not self.waiting_on("book.dcx"):
                        time.sleep(0.01)
                    lock.close()
                self.assertEqual(run.wait(), 0)
                if expected is None:
                    self.assertEqual(self.pages("book.dcx"), [self.new["a.ppm"]])
                else:
                    self.assertEqual(self.read("book.dcx"), expected)
                self.assertEqual(self.leftovers(), [])

    def test_standard_input_and_output_closed(self):
        self.write("book.dcx", self.book)
        cases = [
            # redirection, args, exit code, message
            ("<&-", ["convert", "-", "out.pcx"], BAD_INPUT, "-: standard input is closed"),
            ("<&-", ["append", "book.dcx", "-"], BAD_INPUT, "-: standard input is closed"),
            ("<&-", ["info", "/dev/stdin"], BAD_INPUT, "/dev/stdin: standard input is closed"),
            (">&-", ["convert", "book.dcx", "-", "-t", "png"], BAD_OUTPUT, "-: standard output is closed"),
            (">&-", ["convert", "a.ppm", "-", "-t", "pcx"], BAD_OUTPUT, "-: standard output is closed"),
            (">&-", ["info", "book.dcx"], BAD_OUTPUT, "cannot write the output: standard output is closed"),
            ("<&- >&-", ["append", "book.dcx", "a.ppm"], 0, None),
        ]
        for redirection, args, code, message in cases:
            with self.subTest(f"{' '.join(args)} {redirection}"):
                result = self.closed(redirection, *args)
                self.assertEqual(result.returncode, code, result.stderr)
                if message:
                    self.assertIn("pcx: " + message, result.stderr)
                    self.assertEqual(self.read("book.dcx"), self.book)
                else:
                    self.assertEqual(self.pages("book.dcx"), self.old + [self.new["a.ppm"]])
                self.assertNotIn("out.pcx", self.files())


class Replacing(AppendCase):
    """A file replaced while an append works on it, and a replacement that
    cannot be made lasting: no run reports what did not happen."""

    def slow_append(self, *images):
        """pcx append book.dcx images, held for a second once the module has
        written the new directory; returns once it holds the lock. book.dcx
        keeps a second name, held.dcx, to see the file the run changes."""
        self.write("book.dcx", self.book)
        os.link(self.path("book.dcx"), self.path("held.dcx"))
        tracer, env = self.strace()
        run = subprocess.Popen([*tracer, "-P", "book.dcx", "-e", "trace=fsync", "-e",
                                "inject=fsync:delay_enter=1000000:when=1", PCX(), "append", "book.dcx", *images],
                               cwd=self.dir, env=env, stderr=subprocess.PIPE, text=True)
        with open(self.path("held.dcx"), "rb") as probe:
            while run.poll() is None:
                try:
                    fcntl.flock(probe, fcntl.LOCK_SH | fcntl.LOCK_NB)
                    fcntl.flock(probe, fcntl.LOCK_UN)
                    time.sleep(0.01)
                except BlockingIOError:
                    break
        self.assertIsNone(run.poll(), "the append ended before it was seen to hold the lock")
        return run

    def finish(self, run):
        errors = run.stderr.read()
        run.stderr.close()
        return run.wait(), errors

    def test_convert_force_waits_for_an_append(self):
        run = self.slow_append("a.ppm")
        refused = self.pcx("convert", "b.png", "book.dcx", "--force", "--no-wait", code=BAD_OUTPUT)
        self.assertIn("book.dcx: another pcx run is changing it", refused.stderr)
        convert = subprocess.Popen([PCX(), "convert", "b.png", "book.dcx", "--force"], cwd=self.dir,
                                   stderr=subprocess.PIPE, text=True)
        code, errors = self.finish(run)
        self.assertEqual(code, 0, errors)
        # The append's success was true: its page is in the file it changed,
        # which the convert replaced only once the append was done.
        self.assertEqual(self.pages("held.dcx"), self.old + [self.new["a.ppm"]])
        code, errors = self.finish(convert)
        self.assertEqual(code, 0, errors)
        self.assertIn("book.dcx: waiting for another pcx run that is changing it", errors)
        self.assertEqual(self.pages("book.dcx"), [self.new["b.png"]])
        self.assertEqual(sorted(self.leftovers()), [])

    def test_a_file_moved_away_during_an_append_is_no_success(self):
        self.write("other.dcx", self.tight)
        run = self.slow_append("a.ppm", "c.ppm")
        time.sleep(0.1)
        os.rename(self.path("other.dcx"), self.path("book.dcx"))  # as mv would, without the lock
        code, errors = self.finish(run)
        self.assertEqual(code, BAD_OUTPUT, errors)
        self.assertIn("book.dcx: was moved or replaced by another program while the pages were written, so they "
                      "were taken out again", errors)
        self.assertIn("appended 0 of 2 images", errors)
        self.assertEqual(self.read("held.dcx"), self.book)
        self.assertEqual(self.read("book.dcx"), self.tight)
        self.assertEqual(self.leftovers(), [])

    def test_a_folder_that_cannot_be_flushed_after_the_rename(self):
        scan = im.make_pcx(self.old[0], 24)
        cases = [
            # what is there, the command, the message, the pages afterwards
            ("tight.dcx", self.tight, ["append", "tight.dcx", "a.ppm", "b.png"],
             "tight.dcx: the pages were added and the file is in place, but its folder cannot be flushed "
             "(Input/output error): they may not survive a crash; do not add them again",
             self.old + [self.new["a.ppm"], self.new["b.png"]]),
            ("scan.pcx", scan, ["append", "scan.pcx", "a.ppm"], "do not add them again",
             [self.old[0], self.new["a.ppm"]]),
            ("new.dcx", None, ["append", "new.dcx", "a.ppm", "b.png"], "do not add them again",
             [self.new["a.ppm"], self.new["b.png"]]),
            ("book.dcx", self.book, ["convert", "a.ppm", "book.dcx", "--force"],
             "book.dcx: replaced, but its folder could not be synced (Input/output error): the change may not "
             "survive a crash", [self.new["a.ppm"]]),
        ]
        tracer, env = self.strace()
        for name, content, args, message, pages in cases:
            with self.subTest(" ".join(args)):
                if content is not None:
                    self.write(name, content)
                # The first flush of the folder comes after the rename.
                result = subprocess.run([*tracer, "-P", self.dir, "-e", "trace=fsync", "-e",
                                         "inject=fsync:error=EIO:when=1", PCX(), *args],
                                        capture_output=True, text=True, cwd=self.dir, env=env)
                self.assertEqual(result.returncode, NOT_DURABLE, result.stderr)
                self.assertIn(message, result.stderr)
                if args[0] == "append":
                    self.assertIn(f"appended {len(args) - 2} of {len(args) - 2} images", result.stderr)
                self.assertEqual(self.pages(name), pages)
                self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    test_pcx.PCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
