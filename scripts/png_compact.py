#!/usr/bin/env python3
"""Copies PNG files with their image data compressed anew at zlib's best level, with nothing but
Python's standard library: png_compact.py FILE... DIRECTORY. Screen pictures are written with
little or no compression; the guides keep them small."""
import os
import struct
import sys
import zlib


def chunks(data):
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def compact(src, dst):
    with open(src, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("%s: not a PNG file" % src)
    parts = list(chunks(data))
    pixels = zlib.decompress(b"".join(body for kind, body in parts if kind == b"IDAT"))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    out = [data[:8]]
    for kind, body in parts:
        if kind == b"IDAT":
            if pixels is not None:
                out.append(chunk(b"IDAT", zlib.compress(pixels, 9)))
                pixels = None
        else:
            out.append(chunk(kind, body))
    with open(dst, "wb") as f:
        f.write(b"".join(out))


def main():
    *files, directory = sys.argv[1:]
    for src in files:
        compact(src, os.path.join(directory, os.path.basename(src)))


if __name__ == "__main__":
    main()
