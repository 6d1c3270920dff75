#!/usr/bin/env python3
"""Draws the two status icons of the attribute line, XOK (a white tick on a
green disc) and XERROR (a white cross on a red disc), at 16, 24, 32 and 48
pixels, into PNG files beside this script. Only the standard library is
used; every pixel is sampled 8 by 8 times for smooth edges. Running it again
gives the same bytes."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48)
ICONS = {
    # name: (disc colour, strokes on a 16-unit grid)
    "XOK": ((46, 160, 67), [((4.5, 8.5), (7.0, 11.0)), ((7.0, 11.0), (11.5, 5.5))]),
    "XERROR": ((207, 34, 46), [((5.0, 5.0), (11.0, 11.0)), ((11.0, 5.0), (5.0, 11.0))]),
}
SAMPLES = 8


def segment_distance(p, a, b):
    ax, ay = a
    bx, by = b
    px, py = p
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def render(colour, strokes, size):
    unit = size / 16.0
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            disc = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    # The sample point in grid units (0..16).
                    gx = (x + (sx + 0.5) / SAMPLES) / unit
                    gy = (y + (sy + 0.5) / SAMPLES) / unit
                    if math.hypot(gx - 8.0, gy - 8.0) <= 7.5:
                        disc += 1
                        if min(segment_distance((gx, gy), a, b) for a, b in strokes) <= 1.0:
                            mark += 1
            n = SAMPLES * SAMPLES
            alpha = disc / n
            if disc:
                share = mark / disc  # white within the disc
                rgb = [round(c * (1 - share) + 255 * share) for c in colour]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    for name, (colour, strokes) in ICONS.items():
        for size in SIZES:
            with open(os.path.join(HERE, f"{name}_{size}.png"), "wb") as f:
                f.write(render(colour, strokes, size))


if __name__ == "__main__":
    main()
