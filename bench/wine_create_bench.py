#!/usr/bin/env python3
"""Times Windows builds of treeseal creating the 200,000-file manifest under Wine.

Run by hand, not by test.sh:
    bench/wine_create_bench.py [--runs N] [--work DIR] [--verify] A.exe B.exe ...

The tree is manifest_bench.py's "small" case (200,000 files of 1 KiB in 200
folders), generated once in --work DIR (kept and reused). Each binary runs
`create` once untimed (which warms the page cache and Wine), then --runs times,
interleaved with the others, in a Wine prefix of its own inside the work folder
with its wineserver kept running. The table shows medians and each binary's
ratio to the first one.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_setup import log
from manifest_bench import prepare


def wine_env(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    return env


def timed(argv, env):
    t0 = time.perf_counter()
    p = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit(f"wine_create_bench: {' '.join(argv)} exited {p.returncode}\n{p.stderr.decode(errors='replace')[:2000]}")
    return elapsed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("bins", nargs="+", help="treeseal.exe builds; ratios are to the first")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", help="folder for the data and the prefix; kept and reused across runs")
    ap.add_argument("--verify", action="store_true", help="time verify as well")
    a = ap.parse_args()
    if not shutil.which("wine"):
        sys.exit("wine_create_bench: wine not found (./test.sh installs it)")
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="treeseal-wine-bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    bins = [os.path.abspath(b) for b in a.bins]
    prefix = os.path.join(work, "wineprefix")
    env = wine_env(prefix)
    try:
        data = prepare(work, "small")
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.Popen(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait()
        steps = ["create"] + (["verify"] if a.verify else [])
        times = {(b, s): [] for b in bins for s in steps}
        for run in range(a.runs + 1):
            for i, b in enumerate(bins):
                man = os.path.join(out, f"m{i}.sha256")
                for s in steps:
                    flag = "-o" if s == "create" else "-m"
                    t = timed(["wine", b, s, data, flag, man], env)
                    if run:  # the first round only warms up
                        times[(b, s)].append(t)
            log(f"round {run} of {a.runs} done")
        load = " ".join(f"{x:.1f}" for x in os.getloadavg())
        files = sum(len(f) for _, _, f in os.walk(data))
        print(f"\n{files:,} files of 1 KiB under Wine; {a.runs} timed runs each, interleaved; medians in seconds;"
              f" load average now {load}")
        print(f"{'binary':<52}{'step':<8}{'median':>9}{'ratio':>8}   all runs")
        for s in steps:
            ref = statistics.median(times[(bins[0], s)])
            for b in bins:
                m = statistics.median(times[(b, s)])
                runs = " ".join(f"{t:.2f}" for t in times[(b, s)])
                print(f"{b[-52:]:<52}{s:<8}{m:>9.2f}{m / ref:>8.2f}   {runs}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
