"""Makes the fuzz targets' seed inputs: small valid pictures of the layouts
each reader takes (made with ImageMagick), the hostile files of the command's
tests, and pictures carrying EXIF, XMP and comments for the metadata copy.
Usage: make_seeds.py FOLDER (writes FOLDER/png, jpeg, tiff, webp, heif, jxl, metadata)."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import cli_support  # noqa: E402
import exif_maker  # noqa: E402
import hostile_files  # noqa: E402

PICTURE = ["-size", "24x16", "gradient:#204060-#e0c080"]
LAYOUTS = {
    "png": [[], ["-type", "Grayscale"], ["-type", "Palette"], ["-depth", "16"], ["-interlace", "PNG"],
            ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"], ["-type", "Bilevel"]],
    "jpg": [[], ["-type", "Grayscale"], ["-interlace", "JPEG"], ["-sampling-factor", "4:2:0"],
            ["-define", "jpeg:restart-interval=1"], ["-colorspace", "CMYK"]],
    "tif": [["-compress", "none"], ["-compress", "lzw"], ["-compress", "zip"], ["-compress", "rle"],
            ["-compress", "jpeg"], ["-type", "Grayscale", "-depth", "16"], ["-interlace", "plane"],
            ["-define", "tiff:tile-geometry=16x16"], ["-resize", "24x40!", "-compress", "lzw", "-define", "tiff:tile-geometry=16x16"],
            ["-type", "Palette"], ["-colorspace", "CMYK"],
            ["-colorspace", "CMYK", "-define", "tiff:tile-geometry=16x16"], ["-colorspace", "CMYK", "-interlace", "plane"],
            ["-colorspace", "Lab"], ["-alpha", "set", "-define", "tiff:alpha=associated"],
            # Samples a mapping brings to 16 bits: floating point with predictor 3, in tiles, in planes.
            ["-depth", "32", "-define", "quantum:format=floating-point", "-compress", "zip", "-define", "tiff:predictor=3"],
            ["-depth", "16", "-define", "quantum:format=floating-point", "-define", "tiff:tile-geometry=16x16"],
            ["-depth", "64", "-define", "quantum:format=floating-point", "-interlace", "plane"]],
    "webp": [[], ["-define", "webp:lossless=true"], ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"],
             ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-define", "webp:lossless=true"],
             ["-set", "exif:Artist", "Someone"]],
    "heic": [[], ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"], ["-set", "exif:Artist", "Someone"]],
    "avif": [[], ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"]],
}
# ImageMagick 6 writes no JPEG XL: libjxl's cjxl codes these PNG layouts, lossy (-d 1) and lossless (-d 0).
JXL_LAYOUTS = [([], "1"), ([], "0"), (["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"], "0"),
               (["-depth", "16"], "0"), (["-type", "Grayscale"], "1")]
FOLDERS = {"png": "png", "jpg": "jpeg", "tif": "tiff", "webp": "webp", "heic": "heif", "avif": "heif", "jxl": "jxl"}


def convert(*args):
    return subprocess.run(["convert"] + list(args), capture_output=True, timeout=60).returncode == 0


def make_layouts(folder):
    for ext, layouts in LAYOUTS.items():
        for i, extra in enumerate(layouts):
            convert(*PICTURE, *extra, os.path.join(folder, FOLDERS[ext], "layout-%d.%s" % (i, ext)))


def make_jxl_layouts(folder):
    scratch = tempfile.mkdtemp(prefix="quenta-seeds-")
    try:
        for i, (extra, distance) in enumerate(JXL_LAYOUTS):
            png = os.path.join(scratch, "layout.png")
            if convert(*PICTURE, *extra, png):
                subprocess.run(["cjxl", "-d", distance, png, os.path.join(folder, "jxl", "layout-%d.jxl" % i)],
                               capture_output=True, timeout=60)
    finally:
        shutil.rmtree(scratch, True)


def make_hostile(folder):
    scratch = tempfile.mkdtemp(prefix="quenta-seeds-")
    try:
        hostile_files.make_pngs(scratch)
        hostile_files.make_jpegs(scratch)
        hostile_files.make_tiffs(scratch)
        hostile_files.make_webps(scratch)
        hostile_files.make_heifs(scratch)
        hostile_files.make_jxls(scratch)
        for name in os.listdir(scratch):
            ext = name.rsplit(".", 1)[1]
            shutil.copy(os.path.join(scratch, name), os.path.join(folder, FOLDERS[ext], "hostile-" + name))
    finally:
        shutil.rmtree(scratch, True)


def make_metadata(folder):
    # The metadata target reads its first byte as the output's kind, then the source file.
    for ext, kind in (("jpg", 0), ("png", 1), ("tif", 2), ("webp", 3), ("heic", 0)):
        path = os.path.join(folder, "metadata", "source." + ext)
        if convert(*PICTURE, "-set", "comment", "a comment", "-set", "exif:Artist", "Someone", path):
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(bytes([kind]) + data)


def make_rich_jpeg(folder):
    # EXIF and XMP segments put in front by hand, as cameras and editors write them.
    plain = os.path.join(folder, "metadata", "plain.jpg")
    convert(*PICTURE, plain)
    rich = os.path.join(folder, "metadata", "rich.jpg")
    cli_support.with_exif(plain, rich)
    packet = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              b'<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/jpeg"/>'
              b'</rdf:RDF></x:xmpmeta>')
    body = b"http://ns.adobe.com/xap/1.0/\0" + packet
    with open(rich, "rb") as f:
        data = f.read()
    segment = b"\xff\xe1" + (len(body) + 2).to_bytes(2, "big") + body
    for kind in range(3):
        with open(os.path.join(folder, "metadata", "rich-%d.jpg" % kind), "wb") as f:
            f.write(bytes([kind]) + data[:2] + segment + data[2:])
    os.remove(plain)
    os.remove(rich)


def make_camera_jpegs(folder):
    # Maker notes (offsets from the EXIF's start, and from the note's own header), Photoshop's
    # other resources with IPTC, and extended XMP: what the metadata copy carries as it finds it.
    plain = os.path.join(folder, "metadata", "plain.jpg")
    convert(*PICTURE, plain)
    with open(plain, "rb") as f:
        data = f.read()
    os.remove(plain)
    iptc = b"\x1c\x02\x3c\x00\x06101530"
    resources = b"8BIM\x03\xed\0\0\0\0\0\x04\0\x01\0\x01" + b"8BIM\x04\x04\0\0" + \
        len(iptc).to_bytes(4, "big") + iptc
    extension = b"http://ns.adobe.com/xmp/extension/\0" + b"0" * 32 + (4).to_bytes(4, "big") + bytes(4) + b"<x/>"
    for make, note in (("Canon", exif_maker.canon_note), ("NIKON CORPORATION", exif_maker.nikon_note)):
        segments = [(0xE1, exif_maker.app1(exif_maker.exif_with_note(make, "D1", note))),
                    (0xED, b"Photoshop 3.0\0" + resources), (0xE1, extension)]
        blob = b"".join(b"\xff" + bytes([m]) + (len(p) + 2).to_bytes(2, "big") + p for m, p in segments)
        for kind in range(3):
            name = "camera-%s-%d.jpg" % (make.split()[0].lower(), kind)
            with open(os.path.join(folder, "metadata", name), "wb") as f:
                f.write(bytes([kind]) + data[:2] + blob + data[2:])


def main():
    folder = sys.argv[1]
    for name in set(FOLDERS.values()) | {"metadata"}:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    make_layouts(folder)
    make_jxl_layouts(folder)
    make_hostile(folder)
    make_metadata(folder)
    make_rich_jpeg(folder)
    make_camera_jpegs(folder)


if __name__ == "__main__":
    main()
