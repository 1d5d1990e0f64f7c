"""What a user does first and again: scripts/run from their own folder with
relative paths, -o into a folder not made yet, and the same command run twice."""
import os
import shutil
import stat
import subprocess

import cli_support as cli

RUN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run")


def script(repo, name, text):
    """A stand-in for one of the repository's scripts."""
    with open(os.path.join(repo, "scripts", name), "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(os.path.join(repo, "scripts", name), stat.S_IRWXU)


class RunScript(cli.CliTest):
    def test_relative_paths_mean_the_callers_folder(self):
        # A copy of the repository's shape whose build step does nothing, with the command under test in it:
        # what is checked is where the script runs the command, not the build.
        repo = self.path("repo")
        os.makedirs(os.path.join(repo, "scripts"))
        os.makedirs(os.path.join(repo, "build", "bin"))
        shutil.copy(RUN_SCRIPT, os.path.join(repo, "scripts", "run"))
        script(repo, "setup", "exit 0\n")
        script(repo, "build", "[ -x scripts/run ] || { echo 'build ran outside the repository' >&2; exit 1; }\n")
        os.symlink(cli.QUENTA, os.path.join(repo, "build", "bin", "quenta"))
        os.mkdir(self.path("work"))
        cli.photo(self.path("work", "coffee.png"))
        result = subprocess.run([os.path.join(repo, "scripts", "run"), "coffee.png", "-o", "out/"],
                                cwd=self.path("work"), capture_output=True, text=True, timeout=cli.TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("coffee.png -> out/coffee.png", result.stderr)
        self.assertIn("scripts/run: bringing the build in %s up to date" % os.path.join(repo, "build"), result.stderr)
        self.assertEqual(cli.identify(self.path("work", "out", "coffee.png"), "%wx%h"), "96x64")

    def test_a_failed_build_is_said_with_the_end_of_its_log(self):
        repo = self.path("repo")
        os.makedirs(os.path.join(repo, "scripts"))
        shutil.copy(RUN_SCRIPT, os.path.join(repo, "scripts", "run"))
        script(repo, "setup", "echo 'Installing lua5.1' >&2; echo 'apt output'\n")
        script(repo, "build", "echo '[1/2] Building x.o'\necho 'x.cpp:1: error: broken'\nexit 1\n")
        result = subprocess.run([os.path.join(repo, "scripts", "run"), "coffee.png"], cwd=self.dir,
                                capture_output=True, text=True, timeout=cli.TIMEOUT)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")  # standard output is left for the image, apt's too
        self.assertLess(result.stderr.index("installing lua5.1"), result.stderr.index("building Quenta"))
        for words in ("scripts/run: building Quenta in", "scripts/run: installing lua5.1", "scripts/run: the build failed",
                      "x.cpp:1: error: broken"):
            self.assertIn(words, result.stderr)
        self.assertIn("x.cpp:1: error: broken", cli.content(os.path.join(repo, "build", "build.log")).decode())


class Folders(cli.CliTest):
    def test_output_folder_is_made_when_missing(self):
        for name in ("a.png", "b.jpg"):
            cli.photo(self.path(name))
        status, _, err = cli.run([self.path("a.png"), self.path("b.jpg"), "-o", self.path("new", "deeper") + "/",
                                  "--compare", self.path("pairs") + "/"])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.listing(self.path("new", "deeper")), ["a.png", "b.jpg"])
        self.assertEqual(cli.listing(self.path("pairs")), ["a.compare.jpg", "b.compare.jpg"])

    def test_a_folder_that_cannot_be_made_is_one_usage_error(self):
        cli.photo(self.path("a.png"))
        cli.photo(self.path("b.png"))
        with open(self.path("plain"), "w") as f:
            f.write("a file, not a folder\n")
        cases = [
            (self.path("plain", "out") + "/", "cannot make the folder"),   # a file in the way
            (self.path("missing"), "end it with / to have it made"),        # several inputs, no slash: not guessed
        ]
        for output, words in cases:
            with self.subTest(output=output):
                status, _, err = cli.run([self.path("a.png"), self.path("b.png"), "-o", output])
                self.assertEqual(status, 2, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertIn(words, err)
        self.assertEqual(cli.listing(self.dir), ["a.png", "b.png", "plain"])


class Reruns(cli.CliTest):
    def test_the_same_command_twice_does_the_same_as_once(self):
        names = ["a.png", "noext", "c.tif", "Photo.JPG"]  # kind by content, by any spelling of the extension
        for name in names:
            made = self.path("made." + ("png" if name == "noext" else name.split(".")[-1].lower()))
            cli.photo(made)
            os.rename(made, self.path(name))
        status, _, err = cli.run([self.path(name) for name in names])
        self.assertEqual(status, 0, err)
        first = {name: cli.raw(self.path(name)) for name in cli.listing(self.dir)}
        # What a shell glob gives the second time: the inputs and the first run's outputs.
        status, _, err = cli.run([self.path(name) for name in cli.listing(self.dir)])
        self.assertEqual(status, 0, err)
        self.assertEqual(cli.listing(self.dir), sorted(first))  # no NAME.enhanced.enhanced.EXT
        self.assertEqual({name: cli.raw(self.path(name)) for name in first}, first)
        skipped = [line for line in err.splitlines() if ": skipped: " in line]
        self.assertEqual(len(skipped), len(names), err)
        self.assertIn("a.enhanced.png: skipped: the enhanced output of '%s' by an earlier run" % self.path("a.png"),
                      err)

    def test_an_enhanced_name_without_its_source_is_enhanced(self):
        cli.photo(self.path("x.enhanced.png"))
        status, _, err = cli.run([self.path("x.enhanced.png")])
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.exists(self.path("x.enhanced.enhanced.png")))


if __name__ == "__main__":
    cli.main()
