"""The Debian package built from this build: every promised file where Debian expects it and
nothing else, Depends worked out from the binaries, the version the programs report, a desktop
entry and AppStream data that validate, manual pages that render, and no lintian error."""
import configparser
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("SHEETMEND_BUILD_DIR", "")
PKGLIBDIR = "usr/" + os.environ.get("SHEETMEND_PKGLIBDIR", "lib/sheetmend")
MIME_TYPES = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
}
METAINFO = "usr/share/metainfo/com.quillmoor.sheetmend.metainfo.xml"
PROMISED = {
    "usr/bin/sheetmend", "usr/bin/sheetmend-cli",
    PKGLIBDIR + "/sheetmend", PKGLIBDIR + "/libsheetmend-engine.so", PKGLIBDIR + "/libcratekit.so",
    "usr/share/applications/sheetmend.desktop",
    "usr/share/icons/hicolor/48x48/apps/sheetmend.png",
    "usr/share/icons/hicolor/128x128/apps/sheetmend.png",
    "usr/share/icons/hicolor/scalable/apps/sheetmend.svg",
    METAINFO,
    "usr/share/man/man1/sheetmend.1.gz", "usr/share/man/man1/sheetmend-cli.1.gz",
    "usr/share/doc/sheetmend/copyright", "usr/share/doc/sheetmend/changelog.gz",
    "usr/share/doc/sheetmend/README.md", "usr/share/doc/sheetmend/help.html",
}


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, text=True, timeout=300, **options)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        config = os.path.join(BUILD, "CPackConfig.cmake")
        if not os.path.exists(config) or not shutil.which("cpack") or not shutil.which("dpkg-deb"):
            raise unittest.SkipTest("no CPack configuration or no cpack/dpkg-deb")
        cls.work = tempfile.mkdtemp(prefix="sheetmend-package-")
        # Packed here, not into the build folder, so that a package made by scripts/package.sh stays.
        done = run("cpack", "-G", "DEB", "--config", config, "-B", cls.work)
        if done.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("cpack failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])
        debs = [name for name in os.listdir(cls.work) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.work, debs[0])
        cls.root = os.path.join(cls.work, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=120)
        # Everything the package holds, as paths below its root (folders included).
        cls.entries = set()
        for folder, dirs, files in os.walk(cls.root):
            for name in dirs + files:
                cls.entries.add(os.path.relpath(os.path.join(folder, name), cls.root))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_holds_every_promised_file_under_usr_and_nothing_more(self):
        files = {e for e in self.entries if not os.path.isdir(os.path.join(self.root, e))
                 or os.path.islink(os.path.join(self.root, e))}
        self.assertEqual(sorted(PROMISED - files), [], "promised files missing")
        self.assertEqual(sorted(files - PROMISED), [], "files nobody promised")
        self.assertEqual([e for e in self.entries if not e.startswith("usr")], [])
        self.assertEqual([e for e in self.entries if e.startswith("usr/local")], [])
        # The command on the PATH is the program in its private folder, beside its engine.
        link = os.path.join(self.root, "usr/bin/sheetmend")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(self.root, PKGLIBDIR, "sheetmend")))

    def test_window_engine_finds_the_installed_help_page(self):
        # The engine looks for the help page by a path relative to its own folder, fixed at build
        # time: from the packaged engine that path must reach the packaged page.
        with open(os.path.join(self.root, PKGLIBDIR, "libsheetmend-engine.so"), "rb") as f:
            data = f.read()
        import re
        relative = [m.decode() for m in re.findall(rb"(?:\.\./)+[\w./-]*share/doc/sheetmend", data)]
        self.assertTrue(relative, "no path to the documents in the engine")
        page = os.path.normpath(os.path.join(self.root, PKGLIBDIR, relative[0], "help.html"))
        self.assertTrue(os.path.isfile(page), page)
        with open(page, encoding="utf-8") as f:
            self.assertIn('id="repair"', f.read())

    def test_name_version_and_computed_depends(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        version = self.field("Version")
        self.assertEqual(os.path.basename(self.deb), "sheetmend_%s_%s.deb" % (version, arch))
        self.assertEqual((self.field("Package"), self.field("Architecture")), ("sheetmend", arch))
        # The unpacked command finds its private library through its run path and reports the
        # version the package carries.
        reported = run(os.path.join(self.root, "usr/bin/sheetmend-cli"), "--version")
        self.assertEqual(reported.returncode, 0, reported.stderr)
        self.assertEqual(reported.stdout.split()[-1], version)
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        # From the window's engine, from libcratekit and from the repair code: the private
        # libraries' needs are counted too.
        for library in ("libc6", "libwebkit2gtk-4.1-0", "libzip4", "libtinyxml2-9", "libxml2", "zlib1g"):
            self.assertIn(library, depends)

    def test_desktop_entry_opens_office_files_and_validates(self):
        entry_path = os.path.join(self.root, "usr/share/applications/sheetmend.desktop")
        done = run("desktop-file-validate", entry_path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry_path, encoding="utf-8")
        entry = parser["Desktop Entry"]
        self.assertEqual(set(filter(None, entry["MimeType"].split(";"))), MIME_TYPES)
        # "Open with" hands the file over as one local path.
        self.assertEqual(entry["Exec"], "sheetmend %f")

    def test_metainfo_validates_and_names_what_it_opens(self):
        path = os.path.join(self.root, METAINFO)
        done = run("appstreamcli", "validate", "--no-net", path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(set(re.findall(r"<mediatype>([^<]+)</mediatype>", text)), MIME_TYPES)
        self.assertIn("<launchable type=\"desktop-id\">sheetmend.desktop</launchable>", text)

    def test_manual_pages_render_without_warnings(self):
        expected = {
            "sheetmend": ["SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "--automation",
                          "Quillmoor Excel Restorix/"],
            "sheetmend-cli": ["SYNOPSIS", "OPTIONS", "EXIT STATUS", "JSON REPORT", "FILES", "EXAMPLES",
                              "--out-dir", "entries_damaged", "crc_mismatch", "bad_method", "not_written", "bookkeeping_rewritten"],
        }
        environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="0")
        for name, words in expected.items():
            with self.subTest(page=name):
                page = os.path.join(self.root, "usr/share/man/man1", name + ".1.gz")
                # No hyphenation, so that names such as not_written stay whole in the text searched.
                done = run("man", "--warnings", "--nh", "-E", "UTF-8", "-l", page, env=environment)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr.strip(), "", "groff warnings")
                text = re.sub(r".\x08", "", done.stdout)
                self.assertTrue(text.startswith(name + "(1)"), text[:200])
                text = " ".join(text.split())  # a phrase may be broken across lines
                for word in words:
                    self.assertIn(word, text)

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        done = run("lintian", "--no-cfg", self.deb)
        errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
