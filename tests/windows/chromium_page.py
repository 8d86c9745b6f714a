"""The page side of the Windows program in headless Chromium.

sheetmend.exe runs under wine against the stand-in runtime (fake_runtime/) in its relay mode: every
web view the engine makes is a Chromium window here, and what the engine asks of a view (inject a
script, navigate, post a message, size, close) is done to that window over the DevTools protocol.
What the page does comes back the way WebView2 raises it: its requests of https://this.sheetmend/
are held (Fetch domain) and answered by the engine's own resource handler, and the `chrome.webview`
stand-in below posts its messages to the engine's message handler. So the documents meet the real
engine (its bridge, its engine methods, its dialogs and closing), the real program's native function
table and the real repair commands, all Windows code, with Chromium as their renderer.

Tests drive the windows through chromedriver attached to the same Chromium (window handles are
DevTools target ids).
"""
import base64
import itertools
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import websocket  # python3-websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import webdriver_client as wd  # noqa: E402

CHROMIUM = os.environ.get("SHEETMEND_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("SHEETMEND_CHROMEDRIVER", "/usr/bin/chromedriver")
ORIGIN = "https://this.sheetmend"

# WebView2's page half of the message channel: postMessage hands JSON to the host with the document's
# address as its source; the host's messages arrive as `message` events whose data is the parsed JSON.
WEBVIEW_STAND_IN = r"""(() => {
  const events = new EventTarget();
  const webview = {
    postMessage(message) {
      globalThis.__sheetmendWebView(JSON.stringify({source: location.href, json: JSON.stringify(message)}));
    },
    addEventListener: (...a) => events.addEventListener(...a),
    removeEventListener: (...a) => events.removeEventListener(...a),
  };
  Object.defineProperty(webview, '__deliver', {
    value: (data) => events.dispatchEvent(new MessageEvent('message', {data})),
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  globalThis.chrome.webview = webview;
})();"""


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    """A path the program gave (C: inside the wine prefix, Z: the Linux root) on the Linux side."""
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    if drive == "C:":
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        return os.path.join(prefix, "drive_c") + rest
    raise ValueError("no Linux path for %r" % path)


class Cdp:
    """One DevTools connection to the browser; commands of attached targets carry their session."""

    def __init__(self, url):
        self.ws = websocket.create_connection(url, timeout=None, suppress_origin=True)
        self.next = 0
        self.lock = threading.Lock()
        self.waiting = {}
        self.listeners = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                message = json.loads(self.ws.recv())
            except Exception:
                for slot in list(self.waiting.values()):
                    slot.put({"error": {"message": "connection closed"}})
                return
            if "id" in message:
                slot = self.waiting.pop(message["id"], None)
                if slot:
                    slot.put(message)
            else:
                for listener in self.listeners:
                    try:
                        listener(message)
                    except Exception as error:  # a listener's fault must not stop the reading
                        print("page side: %r in %s" % (error, message.get("method")), file=sys.stderr)

    def send(self, method, params=None, session=None, timeout=30):
        slot = queue.Queue()
        with self.lock:
            self.next += 1
            number = self.next
            self.waiting[number] = slot
            message = {"id": number, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            self.ws.send(json.dumps(message))
        answer = slot.get(timeout=timeout)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"].get("message")))
        return answer.get("result", {})

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass


class PageSide:
    """Chromium, chromedriver and sheetmend.exe under wine, joined through the stand-in runtime's relay."""

    def __init__(self, program, runtime, wine, arguments=("--automation",)):
        self.root = tempfile.mkdtemp(prefix="sheetmend-chromium-")
        self.started = time.monotonic()
        self.views = {}          # view index -> {"target", "session"}
        self.sessions = {}       # DevTools session -> view index
        self.answers = {}        # request number -> queue of the relay's answer
        self.requests = itertools.count(1)
        self.events = queue.Queue()
        self.windows = {}        # request number -> queue of a window state
        self.bounds = {}         # view index -> the web view's last size in the native window
        self.log = os.path.join(self.root, "relay.log")
        self.chromium = self.program = self.cdp = self.connection = None
        try:
            self._start(program, runtime, wine, arguments)
        except Exception:
            self.close()
            raise

    # ---- start -----------------------------------------------------------------------------------
    def _start(self, program, runtime, wine, arguments):
        profile = os.path.join(self.root, "profile")
        self.chromium_log = open(os.path.join(self.root, "chromium.log"), "wb")
        self.chromium = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--remote-debugging-port=0",
             # Every window is a window of its own on the desktop: none runs its timers slowed down.
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--disable-backgrounding-occluded-windows",
             # The engine closes a window by navigating its view to about:blank, so that the page's
             # pagehide handler runs and its last messages (the clean-up on closing) arrive first. With
             # Chromium's default process swaps and back-forward cache those messages never reach the
             # host; with these off they do (whether the real runtime delivers them is not known here).
             "--disable-features=ProactivelySwapBrowsingInstance,BackForwardCache,RenderDocument",
             "--disable-site-isolation-trials",
             "--user-data-dir=" + profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=self.chromium_log,
            start_new_session=True)
        active = os.path.join(profile, "DevToolsActivePort")

        def announced():
            if not os.path.exists(active):
                return None
            with open(active) as f:
                fields = f.read().split()
            return fields if len(fields) == 2 else None
        port, path = wd.wait_until(announced, 60, "Chromium's debugging port")
        self.debugger = "127.0.0.1:" + port
        self.cdp = Cdp("ws://%s%s" % (self.debugger, path))
        self.cdp.listeners.append(self._on_devtools_event)
        self.first_target = next(t["targetId"] for t in self.cdp.send("Target.getTargets")["targetInfos"]
                                 if t["type"] == "page")

        # Xvfb has no window manager: wine would wait two seconds for one to confirm each window it
        # hides. Unmanaged windows are hidden at once (the Windows side sees no difference).
        subprocess.run([wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(60)
        env = dict(os.environ, SHEETMEND_FAKE_RELAY=str(listener.getsockname()[1]),
                   WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=windows_path(runtime),
                   SHEETMEND_FAKE_LOG=windows_path(os.path.join(self.root, "runtime.log")))
        self.program = subprocess.Popen([wine, program, *arguments], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.connection, _ = listener.accept()
        finally:
            listener.close()
        threading.Thread(target=self._read_relay, daemon=True).start()
        threading.Thread(target=self._play_events, daemon=True).start()

        self.session = wd.Session(driver=CHROMEDRIVER, capabilities={
            "goog:chromeOptions": {"debuggerAddress": self.debugger}})
        self.main = self.first_target

    # ---- the relay -------------------------------------------------------------------------------
    def _note(self, line):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write("%7.2f %s\n" % (time.monotonic() - self.started, line[:200]))

    def _to_program(self, action):
        data = (json.dumps(action) + "\n").encode()
        self._note("> " + data.decode().rstrip())
        try:
            self.connection.sendall(data)
        except OSError:
            pass

    def _read_relay(self):
        pending = b""
        while True:
            try:
                chunk = self.connection.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.events.put(None)
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                event = json.loads(line)
                self._note("< " + line.decode("utf-8", "replace"))
                # Answers are awaited by other threads, which may hold up the events' thread.
                if event["e"] == "answer":
                    self.answers.pop(event["request"]).put(event)
                elif event["e"] == "window":
                    self.windows.pop(event["request"]).put(event["state"])
                else:
                    self.events.put(event)

    def _play_events(self):
        while True:
            event = self.events.get()
            if event is None:
                return
            try:
                getattr(self, "_on_" + event["e"])(event)
            except Exception as error:
                self._note("! %s: %r" % (event["e"], error))

    def _view(self, event):
        return self.views[event["view"]]

    def _on_controller(self, event):
        if event["view"] == 0:
            target = self.first_target
        else:
            target = self.cdp.send("Target.createTarget", {"url": "about:blank", "newWindow": True})["targetId"]
        session = self.cdp.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.views[event["view"]] = {"target": target, "session": session}
        self.sessions[session] = event["view"]
        for method, params in (("Page.enable", {}), ("Runtime.enable", {}),
                               ("Runtime.addBinding", {"name": "__sheetmendWebView"}),
                               ("Page.addScriptToEvaluateOnNewDocument", {"source": WEBVIEW_STAND_IN}),
                               ("Fetch.enable", {"patterns": [{"urlPattern": ORIGIN + "/*"}]})):
            self.cdp.send(method, params, session)

    def _on_script(self, event):
        self.cdp.send("Page.addScriptToEvaluateOnNewDocument", {"source": event["text"]}, self._view(event)["session"])

    def _on_navigate(self, event):
        self.cdp.send("Page.navigate", {"url": event["uri"]}, self._view(event)["session"], timeout=60)

    def _on_post(self, event):
        # Delivered to whatever document the view shows now; one being replaced does not get it.
        self.cdp.send("Runtime.evaluate", {
            "expression": "globalThis.chrome && chrome.webview && chrome.webview.__deliver(%s)" % event["json"]},
            self._view(event)["session"])

    def _on_bounds(self, event):
        # The view fills the native window's client area: the page's viewport follows its size.
        self.bounds[event["view"]] = (event["width"], event["height"])
        if event["width"] > 0 and event["height"] > 0:
            self.cdp.send("Emulation.setDeviceMetricsOverride", {
                "width": event["width"], "height": event["height"], "deviceScaleFactor": 1, "mobile": False},
                self._view(event)["session"])

    def _on_visible(self, event):
        pass

    def _on_closed(self, event):
        if event["view"] != 0:  # the main window's tab stays for chromedriver's sake until the end
            self.cdp.send("Target.closeTarget", {"targetId": self._view(event)["target"]})

    def _on_devtools_event(self, message):
        view = self.sessions.get(message.get("sessionId"))
        if view is None:
            return
        method, params = message["method"], message.get("params", {})
        if method == "Fetch.requestPaused":
            threading.Thread(target=self._answer_request, args=(message["sessionId"], view, params), daemon=True).start()
        elif method == "Runtime.bindingCalled" and params["name"] == "__sheetmendWebView":
            posted = json.loads(params["payload"])
            self._to_program({"a": "message", "view": view, "source": posted["source"], "json": posted["json"]})
        elif method == "Page.loadEventFired":
            self._to_program({"a": "completed", "view": view})
        elif method == "Runtime.exceptionThrown":
            self._note("! page %d: %s" % (view, json.dumps(params)[:600]))

    def _ask(self, action, slots, timeout=30):
        number = next(self.requests)
        slot = queue.Queue()
        slots[number] = slot
        self._to_program(dict(action, request=number))
        return slot.get(timeout=timeout)

    def _answer_request(self, session, view, paused):
        answer = self._ask({"a": "resource", "view": view, "uri": paused["request"]["url"]}, self.answers)
        if answer["status"] == 0:  # nobody answered: the request would go out and find no such host
            self.cdp.send("Fetch.failRequest", {"requestId": paused["requestId"], "errorReason": "NameNotResolved"}, session)
            return
        headers = [dict(zip(("name", "value"), (part.strip() for part in line.split(":", 1))))
                   for line in answer["headers"].split("\r\n") if ":" in line]
        self.cdp.send("Fetch.fulfillRequest", {
            "requestId": paused["requestId"], "responseCode": answer["status"], "responseHeaders": headers,
            "body": base64.b64encode(bytes.fromhex(answer["body"])).decode()}, session)

    # ---- for the tests ----------------------------------------------------------------------------
    def window_state(self, view):
        """The native window of a view as the runtime sees it: {"owned": 1, "enabled": 0, ...}."""
        state = self._ask({"a": "window", "view": view}, self.windows)
        return {k: (int(v) if v.isdigit() else v) for k, v in (f.split("=", 1) for f in state.split())}

    def view_of(self, handle):
        return next(v for v, t in self.views.items() if t["target"] == handle)

    def close_main(self, timeout=60):
        """Closes the main window as the window manager does; answers the program's exit code."""
        self._to_program({"a": "close", "view": 0})
        return self.program.wait(timeout=timeout)

    def close(self):
        if self.program and self.program.poll() is None:
            self._to_program({"a": "close", "view": 0})
            try:
                self.program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        if getattr(self, "session", None):
            self.session.close()
        if self.cdp:
            self.cdp.close()
        if self.connection:
            self.connection.close()
        if self.chromium and self.chromium.poll() is None:
            try:
                os.killpg(self.chromium.pid, signal.SIGTERM)
                self.chromium.wait(timeout=10)
            except Exception:
                os.killpg(self.chromium.pid, signal.SIGKILL)
        if getattr(self, "chromium_log", None):
            self.chromium_log.close()
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8") as f:
                sys.stderr.write("---- relay (last lines) ----\n" + "".join(f.readlines()[-40:]))
            artifacts = os.environ.get("SHEETMEND_ARTIFACTS")
            if artifacts:
                os.makedirs(artifacts, exist_ok=True)
                shutil.copy(self.log, os.path.join(artifacts, "chromium_relay.log"))
        shutil.rmtree(self.root, ignore_errors=True)
