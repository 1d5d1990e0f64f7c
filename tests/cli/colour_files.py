"""Small TIFF files of the layouts that colour and alpha travel through, made
byte by byte so that the stored samples are known exactly: alpha associated or
not, samples interleaved or in planes, strips or tiles (tiled planes take
libtiff's RGBA path), any Orientation."""
import struct
import zlib

from tiff_maker import ASCII, LONG, SHORT, _Builder

TILE = 16


def rgba_pixels(width, height):
    """Unassociated colour and alpha, every alpha from 0 to 255 somewhere."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            i = y * width + x
            out += bytes(((200 + i * 3) % 256, (120 + i * 7) % 256, (40 + i * 11) % 256, (i * 37 + y) % 256))
    return bytes(out)


def premultiplied(pixels, samples=4):
    """Colour multiplied by its alpha, rounded, as a writer of associated alpha stores it."""
    out = bytearray(pixels)
    for at in range(0, len(out), samples):
        alpha = out[at + samples - 1]
        for c in range(samples - 1):
            out[at + c] = (out[at + c] * alpha + 127) // 255
    return bytes(out)


def _planes(pixels, samples):
    return [pixels[s::samples] for s in range(samples)]


def _tiles_of(plane_or_pixels, width, height, samples):
    tiles = []
    for ty in range(0, height, TILE):
        for tx in range(0, width, TILE):
            tile = bytearray()
            for y in range(ty, ty + TILE):
                for x in range(tx, tx + TILE):
                    if y < height and x < width:
                        at = (y * width + x) * samples
                        tile += plane_or_pixels[at:at + samples]
                    else:
                        tile += bytes(samples)
            tiles.append(bytes(tile))
    return tiles


def write(path, width, height, samples, pixels, planar=False, tiled=False, extra=None, orientation=None):
    """An 8-bit RGB (3 samples) or RGBA (4) TIFF of `pixels` as stored;
    `extra` the ExtraSamples value for the alpha (1 associated, 2 not).
    Tiles of planes are Deflate: libtiff's RGBA path refuses them uncompressed."""
    b = _Builder()
    pieces = _planes(pixels, samples) if planar else [pixels]
    per = 1 if planar else samples
    blobs = []
    for piece in pieces:
        blobs += _tiles_of(piece, width, height, per) if tiled else [piece]
    deflate = planar and tiled
    blobs = [zlib.compress(blob) for blob in blobs] if deflate else blobs
    offsets = [b.put(blob) for blob in blobs]
    entries = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8] * samples), (259, SHORT, [8 if deflate else 1]),
               (262, SHORT, [2]), (277, SHORT, [samples]), (284, SHORT, [2 if planar else 1])]
    if tiled:
        entries += [(322, LONG, [TILE]), (323, LONG, [TILE]), (324, LONG, offsets),
                    (325, LONG, [len(blob) for blob in blobs])]
    else:
        entries += [(273, LONG, offsets), (278, LONG, [height]), (279, LONG, [len(blob) for blob in blobs])]
    if extra is not None:
        entries.append((338, SHORT, [extra]))
    if orientation is not None:
        entries.append((274, SHORT, [orientation]))
    entries.append((305, ASCII, b"colour_files\0"))
    first = b.directory(sorted(entries, key=lambda e: e[0]))
    b.data[4:8] = struct.pack("<I", first)
    with open(path, "wb") as f:
        f.write(bytes(b.data))
