// The module's docstrings, in NumPy's style: what help(quenta.enhance) shows.
#pragma once

// Three compile-time strings hold the help text for the module, for arrays and for files. Each is
// a raw literal that ends only at the closing delimiter with doc in it, so quotes, parentheses and
// line breaks can stand inside unescaped, and indentation is shown exactly as typed. The defaults,
// ranges and error kinds in them are written by hand: nothing ties them to the checks in
// python_arguments.cpp or to the defaults in FileSettings, so a changed limit has to be changed
// here as well.
inline constexpr const char kModuleDoc[] = R"doc(Contrast enhancement by adaptive local tone mapping.

The picture is divided into overlapping tiles, each gets its own threshold
between dark and light, the thresholds are smoothed and interpolated to every
pixel, and every colour value goes through an S-shaped tone curve chosen by its
pixel's threshold and stretched by the picture's black and white points.

enhance(image)              a NumPy array in, a new array out
enhance_file(input, output) an image file, as the quenta command enhances it
)doc";

// The errors promised here follow the argument checks: strength=0.5 is a TypeError, because a
// float is no whole percentage, while strength=101 is a ValueError. A look other than None is a
// ValueError whatever its type. The 1073.74 megapixels are kMaxArrayPixels, 1073741823, divided by
// a million. In the example, sample (150, 200) lies inside the rectangle of 90 and (0, 0) on the
// background of 200, so the last line shows dark going darker and light going lighter.
inline constexpr const char kEnhanceDoc[] =
    R"doc(enhance(image, strength=100, keep_colour=False, look=None, threads=None)

Enhance the contrast of a picture held in a NumPy array.

The result has the same bytes as the Quenta plug-in gives for the picture (and
the quenta command writes for it at the same settings).

Parameters
----------
image : numpy.ndarray of uint8 or uint16
    H x W (grey), H x W x 3 (RGB) or H x W x 4 (RGB with alpha; H x W x 1 and
    H x W x 2, grey with alpha, are taken too). Any strides: a view, a slice
    or a read-only array is read where it lies and never changed. 16-bit
    samples go to the filter as their nearest bytes, and the filter's change
    of each byte is carried onto them (with keep_colour, the new lightness is
    joined with the colour in 16 bits): their fine levels stay, and the
    result's nearest bytes are the 8-bit result's.
strength : int, optional
    How far the result goes from the input toward the filter's own result, a
    whole percentage 0 to 100 (default 100). 0 gives the input back.
keep_colour : bool, optional
    Enhance the lightness only and keep each pixel's colour (default False):
    for photographs and microscopy, not for document scans. The array is taken
    as sRGB. Grey arrays come out as without it.
look : None, optional
    Reserved for the filter's other looks; only None is taken for now.
threads : int or None, optional
    Threads for the work, 1 to 1024; None (the default) uses one for each
    processor this process may run on, as the quenta command does. The result
    is the same for every count. Pictures less than 80 rows high run on one.

Returns
-------
numpy.ndarray
    A new C-contiguous array of the same shape and dtype. Alpha comes back as
    it was; only the colour is enhanced.

Raises
------
TypeError
    `image` is not a NumPy array, or holds other samples than uint8 or
    uint16 (in the machine's byte order); an option is of the wrong type.
ValueError
    `image` has another shape, no pixels, or more than 1073.74 megapixels;
    an option is out of range.
MemoryError
    There is not enough memory for the work (about 5 bytes a pixel besides
    the result, 8 for uint16).

Notes
-----
The work runs with the GIL released: other Python threads go on meanwhile,
and several threads may each enhance an array at once.

Examples
--------
>>> import numpy, quenta
>>> page = numpy.full((300, 400, 3), 200, numpy.uint8)
>>> page[100:200, 50:350] = 90
>>> out = quenta.enhance(page)
>>> out.shape, out.dtype
((300, 400, 3), dtype('uint8'))
>>> int(out[150, 200, 0]) < 90 < 200 < int(out[0, 0, 0])
True
)doc";

// The star in the signature makes the settings keyword-only, and their names and order are those
// of kFileOptions. None for png_compression corresponds to -1 in FileSettings, and None for format
// to ImageKind::Unknown, which lets the output's extension decide. formatOf also takes 'jpg' and
// 'tif', which the text does not list. A Ctrl-C can act only between bands of rows, where
// keepGoing is asked, hence the wording in the notes. The warnings described are the lines
// gathered in FileOutcome's notices.
inline constexpr const char kEnhanceFileDoc[] =
    R"doc(enhance_file(input, output, *, strength=100, keep_colour=False, quality=92, png_compression=None, depth=16, format=None, max_megapixels=600, threads=None)

Enhance an image file as the quenta command does: `quenta INPUT -o OUTPUT`.

PNG, JPEG and TIFF in and out, every page of a TIFF into a TIFF, the alpha
channel kept (composed over white for JPEG), the metadata carried over item
by item (ICC profile, resolution, EXIF, IPTC, XMP, comment, PNG text), the
output written to a temporary in its folder and given its name only when
complete, so that a failure leaves nothing. The file has the bytes the
command writes at the same settings.

Parameters
----------
input, output : str, bytes or os.PathLike
    The file to read, and the one to write (never the input itself).
strength, keep_colour : optional
    As for enhance(); keep_colour goes through the file's own ICC profile.
quality : int, optional
    JPEG quality, 1 to 100 (default 92).
png_compression : int or None, optional
    PNG's zlib level, 0 to 9; None the writer's default (level 3).
depth : {16, 8}, optional
    Bits a sample of PNG and TIFF outputs: 16 (the default) keeps a 16-bit
    input's fine levels, 8 writes its nearest bytes. JPEG holds 8.
format : {'png', 'jpeg', 'tiff'} or None, optional
    The kind written whatever the output's name says; None: its extension.
max_megapixels : float, optional
    A page declaring more is refused from its header (default 600).
threads : int or None, optional
    As for enhance(); also the threads that decode and encode.

Warns
-----
UserWarning
    One for each of the command's notices: what the output cannot hold and
    leaves out (pages of a TIFF into PNG or JPEG, alpha into JPEG, a damaged
    profile, metadata items), and 16-bit samples reduced to 8 bits (JPEG, or
    depth=8).

Raises
------
ValueError
    The output's name says no known kind, the output is the input, an
    option is out of range, or the input is no picture read here (damaged,
    cut, another kind, or larger than max_megapixels).
OSError
    The input cannot be opened (FileNotFoundError, PermissionError...) or
    the output cannot be written (a full disk, a folder that does not exist).
MemoryError
    There is not enough memory for a page.

Notes
-----
The work runs with the GIL released; files are enhanced one at a time in
a process (a second thread's call waits for the first). A Ctrl-C stops it
within a band of rows with KeyboardInterrupt, and nothing is written.
)doc";
