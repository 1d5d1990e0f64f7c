"""16 bits a sample kept: PNG and TIFF of 16 bits (grey, RGB, with alpha) come
out in 16 bits for PNG and TIFF outputs, the filter's change carried onto the
samples: --strength 0 gives the input back exactly, a smooth ramp keeps far
more than 256 levels, and reduced to 8 bits the result is the 8-bit picture's.
Pixels are read back with ImageMagick."""
import os
import subprocess

import cli_support as cli

LAYOUTS = {1: "gray", 2: "graya", 3: "rgb", 4: "rgba"}


def samples16(path, layout):
    """The pixels as 16-bit samples, high byte first."""
    data = subprocess.run(["convert", str(path), "-depth", "16", "-endian", "MSB", layout + ":-"], check=True,
                          capture_output=True, timeout=cli.TIMEOUT).stdout
    return [data[i] << 8 | data[i + 1] for i in range(0, len(data), 2)]


def nearest_bytes(source, target, layout):
    """The 8-bit picture of each 16-bit sample's nearest byte (ImageMagick's -depth 8 truncates some)."""
    raw = target + "." + layout
    with open(raw, "wb") as f:
        f.write(bytes((s + 128) // 257 for s in samples16(source, layout)))
    cli.magick("-size", cli.identify(source, "%wx%h"), "-depth", "8", layout + ":" + raw, target)


def deep_photo(path, channels, extra=(), size=(120, 80)):
    """A 16-bit picture with fine levels: a smooth colour field, every sample its own, alpha a ramp."""
    wide, tall = "%dx%d" % size, "%dx%d" % (size[1], size[0])
    args = ["-size", wide, "gradient:#102030-#e0c0a0", "(", "-size", tall, "gradient:#000000-#ffffff",
            "-rotate", "90", ")", "-compose", "blend", "-define", "compose:args=50", "-composite",
            "-evaluate", "add", "0.37%", "-depth", "16"]
    if channels <= 2:
        args += ["-colorspace", "gray"]
    if channels in (2, 4):
        args += ["(", "-size", wide, "gradient:white-gray30", "-rotate", "180", ")", "-compose", "copyopacity",
                 "-composite"]
    else:
        args += ["-alpha", "off"]
    args += ["-type", {1: "Grayscale", 2: "GrayscaleAlpha", 3: "TrueColor", 4: "TrueColorAlpha"}[channels]]
    cli.magick(*(args + list(extra) + [path]))


def first_difference(a, b):
    """Where two lists of samples first differ (None when they are the same), for a short message."""
    if len(a) != len(b):
        return "lengths %d and %d" % (len(a), len(b))
    return next(("sample %d: %d, not %d" % (i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y), None)


class SixteenBits(cli.CliTest):
    def enhance(self, source, target, *args):
        status, _, err = cli.run([self.path(source), "-q", "-o", self.path(target)] + list(args))
        self.assertEqual(status, 0, err)
        return self.path(target)

    def test_strength_0_gives_every_layout_back_exactly_in_16_bits(self):
        cases = (
            # (channels, input, input options, why)
            (1, "png", (), "grey"),
            (2, "png", (), "grey + alpha"),
            (3, "png", ("-resize", "1200x600!"), "RGB, large: the PNG writer's bands on helpers"),
            (4, "png", (), "RGBA"),
            (3, "tif", ("-compress", "zip", "-define", "tiff:rows-per-strip=5"), "strips decoded on helpers"),
            (4, "tif", ("-compress", "lzw", "-define", "tiff:tile-geometry=32x32"), "tiles, edge tiles padded"),
            (3, "tif", ("-interlace", "plane"), "planes stored apart"),
            (1, "tif", ("-define", "quantum:polarity=min-is-white"), "white at zero"),
        )
        for channels, kind, extra, why in cases:
            for output in ("png", "tif"):
                with self.subTest(why=why, output=output):
                    source = "in%d.%s" % (channels, kind)
                    deep_photo(self.path(source), channels, extra)
                    out = self.enhance(source, "out." + output, "--strength", "0")
                    self.assertEqual(cli.identify(out, "%z"), "16")
                    layout = LAYOUTS[channels]
                    self.assertIsNone(first_difference(samples16(out, layout), samples16(self.path(source), layout)))

    def test_a_ramp_keeps_its_levels_and_agrees_with_the_8_bit_result(self):
        # 4,096 distinct 16-bit levels, left to right; its nearest bytes are the 8-bit picture.
        cli.magick("-size", "64x4096", "gradient:#202020-#e0e0e0", "-rotate", "90", "-depth", "16",
                   "-type", "TrueColor", self.path("ramp.png"))
        nearest_bytes(self.path("ramp.png"), self.path("ramp8.png"), "rgb")
        for strength, largest in (("100", 0), ("60", 1)):
            with self.subTest(strength=strength):
                deep = samples16(self.enhance("ramp.png", "deep.png", "--strength", strength), "rgb")
                self.assertGreater(len(set(deep)), 1000)  # the 8-bit result has at most 256
                eight = cli.raw(self.enhance("ramp8.png", "eight.png", "--strength", strength))
                misses = [abs((s + 128) // 257 - e) for s, e in zip(deep, eight)]
                self.assertLessEqual(max(misses), largest)
                self.assertLess(sum(misses) / len(misses), 0.5)
        # Alpha stays as it was; grey is the RGB result's luma, as without 16 bits.
        deep_photo(self.path("a.png"), 2)
        nearest_bytes(self.path("a.png"), self.path("a8.png"), "graya")
        out = self.enhance("a.png", "a-out.png")
        self.assertEqual(samples16(out, "graya")[1::2], samples16(self.path("a.png"), "graya")[1::2])
        near = bytes((s + 128) // 257 for s in samples16(out, "graya"))
        self.assertEqual(near, cli.raw(self.enhance("a8.png", "a8-out.png"), "graya"))

    def test_premultiplied_alpha_in_16_bits(self):
        # Associated alpha: taken apart for the filter, multiplied again as stored.
        deep_photo(self.path("p.png"), 4)
        cli.magick(self.path("p.png"), "-define", "tiff:alpha=associated", self.path("p.tif"))
        out = self.enhance("p.tif", "p-out.tif", "--strength", "0")
        self.assertIn("assoc-alpha", subprocess.run(["tiffinfo", out], capture_output=True, text=True).stdout)
        before, after = samples16(self.path("p.tif"), "rgba"), samples16(out, "rgba")
        self.assertEqual(after[3::4], before[3::4])
        self.assertLessEqual(max(abs(a - b) for a, b in zip(before, after)), 1)  # the division's rounding

    def test_keep_colour_compare_and_pages_in_16_bits(self):
        deep_photo(self.path("c.png"), 3)
        nearest_bytes(self.path("c.png"), self.path("c8.png"), "rgb")
        kept = samples16(self.enhance("c.png", "kept.png", "--keep-colour"), "rgb")
        self.assertGreater(len(set(kept)), 4 * len(set(cli.raw(self.path("c8.png")))))
        # The change of colour is added to the samples as read: at strength 0 the conversion's error cancels.
        kept0 = samples16(self.enhance("c.png", "kept0.png", "--keep-colour", "--strength", "0"), "rgb")
        self.assertIsNone(first_difference(kept0, samples16(self.path("c.png"), "rgb")))
        kept8 = cli.raw(self.enhance("c8.png", "kept8.png", "--keep-colour"))
        misses = [abs((s + 128) // 257 - e) for s, e in zip(kept, kept8)]
        self.assertLess(sum(misses) / len(misses), 1.0)
        # The comparison picture is 8 bits: its right half is the output's nearest bytes.
        out = self.enhance("c.png", "cmp-out.png", "--compare", self.path("cmp.png"), "--strength", "70")
        self.assertEqual(cli.identify(self.path("cmp.png"), "%z %w"), "8 244")
        cli.magick(self.path("cmp.png"), "-crop", "120x80+124+0", "+repage", self.path("right.png"))
        near = bytes((s + 128) // 257 for s in samples16(out, "rgb"))
        right = cli.raw(self.path("right.png"))
        # The label covers the top-left corner of each half: the rows below it are the picture's.
        self.assertEqual(right[-120 * 3 * 40:], near[-120 * 3 * 40:])
        # Every page of a 16-bit TIFF in 16 bits.
        cli.magick(self.path("c.png"), "(", "+clone", "-flop", ")", self.path("pages.tif"))
        self.enhance("pages.tif", "pages-out.tif", "--strength", "0")
        for page in (0, 1):
            self.assertIsNone(first_difference(samples16(self.path("pages-out.tif") + "[%d]" % page, "rgb"),
                                               samples16(self.path("pages.tif") + "[%d]" % page, "rgb")))


if __name__ == "__main__":
    cli.main()
