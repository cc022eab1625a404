#!/usr/bin/env python3
"""Draws the README's pictures of the files in examples/, into docs/:

  STEM-viewer.png   the TIFF as an ordinary viewer shows it, rendered by
                    libtiff's tiff2rgba (grey for the 4-, 8- and 16-bit ones,
                    whose header declares 16-bit grey samples);
  STEM-colours.png  the colours the TIFF's samples really hold.

    tools/render_examples.py TIMTOTIFF TIFF2RGBA [--check]

TIMTOTIFF is the built program, TIFF2RGBA libtiff's tool. With --check
nothing is written: the run fails when a picture in docs/ differs from what
it would draw. Uses the standard library only.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

SCALE = 3  # each pixel drawn as SCALE x SCALE, so small textures can be seen

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
DOCS = os.path.join(ROOT, "docs")


def tiff_image(path):
    """(width, height, samples per pixel, bits per sample, pixel bytes) of an
    uncompressed little-endian TIFF's first image."""
    data = open(path, "rb").read()
    if data[:4] != b"II*\0":
        raise ValueError(path + ": not a little-endian TIFF")
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    sizes = {1: 1, 3: 2, 4: 4}
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        size = sizes.get(kind)
        if size is None:
            continue
        at = ifd + 2 + 12 * i + 8 if size * n <= 4 else value
        fmt = {1: "B", 2: "H", 4: "I"}[size]
        tags[tag] = list(struct.unpack_from("<%d%s" % (n, fmt), data, at))
    if tags.get(259, [1])[0] != 1:
        raise ValueError(path + ": compressed")
    width, height = tags[256][0], tags[257][0]
    bits = tags.get(258, [1])[0]
    spp = tags.get(277, [1])[0]
    pixels = b"".join(data[o:o + n] for o, n in zip(tags[273], tags[279]))
    return width, height, spp, bits, pixels


def five_to_eight(v):
    """A 5-bit level as 8 bits, its top bits repeated below, as ImageMagick's
    TIM reader and the colour command of docs/output.md widen it."""
    return v << 3 | v >> 2


def real_colours(tiff):
    """RGB rows of a TIFF as timtotiff writes it: 16-bit words holding blue
    in bits 0-4, red in 5-9 and green in 10-14; or 8-8-8 RGB."""
    width, height, spp, bits, pixels = tiff_image(tiff)
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if spp == 1 and bits == 16:
                (v,) = struct.unpack_from("<H", pixels, 2 * (y * width + x))
                row += bytes(five_to_eight(c) for c in ((v >> 5) & 31, (v >> 10) & 31, v & 31))
            elif spp == 3 and bits == 8:
                row += pixels[3 * (y * width + x):3 * (y * width + x) + 3]
            else:
                raise ValueError("%s: %d samples of %d bits" % (tiff, spp, bits))
        rows.append(bytes(row))
    return width, height, rows


def viewer_colours(tiff, tiff2rgba, work):
    """RGB rows of the TIFF as libtiff's RGBA rendering shows it."""
    rgba = os.path.join(work, "rgba.tif")
    subprocess.run([tiff2rgba, "-c", "none", tiff, rgba], check=True)
    width, height, spp, bits, pixels = tiff_image(rgba)
    if spp != 4 or bits != 8:
        raise ValueError("tiff2rgba wrote %d samples of %d bits" % (spp, bits))
    rows = [bytes(b for i, b in enumerate(pixels[4 * width * y:4 * width * (y + 1)]) if i % 4 != 3)
            for y in range(height)]
    return width, height, rows


def scaled(width, height, rows):
    out = []
    for row in rows:
        wide = b"".join(row[3 * x:3 * x + 3] * SCALE for x in range(width))
        out += [wide] * SCALE
    return width * SCALE, height * SCALE, out


def png_bytes(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_pixels(path):
    """(width, height, rows) of a PNG as png_bytes writes them, or None."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    at, idat, header = 8, b"", None
    while at < len(data):
        (n,) = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    if header is None or header[2:] != (8, 2, 0, 0, 0):
        return None
    width, height = header[0], header[1]
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    if len(raw) != stride * height or any(raw[y * stride] != 0 for y in range(height)):
        return None
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--check"):
        sys.stderr.write(__doc__)
        return 2
    timtotiff, tiff2rgba = os.path.abspath(argv[1]), argv[2]
    check = len(argv) == 4
    stale = []
    names = sorted(n for n in os.listdir(EXAMPLES) if n.lower().endswith(".tim"))
    if not names:
        sys.stderr.write("no examples in %s\n" % EXAMPLES)
        return 1
    for name in names:
        stem = name[:-4]
        with tempfile.TemporaryDirectory() as work:
            # timtotiff writes into the current folder; it takes a relative name.
            arg = os.path.relpath(os.path.join(EXAMPLES, name), work)
            subprocess.run([timtotiff, arg], cwd=work, check=True, stdout=subprocess.DEVNULL)
            tiff = os.path.join(work, stem.upper() + ".TIF")
            pictures = {
                stem + "-viewer.png": scaled(*viewer_colours(tiff, tiff2rgba, work)),
                stem + "-colours.png": scaled(*real_colours(tiff)),
            }
        for png, picture in pictures.items():
            path = os.path.join(DOCS, png)
            if check:
                if not os.path.exists(path) or png_pixels(path) != picture:
                    stale.append(png)
            else:
                os.makedirs(DOCS, exist_ok=True)
                with open(path, "wb") as f:
                    f.write(png_bytes(*picture))
                print("wrote docs/" + png)
    if stale:
        print("not what the examples give now: " + ", ".join("docs/" + p for p in stale))
        print("redraw them with: tools/render_examples.py BUILD/timtotiff tiff2rgba")
        return 1
    if check:
        print("docs/: %d pictures match the examples" % (2 * len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
