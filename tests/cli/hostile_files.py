"""Makes hostile and damaged image files: headers that declare far more pixels
than their data holds, chunks and strips that lie about their size, scans cut
short, samples of a kind we do not read. Each is a few hundred bytes to a few
kilobytes. Run alone (`hostile_files.py FOLDER`) it writes them all there;
the tests import make_all()."""
import os
import lzma
import socket
import struct
import subprocess
import sys
import zlib


def png_chunk(kind, data, declared=None):
    length = len(data) if declared is None else declared
    return struct.pack(">I", length) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, colour=0, extra=b"", idat=None):
    """A PNG header of any size, `extra` chunks before the image data, and a little data."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    data = zlib.compress(b"\0" * 64) if idat is None else idat
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra + png_chunk(b"IDAT", data) +
            png_chunk(b"IEND", b""))


def huge_chunk(kind):
    """A chunk that declares a gigabyte and holds twenty bytes."""
    return png_chunk(kind, b"keyword\0" + b"x" * 12, declared=1 << 30)


def tiff(width, height, strips, compression=1, bits=8, samples=1, photometric=1, sample_format=1, tail=b"",
         tile=None, extra=(), rows=None):
    """A little-endian TIFF whose strips (or tiles of `tile` = (width, height)) are (offset, byte count)
    pairs as given, true or not, of `rows` rows each (the height shared out by default); `extra` more
    entries (tag, type, count, value or offset)."""
    n = len(strips)
    entries = []
    count = (12 if tile is None else 13) + len(extra)
    after = 8 + 2 + 12 * count + 4  # the IFD's end: arrays go here
    arrays = b""

    def array(values):
        nonlocal arrays
        if len(values) == 1:
            return values[0]
        at = after + len(arrays)
        arrays += b"".join(struct.pack("<I", v) for v in values)
        return at

    rows = rows or max(1, -(-height // n))
    offsets, counts = array([o for o, _ in strips]), array([c for _, c in strips])
    if tile is None:
        layout = [(273, 4, n, offsets), (278, 4, 1, rows), (279, 4, n, counts)]
    else:
        layout = [(322, 4, 1, tile[0]), (323, 4, 1, tile[1]), (324, 4, n, offsets), (325, 4, n, counts)]
    fields = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, bits), (259, 3, 1, compression),
              (262, 3, 1, photometric), (277, 3, 1, samples), (284, 3, 1, 1), (296, 3, 1, 1),
              (339, 3, 1, sample_format)] + layout + list(extra)
    for tag, kind, count, value in sorted(fields):
        entries.append(struct.pack("<HHII", tag, kind, count, value) if kind == 4 or count > 1
                       else struct.pack("<HHIHH", tag, kind, count, value, 0))
    ifd = struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8) + ifd + arrays + tail


def with_long_entry(tiff_bytes, tag, value):
    """A little-endian TIFF with the one LONG value of `tag` in its first directory changed."""
    data = bytearray(tiff_bytes)
    ifd = struct.unpack("<I", data[4:8])[0]
    for i in range(struct.unpack("<H", data[ifd:ifd + 2])[0]):
        at = ifd + 2 + 12 * i
        if struct.unpack("<H", data[at:at + 2])[0] == tag:
            data[at + 8:at + 12] = struct.pack("<I", value)
            return bytes(data)
    raise ValueError("no tag %d" % tag)


def with_size(jpeg, width, height):
    """A real JPEG with its frame header changed to declare width x height."""
    data = bytearray(jpeg)
    at = 2
    while at < len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA):
            data[at + 5:at + 9] = struct.pack(">HH", height, width)
            return bytes(data)
        at += 2 + length
    raise ValueError("no frame header")


def cjpeg(*args, pixels=None):
    """libjpeg's own encoder, for what ImageMagick will not write (arithmetic coding, scan scripts)."""
    return subprocess.run(["cjpeg"] + [str(a) for a in args], input=pixels, check=True, capture_output=True,
                          timeout=60).stdout


def grey_pgm(width, height):
    return b"P5 %d %d 255\n" % (width, height) + bytes((x * 3 + y * 5) % 256 for y in range(height) for x in range(width))


def scans_of(jpeg):
    """(start, end) of each scan: its SOS segment and the coded data after it."""
    scans, at = [], 2
    while at < len(jpeg) and jpeg[at + 1] != 0xD9:
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        end = at + 2 + length
        if jpeg[at + 1] == 0xDA:
            while not (jpeg[end] == 0xFF and jpeg[end + 1] != 0 and not 0xD0 <= jpeg[end + 1] <= 0xD7):
                end += 1
            scans.append((at, end))
        at = end
    return scans


def convert(*args):
    return subprocess.run(["convert"] + [str(a) for a in args], check=True, capture_output=True, timeout=60).stdout


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def make_pngs(folder):
    write(folder, "bomb.png", png(37800, 37800, colour=2))                 # 1429 megapixels from 74 bytes
    write(folder, "starved.png", png(20000, 20000))                        # under the limit, no data for it
    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sCAL", b"pCAL", b"sPLT", b"iCCP"):
        write(folder, "chunk-%s.png" % kind.decode(), png(16, 16, extra=huge_chunk(kind)))


def make_jpegs(folder):
    grey = convert("-size", "16x16", "gradient:", "-colorspace", "Gray", "jpg:-")
    progressive = convert("-size", "16x16", "gradient:", "-colorspace", "Gray", "-interlace", "JPEG", "jpg:-")
    write(folder, "bomb.jpg", with_size(grey, 65500, 65500))               # 4290 megapixels from 300 bytes
    write(folder, "bomb-progressive.jpg", with_size(progressive, 65500, 65500))
    write(folder, "starved.jpg", with_size(grey, 20000, 20000))            # under the limit, no data for it
    write(folder, "starved-progressive.jpg", with_size(progressive, 20000, 20000))
    photo = convert("-size", "300x200", "plasma:fractal", "-seed", "1", "-quality", "90", "jpg:-")
    body = photo[:len(photo) * 6 // 10]
    write(folder, "cut-scan-eoi.jpg", body + b"\xff\xd9")                  # cut scan, but a proper end marker
    write(folder, "cut-scan.jpg", body)
    middle = len(photo) // 2
    write(folder, "damaged-scan.jpg", photo[:middle] + b"\xff\xfe" + photo[middle:])  # a stray marker mid-scan
    # Arithmetic coding decodes the data missing after a marker as zeros: a small file made to declare
    # 576 megapixels, cut and closed with an end marker, would decode as a flat picture.
    flat = b"P5 256 256 255\n" + b"\x80" * 256 * 256
    arith = with_size(cjpeg("-arithmetic", "-grayscale", pixels=flat), 24000, 24000)
    start, end = scans_of(arith)[0]
    data = start + 2 + struct.unpack(">H", arith[start + 2:start + 4])[0]
    write(folder, "cut-arithmetic.jpg", arith[:(data + end) // 2] + b"\xff\xd9")
    # A progressive file whose last scan is repeated 600 times: each repeat is a pass over the picture.
    script = os.path.join(folder, "scans.txt")
    with open(script, "w") as f:
        f.write("0: 0-0, 0, 0;\n0: 1-63, 0, 0;\n")
    two = cjpeg("-grayscale", "-scans", script, pixels=grey_pgm(64, 64))
    os.remove(script)
    start, end = scans_of(two)[-1]
    write(folder, "many-scans.jpg", two[:end] + two[start:end] * 600 + two[end:])
    # Lossless JPEG (SOF3), which this libjpeg does not decode: valid, of a kind not read here.
    at = grey.index(b"\xff\xc0")
    write(folder, "lossless.jpg", grey[:at + 1] + b"\xc3" + grey[at + 2:])


def wide_png(width=1100000):
    """Two grey rows a little over a million pixels wide: libpng's own default refuses such widths."""
    rows = b"".join(b"\0" + bytes(range(256)) * (width // 256) + b"\0" * (width % 256) for _ in range(2))
    return png(width, 2, idat=zlib.compress(rows))


def zstd_zeros(size):
    """A ZSTD frame of `size` zero bytes in run blocks of 128 KB, made here (no zstd program needed):
    its one-segment header with the content size, then each block's 3-byte header and its byte."""
    frame = struct.pack("<IBI", 0xFD2FB528, 0xA0, size)
    left = size
    while left:
        block = min(left, 128 * 1024)
        left -= block
        frame += struct.pack("<I", (block << 3) | (1 << 1) | (left == 0))[:3] + b"\0"
    return frame


def make_tiffs(folder):
    write(folder, "bomb.tif", tiff(32768, 32768, [(300, 64)]))             # 1074 megapixels
    # 346 megapixels under the limit, its one strip far past the end of a tiny file.
    write(folder, "strip-past-end.tif", tiff(11360, 30513, [(400, 11360 * 30513)]))
    # Strips inside the file, LZW, but far too few bytes for the picture even at LZW's densest.
    write(folder, "starved.tif", tiff(12384, 13646, [(200 + i, 1) for i in range(8)], compression=5,
                                      tail=b"\x80" * 64))
    # One LZW strip inside the file, sixteen bytes for 346 megapixels.
    write(folder, "starved-one-strip.tif", tiff(11360, 30513, [(200, 16)], compression=5, tail=b"\x80" * 64))
    # A 64 x 64 picture in one JPEG-coded tile of 30000 x 30000: a buffer of 900 megapixels for nothing.
    write(folder, "huge-tile.tif", tiff(64, 64, [(300, 16)], compression=7, tile=(30000, 30000), tail=b"\0" * 200))
    plain = convert("-size", "300x200", "gradient:red-blue", "-depth", "8", "-compress", "none",
                    "-define", "tiff:rows-per-strip=8", "tif:-")
    write(folder, "cut.tif", plain[:len(plain) * 6 // 10])
    # A JPEG strip whose byte count stops halfway: libjpeg inside libtiff only warns and fills the rest with grey.
    jpeg_strip = convert("-size", "300x200", "plasma:fractal", "-seed", "2", "-compress", "jpeg",
                         "-define", "tiff:rows-per-strip=200", "tif:-")
    counts = jpeg_strip.index(struct.pack("<HHI", 279, 4, 1))
    half = struct.unpack("<I", jpeg_strip[counts + 8:counts + 12])[0] // 2
    write(folder, "cut-jpeg-strip.tif", with_long_entry(jpeg_strip, 279, half))
    # 375 Deflate strips that all point at one small stream: 24000 x 24000 from 38 KB if each counted.
    stream = zlib.compress(b"\0" * 24000 * 64, 9)
    write(folder, "shared-strips.tif", tiff(24000, 24000, [(4000, len(stream))] * 375, compression=8,
                                            tail=b"\0" * (4000 - 8 - 2 - 12 * 12 - 4 - 2 * 4 * 375) + stream))
    # The same sharing in ZSTD strips and LZMA tiles: a block of each at most 32768 and 16384 times
    # its size (ZSTD's run block: 4 bytes for 128 KB; LZMA's longest match at its likeliest).
    zstd_stream = zstd_zeros(24000 * 64)
    write(folder, "shared-zstd-strips.tif", tiff(24000, 24000, [(158 + 8 * 375, len(zstd_stream))] * 375,
                                                 compression=50000, tail=zstd_stream))
    lzma_stream = lzma.compress(b"\0" * 256 * 256)
    tiles = 94 * 94
    write(folder, "shared-lzma-tiles.tif", tiff(24000, 24000, [(170 + 8 * tiles, len(lzma_stream))] * tiles,
                                                compression=34925, tile=(256, 256), tail=lzma_stream))
    # Starved in compressions without a densest coding: a few bytes for 576 megapixels, which must
    # fail as their rows run out, not after memory for all of them.
    for name, code, bits, photometric in (("g3", 3, 1, 0), ("jpeg", 7, 8, 1), ("zstd", 50000, 8, 1),
                                          ("lzma", 34925, 8, 1), ("sgilog", 34676, 16, 32844)):
        write(folder, "starved-%s.tif" % name, tiff(24000, 24000, [(300, 64)], compression=code, bits=bits,
                                                     photometric=photometric, tail=b"\0" * 150 + b"\x5a" * 64))
    # The same in two strips, the first of 576 MB, which helper threads would decode: a strip's buffer
    # is taken before its data says what it holds, so such strips are read row by row.
    write(folder, "starved-zstd-strips.tif", tiff(24000, 24004, [(300, 64), (364, 64)], compression=50000,
                                                  rows=24000, tail=b"\0" * 150 + b"\x5a" * 128))
    # Codings libtiff decodes a whole strip at a time (WebP) or only to RGBA (old-style JPEG).
    for name, code, photometric, side in (("webp", 50001, 2, 16000), ("ojpeg", 6, 6, 24000)):
        write(folder, "starved-%s.tif" % name, tiff(side, side, [(300, 64)], compression=code, samples=3,
                                                     photometric=photometric, tail=b"\0" * 150 + b"\x5a" * 64))
    # One JPEG tile as large as its 576-megapixel picture, and 64 bytes for it: decoded whole, it must not be had.
    write(folder, "starved-jpeg-tile.tif", tiff(24000, 24000, [(300, 64)], compression=7, tile=(24000, 24000),
                                                tail=b"\0" * 150 + b"\x5a" * 64))
    # Group 4 of 512 blank rows (a one-bit code each) where 24000 are declared: data that is right, then ends.
    write(folder, "starved-g4.tif", tiff(24000, 24000, [(300, 64)], compression=4, bits=1, photometric=0,
                                         tail=b"\xff" * 214))
    write(folder, "unknown-compression.tif", tiff(64, 64, [(300, 64)], compression=12345, tail=b"\0" * 400))
    # A palette file cut before its ColorMap: not a grey picture of its indices.
    write(folder, "colormap-past-end.tif", tiff(64, 64, [(300, 4096)], photometric=3, extra=[(320, 3, 768, 100000)],
                                                tail=b"\0" * (300 - 8 - 2 - 13 * 12 - 4) + bytes(range(64)) * 64))
    # Whole and valid, but of 24-bit floating-point samples, which no reader here takes.
    write(folder, "float24.tif", tiff(16, 16, [(400, 16 * 16 * 3)], bits=24, sample_format=3,
                                      tail=b"\0" * (400 - 8 - 2 - 12 * 12 - 4) + b"\0\0\x3f" * 256))


def riff_chunk(kind, data, declared=None):
    length = len(data) if declared is None else declared
    return kind + struct.pack("<I", length) + data + (b"\0" if len(data) % 2 else b"")


def webp(*chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vp8_key_frame(width, height, data_bytes):
    """A lossy frame's header (a shown key frame of `width` x `height`) and `data_bytes` of zeros after it."""
    first_partition = data_bytes // 2
    tag = 0x10 | first_partition << 5  # key frame, version 0, shown
    return struct.pack("<I", tag)[:3] + b"\x9d\x01\x2a" + struct.pack("<HH", width, height) + b"\0" * data_bytes


def make_webps(folder):
    # A VP8X canvas of 30000 x 30000 over a 1 x 1 lossless frame: over the limit from its header.
    vp8x = struct.pack("<I", 0) + (30000 - 1).to_bytes(3, "little") * 2
    lossless = b"\x2f" + struct.pack("<I", 0) + b"\0" * 8  # a 1 x 1 VP8L header and a few bytes
    write(folder, "bomb.webp", webp(riff_chunk(b"VP8X", vp8x), riff_chunk(b"VP8L", lossless)))
    # 16383 x 16383 of lossy picture in 400 bytes: every macroblock's modes take bits of their own.
    write(folder, "starved.webp", webp(riff_chunk(b"VP8 ", vp8_key_frame(16383, 16383, 400))))
    # A real picture cut at 60 %: its chunk declares more than the file holds.
    made = os.path.join(folder, "whole.webp")
    subprocess.run(["convert", "-size", "200x100", "gradient:red-blue", made], check=True, timeout=60)
    with open(made, "rb") as f:
        data = f.read()
    os.remove(made)
    write(folder, "cut.webp", data[:len(data) * 6 // 10])


def make_heifs(folder):
    """A small HEIC (libheif's heif-enc) whose size box declares 30000 x 30000, and the same picture cut at 60 %."""
    png, made = os.path.join(folder, "small.png"), os.path.join(folder, "small.heic")
    subprocess.run(["convert", "-size", "64x64", "gradient:red-blue", png], check=True, timeout=60)
    subprocess.run(["heif-enc", png, "-o", made], check=True, capture_output=True, timeout=60)
    with open(made, "rb") as f:
        data = bytearray(f.read())
    os.remove(png)
    os.remove(made)
    write(folder, "cut.heic", bytes(data[:len(data) * 6 // 10]))
    at = data.find(b"ispe") + 8  # after its version and flags
    data[at:at + 8] = struct.pack(">II", 30000, 30000)
    write(folder, "bomb.heic", bytes(data))


class LittleEndianBits:
    """Bits as JPEG XL's codestream packs them: the first in the lowest bit of the first byte."""
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, bits):
        self.value |= (value & ((1 << bits) - 1)) << self.count
        self.count += bits

    def bytes(self, padding=16):
        return self.value.to_bytes((self.count + 7) // 8 + padding, "little")


def jxl_header(width, height):
    """A bare JPEG XL codestream's size header (each side in 18 bits) and default image metadata, then zeros."""
    bits = LittleEndianBits()
    bits.put(0, 1)  # the sizes are not multiples of 8
    bits.put(2, 2)
    bits.put(height - 1, 18)
    bits.put(0, 3)  # no aspect ratio: the width follows
    bits.put(2, 2)
    bits.put(width - 1, 18)
    bits.put(1, 1)  # image metadata: all default
    return b"\xff\x0a" + bits.bytes()


def make_jxls(folder):
    write(folder, "bomb.jxl", jxl_header(30000, 30000))
    write(folder, "starved.jxl", jxl_header(16000, 16000))
    png, made = os.path.join(folder, "small.png"), os.path.join(folder, "small.jxl")
    subprocess.run(["convert", "-size", "200x100", "gradient:red-blue", png], check=True, timeout=60)
    subprocess.run(["cjxl", "-d", "1", png, made], check=True, capture_output=True, timeout=60)
    with open(made, "rb") as f:
        data = f.read()
    os.remove(png)
    os.remove(made)
    write(folder, "cut.jxl", data[:len(data) * 6 // 10])
    damaged = bytearray(data)
    for at in range(40, 60):
        damaged[at] ^= 0x5A
    write(folder, "damaged.jxl", bytes(damaged))


def make_all(folder):
    make_pngs(folder)
    make_jpegs(folder)
    make_tiffs(folder)
    make_webps(folder)
    make_heifs(folder)
    make_jxls(folder)
    fifo = os.path.join(folder, "fifo.png")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    sock = os.path.join(folder, "socket.png")
    if not os.path.exists(sock):
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(sock)  # the socket's file stays after it is closed


if __name__ == "__main__":
    make_all(sys.argv[1])
