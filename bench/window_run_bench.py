#!/usr/bin/env python3
"""Times create of the 200,000-file tree from the window against the same create
from the console, side by side, and how the window keeps up meanwhile.

Run by hand, not by test.sh:
    bench/window_run_bench.py [--runs N] [--work DIR] [--native BUILD] [--windows BUILD]

The tree is manifest_bench.py's "small" case (200,000 files of 1 KiB in 200
folders), generated once in --work DIR (kept and reused). For each build (the
native one, and the Windows one under Wine when its build folder has it) every
round runs the console create and then the window's: the window is started on a
private Xvfb, the folder and the manifest are typed, Create is clicked, and the
time runs from the click (the pointer already over the button) to the "wrote"
line, looked for every 5 ms; the same window first times a click on Create with
no folder typed (to its usage error), the latency of the click itself, which
"ratio less" takes off the window's time. Meanwhile gui_probe watches the
window: the longest time its status line went unchanged, and the longest from
uncovering the window (covered twice a second) to its repaint. Medians of the
times, the ratio window/console, and the worst gaps seen are printed.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))

from bench_setup import log  # noqa: E402
from manifest_bench import prepare  # noqa: E402
from xsession import App, Xvfb  # noqa: E402

DIR_ENTRY, MANIFEST_ENTRY, CREATE = (400, 28), (400, 68), (105, 189)


def console_create(command, data, man, env):
    t0 = time.perf_counter()
    p = subprocess.run(command + ["create", data, "-o", man], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("console create failed: %s" % p.stderr.decode(errors="replace")[:2000])
    return time.perf_counter() - t0


def start_window(x, command, probe, data, man, crlf, env=None):
    a = App(x, command, probe, (), env=env, cwd=os.path.dirname(man), crlf=crlf)
    a.find_window(timeout=60)
    a.wait_for("example manifest", timeout=60)
    a.click(*DIR_ENTRY)
    a.type(data)
    a.click(*MANIFEST_ENTRY)
    a.type(man)
    return a


def wrote(a, man, timeout=3600):
    """Waits for the "wrote" line, looking every 5 ms (wait_for looks every 50)."""
    deadline = time.perf_counter() + timeout
    while "wrote %s" % man not in a.stdout():
        if time.perf_counter() > deadline or a.proc.poll() is not None:
            raise AssertionError("no wrote line; stderr %r" % a.stderr()[-2000:])
        time.sleep(0.005)


def click_latency(a):
    """Seconds from a click on Create with no folder typed to its usage error: what the
    click itself (xdotool, the event's way to the program) and reading its output cost."""
    a.xdo("mousemove", "--window", a.window, *CREATE)
    time.sleep(0.2)
    times = []
    for _ in range(5):
        n = a.stderr().count("type a directory")
        t0 = time.perf_counter()
        a.xdo("click", 1)
        while a.stderr().count("type a directory") == n:
            time.sleep(0.002)
        times.append(time.perf_counter() - t0)
        time.sleep(0.1)
    return statistics.median(times)


def window_create(x, command, probe, data, man, crlf):
    """The click-to-wrote time and the click's own latency, measured in the same window."""
    a = App(x, command, probe, (), cwd=os.path.dirname(man), crlf=crlf)
    a.find_window(timeout=60)
    a.wait_for("example manifest", timeout=60)
    latency = click_latency(a)
    a.click(*DIR_ENTRY)
    a.type(data)
    a.click(*MANIFEST_ENTRY)
    a.type(man)
    try:
        # The pointer is over the button first: the time runs from the click alone.
        a.xdo("mousemove", "--window", a.window, *CREATE)
        time.sleep(0.2)
        t0 = time.perf_counter()
        a.xdo("click", 1)
        wrote(a, man)
        took = time.perf_counter() - t0
        a.close(timeout=60)
        return took, latency
    finally:
        a.kill()


def watched(x, command, probe, data, man, crlf, seconds):
    """One more window create, watched for a little less than a run takes."""
    a = start_window(x, command, probe, data, man, crlf)
    try:
        a.click(*CREATE)
        out = subprocess.run([probe, "watch", str(a.window), "%.1f" % seconds], env=x.env(),
                             capture_output=True, text=True).stdout.strip()
        a.wait_for("wrote %s" % re.escape(man), timeout=3600)
        a.close(timeout=60)
        return out
    finally:
        a.kill()


def cancel_latency(x, command, probe, data, man, crlf, how):
    """Seconds from Cancel (the running button, or Escape) a second into a create to its report.
    On one hashing thread, so the create is still going a second in."""
    a = start_window(x, command, probe, data, man, crlf, env={"TREESEAL_THREADS": "1"})
    try:
        a.click(*CREATE)
        time.sleep(1.0)
        t0 = time.perf_counter()
        if how == "button":
            a.click(*CREATE)
        else:
            a.key("Escape")
        a.wait_for("create cancelled", stream="err", timeout=600)
        took = time.perf_counter() - t0
        a.close(timeout=60)
        return took
    finally:
        a.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", help="folder for the data; kept and reused across runs")
    root = os.path.dirname(HERE)
    ap.add_argument("--native", default=os.path.join(root, "build", "native"))
    ap.add_argument("--windows", default=os.path.join(root, "build", "windows"))
    a = ap.parse_args()
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="treeseal-window-bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    probe = os.path.join(os.path.abspath(a.native), "tests", "gui", "gui_probe")
    builds = [("linux", [os.path.join(os.path.abspath(a.native), "app", "treeseal")], False)]
    exe = os.path.join(os.path.abspath(a.windows), "app", "treeseal.exe")
    if os.path.exists(exe) and shutil.which("wine"):
        builds.append(("wine", [os.path.join(root, "tests", "wine-run.sh"), exe], True))
    x = Xvfb()
    try:
        data = prepare(work, "small")
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        env = {k: v for k, v in x.env().items()}
        rows = []
        for label, command, crlf in builds:
            cenv = dict(env)
            if not crlf:
                cenv.pop("DISPLAY", None)  # the console create, not the window
            man = os.path.join(out, "%s.sha256" % label)
            console_create(command, data, man, cenv)  # warms the page cache (and Wine)
            cons, win, lat = [], [], []
            for r in range(a.runs):
                cons.append(console_create(command, data, man, cenv))
                took, latency = window_create(x, command, probe, data, man, crlf)
                win.append(took)
                lat.append(latency)
                log("%s round %d: console %.2f s, window %.2f s (the click alone %.3f s)"
                    % (label, r + 1, cons[-1], win[-1], lat[-1]))
            gaps = watched(x, command, probe, data, man, crlf, max(statistics.median(win) - 1.0, 1.0))
            # The xdotool call that clicks or presses is part of the time measured.
            stops = [cancel_latency(x, command, probe, data, man, crlf, how) * 1000
                     for how in ("button", "escape") for _ in range(a.runs)]
            rows.append((label, statistics.median(cons), statistics.median(win), statistics.median(lat), gaps, stops))
        load = " ".join("%.1f" % v for v in os.getloadavg())
        print("\ncreate of 200,000 files of 1 KiB, %d runs each, interleaved; medians; load average now %s"
              % (a.runs, load))
        print("%-6s %10s %10s %7s %8s %12s   %s" % ("build", "console s", "window s", "ratio", "click s",
                                                 "ratio less", "window meanwhile"))
        for label, c, w, lat, gaps, stops in rows:
            # "ratio less": the window's time less the click's own latency, against the console's.
            print("%-6s %10.2f %10.2f %7.3f %8.3f %12.3f   %s" % (label, c, w, w / c, lat, (w - lat) / c, gaps))
            print("%-6s cancel to report, ms (button runs, then Escape runs): %s"
                  % (label, " ".join("%.0f" % t for t in stops)))
    finally:
        x.stop()
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
