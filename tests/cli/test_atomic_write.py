"""Outputs appear complete or not at all: a write that fails part-way (here the
file size limit, which stops a write even for root) leaves neither the output
nor its temporary behind, and an older output of the same name survives."""
import os
import subprocess

import cli_support as cli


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
                                         preexec=cli.limit_file_size(self.limit))
                self.assertEqual(status, 1, err)
                self.assertIn("big", err)
                self.assertEqual(cli.listing(self.path("out")), [])

    def test_a_failed_write_keeps_the_older_output(self):
        target = self.path("out", "big.png")
        cli.photo(target, size="20x10")
        older = cli.content(target)
        status, _, err = cli.run([self.path("in", "big.png"), "-o", target], preexec=cli.limit_file_size(self.limit))
        self.assertEqual(status, 1, err)
        self.assertEqual(cli.content(target), older)
        self.assertEqual(cli.listing(self.path("out")), ["big.png"])

    def test_a_missing_folder_is_named(self):
        status, _, err = cli.run([self.path("in", "big.png"), "-o", self.path("nowhere", "x.png")])
        self.assertEqual(status, 1, err)
        self.assertIn(self.path("nowhere"), err)
        self.assertIn("No such file or directory", err)
        self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_in_a_batch_into_a_folder_that_cannot_be_written_each_line_names_its_file(self):
        cli.photo(self.path("in", "a.png"))
        cli.photo(self.path("in", "b.png"))
        os.mkdir(self.path("locked"))
        os.chmod(self.path("locked"), 0o555)
        os.chmod(self.dir, 0o755)
        os.chmod(self.path("in"), 0o755)
        # Root writes anywhere: the command runs as nobody then.
        preexec = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None
        status, _, err = cli.run([self.path("in", "a.png"), self.path("in", "b.png"), "-o", self.path("locked") + "/",
                                  "-j", "2"], preexec=preexec)
        self.assertEqual(status, 1, err)
        lines = [line for line in err.splitlines() if "cannot create a file" in line]
        self.assertEqual(len(lines), 2, err)
        for name in ("a.png", "b.png"):
            self.assertEqual(len([line for line in lines if self.path("in", name) in line]), 1, err)

    def test_a_complete_write_leaves_only_the_output_with_usual_permissions(self):
        old = os.umask(0o022)
        try:
            status, _, err = cli.run([self.path("in", "big.png"), "-o", self.path("out")])
        finally:
            os.umask(old)
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.listing(self.path("out")), ["big.png"])
        self.assertEqual(os.stat(self.path("out", "big.png")).st_mode & 0o777, 0o644)


def boot_tag():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read()[:8]


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


class StaleTemporaries(cli.CliTest):
    """A temporary names its owner (boot, pid, start time): the next run writing
    the same output removes those whose owner is gone, and only those."""

    def test_only_temporaries_of_gone_owners_are_removed(self):
        cli.photo(self.path("in.png"))
        finished = subprocess.Popen(["true"])
        finished.wait()
        me = os.getpid()
        names = {
            # (name, kept?) and why
            ".out.png.quenta-%s-%d-%d-AAAAAA" % (boot_tag(), finished.pid, 1): False,   # its process has ended
            ".out.png.quenta-%s-%d-%d-BBBBBB" % (boot_tag(), me, start_time(me) + 1): False,  # pid reused by us
            ".out.png.quenta-0ldb00t0-%d-%d-CCCCCC" % (me, start_time(me)): False,   # from an earlier boot
            ".out.png.quenta-%s-%d-%d-DDDDDD" % (boot_tag(), me, start_time(me)): True,  # its owner still runs
            ".out.png.quenta-XXXXXX": True,                                          # no owner to tell: left alone
            ".other.png.quenta-%s-%d-%d-EEEEEE" % (boot_tag(), finished.pid, 1): True,  # another output's
        }
        for name in names:
            with open(self.path(name), "w") as f:
                f.write("partial")
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        left = cli.listing(self.dir)
        for name, kept in names.items():
            with self.subTest(name=name):
                self.assertEqual(name in left, kept)
        self.assertIn("out.png", left)

    def test_a_run_killed_while_writing_is_cleaned_up_by_the_next(self):
        # Noise compresses slowly, so the write lasts long enough to be caught.
        cli.magick("-size", "2400x1800", "xc:gray", "+noise", "Random", "-depth", "8", self.path("in.png"))
        process = subprocess.Popen([cli.QUENTA, self.path("in.png"), "-o", self.path("out.png"), "-q"],
                                   stderr=subprocess.DEVNULL)
        tag = None
        while process.poll() is None and tag is None:
            tag = next((n for n in os.listdir(self.dir) if n.startswith(".out.png.quenta-")), None)
        started = start_time(process.pid) if tag else None  # a killed child stays in /proc until waited for
        process.kill()
        process.wait()
        if tag is None:
            self.skipTest("the run ended before its temporary could be seen")
        self.assertTrue(tag.startswith(".out.png.quenta-%s-%d-%d-" % (boot_tag(), process.pid, started)), tag)
        self.assertIn(tag, cli.listing(self.dir))
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.png"), "-q"])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.listing(self.dir), ["in.png", "out.png"])


if __name__ == "__main__":
    cli.main()
