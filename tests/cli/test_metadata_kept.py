"""What the metadata holds, item by item, through every output: camera maker
notes with the values they had, each page's own description, EXIF rationals
with the terms the input stored, the interoperability directory, Photoshop's
other resources, XMP exiv2 cannot parse, extended XMP and IPTC times as they
were written. Each row makes a small file (exiftool, libtiff's tools,
ImageMagick, or byte by byte), runs quenta and reads the output back with
exiftool or libtiff, never with our readers."""
import json
import struct
import subprocess

import cli_support as cli
import exif_maker
from test_faithful import photoshop, tiff_fields, tool, with_segments
import tiff_maker

OUTPUTS = ("out.jpg", "out.png", "out.tif")


def exif_values(path, *tags):
    """{tag: value} as exiftool reads them, numbers unformatted; warnings under "Warning"."""
    found, = json.loads(tool("exiftool", "-j", "-n", "-a", "-G1", "-Warning", *tags, path))
    return {k: v for k, v in found.items() if k != "SourceFile"}


def maker_notes(path):
    return {k: v for k, v in exif_values(path, "-MakerNotes:all").items() if not k.startswith("ExifTool:")}


def rationals(path, every_page=False):
    """{(directory, tag): [numerator, denominator, ...]} of every RATIONAL and
    SRATIONAL in a little-endian classic TIFF's first page (IFD0; with
    `every_page` the later ones too, IFD1...), its EXIF and its GPS directory."""
    data = cli.content(path)
    assert data[:4] == b"II*\0"

    def directory(at):
        count, = struct.unpack("<H", data[at:at + 2])
        for i in range(count):
            yield struct.unpack("<HHII", data[at + 2 + 12 * i:at + 14 + 12 * i])

    found, pending = {}, [("IFD0", struct.unpack("<I", data[4:8])[0])]
    while pending:
        name, at = pending.pop()
        for tag, kind, count, value in directory(at):
            if tag in (34665, 34853) and name == "IFD0":
                pending.append(("EXIF" if tag == 34665 else "GPS", value))
            if kind in (5, 10):
                found[(name, tag)] = list(struct.unpack("<%dI" % (2 * count), data[value:value + 8 * count]))
        if every_page and name.startswith("IFD"):
            count, = struct.unpack("<H", data[at:at + 2])
            following, = struct.unpack("<I", data[at + 2 + 12 * count:at + 6 + 12 * count])
            if following:
                pending.append(("IFD%d" % (int(name[3:]) + 1), following))
    return found


def xmp_packet(path):
    """The XMP packet as the file holds it (exiftool's warnings aside)."""
    return subprocess.run(["exiftool", "-b", "-XMP", path], capture_output=True, check=True,
                          timeout=cli.TIMEOUT).stdout


def jpeg_segments(path, marker):
    """The payloads of every APPn `marker` segment before the scan."""
    data, at, found = cli.content(path), 2, []
    while data[at] == 0xFF and data[at + 1] != 0xDA:
        length, = struct.unpack(">H", data[at + 2:at + 4])
        if data[at + 1] == marker:
            found.append(data[at + 4:at + 2 + length])
        at += 2 + length
    return found


def iptc(dataset, value):
    return b"\x1c\x02" + bytes([dataset]) + struct.pack(">H", len(value)) + value


def resource(number, payload):
    return b"8BIM" + struct.pack(">H", number) + b"\0\0" + struct.pack(">I", len(payload)) + payload + \
        b"\0" * (len(payload) % 2)


class Kept(cli.CliTest):
    def run_to(self, source, target, *notices):
        status, _, err = cli.run([self.path(source), "-o", self.path(target)])
        self.assertEqual(status, 0, err)
        for notice in notices:
            self.assertIn(notice, err)
        return err

    def jpeg_with(self, name, segments):
        cli.photo(self.path("plain.jpg"))
        with_segments(self.path("plain.jpg"), self.path(name), segments)

    def tiff_from(self, jpeg, name):
        """A TIFF holding the JPEG's metadata, copied by exiftool (which moves maker notes right)."""
        cli.photo(self.path(name), extra=("-compress", "lzw"))
        tool("exiftool", "-q", "-q", "-overwrite_original", "-tagsfromfile", self.path(jpeg), "-all:all",
             self.path(name))

    def test_maker_notes_read_back_the_same_or_are_named(self):
        # (camera, make, note, whether a TIFF output can hold it as its bytes)
        rows = [("canon", "Canon", exif_maker.canon_note, False),  # offsets from the EXIF's start
                ("nikon", "NIKON CORPORATION", exif_maker.nikon_note, True)]  # its own TIFF header
        for camera, make, note, whole in rows:
            exif = exif_maker.exif_with_note(make, camera.upper() + " D1", note)
            self.jpeg_with(camera + ".jpg", [(0xE1, exif_maker.app1(exif))])
            self.tiff_from(camera + ".jpg", camera + ".tif")
            wanted = maker_notes(self.path(camera + ".jpg"))
            self.assertGreater(len(wanted), 3)
            for source in (camera + ".jpg", camera + ".tif"):
                for target in OUTPUTS:
                    with self.subTest(source=source, target=target):
                        if target == "out.tif" and not whole:
                            self.run_to(source, target, "the EXIF maker note (%s) is left out: its offsets" % make)
                            self.assertEqual(maker_notes(self.path(target)), {})
                            continue
                        err = self.run_to(source, target)
                        self.assertNotIn("maker note", err)
                        self.assertEqual(maker_notes(self.path(target)), wanted)
        # Nikon's lens data, an array laid out by the version at its start, among them.
        self.assertIn("Nikon:LensIDNumber", wanted)

    def test_pages_after_the_first_keep_their_own_description(self):
        texts = {"DocumentName": 269, "ImageDescription": 270, "PageName": 285, "DateTime": 306, "Artist": 315}
        pages = []
        for page in range(3):
            name = self.path("p%d.tif" % page)
            cli.photo(name, size="40x30", extra=("-compress", "lzw"))
            for field, tag in texts.items():
                value = "2020:01:0%d 10:00:00" % (page + 1) if field == "DateTime" else "%s %d" % (field, page + 1)
                tool("tiffset", "-s", str(tag), value, name)
            tool("tiffset", "-s", "274", str(page + 5), name)  # each page stored turned its own way
            pages.append(name)
        tool("tiffcp", *pages, self.path("pages.tif"))
        self.run_to("pages.tif", "out.tif")
        fields = list(texts) + ["Orientation"]
        wanted = [{k: v for k, v in page.items() if k in fields} for page in tiff_fields(self.path("pages.tif"))]
        got = [{k: v for k, v in page.items() if k in fields} for page in tiff_fields(self.path("out.tif"))]
        self.assertEqual(len(wanted[2]), 6)
        self.assertEqual(got, wanted)

    def test_exif_rationals_keep_their_terms_in_tiff(self):
        cli.photo(self.path("in.tif"), extra=("-compress", "lzw"))
        tool("exiftool", "-q", "-q", "-overwrite_original", "-ExposureTime=1/3", "-FNumber=0/0",
             "-ExposureCompensation=-2/3", "-GPSLatitude=1.3333", "-GPSLatitudeRef=N", self.path("in.tif"))
        wanted = {k: v for k, v in rationals(self.path("in.tif")).items() if k[0] != "IFD0"}
        self.assertEqual(wanted[("EXIF", 0x829A)], [1, 3])
        self.assertEqual(wanted[("EXIF", 0x829D)], [0, 0])
        self.assertEqual(wanted[("EXIF", 0x9204)], [0xFFFFFFFE, 3])  # SRATIONAL -2/3
        self.run_to("in.tif", "out.tif")
        got = rationals(self.path("out.tif"))
        wanted[("EXIF", 0x829D)] = [0, 1]  # no TIFF rational: libtiff's value for it
        self.assertEqual({k: v for k, v in got.items() if k in wanted}, wanted)
        self.assertEqual(got[("IFD0", 318)], rationals(self.path("in.tif"))[("IFD0", 318)])  # WhitePoint

    def test_no_rational_is_written_with_a_zero_denominator(self):
        # libtiff writes a value beyond 32 bits (the resolution 4294967295/1
        # read as a float) as 4294967295/0, and takes x/0 from the input as 0.
        cli.photo(self.path("in.tif"), extra=("-compress", "lzw"))
        for pages in (1, 2):
            with self.subTest(pages=pages):
                tool("tiffcp", *[self.path("in.tif")] * pages, self.path("pages.tif"))
                resolutions = []
                for page in range(pages):
                    resolutions += ["-IFD%d:XResolution=4294967295" % page, "-IFD%d:YResolution=300" % page,
                                    "-IFD%d:ResolutionUnit=inches" % page]
                tool("exiftool", "-q", "-q", "-overwrite_original", *resolutions, "-ExposureTime=5/0",
                     self.path("pages.tif"))
                self.assertEqual(rationals(self.path("pages.tif"), every_page=True)[("IFD0", 282)], [4294967295, 1])
                self.run_to("pages.tif", "out.tif")
                got = rationals(self.path("out.tif"), every_page=True)
                for page in range(pages):
                    self.assertEqual(got[("IFD%d" % page, 282)], [4294967295, 1])
                    self.assertEqual(got[("IFD%d" % page, 283)], [300, 1])
                self.assertEqual(got[("EXIF", 0x829A)], [0, 1])
                self.assertEqual({k: v for k, v in got.items() if 0 in v[1::2]}, {})

    def test_interoperability_directory_and_resolution_are_kept(self):
        cli.photo(self.path("in.jpg"))
        cli.photo(self.path("in.tif"), extra=("-compress", "lzw"))
        for source in ("in.jpg", "in.tif"):
            tool("exiftool", "-q", "-q", "-overwrite_original", "-InteropIndex=R98", "-InteropVersion=0100",
                 "-IFD0:XResolution=300", "-IFD0:YResolution=300", "-IFD0:ResolutionUnit=inches",
                 "-ExifVersion=0230", self.path(source))
        tags = ("-InteropIFD:all", "-IFD0:XResolution", "-IFD0:ResolutionUnit", "-ExifIFD:ExifVersion")
        wanted = exif_values(self.path("in.jpg"), *tags)
        self.assertEqual(len(wanted), 5)
        for source in ("in.jpg", "in.tif"):
            for target in OUTPUTS:
                with self.subTest(source=source, target=target):
                    self.run_to(source, target)
                    self.assertEqual(exif_values(self.path(target), *tags), wanted)

    def test_photoshop_resources_are_kept_without_iptc_and_thumbnail(self):
        resolution = struct.pack(">IHHIHH", 300 << 16, 1, 1, 300 << 16, 1, 1)
        block = resource(1005, resolution) + resource(1028, iptc(105, b"Headline")) + \
            resource(1036, b"\xff\xd8 thumb") + resource(1057, struct.pack(">IBB", 1, 1, 0) + b"\0" * 4)
        self.jpeg_with("in.jpg", [(0xED, b"Photoshop 3.0\0" + block)])
        tiff_maker.write(self.path("in.tif"), tags=[(33723, tiff_maker.UNDEFINED, iptc(105, b"Headline")),
                                                    (34377, tiff_maker.BYTE, block)])
        tags = ("-Photoshop:XResolution", "-Photoshop:HasRealMergedData", "-IPTC:Headline")
        wanted = exif_values(self.path("in.jpg"), *tags)
        del wanted["ExifTool:Warning"]  # exiftool's about the made-up thumbnail, which is not carried
        self.assertEqual(len(wanted), 3)
        for source in ("in.jpg", "in.tif"):
            for target in ("out.jpg", "out.tif"):
                with self.subTest(source=source, target=target):
                    self.run_to(source, target)
                    self.assertEqual(exif_values(self.path(target), *tags), wanted)
                    self.assertEqual(exif_values(self.path(target), "-PhotoshopThumbnail"), {})
        self.run_to("in.jpg", "out.png", "the Photoshop image resources other than IPTC are left out: PNG has no place")
        self.assertEqual(exif_values(self.path("out.png"), "-IPTC:Headline"), {"IPTC:Headline": "Headline"})

    def test_xmp_exiv2_cannot_parse_and_extended_xmp(self):
        packet = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                  b"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                  b"xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>An &unknown; entity</dc:title>"
                  b"</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
        extension = b"http://ns.adobe.com/xmp/extension/\0" + b"0123456789ABCDEF" * 2 + struct.pack(">II", 9, 0) + \
            b"<x>ext</x>"
        self.jpeg_with("in.jpg", [(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + packet), (0xE1, extension)])
        for target in OUTPUTS:
            with self.subTest(target=target):
                notice = "the extended XMP (1 segment) is left out: only a JPEG holds it"
                err = self.run_to("in.jpg", target, *(() if target == "out.jpg" else (notice,)))
                self.assertNotIn("the XMP is left out", err)
                self.assertEqual(xmp_packet(self.path(target)), packet)
        self.assertEqual(jpeg_segments(self.path("out.jpg"), 0xE1).count(extension), 1)

    def test_iptc_times_keep_the_zone_they_were_written_with(self):
        records = iptc(60, b"101530") + iptc(35, b"081500+0200") + iptc(105, b"Headline")
        self.jpeg_with("in.jpg", [(0xED, photoshop(1028, records))])
        tiff_maker.write(self.path("in.tif"), tags=[(33723, tiff_maker.UNDEFINED, records)])
        # IPTC only among a TIFF's Photoshop resources, where exiv2 looks too
        tiff_maker.write(self.path("resources.tif"), tags=[(34377, tiff_maker.BYTE, resource(1028, records))])
        wanted = {"IPTC:TimeCreated": "10:15:30", "IPTC:ReleaseTime": "08:15:00+02:00", "IPTC:Headline": "Headline"}
        for source in ("in.jpg", "in.tif", "resources.tif"):
            for target in OUTPUTS:
                with self.subTest(source=source, target=target):
                    self.run_to(source, target)
                    self.assertEqual(exif_values(self.path(target), "-IPTC:all"), wanted)

    def test_geotiff_tags_are_named(self):
        tiff_maker.write(self.path("geo.tif"), tags=[(33550, tiff_maker.UNDEFINED, bytes(24)),
                                                     (34735, tiff_maker.SHORT, [1, 1, 0, 0])])
        self.run_to("geo.tif", "out.tif", "the tags GeoTIFF ModelPixelScaleTag, GeoTIFF GeoKeyDirectoryTag are left out")


if __name__ == "__main__":
    cli.main()
