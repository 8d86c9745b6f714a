"""The Windows packages under wine: the portable zip holds the program and the licence notices; the
installer installs silently (/S) into a chosen folder with its Start-menu entry, "Open with"
entries and uninstall entry, the installed programs answer (the command line its version, the
window its runtime check), and the silent uninstall takes all of it away again."""
import os
import subprocess
import tempfile
import time
import unittest
import zipfile

INSTALLER = os.environ["SHEETMEND_WINDOWS_INSTALLER"]
ZIP = os.environ["SHEETMEND_WINDOWS_ZIP"]
PROBE = os.environ["SHEETMEND_MESSAGE_BOX_PROBE"]
VERSION = os.environ["SHEETMEND_VERSION"]
WINE = os.environ.get("SHEETMEND_WINE") or "wine64"
PREFIX = os.environ["WINEPREFIX"]
WIN64 = "win64" in os.path.basename(ZIP)
FILES = ["sheetmend.exe", "sheetmend-engine.dll", "sheetmend-cli.exe", "libcratekit.dll", "LICENSE.txt",
         "THIRD-PARTY-NOTICES.txt"]
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\sheetmend"
OPEN_WITH = r"HKLM\Software\Classes\{}\OpenWithList\sheetmend.exe"


def wine(*args, env=None):
    return subprocess.run([WINE, *args], capture_output=True, env=env)


def registry_has(key):
    view = ["/reg:64"] if WIN64 else []
    return wine("reg", "query", key, *view).returncode == 0


def start_menu_entry():
    return os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                        "Quillmoor Excel Restorix.lnk")


class PackagesTest(unittest.TestCase):
    def test_zip_holds_the_program_and_the_notices(self):
        with zipfile.ZipFile(ZIP) as z:
            names = {n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/")}
            self.assertEqual(names, set(FILES))
            top = os.path.basename(ZIP)[:-len(".zip")]
            notices = z.read(f"{top}/THIRD-PARTY-NOTICES.txt").decode("utf-8")
        for library in ("libzip", "zlib", "libdeflate", "TinyXML-2", "libxml2", "nlohmann/json", "mingw-w64",
                        "GCC Runtime Library Exception"):
            self.assertIn(library, notices)

    def test_silent_install_and_uninstall(self):
        folder_name = f"sheetmend-install-{os.getpid()}"
        folder = os.path.join(PREFIX, "drive_c", folder_name)
        self.assertFalse(os.path.exists(folder))
        # /D must come last and unquoted.
        installed = wine(INSTALLER, "/S", f"/D=C:\\{folder_name}")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        for name in FILES + ["uninstall.exe"]:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        self.assertTrue(os.path.isfile(start_menu_entry()))
        self.assertTrue(registry_has(UNINSTALL_KEY))
        for extension in (".xlsx", ".docx", ".pptx"):
            self.assertTrue(registry_has(OPEN_WITH.format(extension)), extension)

        cli = wine(os.path.join(folder, "sheetmend-cli.exe"), "--version")
        self.assertEqual(cli.returncode, 0, cli.stderr)
        self.assertIn(VERSION, cli.stdout.decode("utf-8", "replace"))
        # The installed window finds its engine and, with no runtime here, says what it needs.
        env = dict(os.environ)
        env.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
        probe = wine(PROBE, os.path.join(folder, "sheetmend.exe"), env=env).stdout.decode("utf-8", "replace")
        self.assertIn("needs the Microsoft Edge WebView2 Runtime", probe)
        self.assertNotIn("exit: 0\n", probe)

        uninstalled = wine(os.path.join(folder, "uninstall.exe"), "/S")
        self.assertEqual(uninstalled.returncode, 0, uninstalled.stderr)
        # The uninstaller goes on from a copy of itself after the first one returns: wait for its end.
        while os.path.exists(folder):
            time.sleep(0.2)
        self.assertFalse(os.path.exists(start_menu_entry()))
        self.assertFalse(registry_has(UNINSTALL_KEY))
        for extension in (".xlsx", ".docx", ".pptx"):
            self.assertFalse(registry_has(OPEN_WITH.format(extension)), extension)
        self.assertFalse(registry_has(r"HKLM\Software\Classes\Applications\sheetmend.exe"))


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if result.wasSuccessful():
        print("installer_under_wine: PASS")
    raise SystemExit(0 if result.wasSuccessful() else 1)
