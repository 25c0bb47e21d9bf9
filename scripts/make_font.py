#!/usr/bin/python3
"""Makes data/fonts/mpqtovrane-sans.ttf, the face the Linux windows draw with,
and src/core/ClassicFontWidths.inc, its advance widths for the text check.

The Windows windows use "MS Sans Serif" at 8 points: an 11-pixel bitmap face
whose advance widths the text check (src/core/TextFit.cpp) counts. Wine's
copy of it (Debian's fonts-wine, sserife.fon, LGPL 2.1 or later) is a
Windows .fon file, whose glyphs Qt draws but spaces as if every one were as
wide as the widest. This script turns its 8-point strike into outlines: each
pixel a square of 100 units in a 1100-unit em, so that at 11 pixels the
outlines fall on whole pixels and draw exactly the bitmap, with the bitmap's
own advance widths.

    /usr/bin/python3 scripts/make_font.py [/usr/share/wine/fonts/sserife.fon]

Needs python3-fonttools. The output is committed; run this again only to
make it anew.
"""

import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

PIXEL = 100
FAMILY = "MPQ tovrane Sans"
RT_FONT = 0x8008


def fnt_resources(data):
    """The FNT resources of an NE (16-bit Windows) .fon file."""
    ne = struct.unpack_from("<I", data, 0x3C)[0]
    if data[ne:ne + 2] != b"NE":
        raise SystemExit("not a 16-bit Windows font file")
    table = ne + struct.unpack_from("<H", data, ne + 0x24)[0]
    shift = struct.unpack_from("<H", data, table)[0]
    at = table + 2
    while True:
        kind, count = struct.unpack_from("<HH", data, at)
        if kind == 0:
            return
        at += 8
        for _ in range(count):
            offset, length = struct.unpack_from("<HH", data, at)
            at += 12
            if kind == RT_FONT:
                yield data[offset << shift:(offset << shift) + (length << shift)]


def parse_fnt(fnt):
    version = struct.unpack_from("<H", fnt, 0)[0]
    points, vert_res = struct.unpack_from("<HH", fnt, 68)
    ascent, internal_leading, external_leading = struct.unpack_from("<HHH", fnt, 74)
    pix_height = struct.unpack_from("<H", fnt, 88)[0]
    first, last = fnt[95], fnt[96]
    entry, table = (4, 118) if version == 0x200 else (6, 148)
    glyphs = {}
    for i in range(last - first + 1):
        if version == 0x200:
            width, offset = struct.unpack_from("<HH", fnt, table + i * entry)
        else:
            width, offset = struct.unpack_from("<HI", fnt, table + i * entry)
        rows = []
        for row in range(pix_height):
            bits = []
            for column in range((width + 7) // 8):
                byte = fnt[offset + column * pix_height + row]
                bits.extend((byte >> (7 - b)) & 1 for b in range(8))
            rows.append(bits[:width])
        glyphs[first + i] = (width, rows)
    return {"points": points, "vert_res": vert_res, "ascent": ascent, "height": pix_height,
            "internal_leading": internal_leading, "external_leading": external_leading,
            "glyphs": glyphs}


def outline(width, rows, ascent):
    """The glyph as runs of set pixels, one rectangle each, clockwise."""
    pen = TTGlyphPen(None)
    for r, bits in enumerate(rows):
        top = (ascent - r) * PIXEL
        x = 0
        while x < width:
            if not bits[x]:
                x += 1
                continue
            start = x
            while x < width and bits[x]:
                x += 1
            pen.moveTo((start * PIXEL, top - PIXEL))
            pen.lineTo((start * PIXEL, top))
            pen.lineTo((x * PIXEL, top))
            pen.lineTo((x * PIXEL, top - PIXEL))
            pen.closePath()
    return pen.glyph()


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/wine/fonts/sserife.fon"
    with open(source, "rb") as f:
        data = f.read()
    strikes = [parse_fnt(r) for r in fnt_resources(data)]
    face = next((s for s in strikes if s["points"] == 8 and s["vert_res"] == 96), None)
    if face is None:
        raise SystemExit("no 8-point strike at 96 dots per inch in " + source)
    em = (face["height"] - face["internal_leading"]) * PIXEL
    ascent = face["ascent"]
    descent = face["height"] - ascent

    order = [".notdef"]
    cmap = {}
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (face["glyphs"].get(0x7F, (6, None))[0] * PIXEL, 0)}
    for code, (width, rows) in sorted(face["glyphs"].items()):
        if code < 0x20 or code == 0x7F:
            continue
        try:
            char = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        name = "uni%04X" % ord(char)
        order.append(name)
        cmap[ord(char)] = name
        glyphs[name] = outline(width, rows, ascent)
        lit = [bits.index(1) for bits in rows if 1 in bits]
        metrics[name] = (width * PIXEL, min(lit) * PIXEL if lit else 0)
    # The no-break space draws as the space does.
    if 0x20 in cmap:
        cmap.setdefault(0xA0, cmap[0x20])

    builder = FontBuilder(em, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics(metrics)
    line_gap = face["external_leading"] * PIXEL
    builder.setupHorizontalHeader(ascent=ascent * PIXEL, descent=-descent * PIXEL, lineGap=line_gap)
    builder.setupNameTable({
        "familyName": FAMILY,
        "styleName": "Regular",
        "copyright": "Converted from Wine's MS Sans Serif (sserife.fon); GNU LGPL 2.1 or later",
        "licenseDescription": "GNU Lesser General Public License, version 2.1 or later",
    })
    builder.setupOS2(sTypoAscender=ascent * PIXEL, sTypoDescender=-descent * PIXEL, sTypoLineGap=line_gap,
                     usWinAscent=ascent * PIXEL, usWinDescent=descent * PIXEL, fsType=0)
    builder.setupPost()
    # The same source makes the same file.
    builder.font["head"].created = builder.font["head"].modified = 0
    builder.font.recalcTimestamp = False
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "fonts", "mpqtovrane-sans.ttf")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    builder.save(out)
    widths = os.path.join(os.path.dirname(out), "..", "..", "src", "core", "ClassicFontWidths.inc")
    with open(widths, "w") as f:
        f.write("// Made by scripts/make_font.py from Wine's MS Sans Serif (sserife.fon), 8 points at\n"
                "// 96 dots per inch: each character the face holds, by its code point, and its\n"
                "// advance width in pixels.\n")
        for code in sorted(cmap):
            f.write("{0x%04X, %d},\n" % (code, metrics[cmap[code]][0] // PIXEL))
    default = face["glyphs"].get(0x80 if 0x80 in face["glyphs"] else 0x7F, (6, None))[0]
    print("default character width", default)
    print(out, os.path.getsize(out), "bytes; em", em, "ascent", ascent, "descent", descent,
          "line", face["height"] + face["external_leading"])


main()
