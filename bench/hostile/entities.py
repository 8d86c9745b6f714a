"""Entity bombs: a small openpyxl workbook with ten levels of nested entities (10^10 copies in
all) declared in one part and used in an attribute of its root element, the part's CRC-32
intact, one input per part. Each is repaired by sheetmend-cli; the table gives seconds and peak
RSS beside the same workbook intact, and what the repair said of the part.

    /usr/bin/python3 bench/hostile/entities.py [--cli build/bin/sheetmend-cli]

Not a test: run by hand.
"""
import argparse
import io
import os
import re
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# openpyxl writes no shared strings table for this workbook; the unit test covers that part.
PARTS = ["[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
         "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml"]


def bomb(xml):
    dtd = '<!DOCTYPE r [<!ENTITY lol0 "lol">' + "".join(
        '<!ENTITY lol%d "%s">' % (level, ("&lol%d;" % (level - 1)) * 10) for level in range(1, 10)) + "]>"
    start = xml.index("?>") + 2 if xml.startswith("<?xml") else 0
    root = xml.index("<", start)
    name_end = re.compile(r"[\s/>]").search(xml, root + 1).start()
    return xml[:root] + dtd + xml[root:name_end] + ' lolz="&lol9;"' + xml[name_end:]


def workbook():
    import openpyxl
    book = openpyxl.Workbook()
    book.active.append(["a", 1, 2.5])
    second = book.create_sheet("Second")
    for r in range(50):
        second.append(["text %d" % r, r])
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


def with_part(data, part):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            text = source.read(info.filename)
            if info.filename == part:
                text = bomb(text.decode("utf-8")).encode("utf-8")
            target.writestr(info.filename, text)
    return out.getvalue()


def measure(cli, path, folder):
    done = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M", cli, "repair", path, "--out-dir", folder, "--force"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    stderr = done.stderr.decode("utf-8", "replace")
    seconds, rss = re.search(r"TIME ([\d.]+) (\d+)", stderr).groups()
    said = " ".join(done.stdout.decode("utf-8", "replace").split(".xlsx: ", 1)[-1].split())[:100]
    return float(seconds), int(rss) // 1024, done.returncode, said


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "bin", "sheetmend-cli"))
    args = parser.parse_args()
    intact = workbook()
    with tempfile.TemporaryDirectory(prefix="entity-bench-") as work:
        print("%-28s %8s %8s %8s %4s  %s" % ("part with the bomb", "bytes", "seconds", "RSS MiB", "exit", "output"))
        os.makedirs(os.path.join(work, "out"))
        present = zipfile.ZipFile(io.BytesIO(intact)).namelist()
        for part in [None] + [p for p in PARTS if p in present]:
            data = intact if part is None else with_part(intact, part)
            path = os.path.join(work, "book.xlsx")
            with open(path, "wb") as f:
                f.write(data)
            seconds, rss, code, said = measure(args.cli, path, os.path.join(work, "out"))
            print("%-28s %8d %8.2f %8d %4d  %s" % (part or "(intact)", len(data), seconds, rss, code, said))


if __name__ == "__main__":
    sys.exit(main())
