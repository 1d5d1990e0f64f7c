"""What enhance() takes and gives: every layout of memory NumPy can describe, hostile arrays, wrong
arguments, memory that runs out, and other threads going on while it works."""
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

from conftest import scene

PICTURE = scene(120, 170, 4, seed=5)


def same_as_packed(quenta, view, **options):
    """A view's result is that of the same pixels packed, and the view is left as it was."""
    before = view.copy()
    out = quenta.enhance(view, **options)
    np.testing.assert_array_equal(view, before)
    np.testing.assert_array_equal(out, quenta.enhance(np.ascontiguousarray(view), **options))
    assert out.flags.c_contiguous and out.flags.writeable and out.flags.owndata
    assert out.shape == view.shape and out.dtype == view.dtype
    assert not np.shares_memory(out, view)


@pytest.mark.parametrize("view", [
    PICTURE[..., :3],                       # RGB out of RGBA: pixels 4 bytes apart
    PICTURE[::-1, ::-1, :3],                # negative strides
    PICTURE[10:90:3, 5:160:2, :3],          # a strided window
    PICTURE[..., 2::-1],                    # channels the other way round: BGR read as RGB
    np.asfortranarray(PICTURE[..., :3]),    # column-major
    PICTURE[..., :3].transpose(1, 0, 2),    # transposed
    PICTURE[..., 0].T,                      # grey, transposed
    PICTURE[:, :, 1:3],                     # grey with alpha, from the middle
    PICTURE[::2, ::2],                      # RGBA, strided
], ids=["rgb-of-rgba", "reversed", "window", "bgr", "fortran", "transposed", "grey-t", "grey-alpha", "rgba-strided"])
def test_any_strides_read_where_they_lie(quenta, view):
    same_as_packed(quenta, view)
    same_as_packed(quenta, view, strength=40, keep_colour=True)


def test_read_only_and_memory_of_others(quenta):
    frozen = PICTURE.copy()
    frozen.flags.writeable = False
    same_as_packed(quenta, frozen)
    from_bytes = np.frombuffer(PICTURE.tobytes(), np.uint8).reshape(PICTURE.shape)  # read-only, not NumPy's memory
    np.testing.assert_array_equal(quenta.enhance(from_bytes), quenta.enhance(PICTURE))
    # Every pixel the same one byte: strides of 0 are read as any others.
    flat = as_strided(np.array([77], np.uint8), shape=(90, 100, 3), strides=(0, 0, 0))
    np.testing.assert_array_equal(quenta.enhance(flat), quenta.enhance(np.full((90, 100, 3), 77, np.uint8)))


@pytest.mark.parametrize("shape", [(1, 1), (1, 5000, 3), (3000, 1, 4), (1, 2, 2)])
def test_thin_arrays(quenta, shape):
    out = quenta.enhance(np.full(shape, 120, np.uint8))
    assert out.shape == shape


HUGE = as_strided(np.zeros(1, np.uint8), shape=(1 << 16, 1 << 15, 3), strides=(0, 0, 0))  # 2^31 pixels in 1 byte

BAD = [
    # image: what it is not
    (dict(image=[[1, 2], [3, 4]]), TypeError, "must be a NumPy array"),
    (dict(image=PICTURE.astype(np.float64)), TypeError, "uint8 or uint16 samples, not float64"),
    (dict(image=PICTURE.astype(np.int16)), TypeError, "uint8 or uint16 samples, not int16"),
    (dict(image=PICTURE.astype(">u2")), TypeError, "in the machine's byte order, not >u2"),
    (dict(image=PICTURE.astype(np.bool_)), TypeError, "uint8 or uint16 samples, not bool"),
    # ... its shape
    (dict(image=np.zeros(10, np.uint8)), ValueError, "not of shape (10,)"),
    (dict(image=np.zeros((4, 4, 5), np.uint8)), ValueError, "not of shape (4, 4, 5)"),
    (dict(image=np.zeros((4, 4, 0), np.uint8)), ValueError, "not of shape (4, 4, 0)"),
    (dict(image=np.zeros((2, 4, 4, 3), np.uint8)), ValueError, "H x W x 3 (RGB)"),
    (dict(image=np.zeros((0, 0), np.uint8)), ValueError, "no pixels (0 x 0 pixels)"),
    (dict(image=np.zeros((0, 7, 3), np.uint8)), ValueError, "no pixels (7 x 0 pixels)"),
    # ... its size, declared through strides: refused before anything is allocated
    (dict(image=HUGE), ValueError, "32768 x 65536 pixels (2147.48 megapixels), more than the filter takes"),
    (dict(image=HUGE[:32768]), ValueError, "(1073.74 megapixels), more than the filter takes (1073.74"),
    # the options
    (dict(strength=101), ValueError, "strength takes a whole percentage, 0 to 100, not 101"),
    (dict(strength=-1), ValueError, "not -1"),
    (dict(strength=10 ** 30), ValueError, "0 to 100, not"),
    (dict(strength=0.5), TypeError, "for 0.5 of the full effect write strength=50"),
    (dict(strength=60.0), TypeError, "0 to 100, not 60.0"),
    (dict(strength="60"), TypeError, "not '60'"),
    (dict(strength=True), TypeError, "not True"),
    (dict(keep_colour="yes"), TypeError, "keep_colour takes True or False, not 'yes'"),
    (dict(keep_colour=1), TypeError, "keep_colour takes True or False, not 1"),
    (dict(look="vivid"), ValueError, "look takes only None for now"),
    (dict(threads=0), ValueError, "threads takes a whole number of threads, 1 to 1024"),
    (dict(threads=5000), ValueError, "not 5000"),
    (dict(threads=2.0), TypeError, "not 2.0"),
]


@pytest.mark.parametrize("arguments, error, words", BAD)
def test_wrong_arguments_say_what_to_give(quenta, arguments, error, words):
    arguments = dict(dict(image=PICTURE), **arguments)
    with pytest.raises(error) as raised:
        quenta.enhance(**arguments)
    assert words in str(raised.value)


def test_numpys_own_scalars_are_taken(quenta):
    expected = quenta.enhance(PICTURE, strength=30, keep_colour=True, threads=2)
    np.testing.assert_array_equal(
        quenta.enhance(PICTURE, strength=np.int64(30), keep_colour=np.bool_(True), threads=np.uint8(2)), expected)


SIXTEEN = (PICTURE.astype(np.uint32) * 257 + np.random.default_rng(2).integers(-128, 129, PICTURE.shape)).clip(
    0, 65535).astype(np.uint16)  # every sample between the bytes' levels


def nearest_bytes(samples):
    return ((samples.astype(np.uint32) + 128) // 257).astype(np.uint8)


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_sixteen_bits_carry_the_filters_change(quenta, channels):
    picture = SIXTEEN[..., 0] if channels == 1 else SIXTEEN[..., [0, 3]] if channels == 2 else SIXTEEN[..., :channels]
    picture = np.ascontiguousarray(picture)
    out = quenta.enhance(picture)
    assert out.dtype == np.uint16 and out.shape == picture.shape
    # Their nearest bytes are the filter's result for the picture's nearest bytes; alpha stays as it was.
    np.testing.assert_array_equal(nearest_bytes(out), quenta.enhance(nearest_bytes(picture)))
    if channels in (2, 4):
        np.testing.assert_array_equal(out[..., -1], picture[..., -1])
    # Strength 0 gives every sample back; between, the nearest bytes are within a level of the 8-bit blend.
    np.testing.assert_array_equal(quenta.enhance(picture, strength=0), picture)
    np.testing.assert_array_equal(quenta.enhance(picture, strength=0, keep_colour=True), picture)
    half = nearest_bytes(quenta.enhance(picture, strength=50)).astype(int)
    assert np.abs(half - quenta.enhance(nearest_bytes(picture), strength=50)).max() <= 1
    same_as_packed(quenta, picture[::-1, ::2])
    same_as_packed(quenta, picture[::-1, ::2], keep_colour=True, strength=70)


def test_sixteen_bits_keep_their_fine_levels(quenta):
    ramp = np.tile(np.linspace(20000, 24000, 1024).astype(np.uint16), (100, 1))  # 1024 levels, 16 bytes apart
    assert len(np.unique(quenta.enhance(ramp))) > 900
    unaligned = np.frombuffer(b"\0" + SIXTEEN.tobytes(), np.uint16, offset=1, count=SIXTEEN.size).reshape(SIXTEEN.shape)
    assert not unaligned.flags.aligned
    np.testing.assert_array_equal(quenta.enhance(unaligned), quenta.enhance(SIXTEEN))


@pytest.mark.skipif(os.environ.get("QUENTA_SANITIZED") == "1", reason="sanitizers reserve terabytes of address space")
def test_no_memory_is_a_memory_error(tmp_path):
    """Under an address-space limit that leaves room for the result but not the work, the call raises
    MemoryError and the interpreter goes on."""
    script = textwrap.dedent("""
        import resource, numpy, quenta
        from numpy.lib.stride_tricks import as_strided
        image = as_strided(numpy.array([90], numpy.uint8), shape=(20000, 20000), strides=(0, 0))  # 400 MB out
        with open("/proc/self/status") as status:
            used = [int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize")][0]
        resource.setrlimit(resource.RLIMIT_AS, (used + (1200 << 20), resource.RLIM_INFINITY))
        try:
            quenta.enhance(image)
        except MemoryError:
            print("MemoryError")
        print(quenta.enhance(numpy.full((50, 50), 9, numpy.uint8)).shape)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, MALLOC_ARENA_MAX="2"))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["MemoryError", "(50, 50)"]


def test_other_threads_run_meanwhile_and_calls_may_overlap(quenta):
    big = scene(2000, 3000, seed=8)
    expected = quenta.enhance(big, threads=1)
    entered, finished = threading.Event(), threading.Event()

    def work():
        entered.set()
        quenta.enhance(big, threads=1)
        finished.set()

    worker = threading.Thread(target=work)
    worker.start()
    entered.wait()
    sum(range(200000))  # needs the GIL: it would wait for the whole call if the call held it
    assert not finished.is_set(), "the interpreter was held for the whole call"
    worker.join()
    results = [None] * 4

    def one(k):
        results[k] = quenta.enhance(big, threads=2)

    calls = [threading.Thread(target=one, args=(k,)) for k in range(4)]
    for call in calls:
        call.start()
    for call in calls:
        call.join()
    for result in results:
        np.testing.assert_array_equal(result, expected)


def test_version_is_the_commands(quenta):
    version = subprocess.run([os.environ["QUENTA_COMMAND"], "--version"], capture_output=True, text=True).stdout
    assert quenta.__version__ in version


def test_the_docstrings_example_holds(quenta):
    import doctest
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner()
    for test in finder.find(quenta.enhance, "enhance", globs={}):
        runner.run(test)
    assert runner.failures == 0 and runner.tries > 0
