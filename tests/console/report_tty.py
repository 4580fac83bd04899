#!/usr/bin/env python3
"""Report lines on a terminal show a name's control bytes escaped, so a hostile name
cannot erase or forge the lines above it; into a pipe the bytes go as they are.

    report_tty.py --bin PATH
"""
import argparse
import os
import pty
import shutil
import subprocess
import sys
import tempfile

# (name in the tree, as a terminal shows it)
NAMES = [
    ("bad\nname", "bad\\nname"),
    ("erase\x1b[2J\x1b[Hscreen", "erase\\x1b[2J\\x1b[Hscreen"),
    ("cr\rOK a.txt", "cr\\rOK a.txt"),
    ("back\\slash", "back\\\\slash"),
    ("c1\u009bcsi", "c1\\u009bcsi"),
    ("tab\tdel\x7f", "tab\\tdel\\x7f"),
    ("plain ünï ✓", "plain ünï ✓"),
]


def on_terminal(argv, cwd):
    """Standard output as a terminal got it (CR LF as it sends line ends)."""
    master, slave = pty.openpty()
    p = subprocess.Popen(argv, cwd=cwd, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        try:
            b = os.read(master, 65536)
        except OSError:
            break
        if not b:
            break
        out += b
    os.close(master)
    p.wait(timeout=120)
    return out.decode("utf-8", "replace").replace("\r\n", "\n"), p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    binary = os.path.abspath(ap.parse_args().bin)
    root = tempfile.mkdtemp(prefix="ts-report-tty-")
    problems = []
    try:
        t = os.path.join(root, "t")
        os.makedirs(t)
        with open(os.path.join(t, "a.txt"), "w") as f:
            f.write("a")
        subprocess.run([binary, "create", "t"], cwd=root, check=True, capture_output=True)
        for name, _ in NAMES:
            with open(os.path.join(t, name), "w") as f:
                f.write("x")
        argv = [binary, "verify", "t"]
        summary = "verify: 1 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"
        got, rc = on_terminal(argv, root)
        want = sorted("EXTRA %s" % shown for _, shown in NAMES)
        lines = got.split("\n")
        if rc != 0 or not got.endswith(summary) or sorted(lines[:-2]) != want:
            problems.append("on a terminal: status %d, %r; want the lines %r" % (rc, got, want))
        piped = subprocess.run(argv, cwd=root, capture_output=True, timeout=120)
        raw = piped.stdout.decode("utf-8", "replace")
        if piped.returncode != 0 or sorted(raw[:-len(summary)].split("EXTRA ")[1:]) != sorted(n + "\n" for n, _ in NAMES):
            problems.append("into a pipe: status %d, %r; want the names as they are" % (piped.returncode, raw))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for p in problems:
        print("FAIL " + p)
    print("%d/2 cases passed" % (2 - len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
