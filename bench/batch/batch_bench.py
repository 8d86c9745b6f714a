#!/usr/bin/env python3
"""Batch repair across cores: sheetmend-cli --jobs 1 against --jobs N on 32 damaged workbooks.

  bench/batch/batch_bench.py [BUILD_DIR] [--rounds 3] [--jobs N]

Makes 32 workbooks of a few MB each (Excel's part order, one-line XML; each cut short in its
sheet, or without its central directory), repairs all of them with --jobs 1 and with --jobs N
(default: the number of cores), side by side in each round, and prints the medians and their
ratio. The outputs of both runs are compared byte for byte.
"""
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def workbook_parts(rows, seed):
    rng = random.Random(seed)
    sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="%s"><sheetData>' % NS]
    for r in range(1, rows + 1):
        sheet.append('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d"><v>%.4f</v></c><c r="C%d" s="1"><v>%d</v></c></row>'
                     % (r, r, rng.randrange(10 ** 9), r, rng.random() * 1000, r, rng.randrange(100000)))
    sheet.append("</sheetData></worksheet>")
    return [
        ("[Content_Types].xml",
         '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
         '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
         '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>'),
        ("_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">'
         '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (PKG, REL)),
        ("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="%s" xmlns:r="%s">'
         '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, REL)),
        ("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">'
         '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
         '<Relationship Id="rId2" Type="%s/styles" Target="styles.xml"/></Relationships>' % (PKG, REL, REL)),
        ("xl/worksheets/sheet1.xml", "".join(sheet)),
        ("xl/styles.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet xmlns="%s">'
         '<fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders>'
         '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf/><xf numFmtId="3"/></cellXfs></styleSheet>' % NS),
    ]


def make_inputs(folder, count=32, rows=60000):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "book%02d.xlsx" % i)
        paths.append(path)
        if os.path.exists(path):
            continue
        with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
            for name, text in workbook_parts(rows, i):
                z.writestr(name, text)
        data = open(path + ".tmp", "rb").read()
        os.remove(path + ".tmp")
        if i % 2 == 0:
            data = data[: data.rfind(b"PK\x01\x02")]  # central directory gone, every entry intact
        else:
            data = data[: int(len(data) * 0.6)]  # cut inside the sheet
        open(path, "wb").write(data)
    return paths


def run(cli, inputs, out, jobs):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    r = subprocess.run([cli, "repair", "--jobs", str(jobs), "--out-dir", out] + inputs,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=1800)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("sheetmend-cli --jobs %d failed: %s" % (jobs, r.stderr.decode(errors="replace")[-2000:]))
    return elapsed


def digests(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest() for name in sorted(os.listdir(folder))}


def main():
    args = sys.argv[1:]
    build = args[0] if args and not args[0].startswith("--") else "build"
    rounds = int(args[args.index("--rounds") + 1]) if "--rounds" in args else 3
    jobs = int(args[args.index("--jobs") + 1]) if "--jobs" in args else os.cpu_count()
    cli = os.path.abspath(os.path.join(build, "bin", "sheetmend-cli"))
    inputs = make_inputs(os.path.join(build, "bench-batch-inputs"))
    size = sum(os.path.getsize(p) for p in inputs) / 1e6
    work = tempfile.mkdtemp(prefix="batch-bench-")
    try:
        one, many = [], []
        for _ in range(rounds):
            one.append(run(cli, inputs, os.path.join(work, "one"), 1))
            many.append(run(cli, inputs, os.path.join(work, "many"), jobs))
        same = digests(os.path.join(work, "one")) == digests(os.path.join(work, "many"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    m1, mn = statistics.median(one), statistics.median(many)
    print("inputs: %d workbooks, %.1f MB; %d cores; %d rounds" % (len(inputs), size, os.cpu_count(), rounds))
    print("--jobs 1:  median %.2f s  (%s)" % (m1, ", ".join("%.2f" % t for t in one)))
    print("--jobs %d:  median %.2f s  (%s)" % (jobs, mn, ", ".join("%.2f" % t for t in many)))
    print("ratio --jobs %d / --jobs 1: %.3f (target <= 0.30 on 8 cores)" % (jobs, mn / m1))
    print("outputs byte for byte the same: %s" % ("yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
