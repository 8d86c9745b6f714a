"""What assistive technology reads from the real window through AT-SPI: the Path field, the bar,
the menu, message boxes and About by role, name and description; the real Open dialog's list of
file kinds; and that a right-click shows no browser menu. Runs on a session bus of its own."""
import os
import subprocess
import sys
import unittest

if not os.environ.get("SHEETMEND_A11Y_BUS"):
    # The accessibility bus hangs off a session bus; this test brings its own, and lets the program
    # load the accessibility bridge that the other tests keep off.
    bus_env = dict(os.environ, SHEETMEND_A11Y_BUS="1")
    bus_env.pop("NO_AT_BRIDGE", None)
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv, bus_env)

import pyatspi  # noqa: E402

import ui_support as ui  # noqa: E402
from ui_support import wd  # noqa: E402

ui.own_display()  # the right-click is a real one

PROMPT = "Please select Excel file"
ERROR_OCCUPY = "The file is in use. Plesea close the file and try again. "
ALL_KINDS = {"xlsx", "xlsm", "xltx", "xltm", "xlam", "docx", "docm", "dotx", "dotm",
             "pptx", "pptm", "potx", "potm", "ppsx", "ppsm"}


def program_environment(**extra):
    env = wd.quiet_environment()
    env.pop("NO_AT_BRIDGE", None)
    env.update(extra)
    return env


def release_build():
    """Whether the program under test was built with NDEBUG (a release build type)."""
    cache = os.path.join(os.environ.get("SHEETMEND_BUILD_DIR", ""), "CMakeCache.txt")
    with open(cache, encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1].strip() in ("Release", "RelWithDebInfo", "MinSizeRel")
    return False


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop[i] for i in range(desktop.childCount)]
    return [a for a in apps if a is not None and a.name == "sheetmend" and a.childCount][-1]


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node[i]
        except Exception:  # a child that went away while the tree was read
            continue
        yield from walk(child, depth + 1)


def attributes(node):
    return dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def window(title):
    """The top-level accessible of the program's window with `title`, once it is there."""
    def windows():
        app = application()
        return [app[i] for i in range(app.childCount)]
    return wd.wait_until(lambda: [w for w in windows() if w is not None and w.name == title][:1], 30,
                         "the window %r in the accessibility tree" % title)[0]


def find(root, role, name=None, timeout=20):
    return wd.wait_until(lambda: [n for n in walk(root) if n.getRoleName() == role and (name is None or n.name == name)],
                         timeout, "%s %r under %s" % (role, name, root.name))


class AccessibilityTree(unittest.TestCase):
    def setUp(self):
        self.folders = ui.private_environment(self)

    def start(self, **extra):
        app = ui.App(self, env=program_environment(**extra))
        app.wait_ready()
        return app

    def test_path_menu_and_bar_have_their_names_roles_and_values(self):
        app = self.start()
        main = window("Quillmoor Excel Restorix")
        path = find(main, "entry", "Path")[0]
        self.assertEqual(text_of(path), "", "the hint is not the field's value")
        self.assertEqual(attributes(path).get("placeholder-text"), PROMPT)
        self.assertEqual(app.js("return PathFieldValue()"), PROMPT, "the workflow still reads the hint")

        menu_button = [n for n in walk(main) if n.name == "Menu" and attributes(n).get("tag") == "button"][0]
        self.assertEqual(attributes(menu_button).get("haspopup"), "menu")
        app.click("NavButton")
        menu = find(main, "menu")[0]
        self.assertEqual([(n.getRoleName(), n.name) for n in walk(menu) if n is not menu],
                         [("menu item", "Home"), ("menu item", "About"), ("menu item", "Help")])
        app.js("document.body.click()")

        app.js("ShowTabsButton_two(); SetProgress(42)")
        bar = find(main, "progress bar", "Repair progress")[0]
        wd.wait_until(lambda: bar.queryValue().currentValue == 42, 20, "the bar's value")
        self.assertEqual(bar.queryValue().maximumValue, 100)
        # The value is read once, from the bar: neither the percentage beside it nor its visible
        # caption is a second element.
        texts = [t for n in walk(main) for t in (n.name, text_of(n)) if t]
        self.assertFalse([t for t in texts if "42" in t or "Progress Bar" in t], texts)
        app.screenshot("ui_accessibility_stage2.png")
        app.js("ShowTabsButton_one()")

    def test_message_box_and_about_are_dialogs_named_and_described(self):
        app = self.start()
        app.js("GetMessageBox(DEF_TEXT.ERROR_OCCUPY, E_ButtonID.BTN_OK + E_ButtonID.BTN_CANCEL)")
        box = find(window("Tips"), "alert", "Tips")[0]
        self.assertEqual(attributes(box).get("xml-roles"), "alertdialog")
        self.assertEqual(box.description, ERROR_OCCUPY.strip())
        self.assertEqual([n.name for n in walk(box) if n.getRoleName() == "push button"], ["Close", "Cancel", "OK"])
        app.answer("ok")

        app.click("AboutButton")
        about = find(window("About"), "dialog", "About")[0]
        self.assertEqual([n.name for n in walk(about) if n.getRoleName() == "push button"], ["Close", "OK"])

    def test_open_dialog_lists_every_office_kind_workbooks_first(self):
        app = self.start()
        app.js("setTimeout(() => document.getElementById('OpenButton').click(), 0)")
        chooser = window("Open")
        kinds = [n.name for n in walk(find(chooser, "combo box")[0]) if n.getRoleName() == "menu item"]
        self.assertEqual(kinds[0], "Microsoft Excel (*.xlsx)")
        self.assertTrue(kinds[-1].startswith("All Office files"), kinds)
        every = {p.strip(" *.()") for k in kinds[:-1] for p in k[k.index("("):].split(";")}
        self.assertEqual(every, ALL_KINDS)
        self.assertEqual({p.strip(" *.()") for p in kinds[-1][kinds[-1].index("("):].split(";")}, ALL_KINDS)
        find(chooser, "push button", "Cancel")[0].queryAction().doAction(0)
        # A cancelled Open empties Path, as ever.
        wd.wait_until(lambda: app.js("return PathFieldValue()") == "", 20, "Path emptied by the cancelled Open")

    def test_right_click_shows_no_browser_menu(self):
        # A debug build keeps the inspector (and its one entry) without being asked.
        inspector = ["Inspect Element"]
        cases = [({}, [] if release_build() else inspector), ({"SHEETMEND_INSPECTOR": "1"}, inspector)]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                holder = unittest.TestCase("run")
                try:
                    app = ui.App(holder, env=program_environment(**extra))
                    app.wait_ready()
                    app.js("globalThis.__menus = 0; document.addEventListener('contextmenu', () => globalThis.__menus++)")
                    self.right_click(application().get_process_id())
                    wd.wait_until(lambda: app.js("return globalThis.__menus") == 1, 20, "the right-click to arrive")
                    if expected:
                        wd.wait_until(lambda: self.menu_items(), 20, "the inspector's menu")
                    else:
                        app.s.execute_async("setTimeout(done, 1500)")  # time for a menu to show, if one would
                    self.assertEqual(self.menu_items(), expected)
                finally:
                    holder.doCleanups()

    def menu_items(self):
        """Entries of every pop-up menu of the program outside its documents."""
        return [n.name for w in walk(application(), 1) if w.getRoleName() == "window"
                for n in walk(w) if n.getRoleName() == "menu item"]

    def right_click(self, pid):
        """A real right-click into the main window: its X window raised, the pointer on its middle."""
        found = wd.wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--pid", str(pid), "--onlyvisible", "--name", "Quillmoor Excel Restorix"],
            capture_output=True, text=True, timeout=30).stdout.split(), 20, "the main window's X window")
        subprocess.run(["xdotool", "windowraise", found[0]], check=True, timeout=30)
        subprocess.run(["xdotool", "mousemove", "--window", found[0], "340", "200", "click", "3"], check=True, timeout=30)


if __name__ == "__main__":
    ui.main()
