"""Each input is opened once and everything comes from that one descriptor: a
file renamed over while it is read, or changed in place, cannot lend its pages
or its metadata to the output; standard input is an input like a named one
(never overwritten, its copy bounded and gone with the process); pages are
found in one walk of the directory chain and written as they are done."""
import os
import shutil
import signal
import subprocess
import time

import cli_support as cli
import tiff_maker

# Well above what the command needs for one of the pages below, far below all of them held at once.
ADDRESS_SPACE = 300 * 1000 * 1000


def pages_and_artist(path):
    """Every page's pixels, and the Artist of the first page, as ImageMagick reads them."""
    return cli.raw(path), cli.identify(path + "[0]", "%[tiff:artist]")


class ReplacedInput(cli.CliTest):
    def setUp(self):
        super().setUp()
        # Two files of the same layout and other pixels and Artist; enough pages that the run
        # lasts well past the moment the test changes the input.
        for name, seed, artist in (("first.tif", 0, "First"), ("second.tif", 100, "Second")):
            tiff_maker.write_pages(self.path(name), 40, 512, 384, samples=3, artist=artist, seed=seed)
        status, _, err = cli.run([self.path("first.tif"), "-o", self.path("expected.tif"), "-q"])
        self.assertEqual(status, 0, err)
        self.expected = pages_and_artist(self.path("expected.tif"))
        os.mkdir(self.path("work"))

    def start_on(self, source):
        """Starts a run on a copy of `source` and returns it once the input is open."""
        shutil.copyfile(self.path(source), self.path("work", "in.tif"))
        process = subprocess.Popen([cli.QUENTA, self.path("work", "in.tif"), "-o", self.path("out.tif")],
                                   stderr=subprocess.PIPE, text=True)
        if not cli.wait_until_open(process, self.path("work"), lambda name: name == "in.tif"):
            process.communicate()
            self.skipTest("the run ended before its input could be seen open")
        return process

    def test_a_file_renamed_over_the_input_does_not_mix_into_the_output(self):
        process = self.start_on("first.tif")
        os.link(self.path("second.tif"), self.path("work", "next.tif"))
        os.rename(self.path("work", "next.tif"), self.path("work", "in.tif"))  # as a sync or a save does
        _, err = process.communicate(timeout=cli.TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        got = pages_and_artist(self.path("out.tif"))
        self.assertEqual(got[1], "First")              # the metadata of the file whose pixels these are
        self.assertTrue(got[0] == self.expected[0])    # every page of the first file, none of the second

    def test_a_file_changed_in_place_while_read_writes_nothing(self):
        process = self.start_on("first.tif")
        with open(self.path("work", "in.tif"), "r+b") as f:
            f.write(cli.content(self.path("second.tif")))
        _, err = process.communicate(timeout=cli.TIMEOUT)
        self.assertEqual(process.returncode, cli.NOT_DONE, err)
        self.assertIn("in.tif' changed while it was read: nothing is written for it", err)
        self.assertFalse(os.path.exists(self.path("out.tif")))


    def test_a_change_that_leaves_every_read_whole_is_caught_at_the_rename(self):
        # Only the time changes: every page still reads as it should, so only the last look
        # before the output gets its name can tell that the file is no longer the one read.
        process = self.start_on("first.tif")
        os.utime(self.path("work", "in.tif"), (1000000000, 1000000000))
        if process.poll() is not None:
            # On a loaded machine the run can be done before the change is made.
            process.communicate()
            self.skipTest("the run ended before its input could be changed")
        _, err = process.communicate(timeout=cli.TIMEOUT)
        self.assertEqual(process.returncode, cli.NOT_DONE, err)
        self.assertIn("in.tif' changed while it was read: nothing is written for it", err)
        self.assertFalse(os.path.exists(self.path("out.tif")))

def from_standard_input(args, source, env=None):
    with open(source, "rb") as stdin:
        result = subprocess.run([cli.QUENTA] + args, stdin=stdin, capture_output=True, timeout=cli.TIMEOUT,
                                env=dict(os.environ, **env) if env else None)
    return result.returncode, result.stderr.decode()


class StandardInput(cli.CliTest):
    def test_a_redirected_input_is_never_overwritten(self):
        cli.photo(self.path("photo.png"))
        os.link(self.path("photo.png"), self.path("link.png"))
        before = cli.content(self.path("photo.png"))
        cases = [
            (["-", "-o", self.path("photo.png")], "photo.png"),                      # the file itself
            (["-", "-o", self.path("link.png")], "link.png"),                        # another name of it
            (["-", "-o", self.path("x.png"), "--compare", self.path("photo.png")], "photo.png"),  # the comparison
        ]
        for args, named in cases:
            with self.subTest(args=args):
                status, err = from_standard_input(args, self.path("photo.png"))
                self.assertEqual(status, 1, err)
                self.assertIn("its output '%s' is an input file, which is never overwritten" % self.path(named), err)
                self.assertEqual(cli.content(self.path("photo.png")), before)
        self.assertEqual(cli.listing(self.dir), ["link.png", "photo.png"])

    def test_the_copy_is_bounded_by_the_pixel_limit(self):
        # A PNG signature and then far more bytes than a picture of 0.01 megapixels can take.
        os.mkdir(self.path("tmp"))
        with open(self.path("long.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.truncate(80 * 1000 * 1000)
        status, err = from_standard_input(["-", "-o", self.path("out.png"), "--max-megapixels", "0.01"],
                                          self.path("long.png"), env={"TMPDIR": self.path("tmp")})
        self.assertEqual(status, 1, err)
        self.assertIn("standard input holds more than 67 MB", err)
        self.assertIn("--max-megapixels raises it", err)
        self.assertEqual(cli.listing(self.path("tmp")), [])

    def test_data_that_starts_as_no_image_is_refused_without_waiting_for_its_end(self):
        # A pipe that is never closed, as from `cat /dev/zero`: the first bytes must be enough.
        reader, writer = os.pipe()
        process = subprocess.Popen([cli.QUENTA, "-", "-o", self.path("out.png")], stdin=reader,
                                   stderr=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=self.dir))
        os.close(reader)
        os.write(writer, bytes(4096))
        try:
            _, err = process.communicate(timeout=cli.TIMEOUT)
        finally:
            process.kill()
            os.close(writer)
        self.assertEqual(process.returncode, 1, err)
        self.assertIn("standard input is not a PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL file", err)

    def test_the_copy_has_no_name_and_goes_with_the_process(self):
        os.mkdir(self.path("tmp"))
        cli.photo(self.path("photo.png"))
        reader, writer = os.pipe()
        process = subprocess.Popen([cli.QUENTA, "-", "-o", self.path("out.png")], stdin=reader,
                                   stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=self.path("tmp")))
        os.close(reader)
        os.write(writer, cli.content(self.path("photo.png"))[:100])  # and the rest never comes
        copying = cli.wait_until_open(process, self.path("tmp"), lambda name: True)
        seen = cli.listing(self.path("tmp"))
        process.send_signal(signal.SIGKILL)
        process.wait()
        os.close(writer)
        self.assertTrue(copying, "the copy of standard input was not seen open")
        self.assertEqual(seen, [])
        self.assertEqual(cli.listing(self.path("tmp")), [])


class Pages(cli.CliTest):
    @classmethod
    def setUpClass(cls):
        cls.limited = cli.address_space_limit_works(ADDRESS_SPACE)

    def run_limited(self, args):
        if not self.limited:
            return cli.run(args)
        return cli.run(args, preexec=cli.limit_address_space(ADDRESS_SPACE), env=cli.LIMITED_ENV)

    def test_thousands_of_pages_are_found_in_one_walk(self):
        # Found from the first directory again for each page, 4,000 pages take minutes.
        tiff_maker.write_pages(self.path("many.tif"), 4000, 8, 8)
        started = time.monotonic()
        status, _, err = self.run_limited([self.path("many.tif"), "-o", self.path("out.tif")])
        elapsed = time.monotonic() - started
        self.assertEqual(status, 0, err)
        self.assertIn("(4000 pages, the first 8x8,", err)
        self.assertLess(elapsed, 40, "4,000 tiny pages took %.1f s" % elapsed)
        self.assertEqual(tiff_maker.count_pages(self.path("out.tif")), 4000)

    def test_large_pages_are_not_all_held_until_the_file_is_written(self):
        if not self.limited:
            self.skipTest("needs RLIMIT_AS (not under a sanitizer build)")
        # 24 pages of 3 megapixels: about 9 MB each once enhanced, 216 MB if all were held.
        tiff_maker.write_pages(self.path("pages.tif"), 24, 2000, 1500, samples=3, deflate=True)
        status, _, err = self.run_limited([self.path("pages.tif"), "-o", self.path("out.tif")])
        self.assertEqual(status, 0, err)
        self.assertEqual(tiff_maker.count_pages(self.path("out.tif")), 24)
        self.assertEqual(cli.identify(self.path("out.tif[23]"), "%wx%h"), "2000x1500")


class OpenedOnce(cli.CliTest):
    """The plan tells the input's kind, the job reads it and the report sizes it, all from one open by its path."""

    def opens_of(self, args, names):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        trace = self.path("trace.txt")
        result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, cli.QUENTA] + args,
                                cwd=self.dir, capture_output=True, text=True, timeout=cli.TIMEOUT)
        if result.returncode != 0 and "ptrace" in result.stderr:
            self.skipTest("strace cannot trace here: " + result.stderr.strip())
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace) as f:
            lines = f.read().splitlines()
        return {name: sum('"%s"' % name in line for line in lines) for name in names}

    def test_each_input_is_opened_by_its_path_once(self):
        cli.photo(self.path("photo.jpg"))
        cli.with_exif(self.path("photo.jpg"), self.path("meta.jpg"))
        cli.photo(self.path("second.png"))
        for args, names in ((["-q", "meta.jpg", "-o", "x.tif", "--report", "one.jsonl"], ["meta.jpg"]),
                            (["-q", "meta.jpg", "second.png", "-o", "out/", "-j", "2", "--report", "two.jsonl"],
                             ["meta.jpg", "second.png"])):
            with self.subTest(args=args):
                self.assertEqual(self.opens_of(args, names), {name: 1 for name in names})


if __name__ == "__main__":
    cli.main()
