"""The set-up scripts as a new user meets them: each job installs only what it
needs, every apt command leaves recommended packages out, and as a user other
than root the packages to install are the first thing said, before any build.
The package manager is stood in for by a dpkg-query that finds nothing
installed, and `id` by one that says a plain user runs."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

REPO = None  # the source tree, from the command line


def tool(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text + "\n")
    os.chmod(path, stat.S_IRWXU)


class Setup(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quenta-setup-")
        tools = os.path.join(self.dir, "tools")
        os.mkdir(tools)
        tool(tools, "dpkg-query", "exit 1")
        tool(tools, "id", 'echo 1000')
        tool(tools, "cmake", 'echo cmake ran >&2; exit 1')
        self.env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"])

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir])

    def setup(self, *jobs):
        return subprocess.run([os.path.join(REPO, "scripts", "setup")] + list(jobs), capture_output=True, text=True,
                              env=self.env, timeout=60)

    def needed(self, *jobs):
        result = self.setup(*jobs)
        self.assertEqual(result.returncode, 1, result.stderr)
        first = result.stderr.splitlines()[0]
        self.assertTrue(first.startswith("Quenta needs these packages"), result.stderr)
        self.assertIn("apt-get install -y --no-install-recommends", result.stderr)
        return set(first.split(": ", 1)[1].split())

    def test_each_job_asks_for_its_own_packages(self):
        run = self.needed("run")
        self.assertTrue({"cmake", "libpng-dev", "libexiv2-dev", "libgs-common"} <= run, run)
        # What only the tests use: the test frameworks, compilers of the fuzzers, image tools.
        self.assertFalse(run & {"libgtest-dev", "libbenchmark-dev", "clang", "imagemagick", "python3"}, run)
        test = self.needed("run", "test")
        self.assertTrue(run | {"libgtest-dev", "imagemagick", "mount", "help2man"} <= test, test)
        self.assertTrue({"lintian", "dpkg-dev"} <= self.needed("run", "package"))
        self.assertEqual(self.needed(), test)  # no job named: building and testing, as scripts/build does

    def test_an_unknown_job_is_refused(self):
        result = self.setup("tests")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no such job 'tests'", result.stderr)

    def test_run_says_the_packages_first_and_builds_nothing(self):
        build = os.path.join(self.dir, "build")
        result = subprocess.run([os.path.join(REPO, "scripts", "run")], capture_output=True, text=True,
                                env=dict(self.env, QUENTA_BUILD_DIR=build), timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.startswith("Quenta needs these packages (run):"), result.stderr)
        self.assertNotIn("cmake ran", result.stderr)
        self.assertNotIn("failed", result.stderr)

    def test_every_apt_install_of_the_scripts_leaves_recommendations_out(self):
        for name in sorted(os.listdir(os.path.join(REPO, "scripts"))):
            with open(os.path.join(REPO, "scripts", name), errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if "apt-get" in line and " install " in line and not line.lstrip().startswith("#"):
                        with self.subTest(script=name, line=number):
                            self.assertIn("--no-install-recommends", line)


if __name__ == "__main__":
    REPO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
