"""The UI documents of the Windows program rendered by headless Chromium (the engine family of WebView2),
driven through chromedriver: sheetmend.exe runs under wine against the stand-in runtime in relay mode,
so the pages reach the real Windows engine and the program's native function table (chromium_page.py).
The scenarios are those of the WebKitGTK end-to-end tests: the path checks and their message boxes, a
damaged workbook chosen, restored, summed up and saved, a cut sheet's summary, a package with nothing
to recover, the message box's buttons, the About window over a disabled main window, and closing."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import chromium_page  # noqa: E402
import ui_support as ui  # noqa: E402
from chromium_page import linux_path, windows_path  # noqa: E402
from ui_support import wd  # noqa: E402

PROGRAM = os.environ["SHEETMEND_WINDOWS_PROGRAM"]
FAKE_RUNTIME = os.environ["SHEETMEND_FAKE_RUNTIME"]
WINE = os.environ.get("SHEETMEND_WINE") or "wine64"

ERROR_ISFILE = "The file does not exist, please select other files."
EMPTY_PATH = "Please select the file to be restored."
SUCS_RECOVERY = "The file is restored!"
SUCS_SAVE = "The file was saved successfully! Open it now?"
ERROR_RECOVERY = "The document is severely damaged beyond repair."
OK_ONLY = [["ok", "OK", "1"]]


class ChromiumApp(ui.App):
    """The program's main window in Chromium, with the e2e tests' steps (message boxes, clicks)."""

    def __init__(self, side):
        self.side = side
        self.s = side.session
        self.main = side.main
        wd.wait_until(lambda: self.s.execute("return location.origin === arguments[0] && document.readyState",
                                             chromium_page.ORIGIN) == "complete", 60, "the main document")

    def screenshot(self, name):
        super().screenshot("chromium_" + name)


class PageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sheetmend-chromium-work-")
        cls.side = chromium_page.PageSide(PROGRAM, FAKE_RUNTIME, WINE)
        try:
            cls.app = ChromiumApp(cls.side)
            cls.data = linux_path(cls.app.wait_ready())
        except Exception:
            cls.tearDownClass()  # unittest does not when setting up fails: the program and Chromium go here
            raise
        # The wine prefix is shared with the other window tests: start from an empty data folder.
        shutil.rmtree(cls.data, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls.side.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.started = time.monotonic()
        self.assertEqual(self.app.other_windows(), [], "a window of an earlier case is still open")

    def tearDown(self):
        print("%s: %.1f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started), file=sys.stderr)

    # ---- steps ----
    def open_file(self, path):
        """Chooses `path` through the Open button, the chooser answered by the automation hook."""
        chosen = windows_path(path)
        self.app.js("globalThis.sheetmendAutomation = {nextFile: arguments[0]}", chosen)
        self.app.click("OpenButton")
        wd.wait_until(lambda: self.app.js("return document.getElementById('FilePath').value") == chosen, 20,
                      "the chosen path in FilePath")

    def stage(self):
        return {"one": self.app.shown("tabs_one_div") and self.app.shown("tabs_one"),
                "two": self.app.shown("tabs_two_div") and self.app.shown("tabs_two")}

    def summary(self):
        return self.app.js("return document.getElementById('RepairSummary').textContent")

    def restore(self, path, timeout=120):
        self.open_file(path)
        self.app.click("tabs_one")
        return self.app.message_box(timeout=timeout)

    def back_to_stage_one(self):
        self.app.click("tabs_two")
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")

    def packages(self):
        return sorted(os.listdir(self.data)) if os.path.isdir(self.data) else []

    # ---- the scenarios, in the order a user meets them ----
    def test_1_restore_refuses_the_prompt_text_an_empty_path_and_a_folder(self):
        self.assertEqual(self.app.js("return document.getElementById('AppName').textContent"), ui.PRODUCT)
        self.app.screenshot("stage1.png")
        for value, message in (("Please select Excel file", ERROR_ISFILE), ("", EMPTY_PATH),
                               (windows_path(self.work), ERROR_ISFILE)):
            with self.subTest(value=value):
                self.app.js("SetPathField(arguments[0])", value)
                self.app.click("tabs_one")
                box = self.app.message_box()
                self.assertEqual((box["caption"], box["text"], box["buttons"]), ("Tips", message, OK_ONLY))
                if value == "":
                    self.app.screenshot("msgbox_empty_path.png")
                self.app.answer("ok")
                self.assertEqual(self.stage(), {"one": True, "two": False})
        self.assertEqual(self.packages(), [], "a refused Restore must not leave a package")

    def test_2_damaged_workbook_is_restored_summed_up_and_saved(self):
        source = os.path.join(self.work, "stock.xlsx")
        ui.write_damaged_workbook(source)
        box = self.restore(source)
        self.assertEqual((box["text"], box["buttons"]), (SUCS_RECOVERY, OK_ONLY))
        self.assertEqual(self.app.js("return [document.getElementById('ProVal').textContent,"
                                     " document.getElementById('Progress').value]"), ["100%", 100])
        self.app.answer("ok")
        self.app.screenshot("stage2_restored.png")
        self.assertEqual(self.summary(), "All parts were intact")
        self.assertTrue(self.app.shown("RepairSummary"))
        self.assertFalse(self.app.js("return document.getElementById('SaveButton').disabled"))

        packages = self.packages()
        self.assertEqual(len(packages), 1, packages)
        self.assertRegex(packages[0], ui.REPAIRED_NAME)
        package = os.path.join(self.data, packages[0])
        self.assertEqual(linux_path(self.app.js("return E_saveFilePath")), package)
        self.assertEqual(ui.read_cells(package), ui.CELLS)

        target = os.path.join(self.work, "saved copy.xlsx")
        self.app.js("globalThis.sheetmendAutomation = {nextFile: arguments[0]}", windows_path(target))
        self.app.click("SaveButton")
        box = self.app.message_box()
        self.assertEqual((box["text"], [b[0] for b in box["buttons"]]), (SUCS_SAVE, ["no", "yes"]))
        self.app.screenshot("msgbox_saved.png")
        self.app.answer("no")
        self.assertEqual(ui.read_cells(target), ui.CELLS)
        self.back_to_stage_one()

    def test_3_cut_sheet_is_summed_up_under_the_bar(self):
        source = os.path.join(self.work, "cut.xlsx")
        ui.write_cut_sheet_workbook(source, rows=3000)
        before = set(self.packages())
        box = self.restore(source)
        self.assertEqual(box["text"], SUCS_RECOVERY)
        self.app.answer("ok")
        self.app.screenshot("stage2_summary.png")
        new = sorted(set(self.packages()) - before)
        self.assertEqual(len(new), 1, new)
        rows = ui.row_count(os.path.join(self.data, new[0]))
        self.assertTrue(1 < rows < 3000, rows)
        summary = self.summary()
        self.assertIn("Stock", summary)
        self.assertRegex(summary, r"\b%d\b" % rows)
        self.assertNotIn("All parts were intact", summary)
        layout = self.app.js("""const box = (id) => document.getElementById(id).getBoundingClientRect();
            const s = box('RepairSummary'), bar = box('Progress'), save = box('SaveButton');
            return {below_bar: s.top >= bar.bottom, above_save: s.bottom <= save.top,
                    inside: s.right <= innerWidth && save.bottom <= innerHeight}""")
        self.assertEqual(layout, {"below_bar": True, "above_save": True, "inside": True})
        self.back_to_stage_one()

    def test_4_nothing_recoverable_is_reported_and_leads_back(self):
        source = os.path.join(self.work, "hollow.xlsx")
        ui.write_bookkeeping_only_package(source)
        before = self.packages()
        box = self.restore(source)
        self.assertEqual((box["caption"], box["text"], box["buttons"]), ("Tips", ERROR_RECOVERY, OK_ONLY))
        self.app.answer("MsgClose")   # the box's own close button counts as OK
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")
        self.assertFalse(self.app.js("return _state"))
        self.assertTrue(self.app.js("return document.getElementById('SaveButton').disabled"))
        self.assertEqual(self.packages(), before, "nothing recoverable must leave no package")

    def test_5_message_box_buttons_come_in_fixed_order_and_answer_their_flag(self):
        cases = [  # flags, buttons left to right, button to press, answer
            (4 + 8, [["no", "No", "8"], ["yes", "Yes", "4"]], "yes", 4),
            (1 + 2, [["cancel", "Cancel", "2"], ["ok", "OK", "1"]], "cancel", 2),
            (1 + 2 + 4 + 8 + 16, [["cancel", "Cancel", "2"], ["no", "No", "8"], ["yes", "Yes", "4"],
                                  ["ok", "OK", "1"]], "ok", 1),
            (1 + 2, [["cancel", "Cancel", "2"], ["ok", "OK", "1"]], "MsgClose", "undefined"),
        ]
        for flags, buttons, press, answer in cases:
            with self.subTest(flags=flags, press=press):
                self.app.js("globalThis.__answer = 'pending';"
                            "GetMessageBox('Question ' + arguments[0], arguments[0]).then("
                            "(r) => { globalThis.__answer = r === undefined ? 'undefined' : r; })", flags)
                box = self.app.message_box()
                self.assertEqual((box["caption"], box["title"], box["text"], box["buttons"]),
                                 ("Tips", "Tips", "Question %d" % flags, buttons))
                if flags == 31:
                    self.app.screenshot("msgbox_all_buttons.png")
                    # The box fitted its native window to its content, and Chromium's viewport followed.
                    fits = self.app.s.execute("""const ok = document.getElementById('ok').getBoundingClientRect();
                        return ok.right <= innerWidth && ok.bottom <= innerHeight""")
                    self.assertTrue(fits)
                self.app.answer(press)
                got = wd.wait_until(lambda: self.app.js("return globalThis.__answer !== 'pending' && [globalThis.__answer]"),
                                    20, "the box's answer")[0]
                self.assertEqual(got, answer)

    def test_6_about_window_shows_five_lines_over_an_inert_main_document(self):
        self.app.click("NavButton")
        self.app.click("AboutButton")
        handle = wd.wait_until(lambda: self.app.other_windows(), 20, "the About window")[0]
        self.assertTrue(self.app.js("return document.getElementById('Frame').inert"))
        # A pop-up of the engine: a window of its own, owned by the main window.
        state = self.side.window_state(self.side.view_of(handle))
        self.assertEqual({k: state[k] for k in ("owned", "visible", "popup")}, {"owned": 1, "visible": 1, "popup": 1})
        self.app.s.switch_to(handle)
        lines = wd.wait_until(lambda: self.app.s.execute(
            "const p = [...document.querySelectorAll('#AboutPopupError p')];"
            "return p.length === 5 && p.map((e) => e.querySelector('a') ? ['link', e.textContent] : e.textContent)"),
            20, "the About lines")
        self.assertEqual(lines[:2], [ui.PRODUCT, "Version 3.0.2.2"])
        self.assertTrue(lines[2])  # the copyright line, from the program's version table
        self.assertEqual(lines[3][0], "link")
        self.assertIn("reproduction", lines[4])
        self.assertEqual(self.app.s.execute("return [innerWidth, innerHeight]"), [400, 303])
        self.app.screenshot("about.png")
        self.app.s.execute("document.getElementById('AboutOk').click()")
        self.app.s.switch_to(self.app.main)
        wd.wait_until(lambda: not self.app.other_windows(), 20, "the About window to close")
        wd.wait_until(lambda: self.app.js("return document.getElementById('Frame').inert === false"), 20,
                      "the main document to be enabled again")

    def test_7_screenshot_of_the_native_frame_has_the_size_the_page_asked_for(self):
        # The host's own window under wine on the X display: the frame the web view would fill.
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display for the native window")
        width, height = self.app.js("return [innerWidth, innerHeight]")
        self.assertEqual(self.side.bounds[0], (width, height))
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=30).stdout
        frames = [line.split()[0] for line in tree.splitlines()
                  if '"sheetmend.exe"' in line and " %dx%d+" % (width, height) in line]
        self.assertEqual(len(frames), 1, tree)
        shot = os.path.join(os.environ.get("SHEETMEND_ARTIFACTS") or self.work, "chromium_native_frame.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        subprocess.run(["import", "-window", frames[0], shot], check=True, timeout=60)
        with open(shot, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (width, height))

    def test_9_closing_ends_the_program_and_sweeps_the_unsaved_packages(self):
        self.assertTrue(self.packages(), "the earlier cases left packages to sweep")
        self.assertEqual(self.side.close_main(), 0)
        self.assertEqual(self.packages(), [], "closing left a package behind")
        self.assertTrue(os.path.exists(os.path.join(self.work, "saved copy.xlsx")), "the user's copy went too")


if __name__ == "__main__":
    started = time.monotonic()
    result = unittest.main(verbosity=2, exit=False).result
    print("page_in_chromium: %.1f s" % (time.monotonic() - started), file=sys.stderr)
    if result.wasSuccessful() and result.testsRun:
        print("page_in_chromium: PASS")
    sys.exit(0 if result.wasSuccessful() else 1)
