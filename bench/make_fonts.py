#!/usr/bin/env python3
"""Writes a directory of tiny TrueType fonts, each with a family name of its own.

    make_fonts.py OUT COUNT
    make_fonts.py --flat OUT COUNT
    make_fonts.py --installable OUT.ttf

Fonts go into OUT/dirNN/, a thousand to a directory, as font packages spread theirs, or with --flat
all into OUT itself, as a collection that a user keeps in one directory. When OUT
already holds COUNT fonts from an earlier run, nothing is written. With --installable, one font of
about 4 kB, a glyph for each printable ASCII character, is written to OUT.ttf: the font that the
installation and churn figures copy.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

FONTS_PER_DIRECTORY = 1000


def box(width):
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 700))
    pen.lineTo((width, 700))
    pen.lineTo((width, 0))
    pen.closePath()
    return pen.glyph()


def template(characters=(0x41,), family="Template"):
    """A font with a box glyph for each of `characters`."""
    builder = FontBuilder(1000, isTTF=True)
    names = ["uni%04X" % c for c in characters]
    builder.setupGlyphOrder([".notdef"] + names)
    builder.setupCharacterMap(dict(zip(characters, names)))
    builder.setupGlyf(dict([(".notdef", box(500))] +
                           [(name, box(500 + i)) for i, name in enumerate(names)]))
    builder.setupHorizontalMetrics(dict((name, (600, 0)) for name in [".notdef"] + names))
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": family, "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    builder.setupPost()
    # Only the Windows-platform names, which are rewritten for every font below.
    builder.font["name"].removeNames(platformID=1)
    return builder.font


def path_of(out, index, flat=False):
    if flat:
        return os.path.join(out, "synthetic%05d.ttf" % index)
    return os.path.join(out, "dir%02d" % (index // FONTS_PER_DIRECTORY), "synthetic%05d.ttf" % index)


def main():
    if sys.argv[1] == "--installable":
        template(range(0x21, 0x7F), "Pulse Installable").save(sys.argv[2])
        return
    flat = sys.argv[1] == "--flat"
    arguments = sys.argv[2:] if flat else sys.argv[1:]
    out, count = arguments[0], int(arguments[1])
    done = os.path.join(out, ".complete")
    if os.path.exists(done) and open(done).read().strip() == str(count):
        return
    font = template()
    names = font["name"]
    for index in range(count):
        family = "Pulse Synthetic %05d" % index
        for record_id, text in ((1, family), (3, family + " Regular"), (4, family + " Regular"),
                                (6, "PulseSynthetic%05d-Regular" % index)):
            names.setName(text, record_id, 3, 1, 0x409)
        path = path_of(out, index, flat)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        font.save(path)
    with open(done, "w") as marker:
        marker.write(str(count))


if __name__ == "__main__":
    main()
