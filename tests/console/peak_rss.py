#!/usr/bin/env python3
"""Runs a command and ends as it did; when its peak resident memory passes the limit
(KiB, the first argument) it says so on standard error and ends with status 99."""
import os
import signal
import sys


def main():
    limit = int(sys.argv[1])
    pid = os.fork()
    if pid == 0:
        os.execvp(sys.argv[2], sys.argv[2:])
    _, status, usage = os.wait4(pid, 0)
    if usage.ru_maxrss > limit:
        sys.stderr.write("peak RSS %d KiB, over %d KiB\n" % (usage.ru_maxrss, limit))
        sys.exit(99)
    if os.WIFSIGNALED(status):
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main()
