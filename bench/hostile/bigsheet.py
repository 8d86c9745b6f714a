"""A large workbook damaged inside its sheet: is the repair as quick as for the same file cut short?

Writes 100,000-row workbooks from three producers (openpyxl; LibreOffice headless converting a
CSV; ExcelJS through node when `npm install` was run in bench/salvage, otherwise skipped), then
damages each inside its sheet's compressed data the way bench/salvage does (a zeroed aligned
4 KiB sector, 16 inverted bytes, one flipped bit) and repairs every case with sheetmend-cli, side
by side in one run with the same workbook cut in half and the intact one. Prints, per case,
seconds and peak RSS (GNU time) and their ratios to the half-cut file, plus the cells the repaired
workbook holds as openpyxl reads them and a digest of them (to compare two builds' outputs).

    /usr/bin/python3 bench/hostile/bigsheet.py [--cli build/bin/sheetmend-cli] [--work DIR]
        [--rows 100000] [--rounds 1] [--keep DIR] [--producers openpyxl,libreoffice,exceljs]
        [--baseline OTHER_CLI]

With --baseline, every case is repaired by both programs in turn (the same load on both), and
the table has a row per program: a change's before and after from one run.

Inputs are written once into the work folder (default bench/results/bigsheet) and reused.
Not a test: run by hand.
"""
import argparse
import csv
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "salvage"))
import salvage_bench  # noqa: E402  (its damage functions: the same places and kinds)

SEED = 20261218
DAMAGES = ["sector4k_1", "inv16_1", "bitflip_1"]


def row_values(rng, r):
    return [r + 1, "%s-%d" % (rng.choice(["north", "south", "east", "west"]), rng.randrange(400)), rng.randrange(1000000),
            round(rng.random(), 6), "note %d" % rng.randrange(100000) if r % 3 == 0 else None, rng.randrange(10 ** 9) / 100]


HEADER = ["id", "region", "value", "ratio", "comment", "amount"]


def write_openpyxl(path, rows):
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet.append(HEADER)
    rng = random.Random(SEED)
    for r in range(rows):
        sheet.append(row_values(rng, r))
    book.save(path)


def write_libreoffice(path, rows, work):
    source = os.path.join(work, "libreoffice.csv")
    rng = random.Random(SEED + 1)
    with open(source, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(HEADER)
        for r in range(rows):
            writer.writerow(["" if v is None else v for v in row_values(rng, r)])
    profile = tempfile.mkdtemp(prefix="lo-profile-", dir=os.path.abspath(work))
    try:
        subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                        "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", work, source],
                       check=True, timeout=900, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
        os.remove(source)
    os.replace(os.path.join(work, "libreoffice.xlsx"), path)


EXCELJS = r"""
const ExcelJS = require('exceljs');
const [out, rowsText, seedText] = process.argv.slice(1);
let state = Number(seedText) >>> 0;
const next = () => { state = (state * 1664525 + 1013904223) >>> 0; return state / 4294967296; };
(async () => {
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet('Data');
  sheet.addRow(%s);
  const regions = ['north', 'south', 'east', 'west'];
  for (let r = 0; r < Number(rowsText); ++r) {
    sheet.addRow([r + 1, regions[Math.floor(next() * 4)] + '-' + Math.floor(next() * 400), Math.floor(next() * 1000000),
                  Math.round(next() * 1e6) / 1e6, r %% 3 === 0 ? 'note ' + Math.floor(next() * 100000) : null,
                  Math.floor(next() * 1e9) / 100]);
  }
  await book.xlsx.writeFile(out);
})().catch((e) => { console.error(e); process.exit(1); });
"""


def write_exceljs(path, rows):
    modules = os.path.join(ROOT, "bench", "salvage", "node_modules")
    if not os.path.isdir(os.path.join(modules, "exceljs")):
        return False
    script = EXCELJS % ("[" + ", ".join("'%s'" % h for h in HEADER) + "]")
    subprocess.run(["node", "-e", script, path, str(rows), str(SEED % 100000)], check=True, timeout=900,
                   env=dict(os.environ, NODE_PATH=modules))
    return True


def inputs(work, rows, producers):
    """(producer, case, path) for every case, the intact and half-cut ones first."""
    out = []
    for producer in producers:
        intact = os.path.join(work, "%s-%d.xlsx" % (producer, rows))
        if not os.path.exists(intact):
            if producer == "openpyxl":
                write_openpyxl(intact, rows)
            elif producer == "libreoffice":
                write_libreoffice(intact, rows, work)
            elif not write_exceljs(intact, rows):
                print("exceljs: skipped (run `npm install` in bench/salvage)", file=sys.stderr)
                continue
        data = open(intact, "rb").read()
        cases = [("intact", data), ("cut_half", data[:len(data) // 2])]
        for kind in DAMAGES:
            damaged, _ = salvage_bench.corrupt(data, kind, random.Random("%s/%s" % (SEED, kind)))
            cases.append((kind.rsplit("_", 1)[0], damaged))
        for case, content in cases:
            path = os.path.join(work, "%s-%d-%s.xlsx" % (producer, rows, case))
            if not os.path.exists(path) or open(path, "rb").read() != content:
                with open(path, "wb") as f:
                    f.write(content)
            out.append((producer, case, path))
    return out


def repair(cli, path, outdir):
    """(seconds, peak RSS in MiB, exit code, output path, CPU seconds) of one repair."""
    os.makedirs(outdir, exist_ok=True)
    # GNU time measures the peak: a child forked from this process would count this process's
    # pages in its own high-water mark.
    report = os.path.join(outdir, ".rss")
    start = time.monotonic()
    code = subprocess.run(["/usr/bin/time", "-q", "-o", report, "-f", "%U %S %M", cli, "repair", "--force", "--out-dir", outdir, path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    seconds = time.monotonic() - start
    with open(report) as f:
        user, system, kib = f.read().split()[-3:]
    stem = os.path.splitext(os.path.basename(path))[0]
    # CPU seconds (user and system, every thread) beside the wall clock: on a loaded machine
    # the wall clock says more about the neighbours than about the repair.
    return seconds, int(kib) / 1024.0, code, os.path.join(outdir, stem + "_repaired.xlsx"), float(user) + float(system)


def cells(path):
    """(count, digest) of every cell value openpyxl reads, by sheet and place; none when it can't."""
    import openpyxl
    digest = hashlib.sha256()
    count = 0
    try:
        book = openpyxl.load_workbook(path, read_only=True)
        for sheet in book.worksheets:
            for row in sheet.iter_rows():
                for cell in row:
                    if cell.value is None or not hasattr(cell, "coordinate"):
                        continue
                    digest.update(("%s!%s=%r\n" % (sheet.title, cell.coordinate, cell.value)).encode())
                    count += 1
        book.close()
    except Exception:
        return None
    return count, digest.hexdigest()[:12]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "bin", "sheetmend-cli"))
    parser.add_argument("--work", default=os.path.join(ROOT, "bench", "results", "bigsheet"))
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keep", help="keep the repaired workbooks in this folder")
    parser.add_argument("--producers", default="openpyxl,libreoffice,exceljs")
    parser.add_argument("--baseline", help="another build's sheetmend-cli, measured beside --cli")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    cases = inputs(args.work, args.rows, args.producers.split(","))
    outdir = args.keep or tempfile.mkdtemp(prefix="bigsheet-out-", dir=args.work)
    builds = [("baseline", args.baseline), ("cli", args.cli)] if args.baseline else [("cli", args.cli)]
    measured = {}
    # Rounds interleave the cases (and the builds), so that load on the machine falls on all
    # of them alike.
    for _ in range(args.rounds):
        for producer, case, path in cases:
            for build, cli in builds:
                out = os.path.join(outdir, build)
                measured.setdefault((build, producer, case), []).append(repair(cli, path, out))
    print("| build | producer | case | size MB | s | CPU s | peak RSS MiB | s / cut_half | CPU / cut_half | s / intact | RSS / cut_half | exit | cells | digest |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for producer, case, path in cases:
        for build, _ in builds:
            runs = measured[(build, producer, case)]
            seconds = sorted(r[0] for r in runs)[len(runs) // 2]
            rss = max(r[1] for r in runs)
            half = sorted(r[0] for r in measured[(build, producer, "cut_half")])[len(runs) // 2]
            whole = sorted(r[0] for r in measured[(build, producer, "intact")])[len(runs) // 2]
            half_rss = max(r[1] for r in measured[(build, producer, "cut_half")])
            cpu = sorted(r[4] for r in runs)[len(runs) // 2]
            half_cpu = sorted(r[4] for r in measured[(build, producer, "cut_half")])[len(runs) // 2]
            got = cells(runs[-1][3]) if runs[-1][2] == 0 else None
            print("| %s | %s | %s | %.2f | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f | %d | %s | %s |" % (
                build, producer, case, os.path.getsize(path) / 1e6, seconds, cpu, rss, seconds / half, cpu / half_cpu, seconds / whole,
                rss / half_rss,
                runs[-1][2], got[0] if got else "unreadable", got[1] if got else "-"))
    if not args.keep:
        shutil.rmtree(outdir, ignore_errors=True)


if __name__ == "__main__":
    main()
