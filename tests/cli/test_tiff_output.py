"""TIFF on several threads: the strips and rows of tiles of an input are decoded by helpers, and
the strips and tiles of an output compressed by helpers and written in order,
so the file must be the same bytes on one processor as on all, in every
compression and layout, and hold the same pixels as a PNG of the same run."""
import os
import struct
import subprocess

import cli_support as cli

ONE = {min(os.sched_getaffinity(0))}
ALL = os.sched_getaffinity(0)


class TiffOutput(cli.CliTest):
    def run_on(self, cpus, source, target):
        result = subprocess.run([cli.QUENTA, source, "-o", target], capture_output=True, text=True,
                                timeout=cli.TIMEOUT, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        self.assertEqual(result.returncode, 0, result.stderr)
        return cli.content(target)

    def test_the_same_bytes_on_one_processor_as_on_all(self):
        cli.photo(self.path("in.png"), size="640x400")
        strips = ("-define", "tiff:rows-per-strip=7")  # the input in many strips too, decoded on the helpers
        cases = (
            ("lzw", ("-compress", "lzw") + strips),  # written a few rows a strip: a hundred strips
            ("deflate", ("-compress", "zip") + strips),
            ("packbits", ("-compress", "rle") + strips),
            ("none", ("-compress", "none")),
            ("lzw-tiles", ("-compress", "lzw", "-define", "tiff:tile-geometry=64x48")),  # edge tiles padded
            ("deflate-tiles", ("-compress", "zip", "-define", "tiff:tile-geometry=128x128")),
            ("grey-alpha", ("-colorspace", "gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
                            "+channel", "-compress", "lzw") + strips),
            ("pages", ("(", "+clone", "-flop", ")", "-compress", "lzw") + strips),  # every page on the helpers
        )
        for name, options in cases:
            with self.subTest(case=name):
                source = self.path(name + ".tif")
                cli.magick(self.path("in.png"), *options, source)
                one = self.run_on(ONE, source, self.path(name + ".one.tif"))
                every = self.run_on(ALL, source, self.path(name + ".all.tif"))
                self.assertEqual(one, every)
                self.run_on(ALL, source, self.path(name + ".png"))
                layout = "rgba" if name == "grey-alpha" else "rgb"
                first = self.path(name + ".all.tif") + "[0]"  # a PNG holds the first page
                self.assertEqual(cli.raw(first, layout), cli.raw(self.path(name + ".png"), layout))

    def test_inks_are_converted_alike_on_one_processor_and_on_all(self):
        # 4096 pixels wide: bands of 256 rows, so three bands, the last one short.
        cli.photo(self.path("wide.png"), size="4096x700")
        for depth in ("8", "16"):
            with self.subTest(depth=depth):
                source = self.path("cmyk%s.tif" % depth)
                cli.magick(self.path("wide.png"), "-colorspace", "cmyk", "-depth", depth, "-compress", "lzw", source)
                one = self.run_on(ONE, source, self.path("cmyk%s.one.tif" % depth))
                every = self.run_on(ALL, source, self.path("cmyk%s.all.tif" % depth))
                self.assertEqual(one, every)

    def test_a_damaged_strip_or_tile_is_named_alike_on_one_processor_and_on_all(self):
        cli.photo(self.path("in.png"), size="640x400")
        cases = (  # name, how the input is stored, the tag of its data's offsets, how the line names the place
            ("strips", ("-define", "tiff:rows-per-strip=7"), 273, ""),  # StripOffsets
            # TileOffsets: rows of tiles on the helpers; 10 x 9 tiles, the middle one (45) in row 5, column 6.
            ("tiles", ("-define", "tiff:tile-geometry=64x48"), 324, "the tile in row 5, column 6 of 9 x 10: "),
        )
        for name, layout, offsets, place in cases:
            with self.subTest(case=name):
                source = self.path(name + ".tif")
                cli.magick(self.path("in.png"), "-compress", "lzw", *layout, source)
                data = bytearray(cli.content(source))
                self.assertEqual(data[:2], b"II")
                ifd, = struct.unpack("<I", data[4:8])
                entries = [struct.unpack("<HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
                           for i in range(struct.unpack("<H", data[ifd:ifd + 2])[0])]
                _, _, count, at = next(e for e in entries if e[0] == offsets)
                middle, = struct.unpack("<I", data[at + 4 * (count // 2):at + 4 * (count // 2) + 4])
                data[middle + 5:middle + 15] = b"\xff" * 10  # codes an LZW table cannot have yet
                bad = self.path(name + ".bad.tif")
                with open(bad, "wb") as f:
                    f.write(data)
                lines = set()
                for cpus in (ONE, ALL):
                    result = subprocess.run([cli.QUENTA, bad, "-o", self.path("out.png")], capture_output=True,
                                            text=True, timeout=cli.TIMEOUT,
                                            preexec_fn=lambda c=cpus: os.sched_setaffinity(0, c))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines.add(result.stderr)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("damaged (" + place, lines.pop())
                self.assertFalse(os.path.exists(self.path("out.png")))

if __name__ == "__main__":
    cli.main()
