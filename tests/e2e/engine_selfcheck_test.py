"""The real program driven through WebKitWebDriver: documents from the embedded archive, the view
bridge to the native table, a modal dialog's answer, and a screenshot for the record."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver_client as wd  # noqa: E402

MAIN = "this://app/quillmoor/res_excel/index.html"
SELFCHECK = "this://app/quillmoor/selfcheck/index.html"


class EngineSelfCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="sheetmend-selfcheck-")
        cls.env = wd.private_user_environment(cls.root)
        cls.session = wd.Session(env=cls.env)
        # Before any test navigates elsewhere: where the program started. Other windows may come and
        # go beside it (the main document's own message box when tests run other instances at once).
        cls.main = cls.session.window_handle()
        cls.start_url = cls.session.current_url()
        wd.wait_until(lambda: cls.session.execute("return document.readyState") == "complete", 20, "main document")
        # The document sizes its window once ready; take the picture after the size has settled.
        sizes = []
        wd.wait_until(lambda: sizes.append(cls.session.execute("return [innerWidth, innerHeight]")) or
                      (len(sizes) > 3 and sizes[-1] == sizes[-2] == sizes[-3]), 20, "the window size to settle",
                      interval=0.25)
        cls.session.screenshot("engine_main_window.png")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.s = self.session
        self.s.switch_to(self.main)

    def load(self, url):
        self.s.navigate(url)
        wd.wait_until(lambda: self.s.execute("return document.readyState") == "complete", 20, url + " to load")

    def test_main_document_is_loaded_at_start(self):
        self.assertEqual(self.start_url, MAIN)

    def test_view_calls_reach_the_native_table(self):
        self.load(SELFCHECK)
        cases = [
            ("view.GetAppVersion()", {"ok": "3.0.2.2", "undef": False}),
            ("view.parent.GetAppVersion()", {"ok": "3.0.2.2", "undef": False}),
            ("view.WordRecovery('progress').then((n) => Number.isInteger(n) && n >= 1 && n <= 60)",
             {"ok": True, "undef": False}),
            ("view.NoSuchFunction(1)", {"error": ["TypeError", "view.NoSuchFunction is not a function"]}),
            ("view.wordrecovery('progress')", {"error": ["TypeError", "view.wordrecovery is not a function"]}),
            ("view.WordRecovery()", {"error": ["TypeError", "view.WordRecovery is not a function"]}),
            ("view.GetAppVersion(1)", {"error": ["TypeError", "view.GetAppVersion is not a function"]}),
            ("view.documentsPath()", {"ok": self.env["HOME"] + "/Documents/", "undef": False}),
            ("view.dataFolderBase()", {"ok": self.env["XDG_DATA_HOME"] + "/", "undef": False}),
            ("view.screenBox().then((b) => b.width > 0 && b.height > 0)", {"ok": True, "undef": False}),
            ("view.urlToPath('file:///tmp/a%20b.xlsx')", {"ok": "/tmp/a b.xlsx", "undef": False}),
            ("view.fileExists('/proc/self/status')", {"ok": True, "undef": False}),
            ("view.fileExists('/tmp')", {"ok": False, "undef": False}),
            # The proxy is no thenable and has no toJSON: awaiting it yields the view itself.
            ("Promise.resolve(view).then((v) => v === view && view.then === undefined && view.toJSON === undefined"
             " && view[Symbol.toPrimitive] === undefined)", {"ok": True, "undef": False}),
        ]
        for expression, expected in cases:
            with self.subTest(expression=expression):
                self.assertEqual(self.s.await_script(expression), expected)

    def test_selfcheck_page_proves_styles_images_scripts_and_native_call(self):
        self.load(SELFCHECK)
        wd.wait_until(lambda: self.s.execute("return document.getElementById('native-state').textContent")
                      .startswith("answered"), 20, "the native call")
        state = self.s.execute("""return {
            color: getComputedStyle(document.getElementById('styled')).color,
            image: document.getElementById('mark').naturalWidth,
            script: document.getElementById('script-state').textContent,
            missing: document.getElementById('missing-state').textContent,
            unicode: window.selfCheck.unicode}""")
        self.assertEqual(state, {"color": "rgb(30, 122, 70)", "image": 24, "script": "ran", "unicode": "Pr\u00fcfung \u2713",
                                 "missing": "TypeError: view.NoSuchNativeFunction is not a function"})

    def open_dialog(self, how):
        before = set(self.s.window_handles())
        how()
        handles = wd.wait_until(lambda: [h for h in self.s.window_handles() if h not in before], 20, "the dialog")
        self.s.switch_to(handles[0])
        return handles[0]

    def test_dialog_gets_parameters_and_returns_its_result(self):
        self.load(SELFCHECK)
        main = self.main
        dialog = self.open_dialog(lambda: self.s.click(self.s.find("#open-dialog")))
        wd.wait_until(lambda: self.s.execute("return document.readyState") == "complete", 20, "the dialog")
        self.assertEqual(self.s.text(self.s.find("#question")), "Proceed?")
        self.s.screenshot("engine_dialog.png")
        self.s.click(self.s.find("#yes"), may_close=True)
        self.s.switch_to(main)
        wd.wait_until(lambda: dialog not in self.s.window_handles(), 20, "the dialog to close")
        result = wd.wait_until(lambda: self.s.execute("return window.selfCheck && window.selfCheck.dialogResult"),
                               20, "the dialog's answer")
        self.assertEqual(result, {"answer": "yes", "question": "Proceed?"})

    def test_dialog_closed_by_its_close_role_answers_undefined(self):
        self.load(SELFCHECK)
        dialog = self.open_dialog(lambda: self.s.execute("document.getElementById('open-dialog').click();"))
        self.s.click(self.s.find("#close"), may_close=True)
        self.s.switch_to(self.main)
        wd.wait_until(lambda: dialog not in self.s.window_handles(), 20, "the dialog to close")
        wd.wait_until(lambda: self.s.execute("return document.getElementById('dialog-state').textContent")
                      == "answered undefined", 20, "the undefined answer")

    def test_enter_clicks_the_default_button(self):
        self.load(SELFCHECK)
        dialog = self.open_dialog(lambda: self.s.execute("document.getElementById('open-dialog').click();"))
        wd.wait_until(lambda: self.s.execute("return document.readyState") == "complete", 20, "the dialog")
        self.s.press_key("\ue007")
        self.s.switch_to(self.main)
        wd.wait_until(lambda: dialog not in self.s.window_handles(), 20, "the dialog to close")
        result = wd.wait_until(lambda: self.s.execute("return window.selfCheck.dialogResult"), 20, "the answer")
        self.assertEqual(result, {"answer": "yes", "question": "Proceed?"})

    def test_popup_answers_its_opener_when_it_closes(self):
        self.load(SELFCHECK)
        popup = self.open_dialog(lambda: self.s.execute(
            "view.popup({url: 'dialog.html', parameters: {question: 'From a pop-up'}})"
            ".then((v) => { window.popupResult = [v]; });"))
        self.assertEqual(self.s.text(self.s.find("#question")), "From a pop-up")
        self.s.execute("view.close(42);")
        self.s.switch_to(self.main)
        wd.wait_until(lambda: popup not in self.s.window_handles(), 20, "the pop-up to close")
        self.assertEqual(wd.wait_until(lambda: self.s.execute("return window.popupResult"), 20, "the answer"), [42])

    def test_move_places_and_sizes_the_window_inside_the_work_area(self):
        self.load(SELFCHECK)
        box = self.s.await_script("view.screenBox()")["ok"]
        self.assertTrue(box["width"] > 0 and box["height"] > 0, box)
        x, y = box["x"] + 30, box["y"] + 40
        self.s.await_script("view.move(%d, %d, 500, 300)" % (x, y))
        geometry = wd.wait_until(lambda: (lambda g: g if g == [x, y, 500, 300] else None)(
            self.s.execute("return [screenX, screenY, innerWidth, innerHeight]")), 20, "the window to move")
        self.assertEqual(geometry, [x, y, 500, 300])

    def test_malformed_bridge_messages_get_an_answer_not_a_crash(self):
        self.load(SELFCHECK)
        post = "webkit.messageHandlers.sheetmend.postMessage(%s).then((a) => [a.h, a.t])"
        cases = [
            ("42", [False, "u"]),
            ("null", [False, "u"]),
            ("{kind: 'c', name: 'GetAppVersion', args: 'not a list'}", [True, "s"]),
            ("{kind: 'c', name: 'GetAppIofo', args: [{}]}", [True, "s"]),
            ("{kind: 'c', name: 'GetAppIofo', args: [['o', '{broken']]}", [True, "s"]),
            ("{kind: 'e', name: 'dialog', args: [['o', '{broken']]}", [True, "u"]),
            ("{kind: 'e', name: 'selectFile', args: [7]}", [True, "z"]),
            ("{kind: 'e', name: 'noSuchEngineMethod', args: []}", [False, "u"]),
        ]
        for message, expected in cases:
            with self.subTest(message=message):
                self.assertEqual(self.s.await_script(post % message), {"ok": expected, "undef": False})
        self.assertEqual(self.s.await_script("view.GetAppVersion()"), {"ok": "3.0.2.2", "undef": False})

    def test_foreign_pages_get_no_native_calls(self):
        self.load("data:text/html,<p>foreign</p>")
        self.assertEqual(self.s.await_script("view.GetAppVersion()"),
                         {"error": ["TypeError", "view.GetAppVersion is not a function"]})

    def test_automation_hook_answers_the_file_chooser(self):
        self.load(SELFCHECK)
        answer = self.s.await_script(
            "(globalThis.sheetmendAutomation = {nextFile: '/tmp/some book.xlsx'},"
            " view.selectFile({mode: 'open', filter: 'Microsoft Excel (*.xlsx)|*.xlsx'})"
            ".then((url) => [url, globalThis.sheetmendAutomation.nextFile === undefined]))")
        self.assertEqual(answer, {"ok": ["file:///tmp/some%20book.xlsx", True], "undef": False})


if __name__ == "__main__":
    wd.ensure_display()
    unittest.main(verbosity=2)
