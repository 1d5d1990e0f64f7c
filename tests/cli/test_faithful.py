"""Outputs as faithful as their format can hold: every page of a TIFF, tiles,
the input's kind and compression, metadata item by item. Each row makes its
input, runs quenta and reads the output back with libtiff's own tools,
exiftool or ImageMagick, never with our readers."""
import os
import shutil
import struct
import subprocess
import zlib

import cli_support as cli
import tiff_maker


def tool(*args):
    """Output of an independent reader; it must not complain about the file."""
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=cli.TIMEOUT)
    assert result.returncode == 0, result.stderr
    return result.stdout + result.stderr


def tiff_fields(path):
    """One dict per directory of the main chain, from tiffinfo."""
    pages = []
    for line in tool("tiffinfo", path).splitlines():
        if line.startswith("=== TIFF directory"):
            pages.append({})
        elif ":" in line and pages and line.startswith("  ") and not line.startswith("   "):
            key, _, value = line.strip().partition(":")
            pages[-1][key.strip()] = value.strip()
    return pages


def exif_groups(path):
    """{group: {tag: value}} as exiftool sees the file."""
    found = {}
    for line in tool("exiftool", "-a", "-G1", "-s", "-n", path).splitlines():
        group, _, rest = line.partition("]")
        tag, _, value = rest.partition(":")
        found.setdefault(group.strip("[ "), {})[tag.strip()] = value.strip()
    return found


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def with_png_chunks(source, target, chunks):
    """Copies a PNG with `chunks` put right after IHDR (where colour chunks must come before PLTE)."""
    data = cli.content(source)
    at = 8 + 8 + 13 + 4
    with open(target, "wb") as f:
        f.write(data[:at] + b"".join(png_chunk(kind, body) for kind, body in chunks) + data[at:])


def with_segments(source, target, segments):
    """Copies a JPEG with marker segments (marker byte, payload) put after SOI."""
    data = cli.content(source)
    blob = b"".join(b"\xff" + bytes([m]) + struct.pack(">H", len(p) + 2) + p for m, p in segments)
    with open(target, "wb") as f:
        f.write(data[:2] + blob + data[2:])


def photoshop(resource, payload):
    """An APP13 payload holding one Photoshop resource block."""
    block = b"8BIM" + struct.pack(">H", resource) + b"\0\0" + struct.pack(">I", len(payload)) + payload
    return b"Photoshop 3.0\0" + block + (b"\0" if len(payload) % 2 else b"")


def iptc(dataset, value):
    return b"\x1c\x02" + bytes([dataset]) + struct.pack(">H", len(value)) + value


class Tiff(cli.CliTest):
    def enhance(self, source, target, *extra):
        status, _, err = cli.run([self.path(source), "-o", self.path(target)] + list(extra))
        self.assertEqual(status, 0, err)
        return err

    def test_every_page_is_enhanced_in_order_with_its_own_tags(self):
        cli.photo(self.path("p1.png"), size="64x48")
        cli.photo(self.path("p2.png"), size="80x40")
        cli.magick("-size", "30x70", "gradient:gray30-gray70", "-type", "Grayscale", "-depth", "8", self.path("p3.png"))
        cli.magick(self.path("p1.png"), "-density", "150", self.path("p2.png"), "-density", "300", self.path("p3.png"),
                   "-compress", "lzw", "-depth", "8", self.path("scan.tif"))
        self.enhance("scan.tif", "out.tif")
        pages = tiff_fields(self.path("out.tif"))
        self.assertEqual([p["Image Width"] for p in pages], ["64 Image Length: 48", "80 Image Length: 40",
                                                              "30 Image Length: 70"])
        self.assertEqual([p["Compression Scheme"] for p in pages], ["LZW"] * 3)
        self.assertEqual([p["Photometric Interpretation"] for p in pages], ["RGB color", "RGB color", "min-is-black"])
        self.assertEqual([p["Page Number"] for p in pages], ["0-3", "1-3", "2-3"])
        for index in range(3):
            with self.subTest(page=index + 1):
                before = cli.raw(self.path("scan.tif[%d]" % index))
                after = cli.raw(self.path("out.tif[%d]" % index))
                self.assertEqual(len(before), len(after))
                self.assertNotEqual(before, after)
        # Each page alone through the command gives the same page.
        self.enhance("p2.png", "alone.png")
        self.assertEqual(cli.raw(self.path("out.tif[1]")), cli.raw(self.path("alone.png")))

    def test_a_damaged_later_page_is_left_out_with_a_notice(self):
        cli.photo(self.path("p1.png"), size="64x48")
        cli.magick(self.path("p1.png"), self.path("p1.png"), "-compress", "lzw", "-depth", "8", self.path("two.tif"))
        offsets = [int(line.split("<")[1].rstrip(">")) for line in tool("tiffdump", self.path("two.tif")).splitlines()
                   if line.startswith("StripOffsets")]
        data = bytearray(cli.content(self.path("two.tif")))
        data[offsets[1] + 2:offsets[1] + 60] = b"\xff" * 58  # codes LZW has no entry for
        with open(self.path("bad.tif"), "wb") as f:
            f.write(bytes(data))
        os.mkdir(self.path("out"))
        status, _, err = cli.run([self.path("bad.tif"), "-o", self.path("out", "bad.tif")])
        self.assertEqual(status, 0, err)
        self.assertIn("bad.tif page 2 is left out of the output: ", err)
        self.assertIn("damaged", err)
        self.assertIn("(page 2 of 2)", err)
        self.assertEqual(cli.listing(self.path("out")), ["bad.tif"])
        self.assertEqual(tiff_maker.count_pages(self.path("out", "bad.tif")), 1)

    def test_a_multi_page_input_to_png_keeps_the_first_page_with_a_notice(self):
        cli.photo(self.path("p1.png"), size="64x48")
        cli.magick(self.path("p1.png"), self.path("p1.png"), "-depth", "8", self.path("two.tif"))
        err = self.enhance("two.tif", "first.png")
        self.assertIn("only the first of 2 pages", err)
        self.assertEqual(cli.identify(self.path("first.png"), "%wx%h"), "64x48")

    def test_tiles_are_read_in_every_compression_and_written_as_they_came(self):
        cli.photo(self.path("base.png"), size="100x70")
        for depth in ("8", "16"):
            cli.magick(self.path("base.png"), "-depth", depth, self.path("strips%s.tif" % depth))
            self.enhance("strips%s.tif" % depth, "strips%s.out.tif" % depth)
        # (compression asked of tiffcp, what libtiff then reports, depth)
        rows = [("none", "None", "8"), ("lzw", "LZW", "8"), ("zip", "AdobeDeflate", "8"),
                ("packbits", "PackBits", "8"), ("lzw", "LZW", "16"),
                ("jpeg", "AdobeDeflate", "8")]  # lossy in, lossless out
        for compression, reported, depth in rows:
            with self.subTest(compression=compression, depth=depth):
                name = "tiled-%s-%s.tif" % (compression, depth)
                tool("tiffcp", "-t", "-w", "32", "-l", "32", "-c", compression, self.path("strips%s.tif" % depth),
                     self.path(name))
                self.enhance(name, "out-" + name)
                page, = tiff_fields(self.path("out-" + name))
                self.assertEqual(page["Tile Width"], "32 Tile Length: 32")
                self.assertEqual(page["Compression Scheme"], reported)
                if compression != "jpeg":
                    self.assertEqual(cli.raw(self.path("out-" + name)),
                                     cli.raw(self.path("strips%s.out.tif" % depth)))

    def test_strips_keep_the_inputs_rows_and_are_16_to_64_rows_otherwise(self):
        cli.photo(self.path("base.png"), size="300x150")
        cli.photo(self.path("wide.png"), size="8000x40")
        rows = [  # (input, how it is made, rows a strip of the output)
            ("seven.tif", ("base.png", "-define", "tiff:rows-per-strip=7"), "7"),  # the input's own
            ("one.tif", ("base.png", "-define", "tiff:rows-per-strip=1"), "1"),  # even one row
            ("whole.tif", ("base.png", "-define", "tiff:rows-per-strip=1000"), "150"),  # one strip, as it came
            ("narrow.png", ("base.png",), "64"),  # 900 bytes a row: the most rows
            ("wide16.png", ("wide.png", "-depth", "16"), "16"),  # 48 KB a row: the fewest
        ]
        for name, made, expected in rows:
            with self.subTest(input=name):
                cli.magick(*[self.path(made[0])] + list(made[1:]) + [self.path(name)])
                self.enhance(name, name + ".out.tif")
                page, = tiff_fields(self.path(name + ".out.tif"))
                self.assertEqual(page["Rows/Strip"], expected)
        # The rows of a strip change nothing of the pixels.
        self.assertEqual(cli.raw(self.path("seven.tif.out.tif")), cli.raw(self.path("one.tif.out.tif")))

    def test_sub_ifds_and_junk_entries_are_not_carried(self):
        tiff_maker.write(self.path("sub.tif"), sub_ifd=True)
        tiff_maker.write(self.path("junk.tif"), junk_entries=2)
        tiff_maker.write(self.path("tiled-sub.tif"), sub_ifd=True, tiled=True)
        for name in ("sub.tif", "junk.tif", "tiled-sub.tif"):
            with self.subTest(input=name):
                self.enhance(name, "out-" + name)
                dump = tool("tiffdump", self.path("out-" + name))
                tags = [int(line.split("(")[1].split(")")[0]) for line in dump.splitlines()
                        if line and line[0].isalpha() and "(" in line and not line.startswith("Directory")
                        and not line.startswith("Magic")]
                self.assertEqual(tags, sorted(set(tags)))
                self.assertNotIn(0, tags)
                self.assertNotIn(330, tags)  # no SubIFD pointer into nothing
                self.assertEqual(dump.count("Directory "), 1)
        # The same picture in tiles and in strips comes out the same, the tiles kept.
        self.assertEqual(cli.raw(self.path("out-tiled-sub.tif")), cli.raw(self.path("out-sub.tif")))
        self.assertEqual(tiff_fields(self.path("out-tiled-sub.tif"))[0]["Tile Width"], "16 Tile Length: 16")

    def test_bilevel_and_grey_alpha_keep_their_kind(self):
        cli.magick("-size", "64x40", "gradient:", "-rotate", "90", "-resize", "64x40!", "-monochrome",
                   self.path("mono.png"))
        # (how ImageMagick makes the input, the channels the output must have)
        rows = [("g4.tif", ["-compress", "group4"], "gray"), ("lzw1.tif", ["-compress", "lzw"], "gray"),
                ("white.tif", ["-define", "quantum:polarity=min-is-white"], "gray")]
        for name, options, channels in rows:
            with self.subTest(input=name):
                cli.magick(self.path("mono.png"), *options, self.path(name))
                self.enhance(name, "out-" + name)
                self.assertEqual(cli.identify(self.path("out-" + name), "%[channels] %z"), channels + " 8")
        cli.magick("-size", "40x30", "gradient:black-white", "(", "-size", "40x30", "gradient:white-black", ")",
                   "-alpha", "off", "-compose", "copy_opacity", "-composite", "-type", "GrayscaleAlpha", "-depth",
                   "8", self.path("ga.tif"))
        self.enhance("ga.tif", "out-ga.tif")
        self.assertEqual(cli.identify(self.path("out-ga.tif"), "%[channels]"), "graya")
        self.assertEqual(cli.alpha_bytes(self.path("out-ga.tif")), cli.alpha_bytes(self.path("ga.tif")))


class Metadata(cli.CliTest):
    def camera_jpeg(self, name, *tags):
        cli.photo(self.path("plain.jpg"), size="120x80", extra=("-quality", "90"))
        cli.magick("-size", "16x16", "xc:red", self.path("thumb.jpg"))
        tool("exiftool", "-q", "-overwrite_original", "-Make=QuentaCam", "-Artist=Test Artist",
             "-ExposureTime=1/125", "-FNumber=2.8", "-ISO=200", "-GPSLatitude=48.5", "-GPSLatitudeRef=N",
             "-ThumbnailImage<=" + self.path("thumb.jpg"), *tags, self.path("plain.jpg"))
        shutil.copy(self.path("plain.jpg"), self.path(name))

    def test_exif_into_tiff_goes_into_the_exif_directory_and_the_thumbnail_is_no_page(self):
        self.camera_jpeg("cam.jpg")
        err = cli.run([self.path("cam.jpg"), "-o", self.path("cam.tif")])[2]
        self.assertEqual(len(tiff_fields(self.path("cam.tif"))), 1, err)
        self.assertEqual(cli.identify(self.path("cam.tif"), "%n\n"), "1\n")
        groups = exif_groups(self.path("cam.tif"))
        self.assertEqual(groups["IFD0"]["Make"], "QuentaCam")
        self.assertEqual(groups["IFD0"]["Artist"], "Test Artist")
        self.assertEqual(groups["ExifIFD"]["ISO"], "200")
        self.assertAlmostEqual(float(groups["ExifIFD"]["FNumber"]), 2.8, places=6)  # libtiff keeps float rationals
        self.assertAlmostEqual(float(groups["GPS"]["GPSLatitude"]), 48.5, places=6)
        self.assertEqual(groups["GPS"]["GPSVersionID"], "2 3 0 0")
        self.assertNotIn("IFD1", groups)

    def test_a_tag_tiff_cannot_define_is_named_and_the_rest_kept(self):
        self.camera_jpeg("cam.jpg", "-IFD0:Rating=4")  # a Microsoft tag libtiff has no definition for
        status, _, err = cli.run([self.path("cam.jpg"), "-o", self.path("out.tif")])
        self.assertEqual(status, 0, err)
        self.assertIn("the tags Exif.Image.Rating are left out", err)
        self.assertEqual(exif_groups(self.path("out.tif"))["IFD0"]["Make"], "QuentaCam")

    def test_the_thumbnail_is_dropped_from_jpeg_and_png(self):
        self.camera_jpeg("cam.jpg")
        for target in ("out.jpg", "out.png"):
            with self.subTest(target=target):
                cli.run([self.path("cam.jpg"), "-o", self.path(target)])
                groups = exif_groups(self.path(target))
                self.assertEqual(groups["IFD0"]["Make"], "QuentaCam")
                self.assertNotIn("ThumbnailImage", groups.get("IFD1", {}))

    def test_a_comment_becomes_tiffs_image_description_and_the_rest_is_kept(self):
        self.camera_jpeg("cam.jpg", "-XMP-dc:Title=A title", "-IPTC:Headline=A headline", "-XResolution=300",
                         "-YResolution=300", "-ResolutionUnit=inches")
        cli.magick(self.path("cam.jpg"), "-set", "comment", "a comment", self.path("commented.jpg"))
        tool("exiftool", "-q", "-overwrite_original", "-tagsFromFile", self.path("cam.jpg"), "-all:all",
             self.path("commented.jpg"))
        status, _, err = cli.run([self.path("commented.jpg"), "-o", self.path("out.tif")])
        self.assertEqual(status, 0, err)
        self.assertNotIn("left out", err)  # kept, so nothing to say
        groups = exif_groups(self.path("out.tif"))
        self.assertEqual(groups["IFD0"]["ImageDescription"], "a comment")
        self.assertEqual(groups["IFD0"]["Make"], "QuentaCam")
        self.assertEqual(groups["XMP-dc"]["Title"], "A title")
        self.assertEqual(groups["IPTC"]["Headline"], "A headline")
        self.assertEqual(groups["IFD0"]["XResolution"], "300")


    def test_png_colour_and_text_chunks_come_back_in_png(self):
        cli.photo(self.path("plain.png"), extra=("-define", "png:exclude-chunk=all"))  # ours are the only ones
        with_png_chunks(self.path("plain.png"), self.path("chunks.png"), [
            (b"gAMA", struct.pack(">I", 35000)),  # gamma 0.35: shown differently without it
            (b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)),
            (b"tEXt", b"Title\0A title"),
            (b"zTXt", b"Comment\0\0" + zlib.compress(b"squeezed words")),
            (b"iTXt", b"Author\0\0\0de\0Autor\0J\xc3\xbcrgen")])
        status, _, err = cli.run([self.path("chunks.png"), "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        png = exif_groups(self.path("out.png"))["PNG"]
        self.assertEqual(round(1 / float(png["Gamma"]), 3), 0.35)
        self.assertEqual((png["WhitePointX"], png["RedX"], png["BlueY"]), ("0.3127", "0.64", "0.06"))
        self.assertEqual((png["Title"], png["Comment"], png["Author-de"]), ("A title", "squeezed words", "Jürgen"))
        # JPEG and TIFF hold their meaning in an ICC profile (colour_profiles checks its curve and
        # primaries); the text they cannot hold is named.
        for target in ("out.jpg", "out.tif"):
            with self.subTest(target=target):
                status, _, err = cli.run([self.path("chunks.png"), "-o", self.path(target)])
                self.assertEqual(status, 0, err)
                self.assertIn("the PNG text (3 chunks) is left out", err)
                groups = exif_groups(self.path(target))
                self.assertEqual(groups["ICC-header"]["ColorSpaceData"], "RGB")
                self.assertNotIn("Gamma", groups.get("ExifIFD", {}))

    def test_jpeg_keeps_its_chroma_subsampling(self):
        for factors in ("1x1", "2x1", "2x2"):
            with self.subTest(sampling=factors):
                cli.photo(self.path("s.jpg"), extra=("-sampling-factor", factors))
                status, _, err = cli.run([self.path("s.jpg"), "-o", self.path("out.jpg")])
                self.assertEqual(status, 0, err)
                self.assertEqual(cli.identify(self.path("out.jpg"), "%[jpeg:sampling-factor]"),
                                 factors + ",1x1,1x1")

    def test_resolution_found_only_in_exif_goes_into_the_outputs_own_fields(self):
        cli.photo(self.path("plain.jpg"))
        tool("exiftool", "-q", "-overwrite_original", "-JFIF:all=", "-XResolution=240", "-YResolution=240",
             "-ResolutionUnit=inches", self.path("plain.jpg"))
        for target, fields in (("out.png", "%x %U"), ("out.tif", "%x %U")):
            with self.subTest(target=target):
                status, _, err = cli.run([self.path("plain.jpg"), "-o", self.path(target)])
                self.assertEqual(status, 0, err)
                value, unit = cli.identify(self.path(target), fields).split()
                self.assertAlmostEqual(float(value) * (2.54 if unit == "PixelsPerCentimeter" else 1), 240, delta=0.1)

    def test_xmp_without_rdf_about_and_iptc_in_a_second_segment_are_kept(self):
        cli.photo(self.path("plain.jpg"))
        packet = (b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                  b"<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator><rdf:Seq>"
                  b"<rdf:li>Nobody About</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>")
        resolution_info = b"\0\x48\0\0\0\x01\0\x01\0\x48\0\0\0\x01\0\x01"
        with_segments(self.path("plain.jpg"), self.path("odd.jpg"), [
            (0xE1, b"http://ns.adobe.com/xap/1.0/\0" + packet),
            (0xED, photoshop(0x03ED, resolution_info)),  # a first Photoshop segment without IPTC
            (0xED, photoshop(0x0404, iptc(0, b"\0\x04") + iptc(105, b"Second segment headline")))])
        for target in ("out.jpg", "out.png", "out.tif"):
            with self.subTest(target=target):
                status, _, err = cli.run([self.path("odd.jpg"), "-o", self.path(target)])
                self.assertEqual(status, 0, err)
                groups = exif_groups(self.path(target))
                self.assertEqual(groups["XMP-dc"]["Creator"], "Nobody About")
                self.assertEqual(groups["IPTC"]["Headline"], "Second segment headline")


class Compare(cli.CliTest):
    def test_both_halves_are_upright_by_the_exif_orientation(self):
        # A picture whose top-left quarter is white: after turning, that corner says where the top went.
        cli.magick("-size", "60x40", "xc:gray40", "-fill", "white", "-draw", "rectangle 0,0 29,19", "-quality", "95",
                   self.path("flat.jpg"))
        for orientation, corner in ((1, (0, 0)), (6, (1, 0)), (3, (1, 1)), (8, (0, 1))):
            with self.subTest(orientation=orientation):
                tool("cp", self.path("flat.jpg"), self.path("turned.jpg"))
                tool("exiftool", "-q", "-overwrite_original", "-Orientation#=%d" % orientation, self.path("turned.jpg"))
                status, _, err = cli.run([self.path("turned.jpg"), "-o", self.path("out.jpg"), "--compare",
                                          self.path("cmp.png")])
                self.assertEqual(status, 0, err)
                width, height = map(int, cli.identify(self.path("cmp.png"), "%w %h").split())
                upright_w = 40 if orientation in (6, 8) else 60
                self.assertEqual(height, 60 if orientation in (6, 8) else 40)
                pixels = cli.raw(self.path("cmp.png"), "gray")
                for half in (0, width - upright_w):  # both halves alike
                    x = half + (upright_w - 3 if corner[0] else 2)
                    y = height - 3 if corner[1] else 2
                    self.assertGreater(pixels[y * width + x], 200, (orientation, half))


if __name__ == "__main__":
    cli.main()
