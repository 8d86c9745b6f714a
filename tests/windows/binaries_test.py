"""What the Windows build ships: libcratekit.dll exports the five functions of cratekit.h and
nothing else, the window's engine exports its one table, and none of them, sheetmend-cli.exe or
sheetmend.exe needs a DLL that Windows does not have (the WebView2 runtime is found at run time)."""
import os
import re
import subprocess
import unittest

OBJDUMP = os.environ["SHEETMEND_OBJDUMP"]
DLL = os.environ["SHEETMEND_CRATEKIT_DLL"]
CLI = os.environ["SHEETMEND_WINDOWS_CLI"]
PROGRAM = os.environ.get("SHEETMEND_WINDOWS_PROGRAM")
ENGINE = os.environ.get("SHEETMEND_WINDOWS_ENGINE")
SYSTEM = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "version.dll", "user32.dll", "ws2_32.dll",
          "bcrypt.dll", "ole32.dll", "shlwapi.dll"}


def headers(path):
    return subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout


class Binaries(unittest.TestCase):
    def test_dll_exports_exactly_the_interface(self):
        text = headers(DLL)
        table = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        names = sorted(re.findall(r"\]\s+(\S+)", table))
        self.assertEqual(names, ["crate_last_findings", "crate_record_entry", "crate_set_run_control", "decompress", "icompress"])

    @unittest.skipUnless(ENGINE, "no window in this build")
    def test_engine_exports_its_table(self):
        table = headers(ENGINE).split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(re.findall(r"\]\s+(\S+)", table), ["EngineAPI"])

    def test_only_system_libraries_are_needed(self):
        binaries = [(DLL, set()), (CLI, {"libcratekit.dll"})]
        if PROGRAM and ENGINE:
            # The program binds its engine at run time: neither names the other (the repair library it does).
            binaries += [(PROGRAM, {"libcratekit.dll"}), (ENGINE, set())]
        for path, own in binaries:
            with self.subTest(os.path.basename(path)):
                imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers(path))}
                self.assertLessEqual(imports, SYSTEM | own)


if __name__ == "__main__":
    unittest.main()
