"""The bash completion installed with the command: it offers every option of
--help and no other, the values --format takes, and as inputs the pictures of
every kind read (any case) and folders, nothing else."""
import os
import re
import subprocess

import cli_support as cli

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs",
                      "quenta.bash-completion")


def complete(words, cwd):
    """What bash offers for the last of `words` after quenta."""
    words = ["quenta"] + words
    program = 'source "$0"; COMP_WORDS=(%s); COMP_CWORD=%d; _quenta; printf "%%s\\n" "${COMPREPLY[@]}"' % (
        " ".join("'%s'" % w for w in words), len(words) - 1)
    out = subprocess.run(["bash", "-c", program, SCRIPT], cwd=cwd, capture_output=True, text=True, check=True).stdout
    return sorted(line for line in out.splitlines() if line)


class Completion(cli.CliTest):
    def test_options_are_those_of_help(self):
        helped = subprocess.run([cli.QUENTA, "--help"], capture_output=True, text=True, timeout=cli.TIMEOUT).stdout
        options = set(re.findall(r"^  ((?:-\w,)?--[\w-]+)", helped, re.M))
        names = sorted(name for option in options for name in option.split(","))
        self.assertIn("--recursive", names)
        self.assertEqual(complete(["-"], self.dir), names)
        self.assertEqual(complete(["--format", ""], self.dir), ["avif", "heic", "jpeg", "jxl", "png", "tiff", "webp"])
        self.assertEqual(complete(["--strength", ""], self.dir), [])

    def test_inputs_are_pictures_of_every_kind_read_and_folders(self):
        # The kinds read, as the folder hint's find names them.
        _, _, err = cli.run([self.dir])
        extensions = re.findall(r"-iname '\*\.(\w+)'", err)
        self.assertIn("tiff", extensions)
        names = ["p.%s" % e for e in extensions] + ["Q.%s" % e.upper() for e in extensions]
        for name in names + ["notes.txt", "noextension"]:
            open(self.path(name), "w").close()
        os.mkdir(self.path("box"))
        self.assertEqual(complete([""], self.dir), sorted(names + ["box"]))
        self.assertEqual(complete(["-o", "no"], self.dir), ["noextension", "notes.txt"])  # any file for an output


if __name__ == "__main__":
    cli.main()
