#!/usr/bin/env python3
"""Start-up benchmark of sheetmend: time from the program's start to the main document's
load-finished, and resident memory of the program and of WebKit's helper processes.

Usage: startup_bench.py [PROGRAM] [--runs N]
PROGRAM defaults to build/bin/sheetmend. Without a display the script runs itself under xvfb-run.
Prints each run, then the medians and their ratio to the 1 s target.
"""
import os
import select
import signal
import statistics
import subprocess
import sys
import time

TARGET_SECONDS = 1.0
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_run(program):
    env = dict(os.environ, SHEETMEND_BENCH="1", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    start = time.time()
    process = subprocess.Popen([program], stdout=subprocess.PIPE, env=env)
    try:
        deadline = time.monotonic() + 30
        line = b""
        stages = {}
        while b"load-finished" not in line:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([process.stdout], [], [], remaining)[0]:
                raise TimeoutError("no load-finished within 30 s")
            line = process.stdout.readline()
            if not line:
                raise RuntimeError("the program ended before its document loaded")
            words = line.split()
            if len(words) >= 3 and words[0] == b"sheetmend-bench":
                stages[words[1].decode()] = int(words[2]) / 1e6 - start
        loaded = stages["load-finished"]
        time.sleep(1.0)  # let the document finish its start-up work before measuring memory
        helpers = {}
        for child in children(process.pid):
            helpers[name_of(child)] = helpers.get(name_of(child), 0) + rss_kib(child)
        return loaded, rss_kib(process.pid), helpers, stages
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def main(argv):
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + argv)
    runs = 7
    program = os.path.join(ROOT, "build", "bin", "sheetmend")
    args = argv[1:]
    while args:
        if args[0] == "--runs" and len(args) > 1:
            runs = int(args[1])
            args = args[2:]
        else:
            program = args[0]
            args = args[1:]
    one_run(program)  # warm the file cache; not counted
    times, own, web, all_stages = [], [], [], []
    for i in range(runs):
        loaded, rss, helpers, stages = one_run(program)
        all_stages.append(stages)
        web_rss = sum(v for k, v in helpers.items() if "WebProcess" in k or "WebKitWebProces" in k)
        times.append(loaded)
        own.append(rss)
        web.append(web_rss)
        print("run %d: load-finished %.3f s, program %d KiB, helpers %s" % (
            i + 1, loaded, rss, ", ".join("%s %d KiB" % kv for kv in sorted(helpers.items()))))
    for stage in ("create-window", "window-created", "load-committed", "load-finished"):
        values = [s[stage] for s in all_stages if stage in s]
        if values:
            print("median %-15s %.3f s after start" % (stage, statistics.median(values)))
    median = statistics.median(times)
    print("median start to load-finished: %.3f s (target %.1f s, ratio %.2f)" % (median, TARGET_SECONDS,
                                                                                 median / TARGET_SECONDS))
    print("median resident memory: program %.1f MiB, web process %.1f MiB" % (
        statistics.median(own) / 1024, statistics.median(web) / 1024))
    return 0 if median <= TARGET_SECONDS else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
