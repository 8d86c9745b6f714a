"""A file given on the program's command line ("Open with" from a file manager): the window shows
it in Path as if it had been chosen with Open, changes nothing else, and Restore repairs it."""
import os
import unittest

import ui_support as ui
from ui_support import wd

SUCS_RECOVERY = "The file is restored!"


class StartFile(unittest.TestCase):
    def setUp(self):
        self.folders = ui.private_environment(self)

    def start(self, *files):
        app = ui.App(self, args=("--automation",) + files)
        app.wait_ready()
        return app

    def path_field(self, app):
        return app.js("return document.getElementById('FilePath').value")

    def test_path_is_filled_and_restore_repairs_that_file(self):
        source = os.path.join(self.folders["work"], "Übersicht März 2024.xlsx")
        ui.write_damaged_workbook(source)
        app = self.start(source, os.path.join(self.folders["work"], "second.xlsx"))
        wd.wait_until(lambda: self.path_field(app) == source, 20, "the start file in Path")
        # Nothing else moved: stage 1, no message, no data folder, the file untouched.
        self.assertTrue(app.shown("tabs_one") and not app.shown("tabs_two_div"))
        self.assertEqual(app.other_windows(), [])
        self.assertFalse(os.path.exists(self.folders["product"]))
        app.screenshot("ui_start_file.png")

        app.click("tabs_one")
        box = app.message_box(timeout=120)
        self.assertEqual(box["text"], SUCS_RECOVERY)
        app.answer("ok")
        packages = os.listdir(self.folders["product"])
        self.assertEqual(len(packages), 1, packages)
        self.assertEqual(ui.read_cells(os.path.join(self.folders["product"], packages[0])), ui.CELLS)

    def test_relative_path_is_taken_from_the_working_folder(self):
        # The driver starts the program in this process's working folder.
        previous = os.getcwd()
        os.chdir(self.folders["work"])
        self.addCleanup(os.chdir, previous)
        app = self.start("sub/../missing.xlsx")
        wd.wait_until(lambda: self.path_field(app) != "", 20, "the start file in Path")
        self.assertEqual(self.path_field(app), os.path.join(self.folders["work"], "missing.xlsx"))
        # A file that is not there is refused by Restore exactly as a chosen one would be.
        app.click("tabs_one")
        box = app.message_box()
        self.assertEqual(box["text"], "The file does not exist, please select other files.")
        app.answer("ok")


if __name__ == "__main__":
    ui.main()
