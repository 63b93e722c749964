#!/usr/bin/env python3
"""Writes the demo catalogue's product images (images/<id>.png): a 256 x 256
diagonal gradient in each product's accent colour. Run once; the PNG files
are kept in the repository."""

import json
import os
import struct
import zlib

SIZE = 256


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(colour):
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    rows = []
    for y in range(SIZE):
        row = bytearray([0])   # filter: none
        for x in range(SIZE):
            t = (x + y) / (2 * (SIZE - 1))
            shade = 0.35 + 0.65 * (1 - t)
            row += bytes((int(r * shade), int(g * shade), int(b * shade)))
        rows.append(bytes(row))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "products.json")) as f:
        products = json.load(f)["products"]
    os.makedirs(os.path.join(here, "images"), exist_ok=True)
    for product in products:
        with open(os.path.join(here, "images", product["id"] + ".png"), "wb") as f:
            f.write(png(product["accentColor"]))


if __name__ == "__main__":
    main()
