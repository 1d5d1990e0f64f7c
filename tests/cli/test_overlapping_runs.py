"""Runs over the same files at once, and after a kill, with --skip-existing:
whether a file is done is decided as it starts and again before its output is
put in place, so an overlapping run never does a file twice; and a run that
finds an output in place removes the hidden temporaries of it that a killed
writer left an hour ago or more, on a folder without unnamed files (a FUSE
view, as NFS) too."""
import json
import os
import signal
import subprocess
import time

import cli_support as cli


def records(path):
    with open(path) as f:
        return {r["input"]: r for r in (json.loads(line) for line in f)}


def hidden(folder):
    return [n for n in cli.listing(folder) if n.startswith(".") and ".quenta-" in n]


class Overlapping(cli.CliTest):
    def test_files_another_run_did_meanwhile_are_skipped(self):
        cli.photo(self.path("slow.png"), size="2400x1800")
        names = ["slow.png"]
        for i in range(3):
            names.append("f%d.png" % i)
            cli.photo(self.path(names[-1]), size="32x24")
        common = ["-o", "out/", "--skip-existing", "-q", "-j", "1", "--png-compression", "9"]
        first = subprocess.Popen([cli.QUENTA] + names + common + ["--report", "first.jsonl"], cwd=self.dir,
                                 stderr=subprocess.PIPE, text=True)
        # Held while it writes its first output, planned with none of the outputs in place.
        self.assertTrue(cli.wait_until_writing(first, self.path("out"), "slow.png"))
        os.kill(first.pid, signal.SIGSTOP)
        try:
            status, _, err = cli.run(names + common + ["--report", "second.jsonl"], cwd=self.dir)
            self.assertEqual(status, 0, err)
            inodes = {n: os.stat(self.path("out", n)).st_ino for n in names}
        finally:
            os.kill(first.pid, signal.SIGCONT)
        _, err = first.communicate(timeout=cli.TIMEOUT)
        self.assertEqual(first.returncode, 0, err)
        done = records(self.path("first.jsonl"))
        self.assertEqual({n: done[n]["status"] for n in names}, {n: "skipped" for n in names})
        self.assertIn("was put in place by another run meanwhile", done["slow.png"]["message"])  # before the link
        self.assertIn("exists (--skip-existing)", done["f0.png"]["message"])                    # as it started
        self.assertEqual({n: os.stat(self.path("out", n)).st_ino for n in names}, inodes)       # the second's
        self.assertEqual({r["status"] for r in records(self.path("second.jsonl")).values()}, {"written"})
        self.assertEqual(hidden(self.path("out")), [])


class StaleTemporaries(cli.CliTest):
    def mount_view(self):
        """A FUSE view of a folder (bindfs), where O_TMPFILE is refused, as on NFS."""
        os.mkdir(self.path("store"))
        os.mkdir(self.path("view"))
        try:
            made = subprocess.run(["bindfs", self.path("store"), self.path("view")], capture_output=True, text=True)
        except FileNotFoundError:
            self.skipTest("bindfs is not installed (scripts/setup installs it)")
        if made.returncode != 0:
            self.skipTest("cannot mount a FUSE view here (%s)" % made.stderr.strip())
        self.addCleanup(subprocess.run, ["fusermount", "-u", self.path("view")], check=True)
        return self.path("view")

    def test_a_killed_writers_temporary_goes_once_an_hour_old(self):
        view = self.mount_view()
        cli.photo(self.path("big.png"), size="2400x1800")
        cli.photo(self.path("other.png"), size="32x24")
        command = [cli.QUENTA, "big.png", "other.png", "-o", view + "/", "--skip-existing", "-q", "-j", "1",
                   "--png-compression", "9"]
        killed = subprocess.Popen(command, cwd=self.dir, stderr=subprocess.DEVNULL)
        self.assertTrue(cli.wait_until_writing(killed, view, "big.png"))
        killed.kill()  # a node that went away: no handler runs
        killed.wait(timeout=cli.TIMEOUT)
        left = hidden(view)
        self.assertEqual(len(left), 1, cli.listing(view))  # no unnamed files here: a named one stays
        # The resubmission at once does the file; the temporary may be a live writer's, so it stays.
        self.assertEqual(subprocess.run(command, cwd=self.dir, timeout=cli.TIMEOUT).returncode, 0)
        self.assertEqual(hidden(view), left)
        # Once it is an hour old, a run that finds the output in place removes it; a fresh one of another stays.
        hour_ago = time.time() - 3700
        os.utime(os.path.join(view, left[0]), (hour_ago, hour_ago))
        with open(os.path.join(view, ".other.png.quenta-fresh1"), "w") as f:
            f.write("a live writer's")
        status, _, err = cli.run(command[1:], cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(hidden(view), [".other.png.quenta-fresh1"])
        self.assertEqual(sorted(n for n in cli.listing(view) if not n.startswith(".")), ["big.png", "other.png"])


if __name__ == "__main__":
    cli.main()
