#!/usr/bin/env python3
"""Times treeseal create/verify beside the tools a user would pick instead.

Run by hand, not by test.sh:
    bench/manifest_bench.py [--bin PATH] [--baseline PATH] [--runs N] [--no-peers]
                            [--cases single,mixed,small] [--work DIR]
                            [--sha256 portable|shani]

Data, generated in a temporary folder (or in --work DIR, kept and reused):
  single  one 1 GiB random file
  mixed   2,000 files of 4-64 KiB in 20 directories plus 4 files of 50 MiB
  small   200,000 files of 1 KiB in 200 directories
Every command runs on all processors and on two (taskset -c 0,1); each is
run once untimed (which warms the page cache) and then --runs times,
interleaved with the others; the table shows medians and ratios measured
side by side, and treeseal's peak resident set size.

The walk's options are timed on the small and mixed trees: create with 20
exclude patterns that match nothing and with one that drops half the
folders, create --stamps and verify of the stamped manifest, and update of
the stamped manifest with 10 files changed (each run changes them, and puts
them back after); after the timing, update runs once more under strace to
count the files of the tree it opens for reading.

Beside the peers it times what the targets compare with, in the same run:
`find TREE -type f`, treeseal create with every thread count from 1 to the
cores it may use, the mixed tree's largest file alone in a folder, the
bytes SHA-NI hashes per second on one core (`openssl speed -bytes 16384
sha256`), and with --baseline another treeseal binary (say, main's) on the
same data: create and verify, and the walk's option rows (excludes, --stamps,
stamped verify, update), each with manifests of its own. It ends with one
line per target, met or MISS, and with --baseline the option rows' ratios.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_setup import apt_install, log, release_binary

KIB, MIB, GIB = 1024, 1024 * 1024, 1024 * 1024 * 1024


def ensure_tools():
    missing = [p for p in ("hashdeep", "rhash", "strace") if not shutil.which(p)]
    if not os.access("/usr/bin/time", os.X_OK):
        missing.append("time")
    apt_install(missing)
    for tool in ("openssl", "sha256sum", "hashdeep", "rhash", "taskset", "find", "xargs", "strace"):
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


def largest_alone(work, data):
    """A folder holding only a hard link to the largest file of data (same pages in the cache)."""
    d = os.path.join(work, "largest")
    if not os.path.isdir(d):
        files = [os.path.join(r, f) for r, _, fs in os.walk(data) for f in fs]
        big = max(files, key=os.path.getsize)
        os.makedirs(d + ".tmp", exist_ok=True)
        os.link(big, os.path.join(d + ".tmp", os.path.basename(big)))
        os.rename(d + ".tmp", d)
    return d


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


# Patterns that match no name of the generated trees, of every kind the matcher knows.
NO_MATCH = ["*.nomatch", "*.tmp", "*~", ".DS_Store", "Thumbs.db", "node_modules", ".git/", "/build/", "__pycache__/",
            "*.o", "*.pyc", "**/cache/**", "d*/x[0-9][0-9]", "f????.bak", "/tmp*/", "**/.venv/", "target/",
            "*.swp", "dist/", "[!df]*"]
assert len(NO_MATCH) == 20


class TenChanged:
    """Before each timed update: a fresh copy of the stamped manifest, and 10
    files of the tree rewritten; after it, the files' old bytes back (their
    times stay new, which only create --stamps of the next round sees)."""

    def __init__(self, data, stamped, copy):
        self.stamped, self.copy = stamped, copy
        files = sorted(os.path.join(r, f) for r, _, fs in os.walk(data) for f in fs
                       if os.path.getsize(os.path.join(r, f)) <= 64 * KIB)
        self.files = files[:: max(1, len(files) // 10)][:10]
        self.saved = {}

    def before(self):
        shutil.copyfile(self.stamped, self.copy)
        for f in self.files:
            with open(f, "rb") as h:
                self.saved[f] = h.read()
            with open(f, "wb") as h:
                h.write(b"changed " + self.saved[f][8:])

    def after(self):
        for f, data in self.saved.items():
            with open(f, "wb") as h:
                h.write(data)
        self.saved = {}


def commands(name, data, out, ts, base, peers_too, cores, extra):
    """(label, argv, stdout file or None, environment changes, hooks) for each command on one data set;
    hooks, when set, has before() and after() run around each run, untimed."""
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
    # sha256sum's sums are what the manifest is checked against, so it always runs.
    peers = [(l, a, o, {}, None) for l, a, o in peers if peers_too or l == "sha256sum"]
    cmds = [("treeseal create", [ts, "create", data, "-o", man], None, {}, None)] + peers
    cmds.append(("treeseal verify", [ts, "verify", data, "-m", man], None, {}, None))
    if peers_too:
        cmds.append(("sha256sum -c", ["sha256sum", "-c", "--quiet", sums["sha256sum"]], None, {}, None))
    if base:
        bman = os.path.join(out, f"{name}.baseline")
        cmds += [("baseline create", [base, "create", data, "-o", bman], None, {}, None),
                 ("baseline verify", [base, "verify", data, "-m", bman], None, {}, None)]
    if name == "small":
        cmds.append(("find -type f", ["find", data, "-type", "f"], None, {}, None))
        for k in range(1, cores + 1):
            cmds.append((f"create threads={k}", [ts, "create", data, "-o", man + ".t"], None,
                         {"TREESEAL_THREADS": str(k)}, None))
    if name == "mixed":
        cmds.append(("create largest", [ts, "create", extra, "-o", man + ".largest"], None, {}, None))
    if name in ("small", "mixed"):
        stamped = man + ".stamped"
        excludes = [w for p in NO_MATCH for w in ("--exclude", p)]
        # Half the folders of each tree: d000..d199 (small), d00..d19 (mixed).
        half = "d??[02468]/" if name == "small" else "d?[02468]/"
        cmds += [("create 20 excludes", [ts, "create", data, "-o", man + ".x"] + excludes, None, {}, None),
                 ("create half excluded", [ts, "create", data, "-o", man + ".h", "--exclude", half], None, {}, None),
                 ("create --stamps", [ts, "create", data, "-o", stamped, "--stamps"], None, {}, None),
                 ("verify stamped", [ts, "verify", data, "-m", stamped], None, {}, None)]
        ten = TenChanged(data, stamped, man + ".updated")
        cmds.append(("update, 10 changed", [ts, "update", data, "-m", ten.copy], None, {}, ten))
        if base:
            # The same rows for the other binary, each with manifests of its own.
            bstamped = man + ".baseline-stamped"
            bten = TenChanged(data, bstamped, man + ".baseline-updated")
            cmds += [("baseline 20 excludes", [base, "create", data, "-o", man + ".bx"] + excludes, None, {}, None),
                     ("baseline --stamps", [base, "create", data, "-o", bstamped, "--stamps"], None, {}, None),
                     ("baseline verify st.", [base, "verify", data, "-m", bstamped], None, {}, None),
                     ("baseline update", [base, "update", data, "-m", bten.copy], None, {}, bten)]
    return cmds, man, sums


def count_update_reads(ts, data, stamped, copy, env):
    """Runs update once under strace with 10 files changed: the names of the tree's
    files it opened for reading (the walk opens them relative to their folders)."""
    ten = TenChanged(data, stamped, copy)
    trace = copy + ".strace"
    ten.before()
    try:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, ts, "update", data, "-m", copy],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        ten.after()
    # Opens asked for, whatever they returned: with threads strace may cut a call in
    # two ("<unfinished ...>", its result on a later line).
    opened = []
    with open(trace) as f:
        for line in f:
            m = re.search(r'openat\((\d+), "([^"]+)", (O_[A-Z_|]+)', line)
            if m and "O_DIRECTORY" not in m.group(3) and "O_CREAT" not in m.group(3):
                opened.append(m.group(2))
    os.unlink(trace)
    return sorted(opened), sorted(os.path.basename(f) for f in ten.files)


def sha_ni_seconds(nbytes, prefix):
    """Seconds one core needs for nbytes by `openssl speed -bytes 16384 sha256`, in
    wall-clock time like every other figure (by default openssl counts its CPU time,
    which a busy machine does not slow down)."""
    p = subprocess.run(prefix + ["openssl", "speed", "-elapsed", "-seconds", "1", "-bytes", "16384", "sha256"],
                       capture_output=True, text=True, check=True)
    rate = float(p.stdout.strip().splitlines()[-1].split()[-1].rstrip("k")) * 1000
    return nbytes / rate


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


def bench_case(name, data, out, ts, base, runs, env, peers_too, extra):
    results = {}  # (label, cores) -> [seconds]
    rss = {}  # label -> peak bytes over all runs
    labels = []
    for cores in ("all", "2"):
        prefix = [] if cores == "all" else ["taskset", "-c", "0,1"]
        ncores = len(os.sched_getaffinity(0)) if cores == "all" else 2
        cmds, man, sums = commands(name, data, out, ts, base, peers_too, ncores, extra)
        labels += [c[0] for c in cmds if c[0] not in labels]
        for r in range(runs + 1):
            for label, argv, stdout_path, env_add, hooks in cmds:
                cmd_env = dict(env, **env_add)
                if hooks:
                    hooks.before()
                try:
                    if r == 0:
                        # Untimed: warms the cache, writes the files verify reads, and takes
                        # treeseal's peak RSS outside the timed runs.
                        _, peak = run_once(prefix + argv, stdout_path, cmd_env,
                                           "treeseal" in label or "baseline" in label)
                        if peak:
                            rss[label] = max(rss.get(label, 0), peak)
                        continue
                    if label == "sha256sum" and not peers_too:
                        continue  # ran once above for the digest check
                    sec, _ = run_once(prefix + argv, stdout_path, cmd_env)
                    results.setdefault((label, cores), []).append(sec)
                finally:
                    if hooks:
                        hooks.after()
            if r > 0 and name == "single":
                results.setdefault(("SHA-NI, one core", cores), []).append(sha_ni_seconds(GIB, prefix))
            if r == 0 and cores == "all":
                n = check_digests(data, man, sums["sha256sum"])
                log(f"{name}: treeseal's manifest agrees with sha256sum on {n} files")
    if name == "single":
        labels.append("SHA-NI, one core")
    med = {k: statistics.median(v) for k, v in results.items()}
    if name in ("small", "mixed"):
        med["update reads"] = count_update_reads(ts, data, man + ".stamped", man + ".counted", env)
    return labels, med, rss, os.path.getsize(man)


def fmt_mib(b):
    return f"{b / MIB:.1f} MiB"


def report(order, all_results, runs, base):
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    ncores = len(os.sched_getaffinity(0))
    print(f"\nnproc {os.cpu_count()} (affinity {ncores}); load average now {load};"
          f" {runs} timed runs each, medians in seconds;")
    print("ratio = tool time / treeseal create time on the same data and cores (above 1: treeseal is faster)")
    if base:
        print(f"baseline = {base}")
    print(f"\n{'data':<14}{'tool':<20}{'all cores':>11}{'ratio':>8}{'2 cores':>11}{'ratio':>8}")
    for name in order:
        labels, med, rss, man_size = all_results[name]
        for label in labels:
            if not any((label, cores) in med for cores in ("all", "2")):
                continue
            row = f"{CASES[name][0]:<14}{label:<20}"
            for cores in ("all", "2"):
                if (label, cores) not in med or ("treeseal create", cores) not in med:
                    row += f"{'':>11}{'':>8}"
                    continue
                t, ref = med[(label, cores)], med[("treeseal create", cores)]
                row += f"{t:>11.3f}{t / ref:>8.2f}"
            print(row)
        print(f"{'':<14}peak RSS: create {fmt_mib(rss['treeseal create'])}, verify {fmt_mib(rss['treeseal verify'])}"
              f" (manifest {fmt_mib(man_size)})")
    print()
    targets = []

    def ratio(what, m, num, den, limit, cores):
        r = m[(num, cores)] / m[(den, cores)]
        targets.append((f"{what} ({cores} cores)", f"{r:.2f}x", r <= limit))

    if "small" in all_results:
        _, m, _, _ = all_results["small"]
        ratio("200k create within 2x find -type f", m, "treeseal create", "find -type f", 2.0, "all")
        for cores, n in (("all", ncores), ("2", 2)):
            times = [m[(f"create threads={k}", cores)] for k in range(1, n + 1)]
            worst, at = 0.0, 1
            for k in range(1, n):
                r = times[k] / min(times[:k])
                if r > worst:
                    worst, at = r, k + 1
            targets.append((f"200k create: threads 1..{n} never slower than fewer, 5% ({cores} cores)",
                            f"worst {worst:.2f}x at {at} threads", worst <= 1.05))
        for cores in ("all", "2"):
            ratio("200k verify within 1.2x create", m, "treeseal verify", "treeseal create", 1.2, cores)
    for name in ("small", "mixed"):
        if name not in all_results:
            continue
        _, m, _, _ = all_results[name]
        what = CASES[name][0]
        for cores in ("all", "2"):
            ratio(f"{what}: create, 20 excludes matching nothing, within 1.05x", m, "create 20 excludes",
                  "treeseal create", 1.05, cores)
            ratio(f"{what}: create, half the folders excluded, about 0.5x", m, "create half excluded",
                  "treeseal create", 0.6, cores)
            ratio(f"{what}: create --stamps within 1.05x create", m, "create --stamps", "treeseal create", 1.05, cores)
            ratio(f"{what}: verify of the stamped manifest within 1.05x verify", m, "verify stamped",
                  "treeseal verify", 1.05, cores)
        if name == "small":
            for cores in ("all", "2"):
                ratio(f"{what}: update, 10 changed, within 2x find -type f", m, "update, 10 changed", "find -type f",
                      2.0, cores)
        opened, changed = m["update reads"]
        targets.append((f"{what}: update reads only the 10 changed files (strace)",
                        f"opened {len(opened)}: {' '.join(opened[:12])}", opened == changed))
    if "single" in all_results:
        _, m, _, _ = all_results["single"]
        for cores in ("all", "2"):
            ratio("1 GiB create within 1.05x SHA-NI on one core", m, "treeseal create", "SHA-NI, one core", 1.05, cores)
    if "mixed" in all_results:
        _, m, _, _ = all_results["mixed"]
        # On two cores the small files cannot hide behind the large one; the baseline line covers them.
        ratio("mixed create within 1.15x its largest file alone", m, "treeseal create", "create largest", 1.15, "all")
    for name in order:
        _, _, rss, man_size = all_results[name]
        c, v = rss["treeseal create"], rss["treeseal verify"]
        targets.append((f"{CASES[name][0]}: create peak RSS < 32 MiB", fmt_mib(c), c < 32 * MIB))
        targets.append((f"{CASES[name][0]}: verify peak RSS < manifest + 32 MiB",
                        f"{fmt_mib(v)} (limit {fmt_mib(man_size + 32 * MIB)})", v < man_size + 32 * MIB))
    for name in order:
        _, m, _, _ = all_results[name]
        for step in ("create", "verify"):
            what = f"{CASES[name][0]}: {step} no slower than baseline, 5% (2 cores)"
            if not base:
                targets.append((what, "no --baseline given", False))
                continue
            r = m[(f"treeseal {step}", "2")] / m[(f"baseline {step}", "2")]
            targets.append((what, f"{r:.2f}x baseline", r <= 1.05))
    if base:
        # The walk's options against the other binary, side by side in this run.
        rows = [("create 20 excludes", "baseline 20 excludes"), ("create --stamps", "baseline --stamps"),
                ("verify stamped", "baseline verify st."), ("update, 10 changed", "baseline update")]
        for name in ("small", "mixed"):
            if name not in all_results:
                continue
            _, m, _, _ = all_results[name]
            for cores in ("all", "2"):
                for ours, theirs in rows:
                    r = m[(ours, cores)] / m[(theirs, cores)]
                    targets.append((f"{CASES[name][0]}: {ours} against baseline ({cores} cores)", f"{r:.2f}x baseline",
                                    r <= 1.05))
    for what, got, ok in targets:
        print(f"{'met ' if ok else 'MISS'}  {what:<72} {got}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", help="treeseal binary (default: build/release/app/treeseal, built by ./run.sh)")
    ap.add_argument("--baseline", help="another treeseal binary to time beside it (say, main's build)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-peers", action="store_true", help="time only treeseal and what the targets need")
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
    base = os.path.abspath(a.baseline) if a.baseline else None
    env = dict(os.environ)
    env.pop("TREESEAL_SHA256", None)
    env.pop("TREESEAL_THREADS", None)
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
            extra = largest_alone(work, data) if name == "mixed" else None
            all_results[name] = bench_case(name, data, out, ts, base, a.runs, env, not a.no_peers, extra)
        report(order, all_results, a.runs, base)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
