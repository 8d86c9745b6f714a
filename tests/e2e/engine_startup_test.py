"""Start-up failures: without its engine library, or with a library lacking the export, the program
ends with exit code -1 (255) at once and opens no window; without a display it cannot make its
window and ends with a non-zero code instead of waiting for a window that never comes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver_client as wd  # noqa: E402


class StartupFailures(unittest.TestCase):
    def run_alone(self, library_source):
        binary = os.environ["SHEETMEND_BIN"]
        folder = tempfile.mkdtemp(prefix="sheetmend-noengine-")
        try:
            shutil.copy2(binary, os.path.join(folder, "sheetmend"))
            # The program also needs the repair library; only the engine is taken away.
            for name in os.listdir(os.path.dirname(binary)):
                if name.startswith("libcratekit"):
                    shutil.copy2(os.path.join(os.path.dirname(binary), name), folder)
            if library_source:
                shutil.copy2(library_source, os.path.join(folder, "libsheetmend-engine.so"))
            env = wd.quiet_environment()
            env["LD_LIBRARY_PATH"] = folder
            return subprocess.run([os.path.join(folder, "sheetmend")], env=env, timeout=30,
                                  capture_output=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_exit_code_minus_one(self):
        binary_folder = os.path.dirname(os.environ["SHEETMEND_BIN"])
        without_export = next((os.path.join(binary_folder, n) for n in sorted(os.listdir(binary_folder))
                               if n.startswith("libcratekit") and n.endswith(".so")), None)
        cases = [("library missing", None), ("export missing", without_export)]
        for what, library in cases:
            with self.subTest(what):
                if what == "export missing" and not library:
                    self.skipTest("no other shared library to stand in")
                result = self.run_alone(library)
                self.assertEqual(result.returncode, 255, result.stderr.decode(errors="replace"))
                self.assertEqual(result.stdout, b"")

    def test_without_display_the_program_ends_non_zero(self):
        env = wd.quiet_environment()
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        result = subprocess.run([os.environ["SHEETMEND_BIN"]], env=env, timeout=30, capture_output=True)
        self.assertNotIn(result.returncode, (0, 255))


if __name__ == "__main__":
    unittest.main(verbosity=2)
