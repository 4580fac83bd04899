"""Runs a command with DISPLAY set to a private Xvfb, which Wine needs to make windows."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xsession import Xvfb  # noqa: E402


def main():
    x = Xvfb()
    try:
        return subprocess.run(sys.argv[1:], env=x.env()).returncode
    finally:
        x.stop()


if __name__ == "__main__":
    sys.exit(main())
