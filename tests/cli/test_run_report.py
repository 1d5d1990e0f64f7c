"""--report as an archive's QA reads it: a whole record for every input, with
the reason a file was not written, every notice (--quiet and -v too), the
picture's size over all its pages, when it ran and with what settings; names
of any bytes given in a form that --files-from takes back; a report that
cannot be written (a full disk, /dev/full, a closed pipe) fails the run with
one line and keeps only whole lines; and exit statuses that say whether the
same command again can help."""
import json
import os
import re
import subprocess

import cli_support as cli

ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def records(path):
    with open(path, "rb") as f:
        return [json.loads(line) for line in f]


def run_bytes(args, cwd, stdout=subprocess.DEVNULL):
    """The command with arguments of any bytes; (status, stdout bytes, stderr bytes)."""
    result = subprocess.run([cli.QUENTA] + list(args), cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                            timeout=cli.TIMEOUT)
    return result.returncode, result.stdout, result.stderr


class Records(cli.CliTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        cli.photo(self.path("a", "small.png"), size="40x30")
        os.link(self.path("a", "small.png"), self.path("b", "small.png"))  # the same output name: a collision
        cli.photo(self.path("large.png"), size="128x96")                   # over --max-megapixels 0.01
        # CMYK without a profile: converted through the standard one, with a notice
        cli.magick("-size", "30x20", "gradient:cyan-yellow", "-colorspace", "CMYK", "-depth", "8", self.path("cmyk.tif"))
        cli.magick("-size", "20x10", "xc:red", "-size", "16x8", "xc:blue", "-depth", "8", self.path("pages.tif"))
        with open(self.path("cut.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n cut short")
        with open(self.path("notes.jpg"), "w") as f:
            f.write("not a picture\n")
        os.mkdir(self.path("out"))
        cli.photo(self.path("out", "done.png"), size="8x8")
        cli.photo(self.path("done.png"), size="8x8")

    def test_each_input_has_its_reason_notices_size_times_and_settings(self):
        inputs = ["a/small.png", "b/small.png", "large.png", "cmyk.tif", "pages.tif", "cut.png", "notes.jpg",
                  "done.png"]
        expected = {  # input: (status, reason, width, height, pages, pixels of every page)
            "a/small.png": ("written", None, 40, 30, 1, 1200),
            "b/small.png": ("failed", "collision", None, None, None, 0),
            "large.png": ("failed", "too-large", None, None, 1, 0),
            "cmyk.tif": ("written", None, 30, 20, 1, 600),
            "pages.tif": ("written", None, 20, 10, 2, 200 + 128),  # the second page counts too
            "cut.png": ("failed", "damaged", None, None, 1, 0),
            "notes.jpg": ("failed", "unsupported", None, None, None, 0),
            "done.png": ("skipped", "skipped", None, None, None, 0),
        }
        for mode in (["--quiet", "-j", "1"], ["--quiet", "-j", "3"], ["-v", "-j", "1"], ["-v", "-j", "3"]):
            with self.subTest(mode=mode):
                report = self.path("report.jsonl")
                for name in os.listdir(self.path("out")):
                    if name != "done.png":
                        os.remove(self.path("out", name))
                status, _, err = cli.run(inputs + ["-o", "out/", "--skip-existing", "--max-megapixels", "0.01",
                                                   "--report", report] + mode, cwd=self.dir)
                self.assertEqual(status, cli.REFUSED, err)  # all refused for good, none to do again
                lines = {r["input"]: r for r in records(report)}
                self.assertEqual(sorted(lines), sorted(inputs))
                for name, (state, reason, width, height, pages, pixels) in expected.items():
                    line = lines[name]
                    self.assertEqual((line["status"], line["reason"], line["width"], line["height"], line["pages"]),
                                     (state, reason, width, height, pages), line)
                    self.assertAlmostEqual(line["megapixels"], pixels / 1e6, places=6)
                    self.assertTrue(ISO_UTC.match(line["start"]) and ISO_UTC.match(line["end"]), line)
                    self.assertLessEqual(line["start"], line["end"])
                    self.assertEqual(line["settings"]["max_megapixels"], 0.01)
                    self.assertTrue(line["settings"]["skip_existing"])
                    self.assertRegex(line["version"], r"^\d+\.\d+\.\d+")
                    self.assertEqual(line["output"], None if state == "failed" else "out/" + os.path.basename(name))
                # The notice reaches the record whatever is shown; -v's stage times are neither message nor notice.
                self.assertIn("its inks are converted through the standard CMYK profile", lines["cmyk.tif"]["notices"][0])
                self.assertRegex(lines["cmyk.tif"]["message"], r"^cmyk\.tif -> out/cmyk\.tif \(30x20, [\d.]+ s\)$")
                self.assertEqual(len(lines["cmyk.tif"]["notices"]), 1, lines["cmyk.tif"])
                self.assertIn("not done: its output 'out/small.png' is also the output of another file",
                              lines["b/small.png"]["message"])
                self.assertIn("--skip-existing", lines["done.png"]["message"])
                os.remove(report)

    def test_a_later_run_appends_and_is_told_apart_by_its_times(self):
        for run in range(2):
            status, _, err = cli.run(["cmyk.tif", "-o", "again/", "--report", "r.jsonl", "-q"], cwd=self.dir)
            self.assertEqual(status, 0, err)
        first, second = records(self.path("r.jsonl"))
        self.assertEqual((first["input"], second["input"]), ("cmyk.tif", "cmyk.tif"))
        self.assertLessEqual(first["end"], second["start"])


class ExitStatus(cli.CliTest):
    def test_the_status_says_whether_to_run_again(self):
        cli.photo(self.path("good.png"))
        with open(self.path("cut.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n cut short")
        os.mkdir(self.path("twin"))
        os.link(self.path("good.png"), self.path("twin", "good.png"))
        cases = [  # (inputs, the exit status)
            (["good.png"], 0),
            (["cut.png", "good.png"], cli.REFUSED),            # damaged: a retry won't help
            (["good.png", "twin/good.png"], cli.REFUSED),      # a collision is no skip: it is counted
            (["missing.png", "good.png"], cli.NOT_DONE),       # an input that may come back
            (["cut.png", "missing.png"], cli.NOT_DONE),        # not done wins: a retry may do some
        ]
        for inputs, expected in cases:
            for jobs in ("1", "2"):
                with self.subTest(inputs=inputs, jobs=jobs):
                    status, _, err = cli.run(inputs + ["-o", "out%s/" % jobs, "-j", jobs, "-q"], cwd=self.dir)
                    self.assertEqual(status, expected, err)
        # Skipped outputs are a success.
        status, _, err = cli.run(["good.png", "-o", "out1/", "--skip-existing", "-q"], cwd=self.dir)
        self.assertEqual(status, 0, err)

    def test_a_report_that_cannot_be_opened_is_usage_before_any_folder_is_made(self):
        cli.photo(self.path("good.png"))
        status, _, err = cli.run(["good.png", "-o", "out/", "--report", "logs/r.jsonl"], cwd=self.dir)
        self.assertEqual(status, 2, err)
        self.assertEqual(err.splitlines(), ["quenta: cannot write the report 'logs/r.jsonl': No such file or directory"])
        self.assertFalse(os.path.exists(self.path("out")))


class NamesOfAnyBytes(cli.CliTest):
    def test_names_come_back_through_a_list_exactly(self):
        names = [b"Gr\xfc\xdfe.png", b"Gr\xe4\xdfe.png",   # Latin-1: one U+FFFD each would make them one
                 b"line\nbreak.png", b"$'quoted'.png", "caf\u00e9 \"x\".png".encode()]
        cli.photo(self.path("seed.png"), size="16x12")
        folder = os.fsencode(self.dir)
        for name in names:
            os.link(self.path("seed.png"), os.path.join(folder, name))
        status, _, err = run_bytes(names + [b"-o", b"out/", b"--report", b"r.jsonl", b"-q"], folder)
        self.assertEqual(status, 0, err)
        inputs = [r["input"] for r in records(self.path("r.jsonl"))]
        self.assertEqual(len(set(inputs)), len(names))
        self.assertIn("$'Gr\\xfc\\xdfe.png'", inputs)
        self.assertIn("caf\u00e9 \"x\".png", inputs)  # UTF-8 as it is
        # What jq -r prints of them, as a list, names the same files again.
        with open(self.path("todo.list"), "wb") as f:
            f.write(b"".join(i.encode() + b"\n" for i in inputs))
        status, _, err = run_bytes([b"--files-from", b"todo.list", b"-o", b"again/", b"-q"], folder)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, b"again"))), sorted(names))

    def test_quoted_list_lines(self):
        cli.photo(self.path("a b.png"), size="8x8")
        cases = [  # (the list line, the exit status, words of the line on standard error)
            ("$'a\\x20b.png'", 0, ""),           # hexadecimal
            ("$'a\\040b.png'", 0, ""),           # octal, as bash's printf %q writes bytes
            ("$'a\\u0020b.png'", 0, ""),
            ("$'a b.png", cli.NOT_DONE, "cannot open '$'a b.png'"),   # no closing quote: a name as it is
            ("$'a b.png\\'", 2, "a $'...' word is not closed"),
            ("$'a\\0b.png'", 2, "holds a NUL byte"),
        ]
        for line, expected, words in cases:
            with self.subTest(line=line):
                with open(self.path("one.list"), "w") as f:
                    f.write(line + "\n")
                status, _, err = cli.run(["--files-from", "one.list", "-o", "out/", "-q"], cwd=self.dir)
                self.assertEqual(status, expected, err)
                self.assertIn(words, err)


class ReportThatCannotBeWritten(cli.CliTest):
    def inputs(self, count):
        cli.photo(self.path("seed.png"), size="16x12")
        names = []
        for i in range(count):
            names.append("in%02d.png" % i)
            os.link(self.path("seed.png"), self.path(names[-1]))
        return names

    def check_failed(self, status, err, words):
        self.assertEqual(status, cli.NOT_DONE, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("cannot write the report", err)
        self.assertIn(words, err)

    def test_dev_full_and_a_closed_pipe(self):
        names = self.inputs(6)
        for jobs in ("1", "3"):
            with self.subTest(report="/dev/full", jobs=jobs):
                status, _, err = cli.run(names + ["-o", "out/", "-q", "-j", jobs, "--report", "/dev/full"],
                                         cwd=self.dir)
                self.check_failed(status, err, "the disk is full")
            with self.subTest(report="a closed pipe", jobs=jobs):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    result = subprocess.run([cli.QUENTA] + names + ["-o", "pipe/", "-q", "-j", jobs, "--report", "-"],
                                            cwd=self.dir, stdout=writer, stderr=subprocess.PIPE, text=True,
                                            timeout=cli.TIMEOUT)
                finally:
                    os.close(writer)
                self.check_failed(result.returncode, result.stderr, "its reader has gone")

    def test_a_full_disk_keeps_whole_lines(self):
        names = self.inputs(60)
        mount = self.path("logs")
        os.mkdir(mount)
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", mount], capture_output=True,
                              text=True)
        if made.returncode != 0:
            self.skipTest("cannot mount a tmpfs here (%s)" % made.stderr.strip())
        try:
            for jobs in ("1", "3"):
                with self.subTest(jobs=jobs):
                    report = os.path.join(mount, "r.jsonl")
                    status, _, err = cli.run(names + ["-o", "out%s/" % jobs, "-q", "-j", jobs, "--report", report],
                                             cwd=self.dir)
                    self.check_failed(status, err, "the disk is full")
                    with open(report, "rb") as f:
                        data = f.read()
                    lines = [json.loads(line) for line in data.splitlines()]  # every line whole
                    self.assertTrue(data.endswith(b"\n") and 0 < len(lines) < 60, len(lines))
                    # Every record is of a file written; the files without one were never started, or will be
                    # skipped by the same command again.
                    self.assertEqual({r["status"] for r in lines}, {"written"})
                    self.assertLess(len(os.listdir(self.path("out%s" % jobs))), 60)
                    os.remove(report)
        finally:
            subprocess.run(["umount", mount], check=True)


if __name__ == "__main__":
    cli.main()
