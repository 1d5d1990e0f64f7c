"""Archives larger than one machine: a list of files, shards of it run as
separate processes (every file written exactly once), and --skip-existing to
finish a run that stopped."""
import os
import re
import subprocess

import cli_support as cli


def summaries(err):
    """The inputs each summary line names: 'IN -> OUT (WxH, S s)'."""
    return re.findall(r"^quenta: (.+?) -> .+ \(\d+x\d+, [\d.]+ s\)$", err, re.M)


class Lists(cli.CliTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("in"))
        cli.photo(self.path("seed.png"), size="48x32")
        self.inputs = [self.path("in", "p %02d.png" % i) for i in range(24)]  # spaces: lines are taken whole
        for path in self.inputs:
            os.link(self.path("seed.png"), path)
        with open(self.path("list.txt"), "w") as f:
            f.write("\n".join(self.inputs[:12]) + "\r\n\n" + "\n".join(self.inputs[12:]) + "\n")

    def test_shards_run_apart_write_every_file_exactly_once(self):
        count = 4
        shards = [subprocess.Popen([cli.QUENTA, "--files-from", self.path("list.txt"), "--shard", "%d/%d" % (k, count),
                                    "-o", self.path("out") + "/", "-j", "2"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True) for k in range(1, count + 1)]
        done = []
        for shard in shards:
            out, err = shard.communicate(timeout=cli.TIMEOUT)
            self.assertEqual(shard.returncode, 0, err)
            self.assertEqual(out, "")
            done += summaries(err)
        self.assertEqual(sorted(done), sorted(self.inputs))  # the union is every file, none twice
        self.assertEqual(cli.listing(self.path("out")), sorted(os.path.basename(p) for p in self.inputs))

    def test_a_shard_keeps_its_files_when_the_list_is_reordered_or_grows(self):
        def shard_of(paths, out):
            with open(self.path("shuffled.txt"), "w") as f:
                f.write("\n".join(paths) + "\n")
            status, _, err = cli.run(["--files-from", self.path("shuffled.txt"), "--shard", "2/3", "-o", out])
            self.assertEqual(status, 0, err)
            return set(summaries(err))
        first = shard_of(self.inputs[:16], self.path("one/"))
        extras = self.inputs[16:]
        later = shard_of(list(reversed(self.inputs[:16])) + extras, self.path("two/"))
        self.assertTrue(first and first <= later and later - first <= set(extras), (first, later))

    def test_a_line_is_a_path_never_standard_input(self):
        os.link(self.path("seed.png"), self.path("-"))
        with open(self.path("dash.txt"), "w") as f:
            f.write("-\n")
        status, _, err = cli.run(["--files-from", "dash.txt", "-o", "out/"], cwd=self.path())
        self.assertEqual(status, 0, err)
        self.assertNotIn("standard input", err)
        self.assertEqual(cli.listing(self.path("out")), ["-"])

    def test_the_list_from_standard_input_and_beside_arguments(self):
        cli.photo(self.path("extra.png"))
        with open(self.path("list.txt")) as f:
            result = subprocess.run([cli.QUENTA, self.path("extra.png"), "--files-from", "-", "-o", self.path("out/")],
                                    stdin=f, capture_output=True, text=True, timeout=cli.TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(summaries(result.stderr)), sorted(self.inputs + [self.path("extra.png")]))

    def test_skip_existing_does_only_what_is_left(self):
        status, _, err = cli.run(["--files-from", self.path("list.txt"), "-o", self.path("out/")])
        self.assertEqual(status, 0, err)
        missing = [self.inputs[3], self.inputs[17]]
        for path in missing:
            os.remove(self.path("out", os.path.basename(path)))
        status, _, err = cli.run(["--files-from", self.path("list.txt"), "-o", self.path("out/"), "--skip-existing"])
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(summaries(err)), sorted(missing))
        self.assertEqual(err.count("exists (--skip-existing)"), len(self.inputs) - len(missing))

    def test_list_and_shard_mistakes_are_usage_errors(self):
        open(self.path("empty.txt"), "w").close()
        with open(self.path("print0.txt"), "w") as f:
            f.write("\0".join(self.inputs) + "\0")
        cases = [
            (["--files-from", self.path("print0.txt")], "line 1 of the list"),   # not the first file alone
            (["--shard", "1/2"], "--shard splits the inputs"),                    # not the built-in sample
            (["--files-from", self.path("list.txt"), "--shard", "1/0"], "1 <= K <= N"),
            (["--files-from", self.path("none.txt")], "cannot open the list of files"),
            (["--files-from", self.path("empty.txt")], "names no files"),   # not the built-in sample instead
            (["--files-from", self.path("list.txt"), "--shard", "0/3"], "1 <= K <= N"),
            (["--files-from", self.path("list.txt"), "--shard", "4/3"], "1 <= K <= N"),
            (["--files-from", self.path("list.txt"), "--shard", "two"], "1 <= K <= N"),
            (["--files-from", "-", "-"], "cannot carry both"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                status, _, err = cli.run(args + ["-o", self.path("out/")])
                self.assertEqual(status, 2, err)
                self.assertIn(words, err)
        self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    cli.main()
