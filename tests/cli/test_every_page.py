"""Every page that can be read: floating-point TIFF (16, 32 and 64 bits, grey
and RGB, predictor 3, strips, tiles and planes) and signed or 32-bit integer
samples are mapped to 16 bits with a notice saying how, and a page that still
cannot be read is left out of a multi-page output with a notice naming it
while the others are written."""
import struct
import subprocess

import cli_support as cli
import tiff_maker
from test_sixteen_bits import first_difference, samples16

FLOAT = ("-define", "quantum:format=floating-point")


def grey_tiff(path, values, width, kind="f", sample_format=3):
    """An uncompressed grey TIFF of the values as given, each packed as struct's `kind`."""
    b = tiff_maker._Builder()
    data = b"".join(struct.pack("<" + kind, v) for v in values)
    strip = b.put(data)
    height = len(values) // width
    S, L = tiff_maker.SHORT, tiff_maker.LONG
    bits = 8 * len(data) // len(values)
    entries = [(256, L, [width]), (257, L, [height]), (258, S, [bits]), (259, S, [1]), (262, S, [1]),
               (273, L, [strip]), (277, S, [1]), (278, L, [height]), (279, L, [len(data)]), (339, S, [sample_format])]
    b.data[4:8] = struct.pack("<I", b.directory(entries))
    with open(path, "wb") as f:
        f.write(bytes(b.data))


def tiff_pages(path):
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True, timeout=cli.TIMEOUT).stdout
    return [line.split(":")[1].strip() for line in out.splitlines() if "Page Number" in line]


class EveryPage(cli.CliTest):
    def test_floating_point_pages_come_back_at_16_bits(self):
        cli.magick("-size", "90x60", "gradient:#204060-#f0d0a0", "-depth", "16", "-type", "TrueColor",
                   self.path("deep.png"))
        cases = (
            # (input options, layout, largest miss: what the float format holds of a 16-bit sample)
            (FLOAT + ("-depth", "32", "-compress", "zip", "-define", "tiff:predictor=3"), "rgb", 0),
            (FLOAT + ("-depth", "32", "-colorspace", "gray"), "gray", 0),
            (FLOAT + ("-depth", "64", "-define", "tiff:tile-geometry=32x32"), "rgb", 0),
            (FLOAT + ("-depth", "32", "-interlace", "plane"), "rgb", 0),  # a plane at a time
            (FLOAT + ("-depth", "32", "-interlace", "plane", "-define", "tiff:tile-geometry=32x32"), "rgb", 0),
            (FLOAT + ("-depth", "16", "-compress", "lzw"), "rgb", 32),  # half precision: 11 significant bits
        )
        for options, layout, largest in cases:
            with self.subTest(options=options):
                cli.magick(self.path("deep.png"), *options, self.path("f.tif"))
                status, _, err = cli.run([self.path("f.tif"), "-o", self.path("out.png"), "--strength", "0"])
                self.assertEqual(status, 0, err)
                self.assertIn("floating-point samples mapped to 16 bits: 0.0 to 1.0 as 0 to 65535", err)
                self.assertEqual(cli.identify(self.path("out.png"), "%z"), "16")
                before, after = samples16(self.path("deep.png"), layout), samples16(self.path("out.png"), layout)
                misses = [abs(a - b) for a, b in zip(before, after)]
                self.assertEqual(len(before), len(after))
                self.assertLessEqual(max(misses), largest)
        # JPEG output: 8 bits, said so.
        status, _, err = cli.run([self.path("f.tif"), "-o", self.path("out.jpg")])
        self.assertEqual(status, 0, err)
        self.assertIn("mapped to 8 bits: 0.0 to 1.0 as 0 to 255", err)

    def test_values_beyond_0_to_1_are_stretched_by_their_range(self):
        # Heights of a terrain, say: -20 to 1000, and one NaN.
        values = [-20.0 + i * 10.2 for i in range(100)] + [float("nan")]
        grey_tiff(self.path("heights.tif"), values + [0.0] * 9, 11)
        status, _, err = cli.run([self.path("heights.tif"), "-o", self.path("h.tif"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertIn("32-bit floating-point samples mapped to 16 bits: their range, -20 to 989.8, as 0 to 65535", err)
        out = samples16(self.path("h.tif"), "gray")
        self.assertEqual((out[0], out[99], out[100]), (0, 65535, 0))  # NaN as 0
        self.assertEqual(out[2], round((values[2] + 20) / 1009.8 * 65535))
        self.assertIsNone(first_difference(sorted(out[:100]), out[:100]))  # in order: the ramp kept
        # Signed and 32-bit integers are stretched by their range too.
        for kind, sample_format, what in (("h", 2, "16-bit signed integer"), ("I", 1, "32-bit integer")):
            low = -300 if sample_format == 2 else 70000
            grey_tiff(self.path("int.tif"), [low + 9 * i for i in range(40)], 10, kind, sample_format)
            status, _, err = cli.run([self.path("int.tif"), "-o", self.path("i.png"), "--strength", "0"])
            self.assertEqual(status, 0, err)
            self.assertIn("%s samples mapped to 16 bits: their range, %d to %d, as 0 to 65535" %
                          (what, low, low + 351), err)
            out = samples16(self.path("i.png"), "gray")
            self.assertEqual((out[0], out[39], out[13]), (0, 65535, round(13 / 39 * 65535)))

    def test_a_page_that_cannot_be_read_is_left_out_and_the_others_written(self):
        cli.photo(self.path("p.png"), size="40x30")
        # 24-bit floating point: no reader here takes it.
        grey_tiff(self.path("bad.tif"), [b"\0\0\x3f"] * 40, 10, "3s")
        for i in range(3):
            cli.magick(self.path("p.png"), "-rotate", str(90 * i), "-resize", "40x30!", self.path("p%d.tif" % i))
        for name, order, left_out in (("last", ["p0", "p1", "p2", "bad"], 4),
                                      ("first", ["bad", "p0", "p1", "p2"], 1),
                                      ("middle", ["p0", "bad", "p1", "p2"], 2)):
            with self.subTest(bad=name):
                source = self.path(name + ".tif")
                subprocess.run(["tiffcp"] + [self.path(p + ".tif") for p in order] + [source], check=True)
                status, _, err = cli.run([source, "-o", self.path(name + "-out.tif")])
                self.assertEqual(status, 0, err)  # a notice, not a failure
                self.assertIn("%s.tif page %d is left out of the output: " % (name, left_out), err)
                self.assertIn("(page %d of 4)" % left_out, err)
                self.assertIn("(3 pages, the first 40x30", err)
                self.assertEqual(tiff_pages(self.path(name + "-out.tif")), ["0-3", "1-3", "2-3"])
                for page, alone in enumerate(p for p in order if p != "bad"):
                    status, _, err = cli.run([self.path(alone + ".tif"), "-o", self.path("alone.tif")])
                    self.assertEqual(cli.raw(self.path(name + "-out.tif") + "[%d]" % page),
                                     cli.raw(self.path("alone.tif")))
        # A file of that page alone still fails, as does one whose every page is so.
        subprocess.run(["tiffcp", self.path("bad.tif"), self.path("bad.tif"), self.path("twice.tif")], check=True)
        for source in ("bad.tif", "twice.tif"):
            status, _, err = cli.run([self.path(source), "-o", self.path("none.tif")])
            self.assertEqual(status, 1, err)
            self.assertIn("not a readable TIFF file", err)
        self.assertNotIn("none.tif", cli.listing(self.dir))


if __name__ == "__main__":
    cli.main()
