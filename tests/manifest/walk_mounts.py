#!/usr/bin/env python3
"""The walk across mounted file systems, as root: -x at a tmpfs mounted inside
the tree, and the damage line for a byte changed underneath ext4 (written
through the loop device while the file system is unmounted), as rot does.

Exits 77 (a skip, with its reason) where the machine cannot mount."""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


class Skip(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)


def must(cmd, what):
    try:
        p = run(cmd)
    except FileNotFoundError:
        raise Skip("%s: %s is not installed" % (what, cmd[0]))
    if p.returncode != 0:
        raise Skip("%s: %s failed: %s" % (what, " ".join(cmd), (p.stderr or p.stdout).strip()))
    return p.stdout


class Program:
    def __init__(self, binary, emulator, windows):
        self.cmd = ([emulator] if emulator else []) + [binary]
        self.windows = windows

    def __call__(self, args, cwd):
        p = run(self.cmd + args, cwd=cwd)
        out, err = p.stdout, p.stderr
        if self.windows:
            out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
        return out, err, p.returncode


def expect(what, got, want):
    if got != want:
        print("FAIL %s\n--- got ---\n%r\n--- want ---\n%r" % (what, got, want))
        return 1
    return 0


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def entries(manifest):
    with open(manifest, "rb") as f:
        lines = f.read().decode().replace("\r\n", "\n").splitlines()
    return sorted(l.split("  ", 1)[1] for l in lines if not l.startswith("#"))


def summary(ok, changed, missing):
    return "verify: %d OK, %d CHANGED, %d MISSING (see EXTRA lines above)\n" % (ok, changed, missing)


def one_file_system(prog, work):
    """-x leaves the files of a tmpfs mounted inside the tree out of create,
    verify's EXTRA scan and update; without -x they are in."""
    tree = os.path.join(work, "t")
    write(os.path.join(tree, "a.txt"), b"a")
    mnt = os.path.join(tree, "mnt")
    os.makedirs(mnt)
    must(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt], "-x at a tmpfs")
    try:
        write(os.path.join(mnt, "inner.txt"), b"inner")
        fails = 0
        out, err, rc = prog(["create", "t", "-o", "all.m"], work)
        fails += expect("create without -x", (out, err, rc, entries(os.path.join(work, "all.m"))),
                        ("wrote all.m (2 files)\n", "", 0, ["a.txt", "mnt/inner.txt"]))
        out, err, rc = prog(["create", "t", "-x", "-o", "x.m"], work)
        x_entries = entries(os.path.join(work, "x.m"))
        if prog.windows and x_entries != ["a.txt"]:
            raise Skip("-x at a tmpfs: Wine gives the mounted folder the volume of the drive it is on")
        fails += expect("create -x", (out, err, rc, x_entries), ("wrote x.m (1 files)\n", "", 0, ["a.txt"]))
        fails += expect("verify -x", prog(["verify", "t", "-m", "x.m", "-x"], work), (summary(1, 0, 0), "", 0))
        fails += expect("verify without -x", prog(["verify", "t", "-m", "x.m"], work),
                        ("EXTRA mnt/inner.txt\n" + summary(1, 0, 0), "", 0))
        out, err, rc = prog(["update", "t", "-m", "x.m", "-x"], work)
        fails += expect("update -x", (out, err, rc, entries(os.path.join(work, "x.m"))),
                        ("update: wrote x.m (1 files): 0 ADDED, 0 UPDATED, 0 REMOVED, 1 unchanged (1 read again)\n",
                         "", 0, ["a.txt"]))
        return fails
    finally:
        run(["umount", mnt])


def damage_under_ext4(prog, work):
    """A byte of a file changed through the device while its file system is not
    mounted: verify of the stamped manifest names it as damage; a file edited
    through the file system is an ordinary CHANGED."""
    for tool in ("mkfs.ext4", "debugfs", "losetup", "mount"):
        if not shutil.which(tool):
            raise Skip("damage under ext4: %s is not installed" % tool)
    image = os.path.join(work, "disk.img")
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    must(["mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^inline_data", image], "damage under ext4")
    dev = must(["losetup", "--find", "--show", image], "damage under ext4").strip()
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt)
    mounted = False
    try:
        must(["mount", dev, mnt], "damage under ext4")
        mounted = True
        rot = b"hello manifest " * 600
        write(os.path.join(mnt, "t", "rot.txt"), rot)
        write(os.path.join(mnt, "t", "edit.txt"), b"before")
        out, err, rc = prog(["create", "t", "--stamps"], mnt)
        if (out, err, rc) != ("wrote t/MANIFEST.sha256 (2 files)\n", "", 0):
            print("FAIL create --stamps on ext4: %r" % ((out, err, rc),))
            return 1
        must(["umount", mnt], "damage under ext4")
        mounted = False
        # The file's first block, and one byte of it changed on the device itself.
        bmap = must(["debugfs", "-R", "bmap /t/rot.txt 0", dev], "damage under ext4")
        m = re.search(r"^(\d+)\s*$", bmap, re.M)
        if not m or int(m.group(1)) == 0:
            raise Skip("damage under ext4: debugfs gave no block for the file: %r" % bmap)
        at = int(m.group(1)) * 4096 + 7
        fd = os.open(dev, os.O_RDWR)
        try:
            old = os.pread(fd, 1, at)
            if old != rot[7:8]:
                print("FAIL the block debugfs names does not hold the file (%r at %d)" % (old, at))
                return 1
            os.pwrite(fd, b"X", at)
            os.fsync(fd)
        finally:
            os.close(fd)
        must(["mount", dev, mnt], "damage under ext4")
        mounted = True
        with open(os.path.join(mnt, "t", "rot.txt"), "rb") as f:
            if f.read() == rot:
                print("FAIL the byte written to the device did not reach the file")
                return 1
        write(os.path.join(mnt, "t", "edit.txt"), b"after, and longer")
        out, err, rc = prog(["verify", "t"], mnt)
        lines = sorted(out.splitlines(True)[:2])
        rest = "".join(out.splitlines(True)[2:])
        return expect("verify after the damage", (lines, rest, err, rc),
                      (["CHANGED edit.txt\n", "CHANGED rot.txt\n"],
                       summary(0, 2, 0) + "verify: 1 CHANGED with the size and times recorded: damaged on the disk?\n",
                       "treeseal: rot.txt: content changed, but not its size or times: damaged on the disk?\n", 1))
    finally:
        if mounted:
            run(["umount", mnt])
        run(["losetup", "-d", dev])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--windows", action="store_true")
    ap.add_argument("test", choices=["one-file-system", "damage"])
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: mounting needs root")
        return SKIP
    prog = Program(os.path.abspath(a.bin), a.emulator, a.windows)
    work = tempfile.mkdtemp(prefix="ts-mounts-")
    try:
        fails = (one_file_system if a.test == "one-file-system" else damage_under_ext4)(prog, work)
    except Skip as s:
        print("SKIP: %s" % s)
        return SKIP
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok" if not fails else "%d failed" % fails)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
