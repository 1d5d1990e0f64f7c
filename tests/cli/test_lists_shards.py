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
        cases = [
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
