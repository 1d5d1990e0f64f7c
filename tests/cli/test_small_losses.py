"""The small losses, each shown by a small file: Latin-1 text stays Latin-1
(tEXt or zTXt), an iTXt keeps its language, a text chunk of no keyword costs
only itself, an aspect ratio alone reaches TIFF and JPEG, a profile libpng
finds fault with is named as written, the pictures beside the main one (MPF
images, a JFIF thumbnail, a TIFF's reduced copies and SubIFDs) are named, and
HasExtendedXMP goes where the extended packet does not. Outputs are read back
with exiftool, libtiff's tools or byte by byte, never with our readers."""
import struct
import subprocess
import zlib

import cli_support as cli
import tiff_maker
from test_faithful import with_segments
from test_metadata_kept import xmp_packet


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_with(path, chunks):
    """A 4 x 4 RGB PNG with `chunks` (type, data) before its image data."""
    rows = b"".join(b"\0" + b"".join(bytes([x * 60, y * 60, 100]) for x in range(4)) for y in range(4))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
                b"".join(chunk(k, d) for k, d in chunks) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def text_chunks(path):
    """Every text chunk as (type, keyword, language, text), the text decompressed."""
    data, at, found = cli.content(path), 8, []
    while at < len(data):
        length, kind = struct.unpack(">I", data[at:at + 4])[0], data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        key, rest = body.split(b"\0", 1) if kind in (b"tEXt", b"zTXt", b"iTXt") else (None, b"")
        if kind == b"tEXt":
            found.append((kind, key, b"", rest))
        elif kind == b"zTXt":
            found.append((kind, key, b"", zlib.decompress(rest[1:])))
        elif kind == b"iTXt":
            language, rest = rest[2:].split(b"\0", 1)
            text = rest.split(b"\0", 1)[1]
            found.append((kind, key, language, zlib.decompress(text) if body[len(key) + 1] else text))
        at += 12 + length
    return found


def exif_values(path, *tags):
    out = subprocess.run(["exiftool", "-s", "-s", "-s"] + list(tags) + [path], capture_output=True, text=True,
                         timeout=cli.TIMEOUT).stdout
    return out.split("\n")[:-1]


class SmallLosses(cli.CliTest):
    def run_to(self, source, target, *notices):
        status, _, err = cli.run([self.path(source), "-o", self.path(target)])
        self.assertEqual(status, 0, err)
        for notice in notices:
            self.assertIn(notice, err)
        return err

    def test_text_keeps_its_encoding_and_language_and_a_bad_chunk_costs_itself(self):
        latin = b"Caf\xe9 cr\xe8me"
        with_segments(self.photo("plain.jpg"), self.path("comment.jpg"), [(0xFE, latin)])
        png_with(self.path("latin.png"), [(b"tEXt", b"Description\0" + latin)])
        png_with(self.path("ja.png"), [(b"iTXt", b"Description\0\0\0ja\0\xe8\xaa\xac\xe6\x98\x8e\0\xe5\xaf\x8c\xe5\xa3\xab"),
                                       (b"iTXt", b"Title\0\0\0ja\0\0\xe5\xaf\x8c")])
        cases = (
            # (input, the Description chunk wanted, why)
            ("comment.jpg", (b"zTXt", b"Description", b"", latin), "a JPEG's Latin-1 comment is no iTXt"),
            ("latin.png", (b"tEXt", b"Description", b"", latin), "tEXt as it came"),
            ("ja.png", (b"iTXt", b"Description", b"ja", b"\xe5\xaf\x8c\xe5\xa3\xab"), "iTXt with its language"),
        )
        for source, wanted, why in cases:
            with self.subTest(why=why):
                self.run_to(source, "out.png")
                chunks = text_chunks(self.path("out.png"))
                self.assertIn(wanted, chunks)
                self.assertEqual([c for c in chunks if c[1] == b"Description"], [wanted])  # once
        self.assertIn((b"iTXt", b"Title", b"ja", b"\xe5\xaf\x8c"), text_chunks(self.path("out.png")))
        # A chunk of no keyword is left out alone, with a notice; the file is written.
        png_with(self.path("nokey.png"), [(b"tEXt", b"\0no key"), (b"tEXt", b"Author\0Someone")])
        self.run_to("nokey.png", "nokey-out.png", "nokey.png: 1 PNG text chunk is left out: no keyword")
        self.assertEqual([c[1:] for c in text_chunks(self.path("nokey-out.png")) if c[1] not in cli.ADDED_PNG_TEXTS],
                         [(b"Author", b"", b"Someone")])

    def photo(self, name):
        cli.photo(self.path(name))
        return self.path(name)

    def test_an_aspect_ratio_alone_reaches_tiff_and_jpeg(self):
        cli.magick(self.photo("p.png"), "-density", "300x150", "-units", "undefined", self.path("aspect.tif"))
        png_with(self.path("aspect.png"), [(b"pHYs", struct.pack(">IIB", 3, 2, 0))])
        for source, ratio in (("aspect.tif", ("300", "150")), ("aspect.png", ("3", "2"))):
            for target, tags in (("out.tif", ("-ResolutionUnit", "-XResolution", "-YResolution")),
                                 ("out.jpg", ("-JFIF:ResolutionUnit", "-JFIF:XResolution", "-JFIF:YResolution")),
                                 ("out.png", ("-PixelUnits", "-PixelsPerUnitX", "-PixelsPerUnitY"))):
                with self.subTest(source=source, target=target):
                    err = self.run_to(source, target)
                    self.assertNotIn("left out", err)
                    unit = "Unknown" if target == "out.png" else "None"
                    self.assertEqual(exif_values(self.path(target), *tags), [unit, ratio[0], ratio[1]])

    def test_a_profile_libpng_finds_fault_with_is_named_as_written(self):
        profile = bytearray(cli.content("/usr/share/color/icc/ghostscript/srgb.icc"))
        profile[68:80] = struct.pack(">iii", 62290, 65536, 71369)  # a PCS illuminant of D65, not D50
        with open(self.path("d65.icc"), "wb") as f:
            f.write(bytes(profile))
        cli.magick(self.photo("p.png"), "-profile", self.path("d65.icc"), self.path("d65.png"))
        for target in ("out.png", "out.jpg", "out.tif"):
            with self.subTest(target=target):
                err = self.run_to("d65.png", target, "the ICC profile is written as it came, though libpng finds "
                                                     "fault with it (PCS illuminant is not D50)")
                self.assertNotIn("left out", err.replace("are left out: JPEG", "").replace("are left out: TIFF", ""))
                self.assertEqual(exif_values(self.path(target), "-ICC_Profile:ProfileDescription"),
                                 ["Artifex Software sRGB ICC Profile"])

    def test_the_pictures_beside_the_main_one_are_named(self):
        # A JFIF thumbnail of 2 x 1 pixels, and a Multi-Picture Format index of 3 images.
        jfif = b"JFIF\0\x01\x02\x00\x00\x01\x00\x01\x02\x01" + bytes(6)
        index = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHII", 0xB001, 4, 1, 3) + struct.pack("<I", 0)
        with_segments(self.photo("plain.jpg"), self.path("mpf.jpg"), [(0xE0, jfif), (0xE2, b"MPF\0" + index)])
        self.run_to("mpf.jpg", "out.jpg", "mpf.jpg: the JFIF thumbnail is left out",
                    "mpf.jpg: the 2 further images of its Multi-Picture Format (MPF) are left out")
        # A TIFF with a thumbnail between its pages, and one with a SubIFD.
        cli.magick(self.path("plain.jpg"), self.path("a.tif"))
        cli.magick(self.path("plain.jpg"), "-resize", "20x10!", "-define", "tiff:subfiletype=REDUCEDIMAGE",
                   self.path("thumb.tif"))
        subprocess.run(["tiffcp", self.path("a.tif"), self.path("thumb.tif"), self.path("a.tif"),
                        self.path("pages.tif")], check=True)
        self.run_to("pages.tif", "out.tif", "pages.tif page 1: its reduced-resolution copy (a thumbnail) is left out")
        self.assertEqual(tiff_maker.count_pages(self.path("out.tif")), 2)
        tiff_maker.write(self.path("sub.tif"), sub_ifd=True)
        self.run_to("sub.tif", "out.tif", "sub.tif: the first page's 1 SubIFD image (a preview, say) is left out")
        # A plain JPEG and TIFF say none of it.
        for source in ("plain.jpg", "a.tif"):
            self.assertNotIn("left out", self.run_to(source, "plain-out.tif"))

    def test_has_extended_xmp_goes_where_the_extended_packet_does_not(self):
        guid = b"0123456789ABCDEF0123456789ABCDEF"
        packets = (
            b"<rdf:Description rdf:about='' xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
            b"xmpNote:HasExtendedXMP='" + guid + b"'/>",
            b"<rdf:Description rdf:about='' xmlns:xmpNote='http://ns.adobe.com/xmp/note/'>"
            b"<xmpNote:HasExtendedXMP>" + guid + b"</xmpNote:HasExtendedXMP></rdf:Description>",
        )
        extension = b"http://ns.adobe.com/xmp/extension/\0" + guid + struct.pack(">II", 9, 0) + b"<x>ext</x>"
        for description in packets:
            packet = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                      b"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" + description +
                      b"</rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
            with_segments(self.photo("plain.jpg"), self.path("in.jpg"),
                          [(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + packet), (0xE1, extension)])
            for target in ("out.jpg", "out.png", "out.tif"):
                with self.subTest(target=target, form=description[-30:]):
                    self.run_to("in.jpg", target)
                    written = xmp_packet(self.path(target))
                    if target == "out.jpg":
                        self.assertEqual(cli.without_history(written), packet)
                    else:
                        self.assertNotIn(b"HasExtendedXMP", written)
                        self.assertNotIn(guid, written)
                        self.assertIn(b"xmlns:xmpNote='http://ns.adobe.com/xmp/note/'", written)


if __name__ == "__main__":
    cli.main()
