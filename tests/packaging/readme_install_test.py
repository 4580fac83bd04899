#!/usr/bin/env python3
"""The README's install sequence from a clone of the source: `./run.sh`, then
`cmake --install build/release --prefix ~/.local`, and the installed programs run.

  readme_install_test.py [--compiler-cache DIR] SOURCE WORKDIR VERSION

The clone lives in WORKDIR (inside the build folder) and is brought to the
source's commit on every run, so a later run rebuilds only what changed; the
first one is a fresh clone's build. With --compiler-cache (the ccache folder
the build that runs this test keeps its product's objects in) the clone's
first configure gets it as its compiler launcher, so its build takes those
objects instead of compiling them again: the same commands, configure, build
and install as without. Status 77 (a skip) when SOURCE is no git checkout.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def main():
    args = sys.argv[1:]
    cache = None
    if args[:1] == ["--compiler-cache"]:
        cache, args = args[1], args[2:]
    source, work, version = args[:3]
    if shutil.which("git") is None or run(["git", "-C", source, "rev-parse", "HEAD"]).returncode != 0:
        print("skipped: %s is no git checkout" % source)
        sys.exit(77)
    clone = os.path.join(work, "clone")
    head = run(["git", "-C", source, "rev-parse", "HEAD"]).stdout.strip()
    if not os.path.isdir(os.path.join(clone, ".git")):
        shutil.rmtree(clone, ignore_errors=True)
        os.makedirs(work, exist_ok=True)
        r = run(["git", "clone", "-q", "--no-checkout", source, clone])
        assert r.returncode == 0, r.stderr
    # The committed tree as a clone has it: nothing of the working copy, no file of an earlier commit.
    for cmd in (["fetch", "-q", source, head], ["checkout", "-q", "-f", head], ["clean", "-q", "-fdx", "-e", "build/"]):
        r = run(["git", "-C", clone] + cmd)
        assert r.returncode == 0, (cmd, r.stderr)

    failures = []
    home = tempfile.mkdtemp(prefix="treeseal-readme-")
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("KVARN_BIN", "DISPLAY", "TS_BUILD_DIR")}
        env["HOME"] = home
        if cache and shutil.which("ccache"):
            # As the source's build keeps them: paths below the clone hashed relative to the build folder.
            launcher = ["/usr/bin/env", "CCACHE_DIR=" + cache, "CCACHE_BASEDIR=" + clone, "CCACHE_DEPEND=1",
                        "CCACHE_MAXSIZE=1G", shutil.which("ccache")]
            env["CMAKE_C_COMPILER_LAUNCHER"] = env["CMAKE_CXX_COMPILER_LAUNCHER"] = ";".join(launcher)
        r = run(["bash", "-c", "./run.sh --version"], cwd=clone, env=env)
        if r.returncode != 0 or r.stdout != "treeseal %s\n" % version:
            failures.append("./run.sh --version: %d %r %r" % (r.returncode, r.stdout, r.stderr[-2000:]))
        r = run(["bash", "-c", "cmake --install build/release --prefix ~/.local"], cwd=clone, env=env)
        if r.returncode != 0:
            failures.append("cmake --install: %r %r" % (r.stdout[-2000:], r.stderr[-2000:]))
        local = os.path.join(home, ".local")
        for rel in ["bin/treeseal", "bin/kvarn", "share/man/man1/treeseal.1.gz", "share/man/man1/kvarn.1.gz",
                    "share/bash-completion/completions/treeseal", "share/bash-completion/completions/kvarn",
                    "share/doc/treeseal/README.md"]:
            if not os.path.isfile(os.path.join(local, rel)):
                failures.append("not installed: ~/.local/" + rel)
        for prog, want in (("treeseal", "treeseal %s\n" % version), ("kvarn", "kvarn %s\n" % version)):
            p = os.path.join(local, "bin", prog)
            if os.path.isfile(p):
                r = run([p, "--version"], env=env)
                if r.returncode != 0 or r.stdout != want:
                    failures.append("installed %s --version: %r %r" % (prog, r.stdout, r.stderr))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
