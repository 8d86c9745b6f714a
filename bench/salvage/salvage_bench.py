"""Salvage benchmark: how much of a damaged Office package comes back.

Builds a corpus (workbooks from openpyxl, LibreOffice and ExcelJS; documents and presentations
from LibreOffice), damages every file in a fixed, seeded set of ways, repairs each damaged file
with sheetmend-cli and with `zip -FF`, and scores the results beside the damaged file as it is:
LibreOffice headless converts each (does it open, what fraction of the original's cells or text
lines come back equal) and openpyxl loads each workbook.

    /usr/bin/python3 bench/salvage/salvage_bench.py [--cli build/bin/sheetmend-cli] [--work DIR] [--kinds vtab,amp,inv16,...]

Damages inside the largest content part (a vertical tab or a bare ampersand in a text node,
written with a correct CRC as a producer would; 16 inverted bytes, a zeroed aligned 4 KiB sector,
one flipped bit, three seeds each) are also scored against two ceilings that build/bin/deflate_ceiling
computes from the original stream: the cells (workbooks) or paragraphs whose bytes stay knowable
when only the symbols the damage touches are lost (symbol ceiling), or everything up to the next
block boundary (block ceiling), unknown-ness carried through every later copy.

Needs `npm install` in bench/salvage first (ExcelJS). Not a test: run by hand, reads no clock
into its figures, prints one table per measure.
"""
import argparse
import csv
import glob
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20261217
KINDS = ["trunc50", "trunc90", "trunc99", "cd_zeroed", "flip_main", "ct_broken", "rels_removed",
         "main_rels_removed", "junk"]
# Damages inside the largest content part, several seeds each: a producer's mistake in an intact
# package (CRC recomputed), and damage to the compressed data measured against the ceilings.
SEEDS = 3
MISTAKES = ["vtab", "amp"]
CORRUPTIONS = ["inv16", "sector4k", "bitflip"]
KINDS += MISTAKES + ["%s_%d" % (k, n) for k in CORRUPTIONS for n in range(1, SEEDS + 1)]
METHODS = ["as_is", "zip_FF", "sheetmend"]


def run(args, timeout, **kw):
    try:
        return subprocess.run(args, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    except subprocess.TimeoutExpired:
        return None


class Office:
    """One LibreOffice profile; each call converts a whole batch of files."""

    def __init__(self, work):
        self.profile = tempfile.mkdtemp(prefix="lo-profile-", dir=work)

    def convert(self, files, target, outdir, timeout=900):
        os.makedirs(outdir, exist_ok=True)
        for start in range(0, len(files), 40):
            run(["soffice", "-env:UserInstallation=file://" + self.profile, "--headless", "--norestore",
                 "--convert-to", target, "--outdir", outdir] + files[start:start + 40], timeout)


# ---------------------------------------------------------------- corpus

def make_corpus(corpus, office):
    rng = random.Random(SEED)
    os.makedirs(corpus, exist_ok=True)
    import openpyxl
    from openpyxl.styles import Font
    for name, sheets, rows in [("openpyxl-sales", 2, 300), ("openpyxl-survey", 3, 120), ("openpyxl-log", 1, 3000)]:
        book = openpyxl.Workbook()
        book.remove(book.active)
        for s in range(sheets):
            sheet = book.create_sheet("S%d" % (s + 1))
            sheet.append(["id", "region", "value", "ratio", "comment"])
            sheet["A1"].font = Font(bold=True)
            for r in range(rows):
                sheet.append([r + 1, rng.choice(["north", "south", "east", "west"]) + "-%d" % rng.randrange(40),
                              rng.randrange(100000), round(rng.random(), 4), "note %d" % rng.randrange(10000) if r % 5 == 0 else None])
        if name == "openpyxl-sales":
            # Parts that hang off a sheet: a comment (with its drawing) and a chart.
            from openpyxl.chart import BarChart, Reference
            from openpyxl.comments import Comment
            first = book.worksheets[0]
            first["A1"].comment = Comment("checked", "bench")
            chart = BarChart()
            chart.add_data(Reference(first, min_col=3, min_row=1, max_row=30), titles_from_data=True)
            first.add_chart(chart, "H2")
        book.save(os.path.join(corpus, name + ".xlsx"))
    csvs = []
    for name, rows in [("lo-prices", 800), ("lo-stock", 2500)]:
        path = os.path.join(corpus, name + ".csv")
        with open(path, "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["code", "label", "qty", "price"])
            for r in range(rows):
                writer.writerow(["C%05d" % r, "label %d" % rng.randrange(3000), rng.randrange(1000), "%.2f" % (rng.random() * 500)])
        csvs.append(path)
    office.convert(csvs, "xlsx:Calc MS Excel 2007 XML", corpus)
    subprocess.run(["node", os.path.join(HERE, "write_exceljs.js"), corpus, str(SEED % 100000)], check=True, timeout=300)
    texts = []
    for name, paragraphs in [("lo-letter", 60), ("lo-report", 400)]:
        path = os.path.join(corpus, name + ".txt")
        with open(path, "w") as out:
            for p in range(paragraphs):
                out.write("Paragraph %d of %s: %s\n" % (p + 1, name, " ".join(rng.choice(["alpha", "beta", "gamma", "delta", "omega"]) for _ in range(8))))
        texts.append(path)
    office.convert(texts, "docx:MS Word 2007 XML", corpus)
    flats = []
    for name, slides in [("lo-deck", 6), ("lo-talk", 20)]:
        path = os.path.join(corpus, name + ".fodp")
        with open(path, "w") as out:
            out.write(flat_presentation(name, slides, rng))
        flats.append(path)
    office.convert(flats, "pptx:Impress MS PowerPoint 2007 XML", corpus)
    for leftover in glob.glob(os.path.join(corpus, "*.csv")) + glob.glob(os.path.join(corpus, "*.txt")) + glob.glob(os.path.join(corpus, "*.fodp")):
        os.remove(leftover)
    return sorted(f for f in os.listdir(corpus) if f.endswith((".xlsx", ".docx", ".pptx")))


def flat_presentation(name, slides, rng):
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"')
    pages = []
    for s in range(slides):
        lines = "".join("<text:p>Slide %d line %d of %s %d</text:p>" % (s + 1, l + 1, name, rng.randrange(1000)) for l in range(4))
        pages.append('<draw:page draw:name="page%d"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="10cm">'
                     '<draw:text-box>%s</draw:text-box></draw:frame></draw:page>' % (s + 1, lines))
    return ('<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>%s'
            '</office:presentation></office:body></office:document>' % (ns, "".join(pages)))


# ---------------------------------------------------------------- damage

def main_part(names, ext):
    if ext == ".xlsx":
        sheets = [n for n in names if n.startswith("xl/worksheets/") and n.endswith(".xml")]
        return sheets, "xl/_rels/workbook.xml.rels"
    if ext == ".docx":
        return ["word/document.xml"], "word/_rels/document.xml.rels"
    return [n for n in names if n.startswith("ppt/slides/slide")], "ppt/_rels/presentation.xml.rels"


def rewrite(data, drop=None, replace=None):
    src = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            if info.filename == drop:
                continue
            content = src.read(info)
            if replace and info.filename == replace[0]:
                content = replace[1](content)
            dst.writestr(info, content, zipfile.ZIP_DEFLATED)
    return out.getvalue()


def content_parts(archive):
    """XML parts that hold the content, largest first."""
    infos = [i for i in archive.infolist() if i.filename.endswith(".xml") and not i.filename.startswith(("[", "_rels", "docProps"))
             and "/_rels/" not in i.filename and "theme" not in i.filename and "styles" not in i.filename]
    return sorted(infos, key=lambda i: -i.file_size)


TEXT_NODE = re.compile(rb"<(?:\w+:)?t(?: [^>]*)?>([^<]{2,})</(?:\w+:)?t>")


def insert_mistake(data, kind, rng):
    """A vertical tab or a bare ampersand inside a text node in the middle of the largest part
    that has text nodes, written as a producer would (CRC recomputed)."""
    archive = zipfile.ZipFile(io.BytesIO(data))
    for info in content_parts(archive):
        content = archive.read(info)
        nodes = [m for m in TEXT_NODE.finditer(content) if len(content) // 4 < m.start() < len(content) * 3 // 4]
        if not nodes:
            continue
        node = nodes[rng.randrange(len(nodes))]
        at = node.start(1) + 1
        fault = b"\x0b" if kind == "vtab" else b"& "
        return rewrite(data, replace=(info.filename, lambda c: c[:at] + fault + c[at:]))
    return data


def data_start(data, info):
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    return info.header_offset + 30 + name_len + extra_len


def corruption_place(data, kind, rng):
    """(part, offset in its compressed data, byte count) of a corruption of the largest part."""
    archive = zipfile.ZipFile(io.BytesIO(data))
    info = content_parts(archive)[0]
    start, size = data_start(data, info), info.compress_size
    base = kind.rsplit("_", 1)[0]
    if base == "inv16":
        at = size // 4 + rng.randrange(max(1, size // 2))
        return info, at, min(16, size - at)
    if base == "sector4k":
        # A sector of the file, aligned, in the middle half of the part (or the part's whole
        # data when it is smaller than a sector).
        middle = start + size // 4 + rng.randrange(max(1, size // 2))
        sector = middle & ~4095
        first, end = max(sector, start), min(sector + 4096, start + size)
        return info, first - start, end - first
    at = size // 4 + rng.randrange(max(1, size // 2))
    return info, at, 1


def corrupt(data, kind, rng):
    info, at, count = corruption_place(data, kind, rng)
    start = data_start(data, info)
    out = bytearray(data)
    if kind.startswith("inv16"):
        for i in range(start + at, start + at + count):
            out[i] ^= 0xFF
    elif kind.startswith("sector4k"):
        out[start + at:start + at + count] = bytes(count)
    else:
        out[start + at] ^= 1 << rng.randrange(8)
    return bytes(out), (info.filename, at, count)


def damage(data, kind, ext, rng):
    if kind in MISTAKES:
        return insert_mistake(data, kind, rng)
    if kind.rsplit("_", 1)[0] in CORRUPTIONS:
        damaged, place = corrupt(data, kind, rng)
        PLACES[id(damaged)] = place
        return damaged
    if kind.startswith("trunc"):
        return data[:len(data) * int(kind[5:]) // 100]
    if kind == "cd_zeroed":
        eocd = data.rfind(b"PK\x05\x06")
        cd_offset = struct.unpack("<I", data[eocd + 16:eocd + 20])[0]
        return data[:cd_offset] + bytes(len(data) - cd_offset)
    if kind == "flip_main":
        archive = zipfile.ZipFile(io.BytesIO(data))
        parts, _ = main_part(archive.namelist(), ext)
        info = max((archive.getinfo(p) for p in parts), key=lambda i: i.file_size)
        name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
        start = info.header_offset + 30 + name_len + extra_len
        at = start + info.compress_size // 3 + rng.randrange(max(1, info.compress_size // 3))
        flipped = bytearray(data)
        for i in range(at, min(at + 4, start + info.compress_size)):
            flipped[i] ^= 0xFF
        return bytes(flipped)
    if kind == "ct_broken":
        return rewrite(data, replace=("[Content_Types].xml", lambda c: c[:len(c) // 2]))
    if kind == "rels_removed":
        return rewrite(data, drop="_rels/.rels")
    if kind == "main_rels_removed":
        _, rels = main_part(zipfile.ZipFile(io.BytesIO(data)).namelist(), ext)
        return rewrite(data, drop=rels)
    if kind == "junk":
        return bytes(rng.randrange(256) for _ in range(3000)) + data + bytes(rng.randrange(256) for _ in range(3000))
    raise ValueError(kind)


PLACES = {}


# ---------------------------------------------------------------- the ceilings

UNIT = {"sheet": re.compile(rb"<(?:\w+:)?row[ >].*?</(?:\w+:)?row>|<(?:\w+:)?row [^>]*/>", re.S),
        "sst": re.compile(rb"<(?:\w+:)?si>.*?</(?:\w+:)?si>", re.S),
        "para": re.compile(rb"<(?:w|a):p[ >](?:(?!<(?:w|a):p[ >]).)*?</(?:w|a):p>", re.S)}
CELL = re.compile(rb"<(?:\w+:)?c[ >]")
SHARED_CELL = re.compile(rb"<(?:\w+:)?c [^>]*t=\"s\"[^>]*>\s*(?:<(?:\w+:)?f[^>]*/>|<(?:\w+:)?f[^>]*>.*?</(?:\w+:)?f>)?\s*<(?:\w+:)?v>(\d+)<", re.S)


def ceiling_losses(tool, original, part, at, count, work):
    """Units that the symbol and the block ceiling lose: cells of the workbook, or paragraphs of
    the part; with the workbook's cells (paragraphs of the part else): (lost_symbol, lost_block, units)."""
    archive = zipfile.ZipFile(original)
    info = archive.getinfo(part)
    raw = open(original, "rb").read()
    start = data_start(raw, info)
    stream = os.path.join(work, "stream.bin")
    with open(stream, "wb") as out:
        out.write(raw[start:start + info.compress_size])
    r = run([tool, stream, str(at), str(count)], 300)
    if r is None or r.returncode != 0:
        return None
    content = archive.read(part)
    known = {"symbol": bytearray(len(content)), "block": bytearray(len(content))}
    for line in r.stdout.decode().splitlines():
        fields = line.split()
        if fields[0] in known:
            a, b = int(fields[1]), int(fields[2])
            known[fields[0]][a:b] = b"\x01" * (b - a)
    whole = lambda mask, m: all(mask[m.start():m.end()])
    workbook_cells = sum(len(CELL.findall(archive.read(n))) for n in archive.namelist() if n.startswith("xl/worksheets/sheet"))
    lost = {}
    if part == "xl/sharedStrings.xml":
        items = list(UNIT["sst"].finditer(content))
        for c in known:
            gone = {i for i, m in enumerate(items) if not whole(known[c], m)}
            lost[c] = sum(1 for sheet in archive.namelist() if sheet.startswith("xl/worksheets/sheet")
                          for m in SHARED_CELL.finditer(archive.read(sheet)) if int(m.group(1)) in gone)
        units = workbook_cells
    elif part.startswith("xl/worksheets/"):
        rows = list(UNIT["sheet"].finditer(content))
        for c in known:
            lost[c] = sum(len(CELL.findall(m.group(0))) for m in rows if not whole(known[c], m))
        units = workbook_cells
    else:
        paras = [m for m in UNIT["para"].finditer(content) if re.search(rb"<(?:w|a):t[ >]", m.group(0))]
        for c in known:
            lost[c] = sum(1 for m in paras if not whole(known[c], m))
        units = len(paras)
    return lost["symbol"], lost["block"], units


# ---------------------------------------------------------------- what survives in a damaged file

def tolerant_entries(data):
    """Every local entry's decodable content, by name (last one wins), like a careful reader."""
    out = {}
    pos = data.find(b"PK\x03\x04")
    while pos >= 0 and pos + 30 <= len(data):
        method, _, _, _, csize, _, nlen, xlen = struct.unpack("<HHHIIIHH", data[pos + 8:pos + 30])
        name = data[pos + 30:pos + 30 + nlen].decode("utf-8", "replace")
        start = pos + 30 + nlen + xlen
        raw = data[start:start + csize] if csize else data[start:]
        if method == 8:
            d = zlib.decompressobj(-15)
            decoded = b""
            for i in range(0, len(raw), 512):
                try:
                    decoded += d.decompress(raw[i:i + 512])
                except zlib.error:
                    break
            out[name] = decoded
        elif method == 0:
            out[name] = raw
        pos = data.find(b"PK\x03\x04", pos + 4)
    return out


def surviving_rows(xml_bytes):
    return xml_bytes.count(b"</row>") + len(re.findall(rb"<row[^>]*/>", xml_bytes))


# ---------------------------------------------------------------- scoring

def read_sheets_csv(outdir, stem):
    sheets = {}
    for path in glob.glob(os.path.join(glob.escape(outdir), glob.escape(stem) + "*.csv")):
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            cells = {}
            for r, row in enumerate(csv.reader(f)):
                for c, value in enumerate(row):
                    if value != "":
                        cells[(r, c)] = value
            sheets[path] = cells
    return list(sheets.values())


def original_rows_per_sheet(path):
    """Cells per row, in order, for each sheet in workbook order, plus the shared-string cells."""
    archive = zipfile.ZipFile(path)
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    rels = ET.fromstring(archive.read("xl/_rels/workbook.xml.rels"))
    target = {r.get("Id"): r.get("Target") for r in rels}
    book = ET.fromstring(archive.read("xl/workbook.xml"))
    out = []
    for sheet in book.find("m:sheets", ns):
        t = target[sheet.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")]
        part = t.lstrip("/") if t.startswith("/") else "xl/" + t
        root = ET.fromstring(archive.read(part))
        rows = []
        for row in root.iter("{%s}row" % ns["m"]):
            cells = []
            for c in row.findall("m:c", ns):
                v = c.find("m:v", ns)
                inline = c.find("m:is", ns)
                if v is None and inline is None:
                    continue
                cells.append(int(v.text) if c.get("t") == "s" and v is not None else -1)
            rows.append(cells)
        out.append((part, rows))
    return out


def intact_prefixes(original, damaged_bytes):
    """For each part of the original, the start of it that the damaged file still holds unchanged:
    the decodable bytes up to the first one that differs from the original. Bytes after a
    corruption may decode again, but nothing tells a reader which of them are right."""
    entries = tolerant_entries(damaged_bytes)
    source = zipfile.ZipFile(original)
    out = {}
    for name in source.namelist():
        if name not in entries:
            continue
        want, got = source.read(name), entries[name]
        n = min(len(want), len(got))
        same = next((i for i in range(0, n, 4096) if want[i:i + 4096] != got[i:i + 4096]), None)
        if same is not None:
            same += next(i for i in range(4096) if i >= n - same or want[same + i] != got[same + i])
        out[name] = want[:n if same is None else same]
    return out


def surviving_cells(original, damaged_bytes):
    intact = intact_prefixes(original, damaged_bytes)
    sst = intact.get("xl/sharedStrings.xml")
    strings = sst.count(b"</si>") if sst is not None else 0
    total = 0
    for part, rows in original_rows_per_sheet(original):
        if part not in intact:
            continue
        for cells in rows[:surviving_rows(intact[part])]:
            total += sum(1 for s in cells if s < strings)
    return total


def best_overlap(orig_sheets, got_sheets):
    """Cells equal to the original's, each original sheet against the output sheet that matches
    it best; and the cells of the output that hold a value where the original holds another or
    none, each output sheet against the original sheet it matches best (a repair must never
    produce one)."""
    correct = sum(max([sum(1 for k, v in o.items() if g.get(k) == v) for g in got_sheets] or [0]) for o in orig_sheets)
    wrong = 0
    for g in got_sheets:
        same, o = max(((sum(1 for k, v in o.items() if g.get(k) == v), i) for i, o in enumerate(orig_sheets)), default=(0, None))
        if o is not None and same:
            wrong += sum(1 for k, v in g.items() if orig_sheets[o].get(k) != v)
    return correct, wrong


def text_lines(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        return [l.strip() for l in f if l.strip()]


def presentation_lines(path):
    if not os.path.exists(path):
        return None
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return []
    return ["".join(p.itertext()).strip() for p in root.iter("{urn:oasis:names:tc:opendocument:xmlns:text:1.0}p") if "".join(p.itertext()).strip()]


def openpyxl_opens(path):
    code = "import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])"
    r = run(["/usr/bin/python3", "-c", code, path], 120)
    return r is not None and r.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "..", "build", "bin", "sheetmend-cli"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--ceiling", default=os.path.join(HERE, "..", "..", "build", "bin", "deflate_ceiling"))
    parser.add_argument("--kinds", default=None, help="comma-separated damage kinds to run (default: all)")
    args = parser.parse_args()
    global KINDS
    if args.kinds:
        wanted = args.kinds.split(",")
        KINDS = [k for k in KINDS if k in wanted or k.rsplit("_", 1)[0] in wanted]
    work = args.work or tempfile.mkdtemp(prefix="salvage-bench-")
    os.makedirs(work, exist_ok=True)
    office = Office(work)
    corpus = os.path.join(work, "corpus")
    files = make_corpus(corpus, office)
    print("corpus:", " ".join(files))

    # Originals as LibreOffice reads them: the reference for every comparison.
    ref_dir = os.path.join(work, "ref")
    xlsx = [os.path.join(corpus, f) for f in files if f.endswith(".xlsx")]
    docx = [os.path.join(corpus, f) for f in files if f.endswith(".docx")]
    pptx = [os.path.join(corpus, f) for f in files if f.endswith(".pptx")]
    all_sheets = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'
    office.convert(xlsx, all_sheets, ref_dir)
    office.convert(docx, "txt:Text (encoded):UTF8", ref_dir)
    office.convert(pptx, "fodp", ref_dir)

    # Damage.
    rng = random.Random(SEED)
    damaged_dir = os.path.join(work, "damaged")
    os.makedirs(damaged_dir, exist_ok=True)
    cases = []
    places = {}
    for f in files:
        data = open(os.path.join(corpus, f), "rb").read()
        stem, ext = os.path.splitext(f)
        for kind in KINDS:
            name = "%s__%s%s" % (stem, kind, ext)
            damaged = damage(data, kind, ext, rng)
            with open(os.path.join(damaged_dir, name), "wb") as out:
                out.write(damaged)
            if id(damaged) in PLACES:
                places[name] = PLACES.pop(id(damaged))
            cases.append((f, kind, name))

    # Repair.
    outputs = {m: os.path.join(work, m) for m in METHODS}
    for m in METHODS:
        os.makedirs(outputs[m], exist_ok=True)
    for _, _, name in cases:
        shutil.copy(os.path.join(damaged_dir, name), os.path.join(outputs["as_is"], name))
        fixed = os.path.join(outputs["zip_FF"], name)
        run(["zip", "-FF", os.path.join(damaged_dir, name), "--out", fixed], 120, input=b"y\n" * 10)
    cli_tmp = tempfile.mkdtemp(prefix="cli-tmp-", dir=work)
    names = [os.path.join(damaged_dir, n) for _, _, n in cases]
    for start in range(0, len(names), 50):
        run([args.cli, "repair", "--out-dir", outputs["sheetmend"], "--force"] + names[start:start + 50], 900,
            env=dict(os.environ, TMPDIR=cli_tmp))
    for name in os.listdir(outputs["sheetmend"]):  # the command line names its copies NAME_repaired.EXT
        fixed = re.sub(r"_repaired(\.[a-z]+)$", r"\1", name)
        if fixed != name:
            os.replace(os.path.join(outputs["sheetmend"], name), os.path.join(outputs["sheetmend"], fixed))

    # Score.
    results = {}
    for m in METHODS:
        conv = os.path.join(work, "conv-" + m)
        present = [os.path.join(outputs[m], n) for _, _, n in cases if os.path.exists(os.path.join(outputs[m], n))]
        office.convert([p for p in present if p.endswith(".xlsx")], all_sheets, conv)
        office.convert([p for p in present if p.endswith(".docx")], "txt:Text (encoded):UTF8", conv)
        office.convert([p for p in present if p.endswith(".pptx")], "fodp", conv)
        for original, kind, name in cases:
            stem, ext = os.path.splitext(name)
            ostem = os.path.splitext(original)[0]
            path = os.path.join(outputs[m], name)
            r = {"lo": False, "openpyxl": None, "got": 0, "total": 0, "survive": 0}
            if ext == ".xlsx":
                orig = read_sheets_csv(ref_dir, ostem)
                got = read_sheets_csv(conv, stem)
                r["lo"] = bool(got)
                r["openpyxl"] = os.path.exists(path) and openpyxl_opens(path)
                r["total"] = sum(len(s) for s in orig)
                r["got"], r["wrong"] = best_overlap(orig, got) if got else (0, 0)
                ref_cells_per_xml = sum(len(c) for _, rows in original_rows_per_sheet(os.path.join(corpus, original)) for c in rows)
                raw_survive = surviving_cells(os.path.join(corpus, original), open(os.path.join(damaged_dir, name), "rb").read())
                # LibreOffice's count of cells (the reference) and the parts' count may differ slightly.
                r["survive"] = round(r["total"] * raw_survive / max(1, ref_cells_per_xml))
            else:
                reader = text_lines if ext == ".docx" else presentation_lines
                suffix = ".txt" if ext == ".docx" else ".fodp"
                orig = reader(os.path.join(ref_dir, ostem + suffix)) or []
                got = reader(os.path.join(conv, stem + suffix))
                r["lo"] = got is not None
                r["total"] = len(orig)
                pool = list(got or [])
                for line in orig:
                    if line in pool:
                        pool.remove(line)
                        r["got"] += 1
                # What is left holds text the original does not: a cut line, or garbage.
                r["wrong"] = len(pool)
                intact = intact_prefixes(os.path.join(corpus, original), open(os.path.join(damaged_dir, name), "rb").read())
                blob = b"\n".join(intact.values())
                r["survive"] = sum(1 for line in orig if line.encode() in blob or line.replace("&", "&amp;").encode() in blob)
            results[(m, original, kind)] = r

    # Ceilings: what the original's stream allows to come back, in the bench's own units
    # (LibreOffice's cells or lines), scaled from the units of the damaged part.
    for original, kind, name in cases:
        if name not in places:
            continue
        losses = ceiling_losses(args.ceiling, os.path.join(corpus, original), *places[name], work)
        for m in METHODS:
            r = results[(m, original, kind)]
            if losses is None:
                r["ceil_symbol"] = r["ceil_block"] = r["total"]
                continue
            lost_symbol, lost_block, cells = losses
            # LibreOffice's count of cells and the parts' count may differ slightly.
            scale = r["total"] / max(1, cells) if original.endswith(".xlsx") else 1
            r["ceil_symbol"] = max(0, r["total"] - round(lost_symbol * scale))
            r["ceil_block"] = max(0, r["total"] - round(lost_block * scale))

    print_tables(results, cases)
    print_ceilings(results, cases)
    with open(os.path.join(work, "results.json"), "w") as out:
        json.dump({"%s|%s|%s" % k: v for k, v in results.items()}, out, indent=1)
    print("work folder:", work)


def print_ceilings(results, cases):
    print()
    print("Damage inside the largest part, sheetmend beside the ceilings (cells = cells or text lines)")
    print("%-12s %5s | %-9s %-9s | %-10s %-10s | %-10s %-10s | %s" % ("damage", "cases", "LO-open", "openpyxl", "cells/orig", "today*",
                                                                   "of block", "of symbol", "wrong**"))
    for base in MISTAKES + CORRUPTIONS:
        for m in ["sheetmend"]:
            rs = [results[(m, o, k)] for o, k, _ in cases if k == base or k.rsplit("_", 1)[0] == base]
            if not rs:
                continue
            ox = [r["openpyxl"] for r in rs if r["openpyxl"] is not None]
            got = sum(r["got"] for r in rs)
            total = sum(r["total"] for r in rs)
            survive = sum(r["survive"] for r in rs)
            block = sum(min(r.get("ceil_block", r["total"]), r["total"]) for r in rs)
            symbol = sum(min(r.get("ceil_symbol", r["total"]), r["total"]) for r in rs)
            got_block = sum(min(r["got"], r.get("ceil_block", r["total"])) for r in rs)
            got_symbol = sum(min(r["got"], r.get("ceil_symbol", r["total"])) for r in rs)
            print("%-12s %5d | %7s%%  %7s%%  | %8s%%  %8s%%  | %8s%%  %8s%%  | %d" % (
                base, len(rs), pct(sum(r["lo"] for r in rs), len(rs)), pct(sum(ox), len(ox)), pct(got, total), pct(survive, total),
                pct(got_block, block), pct(got_symbol, symbol), sum(r.get("wrong", 0) for r in rs)))
    print("* today: the cells the damaged file still holds before the first damaged byte of each part (the prefix-only bound)")
    print("** cells of the repaired workbooks that hold a value where the original holds another or none, and lines of")
    print("   documents and slides that are none of the original's (a line cut short counts); for a producer's bare &, the")
    print("   mended text is the producer's, not the original's without the mistake")


def pct(a, b):
    return "%5.1f" % (100.0 * a / b) if b else "    -"


def print_tables(results, cases):
    header = "%-18s" % "damage" + "".join("| %-38s" % m for m in METHODS)
    sub = "%-18s" % "" + "| LO-open  openpyxl  cells/orig  cells/surv " * len(METHODS)
    print()
    print("Per damage kind (all formats; openpyxl over workbooks only; cells = cells or text lines)")
    print(header)
    print(sub)
    totals = {m: [0, 0, 0, 0, 0, 0, 0] for m in METHODS}
    for kind in KINDS:
        line = "%-18s" % kind
        for m in METHODS:
            rs = [results[(m, o, k)] for o, k, _ in cases if k == kind]
            lo = sum(r["lo"] for r in rs)
            ox = [r["openpyxl"] for r in rs if r["openpyxl"] is not None]
            got = sum(r["got"] for r in rs)
            total = sum(r["total"] for r in rs)
            survive = sum(r["survive"] for r in rs)
            surv_got = sum(min(r["got"], r["survive"]) for r in rs)
            t = totals[m]
            for i, v in enumerate([lo, len(rs), sum(ox), len(ox), got, total, 0]):
                t[i] += v
            t[6] += surv_got
            t.append(survive)
            line += "| %5s%%   %5s%%    %5s%%     %5s%%    " % (pct(lo, len(rs)), pct(sum(ox), len(ox)), pct(got, total), pct(surv_got, survive))
        print(line)
    line = "%-18s" % "ALL"
    for m in METHODS:
        t = totals[m]
        survive = sum(t[7:])
        line += "| %5s%%   %5s%%    %5s%%     %5s%%    " % (pct(t[0], t[1]), pct(t[2], t[3]), pct(t[4], t[5]), pct(t[6], survive))
    print(line)
    print()
    print("Per format, sheetmend")
    for ext in (".xlsx", ".docx", ".pptx"):
        rs = [results[("sheetmend", o, k)] for o, k, n in cases if n.endswith(ext)]
        if not rs:
            continue
        ox = [r["openpyxl"] for r in rs if r["openpyxl"] is not None]
        print("%-6s files %3d  LO-open %s%%  openpyxl %s%%  cells/orig %s%%  cells/surv %s%%" % (
            ext, len(rs), pct(sum(r["lo"] for r in rs), len(rs)), pct(sum(ox), len(ox)),
            pct(sum(r["got"] for r in rs), sum(r["total"] for r in rs)),
            pct(sum(min(r["got"], r["survive"]) for r in rs), sum(r["survive"] for r in rs))))


if __name__ == "__main__":
    sys.exit(main())
