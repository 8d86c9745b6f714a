"""Random-damage campaign: many seeds over workbooks of several producers, each damaged one way,
repaired by the sanitizer build of sheetmend-cli with a timeout per run. Reports sanitizer
findings, runs over their time, outputs that do not open, and cells whose values differ from the
original's (read by openpyxl; a cell that is missing is lost, not wrong).

    BUILD_TYPE=Asan ./scripts/build.sh
    /usr/bin/python3 bench/hostile/campaign.py [--cli build-asan/bin/sheetmend-cli] [--seeds 50] [--timeout 120] [--jobs 3]

Producers: openpyxl, LibreOffice (the openpyxl workbook converted by soffice headless) and a
hand-written package (zipfile, shared strings and inline strings, stored and deflated parts).
Damages, each with its own seeded place: cut (the file ends between 30% and 97% of its length),
a zeroed aligned 4 KiB sector, 16 inverted bytes, one flipped bit. Not a test: run by hand; the
same seeds give the same damaged files. Findings are kept in WORK/findings/.
"""
import argparse
import collections
import concurrent.futures
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DAMAGES = ["cut", "sector4k", "inv16", "bitflip"]
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer")


# ---------------------------------------------------------------- originals

def openpyxl_book(path, rows):
    import openpyxl
    book = openpyxl.Workbook()
    sales = book.active
    sales.title = "Sales"
    sales.append(["id", "region", "amount", "ratio", "note"])
    rng = random.Random(7)
    for r in range(rows):
        sales.append([r + 1, rng.choice(["north", "south", "east", "west"]), rng.randint(0, 10 ** 6),
                      round(rng.random(), 6), "note %d & more <%d>" % (r, r % 17)])
    detail = book.create_sheet("Detail")
    for r in range(rows // 3):
        detail.append(["row %d" % r, r * 3, -r, r / 7.0])
    book.save(path)


def libreoffice_book(source, work):
    profile = tempfile.mkdtemp(prefix="lo-profile-", dir=work)
    outdir = os.path.join(work, "lo-out")
    os.makedirs(outdir, exist_ok=True)
    # Through ODS and back, so the package is LibreOffice's own writing, not a copy of openpyxl's.
    stem = os.path.splitext(os.path.basename(source))[0]
    ods = os.path.join(outdir, stem + ".ods")
    for target, src in (("ods", source), ("xlsx", ods)):
        subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                        "--convert-to", target, "--outdir", outdir, src], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    shutil.rmtree(profile, ignore_errors=True)
    produced = os.path.join(outdir, stem + ".xlsx")
    return produced if os.path.exists(produced) else None


def handwritten_book(path, rows):
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    strings = ["item %d" % i for i in range(64)]
    cells = []
    for r in range(1, rows + 1):
        cells.append('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" t="s"><v>%d</v></c>'
                     '<c r="C%d" t="inlineStr"><is><t>inline %d</t></is></c><c r="D%d"><v>%s</v></c></row>'
                     % (r, r, r * 1000 + 1, r, (r - 1) % len(strings), r, r, r, repr(r / 8)))
    parts = [
        ("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
         '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
         '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
         '</Types>', zipfile.ZIP_STORED),
        ("_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">'
         '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (pkg, rel),
         zipfile.ZIP_DEFLATED),
        ("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="%s" xmlns:r="%s">'
         '<sheets><sheet name="Hand" sheetId="1" r:id="rId1"/></sheets><definedNames/></workbook>' % (main, rel),
         zipfile.ZIP_DEFLATED),
        ("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">'
         '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
         '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>' % (pkg, rel, rel),
         zipfile.ZIP_DEFLATED),
        ("xl/worksheets/sheet1.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="%s">'
         '<sheetData>%s</sheetData></worksheet>' % (main, "".join(cells)), zipfile.ZIP_DEFLATED),
        ("xl/sharedStrings.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
         % (main, rows, len(strings), "".join("<si><t>%s</t></si>" % s for s in strings)), zipfile.ZIP_STORED),
    ]
    with zipfile.ZipFile(path, "w") as z:
        for name, text, method in parts:
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), text, compress_type=method)


def cells_of(path):
    """{(sheet index, sheet name): {coordinate: value}} as openpyxl reads it; None when it does not open."""
    import openpyxl
    try:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        out = {}
        for index, sheet in enumerate(book.worksheets):
            values = {}
            for row in sheet.iter_rows():
                for cell in row:
                    if getattr(cell, "value", None) is not None:
                        values[cell.coordinate] = cell.value
            out[(index, sheet.title)] = values
        book.close()
        return out
    except Exception:
        return None


# ---------------------------------------------------------------- damage and runs

def damage(data, kind, rng):
    data = bytearray(data)
    n = len(data)
    if kind == "cut":
        return bytes(data[: rng.randint(n * 30 // 100, n * 97 // 100)])
    if kind == "sector4k":
        start = rng.randrange(0, max(1, n // 4096)) * 4096
        data[start:start + 4096] = bytes(len(data[start:start + 4096]))
    elif kind == "inv16":
        start = rng.randrange(0, n - 16)
        for i in range(start, start + 16):
            data[i] ^= 0xFF
    elif kind == "bitflip":
        at = rng.randrange(0, n)
        data[at] ^= 1 << rng.randrange(8)
    return bytes(data)


def compare(original, repaired):
    """(wrong cells, kept cells): a repaired cell that the original lacks or holds otherwise is wrong."""
    by_name = {name: values for (_, name), values in original.items()}
    by_index = {index: values for (index, _), values in original.items()}
    wrong = kept = 0
    for (index, name), values in repaired.items():
        source = by_name.get(name, by_index.get(index, {}))
        for coordinate, value in values.items():
            if coordinate in source and source[coordinate] == value:
                kept += 1
            else:
                wrong += 1
    return wrong, kept


def one_run(job):
    cli, work, producer, source, kind, seed, timeout, originals = job
    rng = random.Random("%s-%s-%d" % (producer, kind, seed))
    folder = os.path.join(work, "runs", "%s-%s-%d" % (producer, kind, seed))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    damaged = os.path.join(folder, "book.xlsx")
    with open(source, "rb") as f:
        data = damage(f.read(), kind, rng)
    with open(damaged, "wb") as f:
        f.write(data)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1",
               TMPDIR=folder)
    result = {"producer": producer, "damage": kind, "seed": seed}
    try:
        done = subprocess.run([cli, "repair", damaged, "--out-dir", folder, "--json", "--jobs", "1"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        result["outcome"] = "timeout"
        keep(work, folder, result)
        return result
    stderr = done.stderr.decode("utf-8", "replace")
    if any(mark in stderr for mark in SANITIZER_MARKS):
        result["outcome"] = "sanitizer"
        result["report"] = stderr[-4000:]
        keep(work, folder, result)
        return result
    repaired = os.path.join(folder, "book_repaired.xlsx")
    if done.returncode != 0 or not os.path.exists(repaired):
        result["outcome"] = "refused" if done.returncode == 1 else "exit %d" % done.returncode
        result["report"] = stderr[-500:]
        if done.returncode != 1:
            keep(work, folder, result)
        shutil.rmtree(folder, ignore_errors=True)
        return result
    cells = cells_of(repaired)
    if cells is None:
        result["outcome"] = "does not open"
        keep(work, folder, result)
        return result
    wrong, kept = compare(originals[producer], cells)
    result.update(outcome="repaired", wrong=wrong, kept=kept)
    if wrong:
        keep(work, folder, result)
    shutil.rmtree(folder, ignore_errors=True)
    return result


def keep(work, folder, result):
    target = os.path.join(work, "findings", os.path.basename(folder))
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(folder, target, ignore=shutil.ignore_patterns("sheetmend-*", ".sheetmend-*"))
    with open(os.path.join(target, "result.json"), "w") as f:
        json.dump(result, f, indent=1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build-asan", "bin", "sheetmend-cli"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build-asan", "campaign"))
    parser.add_argument("--seeds", type=int, default=50)
    parser.add_argument("--rows", type=int, default=400)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.exit("no %s: build it first (BUILD_TYPE=Asan ./scripts/build.sh)" % args.cli)
    work = os.path.abspath(args.work)
    shutil.rmtree(os.path.join(work, "runs"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "findings"), ignore_errors=True)
    os.makedirs(os.path.join(work, "findings"))
    sources = {}
    os.makedirs(os.path.join(work, "originals"), exist_ok=True)
    sources["openpyxl"] = os.path.join(work, "originals", "openpyxl.xlsx")
    openpyxl_book(sources["openpyxl"], args.rows)
    produced = libreoffice_book(sources["openpyxl"], work)
    if produced:
        sources["libreoffice"] = os.path.join(work, "originals", "libreoffice.xlsx")
        shutil.copy(produced, sources["libreoffice"])
    else:
        print("LibreOffice could not convert: its workbooks are left out", file=sys.stderr)
    sources["handwritten"] = os.path.join(work, "originals", "handwritten.xlsx")
    handwritten_book(sources["handwritten"], args.rows)
    originals = {producer: cells_of(path) for producer, path in sources.items()}

    jobs = [(args.cli, work, producer, source, kind, seed, args.timeout, originals)
            for seed in range(args.seeds) for producer, source in sources.items() for kind in DAMAGES]
    results = []
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        for result in pool.map(one_run, jobs):
            results.append(result)
    shutil.rmtree(os.path.join(work, "runs"), ignore_errors=True)

    print("originals: " + ", ".join("%s %d bytes, %d cells" % (p, os.path.getsize(s), sum(len(v) for v in originals[p].values()))
                                    for p, s in sources.items()))
    print("%-12s %-9s %5s %9s %8s %9s %8s %10s %11s %10s" % ("producer", "damage", "runs", "repaired", "refused", "sanitizer",
                                                             "timeout", "not-opened", "wrong-runs", "wrong-cells"))
    table = collections.defaultdict(collections.Counter)
    for r in results:
        row = table[(r["producer"], r["damage"])]
        row["runs"] += 1
        outcome = r["outcome"]
        row[{"repaired": "repaired", "refused": "refused", "sanitizer": "sanitizer", "timeout": "timeout",
             "does not open": "not-opened"}.get(outcome, "other")] += 1
        if r.get("wrong"):
            row["wrong-runs"] += 1
            row["wrong-cells"] += r["wrong"]
    total = collections.Counter()
    for (producer, kind), row in sorted(table.items()):
        total.update(row)
        print("%-12s %-9s %5d %9d %8d %9d %8d %10d %11d %10d" % (producer, kind, row["runs"], row["repaired"], row["refused"],
                                                                 row["sanitizer"], row["timeout"], row["not-opened"],
                                                                 row["wrong-runs"], row["wrong-cells"]))
    print("%-12s %-9s %5d %9d %8d %9d %8d %10d %11d %10d" % ("all", "", total["runs"], total["repaired"], total["refused"],
                                                             total["sanitizer"], total["timeout"], total["not-opened"],
                                                             total["wrong-runs"], total["wrong-cells"]))
    if total["other"]:
        print("other outcomes (exit codes other than 0 and 1): %d" % total["other"])
    print("findings kept in %s" % os.path.join(work, "findings"))


if __name__ == "__main__":
    main()
