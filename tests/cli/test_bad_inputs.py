"""A file that cannot be read gets one clear line naming it and the reason,
the rest of the batch goes on, and the exit status says something failed."""
import os

import cli_support as cli


def damaged(source, target, cut=None, flip=None):
    data = bytearray(cli.content(source))
    if flip is not None:
        data[flip] ^= 0xFF
    with open(target, "wb") as f:
        f.write(bytes(data[:cut] if cut is not None else data))


class BadInputs(cli.CliTest):
    def setUp(self):
        super().setUp()
        for kind in ("png", "jpg", "tif"):
            cli.photo(self.path("good." + kind), size="200x150", extra=("-compress", "lzw") if kind == "tif" else ())
        os.mkdir(self.path("folder.png"))
        open(self.path("empty.png"), "w").close()
        with open(self.path("notes.jpg"), "w") as f:
            f.write("not a picture\n")
        cli.magick("-size", "8x8", "xc:red", self.path("anim.gif"))
        size = os.path.getsize(self.path("good.png"))
        damaged(self.path("good.png"), self.path("cut.png"), cut=size // 2)
        damaged(self.path("good.png"), self.path("crc.png"), flip=size // 2)  # inside the image data
        damaged(self.path("good.jpg"), self.path("cut.jpg"), cut=os.path.getsize(self.path("good.jpg")) // 2)
        damaged(self.path("good.tif"), self.path("cut.tif"), cut=os.path.getsize(self.path("good.tif")) // 2)

    def test_each_bad_file_gets_one_line_and_the_rest_go_on(self):
        # (file, words the line must hold)
        cases = [
            ("missing.png", "No such file or directory"),
            ("folder.png", "is a folder"),
            ("empty.png", "is empty"),
            ("notes.jpg", "is not a PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL file"),
            ("anim.gif", "is not a PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL file"),       # a real picture of a kind we do not take
            ("cut.png", "not a readable PNG file: truncated"),
            ("crc.png", "not a readable PNG file: damaged"),
            ("cut.jpg", "not a readable JPEG file: truncated"),
            ("cut.tif", "not a readable TIFF file: truncated"),
        ]
        names = [name for name, _ in cases]
        status, _, err = cli.run([self.path(n) for n in ["good.png"] + names + ["good.jpg"]])
        self.assertEqual(status, cli.NOT_DONE, err)  # missing.png may come back: not done wins over the damaged ones
        lines = err.splitlines()
        for name, words in cases:
            with self.subTest(name=name):
                mine = [line for line in lines if self.path(name) in line]
                self.assertEqual(len(mine), 1, err)
                self.assertIn(words, mine[0])
                self.assertTrue(mine[0].startswith("quenta: "), mine[0])
        self.assertIn("%d of %d files failed" % (len(cases), len(cases) + 2), err)
        for made in ("good.enhanced.png", "good.enhanced.jpg"):
            self.assertTrue(os.path.exists(self.path(made)), made)
        self.assertFalse([n for n in cli.listing(self.dir) if ".enhanced." in n and not n.startswith("good")])

    def test_every_bad_file_alone_says_whether_to_retry(self):
        for name, expected in (("missing.png", cli.NOT_DONE),  # it may be restored: a retry may do it
                               ("cut.png", cli.REFUSED), ("notes.jpg", cli.REFUSED)):
            with self.subTest(name=name):
                status, _, err = cli.run([self.path(name)])
                self.assertEqual(status, expected, err)
                self.assertEqual(len(err.splitlines()), 1, err)

    def test_a_plug_in_that_cannot_load_is_named(self):
        cases = [
            (self.path("none.so"), "cannot load the plug-in"),
            (self.path("good.png"), "cannot load the plug-in"),  # not a library
            ("/lib/x86_64-linux-gnu/libz.so.1", "no plug-in"),   # a library, but not ours
        ]
        for plugin, words in cases:
            if not os.path.exists(plugin) and plugin.startswith("/lib"):
                continue
            with self.subTest(plugin=plugin):
                status, _, err = cli.run(["--plugin", plugin, self.path("good.png")])
                self.assertEqual(status, cli.NOT_DONE, err)
                self.assertIn(words, err)
                self.assertFalse(os.path.exists(self.path("good.enhanced.png")))


if __name__ == "__main__":
    cli.main()
