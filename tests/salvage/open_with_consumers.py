"""Opens packages with real consumers and prints what they saw as JSON on one line.

  open_with_consumers.py openpyxl FILE          -> {"sheets": [...], "cells": {sheet: {"A1": value}}}
                                                   or {"error": "..."}
  open_with_consumers.py soffice OUTDIR FILE... -> {FILE: {"text": ...} | {"pages": n} | {"error": ...}}
     documents are converted to text, presentations to PDF (pages counted), in one soffice call
     per kind with a private user profile.
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def openpyxl_dump(path):
    try:
        import openpyxl
        book = openpyxl.load_workbook(path)
    except Exception as error:  # any failure to load is the finding
        return {"error": "%s: %s" % (type(error).__name__, error)}
    cells = {}
    for sheet in book.worksheets:
        cells[sheet.title] = {c.coordinate: c.value for row in sheet.iter_rows() for c in row if c.value is not None}
    return {"sheets": book.sheetnames, "cells": cells}


def soffice_convert(outdir, files, target):
    if not files:
        return
    profile = tempfile.mkdtemp(prefix="soffice-profile-")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                    "--convert-to", target, "--outdir", outdir] + files,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240, check=False)


def soffice_dump(outdir, files):
    docs = [f for f in files if f.endswith(".docx")]
    slides = [f for f in files if f.endswith(".pptx")]
    books = [f for f in files if f.endswith((".xlsx", ".xlsm"))]
    soffice_convert(outdir, docs, "txt:Text (encoded):UTF8")
    soffice_convert(outdir, slides, "pdf")
    soffice_convert(outdir, books, "csv")
    result = {}
    for f in files:
        stem = os.path.splitext(os.path.basename(f))[0]
        out = os.path.join(outdir, stem + (".txt" if f.endswith(".docx") else ".csv" if f in books else ".pdf"))
        if not os.path.exists(out):
            result[f] = {"error": "not converted"}
        elif f in books:
            with open(out, encoding="utf-8", errors="replace") as text:
                result[f] = {"csv": text.read()}
        elif f.endswith(".docx"):
            with open(out, encoding="utf-8-sig", errors="replace") as text:
                result[f] = {"text": text.read()}
        else:
            with open(out, "rb") as pdf:
                result[f] = {"pages": len(re.findall(rb"/Type\s*/Page[^s]", pdf.read()))}
    return result


def main():
    if sys.argv[1] == "openpyxl":
        print(json.dumps(openpyxl_dump(sys.argv[2]), default=str))
    else:
        print(json.dumps(soffice_dump(sys.argv[2], sys.argv[3:])))


if __name__ == "__main__":
    main()
