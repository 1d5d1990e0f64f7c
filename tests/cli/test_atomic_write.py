"""Outputs appear complete or not at all: a write that fails part-way (here the
file size limit, which stops a write even for root) leaves neither the output
nor its temporary behind, and an older output of the same name survives; a
run killed while writing leaves nothing, and writers of one output in other
containers do not get in each other's way."""
import os
import subprocess
import time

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
                self.assertEqual(status, cli.NOT_DONE, err)
                self.assertIn("big", err)
                self.assertEqual(cli.listing(self.path("out")), [])

    def test_a_failed_write_keeps_the_older_output(self):
        target = self.path("out", "big.png")
        cli.photo(target, size="20x10")
        older = cli.content(target)
        status, _, err = cli.run([self.path("in", "big.png"), "-o", target], preexec=cli.limit_file_size(self.limit))
        self.assertEqual(status, cli.NOT_DONE, err)
        self.assertEqual(cli.content(target), older)
        self.assertEqual(cli.listing(self.path("out")), ["big.png"])

    def test_a_missing_folder_is_named(self):
        status, _, err = cli.run([self.path("in", "big.png"), "-o", self.path("nowhere", "x.png")])
        self.assertEqual(status, cli.NOT_DONE, err)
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
        # Root writes anywhere: the command runs as nobody then, from a copy in a folder it can enter.
        as_nobody = os.geteuid() == 0
        preexec = (lambda: os.setuid(65534)) if as_nobody else None
        program = cli.copy_for_everyone(self) if as_nobody else None
        status, _, err = cli.run([self.path("in", "a.png"), self.path("in", "b.png"), "-o", self.path("locked") + "/",
                                  "-j", "2"], preexec=preexec, program=program)
        self.assertEqual(status, cli.NOT_DONE, err)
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


def in_another_pid_namespace():
    """The prefix that runs a command in a pid namespace of its own with its own /proc, as a
    container or another machine sees this one's processes: not at all. None where unavailable."""
    for prefix in (["unshare", "--pid", "--fork", "--mount-proc", "--map-root-user"],
                   ["unshare", "--pid", "--fork", "--mount-proc"]):
        try:
            if subprocess.run(prefix + ["true"], capture_output=True, timeout=30).returncode == 0:
                return prefix
        except OSError:
            return None
    return None


class SizeLimit(cli.CliTest):
    def test_a_size_limit_set_in_a_shell_fails_the_file_with_a_line(self):
        # The signal a write past `ulimit -f` raises is at its default in the shell: it must not kill the command.
        cli.magick("-size", "400x300", "xc:gray", "+noise", "Random", "-depth", "8", self.path("big.png"))
        os.mkdir(self.path("out"))
        for name in ("big.png", "big.jpg", "big.tif"):
            with self.subTest(output=name):
                target = self.path("out", name)
                result = subprocess.run(["sh", "-c", 'ulimit -f 16 && exec "$0" "$@"', cli.QUENTA, self.path("big.png"),
                                         "-o", target, "--quality", "100"],
                                        capture_output=True, text=True, timeout=cli.TIMEOUT)
                self.assertEqual(result.returncode, cli.NOT_DONE, result.stderr)
                self.assertIn("cannot write '%s'" % target, result.stderr)
                self.assertIn("the file would exceed the size limit", result.stderr)
                self.assertEqual(cli.listing(self.path("out")), [])


class Temporaries(cli.CliTest):
    """Nothing named exists while an output is written; a named temporary (a file system without
    unnamed files, or an earlier version's) is removed by the next writer of that output only when
    it is an hour old, whoever made it: pids and boot ids say nothing across containers and machines."""

    def test_only_old_temporaries_of_the_same_output_are_removed(self):
        cli.photo(self.path("in.png"))
        old = time.time() - 2 * 3600
        names = {
            # (name, hours old) -> kept?, and why
            (".out.png.quenta-AAAAAA", 2): False,                   # abandoned an hour ago and more
            (".out.png.quenta-0ldb00t0-1-1-BBBBBB", 2): False,      # an earlier version's, as old
            (".out.png.quenta-CCCCCC", 0): True,                    # fresh: its writer may be at work
            (".out.png.quenta-%s-1-1-DDDDDD" % "nboot", 0): True,   # fresh, with an owner no process here has
            (".other.png.quenta-EEEEEE", 2): True,                  # another output's
        }
        for name, hours in names:
            with open(self.path(name), "w") as f:
                f.write("partial")
            if hours:
                os.utime(self.path(name), (old, old))
        os.mkdir(self.path(".out.png.quenta-FFFFFF"))               # not a file: never removed
        os.utime(self.path(".out.png.quenta-FFFFFF"), (old, old))
        status, _, err = cli.run([self.path("in.png"), "-o", self.path("out.png")])
        self.assertEqual(status, 0, err)
        left = cli.listing(self.dir)
        for (name, _), kept in names.items():
            with self.subTest(name=name):
                self.assertEqual(name in left, kept)
        self.assertIn(".out.png.quenta-FFFFFF", left)
        self.assertIn("out.png", left)

    def noisy(self, name="in.png"):
        # Noise compresses slowly at level 9, so the write lasts long enough to be caught.
        cli.magick("-size", "2400x1800", "xc:gray", "+noise", "Random", "-depth", "8", self.path(name))

    def test_a_run_killed_while_writing_leaves_nothing(self):
        self.noisy()
        process = subprocess.Popen([cli.QUENTA, self.path("in.png"), "-o", self.path("out.png"), "-q",
                                    "--png-compression", "9"], stderr=subprocess.DEVNULL)
        writing = cli.wait_until_writing(process, self.dir, "in.png")
        seen = cli.listing(self.dir)
        process.kill()
        process.wait()
        if not writing:
            self.skipTest("the run ended before its output could be seen in progress")
        self.assertEqual(seen, ["in.png"])  # nothing named while it is written
        self.assertEqual(cli.listing(self.dir), ["in.png"])

    def test_a_second_writer_in_another_pid_namespace_leaves_the_first_alone(self):
        prefix = in_another_pid_namespace()
        if prefix is None:
            self.skipTest("unshare cannot make a pid namespace here")
        self.noisy()
        cli.photo(self.path("small.png"))
        first = subprocess.Popen([cli.QUENTA, self.path("in.png"), "-o", self.path("out.png"), "-q",
                                  "--png-compression", "9"], stderr=subprocess.PIPE, text=True)
        if not cli.wait_until_writing(first, self.dir, "in.png"):
            first.communicate()
            self.skipTest("the first run ended before its output could be seen in progress")
        second = subprocess.run(prefix + [cli.QUENTA, self.path("small.png"), "-o", self.path("out.png"), "-q"],
                                capture_output=True, text=True, timeout=cli.TIMEOUT)
        self.assertEqual(second.returncode, 0, second.stderr)
        _, err = first.communicate(timeout=cli.TIMEOUT)
        self.assertEqual(first.returncode, 0, err)
        self.assertEqual(cli.listing(self.dir), ["in.png", "out.png", "small.png"])
        self.assertEqual(cli.identify(self.path("out.png"), "%wx%h"), "2400x1800")  # the last to finish wins


if __name__ == "__main__":
    cli.main()
