"""The main window's repair workflow on the real program: the path checks, a damaged workbook
restored, saved and read back by openpyxl, the summary under the bar, a package with nothing to
recover, the stop question, and closing with its clean-up."""
import os
import time
import unittest

import ui_support as ui
from ui_support import wd

ERROR_ISFILE = "The file does not exist, please select other files."
EMPRY_PATH = "Please select the file to be restored."
SUCS_RECOVERY = "The file is restored!"
SUCS_SAVE = "The file was saved successfully! Open it now?"
PRO_STOP = "Are you sure you want to stop the saving process? "
ERROR_RECOVERY = "The document is severely damaged beyond repair."
OK_ONLY = [["ok", "OK", "1"]]


class RepairWorkflow(unittest.TestCase):
    def setUp(self):
        self.folders = ui.private_environment(self)
        self.app = ui.App(self)
        self.app.wait_ready()

    def open_file(self, path):
        """Chooses `path` through the Open button, the chooser answered by the automation hook."""
        self.app.js("globalThis.sheetmendAutomation = {nextFile: arguments[0]}", path)
        self.app.click("OpenButton")
        wd.wait_until(lambda: self.app.js("return document.getElementById('FilePath').value") == path, 20,
                      "the chosen path in FilePath")

    def damaged_workbook(self, name="stock.xlsx"):
        path = os.path.join(self.folders["work"], name)
        ui.write_damaged_workbook(path)
        return path

    def summary(self):
        return self.app.js("return document.getElementById('RepairSummary').textContent")

    def stage(self):
        return {"one": self.app.shown("tabs_one_div") and self.app.shown("tabs_one"),
                "two": self.app.shown("tabs_two_div") and self.app.shown("tabs_two")}

    def test_restore_refuses_the_prompt_text_and_an_empty_path(self):
        # The hint is a placeholder, not the field's value, but the workflow takes it as the text.
        self.assertEqual(self.app.js("const f = document.getElementById('FilePath'); return [f.value, f.placeholder]"),
                         ["", "Please select Excel file"])
        self.assertEqual(self.app.js("return document.getElementById('AppName').textContent"), ui.PRODUCT)
        self.assertEqual(self.app.wait_ready(), os.path.join(self.folders["data"], ui.PRODUCT) + "/")
        self.app.screenshot("ui_stage1.png")
        for value, message in (("Please select Excel file", ERROR_ISFILE), ("", EMPRY_PATH),
                               (self.folders["work"], ERROR_ISFILE)):
            with self.subTest(value=value):
                self.app.js("SetPathField(arguments[0])", value)
                self.app.click("tabs_one")
                box = self.app.message_box()
                self.assertEqual((box["caption"], box["text"], box["buttons"]), ("Tips", message, OK_ONLY))
                if message == ERROR_ISFILE and value != "":
                    self.app.screenshot("ui_msgbox_error_isfile.png")
                self.app.answer("ok")
                self.assertEqual(self.stage(), {"one": True, "two": False})
        self.assertFalse(os.path.exists(self.folders["product"]), "a refused Restore must not create the data folder")

    def test_damaged_workbook_is_restored_saved_and_readable(self):
        source = self.damaged_workbook()
        self.open_file(source)
        self.app.click("tabs_one")
        wd.wait_until(lambda: self.stage()["two"], 20, "stage 2")
        self.assertTrue(self.app.js("return document.getElementById('SaveButton').disabled"))
        self.app.screenshot("ui_stage2_running.png")

        box = self.app.message_box(timeout=120)
        self.assertEqual((box["text"], box["buttons"]), (SUCS_RECOVERY, OK_ONLY))
        self.assertEqual(self.app.js("return [document.getElementById('ProVal').textContent,"
                                     " document.getElementById('Progress').value]"), ["100%", 100])
        self.app.answer("ok")
        self.app.screenshot("ui_stage2_restored.png")
        self.assertEqual(self.summary(), "All parts were intact")
        self.assertTrue(self.app.shown("RepairSummary"))
        self.assertFalse(self.app.js("return document.getElementById('SaveButton').disabled"))
        self.assertFalse(self.app.js("return _state"))

        packages = os.listdir(self.folders["product"])
        self.assertEqual(len(packages), 1, packages)
        self.assertRegex(packages[0], ui.REPAIRED_NAME)
        package = os.path.join(self.folders["product"], packages[0])
        self.assertEqual(self.app.js("return E_saveFilePath"), package)
        self.assertEqual(ui.read_cells(package), ui.CELLS)

        # Save twice to different places: the window stays done and the same package is copied.
        for name in ("saved copy.xlsx", "again.xlsx"):
            with self.subTest(target=name):
                target = os.path.join(self.folders["work"], name)
                self.app.js("globalThis.sheetmendAutomation = {nextFile: arguments[0]}", target)
                self.app.click("SaveButton")
                box = self.app.message_box()
                self.assertEqual((box["text"], [b[0] for b in box["buttons"]]), (SUCS_SAVE, ["no", "yes"]))
                self.app.answer("no")
                self.assertEqual(ui.read_cells(target), ui.CELLS)
                if ui.xattrs_supported(self.folders["work"]):
                    self.assertTrue(ui.attribute_word(package) & ui.HIDDEN, "the package waits hidden")
                    self.assertFalse(ui.attribute_word(target) & ui.HIDDEN, "the user's copy is visible")
        self.assertEqual(self.stage(), {"one": False, "two": True})

        # No run under way: Previous goes back without a question.
        self.app.click("tabs_two")
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")
        self.assertEqual(self.app.other_windows(), [])

        # Closing sweeps the unsaved package out of the data folder; the user's copies stay.
        self.app.click_to_close("CloseButton")
        wd.wait_until(lambda: not os.path.exists(package), 30, "the package to be swept on closing")
        self.assertTrue(os.path.exists(os.path.join(self.folders["work"], "again.xlsx")))
        self.assertTrue(os.path.exists(source))

    def test_cut_sheet_is_summed_up_under_the_bar(self):
        source = os.path.join(self.folders["work"], "cut.xlsx")
        ui.write_cut_sheet_workbook(source, rows=3000)
        self.open_file(source)
        self.app.click("tabs_one")
        box = self.app.message_box(timeout=120)
        self.assertEqual(box["text"], SUCS_RECOVERY)
        summary = self.summary()
        self.app.answer("ok")
        self.app.screenshot("ui_stage2_summary.png")
        # In the user's words: the sheet as the workbook names it and how many rows came back,
        # as many as the repaired package holds.
        packages = os.listdir(self.folders["product"])
        self.assertEqual(len(packages), 1, packages)
        rows = ui.row_count(os.path.join(self.folders["product"], packages[0]))
        self.assertTrue(1 < rows < 3000, rows)
        self.assertIn("Stock", summary)
        self.assertRegex(summary, r"\b%d\b" % rows)
        self.assertNotIn("sheet1.xml", summary)
        self.assertNotIn("All parts were intact", summary)
        layout = self.app.js("""const box = (id) => document.getElementById(id).getBoundingClientRect();
            const s = box('RepairSummary'), bar = box('Progress'), save = box('SaveButton');
            return {below_bar: s.top >= bar.bottom, above_save: s.bottom <= save.top,
                    inside: s.right <= innerWidth && save.bottom <= innerHeight}""")
        self.assertEqual(layout, {"below_bar": True, "above_save": True, "inside": True})
        self.assertTrue(self.app.shown("RepairSummary"))

        # The next run starts without the last one's summary.
        self.app.click("tabs_two")
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")
        self.app.js("""Animate = (step) => new Promise((resolve) => {
            const tick = () => { const answer = step(); if (answer === true) setTimeout(tick, 150); else resolve(answer); };
            setTimeout(tick, 150); });""")
        self.app.click("tabs_one")
        wd.wait_until(lambda: self.app.js("return _state"), 20, "the run to start")
        self.assertEqual(self.summary(), "")
        self.assertFalse(self.app.shown("RepairSummary"))

    def test_nothing_recoverable_is_reported_and_leads_back(self):
        source = os.path.join(self.folders["work"], "hollow.xlsx")
        ui.write_bookkeeping_only_package(source)
        self.open_file(source)
        self.app.click("tabs_one")
        box = self.app.message_box(timeout=120)
        self.assertEqual((box["caption"], box["text"], box["buttons"]), ("Tips", ERROR_RECOVERY, OK_ONLY))
        self.app.screenshot("ui_msgbox_error_recovery.png")
        self.app.answer("ok")
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")
        self.assertEqual(self.stage(), {"one": True, "two": False})
        self.assertFalse(self.app.js("return _state"))
        self.assertTrue(self.app.js("return document.getElementById('SaveButton').disabled"))
        self.assertFalse(os.path.exists(self.folders["product"]) and os.listdir(self.folders["product"]),
                         "nothing recoverable must leave no package")
        # The window is usable again: the same file can be tried again and is refused again.
        self.app.click("tabs_one")
        self.assertEqual(self.app.message_box(timeout=120)["text"], ERROR_RECOVERY)
        self.app.answer("MsgClose")
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")

    def test_previous_during_a_run_asks_and_a_stopped_run_stays_quiet(self):
        self.open_file(self.damaged_workbook())
        # A slower pace (the steps themselves unchanged) keeps the run going while the test answers.
        self.app.js("""Animate = (step) => new Promise((resolve) => {
            const tick = () => { const answer = step(); if (answer === true) setTimeout(tick, 150); else resolve(answer); };
            setTimeout(tick, 150); });""")
        self.app.click("tabs_one")
        wd.wait_until(lambda: self.app.js("return _state"), 20, "the run to start")
        self.app.click("tabs_two")
        box = self.app.message_box()
        self.assertEqual((box["text"], box["buttons"]),
                         (PRO_STOP, [["cancel", "Cancel", "2"], ["ok", "OK", "1"]]))
        self.app.answer("cancel")
        self.assertEqual(self.stage(), {"one": False, "two": True})
        self.assertTrue(self.app.js("return _state"), "Cancel must leave the run going")

        self.app.click("tabs_two")
        self.assertEqual(self.app.message_box()["text"], PRO_STOP)
        self.app.answer("ok")
        self.assertEqual(self.stage(), {"one": True, "two": False})
        self.assertFalse(self.app.js("return _state"))
        value = self.app.js("return document.getElementById('Progress').value")
        # Nothing of the stopped run may show up afterwards.
        time.sleep(3)
        self.assertEqual(self.app.other_windows(), [], "a stopped run showed a message")
        self.assertEqual(self.app.js("return document.getElementById('Progress').value"), value)

    def test_file_the_repair_cannot_take_is_reported_in_use_and_leads_back(self):
        # A file the repair cannot take (not a workbook) answers "in use"; OK leads back to stage 1.
        path = os.path.join(self.folders["work"], "notes.txt")
        with open(path, "w") as f:
            f.write("not a package")
        self.open_file(path)
        self.app.click("tabs_one")
        box = self.app.message_box(timeout=60)
        self.assertEqual((box["text"], box["buttons"]),
                         ("The file is in use. Plesea close the file and try again. ", OK_ONLY))
        self.app.answer("MsgClose")   # closing the box counts as OK
        wd.wait_until(lambda: self.stage()["one"], 20, "stage 1")
        self.assertFalse(self.app.js("return _state"))
        self.assertEqual(self.app.other_windows(), [])


if __name__ == "__main__":
    ui.main()
