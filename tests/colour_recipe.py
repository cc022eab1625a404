#!/usr/bin/env python3
"""Runs the documented ImageMagick command for seeing a 4-, 8- or 16-bit TIFF
in colour, exactly as printed, on the TIFF of each such example, and checks
every pixel of the PNG it makes against the colour in the TIM file itself.

    colour_recipe.py DOC TIMTOTIFF IMAGEMAGICK EXAMPLES_DIR

DOC is the page that prints the command (docs/output.md). IMAGEMAGICK is
ImageMagick 7's magick or ImageMagick 6's convert, whichever is installed;
the command runs with it first on PATH under its usual name, and must say
nothing.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile


def recipe(doc):
    """The page's shell block that reads gray:PIC.TIF."""
    blocks = re.findall(r"```sh\n(.*?)```", open(doc, encoding="utf-8").read(), re.S)
    found = [b for b in blocks if "gray:PIC.TIF" in b]
    if len(found) != 1:
        raise SystemExit("%s: %d shell blocks read gray:PIC.TIF, not one" % (doc, len(found)))
    return found[0]


def tim_colours(path):
    """(width, height, [(r, g, b) 5-bit]) read from the TIM file alone."""
    data = open(path, "rb").read()
    mode = data[4] & 7
    at = 8
    clut = []
    if mode in (0, 1):
        (bnum,) = struct.unpack_from("<I", data, at)
        clut = [struct.unpack_from("<H", data, at + 12 + 2 * i)[0] for i in range((bnum - 12) // 2)]
        at += bnum
    stored_width, height = struct.unpack_from("<HH", data, at + 8)
    pixels = data[at + 12:]
    if mode == 0:
        words = [clut[b >> s & 15] for b in pixels for s in (0, 4)]
        width = 4 * stored_width
    elif mode == 1:
        words = [clut[b] for b in pixels]
        width = 2 * stored_width
    elif mode == 2:
        words = [pixels[i] | pixels[i + 1] << 8 for i in range(0, len(pixels), 2)]
        width = stored_width
    else:
        raise SystemExit("%s: mode %d has no CLUT or 16-bit colours" % (path, mode))
    # A TIM colour: red in bits 0-4, green in 5-9, blue in 10-14.
    return width, height, [(w & 31, w >> 5 & 31, w >> 10 & 31) for w in words]


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    doc, timtotiff, convert, examples = (os.path.abspath(a) for a in argv[1:])
    commands = recipe(doc)
    # ImageMagick 7's own name holds "magick" (magick, magick-im7.q16).
    name = "magick" if "magick" in os.path.basename(convert) else "convert"
    failures = 0
    checked = 0
    for name in sorted(os.listdir(examples)):
        path = os.path.join(examples, name)
        if not name.lower().endswith(".tim"):
            continue
        if open(path, "rb").read(5)[4] & 7 == 3:
            continue  # 24-bit: any viewer shows its colours
        width, height, colours = tim_colours(path)
        with tempfile.TemporaryDirectory() as work:
            shutil.copyfile(path, os.path.join(work, "PIC.TIM"))
            bin_dir = os.path.join(work, "bin")
            os.mkdir(bin_dir)
            os.symlink(convert, os.path.join(bin_dir, name))
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
            subprocess.run([timtotiff, "pic"], cwd=work, check=True, stdout=subprocess.DEVNULL)
            said = subprocess.run(["sh", "-e", "-c", commands], cwd=work, env=env, check=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
            if said:
                print("%s: the command said %r" % (name, said.decode("utf-8", "replace")))
                failures += 1
            rgb = subprocess.run([convert, "PIC.png", "-depth", "8", "rgb:-"], cwd=work, check=True,
                                 stdout=subprocess.PIPE).stdout
            size = subprocess.run([convert, "PIC.png", "-format", "%wx%h", "info:"], cwd=work, check=True,
                                  stdout=subprocess.PIPE, text=True).stdout
        if size != "%dx%d" % (width, height) or len(rgb) != 3 * width * height:
            print("%s: PIC.png is %s, not %dx%d" % (name, size, width, height))
            failures += 1
            continue
        wrong = 0
        for i in range(width * height):
            seen = tuple(round(c * 31 / 255) for c in rgb[3 * i:3 * i + 3])
            if seen != colours[i]:
                if wrong < 5:
                    print("%s: pixel (%d, %d) shows %s, the TIM holds %s" %
                          (name, i % width, i // width, seen, colours[i]))
                wrong += 1
        if wrong:
            print("%s: %d of %d pixels wrong" % (name, wrong, width * height))
            failures += 1
        checked += 1
    if checked == 0:
        print("no 4-, 8- or 16-bit example in " + examples)
        return 1
    print("the colour command with %s: %d examples checked, %d wrong" % (name, checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
