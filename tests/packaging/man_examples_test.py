#!/usr/bin/env python3
"""Runs every example of the manual pages exactly as printed, in a scratch folder.

  man_examples_test.py BINDIR PAGE...

A page's EXAMPLES hold blocks of "$ command" lines, each maybe followed by the
output it prints. The blocks of one page run in order in one scratch folder
(holding a small photos/ tree and backup.tar.gz), with BINDIR first on PATH.
A command with printed output must print exactly that on standard output and
nothing on standard error; one without must succeed.
"""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

failures = []


def unescape(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace("\\(rs", "\\").replace("\\e", "\\")


def examples(page):
    """[(command, printed output or None)] of the page's EXAMPLES, in order."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH |\Z)", text, re.S | re.M)
    if not m:
        return []
    steps = []
    for block in re.findall(r"^\.nf\n(.*?)^\.fi\n", m.group(1), re.S | re.M):
        for line in block.splitlines():
            line = unescape(line)
            if line.startswith("$ "):
                steps.append([line[2:], None])
            elif steps:
                steps[-1][1] = (steps[-1][1] or "") + line + "\n"
    return steps


def make_scratch(root):
    os.makedirs(os.path.join(root, "photos", "2024"))
    with open(os.path.join(root, "photos", "notes.txt"), "w") as f:
        f.write("a note\n")
    with open(os.path.join(root, "photos", "2024", "beach.jpg"), "wb") as f:
        f.write(bytes(range(256)) * 64)
    os.makedirs(os.path.join(root, "backup", "etc"))
    with open(os.path.join(root, "backup", "etc", "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n")
    with tarfile.open(os.path.join(root, "backup.tar.gz"), "w:gz") as t:
        t.add(os.path.join(root, "backup"), arcname="backup")
    shutil.rmtree(os.path.join(root, "backup"))


def run_page(page, bindir):
    steps = examples(page)
    if not steps:
        failures.append("%s: no examples found" % page)
        return
    root = tempfile.mkdtemp(prefix="treeseal-man-")
    try:
        make_scratch(root)
        env = {k: v for k, v in os.environ.items() if k not in ("KVARN_BIN", "DISPLAY")}
        env["PATH"] = bindir + ":/usr/bin:/bin"
        for command, printed in steps:
            r = subprocess.run(["bash", "-c", command], cwd=root, env=env, capture_output=True, text=True,
                               timeout=120)
            if printed is None:
                ok = r.returncode == 0
            else:
                ok = r.stdout == printed and r.stderr == ""
            if not ok:
                failures.append("%s: $ %s\n  status %d\n  stdout %r\n  stderr %r\n  printed %r"
                                % (os.path.basename(page), command, r.returncode, r.stdout, r.stderr, printed))
        print("%s: %d examples" % (os.path.basename(page), len(steps)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    bindir = os.path.abspath(sys.argv[1])
    for page in sys.argv[2:]:
        run_page(page, bindir)
    for f in failures:
        print("FAIL " + f)
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
