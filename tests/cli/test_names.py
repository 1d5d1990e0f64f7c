"""Where quenta writes: names beside the inputs, -o as a file or a folder, the
built-in sample, and the refusals that keep inputs and outputs apart."""
import hashlib
import os

import cli_support as cli


def digest(path):
    return hashlib.sha256(cli.content(path)).hexdigest()


class Names(cli.CliTest):
    def test_default_names_beside_each_input(self):
        # (input name, picture kind, expected output name)
        cases = [
            ("scan.png", "png", "scan.enhanced.png"),
            ("Photo.JPG", "jpg", "Photo.enhanced.JPG"),        # the extension's spelling is kept
            ("page.tiff", "tif", "page.enhanced.tiff"),
            ("noext", "png", "noext.enhanced.png"),            # kind told by content
            ("with space's.jpeg", "jpg", "with space's.enhanced.jpeg"),  # names never reach a shell
        ]
        os.mkdir(self.path("in"))
        inputs = []
        for name, kind, _ in cases:
            made = self.path("in", "made." + kind)
            cli.photo(made)
            os.rename(made, self.path("in", name))
            inputs.append(self.path("in", name))
        status, _, err = cli.run(inputs)
        self.assertEqual(status, 0, err)
        for name, kind, expected in cases:
            with self.subTest(name=name):
                out = self.path("in", expected)
                self.assertTrue(os.path.exists(out), err)
                self.assertEqual(cli.identify(out, "%m").lower()[:3], {"png": "png", "jpg": "jpe", "tif": "tif"}[kind])
        self.assertEqual(len(err.strip().splitlines()), len(cases) + 1, err)  # one summary line a file, one the batch's

    def test_output_file_chooses_the_format(self):
        cli.photo(self.path("a.png"))
        for name, magick in (("out.jpg", "JPEG"), ("out.tif", "TIFF"), ("out.png", "PNG")):
            with self.subTest(name=name):
                status, _, err = cli.run([self.path("a.png"), "-o", self.path(name)])
                self.assertEqual(status, 0, err)
                self.assertEqual(cli.identify(self.path(name), "%m"), magick)

    def test_long_names_are_written_though_the_temporary_would_be_longer(self):
        # 206 to 246 bytes were refused: the hidden temporary beside them passed the file system's 255.
        for length in (200, 206, 230, 246):
            for stem in ("a" * length, ("\u00e9" * (length // 2))[:length]):
                with self.subTest(length=length, ascii=stem.isascii()):
                    name = stem.encode()[:length].decode(errors="ignore") + ".png"
                    cli.photo(self.path("a.png"))
                    status, _, err = cli.run([self.path("a.png"), "-o", self.path(name)])
                    self.assertEqual(status, 0, err)
                    self.assertEqual(cli.identify(self.path(name), "%m"), "PNG")
                    os.remove(self.path(name))
                    self.assertEqual(cli.listing(self.dir), ["a.png"])

    def test_several_inputs_into_a_folder_keep_their_names(self):
        for name in ("a.png", "b.jpg"):
            cli.photo(self.path(name))
        os.mkdir(self.path("out"))
        status, _, err = cli.run([self.path("a.png"), self.path("b.jpg"), "-o", self.path("out"),
                                  "--compare", self.path("out")])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.listing(self.path("out")), ["a.compare.jpg", "a.png", "b.compare.jpg", "b.jpg"])
        self.assertEqual(cli.identify(self.path("out", "b.jpg"), "%m"), "JPEG")
        # The comparison is the two pictures side by side.
        self.assertEqual(cli.identify(self.path("out", "a.compare.jpg"), "%h"), "64")
        self.assertGreater(int(cli.identify(self.path("out", "a.compare.jpg"), "%w")), 2 * 96)

    def test_usage_errors_exit_2_before_touching_anything(self):
        cli.photo(self.path("a.png"))
        cli.photo(self.path("b.png"))
        cases = [
            ([self.path("a.png"), self.path("b.png"), "-o", self.path("x.png")], "not a folder"),
            ([self.path("a.png"), "-o", self.path("x.bmp")], "must end in"),
            ([self.path("a.png"), "--quality", "0"], "quality"),
            (["--no-such-option"], "no-such-option"),
        ]
        for args, words in cases:
            with self.subTest(args=args[-1]):
                status, _, err = cli.run(args)
                self.assertEqual(status, 2, err)
                self.assertIn(words, err)
        self.assertEqual(cli.listing(self.dir), ["a.png", "b.png"])

    def test_outputs_never_land_on_inputs(self):
        cli.photo(self.path("a.png"))
        cli.photo(self.path("b.png"), size="40x30")
        os.link(self.path("a.png"), self.path("hard.png"))
        before = {name: digest(self.path(name)) for name in ("a.png", "b.png")}
        cases = [
            ([self.path("a.png"), "-o", self.path("a.png")], "is an input"),
            ([self.path("a.png"), "-o", self.dir], "is an input"),              # same name in its own folder
            ([self.path("a.png"), "-o", self.path("hard.png")], "is an input"),  # another name of the input
            ([self.path("a.png"), "--compare", self.path("a.png")], "is an input"),  # the picture too
            ([self.path("a.png"), self.path("b.png"), "-o", self.dir], "is an input"),  # a batch: both refused
        ]
        for args, words in cases:
            with self.subTest(args=args):
                status, _, err = cli.run(args)
                self.assertEqual(status, 1, err)
                self.assertIn(words, err)
                self.assertIn("a.png", err)
        self.assertEqual({name: digest(self.path(name)) for name in before}, before)

    def test_two_inputs_for_one_output_refuse_the_second_only(self):
        os.mkdir(self.path("x"))
        os.mkdir(self.path("y"))
        cli.photo(self.path("x", "p.png"))
        cli.photo(self.path("y", "p.png"), size="40x30")
        os.mkdir(self.path("out"))
        status, _, err = cli.run([self.path("x", "p.png"), self.path("y", "p.png"), "-o", self.path("out")])
        self.assertEqual(status, 1, err)
        self.assertIn("also the output of another file", err)
        self.assertIn(self.path("y", "p.png"), err)
        self.assertEqual(cli.identify(self.path("out", "p.png"), "%w"), "96")  # the first one's

    def test_an_earlier_runs_output_is_skipped_not_enhanced_again(self):
        cli.photo(self.path("a.png"))
        cli.photo(self.path("a.enhanced.png"), size="40x30")
        status, _, err = cli.run([self.path("a.png"), self.path("a.enhanced.png")])
        self.assertEqual(status, 0, err)
        self.assertIn("skipped", err)
        self.assertEqual(cli.identify(self.path("a.enhanced.png"), "%w"), "96")  # replaced by a.png's output
        self.assertFalse(os.path.exists(self.path("a.enhanced.enhanced.png")))

    def test_without_input_the_sample_page_is_enhanced_and_named(self):
        status, _, err = cli.run([], cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertIn("quenta-sample.enhanced.png", err)
        self.assertEqual(cli.listing(self.dir), ["quenta-sample.enhanced.png"])
        self.assertEqual(cli.identify(self.path("quenta-sample.enhanced.png"), "%wx%h"), "1200x900")

    def test_help_and_version(self):
        status, out, err = cli.run(["--help"], check_clean=False)
        self.assertEqual(status, 0)
        for words in ("--output", "--compare", "--quality", "--quiet", "--plugin", "--strength", "--format", "--jobs",
                      "--files-from", "--shard", "--skip-existing", "--png-compression", "Exit status", "Examples"):
            self.assertIn(words, out)
        self.assertNotIn("wait-for-cancel", out)  # the test aid is the test build's alone
        status, _, err = cli.run(["--wait-for-cancel-at", "10"], check_clean=False)
        self.assertEqual(status, 2, err)
        status, out, _ = cli.run(["--version"], check_clean=False)
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^quenta \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    cli.main()
