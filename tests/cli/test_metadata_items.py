"""Metadata item by item: one bad item in the input (a damaged ICC profile, an
EXIF tag too large for the output, a large compressed PNG text chunk, an
animation) is left out with a notice that names it, and every other item
(EXIF, XMP, IPTC, the profile) still reaches every output. Paired TIFF values
come back as the numbers they were. Each row makes a small file, runs quenta
and reads the output back with exiftool or libtiff's tools."""
import json
import shutil
import struct
import zlib

import cli_support as cli
from test_faithful import png_chunk, tool
import tiff_maker

ICC = "/usr/share/color/icc/ghostscript/srgb.icc"
PROFILE = "Artifex Software sRGB ICC Profile"
ALL = {"EXIF": "Cam", "XMP": "A title", "IPTC": "A headline", "ICC": PROFILE}
OUTPUTS = ("out.jpg", "out.png", "out.tif")


def items_of(path):
    """{item: value} of what the file holds, as exiftool reads it; absent items are missing."""
    found, = json.loads(tool("exiftool", "-j", "-EXIF:Make", "-XMP-dc:Title", "-IPTC:Headline",
                             "-ICC_Profile:ProfileDescription", path))
    names = {"Make": "EXIF", "Title": "XMP", "Headline": "IPTC", "ProfileDescription": "ICC"}
    return {names[k]: v for k, v in found.items() if k in names}


def tag_values(path, tag):
    """The values tiffdump shows for `tag` in the first directory (or its EXIF directory)."""
    for line in tool("tiffdump", path).splitlines():
        if line.startswith(tag + " ("):
            return line.split("<", 1)[1].rsplit(">", 1)[0]
    return None


def add_items(path, *extra):
    """EXIF (Make), XMP (Title) and IPTC (Headline) written into `path` by exiftool."""
    tool("exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Cam", "-XMP-dc:Title=A title",
         "-IPTC:Headline=A headline", *extra, path)


def chunks_of(path):
    data = cli.content(path)
    at, found = 8, []
    while at < len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        found.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return found


def rewrite_png(path, change):
    """Rewrites a PNG with `change(kind, body)` giving the chunks to put in place of each."""
    out = b"\x89PNG\r\n\x1a\n"
    for kind, body in chunks_of(path):
        out += b"".join(png_chunk(k, b) for k, b in change(kind, body))
    with open(path, "wb") as f:
        f.write(out)


def damaged_profile(offset, value):
    profile = bytearray(cli.content(ICC))
    profile[offset:offset + len(value)] = value
    return bytes(profile)


class Items(cli.CliTest):
    def jpeg(self, name, profile=ICC):
        cli.photo(self.path(name), extra=("-quality", "90"))
        add_items(self.path(name), "-ICC_Profile<=" + profile)

    def png(self, name):
        cli.photo(self.path(name), extra=("-profile", ICC))
        add_items(self.path(name))

    def tiff(self, name, *extra):
        cli.photo(self.path(name), extra=("-profile", ICC, "-compress", "lzw"))
        add_items(self.path(name), *extra)

    def check_row(self, source, expected_notice, left_out, outputs=OUTPUTS):
        """Each output holds every item but `left_out`, and the run names it (or names nothing)."""
        for target in outputs:
            with self.subTest(source=source, target=target):
                status, _, err = cli.run([self.path(source), "-o", self.path(target)])
                self.assertEqual(status, 0, err)
                if expected_notice:
                    self.assertIn(expected_notice, err)
                self.assertNotIn("is left out (", err.replace(expected_notice or "\0", ""))
                wanted = {k: v for k, v in ALL.items() if k not in left_out}
                self.assertEqual(items_of(self.path(target)), wanted)

    def test_a_damaged_profile_is_left_out_and_the_other_items_kept(self):
        # (how the profile is damaged, libpng's words for it)
        rows = [("length", damaged_profile(0, struct.pack(">I", 2580)), "length does not match profile"),
                ("signature", damaged_profile(36, b"xxxx"), "invalid signature")]
        for name, profile, reason in rows:
            with open(self.path(name + ".icc"), "wb") as f:
                f.write(profile)
            self.jpeg(name + ".jpg", self.path(name + ".icc"))
            self.check_row(name + ".jpg", "the ICC profile is left out: it is damaged (%s)" % reason, {"ICC"})
        # Nor does the before/after picture carry it.
        status, _, err = cli.run([self.path("length.jpg"), "-o", self.path("o.jpg"), "--compare", self.path("c.jpg")])
        self.assertEqual(status, 0, err)
        self.assertNotIn(b"ICC_PROFILE", cli.content(self.path("c.jpg")))

    def test_a_profile_the_reader_refuses_is_named(self):
        self.png("in.png")
        profile = zlib.compress(damaged_profile(36, b"xxxx"))
        rewrite_png(self.path("in.png"), lambda k, b: [(k, b"icc\0\0" + profile if k == b"iCCP" else b)])
        self.check_row("in.png", "the ICC profile is left out: it is damaged (invalid signature)", {"ICC"})
        self.jpeg("in.jpg")
        data = bytearray(cli.content(self.path("in.jpg")))
        at = data.index(b"ICC_PROFILE\0") + 12
        data[at:at + 2] = b"\x02\x01"  # segment 2 of 1: libjpeg cannot put the profile together
        with open(self.path("in.jpg"), "wb") as f:
            f.write(bytes(data))
        self.check_row("in.jpg", "the ICC profile is left out: it is damaged (its ICC segments do not make up one",
                       {"ICC"})

    def test_an_exif_tag_too_large_for_jpeg_is_named_and_kept_whole_in_png_and_tiff(self):
        # JPEG's segment holds 64 KB; PNG's eXIf chunk and TIFF's directories any size.
        with open(self.path("long.txt"), "w") as f:
            f.write("x" * 70000)
        self.tiff("in.tif", "-UserComment<=" + self.path("long.txt"))
        self.check_row("in.tif", "the EXIF tag Exif.Photo.UserComment (70008 bytes) is left out: EXIF in a JPEG "
                       "segment holds 64 KB", set(), ("out.jpg",))
        self.assertNotIn("UserComment", tool("exiftool", "-s", "-UserComment", self.path("out.jpg")))
        self.check_row("in.tif", None, set(), ("out.png", "out.tif"))
        for target in ("out.png", "out.tif"):
            comment = tool("exiftool", "-s", "-s", "-s", "-b", "-UserComment", self.path(target))
            self.assertEqual(comment, "x" * 70000)  # never cut to a 16-bit count

    def test_large_compressed_png_text_costs_its_own_item_only(self):
        words = zlib.compress(b"words " * 40000)  # 240 KB once decompressed
        self.png("text.png")
        rewrite_png(self.path("text.png"), lambda k, b: [(k, b)] + ([(b"zTXt", b"Comment\0\0" + words)]
                                                                     if k == b"IHDR" else []))
        self.check_row("text.png", None, set(), ("out.png",))
        self.assertEqual(tool("exiftool", "-s", "-s", "-s", "-PNG:Comment", self.path("out.png")).strip(),
                         ("words " * 40000).strip())
        for target in ("out.jpg", "out.tif"):
            self.check_row("text.png", "the PNG text (", set(), (target,))
        # The same size in the XMP chunk: the XMP alone is left out.
        packet = (b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                  b"<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:description>" +
                  b"words " * 40000 + b"</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>")
        self.png("xmp.png")
        big = b"XML:com.adobe.xmp\0\x01\x00\0\0" + zlib.compress(packet)
        rewrite_png(self.path("xmp.png"), lambda k, b: [(k, big if b.startswith(b"XML:com.adobe.xmp\0") else b)])
        self.check_row("xmp.png", "the XMP is left out", {"XMP"})

    def test_text_past_the_ancillary_cap_is_named(self):
        # libpng would hold a chunk whole: past the 32 MB cap the PNG text is left out, named.
        self.png("huge.png")
        rewrite_png(self.path("huge.png"), lambda k, b: [(k, b)] + ([(b"tEXt", b"Huge\0" + b"x" * (33 << 20))]
                                                                     if k == b"IHDR" else []))
        self.check_row("huge.png", "the PNG text is left out: one of its chunks declares more than the ancillary data "
                       "cap (32 MB)", set(), ("out.png",))
        self.assertNotIn(b"Huge", cli.content(self.path("out.png")))

    def test_an_item_of_many_segments_past_the_cap_is_named(self):
        self.jpeg("in.jpg")
        data = cli.content(self.path("in.jpg"))
        comment = b"\xff\xfe" + struct.pack(">H", 60002) + b"c" * 60000
        with open(self.path("in.jpg"), "wb") as f:
            f.write(data[:2] + comment * 600 + data[2:])  # 36 MB of comment in 600 segments
        self.check_row("in.jpg", "the comment is left out (its segments exceed the ancillary data cap)", set(),
                       ("out.png",))

    def test_frames_of_an_animation_after_the_first_are_named(self):
        self.png("still.png")
        frame = struct.pack(">IIIIIHHBB", 0, 96, 64, 0, 0, 1, 10, 0, 0)
        # (acTL frames, whether IDAT is the first frame, frames named as left out)
        for frames, first, left_out in ((3, True, "2 frames"), (2, False, "2 frames"), (2, True, "1 frame")):
            with self.subTest(frames=frames, first=first):
                shutil.copy(self.path("still.png"), self.path("anim.png"))

                def animate(kind, body):
                    if kind == b"IHDR":
                        return [(kind, body), (b"acTL", struct.pack(">II", frames, 0))] + \
                            ([(b"fcTL", frame)] if first else [])
                    if kind == b"IEND":
                        later = [(b"fcTL", struct.pack(">I", 1 + 2 * i) + frame[4:]) for i in range(frames - first)]
                        return later + [(kind, body)]  # fcTL without fdAT: the notice counts what acTL says
                    return [(kind, body)]
                rewrite_png(self.path("anim.png"), animate)
                status, _, err = cli.run([self.path("anim.png"), "-o", self.path("out.png")])
                self.assertEqual(status, 0, err)
                self.assertIn("anim.png: %s of its animation left out" % left_out, err)
        status, _, err = cli.run([self.path("still.png"), "-o", self.path("out.png")])
        self.assertNotIn("animation", err)

    def test_paired_tiff_values_come_back_as_numbers(self):
        # (DotRange as the file stores it: SHORT, or BYTE as TIFF allows too)
        for dot_range in ((336, tiff_maker.SHORT, [5, 250]), (336, tiff_maker.BYTE, b"\x05\xfa")):
            with self.subTest(kind=dot_range[1]):
                tiff_maker.write(self.path("pairs.tif"), tags=[(321, tiff_maker.SHORT, [10, 20]), dot_range])
                status, _, err = cli.run([self.path("pairs.tif"), "-o", self.path("out.tif")])
                self.assertEqual(status, 0, err)
                self.assertEqual(tag_values(self.path("out.tif"), "HalftoneHints"), "10 20")
                self.assertEqual(tag_values(self.path("out.tif"), "DotRange"), "5 250")


if __name__ == "__main__":
    cli.main()
