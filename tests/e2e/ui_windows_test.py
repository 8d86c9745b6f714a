"""The message box's buttons, answers and place, the progress row's layout, the About window and
the menu, closing with its clean-up, and the second instance, each on the real program."""
import os
import time
import unittest

import ui_support as ui
from ui_support import wd

RUN_STATE = "The program is already running"
PRO_STOP = "Are you sure you want to stop the saving process? "


class MessageBoxAndAbout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One program serves every case here; none of them changes what the next one sees.
        cls.cleanups = unittest.TestCase("run")
        cls.folders = ui.private_environment(cls.cleanups)
        cls.app = ui.App(cls.cleanups)
        cls.app.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.cleanups.doCleanups()

    def setUp(self):
        self.assertEqual(self.app.other_windows(), [], "a window of an earlier case is still open")

    def ask(self, flags):
        """Opens a box with `flags` from the main document; its answer lands in a global."""
        self.app.js("globalThis.__answer = 'pending';"
                    "GetMessageBox('Question ' + arguments[0], arguments[0]).then("
                    "(r) => { globalThis.__answer = r === undefined ? 'undefined' : r; })", flags)
        return self.app.message_box()

    def answer_of_box(self):
        return wd.wait_until(lambda: self.app.js("return globalThis.__answer !== 'pending' && [globalThis.__answer]"),
                             20, "the box's answer")[0]

    def test_buttons_come_in_fixed_order_and_answer_their_flag(self):
        cases = [  # flags, buttons left to right, button to press, answer
            (4 + 8, [["no", "No", "8"], ["yes", "Yes", "4"]], "yes", 4),
            (4 + 8, [["no", "No", "8"], ["yes", "Yes", "4"]], "no", 8),
            (1 + 2, [["cancel", "Cancel", "2"], ["ok", "OK", "1"]], "cancel", 2),
            (1 + 2 + 4 + 8 + 16, [["cancel", "Cancel", "2"], ["no", "No", "8"], ["yes", "Yes", "4"],
                                  ["ok", "OK", "1"]], "ok", 1),
            (1 + 2, [["cancel", "Cancel", "2"], ["ok", "OK", "1"]], "MsgClose", "undefined"),
            (0, [], "MsgClose", "undefined"),
            (16, [], "MsgClose", "undefined"),
        ]
        for flags, buttons, press, answer in cases:
            with self.subTest(flags=flags, press=press):
                box = self.ask(flags)
                self.assertEqual((box["caption"], box["title"], box["text"], box["buttons"]),
                                 ("Tips", "Tips", "Question %d" % flags, buttons))
                if flags == 15 + 16:
                    self.app.screenshot("ui_msgbox_all_buttons.png")
                self.app.answer(press)
                self.assertEqual(self.answer_of_box(), answer)

    def test_box_shows_its_whole_text_and_buttons(self):
        # The box sizes itself to its content: nothing of a long text or of the buttons is cut off.
        text = "The file is in use. Plesea close the file and try again. " * 4
        self.app.js("GetMessageBox(arguments[0], 1 + 2)", text)
        self.app.message_box()
        geometry = wd.wait_until(lambda: self.app.s.execute("""
            const panel = document.getElementById('MsgBox').getBoundingClientRect();
            const ok = document.getElementById('ok').getBoundingClientRect();
            const fits = panel.right <= innerWidth + 1 && panel.bottom <= innerHeight + 1 &&
                         ok.right <= innerWidth && ok.bottom <= innerHeight;
            return fits && {text: document.querySelector('.tips-text').textContent, width: innerWidth};"""),
            20, "the box to fit its content")
        self.assertEqual(geometry["text"], text)
        self.assertGreaterEqual(geometry["width"], 300)
        self.app.answer("ok")

    def test_box_is_centred_on_the_main_window_after_fitting_its_content(self):
        # A short text makes the box narrower than it opens, the stop question and a long text
        # wider: each lands with its centre on the main window's.
        frame = "return [screenX + innerWidth / 2, screenY + innerHeight / 2, innerWidth, innerHeight]"
        main = self.app.js(frame)
        for text in ("Hi", PRO_STOP, "The file is in use. " * 12):
            with self.subTest(text=text):
                self.app.js("GetMessageBox(arguments[0], 1 + 2)", text)
                self.app.message_box()
                try:
                    box = wd.wait_until(lambda: settled(self.app.s, frame), 20, "the box to settle")
                finally:
                    self.app.answer("ok")
                self.assertNotEqual(box[2], 360, "the box kept its opening width")
                self.assertLessEqual(abs(box[0] - main[0]), 1, (main, box))
                self.assertLessEqual(abs(box[1] - main[1]), 1, (main, box))

    def test_percentage_keeps_its_width_so_the_bar_keeps_its_length(self):
        widths = []
        self.app.js("ShowTabsButton_two()")
        try:
            for value in (0, 7, 42.5, 99.5, 100):
                self.app.js("SetProgress(arguments[0])", value)
                widths.append(self.app.js("""const box = (id) => document.getElementById(id).getBoundingClientRect();
                    const value = box('ProVal'), bar = box('Progress');
                    const text = document.createRange();
                    text.selectNodeContents(document.getElementById('ProVal'));
                    return [bar.width, value.width, text.getBoundingClientRect().width <= value.width]"""))
        finally:
            self.app.js("SetProgress(0); ShowTabsButton_one()")
        self.assertEqual({w[0] for w in widths}, {widths[0][0]}, widths)
        self.assertEqual({w[1] for w in widths}, {widths[0][1]}, widths)
        self.assertTrue(all(w[2] for w in widths), widths)

    def test_about_window_shows_five_lines_and_keeps_the_main_window_disabled(self):
        menu = self.app.js("""return {
            entries: [...document.querySelectorAll('#NavMenu > li')].filter((e) => getComputedStyle(e).display !== 'none')
                     .map((e) => e.querySelector('button').textContent),
            language: [...document.querySelectorAll('.hidden button')].map((b) => b.textContent)}""")
        self.assertEqual(menu, {"entries": ["Home", "About", "Help"], "language": ["Language", "Chinse", "English"]})

        copyright = self.app.s.await_script(
            "view.GetAppIofo('\\\\StringFileInfo\\\\%04x%04x\\\\LegalCopyright')")["ok"]
        home = self.app.js("return ConfigUrl.HOME_PAGE_URL")
        self.app.click("NavButton")
        self.app.click("AboutButton")
        handle = wd.wait_until(lambda: self.app.other_windows(), 20, "the About window")[0]
        self.assertTrue(self.app.js("return document.getElementById('Frame').inert"))
        self.app.s.switch_to(handle)
        lines = wd.wait_until(lambda: self.app.s.execute(
            "const p = [...document.querySelectorAll('#AboutPopupError p')];"
            "return p.length === 5 && p.map((e) => e.querySelector('a') ? ['link', e.textContent] : e.textContent)"),
            20, "the About lines")
        self.assertEqual(lines[:2], [ui.PRODUCT, "Version 3.0.2.2"])
        self.assertEqual(lines[2], copyright or lines[2])
        self.assertTrue(lines[2])
        self.assertEqual(lines[3], ["link", home])
        self.assertIn("reproduction", lines[4])
        self.assertEqual(self.app.s.execute("return [innerWidth, innerHeight]"), [400, 303])
        self.app.screenshot("ui_about.png")
        self.app.s.execute("document.getElementById('AboutOk').click()")
        self.app.s.switch_to(self.app.main)
        wd.wait_until(lambda: not self.app.other_windows(), 20, "the About window to close")
        wd.wait_until(lambda: self.app.js("return document.getElementById('Frame').inert === false"), 20,
                      "the main window to be enabled again")


class InstancesAndClosing(unittest.TestCase):
    def test_closing_sweeps_the_windows_packages_and_leaves_the_users_files(self):
        for how in ("close button", "window manager"):
            with self.subTest(how=how):
                folders = ui.private_environment(self)
                app = ui.App(self)
                app.wait_ready()
                os.makedirs(folders["product"])
                # Packages as the window names them, the second from a chosen file a.b.xlsx.
                planted = [os.path.join(folders["product"], name) for name in ("Repair_13_49_24.xlsx", "Repair_9_05_07.b")]
                # The user's own files, plain archived ones as a user writes them; one is named
                # much like a package, one has no archive bit at all.
                own = {name: os.path.join(folders["product"], name)
                       for name in ("budget.xlsx", "Repair_notes.xlsx", "notes.txt", "kept.xlsx")}
                for path in planted + list(own.values()):
                    with open(path, "wb") as f:
                        f.write(b"package" if path in planted else b"mine")
                if ui.xattrs_supported(folders["product"]):
                    os.setxattr(own["kept.xlsx"], ui.ATTRIBUTE_XATTR, b"0")
                    for path in planted:
                        os.setxattr(path, ui.ATTRIBUTE_XATTR, b"34")   # hidden and archived, as saved
                if how == "close button":
                    app.click_to_close("CloseButton")
                else:   # the way a window manager or the engine closes it, bypassing the button
                    app.js("setTimeout(() => view.close(), 50)")
                wd.wait_until(lambda: not program_running(app.s), 30, "the program to end")
                self.assertEqual([p for p in planted if os.path.exists(p)], [], "closing left a package behind")
                self.assertEqual(sorted(os.listdir(folders["product"])), sorted(own))
                for path in own.values():
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), b"mine")

    def test_second_instance_says_so_closes_and_leaves_the_data_folder_alone(self):
        folders = ui.private_environment(self)
        first = ui.App(self)
        first.wait_ready()
        os.makedirs(folders["product"])
        planted = os.path.join(folders["product"], "Repair_10_00_00.xlsx")
        with open(planted, "wb") as f:
            f.write(b"waiting to be saved")

        second = ui.App(self)
        box = second.message_box()
        self.assertEqual((box["caption"], box["text"], box["buttons"]), ("Tips", RUN_STATE, [["ok", "OK", "1"]]))
        second.screenshot("ui_second_instance.png")
        self.assertEqual(second.js("return initDir"), "", "the second instance went on with start-up")
        second.message_box()
        second.s.execute("const ok = document.getElementById('ok'); setTimeout(() => ok.click(), 50)")
        wd.wait_until(lambda: not program_running(second.s), 30, "the second instance to end")
        self.assertTrue(os.path.exists(planted), "the second instance swept the first one's data folder")

        # The first instance still works, and its own closing does sweep the folder.
        self.assertEqual(first.js("return document.getElementById('AppName').textContent"), ui.PRODUCT)
        first.click_to_close("CloseButton")
        wd.wait_until(lambda: not os.path.exists(planted), 30, "the first instance's clean-up on closing")
        wd.wait_until(lambda: not program_running(first.s), 30, "the first instance to end")


def settled(session, script):
    """The script's answer once it held still for a moment (a box may fit itself in more than
    one step), else None."""
    first = session.execute(script)
    time.sleep(0.3)
    return first if session.execute(script) == first else None


def program_running(session):
    """Whether a program started by this session's driver is still alive."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == session.driver.pid and fields[0] != "Z":
            return True
    return False


if __name__ == "__main__":
    ui.main()
