"""A second start of the program: given a file, it hands the file to the window that runs (which
shows it in Path) and ends without a window of its own; --help and --version print and end."""
import os
import subprocess
import unittest

import ui_support as ui
from ui_support import wd


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.folders = ui.private_environment(self)

    def start_again(self, *args, timeout=60):
        """Starts the program as a file manager would: no automation, the same user session."""
        return subprocess.run([os.environ["SHEETMEND_BIN"]] + list(args), env=wd.quiet_environment(),
                              capture_output=True, text=True, timeout=timeout)

    def test_second_start_with_a_file_fills_the_running_windows_path(self):
        app = ui.App(self)
        app.wait_ready()
        first = os.path.join(self.folders["work"], "Übersicht März.xlsx")
        ui.write_damaged_workbook(first)
        done = self.start_again(first)
        self.assertEqual((done.returncode, done.stdout, done.stderr.strip()), (0, "", ""))
        wd.wait_until(lambda: app.js("return PathFieldValue()") == first, 20, "the handed file in Path")
        self.assertEqual(app.other_windows(), [], "neither a message nor a window of the second start")
        app.screenshot("ui_handover.png")

        # A relative name is taken from the second start's working folder, as on its own.
        done = subprocess.run([os.environ["SHEETMEND_BIN"], "sub/../other.docx"], cwd=self.folders["work"],
                              env=wd.quiet_environment(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0)
        wd.wait_until(lambda: app.js("return PathFieldValue()") == os.path.join(self.folders["work"], "other.docx"),
                      20, "the relative file in Path")

        # The handed file is repaired like a chosen one.
        app.js("SetPathField(arguments[0])", first)
        app.click("tabs_one")
        box = app.message_box(timeout=120)
        self.assertEqual(box["text"], "The file is restored!")
        app.answer("ok")

    def test_a_file_handed_over_during_a_run_waits_for_the_first_stage(self):
        app = ui.App(self)
        app.wait_ready()
        app.js("ShowTabsButton_two(); _state = true")
        self.addCleanup(app.js, "_state = false")
        self.assertEqual(self.start_again("/tmp/while-running.xlsx").returncode, 0)
        app.s.execute_async("setTimeout(done, 500)")
        self.assertEqual(app.js("return PathFieldValue()"), "Please select Excel file")
        app.js("_state = false; ShowTabsButton_one()")
        self.assertEqual(app.js("return PathFieldValue()"), "/tmp/while-running.xlsx")

    def test_help_and_version_print_and_end(self):
        # No display and no window needed: nothing but text.
        env = dict(wd.quiet_environment(), DISPLAY="", WAYLAND_DISPLAY="")
        for option, expected in (("--help", "Usage: sheetmend [FILE]"), ("--version", "sheetmend (Quillmoor Excel Restorix) 3.0.2.2")):
            with self.subTest(option):
                done = subprocess.run([os.environ["SHEETMEND_BIN"], option], env=env, capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertTrue(done.stdout.startswith(expected), done.stdout)


if __name__ == "__main__":
    ui.main()
