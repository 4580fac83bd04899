"""What the benchmarks need before they run: Debian packages and the release build."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def apt_install(packages):
    if not packages:
        return
    log("installing " + " ".join(packages))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + list(packages), check=True,
                   stdout=subprocess.DEVNULL)


def release_binary(name, path=None):
    """PATH as given, or build/release/app/NAME, built with ./run.sh if it is not there."""
    if path:
        return os.path.abspath(path)
    path = os.path.join(ROOT, "build", "release", "app", name)
    if not os.access(path, os.X_OK):
        log(f"building {name} with ./run.sh")
        subprocess.run([os.path.join(ROOT, "run.sh"), "--version"], check=True, stdout=subprocess.DEVNULL)
    return path
