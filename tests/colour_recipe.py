#!/usr/bin/env python3
"""Runs the documented ImageMagick command for seeing a 4-, 8- or 16-bit TIFF
in colour, exactly as printed, on the TIFF of each such example, and checks
every pixel of the PNG it makes against the colour in the TIM file itself.

    colour_recipe.py DOC TIMTOTIFF IMAGEMAGICK EXAMPLES_DIR

It runs as printed and with the name of its first line set to another, and
the page's picture of each example's colours (STEM-colours.png beside DOC)
must show the same levels. DOC is the page that prints the command
(docs/output.md). IMAGEMAGICK is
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


NAMED = "tif=PIC.TIF\n"  # the recipe's first line: the only place the name stands


def recipe(doc):
    """The page's shell block that reads the TIFF's samples as gray:."""
    blocks = re.findall(r"```sh\n(.*?)```", open(doc, encoding="utf-8").read(), re.S)
    found = [b for b in blocks if "gray:" in b]
    if len(found) != 1:
        raise SystemExit("%s: %d shell blocks read gray:, not one" % (doc, len(found)))
    if not found[0].startswith(NAMED) or found[0].count("PIC") != 1:
        raise SystemExit("%s: the colour command does not name its TIFF once, in its first line %r" % (doc, NAMED))
    return found[0]


def widened(v):
    """A 5-bit level as 8 bits, its top bits repeated below."""
    return v << 3 | v >> 2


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
    # As printed, and with another name in the one place it stands.
    names = ["PIC.TIF", "my tex.v2.TIF"]
    for example in sorted(os.listdir(examples)):
        path = os.path.join(examples, example)
        if not example.lower().endswith(".tim"):
            continue
        if open(path, "rb").read(5)[4] & 7 == 3:
            continue  # 24-bit: any viewer shows its colours
        width, height, colours = tim_colours(path)
        expected = bytes(widened(c) for colour in colours for c in colour)
        for tif in names:
            png = tif[:tif.rindex(".")] + ".png"
            what = "%s as %s" % (example, tif)
            with tempfile.TemporaryDirectory() as work:
                shutil.copyfile(path, os.path.join(work, "PIC.TIM"))
                bin_dir = os.path.join(work, "bin")
                os.mkdir(bin_dir)
                os.symlink(convert, os.path.join(bin_dir, name))
                env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
                subprocess.run([timtotiff, "pic"], cwd=work, check=True, stdout=subprocess.DEVNULL)
                if tif != "PIC.TIF":
                    os.rename(os.path.join(work, "PIC.TIF"), os.path.join(work, tif))
                script = "tif='%s'\n" % tif + commands[len(NAMED):]
                said = subprocess.run(["sh", "-e", "-c", script], cwd=work, env=env, check=True,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
                if said:
                    print("%s: the command said %r" % (what, said.decode("utf-8", "replace")))
                    failures += 1
                rgb = subprocess.run([convert, png, "-depth", "8", "rgb:-"], cwd=work, check=True,
                                     stdout=subprocess.PIPE).stdout
                size = subprocess.run([convert, png, "-format", "%wx%h", "info:"], cwd=work, check=True,
                                      stdout=subprocess.PIPE, text=True).stdout
            if size != "%dx%d" % (width, height) or len(rgb) != 3 * width * height:
                print("%s: %s is %s, not %dx%d" % (what, png, size, width, height))
                failures += 1
                continue
            wrong = [i for i in range(width * height) if rgb[3 * i:3 * i + 3] != expected[3 * i:3 * i + 3]]
            for i in wrong[:5]:
                print("%s: pixel (%d, %d) shows %s, the TIM's 5-bit %s widened are %s" %
                      (what, i % width, i // width, tuple(rgb[3 * i:3 * i + 3]), colours[i],
                       tuple(expected[3 * i:3 * i + 3])))
            if wrong:
                print("%s: %d of %d pixels wrong" % (what, len(wrong), width * height))
                failures += 1
            checked += 1
        # The page's picture of the example's colours, each pixel drawn
        # 3 x 3, holds the same levels.
        picture = os.path.join(os.path.dirname(doc), example[:-4] + "-colours.png")
        drawn = subprocess.run([convert, picture, "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
        if len(drawn) != 27 * width * height:
            print("%s: %s is not %dx%d drawn 3 x 3" % (example, picture, width, height))
            failures += 1
            continue
        at = [3 * ((3 * (i // width) + 1) * 3 * width + 3 * (i % width) + 1) for i in range(width * height)]
        if b"".join(drawn[a:a + 3] for a in at) != expected:
            print("%s: %s does not show the colours the command shows" % (example, picture))
            failures += 1
    if checked == 0:
        print("no 4-, 8- or 16-bit example in " + examples)
        return 1
    print("the colour command with %s: %d runs checked, %d wrong" % (name, checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
