#!/usr/bin/python3
"""Hostile and very large inputs: seconds, peak RSS and peak working-folder size of sheetmend-cli
against input size, side by side with an intact workbook of the same size, in one run.

  bench/hostile/hostile_bench.py [BUILD_DIR] [--only NAME[,NAME...]] [--timeout SECONDS] [--cli PATH] [--list]

Makes every input once (in BUILD_DIR/bench-hostile-inputs/), then for each case repairs the
hostile input and its intact peer of the same size, one after the other, with
`sheetmend-cli repair --json --force --out-dir`. A run that passes --timeout (default 300 s) is
sent SIGTERM, and the seconds it then takes to end are printed as well: that measures the stop.
Peak RSS is the child's VmHWM, read every 10 ms (a run shorter than that shows 0); the working
folder is sampled (every 0.2 s, less often when a walk over it takes long) under a TMPDIR of the
run's own. Exit code 0 unless an input could not be made.
"""
import argparse
import io
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import zipfile
import zlib

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


# ---------------------------------------------------------------- packages, byte by byte

def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    """One entry as it goes into the file: its name, method, data as stored, CRC-32 and size."""

    def __init__(self, name, content=None, method=8, data=None, crc=None, size=None, level=6):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        if content is not None:
            if isinstance(content, str):
                content = content.encode("utf-8")
            self.data = raw_deflate(content, level) if method == 8 else content
            self.crc = zlib.crc32(content)
            self.size = len(content)
        else:
            self.data, self.crc, self.size = data, crc, size
        self.method = method


def write_package(path, entries, central=True):
    """A ZIP file of `entries` in order (local headers, data, central directory unless told not)."""
    out = io.BytesIO()
    records = []
    for e in entries:
        offset = out.tell()
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x800, e.method, 0, 0x21,
                              e.crc & 0xFFFFFFFF, len(e.data), e.size, len(e.name), 0))
        out.write(e.name)
        out.write(e.data)
        records.append((e, offset))
    if central:
        start = out.tell()
        for e, offset in records:
            out.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x800, e.method, 0, 0x21,
                                  e.crc & 0xFFFFFFFF, len(e.data), e.size, len(e.name), 0, 0, 0, 0, 0, offset))
            out.write(e.name)
        end = out.tell()
        count = min(len(records), 0xFFFF)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, end - start, start, 0))
    with open(path, "wb") as f:
        f.write(out.getvalue())
    return os.path.getsize(path)


def data_offset(blob, name):
    """Where the data of the first local header named `name` starts in `blob`."""
    at = blob.find(b"PK\x03\x04" + b"")
    while at >= 0:
        n, x = struct.unpack_from("<HH", blob, at + 26)
        if blob[at + 30:at + 30 + n] == name.encode():
            size = struct.unpack_from("<I", blob, at + 18)[0]
            return at + 30 + n + x, size
        at = blob.find(b"PK\x03\x04", at + 4)
    raise KeyError(name)


# ---------------------------------------------------------------- workbook parts

def sheet_xml(rows, seed, cols=6):
    rng = random.Random(seed)
    out = [HEAD, '<worksheet xmlns="%s"><sheetData>' % NS]
    letters = "ABCDEFGHIJ"
    for r in range(1, rows + 1):
        cells = []
        for c in range(cols):
            if c % 3 == 2:
                cells.append('<c r="%s%d"><v>%.6f</v></c>' % (letters[c], r, rng.random() * 1e5))
            else:
                cells.append('<c r="%s%d"><v>%d</v></c>' % (letters[c], r, rng.randrange(10 ** 9)))
        out.append('<row r="%d">%s</row>' % (r, "".join(cells)))
    out.append("</sheetData></worksheet>")
    return "".join(out)


def content_types(sheets, extra_defaults="", doctype=""):
    overrides = "".join('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="application/'
                        'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % i for i in range(1, sheets + 1))
    return (HEAD + doctype + '<Types xmlns="%s"><Default Extension="rels" ContentType="application/'
            'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            '%s<Override PartName="/xl/workbook.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>%s</Types>' % (CT, extra_defaults, overrides))


def workbook_entries(sheets, names=None, defined_names="", doctype="", extra_defaults=""):
    """The parts of a workbook with `sheets` sheets (their XML given, or None for a missing part)."""
    count = len(sheets)
    names = names or ["Sheet%d" % i for i in range(1, count + 1)]
    entries = [
        Entry("[Content_Types].xml", content_types(count, extra_defaults, doctype)),
        Entry("_rels/.rels", HEAD + '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" '
              'Target="xl/workbook.xml"/></Relationships>' % (PKG, REL)),
        Entry("xl/workbook.xml", HEAD + '<workbook xmlns="%s" xmlns:r="%s"><sheets>%s</sheets>%s</workbook>' % (
            NS, REL, "".join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (n, i, i) for i, n in enumerate(names, 1)),
            defined_names)),
        Entry("xl/_rels/workbook.xml.rels", HEAD + '<Relationships xmlns="%s">%s</Relationships>' % (
            PKG, "".join('<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>' % (i, REL, i)
                         for i in range(1, count + 1)))),
    ]
    for i, sheet in enumerate(sheets, 1):
        if isinstance(sheet, Entry):
            sheet.name = ("xl/worksheets/sheet%d.xml" % i).encode()
            entries.append(sheet)
        elif sheet is not None:
            entries.append(Entry("xl/worksheets/sheet%d.xml" % i, sheet))
    return entries


def intact_of_size(path, size):
    """An ordinary intact workbook of about `size` bytes: rows of numbers in one sheet."""
    rows = max(1, size // 40)
    for _ in range(6):
        got = write_package(path, workbook_entries([sheet_xml(rows, 7)]))
        if abs(got - size) <= max(512, size // 50):
            return got
        rows = max(1, int(rows * size / got))
    return os.path.getsize(path)


# ---------------------------------------------------------------- the hostile inputs

def entity_bomb(path, levels=8):
    """Nested entities in an intact content-types part, the last one used in an attribute value."""
    decl = ['<!ENTITY e0 "lollollollol">']
    for i in range(1, levels + 1):
        decl.append('<!ENTITY e%d "%s">' % (i, ("&e%d;" % (i - 1)) * 10))
    doctype = "<!DOCTYPE Types [%s]>" % "".join(decl)
    extra = '<Default Extension="bin" ContentType="&e%d;"/>' % levels
    return write_package(path, workbook_entries([sheet_xml(120, 1)], doctype=doctype, extra_defaults=extra))


def missing_sheet_defined_names(path):
    """A listed sheet whose part is missing, with a sheet-scoped defined name and the empty
    definedNames element openpyxl writes."""
    names = ('<definedNames><definedName name="Area" localSheetId="1">Sheet2!$A$1:$B$2</definedName>'
             '<definedName name="Kept">Sheet1!$A$1</definedName></definedNames>')
    return write_package(path, workbook_entries([sheet_xml(200, 2), None, sheet_xml(50, 3)], defined_names=names))


def empty_stored_blocks(compressed, seed):
    """Empty stored blocks (a flush marker each) and then a block of the reserved type."""
    blocks = b"\x00\x00\x00\xff\xff" * ((compressed - 1) // 5)
    data = blocks + b"\x07"
    return Entry("x", method=8, data=data, crc=random.Random(seed).getrandbits(32), size=64 * 1024)


def stored_blocks_package(path, sizes):
    sheets = [empty_stored_blocks(s, i) for i, s in enumerate(sizes)]
    return write_package(path, workbook_entries(sheets))


def resumable_parts(path, parts=100, target=35000):
    """`parts` sheets of about `target` compressed bytes each, with 16 bytes inverted in the middle
    of each one's data: every sheet is decoded past its damage."""
    rows = 1
    probe = len(raw_deflate(sheet_xml(400, 5).encode()))
    rows = max(10, int(400 * target / probe))
    sheets = [sheet_xml(rows, 100 + i) for i in range(parts)]
    write_package(path, workbook_entries(sheets))
    blob = bytearray(open(path, "rb").read())
    for i in range(1, parts + 1):
        at, size = data_offset(blob, "xl/worksheets/sheet%d.xml" % i)
        mid = at + size // 2
        for k in range(16):
            blob[mid + k] ^= 0xFF
    open(path, "wb").write(blob)
    return len(blob)


def mend_bomb(path, decoded=512 << 20, ampersands=64):
    """An intact sheet of `decoded` bytes that deflates about 1000:1, with bare '&' spread through it."""
    row = b'<row><c t="inlineStr"><is><t>abcdefgh</t></is></c></row>'
    bare = b'<row><c t="inlineStr"><is><t>a & b</t></is></c></row>'
    head = (HEAD + '<worksheet xmlns="%s"><sheetData>' % NS).encode()
    tail = b"</sheetData></worksheet>"
    # Spaces between the rows: a copy at distance 1 costs two bits per 258 bytes.
    block = row + b" " * ((1 << 20) - len(row))
    blocks = max(1, (decoded - len(head) - len(tail)) // len(block))
    every = max(1, blocks // ampersands)
    comp = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    crc, size, parts = 0, 0, []

    def feed(chunk):
        nonlocal crc, size
        crc = zlib.crc32(chunk, crc)
        size += len(chunk)
        parts.append(comp.compress(chunk))

    feed(head)
    placed = 0
    for b in range(blocks):
        feed(block)
        if b % every == 0 and placed < ampersands:
            feed(bare)
            placed += 1
    feed(tail)
    parts.append(comp.flush())
    sheet = Entry("x", method=8, data=b"".join(parts), crc=crc, size=size)
    return write_package(path, workbook_entries([sheet]))


def many_entries(path, count):
    """A workbook with `count` small media entries beside its sheet."""
    entries = workbook_entries([sheet_xml(20, 4)], extra_defaults='<Default Extension="png" ContentType="image/png"/>')
    rng = random.Random(count)
    for i in range(count):
        entries.append(Entry("xl/media/image%d.png" % (i + 1), bytes(rng.getrandbits(8) for _ in range(24)), method=0))
    return write_package(path, entries)


def openpyxl_rows(path, rows=100000):
    """What openpyxl writes for `rows` rows of numbers, text and dates."""
    import datetime
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    rng = random.Random(11)
    day = datetime.date(2020, 1, 1)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    for r in range(rows):
        ws.append([r + 1, rng.randrange(10 ** 6), round(rng.random() * 1e4, 2), rng.choice(words) + str(rng.randrange(500)),
                   day + datetime.timedelta(days=r % 3650)])
    wb.save(path)
    return os.path.getsize(path)


def damaged_copy(source, path, how):
    """`source` with one zeroed 4 KiB sector, or 16 inverted bytes, in the middle of its sheet."""
    blob = bytearray(open(source, "rb").read())
    at, size = data_offset(blob, "xl/worksheets/sheet1.xml")
    if how == "sector":
        start = ((at + size // 2) // 4096) * 4096
        blob[start:start + 4096] = bytes(4096)
    else:
        mid = at + size // 2
        for k in range(16):
            blob[mid + k] ^= 0xFF
    open(path, "wb").write(blob)
    return len(blob)


def control_names(folder):
    """A workbook named with terminal controls, whose sheet names hold a C1 CSI and a newline."""
    name = "esc\x1b]0;title\x07 and \x1b[2J\nline.xlsx"
    path = os.path.join(folder, name)
    write_package(path, workbook_entries([sheet_xml(100, 6), sheet_xml(10, 7)],
                                         names=["Data&#x9b;2J", "two&#10;lines&#x1b;"]))
    return path


# ---------------------------------------------------------------- running

class Result:
    def __init__(self, seconds, rss_mb, disk_mb, code, stop_seconds=None):
        self.seconds, self.rss_mb, self.disk_mb, self.code, self.stop_seconds = seconds, rss_mb, disk_mb, code, stop_seconds

    def text(self):
        t = "%7.2f %7.0f %7.0f %4d" % (self.seconds, self.rss_mb, self.disk_mb, self.code)
        if self.stop_seconds is not None:
            t += "  (timeout; stop took %.2f s)" % self.stop_seconds
        return t


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_blocks * 512
            except OSError:
                pass
    return total


def run_cli(cli, inputs, scratch, timeout, jobs=1):
    out = os.path.join(scratch, "out")
    tmp = os.path.join(scratch, "tmp")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(out)
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    env.pop("XDG_RUNTIME_DIR", None)
    args = [cli, "repair", "--json", "--force", "--out-dir", out, "--jobs", str(jobs)] + inputs
    peak_disk = [0]
    done = threading.Event()

    def sample():
        # A walk over a hundred thousand files costs as much as a repair's own work: the walks
        # are spaced so that they take at most a fifth of the time.
        interval = 0.2
        while not done.wait(interval):
            began = time.perf_counter()
            peak_disk[0] = max(peak_disk[0], folder_bytes(tmp))
            interval = max(0.2, 4 * (time.perf_counter() - began))

    sampler = threading.Thread(target=sample)
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    sampler.start()
    stop_seconds = None
    deadline = start + timeout
    # The child's own high-water mark: ru_maxrss of a child also counts what its parent (this
    # script, with inputs in memory) had mapped when it forked.
    peak_kb = 0
    while True:
        pid, status, rusage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        peak_kb = max(peak_kb, high_water_kb(proc.pid))
        now = time.perf_counter()
        if stop_seconds is None and now > deadline:
            proc.send_signal(signal.SIGTERM)
            stop_seconds = now
        elif stop_seconds is not None and now > stop_seconds + 60:
            proc.kill()
        time.sleep(0.01)
    seconds = time.perf_counter() - start
    if stop_seconds is not None:
        stop_seconds = time.perf_counter() - stop_seconds
    proc.returncode = 0
    done.set()
    sampler.join()
    code = os.waitstatus_to_exitcode(status)
    return Result(seconds, peak_kb / 1024.0, peak_disk[0] / 1048576.0, code, stop_seconds)


def high_water_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cases(folder):
    """(name, what, hostile inputs, jobs) in the order of the issue; each made once."""
    def made(name, make):
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            make(path + ".tmp")
            os.replace(path + ".tmp", path)
        return path

    rows = made("rows-100k.xlsx", openpyxl_rows)
    mend = made("mend-1000to1.xlsx", mend_bomb)
    mend2 = made("mend-1000to1-b.xlsx", lambda p: shutil.copyfile(mend, p))
    names_folder = os.path.join(folder, "names")
    os.makedirs(names_folder, exist_ok=True)
    named = [os.path.join(names_folder, n) for n in os.listdir(names_folder)]
    named = named[0] if named else control_names(names_folder)
    return [
        ("entity-bomb", "8 levels of nested entities in [Content_Types].xml, CRC intact",
         [made("entity-bomb.xlsx", entity_bomb)], 1),
        ("missing-sheet", "a listed sheet's part missing, sheet-scoped defined name",
         [made("missing-sheet.xlsx", missing_sheet_defined_names)], 1),
        ("stored-16k", "16 KiB of empty stored blocks, then an invalid block",
         [made("stored-16k.xlsx", lambda p: stored_blocks_package(p, [16 << 10]))], 1),
        ("stored-256k", "256 KiB of empty stored blocks, then an invalid block",
         [made("stored-256k.xlsx", lambda p: stored_blocks_package(p, [256 << 10]))], 1),
        ("stored-10x64k", "ten parts of 64 KiB empty stored blocks",
         [made("stored-10x64k.xlsx", lambda p: stored_blocks_package(p, [64 << 10] * 10))], 1),
        ("resume-100x35k", "100 sheets of 35 KB, each damaged in its middle",
         [made("resume-100x35k.xlsx", resumable_parts)], 1),
        ("rows-sector", "openpyxl 100,000 rows, one zeroed 4 KiB sector in the sheet",
         [made("rows-100k-sector.xlsx", lambda p: damaged_copy(rows, p, "sector"))], 1),
        ("rows-16bytes", "openpyxl 100,000 rows, 16 inverted bytes in the sheet",
         [made("rows-100k-16bytes.xlsx", lambda p: damaged_copy(rows, p, "bytes"))], 1),
        ("mend-1000to1", "intact sheet of 512 MiB at 1000:1 with 64 bare '&'", [mend], 1),
        ("mend-1000to1-x2", "two of them with --jobs 2", [mend, mend2], 2),
        ("entries-10k", "10,000 small entries", [made("entries-10k.xlsx", lambda p: many_entries(p, 10000))], 1),
        ("entries-100k", "100,000 small entries", [made("entries-100k.xlsx", lambda p: many_entries(p, 100000))], 1),
        ("control-names", "terminal controls in the path and in sheet names", [named], 1),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--only", default="")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--cli", help="the sheetmend-cli to measure (default: BUILD_DIR/bin/sheetmend-cli)")
    args = parser.parse_args()
    cli = args.cli or os.path.join(os.path.abspath(args.build), "bin", "sheetmend-cli")
    folder = os.path.join(os.path.abspath(args.build), "bench-hostile-inputs")
    os.makedirs(folder, exist_ok=True)
    all_cases = cases(folder)
    if args.list:
        for name, what, _, _ in all_cases:
            print("%-16s %s" % (name, what))
        return 0
    wanted = set(filter(None, args.only.split(",")))
    scratch = os.path.join(os.path.abspath(args.build), "bench-hostile-runs")
    print("%-16s %9s | %7s %7s %7s %4s | %9s %7s %7s %7s" % ("input", "size", "seconds", "RSS MB", "disk MB", "exit",
                                                           "intact", "seconds", "RSS MB", "disk MB"))
    for name, what, inputs, jobs in all_cases:
        if wanted and name not in wanted:
            continue
        size = sum(os.path.getsize(p) for p in inputs)
        peers = []
        for i, p in enumerate(inputs):
            peer = os.path.join(folder, "intact-%s-%d.xlsx" % (name, i))
            if not os.path.exists(peer):
                intact_of_size(peer, os.path.getsize(p))
            peers.append(peer)
        hostile = run_cli(cli, inputs, scratch, args.timeout, jobs)
        intact = run_cli(cli, peers, scratch, args.timeout, jobs)
        peer_size = sum(os.path.getsize(p) for p in peers)
        print("%-16s %9d | %s | %9d %7.2f %7.0f %7.0f" % (name, size, hostile.text(), peer_size, intact.seconds,
                                                          intact.rss_mb, intact.disk_mb), flush=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
