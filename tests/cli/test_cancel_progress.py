"""Ctrl-C and what standard error shows. The cancellation is made
deterministic by the test build of the command (quenta-with-test-aids, from
tests/cli, named by QUENTA_WITH_TEST_AIDS), whose --wait-for-cancel-at waits at
that progress reply until a real SIGINT from here has signalled the cancel event."""
import os
import re
import pty
import signal
import subprocess

import cli_support as cli


def interrupt_at_ten_percent(args, at="10"):
    """Runs quenta, sends SIGINT once it reports 10 % (or `at`); returns (status, stderr)."""
    aided = cli.with_test_aids()
    process = subprocess.Popen(aided + ["--wait-for-cancel-at", at] + args, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    err = ""
    for line in process.stderr:
        err += line
        if "waiting for Ctrl-C" in line:
            process.send_signal(signal.SIGINT)
            break
    err += process.stderr.read()
    process.stderr.close()
    return process.wait(timeout=cli.TIMEOUT), err


def on_terminal(args):
    """Runs quenta with standard error on a pseudo-terminal; returns (status, what the terminal got)."""
    master, slave = pty.openpty()
    process = subprocess.Popen([cli.QUENTA] + args, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    screen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closes with the program
            break
        if not chunk:
            break
        screen += chunk
    os.close(master)
    process.wait(timeout=cli.TIMEOUT)
    return process.returncode, screen.decode()


class Cancel(cli.CliTest):
    def test_ctrl_c_during_the_filter_writes_nothing_and_exits_130(self):
        cli.photo(self.path("a.png"))
        status, err = interrupt_at_ten_percent([self.path("a.png")])
        self.assertEqual(status, 130, err)
        self.assertIn("cancelled", err)
        self.assertEqual(cli.listing(self.dir), ["a.png"])

    def test_ctrl_c_stops_the_batch(self):
        names = ["%s.png" % c for c in "abcdef"]
        for name in names:
            cli.photo(self.path(name))
        os.mkdir(self.path("out"))
        # (jobs) one after the other in one process, and several worker processes at once
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                status, err = interrupt_at_ten_percent([self.path(n) for n in names] + ["-o", self.path("out"),
                                                                                        "-j", jobs])
                self.assertEqual(status, 130, err)
                self.assertIn("remaining files were not started", err)
                self.assertEqual(cli.listing(self.path("out")), [])  # no file, no temporary


class Stalls(cli.CliTest):
    def test_a_stopped_worker_is_named_and_goes_on_when_continued(self):
        # The test build names a worker after 1 s without activity (30 s in the product).
        for name in ("a.png", "b.png"):
            cli.photo(self.path(name))
        os.mkdir(self.path("out"))
        process = subprocess.Popen(cli.with_test_aids() + ["--wait-for-cancel-at", "10", "--stall-seconds", "1",
                                   self.path("a.png"), self.path("b.png"), "-o", self.path("out"), "-j", "2"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        err, workers = "", []
        for line in process.stderr:
            err += line
            if "waiting for Ctrl-C" in line and not workers:
                with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
                    workers = [int(pid) for pid in children.read().split()]
                for pid in workers:
                    os.kill(pid, signal.SIGSTOP)
            if "is stopped" in line:
                for pid in workers:
                    os.kill(pid, signal.SIGCONT)
                break
        err += process.stderr.read()
        process.stderr.close()
        self.assertEqual(process.wait(timeout=cli.TIMEOUT), 0, err)
        self.assertRegex(err, r"\.png: no progress for \d+ s: its worker \(process (%s)\) is stopped \(SIGCONT" %
                         "|".join(map(str, workers)))
        self.assertIn(".png: going on again", err)
        self.assertEqual(cli.listing(self.path("out")), ["a.png", "b.png"])


class Display(cli.CliTest):
    def test_a_terminal_gets_a_bar_that_gives_way_to_the_summary(self):
        cli.photo(self.path("a.png"))
        status, screen = on_terminal([self.path("a.png")])
        self.assertEqual(status, 0, screen)
        for stage in ("  0%", " 10%", " 90%", "100%"):
            self.assertIn(stage + "\r\x1b[K", screen.replace("\r\r", "\r"))  # each drawn, then cleared
        self.assertRegex(screen, r"\x1b\[Kquenta: \S+a\.png -> \S+a\.enhanced\.png \(96x64, \d+\.\d\d s\)\r\n$")

    def test_a_batch_on_a_terminal_shows_one_overall_line(self):
        names = ["%s.png" % c for c in "abcd"]
        for name in names:
            cli.photo(self.path(name))
        status, screen = on_terminal([self.path(n) for n in names] + ["-o", self.path("out/"), "-j", "2"])
        self.assertEqual(status, 0, screen)
        self.assertRegex(screen, r"quenta: [0-4] of 4 files, [0-2] in flight, +\d+%, \d+\.\d MP/s")
        self.assertNotIn("[#", screen)  # no bar per file
        for name in names:
            self.assertIn("%s -> %s" % (self.path(name), self.path("out", name)), screen)
        # The line counts the last file, then gives way to the batch's summary.
        self.assertIn("quenta: 4 of 4 files, 0 in flight, 100%", screen)
        self.assertRegex(screen, r"\r\x1b\[Kquenta: 4 files written \(\d+\.\d\d s, \d+\.\d MP/s\)\r\n$")

    def test_quiet_shows_nothing_but_problems(self):
        cli.photo(self.path("a.png"))
        status, screen = on_terminal(["--quiet", self.path("a.png"), self.path("missing.png")])
        self.assertEqual(status, cli.NOT_DONE)
        self.assertEqual(screen.strip().splitlines(), ["quenta: cannot open '%s': No such file or directory"
                                                       % self.path("missing.png")])
        self.assertTrue(os.path.exists(self.path("a.enhanced.png")))



def interrupt_when(args, seen, preexec=None):
    """Runs quenta with standard error on a pseudo-terminal and sends SIGINT once the
    terminal shows a bar percentage for which `seen` is true; returns (status, screen)."""
    master, slave = pty.openpty()
    process = subprocess.Popen([cli.QUENTA] + args, stdout=subprocess.DEVNULL, stderr=slave, preexec_fn=preexec)
    os.close(slave)
    screen, sent = "", False
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk.decode()
        if not sent and any(seen(int(p)) for p in re.findall(r"\] +(\d+)%", screen)):
            process.send_signal(signal.SIGINT)
            sent = True
    os.close(master)
    process.wait(timeout=cli.TIMEOUT)
    return process.returncode, screen


class FileWork(cli.CliTest):
    def setUp(self):
        super().setUp()
        # Noise compresses slowly at level 9: the write lasts long enough to be watched and interrupted.
        cli.magick("-size", "2400x1600", "xc:gray", "+noise", "Random", "-depth", "8", self.path("noisy.png"))

    def test_the_bar_moves_while_reading_and_writing(self):
        status, screen = on_terminal([self.path("noisy.png"), "-o", self.path("out.png")])
        self.assertEqual(status, 0, screen)
        shown = {int(p) for p in re.findall(r"\] +(\d+)%", screen)}
        self.assertTrue(shown & set(range(1, 10)), sorted(shown))    # rows being read
        self.assertTrue(shown & set(range(91, 99)), sorted(shown))   # rows being written

    def test_ctrl_c_while_writing_stops_the_writer_and_leaves_nothing(self):
        status, screen = interrupt_when([self.path("noisy.png"), "-o", self.path("out.png"), "--png-compression", "9"],
                                        lambda percent: 91 <= percent < 99)
        self.assertEqual(status, 130, screen)
        self.assertIn("cancelled", screen)
        self.assertEqual(cli.listing(self.dir), ["noisy.png"])



class KeptColourWork(cli.CliTest):
    def test_ctrl_c_stops_the_colour_conversion_before_the_filter(self):
        # --keep-colour's conversion into lightness takes the bar from 10 % to 18 %, the filter's
        # first reply comes at 18 %: a Ctrl-C within the conversion ends it there. On one
        # processor the conversion lasts long enough to be interrupted.
        cli.magick("-size", "4000x3000", "xc:", "+noise", "Random", "-depth", "8", self.path("noisy.png"))
        one = min(os.sched_getaffinity(0))
        status, screen = interrupt_when([self.path("noisy.png"), "-o", self.path("out.png"), "--keep-colour"],
                                        lambda percent: 11 <= percent < 17, lambda: os.sched_setaffinity(0, {one}))
        self.assertEqual(status, 130, screen)
        shown = [int(p) for p in re.findall(r"\] +(\d+)%", screen)]
        self.assertLess(max(shown), 18, shown)
        self.assertEqual(cli.listing(self.dir), ["noisy.png"])

if __name__ == "__main__":
    cli.main()
