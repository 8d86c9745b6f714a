#!/usr/bin/env python3
"""Packs a folder of documents into the engine's archive format (see engine/archive.h).

Usage: pack_archive.py SOURCE_DIR OUTPUT [--exclude NAME ...]
Item names are the files' paths below SOURCE_DIR with "/" separators, ASCII letters in lower case.
"""
import os
import struct
import sys


def lower_ascii(text):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    excluded = set()
    rest = argv[3:]
    while rest:
        if rest[0] == "--exclude" and len(rest) > 1:
            excluded.add(rest[1])
            rest = rest[2:]
        else:
            print("unknown argument: " + rest[0], file=sys.stderr)
            return 2

    items = {}
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source).replace(os.sep, "/")
            if relative in excluded or name.startswith("."):
                continue
            key = lower_ascii(relative).encode("utf-8")
            if key in items:
                print("two files differ only in letter case: " + relative, file=sys.stderr)
                return 1
            with open(path, "rb") as f:
                items[key] = f.read()

    keys = sorted(items)
    header = 12 + 16 * len(keys)
    names_size = sum(len(k) for k in keys)
    entries, names, blobs = [], b"", b""
    data_start = header + names_size
    for k in keys:
        entries.append(struct.pack("<IIII", header + len(names), len(k), data_start + len(blobs), len(items[k])))
        names += k
        blobs += items[k]
    block = b"SMARCH01" + struct.pack("<I", len(keys)) + b"".join(entries) + names + blobs

    temp = output + ".tmp"
    with open(temp, "wb") as f:
        f.write(block)
    os.replace(temp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
