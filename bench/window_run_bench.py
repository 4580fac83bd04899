#!/usr/bin/env python3
"""Times create of the 200,000-file tree from the window against the same create
from the console, side by side, and how the window keeps up meanwhile.

Run by hand, not by test.sh:
    bench/window_run_bench.py [--runs N] [--work DIR] [--native BUILD] [--windows BUILD] [--before EARLIER]

The tree is manifest_bench.py's "small" case (200,000 files of 1 KiB in 200
folders), generated once in --work DIR (kept and reused). For each build (the
native one, and the Windows one under Wine when its build folder has it) every
round runs the console create and the window's, in turns (one round the console
first, the next the window); with --before, an earlier Linux treeseal's console and
window creates are timed in the same rounds, the two builds in turns, and get a row
of their own. The console's time runs from starting the process
to the arrival of its "wrote" line, read asleep. The window is started on a
private Xvfb, the folder and the manifest are typed, the pointer pressed on
Create, and the time runs from starting the xdotool that releases it (the click: buttons act on release) to
the arrival of the "wrote" line. The bench sleeps meanwhile, as it sleeps while
the console runs, and takes the time at which its reader thread got the line.
(Looking for the line every 5 ms, as it did, woke a process 200 times a second
beside the window's run alone; on a run that keeps every processor busy each
wake took one from it.)

Each side's own way in is measured the same way in the same round and printed:
the console's is `treeseal create` with no folder (process start to its usage
error's exit), the window's a release on Create with no folder typed (to its
usage error on stderr). "ratio" is the window's median over the console's, as
measured; "ratio less" the median over the rounds of (window less its way in) /
(console less its way in) in that round: the runs alone.
Under Wine the console's way in is Wine starting a process, which the window's
run, inside the running program, does not pay.

Meanwhile gui_probe watches the window: the longest time its status line went
unchanged, and the longest from uncovering the window (covered twice a second)
to its repaint. Medians, the ratios and the worst gaps seen are printed, and
the processor time of each side's create ("cpu cons": the console process's;
"cpu win": what the window's process used from the click to the wrote line,
its drawing included; medians, and the ratio of the medians), which a loaded
machine disturbs far less than the wall time. Under Wine neither counts the
wineserver's.

The Windows build runs in a Wine prefix of its own (in the work folder), started
by tests/wine/wine-prefix.sh with its desktop on an X server of its own and
stopped at the end. Every wait has a time limit and says what it waited for.
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))

from bench_setup import log  # noqa: E402
from manifest_bench import prepare  # noqa: E402
from xsession import App, Xvfb  # noqa: E402

DIR_ENTRY, MANIFEST_ENTRY, CREATE = (400, 28), (400, 68), (105, 189)
RUN_LIMIT = 900  # seconds any one create may take, even on a swamped machine


def run_limited(argv, what, env=None, limit=RUN_LIMIT, **kw):
    try:
        return subprocess.run(argv, env=env, timeout=limit, **kw)
    except subprocess.TimeoutExpired:
        sys.exit("window_run_bench: %s did not end in %d s: %s" % (what, limit, " ".join(argv)))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def process_cpu(pid):
    """Processor seconds the process has used so far (user and system)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def console_create(command, data, man, env):
    """Seconds from the start to the "wrote" line, as the window's run is timed (not to
    the process's end, which frees what the run held), and processor seconds of one
    console create."""
    cpu0 = children_cpu()
    t0 = time.perf_counter()
    p = subprocess.Popen(command + ["create", data, "-o", man], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    took = None
    timer = threading.Timer(RUN_LIMIT, p.kill)
    timer.start()
    try:
        # A blocking read: the bench sleeps until the line comes.
        for line in p.stdout:
            if took is None and line.startswith(b"wrote "):
                took = time.perf_counter() - t0
        err = p.stderr.read()
        p.wait()
    finally:
        timer.cancel()
    if p.returncode != 0 or took is None:
        sys.exit("console create failed (status %s, %s): %s"
                 % (p.returncode, "no wrote line" if took is None else "wrote", err.decode(errors="replace")[:2000]))
    return took, children_cpu() - cpu0


def console_way_in(command, env):
    """Seconds from starting `create` with no folder to the end of its usage error."""
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        p = run_limited(command + ["create"], "a console usage error", env, limit=120,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
        if p.returncode != 2:
            sys.exit("window_run_bench: `create` with no folder exited %d, not 2" % p.returncode)
    return statistics.median(times)


class TimedApp(App):
    """The window, with the time each piece of its output arrived. The bench waits for a
    line asleep, as it waits for the console's end, and takes the time of the piece that
    completed it: looking every few ms kept a process waking beside the window's run alone,
    and each wake took a processor from the run."""

    def __init__(self, *args, **kw):
        self._arrived = threading.Condition()
        self._pieces = {"out": [], "err": []}  # (seconds, bytes of the stream so far)
        super().__init__(*args, **kw)

    def _pump(self, stream, name):
        for chunk in iter(lambda: stream.read1(4096), b""):
            now = time.perf_counter()
            # The text and its arrival together: a waiter never sees one without the other.
            with self._arrived:
                with self._lock:
                    setattr(self, name, getattr(self, name) + chunk)
                    total = len(getattr(self, name))
                self._pieces[name].append((now, total))
                self._arrived.notify_all()
        with self._arrived:
            self._pieces[name].append((None, None))  # the stream ended
            self._arrived.notify_all()

    def arrival(self, name, needle, nth, timeout):
        """Seconds (perf_counter) when the nth occurrence of needle had arrived on the stream."""
        needle = needle.encode("latin-1")
        deadline = time.perf_counter() + timeout
        with self._arrived:
            while True:
                with self._lock:
                    data = getattr(self, name)
                at = -1
                for _ in range(nth):
                    at = data.find(needle, at + 1)
                    if at < 0:
                        break
                if at >= 0:
                    end = at + len(needle)
                    return next(t for t, total in self._pieces[name] if total is not None and total >= end)
                left = deadline - time.perf_counter()
                ended = self._pieces[name] and self._pieces[name][-1][0] is None
                if left <= 0 or ended:
                    raise AssertionError("window_run_bench: no %r on std%s in %d s%s; stderr %r"
                                         % (needle.decode("latin-1"), name, timeout,
                                            " (the program ended)" if ended else "", self.stderr()[-2000:]))
                self._arrived.wait(left)


def press_create(a):
    """The pointer down on Create: the release that follows is the click."""
    a.xdo("mousemove", "--window", a.window, *CREATE)
    a.xdo("mousedown", 1)
    time.sleep(0.2)


def timed_release(a, name, needle, timeout=RUN_LIMIT):
    """Seconds from starting the xdotool that releases the button to the arrival of the
    next needle on the stream."""
    nth = a.stdout().count(needle) if name == "out" else a.stderr().count(needle)
    t0 = time.perf_counter()
    xdo = subprocess.Popen(["xdotool", "mouseup", "1"], env=a.x.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        return a.arrival(name, needle, nth + 1, timeout) - t0
    finally:
        xdo.wait(60)


def window_way_in(a):
    """Seconds from the release on Create with no folder typed to its usage error: what the
    click itself (xdotool, the event's way to the program) and reading its output cost."""
    times = []
    for _ in range(5):
        press_create(a)
        times.append(timed_release(a, "err", "type a directory", 60))
        time.sleep(0.1)
    return statistics.median(times)


def start_window(x, command, probe, data, man, crlf, env=None):
    a = App(x, command, probe, (), env=env, cwd=os.path.dirname(man), crlf=crlf)
    a.find_window(timeout=120)
    a.wait_for("example manifest", timeout=120)
    a.click(*DIR_ENTRY)
    a.type(data)
    a.click(*MANIFEST_ENTRY)
    a.type(man)
    return a


def window_create(x, command, probe, data, man, crlf, env):
    """The click-to-wrote time, the click's own way in, measured in the same window, and the
    processor time the window's process used meanwhile."""
    a = TimedApp(x, command, probe, (), env=env, cwd=os.path.dirname(man), crlf=crlf)
    try:
        a.find_window(timeout=120)
        a.wait_for("example manifest", timeout=120)
        way_in = window_way_in(a)
        a.click(*DIR_ENTRY)
        a.type(data)
        a.click(*MANIFEST_ENTRY)
        a.type(man)
        press_create(a)
        cpu0 = process_cpu(a.proc.pid)
        took = timed_release(a, "out", "wrote %s" % man)
        cpu = process_cpu(a.proc.pid) - cpu0
        a.close(timeout=120)
        return took, way_in, cpu
    finally:
        a.kill()


def watched(x, command, probe, data, man, crlf, seconds, env):
    """One more window create, watched for a little less than a run takes."""
    a = start_window(x, command, probe, data, man, crlf, env)
    try:
        a.click(*CREATE)
        out = run_limited([probe, "watch", str(a.window), "%.1f" % seconds], "gui_probe watch", x.env(env),
                          limit=int(seconds) + 120, capture_output=True, text=True).stdout.strip()
        a.wait_for("wrote %s" % re.escape(man), timeout=RUN_LIMIT)
        a.close(timeout=120)
        return out
    finally:
        a.kill()


def cancel_latency(x, command, probe, data, man, crlf, how, env):
    """Seconds from Cancel (the running button, or Escape) a second into a create to its report.
    On one hashing thread, so the create is still going a second in."""
    a = start_window(x, command, probe, data, man, crlf, dict(env, TREESEAL_THREADS="1"))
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
        a.close(timeout=120)
        return took
    finally:
        a.kill()


class WinePrefix:
    """A prefix of the bench's own, its wineserver and desktop started as the tests start
    theirs: a program of a prefix whose desktop X server has gone waits for ever."""

    def __init__(self, path):
        self.path = path
        self.script = os.path.join(ROOT, "tests", "wine", "wine-prefix.sh")
        log("starting the Wine prefix %s (the first time takes a while)" % path)
        p = run_limited([self.script, "start", path], "starting the Wine prefix", limit=600,
                        stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit("window_run_bench: %s" % p.stderr.strip())

    def env(self):
        return {"TS_WINEPREFIX": self.path}

    def stop(self):
        run_limited([self.script, "stop", self.path], "stopping the Wine prefix", limit=120,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def measure(x, builds, crlf, env, probe, data, out, runs):
    """Rows for builds, a list of (label, command) run the same way: each round times every
    build's console and window create, the builds in turns, then each build's window is
    watched and cancelled."""
    cenv = dict(x.env(env))
    if not crlf:
        cenv.pop("DISPLAY", None)  # the console create, not the window
    seen = {}
    for label, command in builds:
        man = os.path.join(out, "%s.sha256" % label)
        console_create(command, data, man, cenv)  # warms the page cache (and Wine)
        seen[label] = ([], [], [], [], [], [])  # cons, win, cin, win_in, ccpu, wcpu
    for r in range(runs):
        # In turns, so a change in the machine's load falls on every side alike.
        k = r % len(builds)
        for label, command in builds[k:] + builds[:k]:
            man = os.path.join(out, "%s.sha256" % label)
            cons, win, cin, win_in, ccpu, wcpu = seen[label]
            if r % 2:
                took, way_in, cpu = window_create(x, command, probe, data, man, crlf, env)
            c, c_cpu = console_create(command, data, man, cenv)
            cons.append(c)
            ccpu.append(c_cpu)
            cin.append(console_way_in(command, cenv))
            if not r % 2:
                took, way_in, cpu = window_create(x, command, probe, data, man, crlf, env)
            win.append(took)
            win_in.append(way_in)
            wcpu.append(cpu)
            log("%s round %d: console %.3f s (way in %.3f, processor %.2f s), window %.3f s (way in %.3f,"
                " processor %.2f s); load %.1f"
                % (label, r + 1, cons[-1], cin[-1], ccpu[-1], win[-1], win_in[-1], wcpu[-1], os.getloadavg()[0]))
    rows = []
    for label, command in builds:
        man = os.path.join(out, "%s.sha256" % label)
        cons, win, cin, win_in, ccpu, wcpu = seen[label]
        gaps = watched(x, command, probe, data, man, crlf, max(statistics.median(win) - 1.0, 1.0), env)
        # The xdotool call that clicks or presses is part of the time measured.
        stops = [cancel_latency(x, command, probe, data, man, crlf, how, env) * 1000
                 for how in ("button", "escape") for _ in range(runs)]
        less = [(w - wi) / (c - ci) for c, ci, w, wi in zip(cons, cin, win, win_in)]
        rows.append((label, statistics.median(cons), statistics.median(cin), statistics.median(win),
                     statistics.median(win_in), statistics.median(less), statistics.median(ccpu),
                     statistics.median(wcpu), gaps, stops))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", help="folder for the data; kept and reused across runs")
    ap.add_argument("--native", default=os.path.join(ROOT, "build", "native"))
    ap.add_argument("--windows", default=os.path.join(ROOT, "build", "windows"))
    ap.add_argument("--only", choices=("linux", "wine"), help="one build alone")
    ap.add_argument("--before", help="an earlier Linux treeseal (the binary or its build folder), timed in the"
                    " same rounds as the native one, in turns (its window watched with this build's gui_probe)")
    a = ap.parse_args()
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="treeseal-window-bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    probe = os.path.join(os.path.abspath(a.native), "tests", "gui", "gui_probe")
    builds = []
    if a.only != "wine":
        linux = [("linux", [os.path.join(os.path.abspath(a.native), "app", "treeseal")])]
        if a.before:
            before = os.path.abspath(a.before)
            if os.path.isdir(before):
                before = os.path.join(before, "app", "treeseal")
            if not os.access(before, os.X_OK):
                sys.exit("window_run_bench: no treeseal at %s" % before)
            linux.append(("before", [before]))
        builds.append((linux, False))
    exe = os.path.join(os.path.abspath(a.windows), "app", "treeseal.exe")
    if a.only != "linux":
        if os.path.exists(exe) and shutil.which("wine"):
            builds.append(([("wine", [os.path.join(ROOT, "tests", "wine-run.sh"), exe])], True))
        else:
            log("no Windows build at %s or no wine: the Wine rounds are left out" % exe)
    x = Xvfb()
    prefix = None
    try:
        data = prepare(work, "small")
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        rows = []
        for group, crlf in builds:
            env = {}
            if crlf:
                prefix = WinePrefix(os.path.join(work, "wineprefix-window-bench"))
                env = prefix.env()
            rows += measure(x, group, crlf, env, probe, data, out, a.runs)
            if prefix:
                prefix.stop()
                prefix = None
        load = " ".join("%.1f" % v for v in os.getloadavg())
        print("\ncreate of 200,000 files of 1 KiB, %d runs each, in turns; medians; load average now %s"
              % (a.runs, load))
        print("%-6s %10s %8s %10s %8s %7s %11s %9s %9s %7s   %s"
              % ("build", "console s", "way in", "window s", "way in", "ratio", "ratio less", "cpu cons", "cpu win",
                 "ratio", "window meanwhile"))
        for label, c, ci, w, wi, less, cc, wc, gaps, stops in rows:
            print("%-6s %10.3f %8.3f %10.3f %8.3f %7.3f %11.3f %9.2f %9.2f %7.3f   %s"
                  % (label, c, ci, w, wi, w / c, less, cc, wc, wc / cc, gaps))
            print("%-6s cancel to report, ms (button runs, then Escape runs): %s"
                  % (label, " ".join("%.0f" % t for t in stops)))
    finally:
        if prefix:
            prefix.stop()
        x.stop()
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
