"""Hostile and damaged inputs (made by hostile_files.py) are refused quickly,
each with one line that names the file and says why, under an address-space
limit far below what their headers declare: a bomb must meet the size check,
never the out-of-memory path. Nothing is written for them; valid pictures
that compress extremely well still pass."""
import os
import resource
import subprocess
import time

import cli_support as cli
import hostile_files

# Well above what the command needs for a small picture, far below any bomb.
ADDRESS_SPACE = 300 * 1000 * 1000
# Each refusal comes from a header or from the first rows that fail: far under this even on a loaded machine
# (the bombs took 20 to 40 s before they were refused early).
SECONDS_EACH = 10


# glibc reserves 64 MB of address space for each thread's malloc arena, and
# RLIMIT_AS counts reservations: with the engine's and the writers' threads
# racing for arenas, a picture well inside the limit could fail now and then.
# Two arenas keep the limit about the memory the data needs.
LIMITED_ENV = {"MALLOC_ARENA_MAX": "2"}


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def limit_works():
    """Sanitizer builds reserve terabytes of shadow memory and cannot run under the limit."""
    try:
        return subprocess.run([cli.QUENTA, "--version"], capture_output=True, timeout=30,
                              preexec_fn=limit_address_space, env=dict(os.environ, **LIMITED_ENV)).returncode == 0
    except OSError:
        return False


# (file, words its line must hold, why the case is here)
CASES = [
    ("bomb.png", "declares 37800 x 37800 pixels", "a 69-byte header over the pixel limit"),
    ("bomb.jpg", "declares 65500 x 65500 pixels", "a baseline grey JPEG header over the limit"),
    ("bomb-progressive.jpg", "declares 65500 x 65500 pixels", "progressive: the decoder would buffer it all"),
    ("bomb.tif", "declares 32768 x 32768 pixels", "a TIFF header over the limit"),
    ("starved.png", "truncated (its declared size needs", "under the limit, but Deflate cannot fill it"),
    ("starved.jpg", "truncated (its declared size needs", "under the limit, too few bytes for its blocks"),
    ("starved-progressive.jpg", "truncated (its declared size needs", "the same, progressive"),
    ("starved.tif", "truncated (its declared size needs", "LZW strips far too small for the picture"),
    ("starved-one-strip.tif", "truncated (its declared size needs", "the same in a single strip"),
    ("huge-tile.tif", "damaged (tiles of 30000 x 30000 for a picture of 64 x 64)", "a tile far larger than its picture"),
    ("strip-past-end.tif", "lies past the end of the file", "a strip the file does not hold"),
    ("cut.tif", "truncated", "a TIFF cut at 60 %, its directory lost"),
    ("cut-jpeg-strip.tif", "truncated (Premature end of JPEG file)", "a JPEG strip that ends halfway"),
    ("cut-scan.jpg", "truncated (Premature end of JPEG file)", "a scan cut short"),
    ("cut-scan-eoi.jpg", "truncated (Corrupt JPEG data: premature end of data segment)",
     "a scan cut short that still ends with an end marker"),
    ("damaged-scan.jpg", "damaged (Corrupt JPEG data: premature end of data segment)",
     "a foreign marker in the middle of a scan: damage, not a cut"),
    ("float24.tif", "valid but of a kind not read here", "24-bit floating-point samples"),
    ("cut-arithmetic.jpg", "truncated (its declared size needs at least 140625 bytes",
     "arithmetic coding: a cut scan closed by an end marker"),
    ("many-scans.jpg", "valid but of a kind not read here (more than 500 scans", "a scan repeated 600 times"),
    ("lossless.jpg", "valid but of a kind not read here (Unsupported JPEG process", "lossless JPEG is not decoded"),
    ("shared-strips.tif", "truncated (its declared size needs at least 523636 bytes of data, the file holds 1511)",
     "375 strips sharing one stream count its bytes once"),
    ("shared-zstd-strips.tif", "truncated (its declared size needs at least 17578 bytes of data",
     "the same in ZSTD"),
    ("shared-lzma-tiles.tif", "truncated (its declared size needs at least 35344 bytes of data",
     "8836 LZMA tiles sharing one stream"),
    ("starved-g4.tif", "truncated (its declared size needs at least 3000 bytes", "fax takes a bit a row at least"),
    ("starved-g3.tif", "truncated (its declared size needs at least 3000 bytes", "the same for Group 3"),
    ("starved-jpeg.tif", "damaged (JPEGLib: Not a JPEG file", "576 MP of JPEG strip: fails at its first row"),
    ("starved-zstd.tif", "truncated (its declared size needs at least 17578 bytes", "ZSTD's densest coding"),
    ("starved-zstd-strips.tif", "truncated (its declared size needs at least 17581 bytes",
     "the same in two strips, which helpers would decode"),
    ("starved-lzma.tif", "truncated (its declared size needs at least 35156 bytes", "LZMA's densest coding"),
    ("starved-sgilog.tif", "truncated (its strips hold 64 bytes", "SGILog: libtiff's buffer for a whole strip"),
    ("starved-webp.tif", "truncated (its strips hold 64 bytes", "the same for WebP"),
    ("starved-jpeg-tile.tif", "truncated (its strips hold 64 bytes", "a JPEG tile the size of its picture"),
    ("starved-ojpeg.tif", "truncated (its strips hold 64 bytes", "old-style JPEG: the RGBA path's whole picture"),
    ("unknown-compression.tif", "valid but of a kind not read here (compression code 12345",
     "a compression no TIFF defines"),
    ("colormap-past-end.tif", "truncated (its ColorMap lies past the end of the file)",
     "a cut palette file is not a grey picture of its indices"),
    ("bomb.webp", "declares 30000 x 30000 pixels", "a VP8X canvas over the limit, read before the demuxer"),
    ("starved.webp", "truncated (its declared size needs at least 262144 bytes",
     "16383 x 16383 of lossy picture in 400 bytes: its macroblocks' modes alone need more"),
    ("cut.webp", "truncated (the file ends before its chunks do)", "a WebP cut at 60 %"),
    ("bomb.heic", "declares 30000 x 30000 pixels", "a HEIC's size box over the limit, before any decoding"),
    ("cut.heic", "truncated (its boxes run past the end of the file)", "a HEIC cut at 60 %"),
    ("bomb.jxl", "declares 30000 x 30000 pixels", "a JPEG XL size header over the limit"),
    ("starved.jxl", "truncated (the file ends before its picture does)",
     "256 megapixels declared and no frame: refused before its pixels are had"),
    ("cut.jxl", "truncated (the file ends before its picture does)", "a JPEG XL cut at 60 %"),
    ("damaged.jxl", "damaged (libjxl cannot decode it)", "libjxl's own lines about it stay off standard error"),
    ("fifo.png", "is a FIFO, not an image file", "would block for ever if opened"),
    ("socket.png", "is a socket, not an image file", "cannot be opened at all"),
    ("/dev/zero", "is a device, not an image file", "endless data"),
] + [("chunk-%s.png" % kind, "is not a readable PNG file", "a %s chunk that declares a gigabyte" % kind)
     for kind in ("tEXt", "zTXt", "iTXt", "sCAL", "pCAL", "sPLT", "iCCP")]


class HostileFiles(cli.CliTest):
    def setUp(self):
        super().setUp()
        hostile_files.make_all(self.dir)
        os.mkdir(self.path("out"))

    def run_limited(self, args):
        if not self.limited:
            return cli.run(args)
        return cli.run(args, preexec=limit_address_space, env=LIMITED_ENV)

    @classmethod
    def setUpClass(cls):
        cls.limited = limit_works()
        if not cls.limited:
            print("note: the command cannot run under RLIMIT_AS here (a sanitizer build?): running unlimited")

    def test_each_hostile_file_is_refused_with_its_reason(self):
        for name, words, why in CASES:
            with self.subTest(name=name, why=why):
                started = time.monotonic()
                status, _, err = self.run_limited([self.path(name), "-o", self.path("out", "x.png")])
                self.assertLess(time.monotonic() - started, SECONDS_EACH)
                self.assertEqual(status, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(self.path(name), err)
                self.assertIn(words, err)
                self.assertNotIn("out of memory", err)
                self.assertEqual(cli.listing(self.path("out")), [])

    def test_the_size_refusal_names_the_option_that_raises_it(self):
        cli.photo(self.path("photo.png"), size="300x200")
        status, _, err = cli.run([self.path("photo.png"), "--max-megapixels", "0.05", "-o", self.path("out")])
        self.assertEqual(status, 1, err)
        self.assertIn("declares 300 x 200 pixels (0.06 megapixels), more than the limit of 0.05 megapixels", err)
        self.assertIn("--max-megapixels raises it", err)
        status, _, err = cli.run([self.path("photo.png"), "-o", self.path("out")])
        self.assertEqual(status, 0, err)

    def test_a_batch_goes_on_past_every_hostile_file(self):
        cli.photo(self.path("good.png"))
        names = [name for name, _, _ in CASES]
        status, _, err = self.run_limited([self.path(n) for n in names + ["good.png"]] + ["-o", self.path("out")])
        self.assertEqual(status, 1, err)
        self.assertIn("%d of %d files failed" % (len(names), len(names) + 1), err)
        self.assertEqual(cli.listing(self.path("out")), ["good.png"])

    def test_valid_pictures_that_compress_extremely_well_pass(self):
        # Flat pictures come close to each format's densest coding: the data bounds must let them through.
        for name in ("flat.png", "flat.jpg", "flat.tif", "flat.webp"):
            with self.subTest(name=name):
                extra = ("-compress", "lzw") if name.endswith(".tif") else ()
                cli.magick("-size", "3000x2000", "xc:black", "-depth", "8", "-type", "TrueColor", *extra,
                           self.path(name))
                status, _, err = self.run_limited([self.path(name), "-o", self.path("out"), "-q"])
                self.assertEqual(status, 0, err)

    def test_valid_files_of_rare_kinds_are_read(self):
        cli.photo(self.path("photo.png"), size="90x60")
        # (file, how ImageMagick writes it, whether the pixels come back exactly at strength 0)
        kinds = (("big.tif", ("-define", "tiff:format=bigtiff"), True),
                 ("planes.tif", ("-interlace", "plane", "-compress", "lzw"), True),
                 ("planes-alpha.tif", ("-interlace", "plane", "-alpha", "set", "-channel", "A", "-evaluate", "set",
                                       "50%", "+channel"), True),
                 ("palette.tif", ("-type", "palette"), False), ("g4.tif", ("-monochrome", "-compress", "group4"), True),
                 ("cmyk16.tif", ("-colorspace", "cmyk", "-depth", "16"), False),
                 ("jpeg.tif", ("-compress", "jpeg"), False))
        for name, extra, exact in kinds:
            with self.subTest(name=name):
                target = "TIFF64:" + self.path(name) if name == "big.tif" else self.path(name)
                cli.magick(self.path("photo.png"), *extra, target)
                out = self.path("out", name + ".png")
                status, _, err = cli.run([self.path(name), "-o", out, "-q", "--strength", "0"])
                self.assertEqual(status, 0, err)
                self.assertEqual(cli.identify(out, "%wx%h"), "90x60")
                if exact:
                    self.assertEqual(cli.raw(out, "rgba"), cli.raw(self.path(name), "rgba"))
        hostile_files.write(self.dir, "wide.png", hostile_files.wide_png())
        status, _, err = cli.run([self.path("wide.png"), "-o", self.path("out", "wide.png"), "-q"])
        self.assertEqual(status, 0, err)

    def test_a_picture_its_output_cannot_hold_is_refused_before_any_work(self):
        hostile_files.write(self.dir, "wide.png", hostile_files.wide_png())
        status, _, err = self.run_limited([self.path("wide.png"), "-o", self.path("out", "wide.jpg")])
        self.assertEqual(status, 1, err)
        self.assertIn("is 1100000 x 2 pixels, more than the 65500 on a side that a JPEG output holds", err)
        # The before/after picture is twice as wide: refused before the file's own output is written.
        hostile_files.write(self.dir, "w40k.png", hostile_files.wide_png(40000))
        status, _, err = self.run_limited([self.path("w40k.png"), "-o", self.path("out", "w.png"),
                                           "--compare", self.path("out", "ba.jpg")])
        self.assertEqual(status, 1, err)
        self.assertIn("the before/after picture would be 80400 x 2 pixels, more than the 65500", err)
        self.assertEqual(cli.listing(self.path("out")), [])

    def test_out_of_memory_fails_that_file_only_and_says_what_it_needed(self):
        if not self.limited:
            self.skipTest("needs RLIMIT_AS")
        # 8000 x 5000 of black: a small file whose picture does not fit in the limit.
        cli.magick("-size", "8000x5000", "xc:black", "-depth", "8", self.path("huge.png"))
        cli.photo(self.path("good.png"))
        status, _, err = self.run_limited([self.path("huge.png"), self.path("good.png"), "-o", self.path("out")])
        self.assertEqual(status, cli.NOT_DONE, err)
        mine = [line for line in err.splitlines() if self.path("huge.png") in line]
        self.assertEqual(len(mine), 1, err)
        self.assertIn("out of memory", mine[0])
        self.assertIn("MB", mine[0])
        self.assertEqual(cli.listing(self.path("out")), ["good.png"])


if __name__ == "__main__":
    cli.main()
