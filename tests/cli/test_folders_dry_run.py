"""Folders taken whole with --recursive (every kind read, in any case, in a
stable order, hidden files, earlier outputs and the run's own outputs left
out), --dry-run (a line for each input and nothing written), a list with a
byte-order mark, and the find commands of the folder hint and of the docs,
which must take what --recursive takes."""
import os
import re
import shutil
import subprocess

import cli_support as cli

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXTENSIONS = ("png", "jpg", "jpeg", "jpe", "jfif", "tif", "tiff")


def dry_run(args, cwd):
    status, out, err = cli.run(["--dry-run"] + args, cwd=cwd, check_clean=False)
    return status, out.splitlines(), err


def inputs_of(lines):
    return [re.split(r" -> |: (?:skip|refused|collision): ", line)[0] for line in lines]


def make_tree(test):
    """tree/ with every extension read, lower case in it and upper case in tree/sub/, beside what must be
    left out; returns the paths --recursive takes, in their order (a folder's entries by their bytes)."""
    cli.photo(test.path("seed.png"), size="16x12")
    seeds = {"png": "seed.png", "tif": "seed.tif", "tiff": "seed.tif"}
    cli.magick(test.path("seed.png"), test.path("seed.jpg"))
    cli.magick(test.path("seed.png"), test.path("seed.tif"))
    os.makedirs(test.path("tree", "sub"))
    os.makedirs(test.path("tree", ".hidden"))
    taken = []
    for folder, case in (("tree", str.lower), ("tree/sub", str.upper)):
        for i, extension in enumerate(EXTENSIONS):
            name = "%s%d.%s" % ("a" if folder == "tree" else "b", i, case(extension))
            shutil.copy(test.path(seeds.get(extension, "seed.jpg")), test.path(folder, name))
            taken.append(folder + "/" + name)
    for left_out in (".hidden/h.png", ".h.png", "a0.enhanced.png"):  # the last an earlier run's output of a0.png
        shutil.copy(test.path("seed.png"), test.path("tree", left_out))
    with open(test.path("tree", "notes.txt"), "w") as f:
        f.write("no picture\n")
    os.symlink("..", test.path("tree", "sub", "loop"))  # followed, it would never end
    os.mkfifo(test.path("tree", "sub", "fifo.png"))
    # Byte order: "sub" after every "a*", upper case before lower ("B" < "a" in a name, not here).
    return sorted(taken, key=lambda p: p.encode())


class Folders(cli.CliTest):
    def setUp(self):
        super().setUp()
        self.expected = make_tree(self)

    def test_recursive_takes_every_kind_in_any_case_in_a_stable_order(self):
        status, lines, err = dry_run(["-r", "tree"], self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(inputs_of(lines), self.expected)
        self.assertEqual(len(self.expected), 2 * len(EXTENSIONS))
        self.assertIn("tree/sub/b1.JPG -> tree/sub/b1.enhanced.JPG", lines)

    def test_a_recursive_run_keeps_the_layout_and_its_rerun_leaves_its_outputs_alone(self):
        out = os.path.join("tree", "out") + "/"  # the outputs inside the tree they come from
        status, _, err = cli.run(["-r", "tree", "-o", out, "--keep-folders", "-q"], cwd=self.dir)
        self.assertEqual(status, 0, err)
        written = sorted(os.path.relpath(os.path.join(folder, name), self.path("tree", "out"))
                         for folder, _, files in os.walk(self.path("tree", "out")) for name in files)
        self.assertEqual(written, sorted(self.expected))
        status, lines, err = dry_run(["-r", "tree", "-o", out, "--keep-folders"], self.dir)
        self.assertEqual(inputs_of(lines), self.expected)

    def test_an_unreadable_subfolder_fails_alone_and_an_empty_tree_is_said(self):
        os.makedirs(self.path("tree", "locked"))
        os.chmod(self.path("tree", "locked"), 0)
        # Root reads any folder: the command runs as nobody then, from a copy in a folder it can enter.
        as_nobody = os.geteuid() == 0
        if as_nobody:
            os.chmod(self.dir, 0o755)
        status, out, err = cli.run(["--dry-run", "-r", "tree"], cwd=self.dir, check_clean=False,
                                   preexec=(lambda: os.setuid(65534)) if as_nobody else None,
                                   program=cli.copy_for_everyone(self) if as_nobody else None)
        os.chmod(self.path("tree", "locked"), 0o755)
        self.assertEqual(status, 1, err)
        self.assertEqual(inputs_of(out.splitlines()), self.expected[:7] + ["tree/locked"] + self.expected[7:])
        self.assertIn("tree/locked: refused: cannot read the folder: Permission denied", out)
        os.makedirs(self.path("empty", "deeper"))
        status, _, err = cli.run(["-r", "empty"], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertIn("no file in the folders given ends in .png", err)


class DryRun(cli.CliTest):
    def test_each_line_says_output_skip_collision_and_shard_and_nothing_is_made(self):
        os.makedirs(self.path("b1"))
        os.makedirs(self.path("b2"))
        cli.photo(self.path("b1", "p.png"))
        shutil.copy(self.path("b1", "p.png"), self.path("b2", "p.png"))
        shutil.copy(self.path("b1", "p.png"), self.path("b1", "q.png"))
        os.makedirs(self.path("done"))
        shutil.copy(self.path("b1", "p.png"), self.path("done", "q.png"))  # q's output exists already
        status, lines, err = dry_run(["b1/p.png", "b2/p.png", "b1/q.png", "-o", "new/", "--shard", "1/2"], self.dir)
        self.assertEqual(status, 1, err)  # the collision would fail
        self.assertEqual(len(lines), 3)
        self.assertRegex(lines[0], r"^b1/p.png -> new/p.png \(shard [12]/2\)$")
        self.assertRegex(lines[1], r"^b2/p.png: collision: its output 'new/p.png' is also the output of another file")
        self.assertRegex(lines[2], r"^b1/q.png -> new/q.png \(shard [12]/2\)$")
        self.assertIn("dry run, nothing was written: 3 inputs, 2 to write, 0 skipped, 1 refused; shard 1/2 holds", err)
        self.assertFalse(os.path.exists(self.path("new")))
        status, lines, err = dry_run(["b1/q.png", "-o", "done/", "--skip-existing", "--report", "r.json"], self.dir)
        self.assertEqual((status, lines), (0, ["b1/q.png: skip: its output 'done/q.png' exists (--skip-existing)"]))
        self.assertFalse(os.path.exists(self.path("r.json")))


class ListsAndFinds(cli.CliTest):
    def test_a_list_with_a_byte_order_mark_names_its_first_file(self):
        cli.photo(self.path("p1.tif"))
        with open(self.path("list.txt"), "wb") as f:
            f.write(b"\xef\xbb\xbfp1.tif\r\n")
        status, _, err = cli.run(["--files-from", "list.txt", "-q"], cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isfile(self.path("p1.enhanced.tif")))

    def test_the_hint_and_the_docs_find_what_recursive_takes(self):
        make_tree(self)
        _, lines, _ = dry_run(["-r", "tree"], self.dir)
        taken = sorted(inputs_of(lines))
        _, _, err = cli.run(["tree"], cwd=self.dir)
        hint = re.search(r"\(or (find .*) \| quenta --files-from -\)", err)
        self.assertIsNotNone(hint, err)
        commands = [hint.group(1)]
        for doc in ("README.md", os.path.join("docs", "archives.md")):
            with open(os.path.join(REPO, doc)) as f:
                commands += [m.replace("DIR", "tree").replace("scans", "tree")
                             for m in re.findall(r"find (?:DIR|scans) -type f \\\( .*? \\\)", f.read())]
        self.assertGreaterEqual(len(commands), 3)
        for command in commands:
            with self.subTest(command=command):
                found = subprocess.run(command, shell=True, cwd=self.dir, capture_output=True, text=True).stdout
                # find lists hidden files and the earlier output too, which a run then skips with a line.
                shown = [p for p in found.split() if ".enhanced." not in p and "/." not in p]
                self.assertEqual(sorted(shown), taken)


if __name__ == "__main__":
    cli.main()
