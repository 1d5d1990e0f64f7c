"""The installed command: `cmake --install` gives a tree that runs wherever it
is moved (every RUNPATH relative to $ORIGIN, none into the build tree, the
plug-in found from the command's own path), with its man page and docs; and in
the build tree as in the installed one no RUNPATH entry is empty or relative,
which the loader would take from the folder the command runs in."""
import os
import re
import shutil
import subprocess
import sys

import cli_support as cli

BUILD = None  # the build tree, from the command line


def runpaths(path):
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(RUNPATH)" in line or
            "(RPATH)" in line]


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def unsafe_entries(path):
    """The RUNPATH entries that depend on the current folder: empty ones and relative ones."""
    return [entry for runpath in runpaths(path) for entry in runpath.split(":")
            if not (entry.startswith("/") or entry == "$ORIGIN" or entry.startswith("$ORIGIN/"))]


class BuildTree(cli.CliTest):
    def test_no_binary_of_the_build_searches_the_current_folder(self):
        files = [path for folder in ("bin", "tests/bin", "bench/bin") for path in elf_files(os.path.join(BUILD, folder))]
        self.assertIn(os.path.join(BUILD, "bin", "quenta.so"), files)
        for path in files:
            with self.subTest(file=path):
                self.assertEqual(unsafe_entries(path), [])

    def test_a_library_planted_in_the_current_folder_is_not_loaded(self):
        # An empty libz.so.1 stops the loader ("file too short") if it is ever looked at.
        for name in ("libz.so.1", "libquenta_hostkit.so", "liblog4cplus-2.0.so.3"):
            open(self.path(name), "wb").close()
        for program in ("quenta", "quenta-host"):
            with self.subTest(program=program):
                args = [os.path.join(BUILD, "bin", program)] + (["--version"] if program == "quenta" else [])
                if program == "quenta-host":
                    with open(self.path("ok.lua"), "w") as script:
                        script.write("print('ran')\n")
                    args.append("ok.lua")
                result = subprocess.run(args, capture_output=True, text=True, timeout=cli.TIMEOUT, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)


class Install(cli.CliTest):
    def setUp(self):
        super().setUp()
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.path("staged")], check=True,
                       capture_output=True, timeout=cli.TIMEOUT)
        os.rename(self.path("staged"), self.path("moved"))  # the tree is used where nothing built it
        self.quenta = self.path("moved", "bin", "quenta")

    def test_the_moved_tree_runs_and_points_nowhere_outside_itself(self):
        result = subprocess.run([self.quenta, "-o", self.path("sample.png")], capture_output=True, text=True,
                                timeout=cli.TIMEOUT, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(self.path("sample.png")))
        files = list(elf_files(self.path("moved")))
        self.assertIn(self.path("moved", "lib", "quenta", "quenta.so"), files)
        for path in files:
            for runpath in runpaths(path):
                with self.subTest(file=path):
                    self.assertTrue(all(p.startswith("$ORIGIN") for p in runpath.split(":")), runpath)
                    self.assertEqual(unsafe_entries(path), [])
                    self.assertNotIn(os.path.realpath(BUILD), runpath)

    def test_no_installed_file_carries_a_test_seam(self):
        # The tests' switches, counters and waits live in the test build only (build/tests/bin);
        # the installed README may name them, no program or library may have them.
        seams = (b"failConstruction", b"failLock", b"failGlobalAlloc", b"liveBitmaps", b"globalBlocks",
                 b"protocolViolations", b"bitmap_test", b"kernel_test", b"waitForCancel", b"wait-for-cancel",
                 b"resetProgressMemory", b"host_test", b"quenta-with-test-aids", b"onStack", b"withRoomLeft")
        for folder, _, names in os.walk(self.path("moved")):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.join("share", "doc") in path:
                    continue
                with open(path, "rb") as f:
                    content = f.read()
                with self.subTest(file=path):
                    self.assertEqual([seam for seam in seams if seam in content], [])

    def test_man_page_and_docs_are_installed(self):
        page = self.path("moved", "share", "man", "man1", "quenta.1.gz")  # compressed, as Debian's are
        text = subprocess.run(["man", "-l", page], capture_output=True, text=True, env=dict(os.environ, MANWIDTH="100"),
                              timeout=cli.TIMEOUT).stdout
        for part in ("quenta - enhance the contrast", "--keep-folders", "--report", "143"):
            self.assertIn(part, text)
        # The sections a man page has, in order, and none of the option parser's headings.
        headings = [line for line in text.splitlines() if line[:1].isalpha() and line == line.upper()]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                                          "FILES", "EXAMPLES", "SEE ALSO"])
        self.assertNotIn("Positionals", text)
        self.assertRegex(text, r"\n {7}--png-compression 0-9\n {14}PNG compression level")  # the name on its own
        self.assertRegex(text, r"\nENVIRONMENT\n {7}TMPDIR")
        self.assertRegex(text, r"\nFILES\n {7}/\S*/lib/quenta/quenta.so\n")  # an absolute path
        self.assertIn("Without -o each INPUT gives", text.split("\nOPTIONS\n")[0])  # the prose in DESCRIPTION
        docs = self.path("moved", "share", "doc", "quenta")
        for doc in ("README.md", "Containerfile", "copyright", "changelog.gz"):
            self.assertTrue(os.path.isfile(os.path.join(docs, doc)), doc)
        # Every file the installed README links (pages and pictures) is where the link points.
        with open(os.path.join(docs, "README.md")) as f:
            links = re.findall(r"\]\(([^)#:]+)\)", f.read())
        self.assertIn("docs/archives.md", links)
        self.assertIn("docs/keep-colour-before-after.jpg", links)
        for link in links:
            with self.subTest(link=link):
                self.assertTrue(os.path.isfile(os.path.join(docs, link)))
        self.assertTrue(os.path.isfile(self.path("moved", "share", "bash-completion", "completions", "quenta")))

    def test_a_missing_plug_in_says_where_it_was_looked_for(self):
        os.remove(self.path("moved", "lib", "quenta", "quenta.so"))
        result = subprocess.run([self.quenta, "-o", self.path("sample.png")], capture_output=True, text=True,
                                timeout=cli.TIMEOUT)
        self.assertEqual(result.returncode, cli.NOT_DONE)
        self.assertIn("cannot find the plug-in", result.stderr)
        self.assertIn("--plugin PATH", result.stderr)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(2))
    cli.main()
