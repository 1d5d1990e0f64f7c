"""Lines a user reads when something is missing or stops: a value left off an
option, a cancel event that cannot be made, a library the plug-in needs, the
batch bar's time left, and --help within 80 columns."""
import os
import pty
import re
import select
import shutil
import subprocess
import time

import cli_support as cli


class Messages(cli.CliTest):
    def test_an_option_without_its_value_says_what_it_takes(self):
        for args, line in ((["--strength"], "--strength takes a value after it (--strength PERCENT)"),
                           (["a.png", "-o"], "--output takes a value after it (--output PATH)"),
                           (["--shard"], "--shard takes a value after it (--shard K/N)")):
            with self.subTest(args=args):
                status, _, err = cli.run(args, cwd=self.dir)
                self.assertEqual(status, 2)
                self.assertEqual(err, "quenta: %s, and none was given\n" % line)

    def test_help_fits_80_columns(self):
        out = subprocess.run([cli.QUENTA, "--help"], capture_output=True, text=True, timeout=cli.TIMEOUT).stdout
        self.assertIn("--recursive", out)
        self.assertEqual([line for line in out.splitlines() if len(line) > 80], [])
        self.assertNotIn("Positionals:", out)

    def test_a_cancel_event_that_cannot_be_made_names_its_path_and_reason(self):
        # A mount namespace of its own, where /dev/shm is read-only, leaves the machine's alone.
        command = 'mount -t tmpfs -o ro,size=64k tmpfs /dev/shm && exec "$0" -o "$1"'
        result = subprocess.run(["unshare", "-m", "sh", "-c", command, cli.QUENTA, self.path("s.png")],
                                capture_output=True, text=True, timeout=cli.TIMEOUT)
        if "unshare" in result.stderr or "mount" in result.stderr:
            self.skipTest("cannot make a mount namespace here: " + result.stderr.strip())
        self.assertEqual(result.returncode, cli.NOT_DONE, result.stderr)
        self.assertRegex(result.stderr, r"cannot create this process's cancel event "
                                        r"/dev/shm/quenta-event\.\d+\.VORNAX_CANCELED_EVENT_\d+: Read-only file system")

    def test_a_library_the_plug_in_needs_is_named(self):
        # A plug-in linked against a library that is then taken away.
        with open(self.path("needed.c"), "w") as f:
            f.write("int needed(void) { return 1; }\n")
        with open(self.path("plugin.c"), "w") as f:
            f.write("int needed(void);\nint register_in_engine(void *L) { (void)L; return needed(); }\n")
        compile_ = lambda *args: subprocess.run(["cc", "-shared", "-fPIC"] + list(args), cwd=self.dir, check=True,
                                                capture_output=True)
        compile_("-o", "libneeded.so", "needed.c")
        compile_("-o", "plugin.so", "plugin.c", "-L.", "-lneeded")
        os.remove(self.path("libneeded.so"))
        status, _, err = cli.run(["--plugin", self.path("plugin.so"), "-o", self.path("s.png")])
        self.assertEqual(status, cli.NOT_DONE)
        self.assertIn("cannot load the plug-in '%s': it needs the library libneeded.so, found neither beside it "
                      "nor among the system's libraries" % self.path("plugin.so"), err)


class BatchBar(cli.CliTest):
    def test_the_bar_of_a_batch_says_the_time_left(self):
        cli.magick("-size", "3000x2000", "plasma:", self.path("big.jpg"))
        inputs = []
        for i in range(24):
            inputs.append(self.path("p%02d.jpg" % i))
            os.link(self.path("big.jpg"), inputs[-1])
        parent, child = pty.openpty()  # standard error a terminal: the bar is drawn
        # On one processor, so that the batch lasts the second after which a time left is guessed.
        pin = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
        process = subprocess.Popen(pin + [cli.QUENTA] + inputs + ["-o", self.path("out") + "/", "-j", "2"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=child)
        os.close(child)
        shown = b""
        deadline = time.monotonic() + cli.TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([parent], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(parent, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(parent)
        self.assertEqual(process.wait(timeout=cli.TIMEOUT), 0, shown)
        text = shown.decode(errors="replace")
        took = re.search(r"24 files written \(([\d.]+) s", text)
        if took and float(took.group(1)) < 1.5:
            self.skipTest("the batch took %s s, too short for a time left" % took.group(1))
        self.assertRegex(text, r"of 24 files, \d in flight, +\d+%, [\d.]+ MP/s, about (\d+ min \d\d s|\d+ s) left")


if __name__ == "__main__":
    cli.main()
