"""What an archive run can rely on: --keep-folders mirrors a tree whose folders
repeat file names, --report keeps a JSON line for every input, and a signal to
the command or to any one of its worker processes cancels the whole batch with
128 + the signal, a line for what was not done, nothing partial and no cancel
event left in /dev/shm."""
import glob
import json
import os
import signal
import subprocess
import time

import cli_support as cli


def tree(test, boxes=3, pages=2):
    """scans/boxB/page_00P.png: every box repeats the page names."""
    cli.photo(test.path("seed.png"), size="48x32")
    inputs = []
    for b in range(1, boxes + 1):
        os.makedirs(test.path("scans", "box%d" % b))
        for p in range(1, pages + 1):
            inputs.append(os.path.join("scans", "box%d" % b, "page_%03d.png" % p))
            os.link(test.path("seed.png"), test.path(inputs[-1]))
    return inputs


def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


def cancel_events(pids):
    return [e for pid in pids for e in glob.glob("/dev/shm/quenta-event.*_%d" % pid)]


class KeepFolders(cli.CliTest):
    def test_repeated_names_are_mirrored_from_a_list(self):
        inputs = tree(self)
        with open(self.path("scans.list"), "w") as f:
            f.write("\n".join(inputs) + "\n")
        status, _, err = cli.run(["--files-from", "scans.list", "-o", "enhanced/", "--keep-folders", "-j", "2",
                                  "--compare", "compare/"], cwd=self.dir)
        self.assertEqual(status, 0, err)
        for path in inputs:
            self.assertTrue(os.path.isfile(self.path("enhanced", path)), path)
            self.assertTrue(os.path.isfile(self.path("compare", path.replace(".png", ".compare.jpg"))), path)
        self.assertEqual(sorted(os.listdir(self.path("enhanced", "scans"))), ["box1", "box2", "box3"])

    def test_without_it_a_clash_names_the_other_input_and_the_way_out(self):
        inputs = tree(self, boxes=2, pages=1)
        status, _, err = cli.run(inputs + ["-o", "out/"], cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("also the output of another file of this run, '%s' (--keep-folders" % inputs[0], err)

    def test_absolute_dot_and_climbing_paths(self):
        tree(self, boxes=2, pages=2)
        absolute = self.path("scans", "box1", "page_001.png")
        cases = [  # (input as given, where its output lands under out/, or None when refused)
            (absolute, absolute.lstrip("/")),                                # kept from the root
            ("./scans/./box2/page_001.png", "scans/box2/page_001.png"),       # '.' dropped
            ("scans/box1/../box1/page_002.png", "scans/box1/page_002.png"),  # '..' inside the path resolved
            ("../%s/seed.png" % os.path.basename(self.dir), None),           # climbs out of the working folder
        ]
        status, _, err = cli.run([c[0] for c in cases] + ["-o", "out/", "--keep-folders", "-j", "1"], cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("climbs out of the folder the command runs in", err)
        written = [os.path.relpath(os.path.join(d, n), self.path("out")) for d, _, names in os.walk(self.path("out"))
                   for n in names]
        # nothing outside out/, nothing hidden left
        self.assertEqual(sorted(written), sorted(c[1] for c in cases if c[1]))

    def test_it_needs_an_output_folder(self):
        tree(self, boxes=1, pages=1)
        for output in ([], ["-o", "one.png"], ["-o", "-"]):
            with self.subTest(output=output):
                status, _, err = cli.run(["scans/box1/page_001.png", "--keep-folders"] + output, cwd=self.dir)
                self.assertEqual(status, 2, err)
                self.assertIn("--keep-folders keeps each input's folder under the output folder", err)


class Report(cli.CliTest):
    def test_every_input_has_a_line_that_agrees_with_the_files(self):
        inputs = tree(self, boxes=2, pages=2)
        with open(self.path("bad.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n cut short")
        os.makedirs(self.path("out", "scans", "box1"))
        cli.photo(self.path("out", "scans", "box1", "page_001.png"), size="8x8")  # exists: skipped
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                report = self.path("report-%s.jsonl" % jobs)
                status, _, err = cli.run(inputs + ["bad.png", "-o", "out/", "--keep-folders", "--skip-existing",
                                                   "--quiet", "--report", report, "-j", jobs], cwd=self.dir)
                self.assertEqual(status, 1, err)
                lines = {r["input"]: r for r in records(report)}
                self.assertEqual(sorted(lines), sorted(inputs + ["bad.png"]))
                self.assertEqual(lines["bad.png"]["status"], "failed")
                self.assertIn("bad.png", lines["bad.png"]["message"])
                self.assertEqual(lines[inputs[0]]["status"], "skipped")
                self.assertIn("--skip-existing", lines[inputs[0]]["message"])
                for path in inputs[1:]:
                    line = lines[path]
                    self.assertEqual(line["status"], "written", line)
                    self.assertEqual(line["output"], os.path.join("out", path))
                    self.assertTrue(os.path.isfile(self.path(line["output"])))
                    self.assertAlmostEqual(line["megapixels"], 48 * 32 / 1e6, places=3)
                    self.assertGreaterEqual(line["seconds"], 0)
                for path in inputs[1:]:
                    os.remove(self.path("out", path))

    def test_jpeg_sizes_are_known_to_the_batch_and_the_report(self):
        cli.photo(self.path("plain.jpg"), size="200x100")
        cli.with_exif(self.path("plain.jpg"), self.path("exif.jpg"))  # a segment before the frame header
        with open(self.path("plain.jpg"), "rb") as f:
            data = f.read()
        with open(self.path("filled.jpg"), "wb") as f:  # fill bytes before the first marker, as some encoders write
            f.write(data[:2] + b"\xff\xff" + data[2:])
        inputs = ["plain.jpg", "exif.jpg", "filled.jpg"]
        for jobs in ("1", "2"):  # sized in this process, or by the batch before its workers decode
            with self.subTest(jobs=jobs):
                report = self.path("report-%s.jsonl" % jobs)
                status, _, err = cli.run(inputs + ["-o", "out-%s/" % jobs, "--quiet", "--report", report, "-j", jobs],
                                         cwd=self.dir)
                self.assertEqual(status, 0, err)
                for line in records(report):
                    self.assertEqual(line["status"], "written", line)
                    self.assertAlmostEqual(line["megapixels"], 200 * 100 / 1e6, places=3, msg=line)

    def test_to_standard_output_with_names_json_escapes(self):
        odd = "tab\there \"quoted\" \xe9.png"
        cli.photo(self.path(odd))
        result = subprocess.run([cli.QUENTA, odd, "--report", "-", "-o", "out/"], cwd=self.dir, capture_output=True,
                                timeout=cli.TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        line = json.loads(result.stdout.decode())
        self.assertEqual((line["input"], line["status"]), (odd, "written"))
        status, _, err = cli.run([odd, "--report", "-", "-o", "-"], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertIn("cannot share standard output", err)
        before = cli.content(self.path(odd))
        status, _, err = cli.run([odd, "--report", odd, "-o", "out/"], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertIn("is an input of this run, which is never overwritten", err)
        self.assertEqual(cli.content(self.path(odd)), before)


class Signals(cli.CliTest):
    def start(self, count, jobs, report):
        cli.photo(self.path("seed.png"), size="64x48")
        names = []
        for i in range(count):
            names.append(self.path("in", "f%02d.png" % i))
            os.makedirs(self.path("in"), exist_ok=True)
            os.link(self.path("seed.png"), names[-1])
        # The test build of the command waits at 10 % until the signal is sent.
        aided = cli.with_test_aids()
        process = subprocess.Popen(aided + ["--wait-for-cancel-at", "10", "-j", str(jobs), "-o",
                                    self.path("out") + "/", "--report", report] + names,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        err, waiting = "", 0
        for line in process.stderr:
            err += line
            waiting += "waiting for Ctrl-C" in line
            if waiting == jobs:
                break
        return process, names, err

    def test_a_signal_to_one_worker_or_to_the_command_cancels_the_batch(self):
        cases = [  # (signal, sent to: one worker, the main process or all, -j, the exit status)
            (signal.SIGINT, "worker", 2, 130),  # a supervisor's kill -INT to one worker
            (signal.SIGTERM, "worker", 2, 143),
            (signal.SIGTERM, "main", 2, 143),
            (signal.SIGTERM, "all", 2, 143),   # scancel or a stopped pod: every process gets it, workers first
            (signal.SIGHUP, "main", 2, 129),   # the terminal closed
            (signal.SIGTERM, "main", 1, 143),  # no workers: the command itself runs the files
        ]
        for sig, target, jobs, expected in cases:
            with self.subTest(signal=sig.name, target=target, jobs=jobs):
                report = self.path("report.jsonl")
                process, names, err = self.start(8, jobs, report)
                workers = children(process.pid)
                self.assertEqual(len(workers), jobs if jobs > 1 else 0)
                for pid in {"worker": workers[:1], "main": [process.pid], "all": workers + [process.pid]}[target]:
                    os.kill(pid, sig)
                err += process.stderr.read()
                process.stderr.close()
                self.assertEqual(process.wait(timeout=cli.TIMEOUT), expected, err)
                self.assertIn("cancelled by %s: 8 of 8 files were not done; the remaining files were not started; "
                              "to do them, run the same command again with --skip-existing" % sig.name, err)
                self.assertEqual(err.count(": cancelled, nothing was written"), jobs, err)
                self.assertEqual(cli.listing(self.path("out")), [])  # no file, no temporary
                lines = records(report)
                self.assertEqual(sorted(r["input"] for r in lines), sorted(names))
                self.assertEqual({r["status"] for r in lines}, {"cancelled"})
                time.sleep(0.1)
                self.assertEqual(cancel_events([process.pid] + workers), [])
                os.remove(report)
                os.rmdir(self.path("out"))
                for name in names:
                    os.remove(name)

    def test_a_finished_batch_leaves_no_cancel_event(self):
        cli.photo(self.path("a.png"), size="1200x900")
        os.link(self.path("a.png"), self.path("b.png"))
        process = subprocess.Popen([cli.QUENTA, "a.png", "b.png", "-o", "out/", "-j", "2"], cwd=self.dir,
                                   stderr=subprocess.PIPE)
        workers = []
        while len(workers) < 2 and process.poll() is None:
            workers = children(process.pid)
        process.communicate(timeout=cli.TIMEOUT)
        self.assertEqual((process.returncode, len(workers)), (0, 2))
        self.assertEqual(cancel_events([process.pid] + workers), [])


if __name__ == "__main__":
    cli.main()
