#!/usr/bin/python3
"""Inputs that make the searches in damaged data and the mending of intact parts expensive, each
beside an intact package of about the same size, repaired by sheetmend-cli one at a time:
seconds and peak RSS against input size.

  budget_inputs.py CLI [--scale small|full] [--keep DIR] [--only NAME]

  flip-trial-N    a part of N bytes of empty stored blocks, then an invalid block: every trial
                  of the flipped-bit search reads them all and makes nothing
  flip-trial-10x  ten such parts of 64 KiB
  resume-N        N parts of 25 KB: a block of the reserved type, then fixed-code literals
                  with no end: every place the search for where to resume tries decodes to
                  the end of the data
  resume-noise-N  N parts of ~25 KB whose data turns to noise after 1 KB
  mend-N          an intact part of N MiB that compresses 1000:1, with 64 bare '&' in it

The intact counterpart of each ("intact" column) is the same package with the damage or the
mistakes left out, its parts compressed as a producer would.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKELETON = {
    "[Content_Types].xml": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        "</Types>"),
    "_rels/.rels": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
        "</Relationships>"),
    "xl/workbook.xml": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'),
    "xl/_rels/workbook.xml.rels": (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
        "</Relationships>"),
}


def sheet_xml(rows, seed=1):
    rng = random.Random(seed)
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
    for r in range(1, rows + 1):
        out.append('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d"><v>%.6f</v></c></row>' % (r, r, rng.randrange(10**6), r, rng.random()))
    out.append("</sheetData></worksheet>")
    return "".join(out).encode()


def deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Zip:
    """A package written entry by entry, each with the raw data, CRC-32 and size given."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.central = []

    def add(self, name, method, raw, crc, size):
        name = name.encode()
        offset = self.f.tell()
        self.f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(raw), size, len(name), 0) + name)
        self.f.write(raw)
        self.central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(raw), size,
                                        len(name), 0, 0, 0, 0, 0, offset) + name)

    def add_text(self, name, data, level=6):
        self.add(name, 8, deflate(data, level), zlib.crc32(data), len(data))

    def close(self):
        start = self.f.tell()
        for c in self.central:
            self.f.write(c)
        end = self.f.tell()
        self.f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(self.central), len(self.central), end - start, start, 0))
        self.f.close()


def package(path, parts):
    """parts: (name, method, raw, crc, size) or (name, text)."""
    z = Zip(path)
    for name, text in SKELETON.items():
        z.add_text(name, text.encode())
    z.add_text("xl/worksheets/sheet1.xml", sheet_xml(50))
    for p in parts:
        if len(p) == 2:
            z.add_text(*p)
        else:
            z.add(*p)
    z.close()


def noise_of_size(name, size, seed):
    """An intact part whose data is about `size` bytes."""
    rows = max(1, size // 20)
    return (name, sheet_xml(rows, seed))


def flip_trial_parts(size, count=1):
    hostile, intact = [], []
    for i in range(count):
        # Empty stored blocks (a flush marker each), then a final block of the reserved type.
        raw = b"\x00\x00\x00\xff\xff" * (size // 5) + b"\x07"
        content = b"<x/>" * 25
        name = "xl/media/part%d.xml" % (i + 1)
        hostile.append((name, 8, raw, zlib.crc32(content), len(content)))
        intact.append(noise_of_size(name, size, i))
    return hostile, intact


def resume_parts(count):
    hostile, intact = [], []
    for i in range(count):
        xml = sheet_xml(1500, 100 + i)
        raw = deflate(xml)
        rng = random.Random(i)
        noisy = raw[:1024] + bytes(rng.randrange(256) for _ in range(len(raw) - 1024))
        name = "xl/media/data%d.xml" % (i + 1)
        hostile.append((name, 8, noisy, zlib.crc32(xml), len(xml)))
        intact.append((name, xml))
    return hostile, intact


def endless_fixed_parts(count, size=25 << 10):
    """A block of the reserved type, then fixed-code literals with no end of block: from nearly
    every offset a trial decoding runs without error to the end of the data, the costliest case
    for the search for a place to resume."""
    hostile, intact = [], []
    for i in range(count):
        rng = random.Random(1000 + i)
        out = bytearray()
        acc, n = 1 | (3 << 1), 3
        literals = []
        while len(out) < size:
            c = 0x30 + ord("0") + rng.randrange(10)
            literals.append(c - 0x30)
            rev = int("{:08b}".format(c)[::-1], 2)
            acc |= rev << n
            n += 8
            while n >= 8:
                out.append(acc & 0xFF)
                acc >>= 8
                n -= 8
        content = bytes(literals)
        name = "xl/media/fixed%d.xml" % (i + 1)
        hostile.append((name, 8, bytes(out), zlib.crc32(content), len(content)))
        intact.append(noise_of_size(name, size, i))
    return hostile, intact


def mend_parts(mib):
    """A part of `mib` MiB that deflate takes 1000:1, with 64 bare '&' spread over it (hostile)
    or none (intact), compressed piece by piece."""
    def build(ampersands):
        unit = b"<i>abcdefgh</i>"
        total = mib << 20
        head = b'<?xml version="1.0" encoding="UTF-8"?>\n<items>'
        tail = b"</items>"
        body = total - len(head) - len(tail)
        per = body // len(unit)
        marks = set(per * k // 64 for k in range(64)) if ampersands else set()
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        raw = [c.compress(head)]
        crc = zlib.crc32(head)
        size = len(head)
        run = unit * 4096
        i = 0
        while i < per:
            nxt = min([m for m in marks if m >= i] + [per])
            while i < nxt:
                n = min(4096, nxt - i)
                piece = run if n == 4096 else unit * n
                raw.append(c.compress(piece))
                crc = zlib.crc32(piece, crc)
                size += len(piece)
                i += n
            if i < per and i in marks:
                piece = b"<i>R&D abc</i>"[: len(unit)]
                piece = piece + b" " * (len(unit) - len(piece))
                raw.append(c.compress(piece))
                crc = zlib.crc32(piece, crc)
                size += len(piece)
                i += 1
        raw.append(c.compress(tail))
        crc = zlib.crc32(tail, crc)
        size += len(tail)
        raw.append(c.flush())
        return ("customXml/item1.xml", 8, b"".join(raw), crc, size)
    return [build(True)], [build(False)]


def inputs(scale):
    if scale == "small":
        yield "flip-trial-16k", flip_trial_parts(16 << 10)
        yield "resume-4", endless_fixed_parts(4)
        yield "mend-16m", mend_parts(16)
        return
    yield "flip-trial-16k", flip_trial_parts(16 << 10)
    yield "flip-trial-256k", flip_trial_parts(256 << 10)
    yield "flip-trial-10x", flip_trial_parts(64 << 10, 10)
    yield "resume-100", endless_fixed_parts(100)
    yield "resume-noise-100", resume_parts(100)
    yield "mend-512m", mend_parts(512)


def run(cli, path, out, copies=1):
    """One input repaired alone, or `copies` of it at once (--jobs): seconds, peak RSS MiB, exit code."""
    if copies == 1:
        args = [cli, "repair", "-o", out, "--force", path]
    else:
        outs = out + ".d"
        os.makedirs(outs, exist_ok=True)
        paths = []
        for k in range(copies):
            p = "%s.%d.xlsx" % (path[:-5], k)
            shutil.copyfile(path, p)
            paths.append(p)
        args = [cli, "repair", "--jobs", str(copies), "--out-dir", outs, "--force"] + paths
    # Measured by time(1): a child forked from this script would count the script's own memory
    # in its peak (the peak survives exec).
    rss_file = out + ".rss"
    start = time.monotonic()
    code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_file] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(rss_file) as f:
        rss = int(f.read().split()[-1]) / 1024.0
    os.remove(rss_file)
    return seconds, rss, code


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--scale", default="full", choices=["small", "full"])
    ap.add_argument("--keep")
    ap.add_argument("--only")
    a = ap.parse_args()
    folder = a.keep or tempfile.mkdtemp(prefix="budget-inputs-")
    os.makedirs(folder, exist_ok=True)
    print("%-16s %10s %8s %9s %4s | %10s %8s %9s" % ("input", "bytes", "seconds", "RSS MiB", "rc", "intact", "seconds", "RSS MiB"))
    try:
        for name, (hostile, intact) in inputs(a.scale):
            if a.only and a.only != name:
                continue
            hp = os.path.join(folder, name + ".xlsx")
            ip = os.path.join(folder, name + "-intact.xlsx")
            package(hp, hostile)
            package(ip, intact)
            hs, hr, hc = run(a.cli, hp, os.path.join(folder, name + "-out.xlsx"))
            is_, ir, _ = run(a.cli, ip, os.path.join(folder, name + "-intact-out.xlsx"))
            print("%-16s %10d %8.2f %9.1f %4d | %10d %8.2f %9.1f" % (name, os.path.getsize(hp), hs, hr, hc, os.path.getsize(ip), is_, ir))
            sys.stdout.flush()
            if name.startswith("mend-"):
                # Two at once, as a batch runs them: memory per job must not add up to more.
                hs, hr, hc = run(a.cli, hp, os.path.join(folder, name + "-out2"), 2)
                is_, ir, _ = run(a.cli, ip, os.path.join(folder, name + "-intact-out2"), 2)
                print("%-16s %10d %8.2f %9.1f %4d | %10d %8.2f %9.1f" % (name + " x2 -j2", 2 * os.path.getsize(hp), hs, hr, hc,
                                                                       2 * os.path.getsize(ip), is_, ir))
                sys.stdout.flush()
            for p in (hp, ip):
                for q in (p, p[:-5] + "-out.xlsx"):
                    if not a.keep and os.path.exists(q):
                        os.remove(q)
    finally:
        if not a.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
