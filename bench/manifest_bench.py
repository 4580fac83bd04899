#!/usr/bin/env python3
"""Times treeseal create/verify beside the tools a user would pick instead.

Run by hand, not by test.sh:
    bench/manifest_bench.py [--bin PATH] [--runs N] [--cases single,mixed,small]
                            [--work DIR] [--sha256 portable|shani]

Data, generated in a temporary folder (or in --work DIR, kept and reused):
  single  one 1 GiB random file
  mixed   2,000 files of 4-64 KiB in 20 directories plus 4 files of 50 MiB
  small   200,000 files of 1 KiB in 200 directories
Every command runs on all processors and on two (taskset -c 0,1); each is
run once untimed (which warms the page cache) and then --runs times,
interleaved with the others; the table shows medians and ratios measured
side by side, and treeseal's peak resident set size.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_setup import apt_install, log, release_binary

KIB, MIB, GIB = 1024, 1024 * 1024, 1024 * 1024 * 1024


def ensure_tools():
    missing = [p for p in ("hashdeep", "rhash") if not shutil.which(p)]
    if not os.access("/usr/bin/time", os.X_OK):
        missing.append("time")
    apt_install(missing)
    for tool in ("openssl", "sha256sum", "hashdeep", "rhash", "taskset", "find", "xargs"):
        if not shutil.which(tool):
            sys.exit(f"manifest_bench: {tool} not found")


def write_random(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 16 * MIB)
            f.write(rng.randbytes(n))
            left -= n


def gen_single(d, rng):
    write_random(os.path.join(d, "big.bin"), GIB, rng)


def gen_mixed(d, rng):
    for i in range(2000):
        sub = os.path.join(d, f"d{i // 100:02d}")
        os.makedirs(sub, exist_ok=True)
        write_random(os.path.join(sub, f"f{i:04d}.bin"), rng.randint(4 * KIB, 64 * KIB), rng)
    for i in range(4):
        write_random(os.path.join(d, f"large{i}.bin"), 50 * MIB, rng)


def gen_small(d, rng):
    for i in range(200):
        sub = os.path.join(d, f"d{i:03d}")
        os.makedirs(sub)
        for j in range(1000):
            with open(os.path.join(sub, f"f{j:04d}"), "wb") as f:
                f.write(rng.randbytes(KIB))


CASES = {"single": ("1 GiB file", gen_single), "mixed": ("mixed tree", gen_mixed),
         "small": ("200k x 1 KiB", gen_small)}


def prepare(work, name):
    d = os.path.join(work, name)
    mark = os.path.join(work, f".complete-{name}")
    if os.path.exists(mark):
        return d
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    log(f"generating {name} in {d}")
    CASES[name][1](d, random.Random(name))
    open(mark, "w").close()
    return d


def commands(name, data, out, ts):
    """(label, argv, stdout file or None) for each command on one data set."""
    man = os.path.join(out, f"{name}.manifest")
    sums = {t: os.path.join(out, f"{name}.{t}") for t in ("sha256sum", "openssl", "hashdeep", "rhash")}
    q = lambda s: "'" + s.replace("'", "'\\''") + "'"
    if name == "single":
        f = os.path.join(data, "big.bin")
        peers = [("openssl dgst", ["openssl", "dgst", "-sha256", f], sums["openssl"]),
                 ("sha256sum", ["sha256sum", f], sums["sha256sum"])]
    else:
        peers = [("openssl dgst", ["sh", "-c", f"find {q(data)} -type f -print0 | xargs -0 openssl dgst -sha256"],
                  sums["openssl"]),
                 ("sha256sum", ["sh", "-c", f"find {q(data)} -type f -print0 | xargs -0 sha256sum"],
                  sums["sha256sum"])]
    peers += [("hashdeep", ["hashdeep", "-c", "sha256", "-r", data], sums["hashdeep"]),
              ("rhash", ["rhash", "-r", "--sha256", data], sums["rhash"])]
    return ([("treeseal create", [ts, "create", data, "-o", man], None)] + peers +
            [("treeseal verify", [ts, "verify", data, "-m", man], None),
             ("sha256sum -c", ["sha256sum", "-c", "--quiet", sums["sha256sum"]], None)]), man, sums


def run_once(argv, stdout_path, env, measure_rss=False):
    """Seconds, and the peak RSS in bytes when asked (else 0)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = tempfile.TemporaryFile()
    # A forked child's ru_maxrss starts at this Python process's size, so the
    # peak is taken by /usr/bin/time, whose own footprint is small.
    rss_file = tempfile.NamedTemporaryFile(prefix="ts-rss-", delete=False) if measure_rss else None
    if rss_file:
        rss_file.close()
        argv = ["/usr/bin/time", "-q", "-f", "%M", "-o", rss_file.name] + argv
    try:
        t0 = time.perf_counter()
        p = subprocess.run(argv, stdout=out, stderr=err, env=env)
        elapsed = time.perf_counter() - t0
        if p.returncode != 0:
            err.seek(0)
            sys.exit(f"manifest_bench: {' '.join(argv)} exited {p.returncode}\n{err.read().decode(errors='replace')[:2000]}")
        rss = 0
        if rss_file:
            with open(rss_file.name) as f:
                rss = int(f.read().split()[-1]) * KIB
        return elapsed, rss
    finally:
        if stdout_path:
            out.close()
        err.close()
        if rss_file:
            os.unlink(rss_file.name)


def check_digests(data, man, sha_sums):
    """treeseal's manifest must list the same digests as sha256sum."""
    ours = {}
    with open(man) as f:
        for line in f:
            if not line.startswith("#"):
                hexd, rel = line.rstrip("\n").split("  ", 1)
                ours[rel] = hexd
    theirs = {}
    with open(sha_sums) as f:
        for line in f:
            hexd, path = line.rstrip("\n").split("  ", 1)
            theirs[os.path.relpath(path, data).replace(os.sep, "/")] = hexd
    if ours != theirs:
        diff = sorted(set(ours.items()) ^ set(theirs.items()))[:5]
        sys.exit(f"manifest_bench: treeseal and sha256sum disagree on {data}: {diff}")
    return len(ours)


def bench_case(name, data, out, ts, runs, env):
    cmds, man, sums = commands(name, data, out, ts)
    results = {}  # (label, cores) -> [seconds]
    rss = {}  # label -> peak bytes over all runs
    for cores in ("all", "2"):
        prefix = [] if cores == "all" else ["taskset", "-c", "0,1"]
        for r in range(runs + 1):
            for label, argv, stdout_path in cmds:
                if r == 0:
                    # Untimed: warms the cache, writes the files verify reads, and takes
                    # treeseal's peak RSS outside the timed runs.
                    _, peak = run_once(prefix + argv, stdout_path, env, label.startswith("treeseal"))
                    if peak:
                        rss[label] = max(rss.get(label, 0), peak)
                    continue
                sec, _ = run_once(prefix + argv, stdout_path, env)
                results.setdefault((label, cores), []).append(sec)
            if r == 0 and cores == "all":
                n = check_digests(data, man, sums["sha256sum"])
                log(f"{name}: treeseal's manifest agrees with sha256sum on {n} files")
    med = {k: statistics.median(v) for k, v in results.items()}
    return [c[0] for c in cmds], med, rss, os.path.getsize(man)


def fmt_mib(b):
    return f"{b / MIB:.1f} MiB"


def report(order, all_results, runs):
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"\nnproc {os.cpu_count()} (affinity {len(os.sched_getaffinity(0))}); load average now {load};"
          f" {runs} timed runs each, medians in seconds;")
    print("ratio = tool time / treeseal create time on the same data and cores (above 1: treeseal is faster)\n")
    print(f"{'data':<14}{'tool':<18}{'all cores':>11}{'ratio':>8}{'2 cores':>11}{'ratio':>8}")
    for name in order:
        labels, med, rss, man_size = all_results[name]
        for label in labels:
            row = f"{CASES[name][0]:<14}{label:<18}"
            for cores in ("all", "2"):
                t, base = med[(label, cores)], med[("treeseal create", cores)]
                row += f"{t:>11.3f}{t / base:>8.2f}"
            print(row)
        print(f"{'':<14}peak RSS: create {fmt_mib(rss['treeseal create'])}, verify {fmt_mib(rss['treeseal verify'])}"
              f" (manifest {fmt_mib(man_size)})")
    print()
    targets = []
    if "single" in all_results:
        _, m, _, _ = all_results["single"]
        r = m[("treeseal create", "all")] / m[("openssl dgst", "all")]
        targets.append(("1 GiB create within 1.05x openssl", f"{r:.2f}x openssl", r <= 1.05))
    if "mixed" in all_results:
        _, m, _, _ = all_results["mixed"]
        for cores, want in (("all", 4.0), ("2", 1.5)):
            best = min(m[("hashdeep", cores)], m[("rhash", cores)])
            r = best / m[("treeseal create", cores)]
            targets.append((f"mixed create >= {want}x faster than hashdeep/rhash ({cores} cores)", f"{r:.2f}x", r >= want))
    if "small" in all_results:
        _, m, rss, man_size = all_results["small"]
        for cores in ("all", "2"):
            r = m[("hashdeep", cores)] / m[("treeseal create", cores)]
            targets.append((f"200k create >= 1.5x faster than hashdeep ({cores} cores)", f"{r:.2f}x", r >= 1.5))
        for cores in ("all", "2"):
            r = m[("treeseal verify", cores)] / m[("treeseal create", cores)]
            targets.append((f"200k verify within 1.3x create ({cores} cores)", f"{r:.2f}x", r <= 1.3))
        c, v = rss["treeseal create"], rss["treeseal verify"]
        targets.append(("200k create peak RSS < 32 MiB", fmt_mib(c), c < 32 * MIB))
        targets.append(("200k verify peak RSS < manifest + 32 MiB", f"{fmt_mib(v)} (limit {fmt_mib(man_size + 32 * MIB)})",
                        v < man_size + 32 * MIB))
    for what, got, ok in targets:
        print(f"{'met ' if ok else 'MISS'}  {what:<58} {got}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", help="treeseal binary (default: build/release/app/treeseal, built by ./run.sh)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default="single,mixed,small")
    ap.add_argument("--work", help="folder for the data; kept and reused across runs")
    ap.add_argument("--sha256", choices=("portable", "shani"), help="force treeseal's SHA-256 back end")
    a = ap.parse_args()
    order = [c for c in a.cases.split(",") if c]
    for c in order:
        if c not in CASES:
            sys.exit(f"manifest_bench: unknown case {c}")
    ensure_tools()
    ts = release_binary("treeseal", a.bin)
    env = dict(os.environ)
    env.pop("TREESEAL_SHA256", None)
    if a.sha256:
        env["TREESEAL_SHA256"] = a.sha256
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="treeseal-bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    # Data plus the block overhead of 200,000 small files, with some room.
    need = {"single": GIB, "mixed": 300 * MIB, "small": 1200 * MIB}
    want = sum(need[c] for c in order if not os.path.exists(os.path.join(work, f".complete-{c}"))) + 100 * MIB
    if shutil.disk_usage(work).free < want:
        sys.exit(f"manifest_bench: {work} needs {want // MIB} MiB free")
    try:
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        all_results = {}
        for name in order:
            data = prepare(work, name)
            log(f"timing {name}")
            all_results[name] = bench_case(name, data, out, ts, a.runs, env)
        report(order, all_results, a.runs)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
