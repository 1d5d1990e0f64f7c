"""The module's arrays are the plug-in's results and the command's outputs, byte for byte, on generated
pictures and real photographs, in every layout the command writes."""
import numpy as np
import pytest

from conftest import command_output, decoded_photo, plugin_result, scene


@pytest.mark.parametrize("height, width", [
    (1, 1),        # one tile, one threshold
    (1, 777),      # one row: one band of tiles
    (640, 1),      # one column
    (79, 300),     # the tallest picture run on one thread
    (80, 301),     # the shortest on all of them
    (399, 601),    # tiles clipped at both edges
    (987, 1234),   # many tiles, several threads' shares
])
def test_rgb_is_the_plugins_result(quenta, tmp_path, height, width):
    rgb = scene(height, width, seed=height + width)
    np.testing.assert_array_equal(quenta.enhance(rgb), plugin_result(rgb, tmp_path))


@pytest.mark.parametrize("name", ["coffee", "chelsea", "astronaut", "ihc"])
def test_photographs_are_the_plugins_result_and_the_commands(quenta, tmp_path, name):
    photo = decoded_photo(name, tmp_path)
    out = quenta.enhance(photo)
    np.testing.assert_array_equal(out, plugin_result(photo, tmp_path))
    np.testing.assert_array_equal(out, command_output(photo, tmp_path))
    np.testing.assert_array_equal(quenta.enhance(photo, keep_colour=True, strength=70),
                                  command_output(photo, tmp_path, "--keep-colour", "--strength", "70"))


@pytest.mark.parametrize("channels, strength, keep_colour", [
    (1, 100, False),  # grey: spread to RGB for the filter, reduced again
    (2, 100, False),  # grey with alpha: the alpha as it was
    (4, 100, False),  # RGBA: the colour enhanced, the alpha as it was
    (3, 60, False),   # --strength blends each byte with the input's
    (4, 25, False),   # ... and leaves alpha alone
    (1, 0, False),    # --strength 0 gives the input back
    (3, 100, True),   # --keep-colour: the lightness through the filter, the colour kept
    (4, 40, True),    # ... with alpha, and its strength in the lightness
    (1, 100, True),   # ... and a grey picture as without it
])
def test_layouts_are_the_commands_output(quenta, tmp_path, channels, strength, keep_colour):
    picture = scene(333, 517, channels, seed=channels * 7 + strength)
    options = ["--strength", str(strength)] + (["--keep-colour"] if keep_colour else [])
    out = quenta.enhance(picture, strength=strength, keep_colour=keep_colour)
    np.testing.assert_array_equal(out, command_output(picture, tmp_path, *options))


def sixteen_bits(picture, seed):
    """The picture's bytes as 16-bit samples with fine levels between them."""
    fine = np.random.default_rng(seed).integers(-128, 129, picture.shape)
    return (picture.astype(np.int64) * 257 + fine).clip(0, 65535).astype(np.uint16)


@pytest.mark.parametrize("channels, strength, keep_colour", [
    (1, 100, False),  # 16-bit grey: the filter's change carried onto the samples
    (3, 60, False),   # ... strength percent of it
    (4, 100, False),  # ... alpha as it was
    (3, 100, True),   # --keep-colour joined in 16 bits
    (4, 40, True),
])
def test_sixteen_bits_are_the_commands_output(quenta, tmp_path, channels, strength, keep_colour):
    picture = sixteen_bits(scene(211, 307, channels, seed=channels + strength), seed=strength)
    options = ["--strength", str(strength)] + (["--keep-colour"] if keep_colour else [])
    out = quenta.enhance(picture, strength=strength, keep_colour=keep_colour)
    assert out.dtype == np.uint16
    np.testing.assert_array_equal(out, command_output(picture, tmp_path, *options))


def test_a_24_megapixel_picture_is_the_commands_output(quenta, tmp_path):
    picture = scene(4000, 6000, seed=24)
    np.testing.assert_array_equal(quenta.enhance(picture), command_output(picture, tmp_path))


def test_every_thread_count_gives_the_same_bytes(quenta):
    picture = scene(1301, 700, seed=3)
    one = quenta.enhance(picture, threads=1)
    for threads in (2, 5, None):
        np.testing.assert_array_equal(quenta.enhance(picture, threads=threads), one)
