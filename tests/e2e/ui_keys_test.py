"""The window as a desktop program rather than a page: no reload or stepping back, Escape closes
message boxes, About and the help, Ctrl+O opens, F1 shows a help page, the menu follows the arrow
keys, a dropped file fills Path, and the Open and Save dialogs offer every kind of Office file."""
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

import ui_support as ui
from ui_support import wd

ui.own_display()  # the drag is a real one

ESCAPE, CONTROL, F1, F5 = "\ue00c", "\ue009", "\ue031", "\ue035"
ARROW_UP, ARROW_DOWN, ENTER = "\ue013", "\ue015", "\ue007"
ALL_KINDS = ["xlsx", "xlsm", "xltx", "xltm", "xlam", "docx", "docm", "dotx", "dotm",
             "pptx", "pptm", "potx", "potm", "ppsx", "ppsm"]


class WindowKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cleanups = unittest.TestCase("run")
        cls.folders = ui.private_environment(cls.cleanups)
        cls.app = ui.App(cls.cleanups)
        cls.app.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.cleanups.doCleanups()

    def setUp(self):
        self.assertEqual(self.app.other_windows(), [], "a window of an earlier case is still open")
        self.app.js("document.getElementById('NavMenu').classList.remove('open'); ShowTabsButton_one()")

    def new_window(self, before):
        handle = wd.wait_until(lambda: [h for h in self.app.other_windows() if h not in before], 20, "a new window")[0]
        self.app.s.switch_to(handle)
        wd.wait_until(lambda: self.app.s.execute("return document.readyState === 'complete'"), 20, "its document")
        return handle

    def press_in(self, handle, *keys):
        self.app.s.switch_to(handle)
        self.app.s.press_chord(*keys)
        self.app.s.switch_to(self.app.main)

    def test_reload_and_stepping_back_leave_the_page_as_it_is(self):
        path = os.path.join(self.folders["work"], "kept.xlsx")
        self.app.js("SetPathField(arguments[0]); globalThis.__sameDocument = true", path)
        ways = [("F5", lambda: self.app.s.press_chord(F5)),
                ("Ctrl+R", lambda: self.app.s.press_chord(CONTROL, "r")),
                ("location.reload()", lambda: self.app.js("setTimeout(() => location.reload(), 0)")),
                ("history.back()", lambda: self.app.js("history.pushState({}, ''); setTimeout(() => history.go(-2), 0)"))]
        for what, act in ways:
            with self.subTest(what):
                act()
                # A reload would run start-up again: a new document, "already running", Path emptied.
                for _ in range(10):
                    self.assertTrue(self.app.js("return globalThis.__sameDocument === true"), what)
                    self.app.s.execute_async("setTimeout(done, 100)")
                self.assertEqual(self.app.js("return PathFieldValue()"), path)
                self.assertEqual(self.app.other_windows(), [])

    def test_escape_closes_a_message_box_as_its_close_button_does(self):
        for flags in (1, 1 + 2, 4 + 8):
            with self.subTest(flags=flags):
                self.app.js("globalThis.__answer = 'pending'; GetMessageBox('Escape?', arguments[0])"
                            ".then((r) => { globalThis.__answer = r === undefined ? 'undefined' : r; })", flags)
                self.app.message_box()
                self.press_in(self.app.other_windows()[0], ESCAPE)
                wd.wait_until(lambda: not self.app.other_windows(), 20, "the box to close")
                self.assertEqual(wd.wait_until(lambda: self.app.js(
                    "return globalThis.__answer !== 'pending' && [globalThis.__answer]"), 20, "its answer")[0], "undefined")

    def test_escape_closes_about_and_the_main_window_comes_back(self):
        before = self.app.other_windows()
        self.app.click("AboutButton")
        about = self.new_window(before)
        wd.wait_until(lambda: self.app.s.execute("return document.getElementById('AboutPopupError').children.length === 5"),
                      20, "About's lines")
        self.assertTrue(self.app.js("return document.getElementById('Frame').inert"))
        self.press_in(about, ESCAPE)
        wd.wait_until(lambda: not self.app.other_windows(), 20, "About to close")
        wd.wait_until(lambda: self.app.js("return !document.getElementById('Frame').inert"), 20, "the main window back")

    def test_escape_in_the_main_window_closes_nothing_but_the_menu(self):
        self.app.click("NavButton")
        self.app.s.press_chord(ESCAPE)
        self.assertFalse(self.app.js("return document.getElementById('NavMenu').classList.contains('open')"))
        self.app.s.execute_async("setTimeout(done, 300)")
        self.assertIn(self.app.main, self.app.s.window_handles())

    def test_ctrl_o_opens_with_every_office_kind_and_f1_shows_help(self):
        path = os.path.join(self.folders["work"], "by keyboard.docx")
        # The automation hook answers the chooser (the real one's list: the accessibility test).
        self.app.js("globalThis.sheetmendAutomation = {nextFile: arguments[0]}", path)
        self.app.s.press_chord(CONTROL, "o")
        wd.wait_until(lambda: self.app.js("return PathFieldValue()") == path, 20, "Ctrl+O to fill Path")
        filters = self.app.js("return OPEN_FILTER").split("|")
        names, patterns = filters[0::2], filters[1::2]
        self.assertEqual(filters[:2], ["Microsoft Excel (*.xlsx)", "*.xlsx"], "the workbook filter stays first")
        self.assertEqual(sorted(p[2:] for p in patterns[-1].split(";")), sorted(ALL_KINDS))
        self.assertTrue(names[-1].startswith("All Office files"))
        offered = {p[2:] for pair in patterns[:-1] for p in pair.split(";")}
        self.assertEqual(offered, set(ALL_KINDS), "each kind also under its own program")

        # The Save dialog follows the kind of the repaired file (the extension piece first).
        cases = [("docm", "/w/a.docm", "Microsoft Word macro-enabled document (*.docm)|*.docm", "docm"),
                 ("PPSX", "/w/SHOW.PPSX", "Microsoft PowerPoint slide show (*.ppsx)|*.ppsx", "ppsx"),
                 ("b", "/w/a.b.pptx", "Microsoft PowerPoint (*.pptx)|*.pptx", "pptx"),
                 ("xlsx", "/w/book.xlsx", "Microsoft Excel (*.xlsx)|*.xlsx", "xlsx"),
                 ("txt", "/w/notes.txt", "Microsoft Excel (*.xlsx)|*.xlsx", "xlsx")]
        for piece, chosen, save_filter, extension in cases:
            with self.subTest(chosen=chosen):
                self.assertEqual(self.app.js("return SaveFilterFor(arguments[0], arguments[1])", piece, chosen),
                                 {"filter": save_filter, "extension": extension})

        before = self.app.other_windows()
        self.app.s.press_chord(F1)
        help_window = self.new_window(before)
        wd.wait_until(lambda: self.app.s.execute("return location.hash === '#repair' && "
                                                 "document.getElementById('repair').getBoundingClientRect().top < innerHeight"),
                      20, "the help page at its section")
        self.assertIn("Help", self.app.s.execute("return document.title"))
        self.app.s.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))")
        self.app.s.screenshot("ui_help.png")
        self.press_in(help_window, ESCAPE)
        wd.wait_until(lambda: not self.app.other_windows(), 20, "the help to close")

    def test_menu_follows_the_arrow_keys(self):
        self.app.js("document.getElementById('NavButton').focus()")
        focused = lambda: self.app.js("return document.activeElement.id")  # noqa: E731
        expanded = lambda: self.app.js("return document.getElementById('NavButton').getAttribute('aria-expanded')")  # noqa: E731
        self.app.s.press_chord(ARROW_DOWN)
        self.assertEqual((focused(), expanded()), ("HomeButton", "true"))
        # Round and round; the hidden "Language" entry is never reached.
        for key, expected in ((ARROW_DOWN, "AboutButton"), (ARROW_DOWN, "HelpButton"), (ARROW_DOWN, "HomeButton"),
                              (ARROW_UP, "HelpButton"), ("\ue011", "HomeButton"), ("\ue010", "HelpButton")):
            self.app.s.press_chord(key)
            self.assertEqual(focused(), expected)
        self.app.s.press_chord(ESCAPE)
        self.assertEqual((focused(), expanded()), ("NavButton", "false"))
        self.app.s.press_chord(ARROW_UP)
        self.assertEqual(focused(), "HelpButton")
        self.app.screenshot("ui_menu_keyboard.png")
        # Enter on an entry does what a click does: About opens, the menu closes.
        before = self.app.other_windows()
        self.app.s.press_chord(ARROW_UP)
        self.app.s.press_chord(ENTER)
        about = self.new_window(before)
        self.app.s.switch_to(self.app.main)
        self.assertEqual(expanded(), "false")
        self.press_in(about, ESCAPE)
        wd.wait_until(lambda: not self.app.other_windows(), 20, "About to close")

    def drop(self, uri_list):
        """Drops like a file manager's drag: a drop event carrying a text/uri-list."""
        self.app.js("""const data = new DataTransfer();
            data.setData('text/uri-list', arguments[0]);
            const target = document.getElementById('MainContent');
            for (const type of ['dragenter', 'dragover', 'drop'])
              target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));""",
                    uri_list)

    def test_a_dropped_file_fills_path_as_open_does(self):
        path = os.path.join(self.folders["work"], "dropped März.xlsx")
        uri = "file://" + urllib.parse.quote(path)
        self.drop("# from a file manager\r\n" + uri + "\r\nfile:///second.xlsx\r\n")
        wd.wait_until(lambda: self.app.js("return PathFieldValue()") == path, 20, "the dropped file in Path")
        self.assertEqual(self.app.js("return document.getElementById('FilePath').value"), path)
        # What is not a local file changes nothing.
        self.drop("https://example.org/book.xlsx")
        self.app.s.execute_async("setTimeout(done, 300)")
        self.assertEqual(self.app.js("return PathFieldValue()"), path)
        # A finished run gives way to the first stage.
        self.app.js("ShowTabsButton_two()")
        self.drop("file:///tmp/after.xlsx")
        wd.wait_until(lambda: self.app.js("return PathFieldValue()") == "/tmp/after.xlsx", 20, "Path after a run")
        self.assertTrue(self.app.shown("tabs_one_div"))
        # During a run the file waits (the last of several) until the user goes back.
        self.app.js("ShowTabsButton_two(); _state = true")
        self.addCleanup(self.app.js, "_state = false")
        self.drop("file:///tmp/during.xlsx")
        self.drop("file:///tmp/during%20last.xlsx")
        self.app.s.execute_async("setTimeout(done, 300)")
        self.assertEqual(self.app.js("return PathFieldValue()"), "/tmp/after.xlsx")
        self.assertTrue(self.app.shown("tabs_two_div"))
        self.app.js("_state = false; ShowTabsButton_one()")
        self.assertEqual(self.app.js("return PathFieldValue()"), "/tmp/during last.xlsx")
        # While a message box is open the file waits for it to close.
        self.app.js("GetMessageBox('Busy')")
        self.app.message_box()
        self.drop("file:///tmp/behind%20box.xlsx")
        self.app.s.execute_async("setTimeout(done, 500)")
        self.assertEqual(self.app.js("return PathFieldValue()"), "/tmp/during last.xlsx")
        self.app.answer("ok")
        wd.wait_until(lambda: self.app.js("return PathFieldValue()") == "/tmp/behind box.xlsx", 20,
                      "the waiting file after the box closed")

    def test_a_file_dragged_from_another_program_fills_path(self):
        # A real drag between two X clients: WebKit hides a dropped file's place from the page, so
        # this is the engine's part of a drop.
        path = os.path.join(self.folders["work"], "dragged Ärger.docx")
        title = "drag source %d" % os.getpid()
        source = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py"),
                                   title, "file://" + urllib.parse.quote(path)])
        self.addCleanup(lambda: source.poll() is not None or (source.kill(), source.wait()))

        def window_of(*search):
            return wd.wait_until(lambda: self.xdotool("search", "--onlyvisible", *search).split(), 20,
                                 "the X window %s" % (search,))[0]
        source_window = window_of("--name", "^%s$" % title)
        target = window_of("--pid", str(self.program_pid()), "--name", "^Quillmoor Excel Restorix$")
        self.xdotool("windowraise", target)
        self.xdotool("windowraise", source_window)
        self.xdotool("mousemove", "--window", source_window, "60", "60", "mousedown", "1")
        # Through a few places on the way, as a hand would, so both ends see the drag move.
        for x, y in ((70, 70), (90, 80), (200, 150), (340, 200), (345, 205)):
            self.xdotool("mousemove", "--window", target, str(x), str(y))
            time.sleep(0.2)
        self.xdotool("mouseup", "1")
        wd.wait_until(lambda: self.app.js("return PathFieldValue()") == path, 20, "the dragged file in Path")

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=30, check=True).stdout

    def program_pid(self):
        for line in subprocess.run(["ps", "-eo", "pid,args"], capture_output=True, text=True, timeout=30).stdout.splitlines():
            pid, _, command = line.strip().partition(" ")
            if command.startswith(os.environ["SHEETMEND_BIN"]) and self.folders["home"] in self.environ_of(pid):
                return int(pid)
        raise AssertionError("the program's process was not found")

    @staticmethod
    def environ_of(pid):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""


if __name__ == "__main__":
    ui.main()
