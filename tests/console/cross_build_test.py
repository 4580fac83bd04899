#!/usr/bin/env python3
"""A manifest written by one build verifies on the other, both ways.

    cross_build_test.py --native BIN --windows EXE --emulator WINE_RUN

The tree holds names in several scripts and paths of 300 and 1,000 characters.
Both builds must write the same manifest lines apart from the line ending, and
each must verify the other's manifest clean, then report the same CHANGED,
MISSING and EXTRA lines once the tree has changed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..")]
import cli_runner  # noqa: E402
from cases_names import NAMES, P300, P1000  # noqa: E402
from texts import summary  # noqa: E402

TREE = {**{n: n for n in NAMES}, P300: "three hundred", P1000: "one thousand", "sub/plain.txt": "plain"}


def run(cmd, cwd):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), \
        p.stderr.decode("utf-8", "replace").replace("\r\n", "\n")


def lines_of(path):
    """(CR LF?, header, sorted entry lines) of a manifest."""
    if not os.path.exists(path):
        return None, None, []
    with open(path, "rb") as f:
        raw = f.read()
    crlf = raw.split(b"\n", 1)[0].endswith(b"\r")
    text = raw.decode("utf-8", "replace")
    lines = text.split("\r\n" if crlf else "\n")
    return crlf, lines[0], sorted(lines[1:-1])


def check(problems, what, got, want):
    if got != want:
        problems.append(f"{what}:\n  got  {got!r}\n  want {want!r}")


def one_way(writer, reader, builds, problems):
    root = tempfile.mkdtemp(prefix="ts-cross-")
    try:
        cli_runner.make_tree(root, {os.path.join("t", k): v for k, v in TREE.items()})
        label = f"{writer} -> {reader}"
        rc, out, err = run(builds[writer] + ["create", "t"], root)
        check(problems, f"{label}: create", (rc, out, err), (0, f"wrote t/MANIFEST.sha256 ({len(TREE)} files)\n", ""))
        crlf, header, entries = lines_of(os.path.join(root, "t/MANIFEST.sha256"))
        check(problems, f"{label}: line ending", crlf, writer == "windows")
        check(problems, f"{label}: header", header, "# treeseal v1 root=t")
        rc, out, err = run(builds[reader] + ["verify", "t"], root)
        check(problems, f"{label}: verify clean", (rc, out, err), (0, summary(len(TREE), 0, 0), ""))

        with open(os.path.join(root, "t", NAMES[1]), "w") as f:
            f.write("changed")
        os.remove(os.path.join(root, "t", P1000))
        with open(os.path.join(root, "t", P300 + "-new"), "w") as f:
            f.write("new")
        rc, out, err = run(builds[reader] + ["verify", "t"], root)
        report = sorted(out.splitlines()[:-1])
        check(problems, f"{label}: verify after changes", (rc, report, out.splitlines()[-1:], err),
              (1, sorted([f"CHANGED {NAMES[1]}", f"MISSING {P1000}", f"EXTRA {P300}-new"]),
               [summary(len(TREE) - 2, 1, 1).rstrip("\n")], ""))
        return entries
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--windows", required=True)
    ap.add_argument("--emulator", required=True)
    a = ap.parse_args()
    builds = {"native": [os.path.abspath(a.native)], "windows": [os.path.abspath(a.emulator), os.path.abspath(a.windows)]}
    problems = []
    written = {w: one_way(w, r, builds, problems) for w, r in (("native", "windows"), ("windows", "native"))}
    check(problems, "both builds list the same lines", written["windows"], written["native"])
    for p in problems:
        print("FAIL " + p)
    print(f"{'no' if not problems else len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
