"""sheetmend.exe under wine with a stand-in WebView2 runtime (fake_runtime/): the start sequence the
engine runs against the runtime, every UI document served byte for byte from the program's archive,
script calls through the bridge to the native function table and back, the window roles and
dialogs; and without a usable runtime, the message box and a non-zero exit instead of a window."""
import json
import os
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["SHEETMEND_WINDOWS_PROGRAM"]
FAKE_RUNTIME = os.environ["SHEETMEND_FAKE_RUNTIME"]
PROBE = os.environ["SHEETMEND_MESSAGE_BOX_PROBE"]
UI = os.environ["SHEETMEND_UI_FOLDER"]
WINE = os.environ.get("SHEETMEND_WINE") or "wine64"
ORIGIN = "https://this.sheetmend"
MAIN = ORIGIN + "/app/quillmoor/res_excel/index.html"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def ui_documents():
    for folder, _, files in os.walk(UI):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, UI).replace(os.sep, "/")
            if relative != "CMakeLists.txt" and not name.startswith("."):
                yield relative, path


class Run:
    """One start of the program against the fake runtime, with a plan of page actions."""
    folders = []

    def __init__(self, plan, arguments=(), runtime=True, refuse=False):
        self.folder = tempfile.TemporaryDirectory(prefix="sheetmend-window-")
        Run.folders.append(self.folder)
        self.dump = os.path.join(self.folder.name, "dump")
        os.mkdir(self.dump)
        log = os.path.join(self.folder.name, "log.txt")
        with open(os.path.join(self.folder.name, "plan.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(plan) + "\n")
        env = dict(os.environ, SHEETMEND_FAKE_LOG=windows_path(log), SHEETMEND_FAKE_DUMP=windows_path(self.dump),
                   SHEETMEND_FAKE_PLAN=windows_path(os.path.join(self.folder.name, "plan.txt")))
        env.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
        if runtime:
            env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = windows_path(FAKE_RUNTIME)
        if refuse:
            env["SHEETMEND_FAKE_REFUSE"] = "1"
        # The probe answers a message box should one come; without one it only waits for the exit.
        done = subprocess.run([WINE, PROBE, PROGRAM, *arguments], env=env, capture_output=True)
        self.probe = done.stdout.decode("utf-8", "replace")
        fields = dict(line.split(": ", 1) for line in self.probe.splitlines() if ": " in line)
        self.message = fields.get("message", "")
        self.title = fields.get("title", "")
        self.exit = int(fields["exit"]) if "exit" in fields else None
        self.lines = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                self.lines = f.read().splitlines()

    def of(self, view, what):
        prefix = f"view {view} {what} "
        return [line[len(prefix):] for line in self.lines if line.startswith(prefix)]

    def replies(self, view):
        return {r["id"]: r for r in map(json.loads, self.of(view, "reply"))}

    def resources(self, view=0):
        """uri -> (status, body, headers) of every answered request."""
        answered = {}
        for rest in self.of(view, "resource"):
            uri, status, name, *headers = rest.split(" ", 3)
            with open(os.path.join(self.dump, name), "rb") as f:
                answered[uri] = (int(status), f.read(), " ".join(headers))
        return answered

    def file(self, name):
        with open(os.path.join(self.dump, name), encoding="utf-8") as f:
            return f.read()


def message(view, call, kind, name, *args, source=MAIN):
    return f"message {view} {source} " + json.dumps({"id": call, "kind": kind, "name": name, "args": list(args)})


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.existing = os.path.join(tempfile.mkdtemp(prefix="sheetmend-exists-"), "книга.xlsx")
        open(cls.existing, "wb").close()
        dialog = {"url": ORIGIN + "/app/quillmoor/res_excel/index.html", "width": 300, "height": 200,
                  "parameters": {"a": 1, "text": "ä"}}
        plan = ["window 0"]
        plan += [f"get 0 {ORIGIN}/app/{relative}" for relative, _ in ui_documents()]
        plan += [
            f"get 0 {ORIGIN}/app/quillmoor/no-such-document.html",
            "get 0 https://elsewhere.example/app/quillmoor/res_excel/index.html",
            message(0, 1, "c", "GetAppVersion"),
            message(0, 2, "c", "GetAppIofo", ["s", "\\StringFileInfo\\080404b0\\ProductName"]),
            message(0, 3, "c", "SciterCallC", ["i", "0"]),
            message(0, 4, "c", "GetAppVersion", ["i", "1"]),
            message(0, 5, "c", "GetAppVersion", source="https://elsewhere.example/page.html"),
            message(0, 6, "e", "screenBox"),
            message(0, 7, "e", "fileExists", ["s", windows_path(cls.existing)]),
            message(0, 8, "e", "fileExists", ["s", windows_path(os.path.dirname(cls.existing))]),
            message(0, 9, "e", "urlToPath", ["s", "file:///C:/a%20b/c.xlsx"]),
            message(0, 10, "e", "noSuchMethod"),
            message(0, 11, "e", "startFile"),
            message(0, 12, "e", "move", ["i", "40"], ["i", "30"], ["i", "500"], ["i", "400"]),
            "window 0",
            message(0, 13, "e", "beginMove"),
            message(0, 14, "e", "minimize"),
            "window 0",
            message(0, 15, "e", "dialog", ["o", json.dumps(dialog)]),
            "window 0",
            "window 1",
            message(1, 1, "e", "startFile"),
            message(1, 2, "c", "GetAppVersion"),
            message(1, 3, "e", "close", ["s", "done"]),
            "window 0",
            "title 0",
            message(0, 16, "e", "close"),
        ]
        cls.started = Run(plan, arguments=[windows_path(cls.existing)])

    def test_exits_when_the_main_window_closes(self):
        self.assertEqual(self.started.message, "none", self.started.probe)
        self.assertEqual(self.started.exit, 0, self.started.probe)
        self.assertIn("view 0 closed", self.started.lines)

    def test_start_sequence(self):
        lines = self.started.lines
        environment = [line for line in lines if line.startswith("environment ")]
        self.assertEqual(len(environment), 1, lines)
        self.assertIn("type=1 ", environment[0])  # the fixed-version folder was found
        self.assertIn("\\sheetmend\\WebView2 ", environment[0])  # the user's data, not the program folder
        self.assertIn("arguments=[] target=99.0.1150.38", environment[0])  # no debugging port unless asked
        controller = next(line for line in lines if line.startswith("controller 0 "))
        self.assertIn("class=SheetmendEngineWindow popup=1 caption=0", controller)
        self.assertIn(f"view 0 filter {ORIGIN}/* 0", lines)
        for setting in ("IsWebMessageEnabled 1", "AreDefaultContextMenusEnabled 0", "AreDevToolsEnabled 1",
                        "AreHostObjectsAllowed 0"):
            self.assertIn("setting " + setting, lines)
        # LoadFile arrived before the controller: it waited, and runs after the script is in place.
        order = [lines.index(x) for x in ("view 0 script script-0.js", f"view 0 navigate {MAIN}", "view 0 visible 1")]
        self.assertEqual(order, sorted(order), lines)
        self.assertEqual(self.started.of(0, "navigate"), [MAIN, "about:blank"])

    def test_view_script_speaks_to_the_webview_port(self):
        script = self.started.file("script-0.js")
        self.assertIn("chrome.webview", script)
        self.assertNotIn("webkit.messageHandlers", script)
        self.assertIn("const automation = false;", script)
        self.assertIn("const parameters = undefined;", script)
        dialog = self.started.file("script-1.js")
        self.assertIn('const parameters = ({"a":1,"text":"ä"});', dialog)

    def test_every_document_is_served_byte_for_byte(self):
        answered = self.started.resources()
        documents = list(ui_documents())
        self.assertGreater(len(documents), 10)
        for relative, path in documents:
            with self.subTest(relative):
                status, body, headers = answered[f"{ORIGIN}/app/{relative}"]
                self.assertEqual(status, 200)
                with open(path, "rb") as f:
                    self.assertEqual(body, f.read())
                if relative.endswith(".html"):
                    self.assertIn("Content-Type: text/html", headers)
                if relative.endswith(".css"):
                    self.assertIn("Content-Type: text/css", headers)

    def test_missing_and_foreign_addresses_are_not_found(self):
        answered = self.started.resources()
        self.assertEqual(answered[f"{ORIGIN}/app/quillmoor/no-such-document.html"][0], 404)
        self.assertEqual(answered["https://elsewhere.example/app/quillmoor/res_excel/index.html"][:2], (404, b""))

    def test_script_calls_round_trip(self):
        replies = self.started.replies(0)
        cases = [
            (1, True, "s", "3.0.2.2"),                    # the native table, through the main frame
            (2, True, "s", "Quillmoor Excel Restorix"),
            (3, True, "i", "0"),                          # the only instance
            (4, False, None, None),                       # wrong argument count: a missing method
            (5, False, None, None),                       # a foreign page gets nothing
            (7, True, "b", "1"),
            (8, True, "b", ""),                           # a folder is no file
            (9, True, "s", "C:\\a b\\c.xlsx"),
            (10, False, None, None),
            (11, True, "s", windows_path(self.existing)),  # the file the program was started with
        ]
        for call, handled, kind, value in cases:
            with self.subTest(call=call):
                self.assertEqual(replies[call]["h"], handled, replies[call])
                if handled:
                    self.assertEqual((replies[call]["t"], replies[call]["v"]), (kind, value))
        box = json.loads(replies[6]["v"])
        self.assertEqual(replies[6]["t"], "o")
        self.assertGreater(box["width"], 0)
        self.assertGreater(box["height"], 0)

    def test_window_roles(self):
        states = self.started.of(0, "window")
        self.assertEqual(len(states), 5, self.started.lines)
        self.assertIn("iconic=0 visible=1 enabled=1", states[0])
        self.assertIn("iconic=0 visible=1", states[1])  # moved, and a move role left it usable
        self.assertIn("iconic=1", states[2])  # minimize
        self.assertIn("enabled=0", states[3])  # a modal dialog is open
        self.assertIn("enabled=1", states[4])  # and closed again
        self.assertIn("view 0 title A title", self.started.lines)

    def test_dialog(self):
        dialog = self.started.of(1, "window")
        self.assertEqual(len(dialog), 1, self.started.lines)
        self.assertIn("popup=1", dialog[0])
        self.assertIn("owned=1", dialog[0])
        replies = self.started.replies(1)
        self.assertEqual((replies[1]["t"], replies[1]["v"]), ("z", ""))  # only the main window has a start file
        self.assertEqual((replies[2]["t"], replies[2]["v"]), ("s", "3.0.2.2"))  # its calls reach the same table
        # Closing answers the opener's call with the value given to close, and enables the opener again.
        self.assertEqual(self.started.replies(0)[15], {"id": 15, "h": True, "t": "s", "v": "done"})
        self.assertIn("view 1 closed", self.started.lines)

    def test_automation_opens_the_debugging_port(self):
        run = Run([message(0, 1, "e", "close")], arguments=["--automation"])
        self.assertEqual(run.exit, 0, run.probe)
        self.assertIn("arguments=[--remote-debugging-port=9222]", next(x for x in run.lines if x.startswith("environment")))
        self.assertIn("const automation = true;", run.file("script-0.js"))

    def test_without_a_runtime_a_message_box_and_a_failing_exit(self):
        for name, run in (("none", lambda: Run([], runtime=False)), ("refusing", lambda: Run([], refuse=True))):
            with self.subTest(name):
                result = run()
                self.assertIn("needs the Microsoft Edge WebView2 Runtime", result.message, result.probe)
                self.assertIn("https://developer.microsoft.com/microsoft-edge/webview2/", result.message)
                self.assertNotEqual(result.exit, 0, result.probe)
                self.assertNotEqual(result.exit, None, result.probe)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    for folder in Run.folders:
        folder.cleanup()
    if result.wasSuccessful():
        print("window_under_wine: PASS")
    raise SystemExit(0 if result.wasSuccessful() else 1)
