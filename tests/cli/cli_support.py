"""Shared helpers of the quenta command's end-to-end tests: run the command,
make fixture images with ImageMagick, and read pixels and metadata back with
it (an independent reader, so a fault on our side cannot hide itself)."""
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

QUENTA = None  # set by main() from the command line
TIMEOUT = 60
# Exit statuses: some input is damaged, unsupported, too large or collides (a retry won't help);
# some file was not done (I/O, memory, a lost worker: the same command again may do it).
REFUSED = 1
NOT_DONE = 75


def limit_file_size(limit):
    """A preexec function: writes past `limit` bytes fail (even for root) instead of growing the file.
    SIGXFSZ stays at its default (subprocess restores it), as in a shell: the command must ignore it."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


# glibc reserves 64 MB of address space for each thread's malloc arena, and RLIMIT_AS counts
# reservations: two arenas keep an address-space limit about the memory the data needs.
LIMITED_ENV = {"MALLOC_ARENA_MAX": "2"}


def limit_address_space(limit):
    """A preexec function: the command's address space may not pass `limit` bytes."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def address_space_limit_works(limit):
    """Sanitizer builds reserve terabytes of shadow memory and cannot run under an address-space limit."""
    try:
        return subprocess.run([QUENTA, "--version"], capture_output=True, timeout=30,
                              preexec_fn=limit_address_space(limit), env=dict(os.environ, **LIMITED_ENV)).returncode == 0
    except OSError:
        return False


def with_test_aids():
    """The command built with its test aids (tests/bin, where no plug-in lies beside it), naming the plug-in."""
    return [os.environ["QUENTA_WITH_TEST_AIDS"], "--plugin", os.environ["QUENTA_PLUGIN"]]


def run(args, cwd=None, preexec=None, check_clean=True, env=None, program=None):
    """Runs quenta (or `program`, a copy of it); returns (status, stdout, stderr). Messages never
    carry a trace. `env` holds variables to set on top of this process's environment."""
    environment = dict(os.environ, **env) if env else None
    result = subprocess.run([program or QUENTA] + [str(a) for a in args], cwd=cwd, capture_output=True, text=True,
                            timeout=TIMEOUT, preexec_fn=preexec, env=environment)
    if check_clean:
        for bad in ("Traceback", "terminate called", "Assertion", "runtime error", "stack traceback", "Sanitizer"):
            assert bad not in result.stderr, result.stderr
        assert result.stdout == "", "standard output must stay clean: %r" % result.stdout
    return result.returncode, result.stdout, result.stderr


def files_held_open(pid, folder):
    """What the process has open in `folder`: the names its descriptors lead to ("NAME (deleted)" for
    an unnamed file); empty when it has ended."""
    held = []
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith(folder + "/"):
                held.append(target[len(folder) + 1:])
    except OSError:
        pass
    return held


def wait_until_open(process, folder, opened):
    """Waits until the process has a file of `folder` open for which `opened(name)` holds; False when
    it ended first."""
    while process.poll() is None:
        if any(opened(name) for name in files_held_open(process.pid, folder)):
            return True
        time.sleep(0.001)
    return False


def wait_until_writing(process, folder, input_name):
    """Waits until the process has a file open in `folder` besides its input: its output in progress."""
    return wait_until_open(process, folder, lambda name: name != input_name)


def magick(*args):
    subprocess.run(["convert"] + [str(a) for a in args], check=True, timeout=TIMEOUT)


def identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, str(path)], check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout


def raw(path, layout="rgb"):
    """The pixels as 8-bit bytes in `layout` (rgb, gray, rgba)."""
    return subprocess.run(["convert", str(path), "-depth", "8", layout + ":-"], check=True, capture_output=True,
                          timeout=TIMEOUT).stdout


def alpha_bytes(path):
    return subprocess.run(["convert", str(path), "-alpha", "extract", "-depth", "8", "gray:-"], check=True,
                          capture_output=True, timeout=TIMEOUT).stdout


def photo(path, size="96x64", extra=()):
    """An 8-bit RGB picture with some structure: a plasma-free, deterministic gradient pair."""
    magick("-size", size, "gradient:#405060-#a09080", "(", "-size", size, "gradient:#202020-#c0c0c0", "-rotate",
           "90", "-resize", size + "!", ")", "-compose", "multiply", "-composite", "-depth", "8", "-type",
           "TrueColor", *extra, path)


def with_exif(source, target, make="QuentaCam", artist="Test Artist"):
    """Copies a JPEG with an EXIF APP1 segment holding Make and Artist put in front."""
    entries, data = [], b""
    base = 8 + 2 + 12 * 2 + 4
    for tag, text in ((0x010F, make), (0x013B, artist)):
        value = text.encode() + b"\0"
        entries.append(struct.pack("<HHII", tag, 2, len(value), base + len(data)))
        data += value
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)) + b"".join(entries) + \
        struct.pack("<I", 0) + data
    body = b"Exif\0\0" + tiff
    segment = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    jpeg = content(source)
    with open(target, "wb") as f:
        f.write(jpeg[:2] + segment + jpeg[2:])


def content(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    """Every name in the folder, hidden ones included (temporaries are hidden)."""
    return sorted(os.listdir(folder))


def without_history(packet):
    """An output's XMP packet (bytes) with the entry the command adds to its history taken out: the
    input's own packet where it had no history of its own."""
    return re.sub(rb"<rdf:Description[^>]*xmlns:xmpMM=[^>]*><xmpMM:History>.*?</rdf:Description>", b"", packet)


# What the command adds to every PNG output beside the input's texts: its XMP history, its Software.
ADDED_PNG_TEXTS = (b"XML:com.adobe.xmp", b"Software")


def copy_for_everyone(test):
    """A copy of the command with the plug-in and host kit it loads, in a folder every user can reach:
    the build may sit in a home folder of mode 700 (root's on a fresh machine), which another user's
    process cannot enter. Removed with the test. Returns the copy's path."""
    folder = tempfile.mkdtemp(prefix="quenta-for-all-")
    test.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    built = os.path.dirname(QUENTA)
    for name in ("quenta.so", "libquenta_hostkit.so"):
        shutil.copy2(os.path.join(built, name), folder)
    shutil.copy2(QUENTA, os.path.join(folder, "quenta"))
    return os.path.join(folder, "quenta")


class CliTest(unittest.TestCase):
    """A fresh folder per test, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quenta-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)


def main():
    global QUENTA
    QUENTA = os.path.abspath(sys.argv.pop(1))
    if shutil.which("convert") is None:
        sys.exit("these tests need ImageMagick's convert: run scripts/setup")
    unittest.main(verbosity=2)
