#!/usr/bin/env python3
"""Files that come back from damaged archives: kvarn against tar | xz -6 -T0
plus par2 at the same overhead, on the same tree, damage from a fixed seed.

usage: bench/kvarn_damage_bench.py [KVARN] [--mib N] [--ecc 2,4,6] [--seed N] [--par2-limit S] [--before OLD_KVARN]

The tree is the first N MiB (default 100) of the regular files below
/usr/share/doc and /usr/include, in sorted order. For each ecc level par2
gets the same overhead as kvarn's parity (kvarn's archive at that level over
its archive at ecc 0), as one recovery file of a 2000-block source split. Every row damages both sides alike (the tar.xz and its par2
file as one medium: bit flips at a rate, zeroed bursts per MiB, a 1 MiB hole
in the middle, the first 64 KiB zeroed, the last 64 KiB cut), then counts
the files that come back byte for byte: kvarn -d, against par2 repair then
xz -dc | tar -x (whatever the two give before they stop). --before adds a
column for another kvarn binary (an older build), its archive damaged alike.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

from bench_setup import apt_install, copy_first, release_binary

SOURCES = ("/usr/share/doc", "/usr/include")
MIB = 1 << 20


def make_tree(work, mib):
    tree = os.path.join(work, "tree")
    copy_first(SOURCES, mib, tree)
    return tree


def digests(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as fh:
                    out[os.path.relpath(p, root)] = hashlib.sha256(fh.read()).digest()
    return out


def same_files(want, root):
    got = digests(root) if os.path.isdir(root) else {}
    return sum(1 for k, v in want.items() if got.get(k) == v)


# Each row damages a list of byte strings (one medium) with a seeded generator.
def flips(rate):
    def damage(blobs, r):
        out = []
        for b in blobs:
            b = bytearray(b)
            n = len(b) * 8
            count = int(n * rate)
            frac = n * rate - count
            count += r.random() < frac
            for _ in range(count):
                bit = r.randrange(n)
                b[bit // 8] ^= 1 << (bit % 8)
            out.append(bytes(b))
        return out
    return damage


def bursts(size, per_mib):
    def damage(blobs, r):
        out = []
        for b in blobs:
            b = bytearray(b)
            count = max(1, round(len(b) / MIB * per_mib)) if len(b) >= 4 * size else 0
            for _ in range(count):
                at = r.randrange(max(1, len(b) - size))
                b[at:at + size] = bytes(len(b[at:at + size]))
            out.append(bytes(b))
        return out
    return damage


def medium(fn):
    """Damage that places itself on the whole medium (blobs laid end to end)."""
    def damage(blobs, r):
        whole = bytearray(b"".join(blobs))
        whole = fn(whole, r)
        out, at = [], 0
        for b in blobs:
            out.append(bytes(whole[at:at + len(b)]))
            at += len(b)
        return out
    return damage


def hole(w, r):
    mid = len(w) // 2
    w[mid:mid + MIB] = bytes(len(w[mid:mid + MIB]))
    return w


def head(w, r):
    w[:65536] = bytes(min(65536, len(w)))
    return w


def cut_tail(blobs, r):
    # The last 64 KiB of the medium are gone: the last file is cut (par2's file sits last).
    out, left = list(blobs), 65536
    for i in range(len(out) - 1, -1, -1):
        take = min(left, len(out[i]))
        out[i] = out[i][:len(out[i]) - take]
        left -= take
        if not left:
            break
    return out


ROWS = [
    ("bit flips 1e-7", flips(1e-7)), ("bit flips 1e-6", flips(1e-6)), ("bit flips 1e-5", flips(1e-5)),
    ("bit flips 1e-4", flips(1e-4)), ("512 B bursts, 1 per MiB", bursts(512, 1)),
    ("4 KiB bursts, 1 per MiB", bursts(4096, 1)), ("4 KiB bursts, 10 per MiB", bursts(4096, 10)),
    ("a 1 MiB hole", medium(hole)), ("first 64 KiB zeroed", medium(head)), ("last 64 KiB cut", cut_tail),
]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kvarn", nargs="?")
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--ecc", default="2,4,6")
    ap.add_argument("--seed", type=int, default=23)
    ap.add_argument("--par2-limit", type=int, default=600, help="seconds one par2 repair may take")
    ap.add_argument("--before", help="another kvarn binary, in a column of its own")
    a = ap.parse_args()
    apt_install([t for t in ("par2", "xz-utils") if not shutil.which(t.split("-")[0])])
    kvarn = release_binary("kvarn", a.kvarn)
    work = tempfile.mkdtemp(prefix="kvarn-damage-")
    try:
        tree = make_tree(work, a.mib)
        want = digests(os.path.dirname(tree))
        txz = os.path.join(work, "t.tar.xz")
        subprocess.run(f"tar -C '{work}' -cf - tree | xz -6 -T0 > '{txz}'", shell=True, check=True)
        s_xz = os.path.getsize(txz)
        print(f"tree: {len(want)} files, {sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(tree) for f in fs)}"
              f" bytes; tar | xz -6 -T0 {s_xz} bytes; seed {a.seed}")
        arc = os.path.join(work, "k.kvarn")
        subprocess.run([kvarn, "-c", "-6", "-e", "0", "-y", tree, arc], check=True)
        s_k0 = os.path.getsize(arc)
        print(f"kvarn -e 0 {s_k0} bytes ({s_k0 / s_xz:.4f} of tar|xz)")
        for ecc in [int(x) for x in a.ecc.split(",")]:
            subprocess.run([kvarn, "-c", "-6", "-e", str(ecc), "-y", tree, arc], check=True)
            s_k = os.path.getsize(arc)
            old = os.path.join(work, "old.kvarn")
            if a.before:
                subprocess.run([a.before, "-c", "-6", "-e", str(ecc), "-y", tree, old], check=True)
                print(f"before: {os.path.getsize(old)} bytes")
            # par2 gets kvarn's parity share, as recovery blocks of a 2000-block split.
            block = -(-s_xz // 2000 // 4) * 4
            for f in os.listdir(work):
                if f.endswith(".par2"):
                    os.unlink(os.path.join(work, f))
            count = max(1, round((s_k / s_k0 - 1) * s_xz / block))
            run(["par2", "create", "-q", "-n1", f"-s{block}", f"-c{count}", txz], check=True, cwd=work)
            pars = sorted(f for f in os.listdir(work) if f.endswith(".par2"))
            s_par = sum(os.path.getsize(os.path.join(work, f)) for f in pars)
            print(f"\necc {ecc}: kvarn {s_k} bytes (parity {(s_k / s_k0 - 1) * 100:.2f} %); "
                  f"tar|xz + par2 {s_xz + s_par} bytes (par2 {s_par / s_xz * 100:.2f} %, {count} recovery blocks of {block})")
            print(f"{'damage':28} {'kvarn':>8} {'tar|xz+par2':>12}" + (f" {'before':>8}" if a.before else ""))
            kraw = open(arc, "rb").read()
            oraw = open(old, "rb").read() if a.before else b""
            xraw = open(txz, "rb").read()
            praw = [open(os.path.join(work, f), "rb").read() for f in pars]
            for name, damage in ROWS:
                r = random.Random(f"{a.seed}/{name}")
                (k_bad,) = damage([kraw], r)
                r = random.Random(f"{a.seed}/{name}")
                bad = damage([xraw] + praw, r)
                side = os.path.join(work, "side")
                shutil.rmtree(side, ignore_errors=True)
                os.makedirs(side)
                with open(os.path.join(side, "k.kvarn"), "wb") as f:
                    f.write(k_bad)
                with open(os.path.join(side, "t.tar.xz"), "wb") as f:
                    f.write(bad[0])
                for p, b in zip(pars, bad[1:]):
                    with open(os.path.join(side, p), "wb") as f:
                        f.write(b)
                run([kvarn, "-d", "-y", os.path.join(side, "k.kvarn"), os.path.join(side, "kout")])
                k_files = same_files(want, os.path.join(side, "kout"))
                o_text = ""
                if a.before:
                    r = random.Random(f"{a.seed}/{name}")
                    (o_bad,) = damage([oraw], r)
                    with open(os.path.join(side, "o.kvarn"), "wb") as f:
                        f.write(o_bad)
                    run([a.before, "-d", "-y", os.path.join(side, "o.kvarn"), os.path.join(side, "oout")])
                    o_text = f" {same_files(want, os.path.join(side, 'oout')):8d}"
                # par2 searches damaged files byte by byte; past the limit what it repaired so far stands.
                try:
                    run(["par2", "repair", "-q", os.path.join(side, pars[0])], cwd=side, timeout=a.par2_limit)
                    note = ""
                except subprocess.TimeoutExpired:
                    note = f" (par2 stopped after {a.par2_limit} s)"
                os.makedirs(os.path.join(side, "xout"))
                subprocess.run(f"xz -dc t.tar.xz 2>/dev/null | tar -C xout -xf - 2>/dev/null", shell=True, cwd=side)
                x_files = same_files(want, os.path.join(side, "xout"))
                mark = "" if k_files >= x_files else "   <- kvarn behind"
                print(f"{name:28} {k_files:8d} {x_files:12d}{o_text}{mark}{note}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
