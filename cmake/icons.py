#!/usr/bin/env python3
"""Draws the Windows module's icons (groups 101 to 104) as .ico files: 32 x 32 pixels,
32-bit colour with alpha. Usage: icons.py OUTPUT_FOLDER"""
import math
import os
import struct
import sys

SIZE = 32


def blank():
    return [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]


def put(img, x, y, rgba):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        img[y][x] = rgba


def rect(img, x0, y0, x1, y1, rgba):
    for y in range(y0, y1):
        for x in range(x0, x1):
            put(img, x, y, rgba)


def disc(img, cx, cy, r, rgba):
    for y in range(SIZE):
        for x in range(SIZE):
            if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r:
                put(img, x, y, rgba)


def program():
    """A blue box with a white arrow pointing down into it."""
    img = blank()
    rect(img, 4, 14, 28, 30, (40, 90, 180, 255))
    rect(img, 4, 14, 28, 17, (70, 130, 220, 255))
    rect(img, 13, 2, 19, 14, (250, 250, 250, 255))
    for i in range(8):
        rect(img, 8 + i, 12 + i, 24 - i, 13 + i, (250, 250, 250, 255))
    return img


def password():
    """A golden padlock."""
    img = blank()
    disc(img, 16, 12, 9, (120, 120, 120, 255))
    disc(img, 16, 12, 5, (0, 0, 0, 0))
    rect(img, 5, 14, 27, 30, (220, 170, 30, 255))
    disc(img, 16, 20, 2.5, (60, 40, 0, 255))
    rect(img, 15, 21, 17, 26, (60, 40, 0, 255))
    return img


def replace():
    """Two sheets, the newer one in front, with a green arrow between them."""
    img = blank()
    rect(img, 3, 2, 17, 20, (150, 150, 150, 255))
    rect(img, 4, 3, 16, 19, (235, 235, 235, 255))
    rect(img, 15, 12, 29, 30, (60, 60, 60, 255))
    rect(img, 16, 13, 28, 29, (255, 255, 255, 255))
    for i in range(5):
        rect(img, 6 + i, 22 - i, 7 + i, 23 + i, (30, 160, 60, 255))
    rect(img, 6, 22, 13, 24, (30, 160, 60, 255))
    return img


def signature():
    """A red seal with two ribbons."""
    img = blank()
    rect(img, 10, 18, 14, 31, (170, 20, 20, 255))
    rect(img, 18, 18, 22, 31, (170, 20, 20, 255))
    disc(img, 16, 13, 11, (200, 30, 30, 255))
    disc(img, 16, 13, 7, (235, 80, 60, 255))
    disc(img, 16, 13, 3, (255, 220, 120, 255))
    return img


def ico(img):
    pixels = b"".join(struct.pack("<BBBB", b, g, r, a)
                      for row in reversed(img) for (r, g, b, a) in row)
    mask = bytes(SIZE * SIZE // 8)  # alpha decides; the AND mask is all clear
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32,
                                                       len(image), 22) + image


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for number, draw in ((101, program), (102, password), (103, replace), (104, signature)):
        with open(os.path.join(folder, f"icon{number}.ico"), "wb") as out:
            out.write(ico(draw()))


if __name__ == "__main__":
    main()
