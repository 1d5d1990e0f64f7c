"""EXIF blocks made byte by byte, for what exiftool will not write from
scratch: camera maker notes, laid out as the cameras lay them out (offsets that
count from the EXIF's TIFF header, as Canon's do, or from the note's own
header, as Nikon's do). Little-endian throughout."""
import struct

ASCII, SHORT, LONG, RATIONAL, UNDEFINED = 2, 3, 4, 5, 7
_SIZES = {ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1}


def _value(kind, values):
    if kind in (ASCII, UNDEFINED):
        return bytes(values), len(values)
    if kind == RATIONAL:
        return b"".join(struct.pack("<II", n, d) for n, d in values), len(values)
    return b"".join(struct.pack("<H" if kind == SHORT else "<I", v) for v in values), len(values)


def _pad(blob):
    return blob + b"\0" * (len(blob) % 2)


def ifd_size(entries):
    out_of_line = sum(len(_pad(_value(k, v)[0])) for _, k, v in entries if len(_value(k, v)[0]) > 4)
    return 2 + 12 * len(entries) + 4 + out_of_line


def ifd(entries, at, base=0):
    """A directory placed at `at`, its long values right after it; their offsets
    count from `base` (0: the start of the TIFF structure holding it)."""
    data_at = at + 2 + 12 * len(entries) + 4
    head, data = struct.pack("<H", len(entries)), b""
    for tag, kind, values in sorted(entries, key=lambda e: e[0]):
        blob, count = _value(kind, values)
        if len(blob) <= 4:
            field = blob.ljust(4, b"\0")
        else:
            field = struct.pack("<I", data_at + len(data) - base)
            data += _pad(blob)
        head += struct.pack("<HHI", tag, kind, count) + field
    return head + b"\0\0\0\0" + data


def canon_note(at):
    """A Canon maker note placed at `at` in the EXIF; its offsets count from the EXIF's start."""
    return ifd([(0x0001, SHORT, [20, 2, 0, 3, 1, 0, 0, 1, 0, 0]), (0x0006, ASCII, b"Canon EOS 20D\0"),
                (0x0007, ASCII, b"Firmware 1.1.1\0"), (0x000C, LONG, [1234567])], at)


def nikon_note(at):
    """A Nikon (type 3) maker note: its own TIFF header, offsets from there."""
    inner = ifd([(0x0001, UNDEFINED, b"0210"), (0x0002, SHORT, [0, 200]), (0x0004, ASCII, b"FINE  \0"),
                 (0x0084, RATIONAL, [(180, 10), (700, 10), (35, 10), (45, 10)]),
                 # LensData, version 0100 (not enciphered): an array whose version says its layout
                 (0x0098, UNDEFINED, b"0100\0\0\x78\x48\x50\x60\x14\x1c\x02")], 8)
    return b"Nikon\0\x02\x10\0\0" + b"II*\0" + struct.pack("<I", 8) + inner


def exif_with_note(make, model, note):
    """A whole EXIF TIFF structure: IFD0 (Make, Model) and an EXIF directory
    with ExifVersion and the maker note made by `note(at)`."""
    def ifd0(exif_at):
        return [(0x010F, ASCII, make.encode() + b"\0"), (0x0110, ASCII, model.encode() + b"\0"),
                (0x8769, LONG, [exif_at])]
    exif_at = 8 + ifd_size(ifd0(0))
    probe = note(0)
    exif_entries = [(0x9000, UNDEFINED, b"0230"), (0x927C, UNDEFINED, probe)]
    # The note is the EXIF directory's only long value, so it sits right after the directory.
    note_at = exif_at + 2 + 12 * len(exif_entries) + 4
    exif_entries[1] = (0x927C, UNDEFINED, note(note_at))
    return b"II*\0" + struct.pack("<I", 8) + ifd(ifd0(exif_at), 8) + ifd(exif_entries, exif_at)


def app1(exif):
    """The JPEG APP1 segment payload for an EXIF structure."""
    return b"Exif\0\0" + exif
