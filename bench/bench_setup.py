"""What the benchmarks need before they run: Debian packages and the release build."""
import os
import shutil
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


def copy_first(roots, mib, dst):
    """The first MIB MiB of regular files below roots, in sorted order, copied below dst."""
    total = 0
    for root in roots:
        for d, dirs, files in os.walk(root):
            dirs.sort()
            for f in sorted(files):
                p = os.path.join(d, f)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                q = os.path.join(dst, os.path.relpath(p, "/"))
                os.makedirs(os.path.dirname(q), exist_ok=True)
                shutil.copy2(p, q)
                total += os.path.getsize(p)
                if total >= mib << 20:
                    return total
    return total
