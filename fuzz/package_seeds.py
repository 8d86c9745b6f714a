"""Seeds for the whole-repair target: small packages as openpyxl and a hand-written writer make
them, whole, with a listed sheet's part missing, stored, and cut short. The first byte of each
seed picks the extension the target gives the file (0 .xlsx, 1 .docx, 2 .pptx)."""
import io
import sys
import zipfile

import openpyxl
from openpyxl.workbook.defined_name import DefinedName

folder = sys.argv[1]
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def workbook():
    book = openpyxl.Workbook()
    first = book.active
    first.title = "Totals"
    for r in range(1, 6):
        first.append([r, r * 1.5, "text %d" % r])
    second = book.create_sheet("Detail")
    second["A1"] = "=Totals!A1*2"
    second["B2"] = "x & <y>"
    book.defined_names.append(DefinedName("everywhere", attr_text="Totals!$A$1"))
    local = DefinedName("here", attr_text="Detail!$A$1", localSheetId=1)
    book.defined_names.append(local)
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


def repack(data, method=zipfile.ZIP_DEFLATED, drop=()):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w", method) as target:
        for info in source.infolist():
            if info.filename not in drop:
                target.writestr(info.filename, source.read(info.filename))
    return out.getvalue()


def package(parts, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, text in parts:
            z.writestr(name, text)
    return out.getvalue()


def types(overrides):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' +
            "".join('<Override PartName="/%s" ContentType="%s"/>' % o for o in overrides) + "</Types>")


def rels(items, base=REL):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">' % PKG +
            "".join('<Relationship Id="rId%d" Type="%s/%s" Target="%s"/>' % (i + 1, base, t, target)
                    for i, (t, target) in enumerate(items)) + "</Relationships>")


def document():
    body = "".join("<w:p><w:r><w:t>Paragraph %d</w:t></w:r></w:p>" % i for i in range(5))
    return package([
        ("[Content_Types].xml", types([("word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")])),
        ("_rels/.rels", rels([("officeDocument", "word/document.xml")])),
        ("word/document.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
         '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>%s</w:body></w:document>' % body),
    ])


def presentation():
    p = "http://schemas.openxmlformats.org/presentationml/2006/main"
    slide = '<p:sld xmlns:p="%s"><p:cSld><p:spTree/></p:cSld></p:sld>' % p
    return package([
        ("[Content_Types].xml", types([("ppt/presentation.xml", "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"),
                                       ("ppt/slides/slide1.xml", "application/vnd.openxmlformats-officedocument.presentationml.slide+xml")])),
        ("_rels/.rels", rels([("officeDocument", "ppt/presentation.xml")])),
        ("ppt/presentation.xml", '<p:presentation xmlns:p="%s" xmlns:r="%s"><p:sldIdLst><p:sldId id="256" r:id="rId1"/>'
         '<p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>' % (p, REL)),
        ("ppt/_rels/presentation.xml.rels", rels([("slide", "slides/slide1.xml"), ("slide", "slides/slide2.xml")])),
        ("ppt/slides/slide1.xml", slide),
    ])


book = workbook()
seeds = {
    "book": b"\0" + book,
    "book-stored": b"\0" + repack(book, zipfile.ZIP_STORED),
    "book-sheet-missing": b"\0" + repack(book, drop=("xl/worksheets/sheet2.xml",)),
    "book-cut": b"\0" + book[: len(book) * 7 // 10],
    "document": b"\1" + document(),
    "presentation": b"\2" + presentation(),
}
for name, data in seeds.items():
    with open("%s/%s" % (folder, name), "wb") as f:
        f.write(data)
