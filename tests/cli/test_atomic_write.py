"""Outputs appear complete or not at all: a write that fails part-way (here the
file size limit, which stops a write even for root) leaves neither the output
nor its temporary behind, and an older output of the same name survives."""
import os
import resource
import signal

import cli_support as cli


def limit_file_size(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails with EFBIG instead of killing
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class AtomicWrite(cli.CliTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("in"))
        os.mkdir(self.path("out"))
        # Noise does not compress: the outputs are far beyond the limit below.
        cli.magick("-size", "400x300", "xc:gray", "+noise", "Random", "-depth", "8", self.path("in", "big.png"))
        self.limit = os.path.getsize(self.path("in", "big.png")) // 4

    def test_a_write_that_fails_leaves_nothing(self):
        for name in ("big.png", "big.jpg", "big.tif"):
            with self.subTest(output=name):
                status, _, err = cli.run([self.path("in", "big.png"), "-o", self.path("out", name), "--quality", "100"],
                                         preexec=limit_file_size(self.limit))
                self.assertEqual(status, 1, err)
                self.assertIn("big", err)
                self.assertEqual(cli.listing(self.path("out")), [])

    def test_a_failed_write_keeps_the_older_output(self):
        target = self.path("out", "big.png")
        cli.photo(target, size="20x10")
        older = cli.content(target)
        status, _, err = cli.run([self.path("in", "big.png"), "-o", target], preexec=limit_file_size(self.limit))
        self.assertEqual(status, 1, err)
        self.assertEqual(cli.content(target), older)
        self.assertEqual(cli.listing(self.path("out")), ["big.png"])

    def test_a_missing_folder_is_named(self):
        status, _, err = cli.run([self.path("in", "big.png"), "-o", self.path("nowhere", "x.png")])
        self.assertEqual(status, 1, err)
        self.assertIn(self.path("nowhere"), err)
        self.assertIn("No such file or directory", err)
        self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_a_complete_write_leaves_only_the_output_with_usual_permissions(self):
        old = os.umask(0o022)
        try:
            status, _, err = cli.run([self.path("in", "big.png"), "-o", self.path("out")])
        finally:
            os.umask(old)
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.listing(self.path("out")), ["big.png"])
        self.assertEqual(os.stat(self.path("out", "big.png")).st_mode & 0o777, 0o644)


if __name__ == "__main__":
    cli.main()
