"""Checks of the salvage bench's own judging: the counters of wrong content and the column of
parts made schema-invalid, which must skip cleanly where it cannot judge.

    /usr/bin/python3 bench/salvage/test_judging.py   (SHEETMEND_PART_JUDGE names build/bin/part_judge)
"""
import os
import stat
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import salvage_bench as bench  # noqa: E402

JUDGE = os.environ.get("SHEETMEND_PART_JUDGE", os.path.join(bench.HERE, "..", "..", "build", "bin", "part_judge"))
SHEET = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>%s</sheetData></worksheet>')


def package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in parts.items():
            z.writestr(name, content)


class WrongContent(unittest.TestCase):
    ORIGINAL = {"Sales": {(0, 0): "id", (1, 0): "1", (1, 1): "north", (2, 0): "2", (2, 1): "south"},
                "Costs": {(0, 0): "code", (1, 0): "K1"}}

    def test_cells_at_their_place(self):
        cases = [
            ("the same workbook", self.ORIGINAL, (7, 0)),
            ("a cell shifted one row down", {"Sales": {(0, 0): "id", (1, 0): "1", (2, 1): "north"}, "Costs": self.ORIGINAL["Costs"]}, (4, 1)),
            ("a cell in a row that never existed", {"Sales": {**self.ORIGINAL["Sales"], (511, 0): "2"}}, (5, 1)),
            ("one sheet's rows under another's name", {"Sales": self.ORIGINAL["Costs"]}, (0, 2)),
            ("a neutral name holds its own sheet's rows", {"Recovered sheet 2": self.ORIGINAL["Costs"]}, (2, 0)),
            ("a neutral name holds garbage", {"Recovered sheet 2": {(0, 0): "x"}}, (0, 1)),
        ]
        for label, got, expected in cases:
            with self.subTest(label):
                self.assertEqual(bench.best_overlap(self.ORIGINAL, got), expected)

    def test_lines_in_order(self):
        original = ["one", "two", "three", "four"]
        cases = [
            ("all back", original, (4, 0)),
            ("a line cut short", ["one", "tw", "three", "four"], (3, 1)),
            ("a line out of order", ["one", "three", "two", "four"], (4, 1)),
            ("garbage and a repeated line", ["one", "S/>", "one", "two"], (2, 2)),
        ]
        for label, got, expected in cases:
            with self.subTest(label):
                self.assertEqual(bench.line_overlap(original, got), expected)


class SchemaColumn(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="salvage-judging-")
        corpus, out = os.path.join(self.work, "corpus"), os.path.join(self.work, "out")
        os.makedirs(corpus)
        os.makedirs(out)
        row = '<row r="1"><c r="A1"><v>1</v></c></row>'
        package(os.path.join(corpus, "book.xlsx"), {"xl/worksheets/sheet1.xml": SHEET % row, "xl/worksheets/sheet2.xml": "<broken"})
        # The repair: sheet1 loses its row wrapper (made invalid); sheet2 was invalid before.
        package(os.path.join(out, "book__cut.xlsx"), {"xl/worksheets/sheet1.xml": SHEET % '<c r="A1"><v>1</v></c>',
                                                      "xl/worksheets/sheet2.xml": "<still broken"})
        self.args = (corpus, out, [("book.xlsx", "cut", "book__cut.xlsx")], os.path.join(self.work, "scratch"))

    def test_skipped_without_a_judge(self):
        self.assertIsNone(bench.judge_outputs(os.path.join(self.work, "no-such-judge"), *self.args))

    def test_skipped_when_the_judge_finds_no_schemas(self):
        fake = os.path.join(self.work, "judge.sh")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'schemas not found' >&2\nexit 3\n")
        os.chmod(fake, stat.S_IRWXU)
        self.assertIsNone(bench.judge_outputs(fake, *self.args))
        self.assertEqual(bench.count_invalid([{"invalid": None}, {"invalid": 0}]), "-")

    def test_counts_only_parts_that_validated_before(self):
        if not os.path.exists(JUDGE):
            self.skipTest("part_judge not built")
        made = bench.judge_outputs(JUDGE, *self.args)
        if made is None:
            self.skipTest("schemas not found")
        self.assertEqual([p for p, _ in made["book__cut.xlsx"]], ["xl/worksheets/sheet1.xml"])


if __name__ == "__main__":
    unittest.main()
