"""Standard input and output as image files, --strength against an independent
blend, and the small promises: notices for settings no output uses, the usual
JPEG extensions."""
import os
import pty
import subprocess
import threading

import cli_support as cli


def pipe(args, data, temporary=None):
    """Runs quenta with `data` on standard input; returns (status, stdout bytes, stderr text)."""
    env = dict(os.environ, TMPDIR=temporary) if temporary else None
    result = subprocess.run([cli.QUENTA] + args, input=data, capture_output=True, timeout=cli.TIMEOUT, env=env)
    return result.returncode, result.stdout, result.stderr.decode()


class Streams(cli.CliTest):
    def test_standard_input_to_standard_output_keeps_the_format(self):
        cli.photo(self.path("in.png"))
        cli.photo(self.path("in.jpg"))
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("file.png")])
        self.assertEqual(status, 0, err)
        # (input, arguments, format ImageMagick sees)
        cases = [
            ("in.png", ["-", "-o", "-"], "PNG"),
            ("in.png", ["-"], "PNG"),                          # standard input goes to standard output by default
            ("in.jpg", ["-", "-o", "-"], "JPEG"),
            ("in.png", ["-", "-o", "-", "--format", "tiff"], "TIFF"),
            ("in.png", ["/dev/stdin"], "PNG"),                 # the streams by their device names
            ("in.png", ["/dev/fd/0", "-o", "/dev/stdout"], "PNG"),
        ]
        for name, args, magick in cases:
            with self.subTest(name=name, args=args):
                status, out, err = pipe(args, cli.content(self.path(name)))
                self.assertEqual(status, 0, err)
                self.assertIn("standard input -> standard output", err)  # messages stay on standard error
                with open(self.path("got"), "wb") as f:
                    f.write(out)
                self.assertEqual(cli.identify(self.path("got"), "%m"), magick)
        os.mkdir(self.path("tmp"))
        status, out, err = pipe(["-", "-o", "-"], cli.content(self.path("in.png")), temporary=self.path("tmp"))
        self.assertEqual(out, cli.content(self.path("file.png")))  # the same bytes as through files
        self.assertEqual(cli.listing(self.path("tmp")), [])        # the copies in between are gone

    def test_standard_input_redirected_from_a_file_is_no_file_name(self):
        # /dev/stdin then leads to the file itself: its name is still no place to write beside.
        cli.photo(self.path("in.png"))
        for name in ("/dev/stdin", "/proc/self/fd/0"):
            with self.subTest(name=name), open(self.path("in.png"), "rb") as given:
                result = subprocess.run([cli.QUENTA, name], stdin=given, capture_output=True, timeout=cli.TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"standard input -> standard output", result.stderr)
                self.assertTrue(result.stdout.startswith(b"\x89PNG"))
        self.assertFalse(os.path.exists("/dev/stdin.enhanced.png"))

    def test_standard_input_is_copied_only_as_far_as_the_picture(self):
        # Far more after the picture than the limit lets standard input hold:
        # read from a file the same bytes are the picture alone.
        cli.photo(self.path("in.png"))
        cli.photo(self.path("in.ppm"), size="160x120")
        for options in (["-progressive", "-restart", "1"], ["-restart", "2"], []):  # scans with restarts, fill
            name = "in%s.jpg" % "".join(options)
            with open(self.path(name), "wb") as out:
                subprocess.run(["cjpeg", *options, self.path("in.ppm")], stdout=out, check=True)
        for name in ("in.png", "in-progressive-restart1.jpg", "in-restart2.jpg", "in.jpg"):
            with self.subTest(name=name):
                status, alone, err = pipe(["-"], cli.content(self.path(name)))
                self.assertEqual(status, 0, err)
                process = subprocess.Popen([cli.QUENTA, "-", "--max-megapixels", "1"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)

                def feed():
                    try:
                        process.stdin.write(cli.content(self.path(name)))
                        for _ in range(200):  # 200 MB: the limit is 8 MB a megapixel, plus 64 MB
                            process.stdin.write(bytes(1 << 20))
                        process.stdin.close()
                    except BrokenPipeError:
                        pass

                writer = threading.Thread(target=feed)
                writer.start()
                out = process.stdout.read()  # the few lines on standard error fit its pipe
                err = process.stderr.read()
                process.wait(timeout=cli.TIMEOUT)
                writer.join()
                process.stdout.close()
                process.stderr.close()
                self.assertEqual(process.returncode, 0, err.decode())
                self.assertEqual(out, alone)

    def test_files_and_streams_mix(self):
        cli.photo(self.path("in.png"))
        status, out, err = pipe([self.path("in.png"), "-o", "-"], b"")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith(b"\x89PNG"))
        status, out, err = pipe(["-", "-o", self.path("out.jpg")], cli.content(self.path("in.png")))
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b"")
        self.assertEqual(cli.identify(self.path("out.jpg"), "%m"), "JPEG")

    def test_stream_misuse_is_explained(self):
        cli.photo(self.path("a.png"))
        cli.photo(self.path("b.png"))
        cases = [
            (["-", "-", "-o", "-"], 2, "only once"),
            ([self.path("a.png"), self.path("b.png"), "-o", "-"], 2, "takes one input"),
            (["-", "--compare", "-"], 2, "--compare cannot go to standard output"),
            (["-"], 1, "standard input is empty"),            # named as the user knows it, not by our copy
        ]
        for args, expected, words in cases:
            with self.subTest(args=args):
                status, out, err = pipe(args, b"" if expected == 1 else cli.content(self.path("a.png")))
                self.assertEqual(status, expected, err)
                self.assertIn(words, err)
                self.assertEqual(out, b"")
        self.assertEqual(cli.listing(self.dir), ["a.png", "b.png"])

    def test_no_image_is_sent_to_a_terminal(self):
        cli.photo(self.path("a.png"))
        master, slave = pty.openpty()
        result = subprocess.run([cli.QUENTA, self.path("a.png"), "-o", "-"], stdout=slave, stderr=subprocess.PIPE,
                                text=True, timeout=cli.TIMEOUT)
        os.close(slave)
        os.close(master)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("redirect standard output", result.stderr)


class Strength(cli.CliTest):
    def blend(self, percent):
        status, _, err = cli.run([self.path("in.png"), "--strength", str(percent), "-o", self.path("s.png")])
        self.assertEqual(status, 0, err)
        return cli.raw(self.path("s.png"))

    def test_strength_moves_each_byte_part_of_the_way(self):
        cli.photo(self.path("in.png"))
        source = cli.raw(self.path("in.png"))
        full = self.blend(100)
        self.assertNotEqual(full, source)
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("default.png")])
        self.assertEqual(cli.raw(self.path("default.png")), full)   # 100 is the default
        self.assertEqual(self.blend(0), source)                      # the input's pixels exactly
        for percent in (50, 37):
            with self.subTest(percent=percent):
                # Nearest byte, halves up, computed here with exact fractions rather than the command's integers.
                from fractions import Fraction
                expected = bytes(int(s + Fraction((f - s) * percent, 100) + Fraction(1, 2))
                                 for s, f in zip(source, full))
                self.assertEqual(self.blend(percent), expected)

    def test_strength_keeps_alpha_and_grey(self):
        cli.photo(self.path("rgb.png"))
        cli.magick(self.path("rgb.png"), "-colorspace", "gray", "-alpha", "set", "-channel", "A", "-evaluate", "set",
                   "40%", "+channel", self.path("in.png"))
        status, _, err = cli.run([self.path("in.png"), "--strength", "30", "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.alpha_bytes(self.path("out.png")), cli.alpha_bytes(self.path("in.png")))
        self.assertIn("Gray", cli.identify(self.path("out.png"), "%[colorspace]"))

    def test_strength_outside_0_to_100_is_a_usage_error(self):
        for value in ("-1", "101", "half"):
            with self.subTest(value=value):
                status, _, err = cli.run(["--strength", value])
                self.assertEqual(status, 2, err)
                self.assertIn("strength", err)


class SmallOnes(cli.CliTest):
    def test_settings_no_output_uses_get_one_notice(self):
        cli.photo(self.path("a.png"))
        # (arguments, notice expected or None)
        cases = [
            (["--quality", "50", "-o", self.path("x.png")], "--quality sets JPEG, WebP, HEIC, AVIF and JPEG XL quality only"),
            (["--lossless", "-o", self.path("x.tif")], "--lossless applies to WebP, HEIC, AVIF and JPEG XL only"),
            (["--lossless", "-o", self.path("x.webp")], None),
            (["--quality", "50", "-o", self.path("x.jpg")], None),
            (["--quality", "50", "-o", self.path("y.png"), "--compare", self.path("c.jpg")], None),  # the picture
            (["--png-compression", "1", "-o", self.path("x.tif")], "--png-compression applies to PNG only"),
            (["--quality", "50", "--quiet", "-o", self.path("z.png")], None),  # quiet means quiet
        ]
        for args, notice in cases:
            with self.subTest(args=args):
                status, _, err = cli.run([self.path("a.png")] + args)
                self.assertEqual(status, 0, err)
                if notice:
                    self.assertEqual(err.count(notice), 1, err)
                else:
                    self.assertNotIn("only", err)

    def test_png_compression_changes_the_size_not_the_pixels(self):
        cli.photo(self.path("a.png"), size="300x200")
        sizes, pixels = {}, set()
        for level in ("0", "9"):
            status, _, err = cli.run([self.path("a.png"), "--png-compression", level, "-o", self.path(level + ".png")])
            self.assertEqual(status, 0, err)
            sizes[level] = os.path.getsize(self.path(level + ".png"))
            pixels.add(cli.raw(self.path(level + ".png")))
        self.assertEqual(len(pixels), 1)
        self.assertGreater(sizes["0"], 300 * 200 * 3)  # stored: no smaller than the pixels
        self.assertLess(sizes["9"], sizes["0"] // 2)
        status, _, err = cli.run([self.path("a.png"), "--png-compression", "10"])
        self.assertEqual(status, 2, err)

    def test_format_renames_the_outputs_it_converts(self):
        cli.photo(self.path("a.png"))
        cli.photo(self.path("b.jpg"))
        # (arguments, files expected beside the inputs or in out/)
        cases = [
            (["--format", "jpeg"], ["a.enhanced.jpg", "b.enhanced.jpg"]),
            (["--format", "tiff", "-o", self.path("out") + "/"], ["out/a.tif", "out/b.tif"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, _, err = cli.run([self.path("a.png"), self.path("b.jpg")] + args)
                self.assertEqual(status, 0, err)
                for name in expected:
                    self.assertEqual(cli.identify(self.path(name), "%m"), "JPEG" if name.endswith("jpg") else "TIFF")
        # A second run knows a.enhanced.jpg for a.png's output, though their extensions differ.
        status, _, err = cli.run([self.path(n) for n in ("a.png", "b.jpg", "a.enhanced.jpg", "b.enhanced.jpg")] +
                                 ["--format", "jpeg"])
        self.assertEqual(status, 0, err)
        self.assertEqual(err.count("by an earlier run"), 2, err)

    def test_usual_jpeg_extensions_are_written_as_jpeg(self):
        cli.photo(self.path("a.png"))
        for name in ("a.jpe", "a.JFIF", "a.jpeg"):
            with self.subTest(name=name):
                status, _, err = cli.run([self.path("a.png"), "-o", self.path(name)])
                self.assertEqual(status, 0, err)
                self.assertEqual(cli.identify(self.path(name), "%m"), "JPEG")
        cli.photo(self.path("in.jpe"))
        status, _, err = cli.run([self.path("in.jpe")])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.identify(self.path("in.enhanced.jpe"), "%m"), "JPEG")


if __name__ == "__main__":
    cli.main()
