#!/usr/bin/env python3
"""Converts a 24-bit uncompressed BMP file (as the screenshot programs write them) to PNG, with
nothing but Python's standard library: bmp_to_png.py IN.bmp OUT.png"""
import struct
import sys
import zlib


def bmp_to_png(src, dst):
    with open(src, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise SystemExit("%s: not a BMP file" % src)
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits != 24 or compression != 0:
        raise SystemExit("%s: only 24-bit uncompressed BMP files are supported" % src)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        src_row = y if height < 0 else abs(height) - 1 - y  # BMP rows go bottom-up unless height < 0
        row = data[offset + src_row * stride: offset + src_row * stride + width * 3]
        rgb = bytearray(len(row))
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]  # BGR to RGB
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(dst, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    bmp_to_png(sys.argv[1], sys.argv[2])
