"""sheetmend-cli.exe under wine on damaged and intact workbooks, given by backslash paths with
non-ASCII names; what it writes is checked here on the Linux side: opened by openpyxl and
compared, entry by entry, with what the Linux build writes for the same input."""
import io
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

WINDOWS_CLI = os.environ["SHEETMEND_WINDOWS_CLI"]
LINUX_CLI = os.environ["SHEETMEND_LINUX_CLI"]
WINE = os.environ.get("SHEETMEND_WINE") or "wine64"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '{overrides}</Types>')
SHEET_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{}</Relationships>')
REL = '<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/{}" Target="{}"/>'


def workbook(sheets, rows):
    """A workbook of `sheets` sheets of `rows` rows each, plus binary media whose bytes a text-mode
    write would change (CR LF, Ctrl-Z, NUL)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        overrides = "".join(f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="{SHEET_TYPE}"/>'
                            for i in range(1, sheets + 1))
        z.writestr("[Content_Types].xml", CONTENT_TYPES.format(overrides=overrides))
        z.writestr("_rels/.rels", RELS.format(REL.format(1, "officeDocument/2006/relationships/officeDocument",
                                                         "xl/workbook.xml")))
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook '
                   'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                   + "".join(f'<sheet name="Лист{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, sheets + 1))
                   + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", RELS.format("".join(
            REL.format(i, "officeDocument/2006/relationships/worksheet", f"worksheets/sheet{i}.xml")
            for i in range(1, sheets + 1))))
        for i in range(1, sheets + 1):
            data = "".join(f'<row r="{r}"><c r="A{r}"><v>{r * i}</v></c><c r="B{r}" t="inlineStr"><is><t>строка {r}'
                           f'</t></is></c></row>' for r in range(1, rows + 1))
            z.writestr(f"xl/worksheets/sheet{i}.xml",
                       '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet '
                       'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
                       + data + "</sheetData></worksheet>")
        z.writestr("xl/media/image1.png", bytes(range(256)) * 40 + b"\r\n\x1a\x00\r\r\n", zipfile.ZIP_STORED)
    return out.getvalue()


def entries(path):
    with zipfile.ZipFile(path) as z:
        return {info.filename: z.read(info) for info in z.infolist()}


def windows_path(path):
    # wine's Z: drive is the host's root folder
    return "Z:" + path.replace("/", "\\")


class CliUnderWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sheetmend-wine-")
        self.folder = os.path.join(self.dir, "Отчёты 2024 – 表")
        os.makedirs(self.folder)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_windows(self, *args):
        return subprocess.run([WINE, WINDOWS_CLI, *args], capture_output=True, text=True, timeout=300,
                              env=dict(os.environ, WINEDEBUG="-all"))

    def linux_output(self, source):
        out = os.path.join(self.dir, "linux-" + os.path.basename(source))
        result = subprocess.run([LINUX_CLI, "repair", source, "-o", out, "--force"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return entries(out)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_damaged_workbook_by_backslash_path_matches_the_linux_build(self):
        whole = workbook(3, 3000)
        for label, data in [("cut", whole[: len(whole) * 2 // 3]), ("intact", whole)]:
            with self.subTest(label):
                source = self.write(f"Книга {label}.xlsx", data)
                output = os.path.join(self.folder, f"Книга {label}_repaired.xlsx")
                result = self.run_windows("repair", windows_path(source))  # output beside the input by default
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.isfile(output), result.stderr)
                got = entries(output)
                self.assertEqual(got, self.linux_output(source))
                if label == "intact":
                    with zipfile.ZipFile(io.BytesIO(whole)) as z:
                        self.assertEqual(set(got), set(z.namelist()))
                        self.assertEqual(got["xl/media/image1.png"], z.read("xl/media/image1.png"))
                import openpyxl
                book = openpyxl.load_workbook(output)
                self.assertEqual(book.sheetnames[0], "Лист1")
                self.assertEqual(book["Лист1"]["A2"].value, 2)

    def test_force_replaces_an_existing_output_and_only_then(self):
        whole = workbook(1, 500)
        source = self.write("вход.xlsx", whole[: len(whole) * 3 // 4])
        target = self.write("выход.xlsx", b"older content")
        refused = self.run_windows("repair", windows_path(source), "-o", windows_path(target))
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("--force", refused.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"older content")
        forced = self.run_windows("repair", windows_path(source), "-o", windows_path(target), "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertEqual(entries(target), self.linux_output(source))
        # the input itself is never an output, by any spelling of its path
        again = self.run_windows("repair", windows_path(source), "-o",
                                 windows_path(self.folder) + "\\.\\вход.xlsx", "--force")
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("is an input", again.stderr)
        self.assertEqual(os.listdir(self.folder).count("вход.xlsx"), 1)

    def test_json_report_and_version(self):
        source = self.write("x.xlsx", workbook(1, 50))
        version = self.run_windows("--version")
        self.assertEqual(version.returncode, 0)
        self.assertIn("3.0.2.2", version.stdout)
        report = self.run_windows("repair", windows_path(source), "--json", "--force")
        self.assertEqual(report.returncode, 0, report.stderr)
        import json
        parsed = json.loads(report.stdout)
        self.assertTrue(parsed)


if __name__ == "__main__":
    unittest.main()
