"""Desktop integration as installed: the launcher entry starts `sheetmend` and names an icon that
the installed icon theme folders really hold, in the sizes their folders claim."""
import configparser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is no PNG"
    return struct.unpack(">II", head[16:24])


class DesktopIntegration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.environ.get("SHEETMEND_BUILD_DIR")
        script = os.path.join(build or "", "res", "desktop", "cmake_install.cmake")
        if not build or not os.path.exists(script):
            raise unittest.SkipTest("no configured build with the desktop install rules")
        cls.prefix = tempfile.mkdtemp(prefix="sheetmend-install-")
        subprocess.run(["cmake", "-DCMAKE_INSTALL_PREFIX=" + cls.prefix, "-P", script],
                       check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_entry_starts_the_program_with_its_icon(self):
        entry_path = os.path.join(self.prefix, "share", "applications", "sheetmend.desktop")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry_path, encoding="utf-8")
        entry = parser["Desktop Entry"]
        self.assertEqual((entry["Type"], entry["Exec"].split()[0], entry["Terminal"]),
                         ("Application", "sheetmend", "false"))
        self.assertEqual(entry["Name"], "Quillmoor Excel Restorix")
        validator = shutil.which("desktop-file-validate")
        if validator:
            done = subprocess.run([validator, entry_path], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        icons = os.path.join(self.prefix, "share", "icons", "hicolor")
        for size in (48, 128):
            with self.subTest(size=size):
                path = os.path.join(icons, "%dx%d" % (size, size), "apps", entry["Icon"] + ".png")
                self.assertEqual(png_size(path), (size, size))
        with open(os.path.join(icons, "scalable", "apps", entry["Icon"] + ".svg"), encoding="utf-8") as f:
            self.assertIn("<svg", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
