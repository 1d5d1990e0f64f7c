"""enhance_file() is the quenta command in process: for the same input and settings it writes the
command's bytes (pixels, pages, metadata), refuses what the command refuses in its words, and leaves
nothing behind when it fails."""
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

from conftest import PHOTOS, build_program, scene, write_png

sys.path.insert(0, str(PHOTOS.parent))  # the command's tests' file makers
import cli_support  # noqa: E402
import tiff_maker  # noqa: E402


def command(*arguments):
    return subprocess.run([build_program("QUENTA_COMMAND"), *map(str, arguments)], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    made = {}
    made["exif.jpg"] = folder / "exif.jpg"
    cli_support.with_exif(PHOTOS / "coffee.jpg", made["exif.jpg"])
    made["rgba.png"] = folder / "rgba.png"
    write_png(made["rgba.png"], scene(150, 210, 4, seed=4))
    made["grey.png"] = folder / "grey.png"
    write_png(made["grey.png"], scene(90, 130, 1, seed=6))
    made["deep.png"] = folder / "deep.png"
    fine = np.random.default_rng(1).integers(-128, 129, (120, 170, 4))
    write_png(made["deep.png"], (scene(120, 170, 4, seed=9).astype(np.int64) * 257 + fine).clip(0, 65535)
              .astype(np.uint16))
    made["pages.tif"] = folder / "pages.tif"
    tiff_maker.write_pages(made["pages.tif"], 3, 64, 48, samples=3, artist="Page Artist")
    made["text.png"] = folder / "text.png"
    cli_support.magick(PHOTOS / "chelsea.jpg", "-set", "comment", "a cat", "-density", "300", made["text.png"])
    return made


@pytest.mark.parametrize("name, output, options, flags", [
    ("exif.jpg", "out.jpg", {}, []),                                   # EXIF carried, the JPEG's subsampling
    ("exif.jpg", "out.tif", {}, []),                                   # ... into TIFF's own directories
    ("exif.jpg", "out.png", dict(strength=60, keep_colour=True), ["--strength", "60", "--keep-colour"]),
    ("rgba.png", "out.png", {}, []),                                   # the alpha as it was
    ("rgba.png", "out.jpg", dict(quality=80), ["--quality", "80"]),  # composed over white, with a notice
    ("grey.png", "out.tif", {}, []),                                   # grey stays grey
    ("deep.png", "out.png", {}, []),                                   # 16 bits a sample kept
    ("deep.png", "out.tif", dict(keep_colour=True), ["--keep-colour"]),
    ("deep.png", "out.png", dict(depth=8), ["--depth", "8"]),          # reduced, with a notice
    ("deep.png", "out.jpg", {}, []),                                   # ... as JPEG holds 8
    ("pages.tif", "out.tif", {}, []),                                  # every page, each its own
    ("pages.tif", "out.png", {}, []),                                  # the first, with a notice
    ("text.png", "out.jpg", dict(png_compression=1), ["--png-compression", "1"]),  # comment, resolution
    ("text.png", "out.dat", dict(format="tiff"), ["--format", "tiff"]),
])
def test_the_commands_bytes(quenta, inputs, tmp_path, name, output, options, flags):
    ours, theirs = tmp_path / ("py-" + output), tmp_path / ("cmd-" + output)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        quenta.enhance_file(inputs[name], ours, **options)
    done = command("-q", inputs[name], "-o", theirs, *flags)
    assert done.returncode == 0, done.stderr
    assert ours.read_bytes() == theirs.read_bytes()
    # Each notice the command shows about the file is a warning here, in the same words and order (its
    # summary line, and its notes on the options as given, are the command's own).
    shown = command(inputs[name], "-o", tmp_path / ("again-" + output), *flags).stderr.splitlines()
    notices = [line[len("quenta: "):].replace("(--depth 8)", "(depth=8)") for line in shown
               if line.startswith("quenta: " + str(inputs[name]) + ": ")]
    assert [str(warning.message) for warning in caught] == notices


def test_paths_of_every_kind_and_the_image_as_an_array(quenta, inputs, tmp_path):
    pathlike = tmp_path / "a.png"
    quenta.enhance_file(inputs["grey.png"], pathlike)
    quenta.enhance_file(str(inputs["grey.png"]).encode(), str(tmp_path / "b.png"))
    assert pathlike.read_bytes() == (tmp_path / "b.png").read_bytes()
    grey = np.frombuffer(cli_support.raw(inputs["grey.png"], "gray"), np.uint8).reshape(90, 130)
    assert cli_support.raw(pathlike, "gray") == quenta.enhance(grey).tobytes()


@pytest.mark.parametrize("arguments, error, words", [
    (dict(output="{dir}/out.xyz"), ValueError, "'{dir}/out.xyz': the name must end in"),
    (dict(input="{dir}/missing.png"), FileNotFoundError, "missing.png"),
    (dict(input="{dir}/notes.png"), ValueError, "notes.png"),
    (dict(output="{dir}/no-such-folder/out.png"), OSError, "no-such-folder"),
    (dict(output="{input}"), ValueError, "is an input file, which is never overwritten"),
    (dict(max_megapixels=0.001), ValueError, "max_megapixels takes a number of megapixels, 0.01 to 100000"),
    (dict(max_megapixels=0.01), ValueError, "more than the limit of 0.01 megapixels"),
    (dict(quality=0), ValueError, "quality takes a whole number, 1 to 100"),
    (dict(depth=12), ValueError, "depth takes 8 or 16"),
    (dict(png_compression=12), ValueError, "png_compression takes a zlib level, 0 to 9"),
    (dict(format="gif"), ValueError, "format takes 'png', 'jpeg' or 'tiff'"),
    (dict(strength=120), ValueError, "strength takes a whole percentage, 0 to 100, not 120"),
    (dict(sharpen=True), TypeError, "enhance_file has no option sharpen"),
    (dict(input=3), TypeError, "input takes a path"),
])
def test_refusals_in_the_commands_words_leave_nothing(quenta, inputs, tmp_path, arguments, error, words):
    (tmp_path / "notes.png").write_text("not a picture")
    arguments = dict(dict(input=str(inputs["rgba.png"]), output=str(tmp_path / "out.png")), **arguments)
    arguments = {key: value.format(dir=tmp_path, input=inputs["rgba.png"]) if isinstance(value, str) else value
                 for key, value in arguments.items()}
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error) as raised:
        quenta.enhance_file(arguments.pop("input"), arguments.pop("output"), **arguments)
    assert words.format(dir=tmp_path) in str(raised.value)
    assert sorted(os.listdir(tmp_path)) == before
    assert inputs["rgba.png"].stat().st_size > 0


def test_a_ctrl_c_stops_the_file_and_leaves_nothing(quenta, tmp_path):
    """Python's SIGINT handler only sets a flag: the reader and writer ask for it between bands of rows, and
    the KeyboardInterrupt comes out of the call with no output written."""
    import signal
    import threading
    pages = tmp_path / "many.tif"
    tiff_maker.write_pages(pages, 400, 512, 512, samples=3, deflate=True)
    output = tmp_path / "out.tif"
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            quenta.enhance_file(pages, output)
    finally:
        timer.cancel()
    assert sorted(os.listdir(tmp_path)) == ["many.tif"]
