"""Metadata written while the pixels are: the chunks and segments of each
output are read back byte by byte, so what they hold is checked exactly
(EXIF in PNG's eXIf, a profile's name, a comment with no trailing zero, PNG
text as it came, the PNG chunks carried or named), and exiftool checks that
readers still find every item."""
import json
import struct
import subprocess
import zlib

import cli_support as cli

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_chunks(path):
    """[(type, body)] of a PNG, each chunk's CRC checked."""
    data = cli.content(path)
    assert data[:8] == PNG_SIGNATURE
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0], kind
        chunks.append((kind, body))
        at += 12 + length
    return chunks


def jpeg_segments(path):
    """[(marker, payload)] of a JPEG up to its first scan."""
    data = cli.content(path)
    at, segments = 2, []
    while data[at + 1] != 0xDA:
        length, = struct.unpack(">H", data[at + 2:at + 4])
        segments.append((data[at + 1], data[at + 4:at + 2 + length]))
        at += 2 + length
    return segments


def write_png(path, chunks, width=16, height=8):
    """An RGB PNG with `chunks` between its header and its pixels."""
    rows = b"".join(b"\0" + bytes((x * 7 + y * 13) % 256 for x in range(width * 3)) for y in range(height))
    header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    with open(path, "wb") as f:
        f.write(PNG_SIGNATURE + header + b"".join(png_chunk(k, b) for k, b in chunks) +
                png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def exiftool(path, *tags):
    found, = json.loads(subprocess.run(["exiftool", "-j", *tags, str(path)], check=True, capture_output=True,
                                       text=True, timeout=cli.TIMEOUT).stdout)
    return found


def srgb_profile():
    """A sound ICC profile: ghostscript's sRGB, which the suite's set-up installs."""
    return cli.content("/usr/share/color/icc/ghostscript/srgb.icc")


class WrittenMetadata(cli.CliTest):
    def camera_jpeg(self):
        """A JPEG with EXIF, IPTC, XMP and a comment, as exiftool writes them."""
        cli.photo(self.path("plain.jpg"))
        cli.with_exif(self.path("plain.jpg"), self.path("cam.jpg"))
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-IPTC:Headline=Head", "-XMP-dc:Title=Tit",
                        "-Comment=A comment", self.path("cam.jpg")], check=True, timeout=cli.TIMEOUT)
        return self.path("cam.jpg")

    def test_every_output_says_what_made_it_and_with_which_settings(self):
        version = subprocess.run([cli.QUENTA, "--version"], capture_output=True, text=True).stdout.strip()
        self.assertRegex(version, r"^quenta \d")
        cli.photo(self.path("plain.png"))
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-EXIF:Software=OldEditor", self.camera_jpeg()],
                       check=True, timeout=cli.TIMEOUT)
        cases = [  # input, output, settings, the parameters its history says
            ("plain.png", "a.png", ["--strength", "60"], "--strength 60"),  # no metadata at all: a new packet
            ("cam.jpg", "b.jpg", ["--keep-colour"], "--strength 100 --keep-colour --quality 92"),  # Software replaced
            ("cam.jpg", "c.tif", [], "--strength 100"),
        ]
        for source, output, settings, parameters in cases:
            with self.subTest(output=output):
                status, _, err = cli.run([self.path(source), "-o", self.path(output)] + settings)
                self.assertEqual(status, 0, err)
                found = exiftool(self.path(output), "-Software", "-XMP-xmpMM:HistoryAction",
                                 "-XMP-xmpMM:HistorySoftwareAgent", "-XMP-xmpMM:HistoryParameters")
                self.assertEqual((found.get("Software"), found.get("HistoryAction"), found.get("HistorySoftwareAgent"),
                                  found.get("HistoryParameters")), (version, "filtered", version, parameters))
        # A run on an output adds its entry after the first run's.
        status, _, err = cli.run([self.path("b.jpg"), "-o", self.path("d.jpg"), "--strength", "50"])
        self.assertEqual(status, 0, err)
        found = exiftool(self.path("d.jpg"), "-XMP-xmpMM:HistoryParameters")
        self.assertEqual(found.get("HistoryParameters"),
                         ["--strength 100 --keep-colour --quality 92", "--strength 50 --quality 92"])

    def test_png_keeps_exif_in_its_own_chunk_and_every_item_readable(self):
        status, _, err = cli.run([self.camera_jpeg(), "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        chunks = png_chunks(self.path("out.png"))
        exif = [body for kind, body in chunks if kind == b"eXIf"]
        self.assertEqual(len(exif), 1)
        self.assertTrue(exif[0].startswith(b"II*\0"), exif[0][:8])  # a TIFF structure, no "Exif" header
        keys = [body.split(b"\0")[0] for kind, body in chunks if kind in (b"tEXt", b"zTXt", b"iTXt")]
        self.assertNotIn(b"Raw profile type exif", keys)
        self.assertLess(max(i for i, (k, _) in enumerate(chunks) if k != b"IDAT" and k != b"IEND"),
                        min(i for i, (k, _) in enumerate(chunks) if k == b"IDAT"))  # all before the pixels
        found = exiftool(self.path("out.png"), "-EXIF:Make", "-IPTC:Headline", "-XMP-dc:Title", "-PNG:Description")
        self.assertEqual((found.get("Make"), found.get("Headline"), found.get("Title"), found.get("Description")),
                         ("QuentaCam", "Head", "Tit", "A comment"))
        # And back from the PNG into a JPEG: our own reader finds the eXIf chunk.
        status, _, err = cli.run([self.path("out.png"), "-o", self.path("again.jpg")])
        self.assertEqual(status, 0, err)
        self.assertEqual(exiftool(self.path("again.jpg"), "-EXIF:Make").get("Make"), "QuentaCam")

    def test_jpeg_keeps_the_comment_whole_and_the_input_s_own_xmp(self):
        source = self.camera_jpeg()
        status, _, err = cli.run([source, "-o", self.path("out.jpg")])
        self.assertEqual(status, 0, err)
        xmp_id = b"http://ns.adobe.com/xap/1.0/\0"

        def parts(path):
            segments = jpeg_segments(path)
            return ([p for m, p in segments if m == 0xFE], [p for m, p in segments if m == 0xE1 and p.startswith(xmp_id)],
                    [m for m, _ in segments])

        comments, xmp, markers = parts(self.path("out.jpg"))
        self.assertEqual(comments, [b"A comment"])  # no terminating zero
        # The packet as the input had it, not re-encoded: only the output's history entry is put in.
        self.assertEqual(len(xmp), 1)
        self.assertNotEqual(cli.without_history(xmp[0]), xmp[0])  # the entry is there
        self.assertEqual([cli.without_history(xmp[0])], parts(source)[1])
        # EXIF first after JFIF, then XMP, then the Photoshop resources, as exiv2 writes them.
        self.assertEqual(markers[:4], [0xE0, 0xE1, 0xE1, 0xED])
        found = exiftool(self.path("out.jpg"), "-EXIF:Artist", "-IPTC:Headline")
        self.assertEqual((found.get("Artist"), found.get("Headline")), ("Test Artist", "Head"))

    def test_png_chunks_carried_or_named(self):
        profile = srgb_profile()
        write_png(self.path("in.png"), [
            (b"iCCP", b"Camera RGB\0\0" + zlib.compress(profile)),
            (b"sBIT", bytes((5, 6, 5))),
            (b"bKGD", struct.pack(">HHH", 10, 20, 30)),
            (b"pHYs", struct.pack(">IIB", 2, 3, 0)),  # no unit: the pixels' aspect only
            (b"tIME", struct.pack(">HBBBBB", 2020, 5, 6, 7, 8, 9)),
            (b"sPLT", b"few\0\x08" + bytes((1, 2, 3, 255)) + struct.pack(">H", 5)),
            (b"tEXt", b"Author\0Jos\xe9 M\xfcller"),  # Latin-1
            (b"iTXt", b"Title\0\0\0de\0Titel\0Sch\xc3\xb6n"),  # a language and a translated keyword
        ])
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        chunks = dict(png_chunks(self.path("out.png")))
        self.assertEqual(chunks[b"iCCP"].split(b"\0")[0], b"Camera RGB")
        self.assertEqual(zlib.decompress(chunks[b"iCCP"].split(b"\0", 1)[1][1:]), profile)
        self.assertEqual(chunks[b"bKGD"], struct.pack(">HHH", 10, 20, 30))
        self.assertEqual(chunks[b"pHYs"], struct.pack(">IIB", 2, 3, 0))
        self.assertEqual(chunks[b"tIME"], struct.pack(">HBBBBB", 2020, 5, 6, 7, 8, 9))
        self.assertEqual(chunks[b"tEXt"], b"Author\0Jos\xe9 M\xfcller")
        self.assertEqual(chunks[b"iTXt"], b"Title\0\0\0de\0Titel\0Sch\xc3\xb6n")
        for left_out in (b"sBIT", b"sPLT"):
            self.assertNotIn(left_out, chunks)
        self.assertIn("the sBIT chunk is left out", err)
        self.assertIn("the sPLT chunk is left out", err)
        # A JPEG has a place for none of the PNG's own chunks but the aspect ratio (JFIF's): one line names them.
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.jpg")])
        self.assertEqual(status, 0, err)
        self.assertIn("the PNG text (2 chunks), background colour (bKGD) and time (tIME) "
                      "are left out: JPEG has no place for them", err)

    def test_a_palette_background_becomes_its_colour(self):
        palette = bytes((0, 0, 0, 200, 100, 50))
        rows = b"".join(b"\0" + bytes(x % 2 for x in range(8)) for _ in range(4))
        header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 4, 8, 3, 0, 0, 0))
        with open(self.path("in.png"), "wb") as f:
            f.write(PNG_SIGNATURE + header + png_chunk(b"PLTE", palette) + png_chunk(b"bKGD", b"\x01") +
                    png_chunk(b"hIST", struct.pack(">HH", 16, 16)) + png_chunk(b"IDAT", zlib.compress(rows)) +
                    png_chunk(b"IEND", b""))
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        chunks = dict(png_chunks(self.path("out.png")))
        self.assertEqual(chunks[b"bKGD"], struct.pack(">HHH", 200, 100, 50))
        self.assertNotIn(b"hIST", chunks)
        self.assertIn("the hIST chunk is left out", err)


if __name__ == "__main__":
    cli.main()
