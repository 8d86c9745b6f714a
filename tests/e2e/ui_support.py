"""Shared steps of the user-interface tests: a private user environment per program, the message
box seen from the test's side, and damaged workbooks built on the spot."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver_client as wd  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"   # Debian's, with python3-openpyxl
PRODUCT = "Quillmoor Excel Restorix"
ATTRIBUTE_XATTR = "user.sheetmend.attributes"
HIDDEN = 2

CELLS = [["Item", "Count"], ["bolts", 12], ["nuts", 30], ["washers", 7.5]]


def private_environment(test):
    """Gives the next programs their own HOME, data and runtime folders (removed after the test)."""
    root = tempfile.mkdtemp(prefix="sheetmend-ui-")
    test.addCleanup(subprocess.run, ["rm", "-rf", root])
    folders = {name: os.path.join(root, name) for name in ("home", "data", "runtime", "work")}
    for path in folders.values():
        os.makedirs(path, mode=0o700)
    os.makedirs(os.path.join(folders["home"], "Documents"))
    saved = {key: os.environ.get(key) for key in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR")}

    def restore():
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
    test.addCleanup(restore)
    os.environ.update(HOME=folders["home"], XDG_DATA_HOME=folders["data"], XDG_RUNTIME_DIR=folders["runtime"])
    folders["product"] = os.path.join(folders["data"], PRODUCT)
    return folders


class App:
    """The program under one WebKitWebDriver session, seen through its main window."""

    def __init__(self, test, args=("--automation",), env=None):
        self.s = wd.Session(args=args, env=env)
        test.addCleanup(self.s.close)
        self.main = self.s.window_handle()
        wd.wait_until(lambda: self.s.execute("return document.readyState") == "complete", 30, "the main document")

    def wait_ready(self):
        """Waits until start-up has named the data folder (it has passed the instance probe then)."""
        return wd.wait_until(lambda: self.s.execute("return typeof initDir === 'string' && initDir"), 30,
                             "start-up to set the data folder")

    def js(self, script, *args):
        self.s.switch_to(self.main)
        return self.s.execute(script, *args)

    def click(self, element_id):
        self.js("document.getElementById(arguments[0]).click()", element_id)

    def click_to_close(self, element_id):
        """Clicks an element that closes the window: the click happens after the script has
        answered, so the answer cannot get lost with the window."""
        self.js("const e = document.getElementById(arguments[0]); setTimeout(() => e.click(), 50)", element_id)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       "return getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0", element_id)

    def other_windows(self):
        return [h for h in self.s.window_handles() if h != self.main]

    def message_box(self, timeout=30):
        """Switches to the open message box; answers its caption, text and buttons (ids and labels)."""
        handle = wd.wait_until(lambda: self.other_windows(), timeout, "a message box")[0]
        self.s.switch_to(handle)
        wd.wait_until(lambda: self.s.execute("return document.readyState === 'complete' &&"
                                             " !!document.querySelector('.tips-text') && document.body.dataset.fitted === 'true'"),
                      20, "the message box to show its content")
        return self.s.execute("""return {
            caption: document.getElementById('caption').textContent,
            title: document.title,
            text: document.querySelector('.tips-text').textContent,
            buttons: [...document.querySelectorAll('#button-bar button')].map((b) => [b.id, b.textContent, b.value])}""")

    def answer(self, button_id):
        """Clicks a button (or the header's close button) of the open message box."""
        self.s.switch_to(wd.wait_until(lambda: self.other_windows(), 20, "a message box")[0])
        self.s.execute("document.getElementById(arguments[0]).click()", button_id)
        self.s.switch_to(self.main)
        wd.wait_until(lambda: not self.other_windows(), 20, "the message box to close")

    def screenshot(self, name):
        try:
            # Two frames after the last layout change, so the picture shows the window settled
            # where start-up moved it rather than halfway through that move.
            self.s.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))")
            self.s.screenshot(name)
        except Exception as error:  # a picture is a record, not a check
            print("screenshot %s not taken: %r" % (name, error), file=sys.stderr)


def write_workbook(path, cells):
    """Writes a workbook whose one sheet, "Stock", holds `cells`."""
    script = ("import openpyxl, sys, json\n"
              "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Stock'\n"
              "for row in json.loads(sys.argv[2]): ws.append(row)\n"
              "wb.save(sys.argv[1])\n")
    import json
    subprocess.run([SYSTEM_PYTHON, "-c", script, path, json.dumps(cells)], check=True, timeout=60)


def write_damaged_workbook(path):
    """Writes a workbook with CELLS, then cuts it off at its central directory."""
    write_workbook(path, CELLS)
    with open(path, "rb") as f:
        data = f.read()
    cut = data.find(b"PK\x01\x02")
    assert cut > 0, "the workbook has no central directory to cut"
    with open(path, "wb") as f:
        f.write(data[:cut])


def rewrite_entries(path, keep=lambda name: True, last=None):
    """Rewrites the package at `path` with the entries `keep` accepts, `last` moved to the end;
    answers where each entry's data starts and how long it is."""
    import zipfile
    with zipfile.ZipFile(path) as z:
        entries = [(i.filename, z.read(i)) for i in z.infolist() if keep(i.filename)]
    entries.sort(key=lambda e: e[0] == last)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    with zipfile.ZipFile(path) as z:
        return {i.filename: (i.header_offset + 30 + len(i.filename.encode()) + len(i.extra), i.compress_size)
                for i in z.infolist()}


def write_bookkeeping_only_package(path):
    """A workbook of which only [Content_Types].xml and _rels/.rels are left: nothing to recover."""
    write_workbook(path, CELLS)
    rewrite_entries(path, keep=lambda name: name in ("[Content_Types].xml", "_rels/.rels"))


def write_cut_sheet_workbook(path, rows):
    """A workbook of `rows` rows in sheet "Stock" whose sheet, stored last, is cut off halfway
    through its data: every other part is whole."""
    write_workbook(path, [["Item", "Count"]] + [["part %d" % i, i] for i in range(1, rows)])
    sheet = "xl/worksheets/sheet1.xml"
    extents = rewrite_entries(path, last=sheet)
    start, length = extents[sheet]
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:start + length // 2])


def read_cells(path):
    script = ("import openpyxl, sys, json\n"
              "ws = openpyxl.load_workbook(sys.argv[1])['Stock']\n"
              "print(json.dumps([[c.value for c in row] for row in ws.iter_rows()]))\n")
    import json
    done = subprocess.run([SYSTEM_PYTHON, "-c", script, path], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("openpyxl could not read %s: %s" % (path, done.stderr[-2000:]))
    return json.loads(done.stdout)


def row_count(path, sheet="Stock"):
    done = subprocess.run([SYSTEM_PYTHON, "-c", "import openpyxl, sys\n"
                           "print(openpyxl.load_workbook(sys.argv[1])[sys.argv[2]].max_row)\n", path, sheet],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("openpyxl could not read %s: %s" % (path, done.stderr[-2000:]))
    return int(done.stdout)


def attribute_word(path):
    """The stored attribute word of a file, or None where the file system keeps no such word."""
    try:
        return int(os.getxattr(path, ATTRIBUTE_XATTR).decode().strip() or "0")
    except OSError:
        return None


def xattrs_supported(folder):
    probe = os.path.join(folder, ".xattr-probe")
    open(probe, "w").close()
    try:
        os.setxattr(probe, "user.sheetmend.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


# "Repair_" + the time text (digits, "_" for everything else) + the chosen file's extension piece.
REPAIRED_NAME = re.compile(r"^Repair_[0-9_]*[0-9][0-9_]*\.xlsx$")


def own_display():
    """Re-runs the calling script on an X display of its own: a test that moves the real pointer
    must not share the display with the tests running beside it."""
    if os.environ.get("SHEETMEND_OWN_DISPLAY"):
        return
    env = dict(os.environ, SHEETMEND_OWN_DISPLAY="1", SHEETMEND_UNDER_XVFB="1")
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv
    os.execvpe("xvfb-run", command, env)


def main():
    wd.ensure_display()
    unittest.main(verbosity=2)
