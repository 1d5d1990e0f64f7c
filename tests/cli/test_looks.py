"""--look and its steps around the filter, on real photographs made dim and on
pages made here: what each look promises of the picture, that the steps are
all there is around the filter, that they go with alpha, 16 bits, formats,
--strength and --compare, and that a Ctrl-C stops them."""
import json
import os
import subprocess

import cli_support as cli
from test_cancel_progress import interrupt_at_ten_percent

PHOTOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "photos")


def luma(rgb):
    return [(299 * rgb[i] + 587 * rgb[i + 1] + 114 * rgb[i + 2]) / 1000 for i in range(0, len(rgb), 3)]


def mean(values):
    return sum(values) / len(values)


def share_at_zero(rgb):
    return sum(1 for i in range(0, len(rgb), 3) if 0 in rgb[i:i + 3]) / (len(rgb) // 3)


def dim_photo(path, name="coffee", width=200):
    """A real photograph at a quarter of its light: as a dim room gives it."""
    cli.magick(os.path.join(PHOTOS, name + ".jpg"), "-resize", "%dx" % width, "-evaluate", "multiply", "0.25",
               "-depth", "8", "PNG24:" + path)


def lit_page(path):
    """A page of text under light that falls off toward its corners, paper tinted warm."""
    cli.magick("-size", "480x320", "xc:white", "-font", "DejaVu-Serif", "-pointsize", "22", "-fill", "black",
               "-annotate", "+30+50", "The committee met on Tuesday to review\nthe budget for the coming year.",
               "(", "-size", "480x320", "radial-gradient:white-gray40", ")", "-compose", "multiply", "-composite",
               "-colorspace", "sRGB", "(", "-size", "480x320", "xc:rgb(255,240,215)", ")", "-compose", "multiply",
               "-composite", "-depth", "8", "PNG24:" + path)


class Looks(cli.CliTest):
    def enhance(self, source, target, *args):
        status, _, err = cli.run([self.path(source), "-q", "-o", self.path(target)] + list(args))
        self.assertEqual(status, 0, err)
        return cli.raw(self.path(target))

    def test_dim_photos_come_out_brighter_without_clipping_more(self):
        for name in ("coffee", "chelsea", "astronaut"):
            with self.subTest(photo=name):
                dim_photo(self.path("in.png"), name)
                before = cli.raw(self.path("in.png"))
                plain = self.enhance("in.png", "plain.png")
                dim = self.enhance("in.png", "dim.png", "--look", "dim")
                # The filter alone darkens a dim picture and clips its shadows: what the look is for.
                self.assertLess(mean(luma(plain)), mean(luma(before)))
                self.assertGreater(share_at_zero(plain), share_at_zero(before))
                self.assertGreater(mean(luma(dim)), 1.4 * mean(luma(before)))
                self.assertLessEqual(share_at_zero(dim), share_at_zero(before))

    def test_a_page_comes_out_with_white_neutral_paper_and_black_ink(self):
        lit_page(self.path("page.png"))
        page = self.enhance("page.png", "out.png", "--look", "page")
        plain = self.enhance("page.png", "plain.png")
        grey = luma(page)
        ordered = sorted(grey)
        self.assertGreaterEqual(ordered[len(ordered) // 2], 245)  # the paper, most of the page
        self.assertLessEqual(ordered[len(ordered) // 200], 40)      # the darkest ink
        self.assertLess(sorted(luma(plain))[len(ordered) // 4], 200)  # the filter alone: grey corners
        # Paper neutral, not the warm tint of the light: blue within a few levels of red.
        paper = [i for i, v in enumerate(grey) if v > 240]
        self.assertLess(mean([page[3 * i] - page[3 * i + 2] for i in paper]), 6)

    def test_the_steps_are_all_there_is_around_the_filter(self):
        dim_photo(self.path("in.png"))
        cli.magick(os.path.join(PHOTOS, "chelsea.jpg"), "-resize", "200x", "PNG24:" + self.path("bright.png"))
        plain = self.enhance("in.png", "plain.png")
        # A look with every step at 0 is the filter's own look, byte for byte.
        self.assertTrue(self.enhance("in.png", "none.png", "--look", "dim", "--lift", "0", "--noise-guard", "0",
                                     "--shadows", "0") == plain)
        # Each step alone changes the picture it is for, and a step given with a look takes the look's place.
        for picture, step in (("in.png", ["--lift", "100"]), ("in.png", ["--noise-guard", "100"]),
                              ("in.png", ["--shadows", "100"]), ("bright.png", ["--highlights", "100"]),
                              ("bright.png", ["--paper"])):
            with self.subTest(step=step):
                self.assertFalse(self.enhance(picture, "step.png", *step) == self.enhance(picture, "own.png"))
        self.assertTrue(self.enhance("in.png", "a.png", "--look", "dim", "--shadows", "20") == self.enhance(
            "in.png", "b.png", "--lift", "100", "--noise-guard", "100", "--shadows", "20"))

    def test_alpha_sixteen_bits_formats_strength_and_the_comparison(self):
        dim_photo(self.path("in.png"), width=120)
        cli.magick(self.path("in.png"), "(", "+clone", "-alpha", "extract", "-fx", "i/w", ")", "-alpha", "off",
                   "-compose", "copy_opacity", "-composite", self.path("alpha.png"))
        self.enhance("alpha.png", "alpha-dim.png", "--look", "dim")
        self.assertTrue(cli.alpha_bytes(self.path("alpha-dim.png")) == cli.alpha_bytes(self.path("alpha.png")))
        cli.magick(self.path("in.png"), "-depth", "16", "-evaluate", "add", "1", self.path("deep.png"))
        deep = self.enhance("deep.png", "deep-dim.png", "--look", "dim")
        self.assertEqual(cli.identify(self.path("deep-dim.png"), "%z"), "16")
        self.assertGreater(mean(luma(deep)), 1.4 * mean(luma(cli.raw(self.path("in.png")))))
        for look, target in (("photo", "photo.jpg"), ("page", "page.tif")):
            with self.subTest(look=look):
                self.enhance("in.png", target, "--look", look)
        # --strength 0 leaves only the steps before the filter: here none, so the input comes back.
        self.assertTrue(self.enhance("in.png", "s0.png", "--look", "photo", "--strength", "0") == self.enhance(
            "in.png", "kept0.png", "--keep-colour", "--strength", "0"))
        # The comparison shows the picture as read beside the look, not the lifted one.
        status, _, err = cli.run([self.path("in.png"), "--look", "dim", "-o", self.path("c.png"), "--compare",
                                  self.path("ba.png")])
        self.assertEqual(status, 0, err)
        width = int(cli.identify(self.path("in.png"), "%w"))
        left = cli.raw(self.path("ba.png") + "[%dx40+0+60]" % width)
        inside = cli.raw(self.path("in.png") + "[%dx40+0+60]" % width)
        self.assertLess(abs(mean(left) - mean(inside)), 2)

    def test_the_output_and_the_report_say_which_look_made_it(self):
        cli.photo(self.path("in.png"))
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.png"), "--look", "dim", "--shadows", "20",
                                  "--report", self.path("report.jsonl")])
        self.assertEqual(status, 0, err)
        history = subprocess.run(["exiftool", "-s3", "-XMP-xmpMM:HistoryParameters", self.path("out.png")],
                                 capture_output=True, text=True, check=True, timeout=cli.TIMEOUT).stdout.strip()
        self.assertEqual(history, "--strength 100 --look dim --shadows 20")
        with open(self.path("report.jsonl")) as f:
            settings = json.loads(f.readline())["settings"]
        self.assertEqual({key: settings[key] for key in ("look", "paper", "lift", "noise_guard", "shadows", "highlights")},
                         {"look": "dim", "paper": False, "lift": None, "noise_guard": None, "shadows": 20,
                          "highlights": None})

    def test_values_refused_say_what_they_take(self):
        cli.photo(self.path("in.png"))
        for args, line in ((["--look", "bright"], "--look takes page (scans and photos of documents), dim"),
                           (["--lift", "101"], "--lift takes a whole amount"),
                           (["--shadows", "x"], "--shadows takes a whole amount")):
            with self.subTest(args=args):
                status, _, err = cli.run([self.path("in.png")] + args)
                self.assertEqual(status, 2)
                self.assertIn(line, err)

    def test_ctrl_c_stops_the_steps_before_and_after_the_filter(self):
        dim_photo(self.path("in.png"))
        # Only the steps tell the bar 0 % (their first rows, before the filter) and 100 % (their last, after it).
        for at, args in (("0", ["--look", "page"]), ("100", ["--look", "dim"])):
            with self.subTest(at=at):
                status, err = interrupt_at_ten_percent([self.path("in.png"), "-o", self.path("out.png")] + args,
                                                       at=at)
                self.assertEqual(status, 130, err)
                self.assertEqual(cli.listing(self.dir), ["in.png"])


if __name__ == "__main__":
    cli.main()
