#!/usr/bin/env python3
"""Prints the build outputs that the chosen tests of a configured build run.

    tools/test_targets.py BUILD [ctest selection arguments, e.g. -E REGEX]

test.sh builds only these in the sanitizer builds: every file of the build
folder that a selected test names on its command line or in its environment
and that the build makes. So a new test is built there as soon as ctest
would run it, with no list to keep in step.
"""
import glob
import json
import os
import re
import subprocess
import sys


def main():
    build = os.path.realpath(sys.argv[1])
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "--show-only=json-v1"] + sys.argv[2:],
                             check=True, capture_output=True, text=True).stdout
    made = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                          check=True, capture_output=True, text=True).stdout
    outputs = {line.rsplit(": ", 1)[0] for line in made.splitlines() if ": " in line}
    # ctest leaves out the command of a test whose program is not built yet:
    # the test files of the build folder name it.
    commands = {}
    for testfile in glob.glob(os.path.join(build, "**", "CTestTestfile.cmake"), recursive=True):
        with open(testfile, encoding="utf-8") as f:
            for m in re.finditer(r'^add_test\(\[=\[(.*?)\]=\] (.*)\)$', f.read(), re.M):
                commands[m.group(1)] = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2))
    words = []
    for test in json.loads(listing).get("tests", []):
        words += commands.get(test["name"], [])
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                words += prop["value"]
    wanted = set()
    for word in words:
        for part in re.split(r"[=:]", word):
            if part.startswith(build + "/"):
                rel = os.path.relpath(part, build)
                if rel in outputs:
                    wanted.add(rel)
    if not wanted:
        sys.exit("error: no test of %s runs anything the build makes" % build)
    print("\n".join(sorted(wanted)))


if __name__ == "__main__":
    main()
