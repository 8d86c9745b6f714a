"""Salvage benchmark: how much of a damaged Office package comes back, and whether what comes
back is right.

Builds a corpus (workbooks from openpyxl, LibreOffice, ExcelJS and xlsxwriter; documents from
python-docx and LibreOffice, with tables and pictures; presentations from LibreOffice, with
tables and pictures; copies whose parts are stored; most of them of the sizes real files have,
content parts of a few hundred bytes to a few KB compressed), damages every file in a fixed,
seeded set of ways, repairs each damaged file with sheetmend-cli and with `zip -FF`, and scores
the results beside the damaged file as it is: LibreOffice headless converts each (does it open,
what fraction of the original's cells or text lines come back equal) and openpyxl loads each
workbook.

    /usr/bin/python3 bench/salvage/salvage_bench.py [--cli build/bin/sheetmend-cli] [--work DIR]
        [--kinds vtab,amp,inv16,...] [--seeds N] [--small-only] [--sheetmend-only] [--quick]

The whole run takes about half an hour on a busy machine (LibreOffice converts every output);
--quick (originals of real files' sizes, one seed, sheetmend's outputs only) a few minutes.

Damages inside the largest content part (a vertical tab or a bare ampersand in a text node,
written with a correct CRC as a producer would; 16 inverted bytes, a zeroed aligned 4 KiB sector,
one flipped bit, a cut, three seeds each) are also scored against two ceilings that
build/bin/deflate_ceiling computes from the original stream: the cells (workbooks) or paragraphs
whose bytes stay knowable when only the symbols the damage touches are lost (symbol ceiling), or
everything up to the next block boundary (block ceiling), unknown-ness carried through every
later copy; and reported per band of the damaged part's compressed size.

Two columns say whether what came back is right: cells and lines that the original does not
hold at that place (a cell under another sheet's name or in another row, garbage, a line cut
short or out of order), and parts of the repaired package that fail the part schemas while the
original's part validates, judged by build/bin/part_judge (the tests' judge of parts; it finds
the schemas in $SHEETMEND_PART_SCHEMAS, tests/schemas or ../shared/schemas, and the column is
skipped without them).

Needs `npm install` in bench/salvage first (ExcelJS). Not a test: run by hand, reads no clock
into its figures, prints one table per measure; results.json in the work folder holds each case.
"""
import argparse
import csv
import difflib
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
         "main_rels_removed", "junk", "first_sheets_lost"]
# Damages inside the largest content part, several seeds each: a producer's mistake in an intact
# package (CRC recomputed), and damage to the compressed data measured against the ceilings.
SEEDS = 3
MISTAKES = ["vtab", "amp"]
CORRUPTIONS = ["inv16", "sector4k", "bitflip", "cut"]
# Bands of the damaged part's compressed size: most real parts lie in the first two.
BANDS = [(0, 1024, "<1 KB"), (1024, 4096, "1-4 KB"), (4096, 65536, "4-64 KB"), (65536, 1 << 62, ">64 KB")]


def all_kinds(seeds):
    return KINDS + MISTAKES + ["%s_%d" % (k, n) for k in CORRUPTIONS for n in range(1, seeds + 1)]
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
    make_small_originals(corpus, office)
    for leftover in glob.glob(os.path.join(corpus, "*.csv")) + glob.glob(os.path.join(corpus, "*.txt")) + glob.glob(os.path.join(corpus, "*.fod[pt]")):
        os.remove(leftover)
    return sorted(f for f in os.listdir(corpus) if f.endswith((".xlsx", ".docx", ".pptx")))


WORDS = ["alpha", "beta", "gamma", "delta", "omega", "report", "meeting", "budget", "north", "review"]


def make_small_originals(corpus, office):
    """Originals of the sizes most real files have: content parts of a few hundred bytes to a few
    KB compressed, from every producer at hand, with tables and pictures, and copies whose parts
    are stored rather than deflated. A generator of their own, so that today's originals stay."""
    rng = random.Random(SEED + 1)
    import openpyxl
    for name, sheets, rows in [("small-openpyxl-tiny", 1, 12), ("small-openpyxl-short", 1, 70), ("small-openpyxl-quarters", 4, 40)]:
        book = openpyxl.Workbook()
        book.remove(book.active)
        for s in range(sheets):
            sheet = book.create_sheet("Q%d" % (s + 1) if sheets > 1 else "Budget")
            sheet.append(["item", "owner", "amount", "share"])
            for r in range(rows):
                sheet.append(["item %d-%d" % (s + 1, r + 1), rng.choice(WORDS), rng.randrange(10000), round(rng.random(), 3)])
        book.save(os.path.join(corpus, name + ".xlsx"))
    try:
        import xlsxwriter
    except ImportError:
        print("python3-xlsxwriter missing: its workbook left out")
    else:
        book = xlsxwriter.Workbook(os.path.join(corpus, "small-xlsxwriter-costs.xlsx"))
        sheet = book.add_worksheet("Costs")
        bold = book.add_format({"bold": True})
        sheet.write_row(0, 0, ["code", "label", "qty", "price"], bold)
        for r in range(90):
            sheet.write_row(r + 1, 0, ["K%03d" % r, "part %s" % rng.choice(WORDS), rng.randrange(500), round(rng.random() * 90, 2)])
        book.close()
    subprocess.run(["node", os.path.join(HERE, "write_exceljs.js"), corpus, str((SEED + 1) % 100000), "small"], check=True, timeout=300)
    path = os.path.join(corpus, "small-lo-list.csv")
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["code", "label", "qty"])
        for r in range(60):
            writer.writerow(["L%03d" % r, "entry %s" % rng.choice(WORDS), rng.randrange(900)])
    office.convert([path], "xlsx:Calc MS Excel 2007 XML", corpus)
    picture = small_png(rng)
    try:
        import docx
        from docx.shared import Cm
    except ImportError:
        print("python3-docx missing: its documents left out")
    else:
        letter = docx.Document()
        letter.add_paragraph("Dear reader %d," % rng.randrange(100))
        for p in range(26):
            letter.add_paragraph("Line %d of the letter: %s." % (p + 1, " ".join(rng.choice(WORDS) for _ in range(9))))
        letter.add_paragraph("Yours sincerely")
        letter.save(os.path.join(corpus, "small-docx-letter.docx"))
        memo = docx.Document()
        memo.add_heading("Quarterly memo %d" % rng.randrange(100), 1)
        for p in range(6):
            memo.add_paragraph("Opening %d: %s." % (p + 1, " ".join(rng.choice(WORDS) for _ in range(8))))
        table = memo.add_table(rows=7, cols=4)
        for r, row in enumerate(table.rows):
            for c, cell in enumerate(row.cells):
                cell.text = "r%dc%d %s" % (r + 1, c + 1, rng.choice(WORDS))
        picture_path = os.path.join(corpus, "picture.png")
        with open(picture_path, "wb") as out:
            out.write(picture)
        memo.add_picture(picture_path, width=Cm(4))
        os.remove(picture_path)
        for p in range(6):
            memo.add_paragraph("Closing %d: %s." % (p + 1, " ".join(rng.choice(WORDS) for _ in range(8))))
        memo.save(os.path.join(corpus, "small-docx-memo.docx"))
    path = os.path.join(corpus, "small-lo-note.txt")
    with open(path, "w") as out:
        for p in range(24):
            out.write("Note line %d: %s\n" % (p + 1, " ".join(rng.choice(WORDS) for _ in range(8))))
    office.convert([path], "docx:MS Word 2007 XML", corpus)
    path = os.path.join(corpus, "small-lo-tabledoc.fodt")
    with open(path, "w") as out:
        out.write(flat_text_with_table(rng, picture))
    office.convert([path], "docx:MS Word 2007 XML", corpus)
    path = os.path.join(corpus, "small-lo-slides.fodp")
    with open(path, "w") as out:
        out.write(flat_presentation_with_table(rng, picture))
    office.convert([path], "pptx:Impress MS PowerPoint 2007 XML", corpus)
    # Stored producers: the same packages with every part stored (method 0).
    for source, target in [("small-openpyxl-short.xlsx", "small-stored-sheet.xlsx"), ("small-docx-letter.docx", "small-stored-letter.docx"),
                           ("small-lo-slides.pptx", "small-stored-slides.pptx")]:
        if os.path.exists(os.path.join(corpus, source)):
            with zipfile.ZipFile(os.path.join(corpus, source)) as src, \
                    zipfile.ZipFile(os.path.join(corpus, target), "w", zipfile.ZIP_STORED) as dst:
                for info in src.infolist():
                    dst.writestr(info.filename, src.read(info), zipfile.ZIP_STORED)


def small_png(rng):
    """A 48x32 picture of our own making."""
    width, height = 48, 32
    shade = rng.randrange(256)
    raw = b"".join(b"\0" + b"".join(bytes((x * 5 % 256, y * 8 % 256, shade)) for x in range(width)) for y in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:xlink="http://www.w3.org/1999/xlink" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"')


def odf_table(rng, rows, cols, label):
    body = "".join("<table:table-row>%s</table:table-row>" % "".join(
        "<table:table-cell><text:p>%s r%dc%d %s</text:p></table:table-cell>" % (label, r + 1, c + 1, rng.choice(WORDS)) for c in range(cols))
        for r in range(rows))
    return '<table:table table:name="%s"><table:table-column table:number-columns-repeated="%d"/>%s</table:table>' % (label, cols, body)


def odf_picture(picture, x):
    import base64
    return ('<draw:frame svg:x="%s" svg:y="1cm" svg:width="3cm" svg:height="2cm"><draw:image>'
            '<office:binary-data>%s</office:binary-data></draw:image></draw:frame>' % (x, base64.b64encode(picture).decode()))


def flat_text_with_table(rng, picture):
    paras = lambda label, n: "".join("<text:p>%s %d: %s</text:p>" % (label, p + 1, " ".join(rng.choice(WORDS) for _ in range(8))) for p in range(n))
    body = (paras("Intro", 5) + odf_table(rng, 6, 3, "Cost") + '<text:p>' + odf_picture(picture, "1cm") + '</text:p>' + paras("Outro", 5))
    return ('<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>%s'
            '</office:text></office:body></office:document>' % (ODF_NS, body))


def flat_presentation_with_table(rng, picture):
    pages = []
    for s in range(4):
        lines = "".join("<text:p>Deck slide %d point %d %s</text:p>" % (s + 1, l + 1, rng.choice(WORDS)) for l in range(3))
        extra = ('<draw:frame svg:x="2cm" svg:y="9cm" svg:width="16cm" svg:height="6cm">%s</draw:frame>' % odf_table(rng, 4, 3, "Grid%d" % (s + 1))
                 if s % 2 == 0 else odf_picture(picture, "14cm"))
        pages.append('<draw:page draw:name="page%d"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="6cm">'
                     '<draw:text-box>%s</draw:text-box></draw:frame>%s</draw:page>' % (s + 1, lines, extra))
    return ('<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>%s'
            '</office:presentation></office:body></office:document>' % (ODF_NS, "".join(pages)))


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


CONTENT_PART = re.compile(r"xl/worksheets/[^/]+\.xml|xl/sharedStrings\.xml|word/document\.xml|ppt/slides/[^/]+\.xml")


def content_parts(archive):
    """The parts that hold what a user reads (sheets, shared strings, the document's body, slides),
    largest first."""
    infos = [i for i in archive.infolist() if CONTENT_PART.fullmatch(i.filename)]
    return sorted(infos, key=lambda i: -i.file_size)


TEXT_NODE = re.compile(rb"<(?:\w+:)?t(?: [^>]*)?>([^<]{2,})</(?:\w+:)?t>")


def insert_mistake(data, kind, rng, intended=False):
    """A vertical tab or a bare ampersand inside a text node in the middle of the largest part
    that has text nodes, written as a producer would (CRC recomputed); or, intended, what the
    producer meant to write there (the ampersand escaped; no character for the tab, which XML
    cannot hold)."""
    archive = zipfile.ZipFile(io.BytesIO(data))
    for info in content_parts(archive):
        content = archive.read(info)
        nodes = [m for m in TEXT_NODE.finditer(content) if len(content) // 4 < m.start() < len(content) * 3 // 4]
        if not nodes:
            continue
        node = nodes[rng.randrange(len(nodes))]
        at = node.start(1) + 1
        fault = (b"" if kind == "vtab" else b"&amp; ") if intended else (b"\x0b" if kind == "vtab" else b"& ")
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
    if base == "cut":
        return info, at, size - at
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
    elif kind.startswith("cut"):
        del out[start + at:]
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
    if kind == "first_sheets_lost":
        if ext != ".xlsx":
            return None
        # The first two sheets' parts lost together with the relationships that named them.
        sheets = [p for _, p, _ in sheet_parts(io.BytesIO(data))]
        if len(sheets) < 3:
            return None
        for drop in sheets[:2] + ["xl/_rels/workbook.xml.rels"]:
            data = rewrite(data, drop=drop)
        return data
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


def ceiling_losses(tool, original, part, at, count, work, cut=False):
    """Units that the symbol and the block ceiling lose: cells of the workbook, or paragraphs of
    the part's kind; with the workbook's cells (paragraphs of the damaged part's kind else):
    (lost_symbol, lost_block, units). A stored part loses the damaged bytes' units only; a cut
    loses every part whose data starts after it as well."""
    archive = zipfile.ZipFile(original)
    info = archive.getinfo(part)
    content = archive.read(part)
    if info.compress_type == zipfile.ZIP_STORED:
        mask = bytearray(b"\x01" * len(content))
        mask[at:at + count] = bytes(min(count, max(0, len(content) - at)))
        known = {"symbol": mask, "block": bytearray(mask)}
    else:
        raw = open(original, "rb").read()
        start = data_start(raw, info)
        stream = os.path.join(work, "stream.bin")
        with open(stream, "wb") as out:
            out.write(raw[start:start + info.compress_size])
        r = run([tool, stream, str(at), str(count)], 300)
        if r is None or r.returncode != 0:
            return None
        known = {"symbol": bytearray(len(content)), "block": bytearray(len(content))}
        for line in r.stdout.decode().splitlines():
            fields = line.split()
            if fields[0] in known:
                a, b = int(fields[1]), int(fields[2])
                known[fields[0]][a:b] = b"\x01" * (b - a)
    gone_parts = {i.filename for i in archive.infolist() if cut and i.header_offset > info.header_offset}
    whole = lambda mask, m: all(mask[m.start():m.end()])
    lost = {}
    if part.startswith("xl/"):
        sheets = [n for n in archive.namelist() if n.startswith("xl/worksheets/sheet")]
        units = sum(len(CELL.findall(archive.read(n))) for n in sheets)
        sst = archive.read("xl/sharedStrings.xml") if "xl/sharedStrings.xml" in archive.namelist() else b""
        items = list(UNIT["sst"].finditer(sst))
        for c in known:
            if "xl/sharedStrings.xml" in gone_parts:
                strings_gone = set(range(len(items)))
            elif part == "xl/sharedStrings.xml":
                strings_gone = {i for i, m in enumerate(items) if not whole(known[c], m)}
            else:
                strings_gone = set()
            lost[c] = 0
            for n in sheets:
                xml = archive.read(n)
                rows = list(UNIT["sheet"].finditer(xml))
                for m in rows:
                    if n in gone_parts or (n == part and not whole(known[c], m)):
                        lost[c] += len(CELL.findall(m.group(0)))
                    else:
                        lost[c] += sum(1 for s in SHARED_CELL.finditer(m.group(0)) if int(s.group(1)) in strings_gone)
    else:
        prefix = "word/" if part.startswith("word/") else "ppt/slides/"
        with_text = lambda xml: [m for m in UNIT["para"].finditer(xml) if re.search(rb"<(?:w|a):t[ >]", m.group(0))]
        paras = with_text(content)
        units = len(paras)
        for c in known:
            lost[c] = sum(1 for m in paras if not whole(known[c], m))
            lost[c] += sum(len(with_text(archive.read(n))) for n in gone_parts if n.startswith(prefix) and CONTENT_PART.fullmatch(n))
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
    """Each sheet's cells, by the sheet's name (LibreOffice writes STEM-NAME.csv per sheet)."""
    sheets = {}
    for path in glob.glob(os.path.join(glob.escape(outdir), glob.escape(stem) + "-*.csv")):
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            cells = {}
            for r, row in enumerate(csv.reader(f)):
                for c, value in enumerate(row):
                    if value != "":
                        cells[(r, c)] = value
            sheets[os.path.basename(path)[len(stem) + 1:-4]] = cells
    return sheets


def sheet_parts(path):
    """(name, part, cells per row) for each sheet in workbook order; a cell is its shared string's
    index, or -1 for any other value."""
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
        out.append((sheet.get("name"), part, rows))
    return out


def original_rows_per_sheet(path):
    return [(part, rows) for _, part, rows in sheet_parts(path)]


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
    """(cells equal to the original's at their place, cells that hold a value where the original
    holds another or none). A place is the sheet's name, row and column: rows shown under another
    sheet's name, or shifted within their sheet, are wrong. An output sheet whose name the
    original does not have (a neutral name for a sheet whose name could not be known) is matched
    to the original sheet whose cells it holds best."""
    same = lambda o, g: sum(1 for k, v in o.items() if g.get(k) == v)
    pairs = []
    for name, g in got_sheets.items():
        if name in orig_sheets:
            pairs.append((orig_sheets[name], g))
        else:
            best = max(orig_sheets, key=lambda n: same(orig_sheets[n], g), default=None)
            pairs.append((orig_sheets[best] if best is not None and same(orig_sheets[best], g) else {}, g))
    correct = wrong = 0
    counted = set()
    for o, g in pairs:
        if id(o) not in counted:  # two output sheets matched to one original count it once
            counted.add(id(o))
            correct += same(o, g)
        wrong += sum(1 for k, v in g.items() if o.get(k) != v)
    return correct, wrong


def line_overlap(orig, got):
    """(lines of the original that came back, lines of the output that are none of the original's
    at their place): a line counts as back where an order-keeping alignment pairs it with the
    original's; a cut line, garbage or a line out of order counts as wrong."""
    matcher = difflib.SequenceMatcher(None, orig, got, autojunk=False)
    aligned = sum(block.size for block in matcher.get_matching_blocks())
    pool = list(got)
    back = 0
    for line in orig:
        if line in pool:
            pool.remove(line)
            back += 1
    return back, len(got) - aligned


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
    parser.add_argument("--judge", default=os.path.join(HERE, "..", "..", "build", "bin", "part_judge"))
    parser.add_argument("--kinds", default=None, help="comma-separated damage kinds to run (default: all)")
    parser.add_argument("--seeds", type=int, default=SEEDS, help="seeds of each damage inside a part (default %d)" % SEEDS)
    parser.add_argument("--small-only", action="store_true", help="only the originals of real files' sizes")
    parser.add_argument("--sheetmend-only", action="store_true", help="leave out the damaged file as it is and zip -FF")
    parser.add_argument("--quick", action="store_true", help="--small-only --sheetmend-only --seeds 1: a few minutes")
    args = parser.parse_args()
    if args.quick:
        args.small_only, args.sheetmend_only, args.seeds = True, True, 1
    kinds = all_kinds(args.seeds)
    if args.kinds:
        wanted = args.kinds.split(",")
        kinds = [k for k in kinds if k in wanted or k.rsplit("_", 1)[0] in wanted]
    methods = ["sheetmend"] if args.sheetmend_only else METHODS
    work = args.work or tempfile.mkdtemp(prefix="salvage-bench-")
    os.makedirs(work, exist_ok=True)
    office = Office(work)
    corpus = os.path.join(work, "corpus")
    if args.small_only:
        os.makedirs(corpus, exist_ok=True)
        make_small_originals(corpus, office)
        files = sorted(f for f in os.listdir(corpus) if f.endswith((".xlsx", ".docx", ".pptx")))
    else:
        files = make_corpus(corpus, office)
    print("corpus:", " ".join(files))

    # Damage. Each case draws from its own generator, so that adding originals or kinds leaves
    # the other cases as they were.
    damaged_dir = os.path.join(work, "damaged")
    intended_dir = os.path.join(work, "intended")
    os.makedirs(damaged_dir, exist_ok=True)
    os.makedirs(intended_dir, exist_ok=True)
    cases = []
    places = {}
    for f in files:
        data = open(os.path.join(corpus, f), "rb").read()
        stem, ext = os.path.splitext(f)
        for kind in kinds:
            name = "%s__%s%s" % (stem, kind, ext)
            rng = random.Random("%d:%s" % (SEED, name))
            damaged = damage(data, kind, ext, rng)
            if damaged is None:
                continue
            with open(os.path.join(damaged_dir, name), "wb") as out:
                out.write(damaged)
            if id(damaged) in PLACES:
                places[name] = PLACES.pop(id(damaged))
            if kind in MISTAKES:
                # What the producer meant: the reference for a mended mistake.
                with open(os.path.join(intended_dir, name), "wb") as out:
                    out.write(insert_mistake(data, kind, random.Random("%d:%s" % (SEED, name)), intended=True))
            cases.append((f, kind, name))

    # Originals as LibreOffice reads them: the reference for every comparison.
    ref_dir = os.path.join(work, "ref")
    convert_all(office, [os.path.join(corpus, f) for f in files], ref_dir)
    convert_all(office, [os.path.join(intended_dir, n) for n in os.listdir(intended_dir)], ref_dir)

    # Repair.
    outputs = {m: os.path.join(work, m) for m in methods}
    for m in methods:
        os.makedirs(outputs[m], exist_ok=True)
    for _, _, name in cases:
        if "as_is" in outputs:
            shutil.copy(os.path.join(damaged_dir, name), os.path.join(outputs["as_is"], name))
        if "zip_FF" in outputs:
            run(["zip", "-FF", os.path.join(damaged_dir, name), "--out", os.path.join(outputs["zip_FF"], name)], 120, input=b"y\n" * 10)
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
    for m in methods:
        conv = os.path.join(work, "conv-" + m)
        convert_all(office, [os.path.join(outputs[m], n) for _, _, n in cases if os.path.exists(os.path.join(outputs[m], n))], conv)
        for original, kind, name in cases:
            stem, ext = os.path.splitext(name)
            ostem = stem if kind in MISTAKES else os.path.splitext(original)[0]
            path = os.path.join(outputs[m], name)
            r = {"lo": False, "openpyxl": None, "got": 0, "total": 0, "survive": 0, "wrong": 0}
            if ext == ".xlsx":
                orig = read_sheets_csv(ref_dir, ostem)
                got = read_sheets_csv(conv, stem)
                r["lo"] = bool(got)
                r["openpyxl"] = os.path.exists(path) and openpyxl_opens(path)
                r["total"] = sum(len(s) for s in orig.values())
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
                r["got"], r["wrong"] = line_overlap(orig, got or [])
                intact = intact_prefixes(os.path.join(corpus, original), open(os.path.join(damaged_dir, name), "rb").read())
                blob = b"\n".join(intact.values())
                r["survive"] = sum(1 for line in orig if line.encode() in blob or line.replace("&", "&amp;").encode() in blob)
            if name in places:
                r["part"], r["part_size"] = places[name][0], zipfile.ZipFile(os.path.join(corpus, original)).getinfo(places[name][0]).compress_size
            results[(m, original, kind)] = r

    # Ceilings: what the original's stream allows to come back, in the bench's own units
    # (LibreOffice's cells or lines), scaled from the units of the damaged part.
    for original, kind, name in cases:
        if name not in places:
            continue
        losses = ceiling_losses(args.ceiling, os.path.join(corpus, original), *places[name], work, cut=kind.startswith("cut"))
        for m in methods:
            r = results[(m, original, kind)]
            if losses is None:
                r["ceil_symbol"] = r["ceil_block"] = r["total"]
                continue
            lost_symbol, lost_block, cells = losses
            # LibreOffice's count of cells and the parts' count may differ slightly.
            scale = r["total"] / max(1, cells) if original.endswith(".xlsx") else 1
            r["ceil_symbol"] = max(0, r["total"] - round(lost_symbol * scale))
            r["ceil_block"] = max(0, r["total"] - round(lost_block * scale))

    # Parts the repair made schema-invalid.
    judged = judge_outputs(args.judge, corpus, outputs["sheetmend"], cases, os.path.join(work, "judge"))
    if judged is None:
        print("schemas not found: column skipped")
    for original, kind, name in cases:
        r = results[("sheetmend", original, kind)]
        r["invalid"] = None if judged is None else len(judged.get(name, []))
        r["invalid_parts"] = None if judged is None else judged.get(name, [])

    print_tables(results, cases, kinds, methods)
    print_ceilings(results, cases)
    print_bands(results, cases)
    print_findings(results, cases)
    with open(os.path.join(work, "results.json"), "w") as out:
        json.dump({"%s|%s|%s" % k: v for k, v in results.items()}, out, indent=1)
    print("work folder:", work)


def convert_all(office, paths, outdir):
    all_sheets = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'
    office.convert([p for p in paths if p.endswith(".xlsx")], all_sheets, outdir)
    office.convert([p for p in paths if p.endswith(".docx")], "txt:Text (encoded):UTF8", outdir)
    office.convert([p for p in paths if p.endswith(".pptx")], "fodp", outdir)


# ---------------------------------------------------------------- schema validity

def judge_paths(judge, paths):
    """{path: (verdict, first message)} from the tests' judge of parts, or None when it cannot
    judge here (no judge built, or no schemas on this machine)."""
    if not os.path.exists(judge):
        return None
    r = subprocess.run([judge], input="".join(p + "\n" for p in paths).encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return None
    out = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        verdict, path, message = (line.split("\t", 2) + ["", ""])[:3]
        out[path] = (verdict, message)
    return out


def judge_outputs(judge, corpus, outdir, cases, scratch):
    """{case name: [(part, first message)]}: the parts of each repaired package that differ from
    the original's, fail the schemas, and either validate in the original or are new (written by
    the repair). None when the column cannot be judged here."""
    if not os.path.exists(judge):
        return None
    os.makedirs(scratch, exist_ok=True)
    todo = []  # (case name, part, repaired part's file, original part's file or None)
    originals = {}
    for original, _, name in cases:
        path = os.path.join(outdir, name)
        if not os.path.exists(path):
            continue
        try:
            repaired = zipfile.ZipFile(path)
            source = zipfile.ZipFile(os.path.join(corpus, original))
            before = set(source.namelist())
            for part in repaired.namelist():
                if not part.endswith(".xml"):
                    continue
                content = repaired.read(part)
                if part in before and source.read(part) == content:
                    continue
                mine = os.path.join(scratch, "%d.xml" % len(todo))
                with open(mine, "wb") as out:
                    out.write(content)
                key = (original, part)
                if part in before and key not in originals:
                    originals[key] = os.path.join(scratch, "orig-%d.xml" % len(originals))
                    with open(originals[key], "wb") as out:
                        out.write(source.read(part))
                todo.append((name, part, mine, originals.get(key)))
        except (zipfile.BadZipFile, OSError, KeyError, zlib.error):
            continue
    verdicts = judge_paths(judge, [t[2] for t in todo] + list(originals.values()))
    if verdicts is None:
        return None
    made = {}
    for name, part, mine, before in todo:
        verdict, message = verdicts.get(mine, ("not_judged", ""))
        if verdict != "invalid":
            continue
        if before is not None and verdicts.get(before, ("",))[0] != "valid":
            continue
        made.setdefault(name, []).append((part, message))
    return made


def in_part(kind):
    return kind in MISTAKES or kind.rsplit("_", 1)[0] in CORRUPTIONS


def of_base(kind, base):
    return kind == base or kind.rsplit("_", 1)[0] == base


def count_invalid(rs):
    """Parts made schema-invalid over the results, or "-" when the column was skipped."""
    values = [r.get("invalid") for r in rs]
    return "-" if any(v is None for v in values) else str(sum(values))


def print_ceilings(results, cases):
    print()
    print("Damage inside the largest part, sheetmend beside the ceilings (cells = cells or text lines)")
    print("%-12s %5s | %-9s %-9s | %-10s %-10s | %-10s %-10s | %-7s %s" % ("damage", "cases", "LO-open", "openpyxl", "cells/orig", "today*",
                                                                        "of block", "of symbol", "wrong**", "invalid***"))
    for base in MISTAKES + CORRUPTIONS:
        rs = [results[("sheetmend", o, k)] for o, k, _ in cases if of_base(k, base)]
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
        print("%-12s %5d | %7s%%  %7s%%  | %8s%%  %8s%%  | %8s%%  %8s%%  | %7d %s" % (
            base, len(rs), pct(sum(r["lo"] for r in rs), len(rs)), pct(sum(ox), len(ox)), pct(got, total), pct(survive, total),
            pct(got_block, block), pct(got_symbol, symbol), sum(r.get("wrong", 0) for r in rs), count_invalid(rs)))
    print("* today: the cells the damaged file still holds before the first damaged byte of each part (the prefix-only bound)")
    print("** cells of the repaired workbooks that hold a value where the original holds another or none at that place (sheet")
    print("   name, row, column), and lines of documents and slides that an order-keeping alignment does not pair with the")
    print("   original's (a line cut short, garbage, a line out of order); for a producer's mistake, against what it meant")
    print("   (the ampersand escaped, no tab)")
    print("*** parts of the repaired package that fail the part schemas while the original's part validates (or that the")
    print("   repair wrote anew); '-' when the schemas or build/bin/part_judge are not on this machine")


def print_bands(results, cases):
    print()
    print("Damage inside the largest part, per compressed size of the damaged part (sheetmend; cells = cells or text lines)")
    print("%-9s %-8s %5s | %-10s %-10s %-10s | %-10s | %-6s %s" % ("damage", "band", "cases", "cells/orig", "prefix*", "ceiling",
                                                                  "of symbol", "wrong", "invalid"))
    for base in CORRUPTIONS:
        for low, high, label in BANDS + [(0, 1 << 62, "all")]:
            rs = [results[("sheetmend", o, k)] for o, k, _ in cases if of_base(k, base)]
            rs = [r for r in rs if "part_size" in r and low <= r["part_size"] < high]
            if not rs:
                continue
            total = sum(r["total"] for r in rs)
            symbol = sum(min(r.get("ceil_symbol", r["total"]), r["total"]) for r in rs)
            got_symbol = sum(min(r["got"], r.get("ceil_symbol", r["total"])) for r in rs)
            print("%-9s %-8s %5d | %8s%%  %8s%%  %8s%%  | %8s%%  | %6d %s" % (
                base, label, len(rs), pct(sum(r["got"] for r in rs), total), pct(sum(r["survive"] for r in rs), total),
                pct(symbol, total), pct(got_symbol, symbol), sum(r["wrong"] for r in rs), count_invalid(rs)))
    print("* prefix: what the prefix-only repair can keep; ceiling: the symbol ceiling's share of the original")


def print_findings(results, cases, limit=40):
    """Each case with wrong content or a part made invalid, so that it can be looked into."""
    rows = []
    for original, kind, name in cases:
        r = results[("sheetmend", original, kind)]
        if r.get("wrong") or r.get("invalid"):
            parts = "; ".join("%s: %s" % (p, m[:110]) for p, m in (r.get("invalid_parts") or []))
            rows.append("  %-44s wrong %4d  got %4d/%-4d  %s" % (name, r["wrong"], r["got"], r["total"], parts))
    print()
    print("Cases with wrong content or parts made schema-invalid (sheetmend): %d" % len(rows))
    for line in rows[:limit]:
        print(line)
    if len(rows) > limit:
        print("  ... %d more in results.json" % (len(rows) - limit))


def pct(a, b):
    return "%5.1f" % (100.0 * a / b) if b else "    -"


def print_tables(results, cases, kinds, methods):
    header = "%-20s" % "damage" + "".join("| %-38s" % m for m in methods) + "| sheetmend"
    sub = "%-20s" % "" + "| LO-open  openpyxl  cells/orig  cells/surv " * len(methods) + "| wrong  invalid"
    print()
    print("Per damage kind (all formats; openpyxl over workbooks only; cells = cells or text lines)")
    print(header)
    print(sub)
    totals = {m: [0, 0, 0, 0, 0, 0, 0] for m in methods}
    for kind in kinds:
        line = "%-20s" % kind
        if not any(k == kind for _, k, _ in cases):
            continue
        for m in methods:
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
        rs = [results[("sheetmend", o, k)] for o, k, _ in cases if k == kind]
        line += "| %5d  %s" % (sum(r["wrong"] for r in rs), count_invalid(rs))
        print(line)
    line = "%-20s" % "ALL"
    for m in methods:
        t = totals[m]
        survive = sum(t[7:])
        line += "| %5s%%   %5s%%    %5s%%     %5s%%    " % (pct(t[0], t[1]), pct(t[2], t[3]), pct(t[4], t[5]), pct(t[6], survive))
    rs = [results[("sheetmend", o, k)] for o, k, _ in cases]
    line += "| %5d  %s" % (sum(r["wrong"] for r in rs), count_invalid(rs))
    print(line)
    print()
    print("Per format, sheetmend")
    for ext in (".xlsx", ".docx", ".pptx"):
        rs = [results[("sheetmend", o, k)] for o, k, n in cases if n.endswith(ext)]
        if not rs:
            continue
        ox = [r["openpyxl"] for r in rs if r["openpyxl"] is not None]
        print("%-6s files %3d  LO-open %s%%  openpyxl %s%%  cells/orig %s%%  cells/surv %s%%  wrong %d  invalid %s" % (
            ext, len(rs), pct(sum(r["lo"] for r in rs), len(rs)), pct(sum(ox), len(ox)),
            pct(sum(r["got"] for r in rs), sum(r["total"] for r in rs)),
            pct(sum(min(r["got"], r["survive"]) for r in rs), sum(r["survive"] for r in rs)),
            sum(r["wrong"] for r in rs), count_invalid(rs)))


if __name__ == "__main__":
    sys.exit(main())
