"""What the input holds comes back: alpha untouched, grey as grey, the ICC
profile, the resolution and EXIF in every output format that can hold them;
16-bit input is reduced with a notice; JPEG quality is the user's."""
import os
import subprocess

import cli_support as cli

ICC = "/usr/share/color/icc/ghostscript/srgb.icc"  # shipped with ImageMagick's dependencies


class Layout(cli.CliTest):
    def test_alpha_is_kept_exactly_and_only_colour_changes(self):
        cli.photo(self.path("rgb.png"))
        # A ramp of alpha across the picture, every level distinct from the colour.
        cli.magick(self.path("rgb.png"), "(", "-size", "64x96", "gradient:", "-rotate", "90", ")", "-alpha", "off",
                   "-compose", "copy_opacity", "-composite", "-depth", "8", self.path("a.png"))
        for output in ("a.enhanced.png", "a.tif"):
            with self.subTest(output=output):
                args = [self.path("a.png")] + ([] if output.endswith(".png") else ["-o", self.path(output)])
                status, _, err = cli.run(args)
                self.assertEqual(status, 0, err)
                self.assertIn("a", cli.identify(self.path(output), "%[channels]"))
                self.assertEqual(cli.alpha_bytes(self.path(output)), cli.alpha_bytes(self.path("a.png")))
        self.assertNotEqual(cli.raw(self.path("a.enhanced.png")), cli.raw(self.path("a.png")))

    def test_alpha_into_jpeg_is_composed_over_white_with_a_notice(self):
        cli.magick("-size", "32x32", "xc:none", "-depth", "8", self.path("clear.png"))  # fully transparent
        status, _, err = cli.run([self.path("clear.png"), "-o", self.path("clear.jpg")])
        self.assertEqual(status, 0, err)
        self.assertIn("alpha", err)
        self.assertEqual(set(cli.raw(self.path("clear.jpg"))), {255})

    def test_grey_stays_grey_and_is_the_reduced_rgb_result(self):
        cli.magick("-size", "96x64", "gradient:gray20-gray60", "-depth", "8", "-type", "Grayscale", self.path("g.png"))
        cli.magick(self.path("g.png"), "-type", "TrueColor", "PNG24:" + self.path("c.png"))
        for name in ("g.png", "c.png"):
            status, _, err = cli.run([self.path(name)])
            self.assertEqual(status, 0, err)
        self.assertEqual(cli.identify(self.path("g.enhanced.png"), "%[channels]"), "gray")
        rgb = cli.raw(self.path("c.enhanced.png"))
        self.assertEqual(cli.raw(self.path("g.enhanced.png"), "gray"), rgb[0::3])

    def test_a_grey_picture_with_an_rgb_profile_still_becomes_a_png(self):
        # Some scanners write grey JPEGs that carry an RGB profile; PNG forbids the pairing.
        cli.magick("-size", "64x48", "gradient:gray20-gray70", "-depth", "8", "-type", "Grayscale", "-profile", ICC,
                   self.path("scan.jpg"))
        status, _, err = cli.run([self.path("scan.jpg"), "-o", self.path("scan.png")])
        self.assertEqual(status, 0, err)
        self.assertIn("ICC profile is left out", err)
        self.assertEqual(cli.identify(self.path("scan.png"), "%[channels]"), "gray")
        status, _, err = cli.run([self.path("scan.jpg")])  # JPEG holds it as it came
        self.assertEqual(status, 0, err)
        self.assertIn("sRGB", cli.identify(self.path("scan.enhanced.jpg"), "%[profile:icc]"))

    def test_16_bit_input_is_reduced_for_jpeg_and_depth_8_with_a_notice(self):
        cli.magick("-size", "64x48", "gradient:gray20-gray70", "-depth", "16", "PNG48:" + self.path("deep.png"))
        for args, output, notice in ((["--depth", "8"], "d8.png", "(--depth 8)"), ([], "d.jpg", "(JPEG holds 8)")):
            status, _, err = cli.run([self.path("deep.png"), "-o", self.path(output)] + args)
            self.assertEqual(status, 0, err)
            self.assertIn("deep.png: 16-bit samples reduced to 8 bits " + notice, err)
            self.assertEqual(cli.identify(self.path(output), "%z"), "8")
        status, _, err = cli.run([self.path("deep.png"), "--quiet", "-o", self.path("q.png"), "--depth", "8"])
        self.assertEqual((status, err), (0, ""))
        status, _, err = cli.run([self.path("deep.png"), "--depth", "12"])
        self.assertEqual(status, 2)
        self.assertIn("--depth takes 8 or 16", err)


class Metadata(cli.CliTest):
    def test_icc_and_resolution_in_every_pairing(self):
        cli.photo(self.path("in.png"), extra=("-profile", ICC, "-density", "300", "-units", "PixelsPerInch"))
        cli.photo(self.path("in.jpg"), extra=("-profile", ICC, "-density", "300", "-units", "PixelsPerInch"))
        cli.photo(self.path("in.tif"), extra=("-profile", ICC, "-density", "300", "-units", "PixelsPerInch"))
        profile = cli.identify(self.path("in.png"), "%[profile:icc]")
        self.assertIn("sRGB", profile)
        for source in ("in.png", "in.jpg", "in.tif"):
            for target in ("out.png", "out.jpg", "out.tif"):
                with self.subTest(source=source, target=target):
                    status, _, err = cli.run([self.path(source), "-o", self.path(target)])
                    self.assertEqual(status, 0, err)
                    self.assertEqual(cli.identify(self.path(target), "%[profile:icc]"), profile)
                    # PNG keeps dots per metre: 300 dpi comes back within rounding.
                    value, unit = cli.identify(self.path(target), "%x %U").split()
                    dpi = float(value) * (2.54 if unit == "PixelsPerCentimeter" else 1)
                    self.assertAlmostEqual(dpi, 300, delta=0.1)

    def test_exif_is_carried_into_every_format(self):
        cli.photo(self.path("plain.jpg"), extra=("-density", "72", "-units", "PixelsPerInch"))
        cli.with_exif(self.path("plain.jpg"), self.path("cam.jpg"))
        for target, key in (("out.jpg", "EXIF"), ("out.png", "EXIF"), ("out.tif", "tiff")):
            with self.subTest(target=target):
                status, _, err = cli.run([self.path("cam.jpg"), "-o", self.path(target)])
                self.assertEqual(status, 0, err)
                # ImageMagick 6 reads no eXIf chunk, where PNG keeps EXIF: exiftool reads every format.
                made = subprocess.run(["exiftool", "-s3", "-EXIF:Make", "-EXIF:Artist", self.path(target)],
                                      check=True, capture_output=True, text=True).stdout.split("\n")
                self.assertEqual(made[:2], ["QuentaCam", "Test Artist"])
                if target != "out.png":
                    self.assertEqual(cli.identify(self.path(target), "%%[%s:Make]|%%[%s:Artist]" % (key, key)),
                                     "QuentaCam|Test Artist")
        # And onwards from a PNG that got it.
        status, _, err = cli.run([self.path("out.png"), "-o", self.path("again.jpg")])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.identify(self.path("again.jpg"), "%[EXIF:Make]"), "QuentaCam")

    def test_quality_sets_the_jpeg_size(self):
        cli.magick("-size", "200x150", "xc:gray", "+noise", "Random", "-depth", "8", self.path("n.png"))
        sizes = {}
        for quality in ("30", "92", "100"):
            status, _, err = cli.run([self.path("n.png"), "--quality", quality, "-o", self.path("q%s.jpg" % quality)])
            self.assertEqual(status, 0, err)
            sizes[quality] = os.path.getsize(self.path("q%s.jpg" % quality))
        self.assertLess(sizes["30"], sizes["92"])
        self.assertLess(sizes["92"], sizes["100"])
        status, _, _ = cli.run([self.path("n.png"), "-o", self.path("default.jpg")])
        self.assertEqual(os.path.getsize(self.path("default.jpg")), sizes["92"])


if __name__ == "__main__":
    cli.main()
