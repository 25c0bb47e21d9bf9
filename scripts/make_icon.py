#!/usr/bin/env python3
"""Writes cmake/windows/program.ico: the program's icon at 32, 16 and 48
pixels in 16 colours, the same drawing as the Qt window's (src/gui/Widgets.cpp):
an archive, a box in the lower half, and an arrow going into it.

    python3 scripts/make_icon.py
"""
import struct
from pathlib import Path

# The 16 colours of the classic palette, as Windows draws 4-bit icons.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BORDER, BOX, ARROW = 4, 12, 11  # navy, blue, yellow


def pixels(size):
    """Rows top to bottom: a palette index, or None where the icon is clear."""
    u = size / 16.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            cx, cy = (x + 0.5) / u, (y + 0.5) / u
            colour = None
            if 2 <= cx <= 14 and 8 <= cy <= 14.5:
                edge = cx < 2 + 1 / u * 1.0 or cx > 14 - 1 / u or cy < 8 + 1 / u or cy > 14.5 - 1 / u
                colour = BORDER if edge else BOX
            # The arrow: a shaft, then a head pointing down into the box.
            if 6.5 <= cx <= 9.5 and 0.5 <= cy <= 6:
                colour = ARROW
            if 6 <= cy <= 11 and abs(cx - 8) <= (11 - cy) * 0.9:
                colour = ARROW
            row.append(colour)
        rows.append(row)
    return rows


def image(size):
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colour_stride = ((size * 4 + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    colour = b""
    mask = b""
    for row in reversed(rows):  # bottom-up
        bits = bytearray(colour_stride)
        clear = bytearray(mask_stride)
        for x, c in enumerate(row):
            index = 0 if c is None else c
            bits[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is None:
                clear[x // 8] |= 0x80 >> (x % 8)
        colour += bytes(bits)
        mask += bytes(clear)
    return header + palette + colour + mask


def main():
    sizes = [32, 16, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    target = Path(__file__).resolve().parent.parent / "cmake" / "windows" / "program.ico"
    target.write_bytes(out)
    print(f"{target}: {len(out)} bytes")


if __name__ == "__main__":
    main()
