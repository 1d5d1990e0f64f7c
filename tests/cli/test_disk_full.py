"""A disk that fills while an output is written, during the pixels or only
when the metadata is put back: one line saying the disk is full (or the size
limit reached), exit 75 (not done: run again), and nothing left behind. Against a tiny tmpfs (when
this process may mount one) and against RLIMIT_FSIZE, which stops a write at
an exact size, so the fill can be placed between the pixels and the metadata."""
import os
import subprocess

import cli_support as cli

OUTPUTS = ("out.png", "out.jpg", "out.tif")


def xmp_segment(size):
    """An APP1 XMP segment of about `size` bytes: metadata big enough to tip a nearly full disk."""
    filler = "x" * size
    packet = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              '<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:source>%s</dc:source>'
              '</rdf:Description></rdf:RDF></x:xmpmeta>' % filler).encode()
    body = b"http://ns.adobe.com/xap/1.0/\0" + packet
    return b"\xff\xe1" + len(body + b"..").to_bytes(2, "big") + body


class DiskFull(cli.CliTest):
    def setUp(self):
        super().setUp()
        # Noise does not compress, so the pixels alone take a known, large share of the room.
        cli.magick("-size", "320x240", "xc:gray", "+noise", "Random", "-depth", "8", "-quality", "95",
                   self.path("bare.jpg"))
        jpeg = cli.content(self.path("bare.jpg"))
        with open(self.path("rich.jpg"), "wb") as f:
            f.write(jpeg[:2] + xmp_segment(48000) + jpeg[2:])
        os.mkdir(self.path("probe"))
        self.sizes = {}
        for name in OUTPUTS:  # how big each output is without and with its metadata
            sizes = []
            for source in ("bare.jpg", "rich.jpg"):
                status, _, err = cli.run([self.path(source), "-o", self.path("probe", name), "-q"])
                self.assertEqual(status, 0, err)
                sizes.append(os.path.getsize(self.path("probe", name)))
            self.assertGreater(sizes[1], sizes[0] + 40000, name)
            self.sizes[name] = sizes

    def check_refused(self, status, err, folder, words):
        self.assertEqual(status, cli.NOT_DONE, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(words, err)
        for codec_words in ("Write Error", "out of disk space?"):  # said once, in the system's words
            self.assertNotIn(codec_words, err)
        self.assertEqual(cli.listing(folder), [])

    def test_the_size_limit_during_the_pixels_and_during_the_metadata(self):
        os.mkdir(self.path("out"))
        for name in OUTPUTS:
            bare, rich = self.sizes[name]
            for stage, limit in (("pixels", bare // 2), ("metadata", (bare + rich) // 2)):
                with self.subTest(output=name, stage=stage):
                    status, _, err = cli.run([self.path("rich.jpg"), "-o", self.path("out", name)],
                                             preexec=cli.limit_file_size(limit))
                    self.check_refused(status, err, self.path("out"), "the file would exceed the size limit")

    def test_a_full_disk_during_the_pixels_and_during_the_metadata(self):
        mount = self.path("tiny")
        os.mkdir(mount)
        for name in OUTPUTS:
            bare, rich = self.sizes[name]
            for stage, room in (("pixels", bare // 2), ("metadata", (bare + rich) // 2)):
                with self.subTest(output=name, stage=stage):
                    room = room // 4096 * 4096
                    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % room, "tmpfs", mount],
                                          capture_output=True, text=True)
                    if made.returncode != 0:
                        self.skipTest("cannot mount a tmpfs here (%s): the size-limit test covers it"
                                      % made.stderr.strip())
                    try:
                        status, _, err = cli.run([self.path("rich.jpg"), "-o", os.path.join(mount, name)])
                        self.check_refused(status, err, mount, "the disk is full")
                    finally:
                        subprocess.run(["umount", mount], check=True)


if __name__ == "__main__":
    cli.main()
