"""Closing the main window ends the program: a page's pagehide calls still reach the native side
on the way, and the exit code is the main loop's quit code 0."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver_client as wd  # noqa: E402


def program_pids(driver_pid):
    """Processes of our program below the driver (the driver starts it)."""
    found = []
    pending = [driver_pid]
    while pending:
        pid = pending.pop()
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    for child in (int(c) for c in f.read().split()):
                        pending.append(child)
                        with open("/proc/%d/comm" % child) as comm:
                            if comm.read().strip() == "sheetmend":
                                found.append(child)
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class Closing(unittest.TestCase):
    def test_view_close_unloads_the_page_then_ends_the_program(self):
        folder = tempfile.mkdtemp(prefix="sheetmend-close-")
        marker = os.path.join(folder, "made-while-closing")
        try:
            with wd.Session(env=wd.private_user_environment(folder)) as session:
                session.navigate("this://app/quillmoor/selfcheck/index.html")
                wd.wait_until(lambda: session.execute("return document.readyState") == "complete", 20, "self-check")
                pids = program_pids(session.driver.pid)
                self.assertEqual(len(pids), 1)
                session.execute("window.selfCheck.closeFolder = arguments[0]; view.close();", marker)
                wd.wait_until(lambda: not alive(pids[0]), 20, "the program to end")
            self.assertTrue(os.path.isdir(marker))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_terminate_signal_closes_the_window_with_exit_code_zero(self):
        root = tempfile.mkdtemp(prefix="sheetmend-term-")
        self.addCleanup(shutil.rmtree, root, True)
        env = wd.private_user_environment(root)
        env["SHEETMEND_BENCH"] = "1"
        process = subprocess.Popen([os.environ["SHEETMEND_BIN"]], stdout=subprocess.PIPE, env=env)
        try:
            deadline = time.monotonic() + 30
            line = b""
            while b"load-finished" not in line:
                remaining = deadline - time.monotonic()
                ready = remaining > 0 and select.select([process.stdout], [], [], remaining)[0]
                self.assertTrue(ready, "no load-finished within 30 s")
                line = process.stdout.readline()
                self.assertTrue(line, "the program ended before its document loaded")
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=20), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)


if __name__ == "__main__":
    wd.ensure_display()
    unittest.main(verbosity=2)
