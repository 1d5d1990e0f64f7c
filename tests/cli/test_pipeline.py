"""The picture's way through the command: one picture on each side of the
plug-in's call, so a file's peak memory stays near the floor of the host's
bitmap and the plug-in's working copy (7 bytes a pixel), whatever its format
and layout; and the stages --verbose times."""
import os
import re
import subprocess
import sys

import cli_support
from cli_support import CliTest, magick, photo, run

# The floor (source 3 + working copy 4, then working copy 4 + result 3) with
# room for the codecs' own buffers; without the early release of the source,
# or with a whole-picture copy on either side, a picture costs 10 to 13.
BYTES_A_PIXEL = 7.5


def peak_rss(args):
    """The command's peak resident memory in bytes: measured in a process of its own, whose only child it is."""
    probe = ("import resource, subprocess, sys\n"
             "code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode\n"
             "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, cli_support.QUENTA] + [str(a) for a in args],
                         capture_output=True, text=True, timeout=cli_support.TIMEOUT, check=True).stdout.split()
    assert out[0] == "0", "the command failed: %s" % args
    return int(out[1]) * 1024


class PeakMemory(CliTest):
    def setUp(self):
        super().setUp()
        # Sanitizer builds keep freed memory in quarantine and their shadow resident: no peak to hold them to.
        if not cli_support.address_space_limit_works(1 << 30):
            self.skipTest("a sanitizer build: its memory is not the product's")
        small = self.path("small.png")
        photo(small, "64x48")
        self.baseline = peak_rss([small, "-o", self.path("small.out.png")])

    def test_a_picture_costs_at_most_the_floor_in_every_format_and_layout(self):
        width, height = 4000, 3000
        seed = self.path("seed.png")
        magick("-size", "%dx%d" % (width, height), "plasma:fractal", "-depth", "8", seed)
        cases = [  # input made from the seed, the options; why
            ("rgb.jpg", ["-quality", "92"], []),  # the photo's case: the decoder's picture freed once in the bitmap
            ("rgb.png", [], []),  # PNG is encoded in bands on every processor, from the result's rows
            ("rgb.tif", ["-compress", "LZW"], []),
            ("grey.png", ["-colorspace", "Gray"], []),  # grey: made from the result row by row, no picture kept
        ]
        for name, making, options in cases:
            with self.subTest(name):
                source = self.path(name)
                magick(seed, *making, source)
                peak = peak_rss([source, "-o", self.path("out." + name.split(".")[-1])] + options)
                per_pixel = (peak - self.baseline) / (width * height)
                self.assertLessEqual(per_pixel, BYTES_A_PIXEL,
                                     "%s: %.1f bytes a pixel above the command's own %d MB" %
                                     (name, per_pixel, self.baseline >> 20))


class VerboseStages(CliTest):
    def test_each_stage_is_timed_and_the_parts_make_up_the_whole(self):
        source = self.path("a.png")
        photo(source, "640x480")
        status, _, err = run(["-v", source, "-o", self.path("b.jpg")])
        self.assertEqual(status, 0, err)
        stages = re.search(r"decode ([\d.]+) s, copy ([\d.]+) s, filter ([\d.]+) s, layout ([\d.]+) s, "
                           r"encode ([\d.]+) s, metadata ([\d.]+) s\n", err)
        self.assertIsNotNone(stages, err)
        total = float(re.search(r"\(640x480, ([\d.]+) s\)", err).group(1))
        parts = [float(value) for value in stages.groups()]
        self.assertTrue(all(part >= 0 for part in parts), parts)
        self.assertLessEqual(sum(parts), total + 0.01, (parts, total))
        self.assertGreater(parts[2], 0, "the filter's call takes time")


if __name__ == "__main__":
    cli_support.main()
