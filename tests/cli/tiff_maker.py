"""Small TIFF files made byte by byte, for what the usual tools will not write:
junk directory entries (tag 0), SubIFD chains, long chains of pages and tags of
any kind with any values. 8-bit strips (uncompressed or Deflate) or 16 x 16 tiles."""
import struct
import zlib

BYTE, ASCII, SHORT, LONG, UNDEFINED, IFD = 1, 2, 3, 4, 7, 13


def _pixels(width, height, samples, seed):
    return bytes((x * 7 + y * 5 + s * 60 + seed) % 256 for y in range(height) for x in range(width)
                 for s in range(samples))


class _Builder:
    def __init__(self):
        self.data = bytearray(b"II*\0\0\0\0\0")

    def put(self, blob):
        while len(self.data) % 2:
            self.data += b"\0"
        offset = len(self.data)
        self.data += blob
        return offset

    def directory(self, entries):
        """entries: (tag, type, values): a list of numbers, or bytes for BYTE,
        ASCII and UNDEFINED; values that do not fit in 4 bytes go out of line."""
        fmt = {SHORT: "<H", LONG: "<I", IFD: "<I"}
        packed = []
        for tag, kind, values in entries:
            blob = bytes(values) if kind in (BYTE, ASCII, UNDEFINED) else \
                b"".join(struct.pack(fmt[kind], v) for v in values)
            field = blob.ljust(4, b"\0") if len(blob) <= 4 else struct.pack("<I", self.put(blob))
            packed.append(struct.pack("<HHI", tag, kind, len(values)) + field)
        body = struct.pack("<H", len(packed)) + b"".join(packed) + b"\0\0\0\0"
        return self.put(body)


def _tiles(builder, width, height, samples, seed, side=16):
    pixels = _pixels(width, height, samples, seed)
    offsets = []
    for ty in range(0, height, side):
        for tx in range(0, width, side):
            tile = bytearray()
            for y in range(ty, ty + side):
                for x in range(tx, tx + side):
                    at = (min(y, height - 1) * width + min(x, width - 1)) * samples
                    tile += pixels[at:at + samples]
            offsets.append(builder.put(bytes(tile)))
    size = side * side * samples
    return [(322, LONG, [side]), (323, LONG, [side]), (324, LONG, offsets), (325, LONG, [size] * len(offsets))]


def image_entries(builder, width, height, samples, seed, tiled=False):
    common = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8] * samples), (259, SHORT, [1]),
              (262, SHORT, [2 if samples == 3 else 1]), (277, SHORT, [samples])]
    if tiled:
        return common + _tiles(builder, width, height, samples, seed)
    strip = builder.put(_pixels(width, height, samples, seed))
    return common + [(273, LONG, [strip]), (278, LONG, [height]), (279, LONG, [width * height * samples])]


def write(path, width=60, height=40, junk_entries=0, sub_ifd=False, tiled=False, tags=()):
    """An RGB TIFF; `junk_entries` entries of tag 0 ahead of the real ones; a
    SubIFD (a smaller grey picture) hung off the page when `sub_ifd`; `tags`
    more entries of the page, as `directory` takes them."""
    b = _Builder()
    entries = [(0, SHORT, [i + 1]) for i in range(junk_entries)] + image_entries(b, width, height, 3, 0, tiled)
    entries += list(tags)
    if sub_ifd:
        sub = b.directory(image_entries(b, width // 2, height // 2, 1, 99))
        entries.append((330, IFD, [sub]))
    first = b.directory(sorted(entries, key=lambda e: e[0]))
    b.data[4:8] = struct.pack("<I", first)
    with open(path, "wb") as f:
        f.write(bytes(b.data))


def _page_pixels(width, height, samples, seed):
    """A diagonal pattern, built a row at a time (fast for large pages)."""
    row_bytes = width * samples
    pattern = bytes((i * 7 + seed * 31) % 256 for i in range(row_bytes + 256))
    return b"".join(pattern[(y * 5) % 256:(y * 5) % 256 + row_bytes] for y in range(height))


def write_pages(path, pages, width, height, samples=1, artist=None, seed=0, deflate=False):
    """A TIFF of `pages` pages in one directory chain, each its own pixels
    (made from seed + its index); Artist on the first when given. Deflate
    strips when `deflate`, so that many large pages stay a small file."""
    b = _Builder()
    previous_next = 4  # where the header points at the first directory
    for page in range(pages):
        pixels = _page_pixels(width, height, samples, seed + page)
        strip = zlib.compress(pixels, 9) if deflate else pixels
        entries = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8] * samples),
                   (259, SHORT, [8 if deflate else 1]), (262, SHORT, [2 if samples == 3 else 1]),
                   (273, LONG, [b.put(strip)]), (277, SHORT, [samples]), (278, LONG, [height]),
                   (279, LONG, [len(strip)]), (297, SHORT, [page, pages])]
        if artist and page == 0:
            entries.append((315, ASCII, artist.encode() + b"\0"))
        at = b.directory(sorted(entries, key=lambda e: e[0]))
        b.data[previous_next:previous_next + 4] = struct.pack("<I", at)
        previous_next = at + 2 + 12 * len(entries)
    with open(path, "wb") as f:
        f.write(bytes(b.data))


def count_pages(path):
    """The directories of a classic TIFF's main chain, counted by walking it."""
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[:2] == b"II" else ">"
    count, at = 0, struct.unpack(order + "I", data[4:8])[0]
    while at:
        entries = struct.unpack(order + "H", data[at:at + 2])[0]
        at = struct.unpack(order + "I", data[at + 2 + 12 * entries:at + 6 + 12 * entries])[0]
        count += 1
    return count
