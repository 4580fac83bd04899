#!/usr/bin/env python3
"""On a console, the Windows build's report shows the characters, not their UTF-8 bytes.

    console_text_test.py --bin treeseal.exe --emulator tests/wine-run.sh

Wine gives a program a console when its standard streams are a terminal, so the
program runs on a pseudo-terminal here. Wine draws that console with escape
sequences, which are taken out before the text is compared.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Wine's terminal console draws a character outside the BMP as two U+FFFD, so the
# names here stay inside it (the tables cover the rest on pipes).
NAME = "日本語 café Жук.txt"
MISSING_DIR = "nosuch-Ωmega"


def on_a_terminal(cmd, cwd):
    """What the program wrote to its terminal, without the console's escape sequences."""
    master, slave = os.openpty()
    env = dict(os.environ, TERM="dumb")
    env.pop("DISPLAY", None)
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    out = b""
    try:
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal is gone once the program and its console have ended
                break
            if not chunk:
                break
            out += chunk
    finally:
        os.close(master)
        p.wait(timeout=120)
    text = out.decode("utf-8", "replace")
    return p.returncode, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", "", text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--emulator", required=True)
    a = ap.parse_args()
    run = [os.path.abspath(a.emulator), os.path.abspath(a.bin)]
    root = tempfile.mkdtemp(prefix="ts-console-")
    problems = []
    try:
        os.makedirs(os.path.join(root, "t"))
        with open(os.path.join(root, "t", "kept.txt"), "w") as f:
            f.write("kept")
        with open(os.path.join(root, "t", "MANIFEST.sha256"), "w", encoding="utf-8") as f:
            f.write("# treeseal v1 root=t\n%s  %s\n" % ("0" * 64, NAME))
        rc, text = on_a_terminal(run + ["verify", "t"], root)
        for want in ("MISSING " + NAME, "EXTRA kept.txt"):
            if want not in text:
                problems.append(f"verify: {want!r} not on the console:\n{text}")
        if rc != 1:
            problems.append(f"verify: status {rc}, want 1")
        rc, text = on_a_terminal(run + ["create", "t", "-o", MISSING_DIR + "/m.txt"], root)
        want = MISSING_DIR + "/m.txt: No such file or directory"
        if want not in text:
            problems.append(f"create: {want!r} not on the console:\n{text}")
        if rc != 1:
            problems.append(f"create: status {rc}, want 1")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for p in problems:
        print("FAIL " + p)
    print(f"{len(problems) or 'no'} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
