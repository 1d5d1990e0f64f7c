"""Colour, alpha and orientation as the file meant them, checked by pixels at
--strength 0: CMYK and L*a*b* through their profile against Little CMS's own
tificc (an independent conversion of the same samples), associated alpha and
alpha in planes against the samples stored, Orientation honoured once, and a
PNG's gamma and chromaticities carried as an ICC profile."""
import os
import shutil
import struct
import subprocess

import cli_support as cli
import colour_files
from test_faithful import exif_groups, tiff_fields, tool, with_png_chunks

CMYK_PROFILE = "/usr/share/color/icc/ghostscript/default_cmyk.icc"  # Debian's libgs-common


def tificc(*args):
    """Little CMS's own TIFF converter, relative colorimetric, as the readers convert."""
    subprocess.run(["tificc", "-t1"] + [str(a) for a in args], check=True, capture_output=True, timeout=cli.TIMEOUT)


def tiles_of(source, target):
    subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", str(source), str(target)], check=True, timeout=cli.TIMEOUT)


def differences(a, b):
    assert len(a) == len(b), (len(a), len(b))
    d = [abs(x - y) for x, y in zip(a, b)]
    return max(d), sum(d) / len(d)


def icc_of(path):
    return subprocess.run(["exiftool", "-icc_profile", "-b", str(path)], check=True, capture_output=True,
                          timeout=cli.TIMEOUT).stdout


def tag_of(profile, signature):
    """An ICC tag's bytes, by the profile's tag table."""
    count = struct.unpack(">I", profile[128:132])[0]
    for i in range(count):
        sig, offset, size = struct.unpack(">4sII", profile[132 + 12 * i:144 + 12 * i])
        if sig == signature:
            return profile[offset:offset + size]
    raise AssertionError("no %r tag" % signature)


def curve_gamma(profile):
    """The exponent of a one-entry 'curv' TRC (u8Fixed8)."""
    curve = tag_of(profile, b"rTRC")
    assert curve[:4] == b"curv" and struct.unpack(">I", curve[8:12])[0] == 1, curve[:16]
    return struct.unpack(">H", curve[12:14])[0] / 256


class ColourThroughProfiles(cli.CliTest):
    def setUp(self):
        super().setUp()
        if not os.path.exists(CMYK_PROFILE):
            self.skipTest("needs libgs-common's CMYK profile")
        cli.photo(self.path("photo.tif"), size="64x40")

    def test_cmyk_comes_to_srgb_through_its_profile(self):
        tificc("-e", "-o" + CMYK_PROFILE, self.path("photo.tif"), self.path("cmyk.tif"))
        tificc("-e", "-w16", "-o" + CMYK_PROFILE, self.path("photo.tif"), self.path("cmyk16.tif"))
        tificc("-o" + CMYK_PROFILE, self.path("photo.tif"), self.path("bare.tif"))
        # ImageMagick writes CMYK JPEG as Adobe does: inverted inks, the profile embedded.
        cli.magick(self.path("cmyk.tif"), "-quality", "100", self.path("cmyk.jpg"))
        cli.magick(self.path("cmyk.jpg"), self.path("cmyk-of-jpeg.tif"))
        tiles_of(self.path("cmyk16.tif"), self.path("tiles.tif"))
        subprocess.run(["tiffcp", "-p", "separate", self.path("cmyk.tif"), self.path("planes.tif")], check=True,
                       timeout=cli.TIMEOUT)
        # (input, the CMYK TIFF tificc converts for the reference, its profile when none is embedded, why)
        cases = (("cmyk.tif", "cmyk.tif", None, "8-bit inks with their profile"),
                 ("cmyk16.tif", "cmyk16.tif", None, "16-bit inks, converted at 16 bits"),
                 ("tiles.tif", "cmyk16.tif", None, "tiles, converted as rows are"),
                 ("planes.tif", "cmyk.tif", None, "a plane at a time, gathered and converted"),
                 ("bare.tif", "bare.tif", CMYK_PROFILE, "no profile: the standard CMYK one"),
                 ("cmyk.jpg", "cmyk-of-jpeg.tif", None, "Adobe's inverted JPEG inks"))
        for name, reference, profile, why in cases:
            with self.subTest(name=name, why=why):
                tificc(*(["-i" + profile] if profile else []), self.path(reference), self.path("ref.tif"))
                out = self.path(name + ".out.tif")
                status, _, err = cli.run([self.path(name), "-o", out, "--strength", "0"])
                self.assertEqual(status, 0, err)
                worst, mean = differences(cli.raw(out), cli.raw(self.path("ref.tif")))
                self.assertLessEqual(worst, 2)
                self.assertLess(mean, 0.5)
                self.assertEqual(profile is not None, "standard CMYK profile" in err, err)
                icc = exif_groups(out)["ICC-header"]
                self.assertEqual(icc["ColorSpaceData"], "RGB")  # never the CMYK profile on RGB pixels
                self.assertNotIn("InkSet", tiff_fields(out)[0])  # nor the inks' own tags

    def test_the_alpha_of_inks_is_kept(self):
        cli.magick(self.path("photo.tif"), "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-colorspace",
                   "CMYK", self.path("cmyka.tif"))
        status, _, err = cli.run([self.path("cmyka.tif"), "-o", self.path("out.png"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.alpha_bytes(self.path("out.png")), cli.alpha_bytes(self.path("cmyka.tif")))

    def test_lab_comes_to_srgb_by_its_white_point(self):
        # ImageMagick's L*a*b* is relative to D65, and its TIFF says so in WhitePoint. At 16 bits
        # the photo comes back as it was; 8-bit a* and b* are whole units, which dark colours feel
        # most. (By libtiff's own conversion: worst 26 and 33, mean 7.0 and 7.9.)
        for depth, most, mean_most in (("16", 1, 0.2), ("8", 12, 3.0), ("16-tiles", 1, 0.2)):
            with self.subTest(depth=depth):
                lab = self.path("lab%s.tif" % depth)
                cli.magick(self.path("photo.tif"), "-colorspace", "Lab", "-depth", depth[:2], lab)
                if depth.endswith("tiles"):
                    tiles_of(lab, self.path("lab.tif"))
                    lab = self.path("lab.tif")
                out = self.path("lab%s.png" % depth)
                status, _, err = cli.run([lab, "-o", out, "--strength", "0"])
                self.assertEqual(status, 0, err)
                worst, mean = differences(cli.raw(out), cli.raw(self.path("photo.tif")))
                self.assertLessEqual(worst, most)
                self.assertLess(mean, mean_most)

    def test_lab_with_a_white_that_is_no_colour_is_taken_as_d50(self):
        # x + y above 1 would give a white of negative Z, and every colour with it.
        cli.magick(self.path("photo.tif"), "-colorspace", "Lab", "-depth", "16", self.path("lab.tif"))
        shutil.copy(self.path("lab.tif"), self.path("none.tif"))
        tool("tiffset", "-s", "318", "0.9", "0.9", self.path("lab.tif"))
        tool("tiffset", "-u", "318", self.path("none.tif"))
        status, _, err = cli.run([self.path("lab.tif"), "-o", self.path("lab.png"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertIn("its white point is no colour", err)
        status, _, err = cli.run([self.path("none.tif"), "-o", self.path("none.png"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.raw(self.path("lab.png")), cli.raw(self.path("none.png")))

    def test_png_gamma_and_chromaticities_become_an_icc_profile(self):
        cli.photo(self.path("plain.png"), extra=("-define", "png:exclude-chunk=all"))
        chrm = (b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
        # (chunks, the curve's exponent, why)
        cases = (([(b"gAMA", struct.pack(">I", 100000)), chrm], 1.0, "linear light with primaries"),
                 ([(b"gAMA", struct.pack(">I", 35000))], 1 / 0.35, "gamma alone: sRGB's primaries"))
        for chunks, exponent, why in cases:
            with_png_chunks(self.path("plain.png"), self.path("in.png"), chunks)
            for target in ("out.jpg", "out.tif"):
                with self.subTest(why=why, target=target):
                    status, _, err = cli.run([self.path("in.png"), "-o", self.path(target), "-q"])
                    self.assertEqual(status, 0, err)
                    profile = icc_of(self.path(target))
                    self.assertAlmostEqual(curve_gamma(profile), exponent, delta=1 / 256)
                    self.assertNotIn("Gamma", exif_groups(self.path(target)).get("ExifIFD", {}))
        # An sRGB chunk says it more exactly: EXIF's ColorSpace, no profile made up.
        with_png_chunks(self.path("plain.png"), self.path("srgb.png"), [(b"sRGB", b"\0"), chrm])
        status, _, err = cli.run([self.path("srgb.png"), "-o", self.path("srgb.jpg"), "-q"])
        self.assertEqual(status, 0, err)
        self.assertEqual(icc_of(self.path("srgb.jpg")), b"")
        self.assertEqual(exif_groups(self.path("srgb.jpg"))["ExifIFD"]["ColorSpace"], "1")


class AlphaAndOrientation(cli.CliTest):
    WIDTH, HEIGHT = 40, 24

    def test_associated_and_planar_alpha_come_back_as_stored(self):
        truth = colour_files.rgba_pixels(self.WIDTH, self.HEIGHT)
        # (name, planes, tiles, ExtraSamples; tiles of planes take libtiff's RGBA path)
        cases = (("assoc.tif", False, False, 1), ("assoc-planes.tif", True, False, 1),
                 ("assoc-tiles.tif", False, True, 1), ("assoc-rgba-path.tif", True, True, 1),
                 ("unassoc-planes.tif", True, False, 2), ("unassoc-rgba-path.tif", True, True, 2))
        for name, planar, tiled, extra in cases:
            with self.subTest(name=name):
                stored = colour_files.premultiplied(truth) if extra == 1 else truth
                source = self.path(name)
                colour_files.write(source, self.WIDTH, self.HEIGHT, 4, stored, planar, tiled, extra)
                status, _, err = cli.run([source, "-o", self.path("out.png"), "--strength", "0"])
                self.assertEqual(status, 0, err)
                got = cli.raw(self.path("out.png"), "rgba")
                for at in range(0, len(truth), 4):
                    alpha = truth[at + 3]
                    self.assertEqual(got[at + 3], alpha)
                    # The colour of a pixel stored premultiplied is known to 255 / alpha levels.
                    slack = 1 + (255 / (2 * alpha) if alpha else 255)
                    for c in range(3):
                        self.assertLessEqual(abs(got[at + c] - truth[at + c]), slack, (at // 4, c, alpha))
                # A TIFF output stores the alpha as the input did, the colour so too.
                status, _, err = cli.run([source, "-o", self.path("out.tif"), "--strength", "0"])
                self.assertEqual(status, 0, err)
                kind = "assoc-alpha" if extra == 1 else "unassoc-alpha"
                self.assertIn(kind, tiff_fields(self.path("out.tif"))[0]["Extra Samples"])
                if extra == 1:
                    colour_files.write(self.path("contig.tif"), self.WIDTH, self.HEIGHT, 4, stored, extra=1)
                    self.assertEqual(cli.raw(self.path("out.tif"), "rgba"), cli.raw(self.path("contig.tif"), "rgba"))

    def test_associated_alpha_of_many_strips_is_stored_alike_on_every_thread(self):
        # 64 strips of 4 rows: the writer compresses them on helper threads.
        truth = colour_files.rgba_pixels(512, 256)
        stored = colour_files.premultiplied(truth)
        colour_files.write(self.path("many.tif"), 512, 256, 4, stored, extra=1)
        status, _, err = cli.run([self.path("many.tif"), "-o", self.path("out.tif"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertEqual(tiff_fields(self.path("out.tif"))[0]["Rows/Strip"], "4")
        self.assertEqual(cli.raw(self.path("out.tif"), "rgba"), cli.raw(self.path("many.tif"), "rgba"))

    def test_orientation_is_honoured_once(self):
        rgb = bytes(b for i, b in enumerate(colour_files.rgba_pixels(self.WIDTH, self.HEIGHT)) if i % 4 != 3)
        # (name, planes, tiles): rows read as stored, and libtiff's RGBA path
        for name, planar, tiled in (("rows.tif", False, False), ("rgba-path.tif", True, True)):
            for orientation in (3, 6):
                with self.subTest(name=name, orientation=orientation):
                    source = self.path(name)
                    colour_files.write(source, self.WIDTH, self.HEIGHT, 3, rgb, planar, tiled,
                                       orientation=orientation)
                    out = self.path("out.tif")
                    status, _, err = cli.run([source, "-o", out, "--strength", "0"])
                    self.assertEqual(status, 0, err)
                    # The pixels as stored, the tag kept: a viewer turns the picture once.
                    self.assertEqual(cli.identify(out, "%wx%h"), "%dx%d" % (self.WIDTH, self.HEIGHT))
                    self.assertEqual(cli.raw(out), rgb)
                    self.assertEqual(exif_groups(out)["IFD0"]["Orientation"], str(orientation))
                    # JPEG and PNG carry the tag in their EXIF, beside the pixels as stored.
                    for other in ("out.jpg", "out.png"):
                        status, _, err = cli.run([source, "-o", self.path(other), "-q"])
                        self.assertEqual(status, 0, err)
                        self.assertEqual(cli.identify(self.path(other), "%wx%h"), "%dx%d" % (self.WIDTH, self.HEIGHT))
                        self.assertEqual(exif_groups(self.path(other))["IFD0"]["Orientation"], str(orientation))


if __name__ == "__main__":
    cli.main()
