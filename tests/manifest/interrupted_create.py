#!/usr/bin/env python3
"""A create stopped part-way (SIGINT, SIGTERM, SIGHUP, SIGKILL) leaves the old manifest
as it was and ends by that signal; a signal it can catch takes its unfinished new file
with it, and the next create lists nothing a SIGKILL left behind."""
import argparse
import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OLD = b"# treeseal v1 root=t\n" + b"0" * 64 + b"  a.txt\n"


def stop_midway(binary, sig):
    root = tempfile.mkdtemp(prefix="ts-interrupt-")
    try:
        t = os.path.join(root, "t")
        os.makedirs(t)
        with open(os.path.join(t, "a.txt"), "wb") as f:
            f.write(b"hello manifest")
        # Sparse: many seconds of reading, and no disk used.
        with open(os.path.join(t, "big"), "wb") as f:
            f.truncate(64 << 30)
        manifest = os.path.join(t, "MANIFEST.sha256")
        with open(manifest, "wb") as f:
            f.write(OLD)
        p = subprocess.Popen([binary, "create", "t"], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Once the new file exists the run is writing; the big file keeps it from finishing.
        deadline = time.time() + 30
        while not glob.glob(os.path.join(t, ".MANIFEST.sha256.tmp-*")) and time.time() < deadline:
            time.sleep(0.005)
        p.send_signal(sig)
        p.communicate(timeout=30)
        problems = []
        if p.returncode != -sig:
            problems.append("status %s, want death by signal %d" % (p.returncode, sig))
        left = glob.glob(os.path.join(t, ".MANIFEST.sha256.tmp-*"))
        if sig != signal.SIGKILL and left:
            problems.append("the unfinished new file was left: %s" % left)
        with open(manifest, "rb") as f:
            if f.read() != OLD:
                problems.append("the old manifest was changed")
        os.remove(os.path.join(t, "big"))
        again = subprocess.run([binary, "create", "t"], cwd=root, capture_output=True, timeout=60)
        if again.stdout != b"wrote t/MANIFEST.sha256 (1 files)\n" or again.stderr or again.returncode:
            problems.append("the next create gave %r %r %d" % (again.stdout, again.stderr, again.returncode))
        digest = hashlib.sha256(b"hello manifest").hexdigest()
        with open(manifest, "rb") as f:
            if f.read() != b"# treeseal v1 root=t\n" + digest.encode() + b"  a.txt\n":
                problems.append("the next manifest lists more than a.txt")
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    failed = 0
    sigs = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL)
    for sig in sigs:
        problems = stop_midway(os.path.abspath(a.bin), sig)
        for pr in problems:
            print("FAIL %s: %s" % (signal.Signals(sig).name, pr))
        failed += bool(problems)
    print("%d/%d cases passed" % (len(sigs) - failed, len(sigs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
