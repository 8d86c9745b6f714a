#!/usr/bin/env python3
"""Writes a Windows icon file holding the given PNG images as they are (Vista and later read PNG entries)."""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main():
    output, images = sys.argv[1], [open(p, "rb").read() for p in sys.argv[2:]]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for data in images:
        width, height = png_size(data)
        # 256 is written as 0; larger images are still stored, also as 0.
        entries += struct.pack("<BBBBHHII", width if width < 256 else 0, height if height < 256 else 0,
                               0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open(output, "wb") as f:
        f.write(header + entries + blobs)


if __name__ == "__main__":
    main()
