#!/usr/bin/env python3
"""The progress line: on a pseudo-terminal it appears and is erased, leaving the
screen as a run without it would; with --quiet, or off a terminal, no byte differs.

    progress_tty.py --bin PATH
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios


def make_tree(root):
    """Files in two levels, one large enough to be read in many pieces, one
    changed later, and a name that gives a message on standard error."""
    t = os.path.join(root, "t")
    os.makedirs(os.path.join(t, "sub", "deeper"))
    with open(os.path.join(t, "big.bin"), "wb") as f:
        f.write(os.urandom(3 * 1024 * 1024 + 5))
    for i in range(300):
        with open(os.path.join(t, "sub" if i % 2 else "sub/deeper", f"f{i:03d}"), "w") as f:
            f.write(f"file {i}\n")
    with open(os.path.join(t, "bad\nname"), "w") as f:
        f.write("x")
    return t


def run(argv, cwd, tty, columns=0):
    """(stdout, stderr as the terminal or pipe got it, status); a terminal of columns
    (0: one that tells no width)."""
    if not tty:
        p = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=120)
        return p.stdout, p.stderr, p.returncode
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    err, out = b"", b""
    open_fds = {master, p.stdout.fileno()}
    while open_fds:
        ready, _, _ = select.select(list(open_fds), [], [], 120)
        if not ready:
            p.kill()
            raise RuntimeError(f"{argv}: no output for 120 s")
        for fd in ready:
            try:
                b = os.read(fd, 65536)
            except OSError:  # the terminal's other end closed
                b = b""
            if not b:
                open_fds.discard(fd)
            elif fd == master:
                err += b
            else:
                out += b
    os.close(master)
    p.stdout.close()
    return out, err, p.wait()


def interrupted(argv, cwd, sig):
    """Starts argv on a terminal, sends sig once the progress line is on it:
    (what the terminal got, status)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    err, sent = b"", False
    while True:
        ready, _, _ = select.select([master], [], [], 120)
        if not ready:
            p.kill()
            raise RuntimeError(f"{argv}: no output for 120 s")
        try:
            b = os.read(master, 65536)
        except OSError:
            b = b""
        if not b:
            break
        err += b
        if not sent and b" files, " in err:
            p.send_signal(sig)
            sent = True
    os.close(master)
    return err, p.wait()


def screen(data):
    """What a terminal shows after data: carriage return goes back, other bytes overwrite."""
    lines, row, col = [bytearray()], 0, 0
    for b in data:
        if b == 0x0D:
            col = 0
        elif b == 0x0A:
            row, col = row + 1, 0
            if row == len(lines):
                lines.append(bytearray())
        else:
            line = lines[row]
            line.extend(b" " * (col + 1 - len(line)))
            line[col] = b
            col += 1
    return [bytes(l).rstrip(b" ") for l in lines]


def check(name, cond, problems, detail=""):
    if not cond:
        problems.append(f"{name}{': ' + detail if detail else ''}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    binary = os.path.abspath(ap.parse_args().bin)
    root = tempfile.mkdtemp(prefix="ts-progress-")
    problems = []
    try:
        make_tree(root)
        for step in ("create", "verify"):
            if step == "verify":
                with open(os.path.join(root, "t", "sub", "f001"), "a") as f:
                    f.write("changed\n")
            argv = [binary, step, "t", "-o" if step == "create" else "-m", "m.sha256"]
            out_p, err_p, rc_p = run(argv, root, tty=False)
            if step == "create":
                os.rename(os.path.join(root, "m.sha256"), os.path.join(root, "m.pipe"))
            # create on a terminal that tells no width (taken as 80), verify on a narrow one
            columns = 0 if step == "create" else 12
            out_t, err_t, rc_t = run(argv, root, tty=True, columns=columns)
            if step == "create":
                with open(os.path.join(root, "m.pipe"), "rb") as a, open(os.path.join(root, "m.sha256"), "rb") as b:
                    check("create: the manifest differs on a terminal", a.read() == b.read(), problems)
            check(f"{step}: standard output differs", out_t == out_p, problems, f"{out_t!r} vs {out_p!r}")
            check(f"{step}: status differs", rc_t == rc_p, problems, f"{rc_t} vs {rc_p}")
            check(f"{step}: no progress line on the terminal", b" files, " in err_t, problems, repr(err_t[:200]))
            check(f"{step}: progress on a pipe", b" files, " not in err_p, problems)
            want = screen(err_p.replace(b"\n", b"\r\n"))
            check(f"{step}: the screen differs from the text", screen(err_t) == want, problems,
                  f"{screen(err_t)!r} vs {want!r}")
            # After the line is gone come exactly the pipe run's bytes; before them the
            # line never reaches the terminal's last column.
            text = err_p.replace(b"\n", b"\r\n")
            check(f"{step}: the text after the line differs", err_t.endswith(text), problems, repr(err_t[-300:]))
            for frame in err_t[:len(err_t) - len(text)].split(b"\r"):
                check(f"{step}: a line wider than the terminal", len(frame.decode("utf-8", "replace")) < (columns or 80),
                      problems, repr(frame))
        # Stopped by Ctrl-C (or asked to end) while the line is up: the line is taken
        # away, and the process still ends by the signal. A sparse file keeps it busy.
        with open(os.path.join(root, "t", "sub", "sparse"), "wb") as f:
            f.truncate(64 << 30)
        for step, sig in (("create", signal.SIGINT), ("verify", signal.SIGINT), ("create", signal.SIGTERM)):
            with open(os.path.join(root, "sparse.sha256"), "w") as f:
                f.write("# treeseal v1 root=t\n" + "0" * 64 + "  sub/sparse\n")
            argv = [binary, step, "t", "-o" if step == "create" else "-m", "sparse.sha256"]
            err_t, rc_t = interrupted(argv, root, sig)
            name = f"{step} stopped by {signal.Signals(sig).name}"
            check(f"{name}: status", rc_t == -sig, problems, str(rc_t))
            check(f"{name}: the line stays on the screen", all(not l for l in screen(err_t)), problems, repr(err_t[-200:]))
        os.remove(os.path.join(root, "t", "sub", "sparse"))
        for quiet in (["--quiet", "verify"], ["--logic", "run", "--quiet", "verify"]):
            argv = [binary] + quiet + ["t", "-m", "m.sha256"]
            out_p, err_p, _ = run(argv, root, tty=False)
            out_t, err_t, _ = run(argv, root, tty=True)
            check(f"{quiet}: the terminal got other bytes", err_t == err_p.replace(b"\n", b"\r\n"), problems,
                  f"{err_t!r} vs {err_p!r}")
            check(f"{quiet}: standard output differs", out_t == out_p, problems)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for p in problems:
        print("FAIL " + p)
    print("progress line: " + ("failed" if problems else "all checks passed"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
