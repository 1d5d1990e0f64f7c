"""TIFF outputs compressed on several threads: the strips and tiles of a page
are compressed by helpers and written in order, so the file must be the same
bytes on one processor as on all, in every compression and layout, and hold the
same pixels as a PNG of the same run."""
import os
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
        cases = (
            ("lzw", ("-compress", "lzw")),  # a few rows a strip: a hundred strips
            ("deflate", ("-compress", "zip")),
            ("none", ("-compress", "none")),
            ("lzw-tiles", ("-compress", "lzw", "-define", "tiff:tile-geometry=64x48")),  # edge tiles padded
            ("deflate-tiles", ("-compress", "zip", "-define", "tiff:tile-geometry=128x128")),
            ("grey-alpha", ("-colorspace", "gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
                            "+channel", "-compress", "lzw")),
            ("pages", ("(", "+clone", "-flop", ")", "-compress", "lzw")),  # every page on the helpers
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


if __name__ == "__main__":
    cli.main()
