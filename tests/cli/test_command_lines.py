"""Command lines as users of other image tools type them: each gets the status
and the one line that says what happened or what to type instead. Also the
labels of the before/after picture."""
import os
import pty
import re
import subprocess

import cli_support as cli

# (arguments, where standard output goes, exit status, words the messages hold; a comment on each row says why)
CASES = [
    # -q is --quiet: -q5 would be -q and an input -5, so it is refused and the option meant named.
    (["-q5", "a.jpg", "-o", "q5.jpg"], None, 2, "quenta: -q5: -q is --quiet, which takes no value; "
                                                "did you mean --quality 5?"),
    (["-quality", "5", "a.jpg"], None, 2, "quenta: -quality: an option of more than one letter takes two dashes: "
                                          "--quality"),
    (["-j4", "a.jpg", "-o", "j4/"], None, 0, "a.jpg -> j4/a.jpg"),  # an attached value where one belongs
    # Numbers in the wrong unit say what the option takes, in its own units.
    (["--strength", "60%", "a.jpg"], None, 2, "quenta: --strength takes a whole percentage, 0 to 100: "
                                              "write --strength 60, without the % sign"),
    (["--strength", "0.5", "a.jpg"], None, 2, "quenta: --strength takes a whole percentage, 0 to 100: "
                                              "for 0.5 of the full effect write --strength 50"),
    (["--strength=150", "a.jpg"], None, 2, "quenta: --strength takes a whole percentage, 0 to 100, not '150'"),
    (["--max-megapixels", "0", "a.jpg"], None, 2, "quenta: --max-megapixels takes a number of megapixels, "
                                                  "0.01 to 100000 (default 600), not '0'"),
    (["--quality", "high", "a.jpg"], None, 2, "quenta: --quality takes a whole number, 1 to 100, not 'high'"),
    (["-j", "0", "a.jpg"], None, 2, "quenta: --jobs takes a whole number of files, 1 to 1024, not '0'"),
    (["--format", "gif", "a.jpg"], None, 2, "quenta: --format takes png, jpeg, tiff, webp, heic, avif or jxl, not 'gif'"),
    # Unknown options carry the prefix and the nearest option.
    (["--strenght", "50", "a.jpg"], None, 2, "quenta: unknown option --strenght: did you mean --strength?"),
    (["--comp", "c.jpg", "a.jpg"], None, 2, "quenta: unknown option --comp: did you mean --compare?"),
    (["--frobnicate", "a.jpg"], None, 2, "quenta: unknown option --frobnicate (quenta --help lists every option)"),
    (["-q", "-v", "a.jpg"], None, 2, "quenta: --quiet and --verbose exclude each other"),
    # --format decides over the name, and says so when the name says another format.
    (["a.jpg", "--format", "jpeg", "-o", "out.dat"], None, 0, "a.jpg -> out.dat"),
    (["a.jpg", "--format", "tiff", "-o", "out.png"], None, 0, "quenta: 'out.png' is written as TIFF, as --format "
                                                              "says, though its name says PNG"),
    # What really clashes is named.
    (["a.jpg", "-o", "same.jpg", "--compare", "same.jpg"], None, 2, "quenta: -o and --compare both name 'same.jpg': "
                                                                    "give the before/after picture a name of its own"),
    # Overlapping globs: each file once, with a notice, and the run succeeds.
    (["a.jpg", "./a.jpg", "b.png", "a.jpg", "-o", "twice/"], None, 0,
     "quenta: 2 inputs were named more than once and are enhanced once: './a.jpg', 'a.jpg'"),
    # A folder says how to take a whole folder; the other inputs go on.
    (["photos", "b.png"], None, 1, "quenta: photos: not done: it is a folder; to enhance the pictures in it and in its "
                                   "subfolders: quenta --recursive photos (or find photos -type f"),
    # Every batch ends with its summary line.
    (["a.jpg", "b.png", "-o", "batch/"], None, 0, "quenta: 2 files written ("),
    (["a.jpg", "missing.png", "-o", "some/"], None, 75, "quenta: 1 of 2 files failed, 1 written ("),
    # Standard output that is a terminal gets no image, whether -o - says so or standard input leads there.
    (["-"], "terminal", 2, "quenta: standard output is a terminal, where no image is sent: redirect standard output"),
    (["a.jpg", "-o", "-"], "terminal", 2, "quenta: standard output is a terminal, where no image is sent"),
    # Help that cannot be written is no success.
    (["--help"], "full", 1, "quenta: cannot write to standard output: No space left on device"),
    (["--version"], "full", 1, "quenta: cannot write to standard output"),
]


def run_in(folder, args, stdout):
    """Runs quenta in `folder` with a.jpg on standard input; returns (status, stderr)."""
    master = None
    if stdout == "terminal":
        master, target = pty.openpty()
    elif stdout == "full":
        target = open("/dev/full", "w")
    else:
        target = subprocess.PIPE
    with open(os.path.join(folder, "a.jpg"), "rb") as data:
        result = subprocess.run([cli.QUENTA] + args, cwd=folder, stdin=data, stdout=target, stderr=subprocess.PIPE,
                                text=True, timeout=cli.TIMEOUT)
    if master is not None:
        os.close(master)
        os.close(target)
    elif stdout == "full":
        target.close()
    else:
        assert result.stdout == "", result.stdout
    return result.returncode, result.stderr


class CommandLines(cli.CliTest):
    def setUp(self):
        super().setUp()
        cli.photo(self.path("plain.jpg"))
        cli.with_exif(self.path("plain.jpg"), self.path("a.jpg"))
        cli.photo(self.path("b.png"))
        os.mkdir(self.path("photos"))

    def test_each_command_line_gets_its_status_and_line(self):
        for args, stdout, status, words in CASES:
            with self.subTest(args=args, stdout=stdout):
                got, err = run_in(self.dir, args, stdout)
                self.assertEqual(got, status, err)
                self.assertIn(words, err)
                for bad in ("Run with --help", "The following argument", "0.010000", "Traceback", "terminate"):
                    self.assertNotIn(bad, err)
        self.assertEqual(cli.identify(self.path("out.dat"), "%m"), "JPEG")
        self.assertEqual(cli.identify(self.path("out.png"), "%m"), "TIFF")
        self.assertEqual(cli.listing(self.path("twice")), ["a.jpg", "b.png"])
        self.assertFalse(os.path.exists(self.path("q5.jpg")) or os.path.exists(self.path("same.jpg")))

    def test_verbose_gives_the_stages_and_what_was_kept(self):
        status, _, err = cli.run(["-v", self.path("a.jpg"), "-o", self.path("v.tif")])
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"a\.jpg: decode \d+\.\d{3} s, copy \d+\.\d{3} s, filter \d+\.\d{3} s, layout \d+\.\d{3} s, encode \d+\.\d{3} s, metadata \d+\.\d{3} s\n")
        self.assertRegex(err, r"a\.jpg: kept: [^\n]*EXIF")
        status, _, err = cli.run([self.path("a.jpg"), "-o", self.path("quiet.tif")])
        self.assertNotIn("kept:", err)  # only when asked for
        self.assertEqual(len(err.splitlines()), 1, err)


class CompareLabels(cli.CliTest):
    def halves(self, size):
        """The before/after picture of a flat grey picture, as grey bytes, with its width and one half's width."""
        cli.magick("-size", size, "xc:gray50", "-depth", "8", self.path("flat.png"))
        status, _, err = cli.run([self.path("flat.png"), "-o", self.path("out.png"), "--compare", self.path("c.png")])
        self.assertEqual(status, 0, err)
        width = int(cli.identify(self.path("c.png"), "%w"))
        return cli.raw(self.path("c.png"), "gray"), width, int(size.split("x")[0])

    def test_each_half_is_labelled_in_its_corner_and_nowhere_else(self):
        pixels, width, half = self.halves("320x200")
        for start, word in ((0, "before"), (width - half, "after")):
            with self.subTest(word=word):
                corner = [pixels[y * width + start + x] for y in range(0, 24) for x in range(0, 60)]
                below = {pixels[y * width + start + x] for y in range(40, 200) for x in range(half)}
                self.assertEqual(len(below), 1, word)          # the rest of the half is the picture alone
                self.assertIn(255, corner)                     # the letters
                self.assertLess(min(corner), min(below) / 2)   # on a darkened box
        before_corner = bytes(pixels[y * width + x] for y in range(24) for x in range(40))
        after_corner = bytes(pixels[y * width + width - half + x] for y in range(24) for x in range(40))
        self.assertNotEqual(re.sub(b"[^\xff]", b".", before_corner), re.sub(b"[^\xff]", b".", after_corner))

    def test_a_small_picture_is_left_unlabelled(self):
        pixels, width, half = self.halves("120x80")
        self.assertEqual(len(set(pixels[y * width + x] for y in range(80) for x in range(half))), 1)


if __name__ == "__main__":
    cli.main()
