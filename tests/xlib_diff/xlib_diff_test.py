#!/usr/bin/env python3
"""The differential test of the display layer against the real Xlib.

usage: xlib_diff_test.py --native XLIB_DIFF --probe GUI_PROBE
                         [--windows XLIB_DIFF.EXE --emulator WINE_RUN] draw|events

Both builds of xlib_diff run on one private Xvfb. draw: every case's pixels must
agree exactly, or by coverage, or the Windows build must give the native build's
pixels of the case's twin (the layer's own rule, spelt with calls whose result
Xlib defines; the program lists each such case with its reason). events: the
same pointer, keyboard and close script gives the same log in both builds.
With the native build alone the test checks it against the script and checks
that every difference the program lists is one that Xlib really makes.
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xsession import App, Xvfb  # noqa: E402


def parse_dump(text):
    cases, reasons, order = {}, {}, []
    lines = iter(text.splitlines())
    for line in lines:
        if line.startswith("# "):
            name, reason = line[2:].split(": ", 1)
            reasons[name] = reason
            continue
        m = re.fullmatch(r"case (\S+) (\S+) (\d+) (\d+)", line)
        if not m:
            raise AssertionError("unexpected dump line %r" % line)
        name, judge, w, h = m.group(1), m.group(2), int(m.group(3)), int(m.group(4))
        first = next(lines)
        rows = None if first == "null" else [first.split()] + [next(lines).split() for _ in range(h - 1)]
        cases[name] = (judge, w, h, rows)
        order.append(name)
    return order, cases, reasons


def set_pixels(rows, base):
    return {(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
            if not (y < len(base) and x < len(base[y]) and base[y][x] == p)}


def within_one(a, b):
    return all(any((x + dx, y + dy) in b for dx in (-1, 0, 1) for dy in (-1, 0, 1)) for x, y in a)


def first_difference(a, b):
    if a is None or b is None:
        return "one image is null (%s, %s)" % ("null" if a is None else "image", "null" if b is None else "image")
    for y, (ra, rb) in enumerate(zip(a, b)):
        for x, (pa, pb) in enumerate(zip(ra, rb)):
            if pa != pb:
                return "first at (%d, %d): %s against %s" % (x, y, pa, pb)
    return "sizes differ"


def compare_draw(native, windows):
    """Returns the failures of the Windows dump judged against the native one."""
    order_n, lin, reasons = parse_dump(native)
    order_w, win, _ = parse_dump(windows)
    if order_n != order_w:
        return ["the builds ran different cases: %r / %r" % (order_n, order_w)]
    base = lin["base"][3]
    failures = []
    for name in order_n:
        judge, _, _, rows = win[name]
        if judge == "rule":
            continue
        if judge == "exact":
            ok, want = rows == lin[name][3], lin[name][3]
        elif judge == "coverage":
            a, b = set_pixels(rows or [], base), set_pixels(lin[name][3] or [], base)
            ok, want = rows is not None and within_one(a, b) and within_one(b, a), lin[name][3]
        else:
            ok, want = rows == lin[judge][3], lin[judge][3]
        if not ok:
            failures.append("%s (%s%s): %s" % (name, judge, ", " + reasons[name] if name in reasons else "",
                                               first_difference(rows, want)))
    return failures


def check_native_differences(native):
    """Each listed difference must be one Xlib makes, else the case belongs with the exact ones."""
    order, lin, reasons = parse_dump(native)
    failures = []
    for name in order:
        judge, _, _, rows = lin[name]
        if judge in ("exact", "coverage", "rule"):
            if rows is None:
                failures.append("%s: native read failed" % name)
            continue
        if rows == lin[judge][3]:
            failures.append("%s: Xlib gives its twin's pixels; the difference %r is not one" % (name, reasons[name]))
    return failures


# ---- events --------------------------------------------------------------------------------

# (what xdotool does, the lines the program logs for it)
SCRIPT = [
    (("click", 30, 40, 1), ["press 1 30 40", "release 1 30 40"]),
    (("click", 150, 100, 3), ["press 3 150 100", "release 3 150 100"]),
    (("click", 5, 140, 2), ["press 2 5 140", "release 2 5 140"]),
    (("click", 100, 75, 4), ["press 4 100 75", "release 4 100 75"]),
    (("click", 101, 76, 5), ["press 5 101 76", "release 5 101 76"]),
    (("type", "aZ 1;/"), ["key 0x61 61", "keyup 0x61",
                          "key 0xffe1 -", "key 0x5a 5a", "keyup 0xffe1", "keyup 0x7a",
                          "key 0x20 20", "keyup 0x20", "key 0x31 31", "keyup 0x31",
                          "key 0x3b 3b", "keyup 0x3b", "key 0x2f 2f", "keyup 0x2f"]),
    (("key", "Return"), ["key 0xff0d 0d", "keyup 0xff0d"]),
    (("key", "BackSpace"), ["key 0xff08 08", "keyup 0xff08"]),
    (("key", "Tab"), ["key 0xff09 09", "keyup 0xff09"]),
    (("key", "Escape"), ["key 0xff1b 1b", "keyup 0xff1b"]),
    (("key", "Left"), ["key 0xff51 -", "keyup 0xff51"]),
    (("key", "Home"), ["key 0xff50 -", "keyup 0xff50"]),
    (("key", "Next"), ["key 0xff56 -", "keyup 0xff56"]),
    (("key", "F5"), ["key 0xffc2 -", "keyup 0xffc2"]),
    (("key", "KP_Enter"), ["key 0xff8d 0d", "keyup 0xff8d"]),
    (("key", "Delete"), ["key 0xffff 7f", "keyup 0xffff"]),
    (("close",), ["close"]),
]

# Where the layer's log differs from Xlib's on purpose: {native line: (windows line, reason)}.
EVENT_DIFFERENCES = {
    "key 0xffff 7f": ("key 0xffff -", "the layer's text is the keyboard's translation, "
                                     "and Windows gives Delete none; Xlib gives DEL"),
}


def run_events(x, cmd, probe, windows):
    a = App(x, cmd, probe, ["events"], crlf=windows)
    rc = None
    try:
        a.wait_for("^ready\n", timeout=60)
        win = a.find_window("xlib_diff events", timeout=30)
        for action, _ in SCRIPT:
            a.xdo("mousemove", "--window", win, 100, 75)
            if action[0] == "click":
                a.xdo("mousemove", "--window", win, action[1], action[2])
                a.xdo("click", action[3])
            elif action[0] == "type":
                a.xdo("type", "--delay", 30, action[1])
            elif action[0] == "key":
                a.key(action[1])
            else:
                rc = a.close(30)
            time.sleep(0.1)
    finally:
        a.kill()
    if rc != 0 or a.stderr():
        raise AssertionError("%s events: rc %r, stderr %r" % (cmd[-1], rc, a.stderr()))
    return a.stdout().splitlines()[1:]


def expected_log(windows):
    lines = [line for _, want in SCRIPT for line in want]
    return [EVENT_DIFFERENCES[line][0] if windows and line in EVENT_DIFFERENCES else line for line in lines]


def diff_logs(got, want, who):
    if got == want:
        return []
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return ["%s events: line %d is %r, want %r (got %r)" % (who, i + 1, g, w, got)]
    return ["%s events: %d lines, want %d (got %r)" % (who, len(got), len(want), got)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--windows")
    ap.add_argument("--emulator")
    ap.add_argument("--probe", required=True)
    ap.add_argument("--keep", help="write the dumps into this folder")
    ap.add_argument("part", choices=["draw", "events"])
    args = ap.parse_args()
    native = [os.path.abspath(args.native)]
    windows = [args.emulator, os.path.abspath(args.windows)] if args.windows else None
    x = Xvfb()
    failures = []
    try:
        if args.part == "draw":
            dumps = {}
            for who, cmd in (("native", native), ("windows", windows)):
                if not cmd:
                    continue
                r = subprocess.run(cmd + ["draw"], env=x.env(), capture_output=True, text=True, timeout=120)
                if r.returncode != 0 or r.stderr:
                    raise AssertionError("%s draw: rc %r, stderr %r" % (who, r.returncode, r.stderr))
                dumps[who] = r.stdout
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    with open(os.path.join(args.keep, "draw-%s.txt" % who), "w") as f:
                        f.write(r.stdout)
            failures += check_native_differences(dumps["native"])
            if windows:
                failures += compare_draw(dumps["native"], dumps["windows"])
        else:
            failures += diff_logs(run_events(x, native, args.probe, False), expected_log(False), "native")
            if windows:
                failures += diff_logs(run_events(x, windows, args.probe, True), expected_log(True), "windows")
    finally:
        x.stop()
    for f in failures:
        print("FAILED  " + f)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
