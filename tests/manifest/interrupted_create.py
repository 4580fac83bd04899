#!/usr/bin/env python3
"""A create or update stopped part-way leaves the old manifest as it was; an interrupt
it can catch takes its unfinished new file with it and ends the process as that
interrupt ends it, and the next create lists nothing a kill left behind. An
interrupted verify ends as the interrupt ends it too, never as a success.

Natively the interrupts are SIGINT, SIGTERM and SIGHUP (death by that signal). The
Windows build is stopped by Ctrl-C and Ctrl-Break sent to its console by a helper
on that console, and by the SIGINT Wine turns into Ctrl-C; each ends it with
STATUS_CONTROL_C_EXIT. A case Wine cannot deliver is skipped with its reason."""
import argparse
import glob
import hashlib
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

OLD = b"# treeseal v1 root=t\n" + b"0" * 64 + b"  a.txt\n"
LEFTOVER = ".MANIFEST.sha256.tmp-"
STATUS_CONTROL_C_EXIT = 0xC000013A


class Tree:
    """t/ with a.txt, a sparse 64 GiB file that keeps a run busy, and the old manifest."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ts-interrupt-")
        self.t = os.path.join(self.root, "t")
        os.makedirs(self.t)
        with open(os.path.join(self.t, "a.txt"), "wb") as f:
            f.write(b"hello manifest")
        with open(os.path.join(self.t, "big"), "wb") as f:
            f.truncate(64 << 30)
        self.manifest = os.path.join(self.t, "MANIFEST.sha256")
        with open(self.manifest, "wb") as f:
            f.write(OLD)
        # What verify is given: the big file, so it is still reading when stopped.
        with open(os.path.join(self.root, "listed"), "wb") as f:
            f.write(b"# treeseal v1 root=t\n" + b"0" * 64 + b"  big\n")

    def leftovers(self):
        return glob.glob(os.path.join(self.t, LEFTOVER + "*"))

    def wait_for_new_file(self, p=None):
        # Once the new file exists the run is writing; the big file keeps it from finishing.
        deadline = time.time() + 60
        while not self.leftovers() and time.time() < deadline and (p is None or p.poll() is None):
            time.sleep(0.005)
        return bool(self.leftovers())

    def wait_for_reading(self, p):
        # The process (Wine's too) holds the big file open once verify reads it.
        big = os.path.join(self.t, "big")
        deadline = time.time() + 60
        while not holds_open(p.pid, big) and time.time() < deadline and p.poll() is None:
            time.sleep(0.005)
        return holds_open(p.pid, big)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Run:
    def __init__(self, binary, emulator, helper):
        self.binary, self.emulator, self.helper = binary, emulator, helper

    def argv(self, prog, *args):
        return ([self.emulator] if self.emulator else []) + [prog] + list(args)

    def by_signal(self, tree, step, sig):
        """The run's status after sig: a negative signal number, or an exit status."""
        args = [step, "t"] + (["-m", "listed"] if step == "verify" else [])
        p = subprocess.Popen(self.argv(self.binary, *args), cwd=tree.root, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        ready = tree.wait_for_reading(p) if step == "verify" else tree.wait_for_new_file(p)
        p.send_signal(sig)
        p.communicate(timeout=60)
        if not ready:
            return None, "the run was not caught part-way (status %s)" % p.returncode
        return p.returncode, None

    def by_console_event(self, tree, step, event):
        """Through the helper on a console of its own (a terminal, which Wine makes
        a console of): the Windows exit code, or the helper's reason why none."""
        result = os.path.join(tree.root, "event-result")
        command = '"%s" %s t' % (windows_path(self.binary), step)
        master, slave = pty.openpty()
        p = subprocess.Popen(self.argv(self.helper, event, "t", LEFTOVER, "event-result", command), cwd=tree.root,
                             stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        # The console's output is read as it comes, so no write of the run waits on it.
        drain = threading.Thread(target=read_all, args=(master,))
        drain.start()
        p.wait(timeout=180)
        drain.join(timeout=60)
        os.close(master)
        with open(result) as f:
            text = f.read()
        if text.startswith("exit 0x"):
            return int(text[5:], 16), None
        return None, text


def holds_open(pid, path):
    # Each thread's table: a hashing thread may have one of its own.
    for fd_dir in glob.glob("/proc/%d/task/*/fd" % pid):
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(os.path.join(fd_dir, fd)) == path:
                    return True
            except OSError:
                pass
    return False


def read_all(fd):
    while True:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check_case(run, step, how, what, want, caught):
    """Problems of one case, or ("skip", reason)."""
    tree = Tree()
    try:
        status, reason = how(tree, step, what)
        if reason is not None and reason.startswith("cannot send") and what == "ctrl-break":
            return "skip", reason
        if reason is not None:
            return ["the event was not delivered: %s" % reason]
        problems = []
        if status != want:
            problems.append("status %s, want %s" % (status, want))
        if caught:
            left = tree.leftovers()
            if left and run.emulator and how == run.by_signal:
                # Wine's server closes the handles of a process that ended from Unix just
                # after its Unix status is seen, and the file goes with the last handle.
                deadline = time.time() + 30
                while tree.leftovers() and time.time() < deadline:
                    time.sleep(0.01)
                left = tree.leftovers()
            if left:
                problems.append("the unfinished new file was left: %s" % left)
        with open(tree.manifest, "rb") as f:
            if f.read() != OLD:
                problems.append("the old manifest was changed")
        os.remove(os.path.join(tree.t, "big"))
        again = subprocess.run(run.argv(run.binary, "create", "t"), cwd=tree.root, capture_output=True, timeout=120)
        if again.stdout.replace(b"\r\n", b"\n") != b"wrote t/MANIFEST.sha256 (1 files)\n" or again.stderr or again.returncode:
            problems.append("the next create gave %r %r %d" % (again.stdout, again.stderr, again.returncode))
        digest = hashlib.sha256(b"hello manifest").hexdigest()
        with open(tree.manifest, "rb") as f:
            if f.read().replace(b"\r\n", b"\n") != b"# treeseal v1 root=t\n" + digest.encode() + b"  a.txt\n":
                problems.append("the next manifest lists more than a.txt")
        return problems
    finally:
        tree.remove()


def cases(run, windows):
    """(name, step, how, what, wanted status, whether the run can catch it)."""
    if not windows:
        table = [(s.name, run.by_signal, s, -s, s != signal.SIGKILL)
                 for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL)]
        steps = {"SIGINT", "SIGKILL"}  # update writes the same way: its two kinds of end
    else:
        table = [
            ("Ctrl-C", run.by_console_event, "ctrl-c", STATUS_CONTROL_C_EXIT, True),
            ("Ctrl-Break", run.by_console_event, "ctrl-break", STATUS_CONTROL_C_EXIT, True),
            # Wine gives an exit code's low byte as the Unix status.
            ("SIGINT (Wine's Ctrl-C)", run.by_signal, signal.SIGINT, STATUS_CONTROL_C_EXIT & 0xFF, True),
            ("SIGKILL (ended from outside)", run.by_signal, signal.SIGKILL, -signal.SIGKILL, False),
        ]
        steps = {"Ctrl-C", "SIGKILL (ended from outside)"}
    for name, how, what, want, caught in table:
        yield ("create " + name, "create", how, what, want, caught)
        if name in steps:
            yield ("update " + name, "update", how, what, want, caught)
        if how == run.by_signal and caught:
            yield ("verify " + name, "verify", how, what, want, caught)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--event-helper", default="", help="console_event, for the Windows build")
    a = ap.parse_args()
    windows = bool(a.event_helper)
    run = Run(os.path.abspath(a.bin), a.emulator, os.path.abspath(a.event_helper) if windows else "")
    failed = passed = 0
    for name, step, how, what, want, caught in cases(run, windows):
        problems = check_case(run, step, how, what, want, caught)
        if problems and problems[0] == "skip":
            print("SKIP %s: Wine would not send the event (%s)" % (name, problems[1]))
            continue
        for pr in problems:
            print("FAIL %s: %s" % (name, pr))
        failed += bool(problems)
        passed += not problems
    if windows:
        # No program can send it, and Wine sends none when its console goes away.
        print("SKIP the console closed (CTRL_CLOSE_EVENT): no way to deliver it here")
    print("%d/%d cases passed" % (passed, passed + failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
