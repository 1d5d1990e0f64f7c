"""Shared fixtures of the Python module's tests: generated pictures, and the
plug-in's and the command's results for the same pixels, to hold the module's
arrays against. The build's paths come from the environment (ctest sets them):
QUENTA_COMMAND (the quenta command), QUENTA_HOST (the stand-in host, which runs
the plug-in), and PYTHONPATH leads to the module."""
import os
import pathlib
import struct
import subprocess
import zlib

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent
PHOTOS = HERE.parent / "cli" / "photos"


def build_program(variable):
    path = os.environ.get(variable)
    assert path and os.path.exists(path), "%s must name the built program (ctest sets it)" % variable
    return path


def scene(height, width, channels=3, seed=1):
    """A photo-like picture: light falling across, a few soft shapes, texture
    and noise, each channel a little apart (so a swapped channel shows)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    light = 40 + 120 * x / max(width, 1) + 50 * y / max(height, 1)
    shapes = np.where((x - width / 3) ** 2 + (y - height / 2) ** 2 < (min(height, width) / 4) ** 2, -35, 0)
    shapes = shapes + np.where((x > width * 0.6) & (y < height * 0.4), 45, 0)
    texture = ((x * 7 + y * 13) % 11) - 5
    grey = light + shapes + texture
    colour = [grey, grey * 0.85 + 10, grey * 0.7 + 25, rng.integers(0, 256, (height, width))]
    planes = [colour[c] + rng.normal(0, 4, (height, width)) if c < 3 else colour[c] for c in range(4)]
    picture = np.clip(np.stack(planes, axis=-1), 0, 255).astype(np.uint8)
    if channels == 1:
        return np.ascontiguousarray(picture[..., 0])
    if channels == 2:
        return np.ascontiguousarray(picture[..., [0, 3]])
    return np.ascontiguousarray(picture[..., :channels])


def plugin_result(rgb, tmp_path):
    """The plug-in's result for an RGB array, as the host's script gets it."""
    height, width, _ = rgb.shape
    source, result = tmp_path / "plugin-in.rgb", tmp_path / "plugin-out.rgb"
    source.write_bytes(np.ascontiguousarray(rgb).tobytes())
    subprocess.run([build_program("QUENTA_HOST"), str(HERE / "plugin_call.lua"), str(source), str(width), str(height),
                    str(result)], check=True, capture_output=True, timeout=120)
    return np.frombuffer(result.read_bytes(), np.uint8).reshape(height, width, 3)


def write_png(path, array):
    """A PNG of exactly the array's layout (grey, grey + alpha, RGB, RGBA) and depth (uint8, uint16), no filtering."""
    channels = 1 if array.ndim == 2 else array.shape[2]
    colour_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    depth = 16 if array.dtype == np.uint16 else 8
    height, width = array.shape[:2]
    rows = np.ascontiguousarray(array.astype(">u2") if depth == 16 else array).reshape(height, width * channels)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
                     chunk(b"IEND", b""))


def read_pixels(path, channels, depth=8):
    """A picture's pixels read by ImageMagick (an independent reader), as an array of `channels` of `depth` bits."""
    raw, samples = {1: ("gray", 1), 2: ("rgba", 4), 3: ("rgb", 3), 4: ("rgba", 4)}[channels]
    size = subprocess.run(["identify", "-format", "%w %h", str(path) + "[0]"], check=True, capture_output=True,
                          text=True, timeout=60).stdout.split()
    width, height = int(size[0]), int(size[1])
    data = subprocess.run(["convert", str(path) + "[0]", "-depth", str(depth), "-endian", "LSB", raw + ":-"],
                          check=True, capture_output=True, timeout=60).stdout
    pixels = np.frombuffer(data, "<u2" if depth == 16 else np.uint8).reshape(height, width, samples)
    if channels == 1:
        return pixels[..., 0]
    return pixels[..., [0, 3]] if channels == 2 else pixels


def command_output(array, tmp_path, *options):
    """The quenta command's PNG output for the array written as a PNG, read back as an array of its layout."""
    source, output = tmp_path / "command-in.png", tmp_path / "command-out.png"
    write_png(source, array)
    subprocess.run([build_program("QUENTA_COMMAND"), "-q", *options, str(source), "-o", str(output)], check=True,
                   capture_output=True, timeout=120)
    return read_pixels(output, 1 if array.ndim == 2 else array.shape[2], 16 if array.dtype == np.uint16 else 8)


def decoded_photo(name, tmp_path):
    """A real photograph as the command decodes it: its JPEG through the command at --strength 0, which gives
    the decoded pixels back exactly, into a PNG."""
    decoded = tmp_path / (name + ".png")
    subprocess.run([build_program("QUENTA_COMMAND"), "-q", "--strength", "0", str(PHOTOS / (name + ".jpg")), "-o",
                    str(decoded)], check=True, capture_output=True, timeout=120)
    return read_pixels(decoded, 3)


@pytest.fixture(scope="session")
def quenta():
    import quenta as module
    return module
