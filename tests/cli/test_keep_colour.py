"""--keep-colour: the filter on the lightness alone, checked by CIE L*a*b*
computed here (cie_lab.py) on real photographs: the colour stays, the
lightness is the filter's result for the picture in grey, grey pictures and
--strength 0 come out as they must, the picture's own profile is used."""
import math
import os

import cie_lab
import cli_support as cli
from test_cancel_progress import interrupt_at_ten_percent

PHOTOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "photos")


def photo(name, path, width=200):
    """A real photograph, reduced so that the maths here stays quick."""
    source = "rose:" if name == "rose" else os.path.join(PHOTOS, name + ".jpg")
    cli.magick(source, "-resize", "%dx" % width, "-depth", "8", "PNG24:" + path)


def in_gamut(before, after):
    """The pixels of both whose result has no sample at 0 or 255 (nothing was clipped)."""
    keep = [i for i in range(0, len(after), 3) if 0 not in after[i:i + 3] and 255 not in after[i:i + 3]]
    return b"".join(before[i:i + 3] for i in keep), b"".join(after[i:i + 3] for i in keep)


def grey_of_lightness(rgb):
    """The sRGB grey byte of each pixel's L*: the picture as the filter should see it."""
    out = bytearray()
    for lightness, _, _ in cie_lab.pixels_lab(rgb):
        f = (lightness + 16.0) / 116.0
        y = f ** 3 if f ** 3 > 216.0 / 24389.0 else lightness * 27.0 / 24389.0
        v = 12.92 * y if y <= 0.0031308 else 1.055 * y ** (1 / 2.4) - 0.055
        out.append(max(0, min(255, round(v * 255))))
    return bytes(out)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class KeepColour(cli.CliTest):
    def enhance(self, source, target, *args):
        status, _, err = cli.run([self.path(source), "-q", "-o", self.path(target)] + list(args))
        self.assertEqual(status, 0, err)
        return cli.raw(self.path(target))

    def test_colour_stays_and_lightness_is_the_filters_on_real_photos(self):
        for name in ("rose", "coffee", "chelsea", "astronaut", "ihc"):
            with self.subTest(photo=name):
                photo(name, self.path("in.png"))
                before = cli.raw(self.path("in.png"))
                kept = self.enhance("in.png", "kept.png", "--keep-colour")
                plain = self.enhance("in.png", "plain.png")
                # Without the option the colour changes: the pictures show what is at stake.
                self.assertGreater(cie_lab.colour_change(before, plain)[0], 1.1)
                chroma, hue = cie_lab.colour_change(before, kept)
                self.assertTrue(0.94 <= chroma <= 1.005, chroma)  # colours the new lightness pushes out are clipped
                self.assertLess(hue, 1.0)                           # the 8-bit result's rounding, no more
                inside, inside_kept = in_gamut(before, kept)
                self.assertGreater(len(inside), len(before) // 2)
                chroma, hue = cie_lab.colour_change(inside, inside_kept)
                self.assertTrue(0.995 <= chroma <= 1.005, chroma)
                # The lightness is what the filter makes of the picture in grey.
                with open(self.path("grey.gray"), "wb") as f:
                    f.write(grey_of_lightness(before))
                size = cli.identify(self.path("in.png"), "%wx%h")
                cli.magick("-size", size, "-depth", "8", "gray:" + self.path("grey.gray"), self.path("grey.png"))
                grey_enhanced = self.enhance("grey.png", "grey-out.png")
                kept_lab = cie_lab.pixels_lab(kept)
                errors = [abs(p[0] - q[0]) for p, q, i in zip(kept_lab, cie_lab.pixels_lab(
                          cli.raw(self.path("grey-out.png"))), range(len(kept_lab)))
                          if 0 not in kept[3 * i:3 * i + 3] and 255 not in kept[3 * i:3 * i + 3]]
                self.assertLess(cie_lab.median(errors), 0.3)
                self.assertLess(percentile(errors, 0.99), 1.5)
                changed = [abs(p[0] - q[0]) for p, q in zip(cie_lab.pixels_lab(before), kept_lab)]
                self.assertGreater(cie_lab.median(changed), 0.5)  # and the filter did change it
                self.assertEqual(len(grey_enhanced), len(before))

    def test_grey_pictures_come_out_as_without_the_option(self):
        photo("coffee", self.path("colour.png"))
        cases = [  # (file, how it is made, why)
            ("grey.png", ["-colorspace", "gray"], "stored as grey: goes to the filter as it is"),
            ("grey-alpha.png", ["-colorspace", "gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%"],
             "grey with alpha"),
            ("neutral.png", ["-colorspace", "gray", "-colorspace", "sRGB", "-type", "TrueColor"],
             "RGB with R = G = B: the grey of a neutral sRGB pixel's L* is its own byte"),
        ]
        for name, making, why in cases:
            with self.subTest(why=why):
                cli.magick(self.path("colour.png"), *making, ("PNG24:" if name == "neutral.png" else "") +
                           self.path(name))
                plain = self.enhance(name, "plain.png")
                kept = self.enhance(name, "kept.png", "--keep-colour")
                self.assertEqual(kept, plain)
                self.assertEqual(cli.alpha_bytes(self.path("kept.png")), cli.alpha_bytes(self.path("plain.png")))

    def test_strength_blends_the_lightness(self):
        photo("chelsea", self.path("in.png"))
        before = cli.raw(self.path("in.png"))
        untouched = self.enhance("in.png", "s0.png", "--keep-colour", "--strength", "0")
        # Through L*a*b* and back: a few dozen of the 16.7 million colours move by one level.
        self.assertLessEqual(max(abs(a - b) for a, b in zip(before, untouched)), 1)
        full = cie_lab.pixels_lab(self.enhance("in.png", "s100.png", "--keep-colour"))
        half = self.enhance("in.png", "s50.png", "--keep-colour", "--strength", "50")
        errors = [abs(h[0] - (p[0] + f[0]) / 2) for p, h, f in zip(cie_lab.pixels_lab(before),
                                                                      cie_lab.pixels_lab(half), full)]
        self.assertLess(cie_lab.median(errors), 0.3)
        self.assertLess(cie_lab.colour_change(before, half)[1], 1.0)

    def test_the_pictures_own_profile_is_used(self):
        profiles = "/usr/share/color/icc/ghostscript"  # libgs-common's profiles (scripts/setup installs it)
        photo("coffee", self.path("srgb.png"), width=240)
        # The same colours in Adobe RGB (1998) pixels, with its profile.
        cli.magick(self.path("srgb.png"), "-profile", os.path.join(profiles, "srgb.icc"), "-profile",
                   os.path.join(profiles, "a98.icc"), self.path("a98.png"))
        expected = self.enhance("srgb.png", "srgb-kept.png", "--keep-colour")
        self.enhance("a98.png", "a98-kept.png", "--keep-colour")
        self.assertEqual(cli.identify(self.path("a98-kept.png"), "%[profile:icc]"),
                         cli.identify(self.path("a98.png"), "%[profile:icc]"))
        cli.magick(self.path("a98-kept.png"), "-profile", os.path.join(profiles, "srgb.icc"),
                   self.path("a98-as-srgb.png"))
        got = cli.raw(self.path("a98-as-srgb.png"))
        # Only the 8-bit Adobe RGB pixels in between differ; taken as sRGB they would be 7 levels off.
        self.assertLess(sum(abs(a - b) for a, b in zip(expected, got)) / len(got), 1.5)
        # A profile of another colour space is named and the pixels are taken as sRGB.
        cli.magick(self.path("srgb.png"), "-profile", os.path.join(profiles, "sgray.icc"), self.path("wrong.tif"))
        status, _, err = cli.run([self.path("wrong.tif"), "--keep-colour", "-o", self.path("wrong-kept.png")])
        self.assertEqual(status, 0, err)
        self.assertIn("wrong.tif: its ICC profile does not describe RGB pixels: the colours are taken as sRGB", err)
        self.assertEqual(cli.raw(self.path("wrong-kept.png")), expected)

    def test_alpha_pages_formats_and_the_comparison(self):
        photo("astronaut", self.path("a.png"), width=160)
        photo("ihc", self.path("b.png"), width=120)
        cli.magick(self.path("a.png"), "(", "+clone", "-alpha", "extract", "-fx", "i/w", ")", "-alpha", "off",
                   "-compose", "copy_opacity", "-composite", self.path("alpha.png"))
        self.enhance("alpha.png", "alpha-kept.png", "--keep-colour")
        self.assertEqual(cli.alpha_bytes(self.path("alpha-kept.png")), cli.alpha_bytes(self.path("alpha.png")))
        # Each page of a TIFF as that page alone.
        cli.magick(self.path("a.png"), self.path("b.png"), "-depth", "8", self.path("pages.tif"))
        status, _, err = cli.run([self.path("pages.tif"), "--keep-colour", "-o", self.path("pages-kept.tif"),
                                  "--compare", self.path("compare.jpg")])
        self.assertEqual(status, 0, err)
        for page, alone in ((0, "a.png"), (1, "b.png")):
            expected = self.enhance(alone, "alone.png", "--keep-colour")
            self.assertEqual(cli.raw(self.path("pages-kept.tif") + "[%d]" % page), expected)
        width, height = map(int, cli.identify(self.path("a.png"), "%w %h").split())
        self.assertEqual(cli.identify(self.path("compare.jpg"), "%w %h"), "%d %d" % (2 * width + 4, height))
        # 16-bit input keeps its 16 bits; JPEG output, alpha composed over white.
        cli.magick(self.path("a.png"), "-depth", "16", "-evaluate", "add", "1", self.path("deep.png"))
        status, _, err = cli.run([self.path("deep.png"), "--keep-colour", "-o", self.path("deep-kept.png")])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.identify(self.path("deep-kept.png"), "%z"), "16")
        chroma, hue = cie_lab.colour_change(cli.raw(self.path("deep.png")), cli.raw(self.path("deep-kept.png")))
        self.assertTrue(0.94 <= chroma <= 1.005 and hue < 1.0, (chroma, hue))
        status, _, err = cli.run([self.path("alpha.png"), "--keep-colour", "-o", self.path("alpha.jpg")])
        self.assertEqual(status, 0, err)
        self.assertIn("composed over white", err)
    def test_ctrl_c_leaves_nothing(self):
        photo("rose", self.path("in.png"))
        status, err = interrupt_at_ten_percent([self.path("in.png"), "--keep-colour", "-o", self.path("out.png")])
        self.assertEqual(status, 130, err)
        self.assertEqual(cli.listing(self.dir), ["in.png"])


if __name__ == "__main__":
    cli.main()
