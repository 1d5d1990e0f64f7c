"""Large PNG outputs are compressed on several threads into one zlib stream:
it must inflate whole with its checksum, give the same pixels as a lossless
TIFF of the same run, and be the same bytes on one processor as on all."""
import os
import struct
import subprocess
import zlib

import cli_support as cli


def image_data(path):
    """(width, height, the IDAT chunks' bytes joined), each chunk's CRC checked."""
    data = cli.content(path)
    at, width, height, idat = 8, 0, 0, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, kind
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    return width, height, idat


class PngOutput(cli.CliTest):
    def test_a_large_png_is_one_valid_stream_whatever_the_processors(self):
        # Large enough to be cut into several bands of rows: 1800 x 1200 RGB is 6.5 MB.
        cli.photo(self.path("in.png"), size="1800x1200")
        outputs = {}
        for name, cpus in (("one.png", {min(os.sched_getaffinity(0))}), ("all.png", os.sched_getaffinity(0))):
            result = subprocess.run([cli.QUENTA, self.path("in.png"), "-o", self.path(name)], capture_output=True,
                                    text=True, timeout=cli.TIMEOUT, preexec_fn=lambda c=cpus: os.sched_setaffinity(0, c))
            self.assertEqual(result.returncode, 0, result.stderr)
            outputs[name] = cli.content(self.path(name))
        self.assertEqual(outputs["one.png"], outputs["all.png"])
        width, height, idat = image_data(self.path("all.png"))
        self.assertEqual(len(zlib.decompress(idat)), height * (1 + width * 3))  # zlib checks the Adler-32 sum
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("same.tif")])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.raw(self.path("all.png")), cli.raw(self.path("same.tif")))

    def test_every_level_gives_the_same_pixels(self):
        cli.photo(self.path("in.png"), size="1800x1200")
        pixels = set()
        for level in ("0", "1", "6", "9"):
            status, _, err = cli.run([self.path("in.png"), "--png-compression", level, "-o", self.path(level + ".png")])
            self.assertEqual(status, 0, err)
            zlib.decompress(image_data(self.path(level + ".png"))[2])
            pixels.add(cli.raw(self.path(level + ".png")))
        self.assertEqual(len(pixels), 1)


if __name__ == "__main__":
    cli.main()
