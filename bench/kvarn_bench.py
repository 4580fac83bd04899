#!/usr/bin/env python3
"""kvarn -c against tar | lzip on the same generated tree, in one run.

usage: bench/kvarn_bench.py [KVARN] [--mib N] [--runs N] [--small]
       bench/kvarn_bench.py [KVARN] --doc [DIR] [--before OLD_KVARN] [--runs N]
       bench/kvarn_bench.py [KVARN] [--trees] [--par2 [MIB]] [--before OLD_KVARN] [--runs N]

Without KVARN it uses build/release/app/kvarn, building it with ./run.sh
first if needed; lzip is installed if it is missing.

Prints the time and size ratios of `kvarn -c -6 -e 0` over
`tar -cf - DIR | lzip -6`, then the cost of ecc levels 4 and 7 over ecc 0.
Times are the best of --runs; every archive is checked by kvarn -t.
The tree mixes text and binary files of many sizes; --small makes one of
small text files only, where compressing each entry alone costs the most
against one solid stream.

--doc copies DIR (default /usr/share/doc: thousands of small text and
already compressed files) and compares `kvarn -c -6 -e 0` with
`tar -cf - | xz -6 -T0`, the target being a size ratio of at most 1.05 and a
time ratio of at most 1; --before adds another kvarn binary (an older build)
to the same run.

--trees copies /usr/share/doc, /usr/include and the first 315 MiB of
/usr/lib/x86_64-linux-gnu and prints, per tree, the size (percent of the
original, ratio to tar | xz -6 -T0), create and extract times and their
ratios (xz -dc | tar -x), and kvarn -t, for kvarn's defaults (-6, ecc 4).
--par2 takes the first MIB MiB (default 100) of the two first trees and
times kvarn -t at ecc 4 against par2 verify of tar | xz -6 -T0 with a
recovery file of kvarn's parity share.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from bench_setup import apt_install, copy_first, release_binary

WORDS = ("the of and to in is that for it as with was on be by this are from or at an have not which archive "
         "manifest digest folder file block parity error correction compression level entry header stored blob "
         "original ratio report window button theme render cache shape card label entry view summary status").split()


def prose(r, n):
    out, size = [], 0
    while size < n:
        line = " ".join(r.choice(WORDS) for _ in range(r.randint(4, 14))) + ("." if r.random() < 0.3 else ",") + "\n"
        out.append(line)
        size += len(line)
    return "".join(out)[:n].encode()


def code(r, n):
    out, size, i = [], 0, 0
    while size < n:
        i += 1
        name = r.choice(WORDS) + "_" + r.choice(WORDS)
        line = (f"static int {name}_{i}(const char* p, size_t n) {{\n    for (size_t k = 0; k < n; k++) "
                f"total += p[k] * {r.randint(1, 999)};\n    return {r.choice(WORDS)}_{r.randint(0, 50)}(total);\n}}\n")
        out.append(line)
        size += len(line)
    return "".join(out)[:n].encode()


def table(r, n):
    # Slowly changing little-endian integers, as in measurement logs or images.
    b, v = bytearray(), 1000
    while len(b) < n:
        v = max(0, v + r.randint(-40, 40))
        b += v.to_bytes(4, "little")
    return bytes(b[:n])


def noise(r, n):
    return r.randbytes(n)


def make_tree(root, mib):
    r = random.Random(42)
    kinds = [(prose, 0.35), (code, 0.25), (table, 0.2), (noise, 0.2)]
    budget = mib << 20
    made = i = 0
    while made < budget:
        i += 1
        gen = r.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        size = min(int(r.lognormvariate(11.5, 1.6)), 24 << 20, budget - made) or 1
        d = os.path.join(root, f"dir{r.randint(0, 7)}", f"sub{r.randint(0, 3)}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"{gen.__name__}_{i}.dat"), "wb") as f:
            f.write(gen(r, size))
        made += size
    return i


def make_small_tree(root, mib):
    r = random.Random(7)
    budget, made, i = mib << 20, 0, 0
    while made < budget:
        i += 1
        d = os.path.join(root, f"dir{i % 30}")
        os.makedirs(d, exist_ok=True)
        size = r.randint(500, 12000)
        with open(os.path.join(d, f"note_{i}.txt"), "wb") as f:
            f.write((prose if i % 3 else code)(r, size))
        made += size
    return i


def timed(cmd, runs, shell=False):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, shell=shell, check=True, stdout=subprocess.DEVNULL)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best


def ensure_tools():
    apt_install([t for t, pkg in (("lzip", "lzip"), ("xz", "xz-utils")) if not shutil.which(t)])
    for tool in ("tar", "lzip", "xz"):
        if not shutil.which(tool):
            sys.exit(f"kvarn_bench: {tool} is needed")


def doc_case(kvarns, tree, work, runs):
    """kvarn binaries against tar | xz -6 -T0 on a copy of a real tree, in one run."""
    src = os.path.join(work, "doc")
    shutil.copytree(tree, src, symlinks=True)
    files = sum(len(fs) for _, _, fs in os.walk(src))
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(src) for f in fs
                if not os.path.islink(os.path.join(d, f)))
    txz = os.path.join(work, "doc.tar.xz")
    # Interleaved, so that a busy machine weighs on every tool alike.
    times = {}
    for _ in range(runs):
        for name, cmd in [("xz", f"tar -C '{work}' -cf - doc | xz -6 -T0 > '{txz}'")] + [
                (k, [k, "-c", "-6", "-e", "0", "-y", src, os.path.join(work, f"k{i}.kvarn")])
                for i, k in enumerate(kvarns)]:
            t = timed(cmd, 1, shell=isinstance(cmd, str))
            times[name] = min(times.get(name, t), t)
    for i, k in enumerate(kvarns):
        subprocess.run([k, "-t", os.path.join(work, f"k{i}.kvarn")], check=True, stdout=subprocess.DEVNULL)
    s_xz = os.path.getsize(txz)
    print(f"tree: {tree}, {files} files, {total} bytes; {os.cpu_count()} processors; best of {runs}")
    print(f"tar | xz -6 -T0        {times['xz']:8.2f} s {s_xz:12d} bytes")
    for i, k in enumerate(kvarns):
        s = os.path.getsize(os.path.join(work, f"k{i}.kvarn"))
        label = "kvarn -6 -e 0" if i == 0 else "before: kvarn -6 -e 0"
        print(f"{label:22} {times[k]:8.2f} s {s:12d} bytes   time ratio {times[k] / times['xz']:.3f}, "
              f"size ratio {s / s_xz:.4f}   ({k})")



LIBS = "/usr/lib/x86_64-linux-gnu"


def tree_bytes(root):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(root) for f in fs
               if not os.path.islink(os.path.join(d, f)))


def one(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, shell=isinstance(cmd, str), check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def trees_case(kvarns, work, runs):
    """Size, create, extract and -t on three real trees, kvarn (-6, default ecc 4) against tar | xz -6 -T0."""
    trees = []
    for name, src in (("doc", "/usr/share/doc"), ("include", "/usr/include")):
        shutil.copytree(src, os.path.join(work, name), symlinks=True)
        trees.append(name)
    copy_first([LIBS], 315, os.path.join(work, "libs"))
    trees.append("libs")
    print(f"{os.cpu_count()} processors; best of {runs}, the tools interleaved; load average before "
          f"{os.getloadavg()[0]:.1f}")
    print(f"{'tree':8} {'tool':14} {'size %':>7} {'size x':>7} {'create s':>9} {'x':>6} {'extract s':>10} {'x':>6}"
          f" {'-t s':>6}")
    for name in trees:
        src = os.path.join(work, name)
        total = tree_bytes(src)
        txz = os.path.join(work, "t.tar.xz")
        tools = [("tar|xz -6 -T0", None)] + [(f"kvarn{'' if i == 0 else ' before'}", k) for i, k in enumerate(kvarns)]
        best = {}
        for _ in range(runs):
            for label, k in tools:
                out = fresh(os.path.join(work, "out"))
                if k is None:
                    c = one(f"tar -C '{work}' -cf - {name} | xz -6 -T0 > '{txz}'")
                    x = one(f"xz -dc '{txz}' | tar -C '{out}' -xf -")
                    t = float("nan")
                    size = os.path.getsize(txz)
                else:
                    arc = os.path.join(work, f"{label.replace(' ', '_')}.kvarn")
                    c = one([k, "-c", "-y", src, arc])
                    x = one([k, "-d", arc, out])
                    t = one([k, "-t", arc])
                    size = os.path.getsize(arc)
                old = best.get(label, (size, c, x, t))
                best[label] = (size, min(old[1], c), min(old[2], x), min(old[3], t) if t == t else t)
        xs, xc, xx, _ = best["tar|xz -6 -T0"]
        for label, _ in tools:
            size, c, x, t = best[label]
            print(f"{name:8} {label:14} {size / total * 100:7.2f} {size / xs:7.3f} {c:9.2f} {c / xc:6.2f} {x:10.2f}"
                  f" {x / xx:6.2f} {t:6.2f}")
    print(f"load average after {os.getloadavg()[0]:.1f}")


def par2_case(kvarns, work, mib, runs):
    """kvarn -t at ecc 4 against par2 verify of tar | xz -6 -T0 with the same parity share."""
    apt_install([] if shutil.which("par2") else ["par2"])
    src = os.path.join(work, "tree")
    copy_first(["/usr/share/doc", "/usr/include"], mib, src)
    txz = os.path.join(work, "t.tar.xz")
    subprocess.run(f"tar -C '{work}' -cf - tree | xz -6 -T0 > '{txz}'", shell=True, check=True)
    s_xz = os.path.getsize(txz)
    arcs = []
    for i, k in enumerate(kvarns):
        a0, a4 = os.path.join(work, f"e0_{i}.kvarn"), os.path.join(work, f"e4_{i}.kvarn")
        subprocess.run([k, "-c", "-e", "0", "-y", src, a0], check=True)
        subprocess.run([k, "-c", "-e", "4", "-y", src, a4], check=True)
        arcs.append(a4)
    share = os.path.getsize(arcs[0]) / os.path.getsize(os.path.join(work, "e0_0.kvarn")) - 1
    block = -(-s_xz // 2000 // 4) * 4
    count = max(1, round(share * s_xz / block))
    subprocess.run(["par2", "create", "-q", "-n1", f"-s{block}", f"-c{count}", txz], check=True, cwd=work,
                   stdout=subprocess.DEVNULL)
    par = sorted(f for f in os.listdir(work) if f.endswith(".par2"))[0]
    best = {}
    for _ in range(runs):
        best["par2"] = min(best.get("par2", 1e9), one(["par2", "verify", "-q", os.path.join(work, par)]))
        for i, k in enumerate(kvarns):
            best[i] = min(best.get(i, 1e9), one([k, "-t", arcs[i]]))
    print(f"\n{tree_bytes(src)} bytes of /usr/share/doc and /usr/include; parity {share * 100:.2f} %; "
          f"best of {runs}; load average {os.getloadavg()[0]:.1f}")
    print(f"par2 verify        {best['par2']:6.2f} s")
    for i, k in enumerate(kvarns):
        label = "kvarn -t" if i == 0 else "before: kvarn -t"
        print(f"{label:18} {best[i]:6.2f} s   {best[i] / best['par2']:.2f}x par2 verify   ({k})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kvarn", nargs="?")
    ap.add_argument("--mib", type=int, default=200)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--doc", nargs="?", const="/usr/share/doc")
    ap.add_argument("--before")
    ap.add_argument("--trees", action="store_true")
    ap.add_argument("--par2", type=int, nargs="?", const=100, metavar="MIB")
    a = ap.parse_args()
    ensure_tools()
    kvarn = release_binary("kvarn", a.kvarn)
    work = tempfile.mkdtemp(prefix="kvarn-bench-")
    try:
        kvarns = [kvarn] + ([os.path.abspath(a.before)] if a.before else [])
        if a.trees or a.par2:
            if a.trees:
                trees_case(kvarns, work, a.runs)
            if a.par2:
                par2_case(kvarns, work, a.par2, a.runs)
            return
        if a.doc:
            doc_case(kvarns, a.doc, work, a.runs)
            return
        src = os.path.join(work, "tree")
        files = (make_small_tree if a.small else make_tree)(src, a.mib)
        total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(src) for f in fs)
        tlz = os.path.join(work, "tree.tar.lz")
        t_lzip = timed(f"tar -C '{work}' -cf - tree | lzip -6 > '{tlz}'", a.runs, shell=True)
        results = {}
        for ecc in (0, 4, 7):
            arc = os.path.join(work, f"e{ecc}.kvarn")
            results[ecc] = (timed([kvarn, "-c", "-6", "-e", str(ecc), "-y", src, arc], a.runs), os.path.getsize(arc))
            subprocess.run([kvarn, "-t", arc], check=True, stdout=subprocess.DEVNULL)
        t1 = timed([kvarn, "-c", "-6", "-e", "0", "-j", "1", "-y", src, os.path.join(work, "j1.kvarn")], 1)
        s_lzip = os.path.getsize(tlz)
        t0, s0 = results[0]
        print(f"tree: {files} files, {total} bytes; {os.cpu_count()} processors; best of {a.runs}")
        print(f"tar | lzip -6      {t_lzip:8.2f} s {s_lzip:12d} bytes")
        print(f"kvarn -6 -e 0      {t0:8.2f} s {s0:12d} bytes   time ratio {t0 / t_lzip:.3f}, size ratio {s0 / s_lzip:.4f}")
        print(f"kvarn -6 -e 0 -j 1 {t1:8.2f} s                    time ratio {t1 / t_lzip:.3f} (one thread)")
        for ecc in (4, 7):
            t, s = results[ecc]
            print(f"kvarn -6 -e {ecc}      {t:8.2f} s {s:12d} bytes   over ecc 0: time {t / t0:.3f}, size {s / s0:.4f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
