#!/usr/bin/env python3
"""Writes the program icon: one 32 x 32, 16-colour image (a cyan eighth note on a blue disc),
as a Windows .ico, or as a PNG for the desktop at SIZE x SIZE (the same pixels, enlarged).

usage: make_icon.py OUT.ico
       make_icon.py OUT.png [SIZE]
"""
import struct
import sys
import zlib

SIZE = 32
# The 16-colour palette as (blue, green, red, reserved); index 0 is transparent via the mask.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
DISC, RIM, NOTE = 1, 9, 11   # dark blue disc, blue rim, cyan note


def pixel(x, y):
    """Palette index at (x, y), y counted from the top; None where the icon is transparent."""
    cx, cy = x - 15.5, y - 15.5
    r2 = cx * cx + cy * cy
    if r2 > 15.5 * 15.5:
        return None
    # Note head: a tilted ellipse at the lower left.
    hx, hy = x - 12.5, y - 21.5
    u, v = hx * 0.8 + hy * 0.6, -hx * 0.6 + hy * 0.8
    if (u / 4.6) ** 2 + (v / 3.2) ** 2 <= 1.0:
        return NOTE
    if 15 <= x <= 16 and 6 <= y <= 21:   # stem
        return NOTE
    if 17 <= x <= 22 and 6 + (x - 17) <= y <= 9 + (x - 17):   # flag
        return NOTE
    return RIM if r2 > 13.5 * 13.5 else DISC


def icon_bytes():
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):   # bitmaps are stored bottom-up
        row_mask = 0
        for x in range(0, SIZE, 2):
            a, b = pixel(x, y), pixel(x + 1, y)
            xor.append(((a or 0) << 4) | (b or 0))
        for x in range(SIZE):
            row_mask = (row_mask << 1) | (1 if pixel(x, y) is None else 0)
        mask += struct.pack(">I", row_mask)
    palette = b"".join(struct.pack("<4B", *c, 0) for c in PALETTE)
    # BITMAPINFOHEADER: the height counts the colour bitmap and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(size):
    """The icon as an RGBA PNG of size x size pixels, each icon pixel a square block."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)   # filter type: none
        for x in range(size):
            index = pixel(x * SIZE // size, y * SIZE // size)
            if index is None:
                rows += bytes(4)
            else:
                blue, green, red = PALETTE[index]
                rows += bytes((red, green, blue, 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)   # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and not sys.argv[1].endswith(".png")):
        sys.stderr.write(__doc__)
        return 2
    if sys.argv[1].endswith(".png"):
        data = png_bytes(int(sys.argv[2]) if len(sys.argv) == 3 else SIZE)
    else:
        data = icon_bytes()
    with open(sys.argv[1], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
