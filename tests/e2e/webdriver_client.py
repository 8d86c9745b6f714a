"""A plain W3C WebDriver client (urllib only) for driving sheetmend through WebKitWebDriver.

Every wait is bounded: a session that cannot start, a script that never answers, an element that
never appears all end in an exception after their time-out instead of hanging the test run.

Environment: SHEETMEND_BIN (the program), SHEETMEND_ARTIFACTS (folder for screenshots).
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DRIVER = os.environ.get("WEBKIT_WEBDRIVER", "/usr/bin/WebKitWebDriver")


class WebDriverError(Exception):
    pass


def ensure_display():
    """Re-runs the calling script under xvfb-run when there is no display."""
    if os.environ.get("DISPLAY") or os.environ.get("SHEETMEND_UNDER_XVFB"):
        return
    env = dict(os.environ, SHEETMEND_UNDER_XVFB="1")
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv
    os.execvpe("xvfb-run", command, env)


def quiet_environment():
    env = dict(os.environ)
    env.setdefault("GSETTINGS_BACKEND", "memory")
    env.setdefault("NO_AT_BRIDGE", "1")
    return env


def private_user_environment(root):
    """An environment whose home, data, config, cache and runtime folders lie below root, so the
    program touches none of the real user's folders and parallel tests none of each other's."""
    env = quiet_environment()
    folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config",
               "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime"}
    for key, name in folders.items():
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    os.makedirs(os.path.join(env["HOME"], "Documents"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    return env


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # keep polling; report the last failure on time-out
            last_error = error
        time.sleep(interval)
    raise TimeoutError("timed out after %ss waiting for %s (last error: %r)" % (timeout, what, last_error))


class Session:
    """One WebKitWebDriver process and one session on the program started with --automation; or,
    given a driver and capabilities, a session of that driver (chromedriver on a running Chromium)."""

    def __init__(self, binary=None, args=("--automation",), start_timeout=60, request_timeout=30, env=None,
                 driver=None, capabilities=None):
        self.binary = binary or os.environ.get("SHEETMEND_BIN")
        self.request_timeout = request_timeout
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.session_id = None
        self._log = tempfile.TemporaryFile()
        self.driver = subprocess.Popen(
            [driver or DRIVER, "--port=%d" % self.port, "--host=127.0.0.1"],
            stdout=self._log, stderr=subprocess.STDOUT, env=env or quiet_environment(), start_new_session=True)
        try:
            wait_until(self._ready, start_timeout, "the driver to listen")
            capabilities = capabilities or {"webkitgtk:browserOptions": {"binary": self.binary, "args": list(args)}}
            answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}},
                                   timeout=start_timeout)
            self.session_id = answer["sessionId"]
        except Exception:
            self.close()
            raise

    # ---- transport ----
    def _ready(self):
        if self.driver.poll() is not None:
            raise WebDriverError("the driver ended with %s: %s" % (self.driver.returncode, self.driver_log()))
        with urllib.request.urlopen(self.base + "/status", timeout=2) as response:
            return json.load(response)["value"].get("ready", True) or True

    def _request(self, method, path, body=None, timeout=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.request_timeout) as response:
                payload = json.load(response)
        except urllib.error.HTTPError as error:
            try:
                payload = json.load(error)
            except Exception:
                raise WebDriverError("%s %s: HTTP %s" % (method, path, error.code))
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        if "sessionId" in payload and "value" not in payload:
            return payload
        value = payload.get("value")
        if isinstance(value, dict) and "sessionId" in value and path == "/session":
            return value
        return value

    def _session(self, method, path, body=None, timeout=None):
        return self._request(method, "/session/%s%s" % (self.session_id, path), body, timeout)

    def driver_log(self):
        self._log.seek(0)
        return self._log.read().decode(errors="replace")[-4000:]

    # ---- commands ----
    def execute(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=20):
        """Runs script with a `done` callback as its last argument: `done(value)` answers."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        self._session("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._session("POST", "/execute/async", {"script": body, "args": list(args)}, timeout=timeout + 10)

    def await_script(self, expression, timeout=20):
        """Evaluates a Promise-valued expression; answers {"ok": value} or {"error": [name, message]}."""
        return self.execute_async(
            "Promise.resolve().then(() => (%s)).then((v) => done({ok: v === undefined ? null : v, undef: v === undefined}),"
            " (e) => done({error: [e && e.name, e && e.message]}));" % expression, timeout=timeout)

    def navigate(self, url):
        return self._session("POST", "/url", {"url": url}, timeout=60)

    def current_url(self):
        return self._session("GET", "/url")

    def find(self, css, timeout=10):
        def lookup():
            return self._session("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]
        return wait_until(lookup, timeout, "element %s" % css)

    def click(self, element, may_close=False):
        """Clicks an element. A click that closes its own window (a dialog's button) may be answered
        with "no such window" before the reply arrives; may_close=True accepts that."""
        try:
            return self._session("POST", "/element/%s/click" % element, {})
        except WebDriverError as error:
            if may_close and "no such window" in str(error):
                return None
            raise

    def text(self, element):
        return self._session("GET", "/element/%s/text" % element)

    def press_key(self, key):
        """Presses and releases one key (a WebDriver key code such as "\\ue007" for Enter)."""
        actions = {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]}
        try:
            return self._session("POST", "/actions", actions)
        except WebDriverError as error:
            if "no such window" in str(error):  # the key closed its window
                return None
            raise

    def context_click(self, element):
        """A press of the secondary mouse button on an element, as a right-click."""
        actions = {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]}
        return self._session("POST", "/actions", actions)

    def press_chord(self, *keys):
        """Holds the keys down in order and lets them go in reverse (Control then "o": Ctrl+O)."""
        actions = [{"type": "keyDown", "value": k} for k in keys] + [{"type": "keyUp", "value": k} for k in reversed(keys)]
        try:
            return self._session("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        except WebDriverError as error:
            if "no such window" in str(error):
                return None
            raise

    def window_handle(self):
        return self._session("GET", "/window")

    def window_handles(self):
        return self._session("GET", "/window/handles")

    def switch_to(self, handle):
        return self._session("POST", "/window", {"handle": handle})

    def screenshot(self, name):
        folder = os.environ.get("SHEETMEND_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "sheetmend-artifacts")
        os.makedirs(folder, exist_ok=True)
        png = base64.b64decode(self._session("GET", "/screenshot"))
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(png)
        return path

    def close(self):
        # What the driver and the program printed: shown by ctest when a test fails.
        sys.stderr.write("---- WebKitWebDriver and program output ----\n" + self.driver_log() + "\n")
        if self.session_id:
            try:
                self._request("DELETE", "/session/%s" % self.session_id, timeout=15)
            except Exception:
                pass
            self.session_id = None
        if self.driver.poll() is None:
            try:
                os.killpg(self.driver.pid, signal.SIGTERM)
                self.driver.wait(timeout=10)
            except Exception:
                try:
                    os.killpg(self.driver.pid, signal.SIGKILL)
                    self.driver.wait(timeout=10)
                except Exception:
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def which(program):
    return shutil.which(program)
