#!/usr/bin/env python3
"""Times treeseal's BLAKE3 manifests beside b3sum, in one run, side by side.

Run by hand, not by test.sh:
    bench/blake3_bench.py [--bin PATH] [--baseline PATH] [--speed PATH] [--runs N]
                          [--floor PATH] [--cases single,mixed,small,kernels] [--work DIR]

The data are manifest_bench.py's (one 1 GiB file; 2,000 files of 4-64 KiB
and 4 of 50 MiB; 200,000 files of 1 KiB), generated in a temporary folder or
in --work DIR, kept and reused. Every command runs once untimed (which warms
the page cache) and then --runs times, interleaved with the others, on all
processors and on two (taskset -c 0,1), every other round in the reverse
order; the tables show medians and ratios, of the wall time and of the
processor time (user and system, the command's children included), which a
busy machine disturbs less. Beside the mixed
tree: its largest file alone, and its four large files alone (the same
pages, through hard links), which tells what its 2,000 small files add.
The one-core lines are pinned to processor 0 whatever the column. --baseline
is another treeseal binary (say, main's) for its SHA-256 and BLAKE3 lines; --speed is
the blake3_speed tool of a native build (one core's rate of each kernel on
bytes in memory), set beside b3sum --num-threads 1 on the 1 GiB file; --floor
is the read_floor tool of a native build, which reads the mixed tree's files
with the same system calls and hashes nothing: with the kernels' rate it tells
how near treeseal is to what reading the files allows.
It ends with one line per target, met or MISS.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest_bench as mb  # noqa: E402
from bench_setup import ROOT, apt_install, log, release_binary  # noqa: E402

GIB = mb.GIB
ONE_CORE = ["taskset", "-c", "0"]


def q(s):
    return "'" + s.replace("'", "'\\''") + "'"


def commands(name, data, out, ts, base, extra, floor=None):
    """(label, argv, environment changes, pinned to one core) for one data set."""
    b3 = lambda d, o: [ts, "create", d, "--digest", "blake3", "-o", os.path.join(out, o)]
    sha = lambda t, o: [t, "create", data, "-o", os.path.join(out, o)]
    cmds = [("treeseal blake3", b3(data, f"{name}.b3"), {}, False),
            ("treeseal sha256", sha(ts, f"{name}.sha256"), {}, False)]
    if base:
        cmds += [("baseline sha256", sha(base, f"{name}.base"), {}, False),
                 ("baseline blake3", [base, "create", data, "--digest", "blake3", "-o",
                                      os.path.join(out, f"{name}.base.b3")], {}, False)]
    if name == "single":
        f = os.path.join(data, "big.bin")
        cmds += [("b3sum", ["b3sum", f], {}, False),
                 ("treeseal blake3 1 thread", b3(data, "single.b3.1"), {"TREESEAL_THREADS": "1"}, True),
                 ("b3sum --num-threads 1", ["b3sum", "--num-threads", "1", f], {}, True)]
    elif name == "mixed":
        cmds += [("find | xargs b3sum", ["sh", "-c", f"find {q(data)} -type f -print0 | xargs -0 b3sum"], {}, False),
                 ("blake3 largest alone", b3(extra[0], "largest.b3"), {}, False),
                 ("blake3 large files alone", b3(extra[1], "large.b3"), {}, False)]
        if floor:
            cmds.append(("read alone, no hashing", [floor, data], {}, False))
    return cmds


def run(argv, env):
    """Wall seconds, and the processor seconds of the command and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    sec, _ = mb.run_once(argv, None, env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return sec, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def large_alone(work, data):
    """A folder holding only hard links to the mixed tree's files of 50 MiB (same pages in the cache)."""
    d = os.path.join(work, "large-alone")
    if not os.path.isdir(d):
        os.makedirs(d + ".tmp", exist_ok=True)
        for r, _, fs in os.walk(data):
            for f in fs:
                p = os.path.join(r, f)
                if os.path.getsize(p) >= 50 * mb.MIB:
                    os.link(p, os.path.join(d + ".tmp", f))
        os.rename(d + ".tmp", d)
    return d


def tree_bytes(data):
    return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(data) for f in fs)


def check_b3sum(data, man):
    """The manifest must hold b3sum's digests."""
    ours = {}
    with open(man) as f:
        for line in f:
            if not line.startswith("#"):
                hexd, rel = line.rstrip("\n").split("  ", 1)
                ours[rel] = hexd
    p = subprocess.run(["sh", "-c", "find . -type f -print0 | xargs -0 b3sum"], cwd=data, capture_output=True,
                       text=True, check=True)
    theirs = {}
    for line in p.stdout.splitlines():
        hexd, rel = line.split("  ", 1)
        theirs[rel[2:] if rel.startswith("./") else rel] = hexd
    if ours != theirs:
        sys.exit(f"blake3_bench: treeseal and b3sum disagree on {data}")
    return len(ours)


def bench(name, data, out, ts, base, runs, env, extra, floor=None):
    times, cpu = {}, {}
    labels = []
    for cores in ("all", "2"):
        prefix = [] if cores == "all" else ["taskset", "-c", "0,1"]
        cmds = commands(name, data, out, ts, base, extra, floor)
        labels += [c[0] for c in cmds if c[0] not in labels]
        for r in range(runs + 1):
            # Every other round in the reverse order: no command always follows
            # the same one (whose manifest is still being written back, say).
            for label, argv, add, pinned in (cmds if r % 2 == 0 else cmds[::-1]):
                sec, used = run((ONE_CORE if pinned else prefix) + argv, dict(env, **add))
                if r > 0:
                    times.setdefault((label, cores), []).append(sec)
                    cpu.setdefault((label, cores), []).append(used)
            if r == 0 and cores == "all":
                n = check_b3sum(data, os.path.join(out, f"{name}.b3"))
                log(f"{name}: treeseal's BLAKE3 manifest agrees with b3sum on {n} files")
    return labels, {k: statistics.median(v) for k, v in times.items()}, {k: statistics.median(v) for k, v in cpu.items()}


def kernel_rates(speed, big, runs):
    """GB/s on one core: each kernel in memory, and b3sum --num-threads 1 on the cached file."""
    rates = {}
    for _ in range(runs):
        p = subprocess.run(ONE_CORE + [speed, "512"], capture_output=True, text=True, check=True)
        for line in p.stdout.splitlines():
            k, v = line.split()
            if v != "unsupported":
                rates.setdefault(k, []).append(float(v))
        sec, _ = run(ONE_CORE + ["b3sum", "--num-threads", "1", big], dict(os.environ))
        rates.setdefault("b3sum --num-threads 1", []).append(os.path.getsize(big) / sec / 1e9)
    return {k: statistics.median(v) for k, v in rates.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin")
    ap.add_argument("--baseline")
    ap.add_argument("--speed", default=os.path.join(ROOT, "build", "native", "tests", "manifest", "blake3_speed"))
    ap.add_argument("--floor", default=os.path.join(ROOT, "build", "native", "tests", "manifest", "read_floor"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default="single,mixed,small,kernels")
    ap.add_argument("--work")
    a = ap.parse_args()
    if not shutil.which("b3sum"):
        apt_install(["b3sum"])
    for tool in ("b3sum", "taskset", "find", "xargs"):
        if not shutil.which(tool):
            sys.exit(f"blake3_bench: {tool} not found")
    order = [c for c in a.cases.split(",") if c]
    ts = release_binary("treeseal", a.bin)
    base = os.path.abspath(a.baseline) if a.baseline else None
    env = {k: v for k, v in os.environ.items() if not k.startswith("TREESEAL_")}
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="treeseal-b3bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    results = {}
    try:
        out = os.path.join(work, "out-b3")
        os.makedirs(out, exist_ok=True)
        for name in order:
            if name == "kernels":
                continue
            data = mb.prepare(work, name)
            extra = (mb.largest_alone(work, data), large_alone(work, data)) if name == "mixed" else None
            floor = None
            if name == "mixed":
                if os.access(a.floor, os.X_OK):
                    floor = a.floor
                else:
                    log(f"no {a.floor}, so no read-alone line; build it: cmake --build build/native --target read_floor")
            log(f"timing {name}")
            results[name] = bench(name, data, out, ts, base, a.runs, env, extra, floor)
        rates = None
        if "kernels" in order:
            if not os.access(a.speed, os.X_OK):
                sys.exit(f"blake3_bench: no {a.speed}; build it: cmake --build build/native --target blake3_speed")
            rates = kernel_rates(a.speed, os.path.join(mb.prepare(work, "single"), "big.bin"), a.runs)
        mixed_bytes = tree_bytes(mb.prepare(work, "mixed")) if "mixed" in results else 0
        report(order, results, rates, a.runs, base, mixed_bytes)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


def report(order, results, rates, runs, base, mixed_bytes=0):
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"\nnproc {os.cpu_count()}; load average now {load}; {runs} timed runs each, medians in seconds;")
    print("ratio = time / treeseal blake3 create on the same data and cores (above 1: treeseal is faster)")
    for what, which in (("wall time", 1), ("processor time", 2)):
        print(f"\n{what}\n{'data':<14}{'command':<28}{'all cores':>11}{'ratio':>8}{'2 cores':>11}{'ratio':>8}")
        for name in order:
            if name not in results:
                continue
            labels, m = results[name][0], results[name][which]
            for label in labels:
                row = f"{mb.CASES[name][0]:<14}{label:<28}"
                for cores in ("all", "2"):
                    t, ref = m[(label, cores)], m[("treeseal blake3", cores)]
                    row += f"{t:>11.3f}{t / ref:>8.2f}"
                print(row)
    targets = []

    def target(what, num, den, limit, m, cores):
        r = m[(num, cores)] / m[(den, cores)]
        targets.append((f"{what} ({cores} cores)", f"{r:.2f}x", r <= limit))

    for cores in ("all", "2"):
        if "single" in results:
            m = results["single"][1]
            target("1 GiB: blake3 create within 1.0x b3sum", "treeseal blake3", "b3sum", 1.0, m, cores)
            target("1 GiB, one core: create within 1.05x b3sum --num-threads 1", "treeseal blake3 1 thread",
                   "b3sum --num-threads 1", 1.05, m, cores)
        if "mixed" in results:
            m = results["mixed"][1]
            target("mixed: blake3 create 3x faster than find | xargs b3sum", "treeseal blake3", "find | xargs b3sum",
                   1 / 3, m, cores)
            target("mixed: blake3 create within 1.15x its largest file alone", "treeseal blake3",
                   "blake3 largest alone", 1.15, m, cores)
        if "small" in results:
            m = results["small"][1]
            target("200k x 1 KiB: blake3 create no slower than sha256, 5%", "treeseal blake3", "treeseal sha256",
                   1.05, m, cores)
        for name in order:
            if base and name in results:
                target(f"{mb.CASES[name][0]}: sha256 create no slower than baseline, 5%", "treeseal sha256",
                       "baseline sha256", 1.05, results[name][1], cores)
    if rates:
        print(f"\none core, GB/s (kernels on bytes in memory; b3sum on the cached 1 GiB file):")
        ref = rates.get("b3sum --num-threads 1")
        for k, v in rates.items():
            print(f"  {k:<24}{v:>7.2f}" + (f"   {v / ref:.2f}x b3sum" if ref and not k.startswith("b3sum") else ""))
    # What no design that reads the files can beat: the processor time of the
    # reads alone and of the bytes at the fastest kernel's one-core rate, spread
    # over every processor used.
    if "mixed" in results and rates and ("read alone, no hashing", "2") in results["mixed"][2]:
        w, c = results["mixed"][1], results["mixed"][2]
        best = max(v for k, v in rates.items() if not k.startswith("b3sum"))
        hashing = mixed_bytes / (best * 1e9)
        print("\nmixed tree, reading and hashing alone (processor seconds, and that spread over the processors):")
        for cores, n in (("all", os.cpu_count()), ("2", 2)):
            read = c[("read alone, no hashing", cores)]
            print(f"  {cores} cores: read {read:.3f} + hashing {hashing:.3f} = {read + hashing:.3f}, "
                  f"/ {n} = {(read + hashing) / n:.3f} s; treeseal {w[('treeseal blake3', cores)]:.3f} s "
                  f"({c[('treeseal blake3', cores)]:.3f} of processor time); a third of find | xargs b3sum "
                  f"{w[('find | xargs b3sum', cores)] / 3:.3f} s; 1.15x the largest file alone "
                  f"{w[('blake3 largest alone', cores)] * 1.15:.3f} s")
    print()
    for what, got, ok in targets:
        print(f"{'met ' if ok else 'MISS'}  {what:<72} {got}")


if __name__ == "__main__":
    main()
