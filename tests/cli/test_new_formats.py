"""WebP, HEIC, AVIF and JPEG XL in and out: lossless pixels come back exactly
at --strength 0, alpha with them; a lossless WebP or JPEG XL stays lossless unless
--quality says otherwise; the profile, EXIF and XMP travel in the formats' own
places and what they cannot hold is named; an animation or a HEIF of several
images gives its first or primary picture and names the rest."""
import struct
import subprocess

import cli_support as cli

ICC = "/usr/share/color/icc/ghostscript/srgb.icc"
PROFILE = "Artifex Software sRGB ICC Profile"


def chunks(path):
    """The RIFF chunk types of a WebP, in order."""
    data = cli.content(path)
    assert data[:4] == b"RIFF" and data[8:12] == b"WEBP", data[:12]
    kinds, at = [], 12
    while at + 8 <= len(data):
        size, = struct.unpack("<I", data[at + 4:at + 8])
        kinds.append(data[at:at + 4].decode())
        at += 8 + size + (size & 1)
    return kinds


def exiftool(path, *tags):
    return subprocess.run(["exiftool", "-s3"] + ["-" + t for t in tags] + [path], check=True, capture_output=True,
                          text=True, timeout=cli.TIMEOUT).stdout.splitlines()


class WebpFiles(cli.CliTest):
    def test_pixels_and_alpha_round_trip(self):
        cli.photo(self.path("photo.png"), extra=("-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
                                                 "+channel"))
        cli.photo(self.path("grey.png"), extra=("-colorspace", "gray"))
        # (input, options, whether the pixels come back exactly, why)
        cases = (("photo.png", ["--lossless"], True, "lossless RGBA: colour and alpha exactly"),
                 ("grey.png", ["--lossless"], True, "grey spread to RGB, WebP has no grey"),
                 ("photo.png", ["--quality", "95"], False, "lossy: close, alpha kept"))
        for name, options, exact, why in cases:
            with self.subTest(why=why):
                out = self.path(name + ".webp")
                status, _, err = cli.run([self.path(name), "-o", out, "--strength", "0", "-q"] + options)
                self.assertEqual(status, 0, err)
                self.assertEqual(cli.identify(out, "%wx%h"), "96x64")
                before, after = cli.raw(self.path(name), "rgba"), cli.raw(out, "rgba")
                if exact:
                    self.assertEqual(after, before)
                else:
                    self.assertLess(sum(abs(a - b) for a, b in zip(after, before)) / len(before), 3)
                    self.assertEqual(cli.alpha_bytes(out), cli.alpha_bytes(self.path(name)))

    def test_a_lossless_input_stays_lossless_unless_a_quality_is_given(self):
        cli.photo(self.path("photo.png"))
        status, _, err = cli.run([self.path("photo.png"), "-o", self.path("in.webp"), "--lossless", "-q"])
        self.assertEqual(status, 0, err)
        self.assertIn("VP8L", chunks(self.path("in.webp")))
        for options, coding in (([], "VP8L"), (["--quality", "80"], "VP8 ")):
            with self.subTest(options=options):
                out = self.path("out%d.webp" % len(options))
                status, _, err = cli.run([self.path("in.webp"), "-o", out, "-q"] + options)
                self.assertEqual(status, 0, err)
                self.assertIn(coding, chunks(out))

    def test_profile_exif_and_xmp_are_carried_and_the_rest_named(self):
        cli.photo(self.path("photo.jpg"))
        cli.with_exif(self.path("photo.jpg"), self.path("exif.jpg"))
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Quay", "-IPTC:Keywords=harbour",
                        "-Comment=a comment", "-ICC_Profile<=" + ICC, self.path("exif.jpg")], check=True,
                       timeout=cli.TIMEOUT)
        status, _, err = cli.run([self.path("exif.jpg"), "-o", self.path("a.webp")])
        self.assertEqual(status, 0, err)
        self.assertIn("the IPTC is left out: WebP has no place for it", err)
        self.assertIn("the comment is left out: WebP has no place for it", err)
        self.assertEqual(chunks(self.path("a.webp"))[1:], ["ICCP", "VP8 ", "EXIF", "XMP "])
        # WebP to WebP: every chunk read back and written again, nothing to name.
        status, _, err = cli.run([self.path("a.webp"), "-o", self.path("b.webp")])
        self.assertEqual(status, 0, err)
        self.assertNotIn("left out", err)
        self.assertEqual(exiftool(self.path("b.webp"), "Make", "Artist", "Title", "ProfileDescription"),
                         ["QuentaCam", "Test Artist", "Quay", PROFILE])

    def test_damaged_exif_costs_the_exif_only(self):
        cli.photo(self.path("photo.png"))
        status, _, err = cli.run([self.path("photo.png"), "-o", self.path("plain.webp"), "-q"])
        self.assertEqual(status, 0, err)
        with open(self.path("packet.xmp"), "wb") as f:
            f.write(b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
        subprocess.run(["webpmux", "-set", "xmp", self.path("packet.xmp"), self.path("plain.webp"), "-o",
                        self.path("x.webp")], check=True, timeout=cli.TIMEOUT)
        with open(self.path("junk.exif"), "wb") as f:
            f.write(b"MM\0*\0\0\0\x08\xff\xff")  # a directory of 65535 entries that the chunk does not hold
        subprocess.run(["webpmux", "-set", "exif", self.path("junk.exif"), self.path("x.webp"), "-o",
                        self.path("bad.webp")], check=True, timeout=cli.TIMEOUT)
        status, _, err = cli.run([self.path("bad.webp"), "-o", self.path("out.webp"), "-v"])
        self.assertEqual(status, 0, err)
        self.assertIn("warning: %s: the EXIF is left out" % self.path("bad.webp"), err)
        self.assertIn("XMP", err.splitlines()[-1])
        self.assertIn("XMP ", chunks(self.path("out.webp")))
        self.assertNotIn("EXIF", chunks(self.path("out.webp")))

    def test_an_animation_gives_its_first_picture_and_names_the_rest(self):
        for i, colour in enumerate(("red", "green", "blue")):
            cli.magick("-size", "40x30", "xc:" + colour, self.path("f%d.png" % i))
        subprocess.run(["img2webp", "-lossless", "-o", self.path("anim.webp")] +
                       [self.path("f%d.png" % i) for i in range(3)], check=True, capture_output=True,
                       timeout=cli.TIMEOUT)
        status, _, err = cli.run([self.path("anim.webp"), "-o", self.path("first.png"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertIn("2 frames of its animation left out: only the first picture of an animated WebP is read", err)
        self.assertEqual(cli.raw(self.path("first.png")), cli.raw(self.path("f0.png")))

    def test_the_format_is_chosen_by_name_or_by_format(self):
        cli.photo(self.path("photo.png"))
        status, _, err = cli.run([self.path("photo.png"), "--format", "webp", "-o", self.path("out") + "/", "-q"])
        self.assertEqual(status, 0, err)
        self.assertIn("VP8 ", chunks(self.path("out", "photo.webp")))
        with open(self.path("out", "photo.webp"), "rb") as data:
            result = subprocess.run([cli.QUENTA, "-", "-o", "-", "-q"], stdin=data, capture_output=True,
                                    timeout=cli.TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout[8:12], b"WEBP")


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class HeifFiles(cli.CliTest):
    def test_pixels_and_alpha_round_trip(self):
        cli.photo(self.path("photo.png"), extra=("-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
                                                 "+channel"))
        # Lossless goes in as the RGB matrix's own planes: libheif's RGB to YCbCr step would round a sample in four.
        for ext in ("heic", "avif"):
            for options, largest in ((["--lossless"], 1e-9), (["--quality", "95"], 3)):
                with self.subTest(ext=ext, options=options):
                    out = self.path("out%d.%s" % (len(options), ext))
                    status, _, err = cli.run([self.path("photo.png"), "-o", out, "--strength", "0", "-q"] + options)
                    self.assertEqual(status, 0, err)
                    back = self.path("back.png")
                    status, _, err = cli.run([out, "-o", back, "--strength", "0", "-q"])
                    self.assertEqual(status, 0, err)
                    self.assertEqual(cli.identify(back, "%wx%h %[channels]"), "96x64 srgba")
                    self.assertLess(mean_difference(cli.raw(back, "rgba"), cli.raw(self.path("photo.png"), "rgba")),
                                    largest)

    def test_profile_exif_and_xmp_are_carried_and_the_rest_named(self):
        cli.photo(self.path("photo.jpg"))
        cli.with_exif(self.path("photo.jpg"), self.path("exif.jpg"))
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Quay", "-IPTC:Keywords=harbour",
                        "-Comment=a comment", "-ICC_Profile<=" + ICC, self.path("exif.jpg")], check=True,
                       timeout=cli.TIMEOUT)
        for ext, kind in (("heic", "HEIC"), ("avif", "AVIF")):
            with self.subTest(ext=ext):
                out = self.path("a." + ext)
                status, _, err = cli.run([self.path("exif.jpg"), "-o", out])
                self.assertEqual(status, 0, err)
                self.assertIn("the IPTC is left out: %s has no place for it" % kind, err)
                self.assertIn("the comment is left out: %s has no place for it" % kind, err)
                status, _, err = cli.run([out, "-o", self.path("b.jpg")])
                self.assertEqual(status, 0, err)
                self.assertNotIn("left out", err)
                self.assertEqual(exiftool(self.path("b.jpg"), "Make", "Artist", "Title", "ProfileDescription"),
                                 ["QuentaCam", "Test Artist", "Quay", PROFILE])

    def test_other_images_and_thumbnails_are_named(self):
        for name, colour in (("a.png", "red"), ("b.png", "blue")):
            cli.magick("-size", "64x48", "xc:" + colour, "-depth", "8", self.path(name))
        subprocess.run(["heif-enc", "-t", "16", self.path("a.png"), self.path("b.png"), "-o", self.path("two.heic")],
                       check=True, capture_output=True, timeout=cli.TIMEOUT)
        status, _, err = cli.run([self.path("two.heic"), "-o", self.path("one.png"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertIn("1 other image left out: only the primary image of a HEIF file is read", err)
        self.assertIn("1 thumbnail left out", err)
        self.assertEqual(cli.identify(self.path("one.png"), "%[fx:round(p{8,8}.r)] %[fx:round(p{8,8}.b)]"), "1 0")

    def test_deep_samples_are_kept_in_16_bits_and_exif_orientation_goes(self):
        cli.magick("-size", "64x2048", "gradient:#000000-#ffffff", "-depth", "16", "PNG48:" + self.path("deep.png"))
        subprocess.run(["heif-enc", "-b", "12", self.path("deep.png"), "-o", self.path("deep.heic")], check=True,
                       capture_output=True, timeout=cli.TIMEOUT)
        # libheif turns the pixels as the file's own boxes say: an EXIF orientation would turn them twice.
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-Orientation#=6", self.path("deep.heic")],
                       check=True, timeout=cli.TIMEOUT)
        status, _, err = cli.run([self.path("deep.heic"), "-o", self.path("out.png"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.identify(self.path("out.png"), "%wx%h %z"), "64x2048 16")
        grey = subprocess.run(["convert", self.path("out.png"), "-colorspace", "gray", "-depth", "16", "gray:-"],
                              check=True, capture_output=True, timeout=cli.TIMEOUT).stdout
        levels = set(struct.unpack(">%dH" % (len(grey) // 2), grey))
        self.assertGreater(len(levels), 1000)  # 12 bits' worth of a ramp, not 8
        self.assertEqual(exiftool(self.path("out.png"), "Orientation#"), [])
        status, _, err = cli.run([self.path("deep.heic"), "-o", self.path("out.jpg")])
        self.assertEqual(status, 0, err)
        self.assertIn("12-bit samples reduced to 8 bits", err)

class JxlFiles(cli.CliTest):
    def test_pixels_round_trip_in_8_and_16_bits(self):
        cli.photo(self.path("photo.png"), extra=("-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
                                                 "+channel"))
        cli.magick("-size", "64x2048", "gradient:#000000-#ffffff", "-depth", "16", "PNG48:" + self.path("deep.png"))
        # Without ImageMagick's gAMA and cHRM, which become a gamma 2.2 profile that lossy coding turns into sRGB.
        cli.magick(self.path("photo.png"), "-define", "png:exclude-chunk=gAMA,cHRM,sRGB", self.path("plain.png"))
        # (input, options, the largest mean difference, the output's depth, why)
        cases = (("photo.png", ["--lossless"], 0, "8", "lossless RGBA, exactly"),
                 ("deep.png", ["--lossless"], 0, "16", "16 bits kept whole"),
                 ("plain.png", ["--quality", "95"], 1, "8", "lossy: close"))
        for name, options, largest, depth, why in cases:
            with self.subTest(why=why):
                out, back = self.path(name + ".jxl"), self.path(name + ".back.png")
                status, _, err = cli.run([self.path(name), "-o", out, "--strength", "0", "-q"] + options)
                self.assertEqual(status, 0, err)
                status, _, err = cli.run([out, "-o", back, "--strength", "0", "-q"])
                self.assertEqual(status, 0, err)
                self.assertEqual(cli.identify(back, "%z"), depth)
                self.assertLessEqual(mean_difference(cli.raw(back, "rgba"), cli.raw(self.path(name), "rgba")),
                                     largest)

    def test_a_lossless_input_stays_lossless_and_metadata_travels_in_boxes(self):
        cli.photo(self.path("photo.jpg"))
        cli.with_exif(self.path("photo.jpg"), self.path("exif.jpg"))
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Quay", "-ICC_Profile<=" + ICC,
                        self.path("exif.jpg")], check=True, timeout=cli.TIMEOUT)
        status, _, err = cli.run([self.path("exif.jpg"), "-o", self.path("a.jxl"), "--lossless"])
        self.assertEqual(status, 0, err)
        status, _, err = cli.run([self.path("a.jxl"), "-o", self.path("b.jxl"), "--strength", "0"])
        self.assertEqual(status, 0, err)
        self.assertNotIn("left out", err)
        # Lossless again without being asked: the same pixels as the first.
        status, _, err = cli.run([self.path("b.jxl"), "-o", self.path("b.png"), "--strength", "0", "-q"])
        self.assertEqual(status, 0, err)
        status, _, err = cli.run([self.path("a.jxl"), "-o", self.path("a.png"), "--strength", "0", "-q"])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.raw(self.path("b.png")), cli.raw(self.path("a.png")))
        self.assertEqual(exiftool(self.path("b.png"), "Make", "Artist", "Title", "ProfileDescription"),
                         ["QuentaCam", "Test Artist", "Quay", PROFILE])


if __name__ == "__main__":
    cli.main()
