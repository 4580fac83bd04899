#!/usr/bin/env python3
"""The kvarn archiver end to end: round trips, the wrapper's reading of its
archives, error correction within and beyond its capacity, hostile archives."""
import argparse
import filecmp
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvarn_archive as ka  # noqa: E402

KVARN = TREESEAL = SHIM = ""

from file_io import read_bytes, read_text, write_bytes  # noqa: E402



def run(*args, cwd=None):
    p = subprocess.run([KVARN, *args], capture_output=True, cwd=cwd, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def make_tree(root, layout):
    for rel, content in layout.items():
        p = os.path.join(root, rel)
        if content is None:
            os.makedirs(p, exist_ok=True)
        elif isinstance(content, tuple):  # ("link", target)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            os.symlink(content[1], p)
        else:
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())


def same_tree(a, b):
    """None when a and b hold the same names, kinds, bytes, modes and mtimes."""
    for dirpath, dirnames, filenames in os.walk(a):
        rel = os.path.relpath(dirpath, a)
        other = os.path.join(b, rel)
        if sorted(os.listdir(dirpath)) != sorted(os.listdir(other)):
            return f"{rel}: {sorted(os.listdir(dirpath))} vs {sorted(os.listdir(other))}"
        for n in dirnames + filenames:
            x, y = os.path.join(dirpath, n), os.path.join(other, n)
            sx, sy = os.lstat(x), os.lstat(y)
            if (sx.st_mode, int(sx.st_mtime)) != (sy.st_mode, int(sy.st_mtime)):
                return f"{rel}/{n}: mode/mtime {oct(sx.st_mode)} {sx.st_mtime} vs {oct(sy.st_mode)} {sy.st_mtime}"
            if os.path.islink(x):
                if os.readlink(x) != os.readlink(y):
                    return f"{rel}/{n}: link target differs"
            elif os.path.isfile(x) and not filecmp.cmp(x, y, shallow=False):
                return f"{rel}/{n}: bytes differ"
    return None


def pseudo_random(n, seed):
    return random.Random(seed).randbytes(n)


def text(n, seed):
    r = random.Random(seed)
    words = ["tree", "seal", "manifest", "digest", "archive", "block", "parity", "kvarn", "folder", "file"]
    out = []
    size = 0
    while size < n:
        w = r.choice(words) + (" " if r.random() < 0.9 else "\n")
        out.append(w)
        size += len(w)
    return "".join(out)[:n].encode()


TREES = {
    "mixed": {
        "top/empty file": b"",
        "top/a b/c d/deep.txt": text(20000, 1),
        "top/a b/random.bin": pseudo_random(70000, 2),
        "top/empty dir": None,
        "top/link": ("link", "a b/c d/deep.txt"),
        "top/dangling": ("link", "../nowhere"),
        "top/zeros": bytes(100000),
        "top/ü ñ.txt": "non-ASCII name\n",
    },
    "single file": {"only.bin": pseudo_random(3000, 3)},
    "empty dir": {"nothing": None},
    "several chunks": {"big/text": text(2_500_000, 4), "big/rand": pseudo_random(1_200_000, 5)},
}


class Base(unittest.TestCase):
    # The archive version written: 5 gives every entry its own header, the
    # layout the cases of single headers and blocks find their bytes in.
    version = 6

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvarn-test-")

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwx", self.tmp], capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *p):
        return os.path.join(self.tmp, *p)

    def build(self, tree, level=6, ecc=4, extra=(), bch_only=False):
        """bch_only: the erasure parity zeroed, for cases of the parity within blocks and of the layout."""
        src = self.path("src")
        make_tree(src, tree)
        top = os.path.join(src, sorted(os.listdir(src))[0])
        arc = self.path("a.kvarn")
        rc, out, err = run("-c", f"-{level}", "-e", str(ecc), "-F", str(self.version), *extra, "-y", top, arc)
        self.assertEqual((rc, err), (0, ""), out)
        if bch_only:
            write_bytes(arc, ka.without_recovery(read_bytes(arc)))
        return top, arc


class RoundTrip(Base):
    def test_trees_levels_and_ecc(self):
        for name, tree in TREES.items():
            for level, ecc, version in ((0, 0, 6), (6, 4, 6), (9, 7, 6), (1, 1, 6), (0, 0, 5), (6, 4, 5), (1, 1, 5)):
                if name == "several chunks" and level == 9:
                    continue
                with self.subTest(tree=name, level=level, ecc=ecc, version=version):
                    self.tearDown()
                    self.setUp()
                    self.version = version
                    top, arc = self.build(tree, level, ecc)
                    self.assertEqual(read_bytes(arc)[4], version)
                    rc, out, err = run("-t", arc)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertRegex(out, r"entries sound, 0 flipped bits repaired\n$")
                    rc, out, err = run("-d", "-y", arc, self.path("out"))
                    self.assertEqual((rc, out, err), (0, "", ""))
                    self.assertIsNone(same_tree(os.path.dirname(top), self.path("out")))

    def test_listing_and_ratio_agree_with_the_tree(self):
        for version in (6, 5):
            with self.subTest(version=version):
                self.tearDown()
                self.setUp()
                self.version = version
                self.listing_and_ratio_agree_with_the_tree()

    def listing_and_ratio_agree_with_the_tree(self):
        top, arc = self.build(TREES["mixed"], 6, 4)
        rc, listing, err = run("-l", arc)
        self.assertEqual((rc, err), (0, ""))
        lines = listing.splitlines()
        paths = sorted(re.match(r"^\S+ +\d+ \S+ \S+  (.*)$", ln).group(1).split(" -> ")[0] for ln in lines[:-1])
        want = ["top"]
        for dirpath, dirnames, filenames in os.walk(top):
            rel = os.path.relpath(dirpath, os.path.dirname(top))
            want += [rel + "/" + n for n in dirnames + filenames]
        want.sort()
        self.assertEqual(paths, want)
        self.assertIn("top/link -> a b/c d/deep.txt", listing)
        files = [v for v in TREES["mixed"].values() if isinstance(v, (bytes, str))]
        total = sum(len(v if isinstance(v, bytes) else v.encode()) for v in files) + len("a b/c d/deep.txt") + len("../nowhere")
        self.assertEqual(lines[-1], f"{len(want)} entries, {total} bytes")

        p = subprocess.run([TREESEAL, "--kvarn", "ratio", arc], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(f"{len(want)} entries ({len(files)} files)\n", p.stdout)  # links and folders are no files
        m = re.search(r"total original (\d+), blob (\d+), stored (\d+), archive file (\d+) bytes", p.stdout)
        self.assertEqual(int(m.group(1)), total)
        self.assertEqual(int(m.group(4)), os.path.getsize(arc))
        rows = {}
        for e in ka.entries(read_bytes(arc)):
            rows[e[0]] = e
            # stored = the header's parity, the blob and its parity
            size = ka.header_parity(len(e[0].encode()), 4) + e[4] + -(-e[4] // 512) * ka.parity_bytes(4)
            self.assertEqual(e[3], size, e[0])
        # Version 6 holds these small entries in one run entry, a row of the report.
        self.assertEqual(sorted(rows), want if self.version == 5 else ["top"])
        self.assertIn("BCH parity overhead:", p.stdout)
        shown = p.stdout.splitlines()[1:len(rows) + 1]
        if self.version == 6:
            self.assertRegex(shown[0], r"^top \(run of %d entries\) +\d+ +\d+ +\d+ +\S+ +6 BCH$" % len(want))
        for line in shown:
            self.assertTrue(line.endswith(" 6 BCH"), line)

    def test_parallel_output_matches_one_thread(self):
        top, arc = self.build(TREES["several chunks"], 1, 3, extra=("-j", "1"))
        one = read_bytes(arc)
        rc, _, err = run("-c", "-1", "-e", "3", "-j", "6", "-y", top, self.path("b.kvarn"))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(one, read_bytes(self.path("b.kvarn")))

    def test_wrapper_commands_on_real_archives(self):
        make_tree(self.path("src"), TREES["mixed"])
        arc = self.path("w.kvarn")
        p = subprocess.run([TREESEAL, "--kvarn", "create", self.path("src", "top"), arc, "7", "2"], capture_output=True,
                           text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith(f"created {arc} ({os.path.getsize(arc)} bytes) from "), p.stdout)
        for sub, want in (("test", f"test OK: {arc}\n"), ("list", "top/zeros")):
            p = subprocess.run([TREESEAL, "--kvarn", sub, arc], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(want, p.stdout)
        dest = self.path("dest")
        p = subprocess.run([TREESEAL, "--kvarn", "extract", arc, dest], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stdout), (0, f"extracted {arc} -> {dest}\n"), p.stderr)
        self.assertIsNone(same_tree(self.path("src"), dest))

    def test_existing_files(self):
        top, arc = self.build({"t/f": "new\n"}, 6, 0)
        make_tree(self.path("out"), {"t/f": "old\n"})
        rc, _, err = run("-d", arc, self.path("out"))
        self.assertEqual(rc, 1)
        self.assertIn("t/f: exists (use -y to replace it)", err)
        self.assertEqual(read_text(self.path("out", "t", "f")), "old\n")
        rc, _, err = run("-d", "-y", arc, self.path("out"))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(read_text(self.path("out", "t", "f")), "new\n")
        rc, _, err = run("-c", "-6", top, arc)
        self.assertEqual(rc, 1)
        self.assertIn("exists (use -y to replace it)", err)

    def test_archive_inside_its_source(self):
        make_tree(self.path("src"), {"f": "x\n"})
        arc = self.path("src", "self.kvarn")
        self.assertEqual(run("-c", "-6", "-y", self.path("src"), arc)[0], 0)
        self.assertEqual(run("-c", "-6", "-y", self.path("src"), arc)[0], 0)
        rc, listing, _ = run("-l", arc)
        self.assertIn("src/self.kvarn", listing)  # the earlier archive, not the one being written
        self.assertEqual(listing.count("src/self.kvarn"), 1)

    def fifo(self):
        path = self.path("fifo")
        os.mkfifo(path)
        return path

    def test_usage_and_failures(self):
        for args, rc, needle in ((["-c"], 2, "usage"), (["-x", "a"], 2, "usage"), (["-c", "-q", "a", "b"], 2, "bad option"),
                                 (["-c", "-e", "8", "a", "b"], 2, "bad option"), (["-l", self.path("none")], 1, "No such file"),
                                 (["-c", "-6", self.path("none"), self.path("o.kvarn")], 1, "No such file"),
                                 (["-t", __file__], 1, "bad magic"),
                                 (["-c", "-6", self.fifo(), self.path("o.kvarn")], 1, "not a file, directory or link")):
            with self.subTest(args=args):
                got, _, err = run(*args)
                self.assertEqual(got, rc, err)
                self.assertIn(needle, err)
        self.assertFalse(os.path.exists(self.path("o.kvarn")))


def flip_bits(raw, offsets_bits):
    b = bytearray(raw)
    for bit in offsets_bits:
        b[bit // 8] ^= 0x80 >> (bit % 8)
    return bytes(b)


class ErrorCorrection(Base):
    version = 5

    def damaged(self, ecc, per_block, blocks, seed=7, data_only=False):
        # "before" comes first in its compressed run, so the damage of data.txt does not reach it.
        top, arc = self.build({"t/data.txt": text(60000, 9), "t/before": "fine\n"}, 6, ecc, bch_only=True)
        raw = read_bytes(arc)
        e = [x for x in ka.entries(raw) if x[0] == "t/data.txt"][0]
        block_len = 512 + ka.parity_bytes(ecc)
        r = random.Random(seed)
        bits = []
        for k in blocks:
            span = 512 if data_only or not ecc else block_len
            start = (e[2] + k * block_len) * 8
            bits += [start + x for x in r.sample(range(span * 8), per_block)]
        write_bytes(arc, flip_bits(raw, bits))
        return top, arc

    def test_repairs_within_capacity(self):
        for ecc in (1, 4, 7):
            t = ka.T_FOR_LEVEL[ecc]
            with self.subTest(ecc=ecc):
                self.tearDown()
                self.setUp()
                top, arc = self.damaged(ecc, t, [0, 3, 5])
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 0, err)
                self.assertEqual(err, f"kvarn: t/data.txt: repaired {3 * t} flipped bits\n")
                self.assertTrue(out.endswith(f"3 entries sound, {3 * t} flipped bits repaired\n"), out)
                rc, out, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual((rc, err), (0, f"kvarn: t/data.txt: repaired {3 * t} flipped bits\n"))
                self.assertIsNone(same_tree(os.path.dirname(top), self.path("out")))

    def test_damage_beyond_capacity_is_reported_never_written(self):
        for ecc, flips in ((0, 1), (1, 3), (4, 9), (4, 60), (7, 25), (7, 200)):
            with self.subTest(ecc=ecc, flips=flips):
                self.tearDown()
                self.setUp()
                top, arc = self.damaged(ecc, flips, [2], data_only=True)
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 1, out)
                self.assertIn("kvarn: t/data.txt: ", err)
                self.assertIn("1 of 3 entries damaged beyond repair", err)
                rc, out, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 1)
                self.assertIn("kvarn: t/data.txt: ", err)
                self.assertFalse(os.path.exists(self.path("out", "t", "data.txt")))
                self.assertEqual(read_text(self.path("out", "t", "before")), "fine\n")
                self.assertEqual([n for n in os.listdir(self.path("out", "t")) if n.startswith(".kvarn")], [])

    def test_damaged_header_loses_only_its_entry(self):
        # Without parity one flip, with ecc 4 more flips than a block takes,
        # in the path length among others.
        for ecc, flips in ((0, 1), (4, 30)):
            with self.subTest(ecc=ecc):
                self.tearDown()
                self.setUp()
                # g is too large to share f's compressed run (at -0 a run takes files of up
                # to 256 KiB), and h begins a new one.
                top, arc = self.build({"t/f": text(5000, 1), "t/g": text(300_000, 2), "t/h": "last\n"}, 0, ecc, bch_only=True)
                raw = read_bytes(arc)
                e = [x for x in ka.entries(raw) if x[0] == "t/f"][0]
                write_bytes(arc, flip_bits(raw, [e[1] * 8 + 3] + [(e[1] + 6 + k) * 8 for k in range(flips - 1)]))
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 1)
                self.assertIn(f"entry header at offset {e[1]} is damaged; {80 + 3 + e[3]} bytes passed over", err)
                rc, listing, err = run("-l", arc)
                self.assertEqual(rc, 1)
                self.assertIn("t/g", listing)
                self.assertNotIn("t/f", listing)
                rc, _, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 1)
                self.assertFalse(os.path.exists(self.path("out", "t", "f")))
                for name in ("g", "h"):
                    self.assertEqual(read_bytes(self.path("out", "t", name)), read_bytes(os.path.join(top, name)))

    def test_header_repairs(self):
        # Flips in the header and path, the path length field included,
        # within what the parity corrects.
        for ecc, bits in ((1, [3, 8 * 80 + 2]), (4, [0, 9, 8 * 20, 8 * 47 + 1, 8 * 81]), (7, list(range(0, 8 * 83, 28)))):
            with self.subTest(ecc=ecc):
                self.tearDown()
                self.setUp()
                top, arc = self.build({"t/f": text(5000, 1), "t/d": None}, 6, ecc, bch_only=True)
                raw = read_bytes(arc)
                damaged = raw
                for path in ("t/f", "t/d"):
                    e = [x for x in ka.entries(raw) if x[0] == path][0]
                    damaged = flip_bits(damaged, [e[1] * 8 + b for b in bits])
                write_bytes(arc, damaged)
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 0, err)
                self.assertIn(f"kvarn: t/f: repaired {len(bits)} flipped bits\n", err)
                self.assertIn(f"{2 * len(bits)} flipped bits repaired", out)
                rc, out, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 0, err)
                self.assertIn(f"kvarn: t/d: repaired {len(bits)} flipped bits\n", err)
                self.assertIsNone(same_tree(os.path.dirname(top), self.path("out")))

    def test_truncated_archive(self):
        top, arc = self.build({"t/f": "x" * 1000, "t/g": "y"}, 6, 0)
        raw = read_bytes(arc)
        end = ka.end_offset(raw)
        for cut, needle in ((end, "truncated"), (len(raw) - 80, "index found before the end of the file")):
            with self.subTest(cut=cut):
                write_bytes(arc, raw[:cut])
                rc, _, err = run("-t", arc)
                self.assertEqual(rc, 1)
                self.assertIn(needle, err)


class Runs(Base):
    version = 5

    def tree(self):
        # Small files share compressed runs of 1 MiB at -0, which takes files of up
        # to 256 KiB into a run; 050.txt is larger and ends one.
        layout = {f"t/{i:03d}.txt": text(3000 + i * 37, 100 + i) for i in range(60)}
        layout["t/050.txt"] = text(300_000, 7)
        return layout

    def test_damage_costs_the_rest_of_its_run_only(self):
        top, arc = self.build(self.tree(), 0, 0)
        raw = read_bytes(arc)
        rows = ka.entries(raw)
        e = [x for x in rows if x[0] == "t/020.txt"][0]
        write_bytes(arc, flip_bits(raw, [(e[2] + 40) * 8]))
        rc, out, err = run("-t", arc)
        self.assertEqual(rc, 1)
        lost = [f"t/{i:03d}.txt" for i in range(20, 50)]
        self.assertIn("kvarn: t/020.txt: ", err)
        for name in lost[1:]:
            self.assertIn(f"kvarn: {name}: an earlier file of its compressed run is damaged\n", err)
        self.assertIn(f"{len(lost)} of 61 entries damaged beyond repair", err)
        rc, _, err = run("-d", "-y", arc, self.path("out"))
        self.assertEqual(rc, 1)
        got = sorted(os.listdir(self.path("out", "t")))
        self.assertEqual(got, sorted(set(os.listdir(top)) - {n[2:] for n in lost}))
        for name in got:
            self.assertEqual(read_bytes(self.path("out", "t", name)), read_bytes(os.path.join(top, name)), name)

    def test_a_lost_header_costs_only_its_file(self):
        # The index says where the entry ends, so its part of the run is
        # found without the header and the files after it still come out.
        for ecc, flips in ((0, 1), (4, 30)):
            with self.subTest(ecc=ecc):
                self.tearDown()
                self.setUp()
                top, arc = self.build(self.tree(), 0, ecc, bch_only=True)
                raw = read_bytes(arc)
                rows = ka.entries(raw)
                for name in ("t/000.txt", "t/020.txt"):  # the first part of the run, and one inside it
                    e = [x for x in rows if x[0] == name][0]
                    raw = flip_bits(raw, [e[1] * 8 + 3] + [(e[1] + 6 + k) * 8 for k in range(flips - 1)])
                write_bytes(arc, raw)
                rc, _, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 1)
                self.assertIn("2 of 61 entries not extracted", err)
                self.assertNotIn("earlier file", err)
                got = sorted(os.listdir(self.path("out", "t")))
                self.assertEqual(got, sorted(set(os.listdir(top)) - {"000.txt", "020.txt"}))
                for n in got:
                    self.assertEqual(read_bytes(self.path("out", "t", n)), read_bytes(os.path.join(top, n)), n)

    def test_a_file_passed_over_keeps_the_run_going(self):
        # Without -y an existing file is not replaced, but its part of the run
        # is still decoded for the files after it.
        top, arc = self.build(self.tree(), 0, 4)
        make_tree(self.path("out"), {"t/010.txt": "mine\n"})
        rc, _, err = run("-d", arc, self.path("out"))
        self.assertEqual(rc, 1)
        self.assertEqual(err.count("\n"), 2, err)
        self.assertIn("kvarn: t/010.txt: exists (use -y to replace it)", err)
        self.assertEqual(read_text(self.path("out", "t", "010.txt")), "mine\n")
        os.unlink(self.path("out", "t", "010.txt"))
        os.unlink(os.path.join(top, "010.txt"))
        self.assertIsNone(same_tree(top, self.path("out", "t")))

    def test_a_file_that_cannot_be_written_keeps_the_run_going(self):
        top, arc = self.build({"t/a": text(100, 1), "t/b": text(9000, 2), "t/c": text(100, 3)}, 6, 0)

        def small_files_only():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        p = subprocess.run([KVARN, "-d", arc, self.path("out")], capture_output=True, text=True,
                           preexec_fn=small_files_only, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertIn("kvarn: t/b: write failed: File too large", p.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out", "t"))), ["a", "c"])
        for name in ("a", "c"):
            self.assertEqual(read_bytes(self.path("out", "t", name)), read_bytes(os.path.join(top, name)))

    def test_ratio_report_stays_truthful(self):
        top, arc = self.build(self.tree(), 0, 4)
        p = subprocess.run([TREESEAL, "--kvarn", "ratio", arc], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = {ln.split()[0]: ln.split() for ln in p.stdout.splitlines()[1:62]}
        raw = read_bytes(arc)
        for path, _, _, stored, blob, _ in ka.entries(raw):
            self.assertEqual((int(rows[path][2]), int(rows[path][3])), (blob, stored), path)
        total = sum(len(v) for v in self.tree().values())
        m = re.search(r"total original (\d+), blob (\d+), stored (\d+), archive file (\d+) bytes", p.stdout)
        self.assertEqual((int(m.group(1)), int(m.group(4))), (total, len(raw)))
        # Every file's stored bytes are its own part of the run: together far
        # less than each file compressed alone would take.
        self.assertLess(int(m.group(3)), total // 3)

    def test_one_thread_gives_the_same_bytes(self):
        top, arc = self.build(self.tree(), 0, 2, extra=("-j", "1"))
        rc, _, err = run("-c", "-0", "-e", "2", "-F", "5", "-j", "7", "-y", top, self.path("b.kvarn"))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(read_bytes(arc), read_bytes(self.path("b.kvarn")))


class RunEntries(Base):
    """Version 6: small files, folders and links share one entry a run. Damage
    beyond repair costs what came out after it in its run, never the files
    before it or other runs, and nothing wrong is ever written."""

    def tree(self):
        # At -0 a run holds 1 MiB: three runs, big.txt between two of them.
        layout = {f"t/d{i // 40}/{i:03d}.txt": text(9000 + i * 37, 500 + i) for i in range(120)}
        layout["t/d1/big.txt"] = text(1_500_000, 8)
        layout["t/d2/link"] = ("link", "081.txt")
        layout["t/d2/empty"] = b""
        layout["t/none"] = None
        return layout

    def runs(self, raw):
        return [e for e in ka.entries(raw) if raw[e[1] + 3] == 3]

    def members(self, top):
        """Every entry below top's parent, in the archive's (sorted, depth first) order."""
        out = []

        def walk(rel):
            out.append(rel)
            full = os.path.join(os.path.dirname(top), rel)
            if os.path.isdir(full) and not os.path.islink(full):
                for n in sorted(os.listdir(full)):
                    walk(rel + "/" + n)
        walk(os.path.basename(top))
        return out

    def has_bytes(self, top, rel):
        p = os.path.join(os.path.dirname(top), rel)
        return os.path.islink(p) or (os.path.isfile(p) and os.path.getsize(p) > 0)

    def block(self, e, k, ecc):
        """Offset of block k of entry e's blob (k < 0 counts from the last)."""
        step = 512 + ka.parity_bytes(ecc)
        blocks = -(-e[4] // 512)
        return e[2] + (k % blocks) * step

    def extracted(self, top, out):
        """The entries that came out, each checked against the tree (a wrong one fails here)."""
        got = []
        for rel in self.members(top):
            p, q = os.path.join(out, rel), os.path.join(os.path.dirname(top), rel)
            if not os.path.lexists(p):
                continue
            got.append(rel)
            if os.path.islink(q):
                self.assertEqual(os.readlink(p), os.readlink(q), rel)
            elif os.path.isfile(q):
                self.assertEqual(read_bytes(p), read_bytes(q), rel)
        return got

    def test_layout(self):
        top, arc = self.build(self.tree(), 0, 2)
        raw = read_bytes(arc)
        self.assertEqual(raw[4], 6)
        entries = ka.entries(raw)
        runs = self.runs(raw)
        self.assertEqual([e[0] for e in entries], ["t", "t/d1/big.txt"] + [e[0] for e in runs[1:]])
        self.assertEqual(len(runs), len(entries) - 1)
        # Each run's header counts its entries (mode field) and files (seconds field).
        held = sum(struct.unpack_from("<I", raw, e[1] + 30)[0] for e in runs)
        self.assertEqual(held + 1, len(self.members(top)))
        files = sum(struct.unpack_from("<Q", raw, e[1] + 34)[0] for e in runs)
        self.assertEqual(files + 1, 122)
        rc, out, err = run("-t", arc)
        self.assertEqual((rc, out, err), (0, f"{arc}: {held + 1} entries sound, 0 flipped bits repaired\n", ""))

    def test_damage_in_a_run(self):
        cases = [
            # name, damage(raw, runs), the run whose entries are lost from some point (index), from its start
            ("a late block beyond repair", lambda raw, r: flip_bits(raw, [self.block(r[1], -2, 2) * 8 + 11 * j for j in range(6)]), 1, False),
            ("the first block beyond repair", lambda raw, r: flip_bits(raw, [self.block(r[1], 0, 2) * 8 + 11 * j for j in range(6)]), 1, True),
            ("a zeroed 4 KiB burst inside", lambda raw, r: raw[:self.block(r[0], 30, 2)] + bytes(4096) + raw[self.block(r[0], 30, 2) + 4096:], 0, False),
        ]
        for name, damage, lost_run, whole_run in cases:
            with self.subTest(case=name):
                self.tearDown()
                self.setUp()
                top, arc = self.build(self.tree(), 0, 2, bch_only=True)
                raw = read_bytes(arc)
                runs = self.runs(raw)
                write_bytes(arc, damage(raw, runs))
                rc, out, err_t = run("-t", arc)
                self.assertEqual((rc, out), (1, ""))
                rc, out, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual((rc, out), (1, ""))
                got = self.extracted(top, self.path("out"))
                every = self.members(top)
                missing = [m for m in every if m not in got]
                held = struct.unpack_from("<I", raw, runs[lost_run][1] + 30)[0]
                start = every.index(runs[lost_run][0])
                self.assertTrue(missing)
                first = every.index(missing[0])
                if whole_run:
                    self.assertEqual(missing, every[start:start + held])
                    self.assertIn(f"kvarn: {arc}: the run of {held} entries beginning with {runs[lost_run][0]} is lost: ", err_t)
                else:
                    # The rest of one run from one entry on: those with bytes (folders and
                    # empty files have none to lose).
                    self.assertGreater(first, start)
                    self.assertEqual(missing, [m for m in every[first:start + held] if self.has_bytes(top, m)])
                    self.assertIn(f"kvarn: {missing[0]}: ", err_t)
                    for m in missing[1:]:
                        self.assertIn(f"kvarn: {m}: an earlier file of its compressed run is damaged\n", err_t)
                self.assertIn(f"kvarn: {arc}: {len(missing)} of {len(every)} entries damaged beyond repair\n", err_t)
                self.assertIn(f"kvarn: {arc}: {len(missing)} of {len(every)} entries not extracted\n", err)

    def test_a_lost_run_header_costs_its_run_only(self):
        top, arc = self.build(self.tree(), 0, 2, bch_only=True)
        raw = read_bytes(arc)
        runs = self.runs(raw)
        at = runs[1][1]
        write_bytes(arc, flip_bits(raw, [at * 8 + 3] + [(at + 6 + k) * 8 for k in range(40)]))
        rc, _, err = run("-d", "-y", arc, self.path("out"))
        self.assertEqual(rc, 1)
        self.assertIn(f"kvarn: {arc}: entry header at offset {at} is damaged", err)
        got = self.extracted(top, self.path("out"))
        every = self.members(top)
        held = struct.unpack_from("<I", raw, at + 30)[0]
        start = every.index(runs[1][0])
        self.assertEqual([m for m in every if m not in got], every[start:start + held])

    def test_flips_within_capacity_repaired_and_written_back(self):
        for ecc in (1, 4, 7):
            with self.subTest(ecc=ecc):
                self.tearDown()
                self.setUp()
                top, arc = self.build(self.tree(), 0, ecc)
                whole = read_bytes(arc)
                # Without the erasure parity the flips are the blocks' own parity's to mend.
                raw = ka.without_recovery(whole)
                t = ka.T_FOR_LEVEL[ecc]
                bits = []
                for e in self.runs(raw):
                    bits += [e[1] * 8 + 100 + 3 * j for j in range(t)]  # its header
                    for k in (0, 7, -1):
                        bits += [self.block(e, k, ecc) * 8 + 200 + 29 * j for j in range(t)]
                write_bytes(arc, flip_bits(raw, bits))
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 0, err)
                self.assertIn(f" entries sound, {len(bits)} flipped bits repaired\n", out)
                rc, out, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 0, err)
                self.assertIsNone(same_tree(os.path.dirname(top), self.path("out")))
                rc, out, err = run("-r", arc)
                self.assertEqual(rc, 0, err)
                self.assertIn("repaired and written back", out)
                self.assertEqual(read_bytes(arc), whole)

    def test_old_and_new_layouts_give_the_same_tree(self):
        got = {}
        make_tree(self.path("src"), self.tree())
        top = self.path("src", "t")
        for version in (5, 6):
            arc = self.path(f"v{version}.kvarn")
            self.assertEqual(run("-c", "-6", "-F", str(version), top, arc)[0], 0)
            self.assertEqual(read_bytes(arc)[4], version)
            rc, listing, err = run("-l", arc)
            self.assertEqual((rc, err), (0, ""))
            got[version] = (listing, os.path.getsize(arc))
            rc, _, err = run("-d", arc, self.path(f"out{version}"))
            self.assertEqual((rc, err), (0, ""))
            self.assertIsNone(same_tree(os.path.dirname(top), self.path(f"out{version}")))
        # The same listing (times are whole seconds there), and a smaller archive.
        self.assertEqual(got[5][0], got[6][0])
        self.assertLess(got[6][1], got[5][1])

    def test_hostile_directories(self):
        # Forged runs of stored chunks: every way a directory can lie is refused
        # with nothing written outside the destination.
        good = [("t", 1, b""), ("t/a", 0, b"first\n"), ("t/b", 0, b"second\n")]
        # (name, entries, lie, -d's status, -r's: a whole archive whose paths -d refuses is whole)
        cases = [
            ("sound", good, None, 0, 0),
            ("a path that climbs out", [("t", 1, b""), ("t/../../evil", 0, b"x\n")], None, 1, 0),
            ("an absolute path", [("/tmp/evil", 0, b"x\n")], None, 1, 0),
            ("a count the header does not say", good, dict(count=5), 1, 1),
            ("a directory length the header does not say", good, dict(dir_len=3), 1, 1),
            ("a size beyond the bytes", good, dict(size_extra=100), 1, 1),
            ("a damaged directory", good, dict(flip_dir=True), 1, 1),
        ]
        for name, members, lie, rc_want, rc_repair in cases:
            with self.subTest(case=name):
                arc = self.path("h.kvarn")
                write_bytes(arc, ka.archive6(ka.run_entry(members, **(lie or {}))))
                out = self.path("out-" + str(len(name)))
                rc, _, err = run("-d", "-y", arc, out)
                self.assertEqual(rc, rc_want, err)
                self.assertFalse(os.path.lexists(os.path.join(self.tmp, "evil")))
                # -r does not call a run whole whose directory -t refuses.
                self.assertEqual(run("-r", arc)[0], rc_repair)
                if rc_want == 0:
                    self.assertEqual(read_bytes(os.path.join(out, "t", "b")), b"second\n")
                    rc, listing, _ = run("-l", arc)
                    self.assertIn("3 entries, 13 bytes", listing)


class Resync(Base):
    version = 5

    def test_entries_come_from_the_index_not_from_data(self):
        # A file's bytes hold a well-formed entry for phantom.sh, inside one
        # 512-byte block so that the parity keeps it whole; the file's own
        # header is damaged beyond repair.
        planted = ka.entry("phantom.sh", b"#!/bin/sh\necho owned\n", mode=0o755)
        noise = pseudo_random(4000, 31)
        for ecc in (0, 4):
            with self.subTest(ecc=ecc):
                self.tearDown()
                self.setUp()
                for shift in range(0, 512, 16):
                    top, arc = self.build({"t/a": "first\n", "t/payload": noise[:1000 + shift] + planted + noise[1000:],
                                           "t/z": "last\n"}, 6, ecc, bch_only=True)
                    raw = read_bytes(arc)
                    if planted in raw:
                        break
                self.assertTrue(planted in raw, "planted entry not stored whole")
                e = [x for x in ka.entries(raw) if x[0] == "t/payload"][0]
                end = ka.end_offset(raw) + 80
                raw = flip_bits(raw, [e[1] * 8 + 13 * k for k in range(40)])
                write_bytes(arc, raw)
                rc, listing, err = run("-l", arc)
                self.assertEqual(rc, 1)
                self.assertIn(f"entry header at offset {e[1]} is damaged", err)
                self.assertNotIn("phantom", listing + err)
                self.assertIn("t/z\n", listing)
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 1)
                self.assertIn("1 of 4 entries damaged beyond repair", err)
                self.assertNotIn("phantom", out + err)
                rc, _, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.path("out", "t"))), ["a", "z"])

                # With the index lost as well, scanning finds the planted entry:
                # it is said to be found so and written only when asked for.
                write_bytes(arc, raw[:end] + bytes(len(raw) - end))
                rc, listing, err = run("-l", arc)
                self.assertEqual(rc, 1)
                self.assertIn("kvarn: phantom.sh: found by scanning, not through the index\n", err)
                self.assertIn("no index, so what follows is found by scanning", err)
                self.assertIn("kvarn: t/z: found by scanning, not through the index\n", err)
                shutil.rmtree(self.path("out"))
                rc, _, err = run("-d", "-y", arc, self.path("out"))
                self.assertEqual(rc, 1)
                self.assertIn("kvarn: phantom.sh: not extracted (use -s to extract what scanning found)", err)
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["t"])
                self.assertEqual(sorted(os.listdir(self.path("out", "t"))), ["a"])
                rc, _, err = run("-d", "-y", "-s", arc, self.path("out"))
                self.assertEqual(rc, 1)
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["phantom.sh", "t"])
                self.assertEqual(sorted(os.listdir(self.path("out", "t"))), ["a", "z"])

    def test_scan_over_a_long_zero_run_is_quick(self):
        # Reading each offset from the file took about 1.5 s per MB.
        zeros = bytearray(ka.entry("zeros", bytes(48 << 20)))
        # The same bytes undamaged, tested in this run: a busy machine slows both alike.
        intact = self.path("intact.kvarn")
        write_bytes(intact, ka.HEADER + ka.entry("a", b"x") + bytes(zeros) + ka.entry("z", b"last") + ka.end(3))
        began = time.monotonic()
        rc, _, err = run("-t", intact)
        reading = time.monotonic() - began
        self.assertEqual((rc, err), (0, ""))
        zeros[3] ^= 0x10
        arc = self.path("z.kvarn")
        write_bytes(arc, ka.HEADER + ka.entry("a", b"x") + bytes(zeros) + ka.entry("z", b"last") + ka.end(3))
        for args in (["-t", arc], ["-d", "-y", "-s", arc, self.path("out")]):
            with self.subTest(args[0]):
                began = time.monotonic()
                rc, _, err = run(*args)
                took = time.monotonic() - began
                self.assertEqual(rc, 1)
                self.assertIn(f"entry header at offset {16 + 80 + 1 + 10} is damaged; {len(zeros)} bytes passed over", err)
                self.assertIn("kvarn: z: found by scanning", err)
                self.assertLess(took, max(20, 20 * reading), f"the undamaged archive took {reading:.2f} s")
        self.assertEqual(read_bytes(self.path("out", "z")), b"last")


class RandomDamage(Base):
    def test_damage_anywhere_never_gives_wrong_output(self):
        # Bytes changed or cut anywhere, headers included: kvarn either
        # reports the damage or gives back exactly the original tree, and
        # never crashes or hangs; the ratio report ends too.
        top, arc = self.build({"t/a.txt": text(9000, 11), "t/b.bin": pseudo_random(3000, 12), "t/c": ""}, 6, 2)
        raw = read_bytes(arc)
        r = random.Random(13)
        for trial in range(120):
            b = bytearray(raw)
            if trial % 4 == 3:
                b = b[:r.randrange(len(b))]
            else:
                for _ in range(r.choice((1, 3, 20))):
                    b[r.randrange(len(b))] ^= 1 << r.randrange(8)
            write_bytes(arc, bytes(b))
            out = self.path("out")
            shutil.rmtree(out, ignore_errors=True)
            with self.subTest(trial=trial):
                rc, _, err = run("-d", "-y", arc, out)
                self.assertIn(rc, (0, 1), err)
                if rc == 0:
                    self.assertIsNone(same_tree(os.path.dirname(top), out))
                self.assertIn(run("-t", arc)[0], (0, 1))
                p = subprocess.run([TREESEAL, "--kvarn", "ratio", arc], capture_output=True, timeout=20)
                self.assertIn(p.returncode, (0, 3))

    def test_unreadable_source_leaves_no_archive(self):
        make_tree(self.path("src"), {"ok": "x", "secret": "y"})
        os.chmod(self.path("src", "secret"), 0)
        os.chmod(self.tmp, 0o777)
        cmd = [KVARN, "-c", "-6", "-y", self.path("src"), self.path("a.kvarn")]
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        p = subprocess.run(cmd, capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("secret: Permission denied", p.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["src"])


def zero(raw, start, length):
    b = bytearray(raw)
    b[start:start + length] = bytes(len(b[start:start + length]))
    return bytes(b)


def set_byte(raw, at, value):
    b = bytearray(raw)
    b[at] = value
    return bytes(b)


class NoSingleFault(Base):
    """Damage outside the data: what each case leaves readable, and what -t says."""
    version = 5

    TREE = {"t/a.txt": text(9000, 21), "t/abc": text(3000, 22), "t/sub/b.bin": pseudo_random(5000, 23),
            "t/z": "last\n"}

    def files_back(self, arc, *extra):
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        rc, _, err = run("-d", "-y", *extra, arc, out)
        got = []
        for dirpath, _, names in os.walk(out):
            got += [os.path.relpath(os.path.join(dirpath, n), out) for n in names]
        return rc, err, sorted(got)

    def check(self, arc, top, test_rc, note, files_rc=0, extra=()):
        rc, out, err = run("-t", arc)
        self.assertEqual(rc, test_rc, out + err)
        self.assertIn(note, err)
        rc, err, got = self.files_back(arc, *extra)
        self.assertEqual((rc, got), (files_rc, ["t/a.txt", "t/abc", "t/sub/b.bin", "t/z"]), err)
        self.assertIsNone(same_tree(os.path.dirname(top), self.path("out")))

    def test_file_header_damage(self):
        # (name, damage of the archive's bytes, -t status, what is said)
        def no_index(raw):
            return raw[:ka.end_offset(raw) + 80]
        old_layout = lambda raw: raw[:8] + bytes(8) + raw[16:]  # as archives before the second copy
        cases = [
            ("one bit of the magic", lambda r: flip_bits(r, [9]), 0, "a damaged copy was outvoted"),
            ("one bit of the second magic", lambda r: flip_bits(r, [8 * 9 + 3]), 0, "a damaged copy was outvoted"),
            ("the version byte", lambda r: set_byte(r, 4, 0x45), 0, "a damaged copy was outvoted"),
            ("two ecc bytes", lambda r: set_byte(set_byte(r, 5, 9), 13, 1), 0, "a damaged copy was outvoted"),
            ("both magics", lambda r: flip_bits(r, [2, 8 * 8 + 2]), 1, "the archive is read through its index"),
            ("all 16 bytes", lambda r: zero(r, 0, 16), 1, "the archive is read through its index"),
            ("version near 5 in both copies", lambda r: set_byte(set_byte(r, 4, 4), 12, 7), 1,
             "the archive is read through its index"),
            ("old layout, one bit of the magic", lambda r: flip_bits(old_layout(r), [5]), 1,
             "the archive is read through its index"),
            ("old layout, one bit of the version", lambda r: flip_bits(old_layout(r), [8 * 4 + 7]), 1,
             "the archive is read through its index"),
            ("all 16 bytes and the index", lambda r: zero(no_index(r), 0, 16), 1,
             "file header is damaged; entries are read from the first one"),
        ]
        for ecc in (0, 4):
            top, arc = self.build(self.TREE, 6, ecc, bch_only=True)
            raw = read_bytes(arc)
            self.assertEqual(raw[:16], b"KVAR" + bytes([5, ecc, ecc, ecc]) + b"KVAR" + bytes([5, ecc, ecc, ecc]))
            for name, damage, test_rc, note in cases:
                with self.subTest(ecc=ecc, case=name):
                    write_bytes(arc, damage(raw))
                    self.check(arc, top, test_rc, note)

    def test_headers_that_say_another_format_or_none(self):
        top, arc = self.build(self.TREE, 6, 4)
        raw = read_bytes(arc)
        cases = [
            ("version 9 in both copies", set_byte(set_byte(raw, 4, 9), 12, 9), "kvarn format v9; only v5 and v6 are supported"),
            ("15 bytes", raw[:15], "not a kvarn archive (bad magic)"),
            ("random bytes", pseudo_random(5000, 24), "not a kvarn archive (bad magic)"),
            ("zeros", bytes(5000), "not a kvarn archive (bad magic)"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                write_bytes(arc, body)
                for args in (["-t", arc], ["-l", arc], ["-d", "-y", arc, self.path("out")]):
                    rc, out, err = run(*args)
                    self.assertEqual((rc, err), (1, f"kvarn: {arc}: {message}\n"))

    def test_zeroed_head_keeps_the_entries_after_it(self):
        # The first bytes of the archive zeroed: the entries they held are
        # lost, every later one comes back through the index.
        tree = {f"t/f{i:02d}": pseudo_random(3000, 100 + i) for i in range(30)}
        top, arc = self.build(tree, 6, 4, bch_only=True)
        raw = read_bytes(arc)
        cut = 20000
        write_bytes(arc, zero(raw, 0, cut))
        rc, err, got = self.files_back(arc)
        self.assertEqual(rc, 1)
        self.assertIn("the archive is read through its index", err)
        kept = sorted(e[0] for e in ka.entries(raw) if e[1] >= cut and e[0] != "t")
        self.assertGreater(len(kept), 20)
        self.assertEqual(got, kept)

    def test_path_length_read_as_zero(self):
        # "t/abc" has path length 5: two flipped bits make it read 0, which
        # must not end the archive, with or without the index.
        for ecc, indexed in ((4, True), (4, False), (7, True), (1, False)):
            with self.subTest(ecc=ecc, indexed=indexed):
                top, arc = self.build(self.TREE, 6, ecc, bch_only=True)
                raw = read_bytes(arc)
                e = [x for x in ka.entries(raw) if x[0] == "t/abc"][0]
                damaged = flip_bits(raw, [e[1] * 8 + 5, e[1] * 8 + 7])
                self.assertEqual(damaged[e[1]:e[1] + 2], bytes(2))
                if not indexed:
                    damaged = damaged[:ka.end_offset(raw) + 80]
                write_bytes(arc, damaged)
                self.check(arc, top, 0, "kvarn: t/abc: repaired 2 flipped bits\n")

    def test_path_length_zero_without_parity(self):
        # At ecc 0 the header cannot be repaired: without an index it costs
        # only its own entry; the rest is found by scanning, its compressed
        # run decoded on past the lost part.
        top, arc = self.build(self.TREE, 6, 0)
        raw = read_bytes(arc)
        e = [x for x in ka.entries(raw) if x[0] == "t/abc"][0]
        write_bytes(arc, zero(raw, e[1], 2)[:ka.end_offset(raw) + 80])
        rc, out, err = run("-t", arc)
        self.assertEqual(rc, 1)
        self.assertIn(f"entry header at offset {e[1]} is damaged", err)
        self.assertNotIn("end record", err)
        rc, err, got = self.files_back(arc, "-s")
        self.assertEqual(rc, 1)
        self.assertEqual(got, ["t/a.txt", "t/sub/b.bin", "t/z"])

    def test_cut_tails(self):
        # The index is found wherever a sound copy of it begins after the end
        # record; -t fails (the archive is not whole), every file comes back.
        for ecc in (0, 4, 7):
            top, arc = self.build(self.TREE, 6, ecc)
            raw = read_bytes(arc)
            index_len = len(raw) - ka.index_start(raw)
            copy = (index_len - 64) // 2
            for cut in (1, 31, 32, 33, 64, 65, copy // 2 + 64, copy + 64):
                with self.subTest(ecc=ecc, cut=cut):
                    write_bytes(arc, raw[:-cut])
                    self.check(arc, top, 1, "index found before the end of the file")
            with self.subTest(ecc=ecc, cut="into the first copy"):
                write_bytes(arc, raw[:-(copy + 64 + 10)])
                rc, out, err = run("-t", arc)
                self.assertEqual(rc, 1)
                self.assertIn("index damaged beyond repair", err)
                self.check(arc, top, 1, "index damaged beyond repair")

    def test_index_as_strong_as_the_data(self):
        top, arc = self.build(self.TREE, 6, 7)
        raw = read_bytes(arc)
        start = ka.index_start(raw)
        index_len = len(raw) - start
        copy = (index_len - 64) // 2
        # 20 flipped bits in each 512-byte block of both copies: more than ecc 4 repairs.
        r = random.Random(25)
        bits = []
        for c in range(2):
            for block in range(0, copy, 512 + ka.parity_bytes(7)):
                base = (start + c * copy + block) * 8
                span = min(512 + ka.parity_bytes(7), copy - block) * 8
                bits += [base + x for x in r.sample(range(span), min(20, span // 8))]
        write_bytes(arc, flip_bits(raw, bits))
        rc, out, err = run("-t", arc)
        self.assertEqual(rc, 0, err)
        self.assertIn("index: repaired", err)


class Repair(Base):
    """kvarn -r: what it writes back, and what it says."""
    version = 5

    TREE = {"t/data.txt": text(60000, 41), "t/before": "fine\n", "t/rand": pseudo_random(9000, 42), "t/z": "last\n"}

    def blocks_of(self, raw, path, ecc):
        e = [x for x in ka.entries(raw) if x[0] == path][0]
        return e, 512 + ka.parity_bytes(ecc)

    def test_repairable_damage_is_written_back_exactly(self):
        def data_flips(raw, ecc, per_block):
            e, step = self.blocks_of(raw, "t/data.txt", ecc)
            r = random.Random(43)
            return flip_bits(raw, [(e[2] + k * step) * 8 + b for k in (0, 2, 5) for b in r.sample(range(step * 8),
                                                                                                    per_block)])
        def header_flips(raw, ecc):
            e, _ = self.blocks_of(raw, "t/rand", ecc)
            return flip_bits(raw, [e[1] * 8 + 3, e[1] * 8 + 8 * 30 + 1])  # the path length's byte and the mode
        end_of = lambda raw: ka.end_offset(raw) + 80
        cases = [
            ("bits in data blocks", lambda raw, ecc: data_flips(raw, ecc, ka.T_FOR_LEVEL[ecc])),
            ("bits in an entry header", header_flips),
            ("a copy of the file header", lambda raw, ecc: flip_bits(raw, [3, 8 * 5])),
            ("both copies of the file header", lambda raw, ecc: zero(raw, 0, 16)),
            ("a trailer", lambda raw, ecc: zero(raw, len(raw) - 20, 4)),
            ("one copy of the index", lambda raw, ecc: zero(raw, end_of(raw) + 5, 40)),
            ("a cut end", lambda raw, ecc: raw[:-40]),
            ("the index gone", lambda raw, ecc: raw[:end_of(raw)]),
            ("all of these", lambda raw, ecc: header_flips(data_flips(zero(raw, 0, 16), ecc, 2), ecc)[:-40]),
        ]
        for ecc in (2, 4, 7):
            top, arc = self.build(self.TREE, 6, ecc)
            raw = read_bytes(arc)
            for name, damage in cases:
                with self.subTest(ecc=ecc, case=name):
                    write_bytes(arc, damage(raw, ecc))
                    rc, out, err = run("-r", arc)
                    self.assertEqual(rc, 0, err)
                    self.assertRegex(out, r": repaired and written back; 5 entries sound, \d+ flipped bits repaired\n$")
                    self.assertEqual(read_bytes(arc), raw)
                    self.assertEqual(run("-t", arc)[:2], (0, f"{arc}: 5 entries sound, 0 flipped bits repaired\n"))

    def test_sound_archive_is_left_alone(self):
        top, arc = self.build(self.TREE, 6, 4)
        before = os.stat(arc)
        rc, out, err = run("-r", arc)
        self.assertEqual((rc, out, err), (0, f"{arc}: nothing to repair; 5 entries sound, 0 flipped bits repaired\n", ""))
        self.assertEqual(os.stat(arc).st_ino, before.st_ino)

    def test_damage_beyond_repair_is_said_and_the_rest_written_back(self):
        top, arc = self.build(self.TREE, 6, 4, bch_only=True)
        raw = read_bytes(arc)
        e, step = self.blocks_of(raw, "t/data.txt", 4)
        r = random.Random(44)
        lost = [(e[2] + 3 * step) * 8 + b for b in r.sample(range(512 * 8), 40)]  # far beyond ecc 4
        fixable = [(e[2] + 1 * step) * 8 + b for b in r.sample(range(512 * 8), 4)]
        damaged = flip_bits(raw, lost + fixable)
        write_bytes(arc, damaged)
        mode = 0o640
        os.chmod(arc, mode)
        rc, out, err = run("-r", arc)
        self.assertEqual(rc, 1, err)
        self.assertIn("kvarn: t/data.txt: not repaired: block 3 is damaged beyond repair\n", err)
        # The files after it in its compressed run are lost with it.
        self.assertIn("3 of 5 entries damaged beyond repair", err)
        self.assertIn("repaired and written back; 2 entries sound", out)
        got = read_bytes(arc)
        # The repairable block is as it was made; the lost one is left as it was found.
        self.assertEqual(got[e[2] + step:e[2] + 2 * step], raw[e[2] + step:e[2] + 2 * step])
        self.assertEqual(got[e[2] + 3 * step:e[2] + 4 * step], damaged[e[2] + 3 * step:e[2] + 4 * step])
        self.assertEqual(oct(os.stat(arc).st_mode & 0o777), oct(mode))
        rc, _, err = run("-d", "-y", arc, self.path("out"))
        self.assertEqual(rc, 1)
        self.assertEqual(sorted(os.listdir(self.path("out", "t"))), ["before"])

    def test_entries_found_by_scanning_make_no_index(self):
        # No file header, no index, the first header lost: what scanning finds
        # vouches for nothing, so no index is made of it and -r does not call it whole.
        for ecc in (0, 4):
            with self.subTest(ecc=ecc):
                top, arc = self.build(self.TREE, 6, ecc, bch_only=True)
                raw = read_bytes(arc)
                damaged = zero(zero(raw, 0, 16), 16, 40)[:ka.end_offset(raw) + 80]
                write_bytes(arc, damaged)
                rc, out, err = run("-r", arc)
                self.assertEqual(rc, 1, err)
                self.assertIn("the index could not be rebuilt", err)
                self.assertEqual(run("-t", arc)[0], 1)

    def test_not_an_archive(self):
        arc = self.path("x.kvarn")
        write_bytes(arc, pseudo_random(3000, 45))
        rc, out, err = run("-r", arc)
        self.assertEqual((rc, out, err), (1, "", f"kvarn: {arc}: not a kvarn archive (bad magic)\n"))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["x.kvarn"])


class Erasure(Base):
    """Bursts and holes, rebuilt from the erasure parity across slices."""
    version = 5

    TREE = dict({f"t/small{i:02d}.txt": text(3000 + 97 * i, 60 + i) for i in range(40)},
                **{"t/rand.bin": pseudo_random(900_000, 51), "t/text.txt": text(1_500_000, 52)})
    # Damage within the parity is rebuilt the same whatever the compression
    # level, and -6 took most of these tests' time: they build at -0, which
    # still puts the small files in runs. Holes beyond the parity cost whole
    # runs, whose length the level sets, so that case stays at -6.
    REBUILT_LEVEL = 0

    def layout(self, raw):
        """(recovery start, data slices, groups, parity per group, first parity slice's offset, slice size,
        table bytes)."""
        start, end = ka.recovery_span(raw)
        self.assertEqual(raw[start:start + 4], b"KVRS")
        m, meta_ecc = raw[start + 6], raw[start + 5]
        slice_bytes, group_data = struct.unpack_from("<II", raw, start + 8)
        n, p = struct.unpack_from("<QQ", raw, start + 28)
        meta = 48 + 4 * (n + p) + 4
        copy = meta + -(-meta // 512) * ka.parity_bytes(meta_ecc)
        return start, n, -(-n // group_data), m, start + copy, slice_bytes, meta

    def files_back(self, arc):
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        rc, _, err = run("-d", "-y", arc, out)
        return rc, err, same_tree(self.top_parent, out)

    def test_bursts_and_holes_within_the_parity(self):
        for ecc in (2, 4, 6, 7):
            self.tearDown()
            self.setUp()
            top, arc = self.build(self.TREE, self.REBUILT_LEVEL, ecc)
            self.top_parent = os.path.dirname(top)
            raw = read_bytes(arc)
            start, n, groups, m, parity_at, sz, meta = self.layout(raw)
            copy2 = parity_at + (groups * m) * sz
            blocks = -(-meta // 512)
            # Table format 2 follows each 512-byte block with its parity.
            span = 512 + ka.parity_bytes(raw[start + 5]) if raw[start + 4] == 2 else 512
            half = blocks // 2 * span
            run_files = [e for e in ka.entries(raw) if e[0].startswith("t/small")]
            boundary = run_files[10][1]
            hole = (groups * m - 1) * sz  # each group loses at most m slices of it
            cases = [
                ("512-byte bursts", [(sz * (7 * i + 3) + 100, 512) for i in range(groups * m // 2)]),
                ("a 4 KiB burst across two files of one run", [(boundary - 2048, 4096)]),
                ("the first 16 KiB", [(0, 16384)]),
                ("a hole the parity can take", [(sz * (n // 3), hole)]),
                ("parity slices", [(parity_at + sz, 2 * sz)]),
                ("the table's first copy and data", [(start, 4096), (50_000, 512)]),
                # Each copy of the table is readable only in part: together they hold it.
                ("both table copies, in different halves, and data",
                 [(start, half), (copy2 + half, (blocks - 1) * span + 100 - half), (50_000, 512)]),
            ]
            for name, bursts in cases:
                with self.subTest(ecc=ecc, case=name):
                    damaged = raw
                    for at, length in bursts:
                        damaged = zero(damaged, at, length)
                    write_bytes(arc, damaged)
                    rc, out, err = run("-t", arc)
                    self.assertEqual(rc, 0, err)
                    self.assertRegex(err, r"erasure parity: \d+ of \d+ slices damaged")
                    if name != "parity slices":
                        self.assertRegex(err, r", (\d+) of \1 data slices rebuilt\n")
                    self.assertEqual(self.files_back(arc)[::2], (0, None))
                    rc, out, err = run("-r", arc)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(read_bytes(arc), raw)

    def test_one_group_loses_as_many_slices_as_its_level_takes(self):
        # Zeroed 4 KiB bursts a group apart all fall in one group: from ecc 2 a
        # group takes six, so one burst per MiB no longer leaves a group beyond repair.
        for ecc, takes in ((1, 2), (2, 6), (3, 6), (4, 6)):
            self.tearDown()
            self.setUp()
            top, arc = self.build(self.TREE, self.REBUILT_LEVEL, ecc)
            self.top_parent = os.path.dirname(top)
            raw = read_bytes(arc)
            _, n, groups, m, _, sz, _ = self.layout(raw)
            self.assertEqual(m, takes)
            self.assertGreater(n, 1 + takes * groups)
            with self.subTest(ecc=ecc):
                damaged = raw
                for k in range(takes):
                    damaged = zero(damaged, (1 + k * groups) * sz, sz)
                write_bytes(arc, damaged)
                rc, _, err = run("-t", arc)
                self.assertEqual(rc, 0, err)
                self.assertIn(f"{takes} of {takes} data slices rebuilt", err)
                self.assertEqual(self.files_back(arc)[::2], (0, None))
                rc, _, err = run("-r", arc)
                self.assertEqual(rc, 0, err)
                self.assertEqual(read_bytes(arc), raw)

    def test_a_hole_beyond_the_parity_costs_only_its_files(self):
        top, arc = self.build(self.TREE, 6, 4)
        self.top_parent = os.path.dirname(top)
        raw = read_bytes(arc)
        start, n, groups, m, _, sz, _ = self.layout(raw)
        small = [e for e in ka.entries(raw) if e[0].startswith("t/small")]
        # A hole over the last small files: one slice more per group than the parity takes.
        at = (small[-5][1] // sz) * sz
        write_bytes(arc, zero(raw, at, (groups * (m + 1)) * sz))
        rc, out, err = run("-t", arc)
        self.assertEqual(rc, 1)
        self.assertRegex(err, r"erasure parity: \d+ of \d+ slices damaged, \d+ of \d+ data slices rebuilt")
        rc, err, _ = self.files_back(arc)
        self.assertEqual(rc, 1)
        back = set()
        for dirpath, _, names in os.walk(self.path("out")):
            back |= {os.path.relpath(os.path.join(dirpath, x), self.path("out")) for x in names}
        self.assertGreaterEqual(len(back), 30)
        for name in back:
            self.assertEqual(read_bytes(self.path("out", name)), read_bytes(os.path.join(self.top_parent, name)))


class Hostile(Base):
    def extract(self, raw, pre=None):
        arc = self.path("h.kvarn")
        write_bytes(arc, raw)
        dest = self.path("dest")
        os.makedirs(dest)
        os.makedirs(self.path("outside"))
        if pre:
            pre(dest)
        rc, out, err = run("-d", "-y", arc, dest)
        return rc, err

    def assert_outside_untouched(self):
        self.assertEqual(os.listdir(self.path("outside")), [])

    def test_paths_that_leave_the_folder(self):
        outside = self.path("outside", "evil")
        cases = [
            ("absolute", ka.entry(outside, b"bad"), "absolute path"),
            ("dot-dot", ka.entry("../outside/evil", b"bad"), '".." in path'),
            ("inner dot-dot", ka.entry("a/../../outside/evil", b"bad"), '".." in path'),
            ("empty component", ka.entry("a//evil", b"bad"), "empty"),
            ("dot component", ka.entry("./evil", b"bad"), "empty"),
            ("through a link the archive made", ka.entry("l", b"../outside", kind=2) + ka.entry("l/evil", b"bad"),
             "path goes through a symbolic link"),
            ("link then directory", ka.entry("m", b"../outside", kind=2) + ka.entry("m", kind=1, mode=0o755),
             "a symbolic link is in the way"),
        ]
        for name, body, reason in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                raw = ka.HEADER + body + ka.end(2 if name.startswith(("through", "link then")) else 1)
                rc, err = self.extract(raw)
                self.assertEqual(rc, 1, err)
                self.assertIn("refused: " + reason, err)
                self.assert_outside_untouched()

    def test_links_planted_in_the_folder(self):
        def plant(dest):
            os.symlink(self.path("outside"), os.path.join(dest, "planted"))
            os.symlink(self.path("outside", "target"), os.path.join(dest, "f"))
        raw = ka.archive(ka.entry("planted/evil", b"bad"), ka.entry("f", b"replaces the link only"),
                         ka.entry("planted", kind=1, mode=0o755))
        rc, err = self.extract(raw, plant)
        self.assertEqual(rc, 1)
        self.assertIn("planted/evil: refused: path goes through a symbolic link", err)
        self.assertIn("planted: refused: a symbolic link is in the way", err)
        self.assert_outside_untouched()
        self.assertFalse(os.path.islink(self.path("dest", "f")))
        self.assertEqual(read_bytes(self.path("dest", "f")), b"replaces the link only")

    def test_files_go_into_the_folder_of_their_path(self):
        # The folder of the entry before is reused only for the same path; a
        # link in the archive that would replace it is refused.
        raw = ka.archive(ka.entry("d/a", b"one"), ka.entry("d", b"../outside", kind=2), ka.entry("d/b", b"two"),
                         ka.entry("d/e/c", b"three"), ka.entry("d/f", b"four"), ka.entry("g", b"five"))
        rc, err = self.extract(raw)
        self.assertEqual(rc, 1, err)
        self.assertIn("kvarn: d: a directory is in the way", err)
        self.assert_outside_untouched()
        for rel, data in (("d/a", b"one"), ("d/b", b"two"), ("d/e/c", b"three"), ("d/f", b"four"), ("g", b"five")):
            self.assertEqual(read_bytes(self.path("dest", rel)), data, rel)

    def test_folders_down_and_up_again_under_few_descriptors(self):
        # Entries go down into folders and come back up; one path is deeper
        # than the folders kept open, and too few descriptors are left for it
        # to be walked holding them all.
        deep = "/".join(["d"] * 40)
        names = ["a/b/c/1", "a/b/2", "a/b/c/e/3", "a/4", f"{deep}/5", "a/b/c/6", "7", f"{deep}/8"]
        raw = ka.archive(*(ka.entry(n, n.encode()) for n in names))
        arc = self.path("h.kvarn")
        write_bytes(arc, raw)
        dest = self.path("dest")
        p = subprocess.run([KVARN, "-d", arc, dest], capture_output=True, timeout=120,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24)))
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        for n in names:
            self.assertEqual(read_bytes(self.path("dest", n)), n.encode(), n)

    def test_forged_sizes_and_checksums(self):
        good = ka.entry("f", b"hello")
        bomb = bytearray(ka.entry("b", b"x" * 10))
        bomb[80 + 1 + 1:80 + 1 + 5] = (1 << 30).to_bytes(4, "little")  # chunk claims 1 GiB
        wrong_sum = bytearray(good)
        wrong_sum[50] ^= 1
        wrong_sum = ka._seal(bytes(wrong_sum[:80]), b"f") + bytes(wrong_sum[80:])
        for name, body, needle in (("chunk larger than the entry", bytes(bomb), "chunk header is damaged"),
                                   ("checksum mismatch", wrong_sum, "checksum mismatch")):
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                rc, err = self.extract(ka.HEADER + body + ka.end(1))
                self.assertEqual(rc, 1)
                self.assertIn(needle, err)
                self.assertEqual([n for n in os.listdir(self.path("dest"))], [])
        self.tearDown()
        self.setUp()
        rc, err = self.extract(ka.archive(good))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(read_bytes(self.path("dest", "f")), b"hello")


def shimmed(**env):
    return dict(os.environ, LD_PRELOAD=SHIM, **env)


class RacesAndSignals(Base):
    def test_file_that_appears_after_the_check_is_kept(self):
        # The shim creates the target between kvarn's existence check and its rename.
        top, arc = self.build({"t/f": "archived\n"}, 6, 0)
        for args, target, needle in ((["-d", arc, self.path("out")], self.path("out", "t", "f"),
                                      "kvarn: t/f: appeared meanwhile (use -y to replace it)"),
                                     (["-c", "-6", top, self.path("new.kvarn")], self.path("new.kvarn"),
                                      f"kvarn: {self.path('new.kvarn')} appeared meanwhile (use -y to replace it)")):
            with self.subTest(args[0]):
                p = subprocess.run([KVARN, *args], capture_output=True, text=True, env=shimmed(KVARN_SHIM_RACE="1"),
                                   timeout=60)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(needle, p.stderr)
                self.assertEqual(read_text(target), "intruder\n")
                folder = os.path.dirname(target)
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".kvarn") or ".kvarn." in n], [])
        # -y replaces, and the shim's file with it.
        p = subprocess.run([KVARN, "-d", "-y", arc, self.path("out")], capture_output=True, text=True,
                           env=shimmed(KVARN_SHIM_RACE="1"), timeout=60)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertEqual(read_text(self.path("out", "t", "f")), "archived\n")

    def test_signal_removes_the_half_written_file(self):
        top, arc = self.build({"t/big": pseudo_random(3_000_000, 21)}, 1, 0)
        no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT would dump one
        made = read_bytes(arc)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            for args, folder in ((["-c", "-1", "-y", top, self.path("o.kvarn")], self.tmp),
                                 (["-d", "-y", arc, self.path("out")], self.path("out", "t")),
                                 (["-r", arc], self.tmp)):
                with self.subTest(sig=sig.name, mode=args[0]):
                    marker = self.path("paused")
                    before = set(os.listdir(self.tmp))
                    p = subprocess.Popen([KVARN, *args], env=shimmed(KVARN_SHIM_PAUSE=marker), stderr=subprocess.PIPE,
                                         preexec_fn=no_core)
                    while not os.path.exists(marker) and p.poll() is None:
                        time.sleep(0.01)
                    if p.poll() is not None:
                        self.fail(p.communicate()[1])
                    temps = (".kvarn-", "o.kvarn.", "a.kvarn.")
                    leftover = [n for n in os.listdir(folder) if n.startswith(temps)]
                    self.assertEqual(len(leftover), 1, os.listdir(folder))  # the file being written
                    p.send_signal(sig)
                    p.communicate(timeout=60)
                    self.assertEqual(p.returncode, -sig)
                    self.assertEqual([n for n in os.listdir(folder) if n.startswith(temps)], [])
                    os.unlink(marker)
                    self.assertEqual(read_bytes(arc), made)
                    self.assertEqual(set(os.listdir(self.tmp)) - before, {"out"} if args[0] == "-d" else set())
                    shutil.rmtree(self.path("out"), ignore_errors=True)


class Folders(Base):
    def test_existing_folders_kept_new_ones_get_the_umask(self):
        make_tree(self.path("src"), {"t/f": "x\n", "t/sub/g": "y\n"})
        for d in ("t", "t/sub"):
            os.chmod(self.path("src", d), 0o777)
            os.utime(self.path("src", d), (1000000000, 1000000000))
        arc = self.path("a.kvarn")
        self.assertEqual(run("-c", "-6", self.path("src", "t"), arc)[0], 0)
        out = self.path("out")
        os.makedirs(os.path.join(out, "t"))
        os.chmod(self.tmp, 0o777)
        os.chmod(out, 0o777)
        os.chmod(os.path.join(out, "t"), 0o700)
        cmd = [KVARN, "-d", arc, out]
        if os.geteuid() == 0:
            os.chown(os.path.join(out, "t"), 65534, 65534)
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        p = subprocess.run(["sh", "-c", 'umask 022; exec "$@"', "sh", *cmd], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        st = os.stat(os.path.join(out, "t"))
        self.assertEqual(oct(st.st_mode & 0o777), oct(0o700))
        self.assertNotEqual(int(st.st_mtime), 1000000000)
        st = os.stat(os.path.join(out, "t", "sub"))
        self.assertEqual((oct(st.st_mode & 0o777), int(st.st_mtime)), (oct(0o755), 1000000000))
        # As root the archive's mode holds, as tar keeps it for root; -y sets existing folders too.
        if os.geteuid() == 0:
            rc, _, err = run("-d", "-y", arc, out)
            self.assertEqual((rc, err), (0, ""))
            for d in ("t", "t/sub"):
                st = os.stat(os.path.join(out, d))
                self.assertEqual((oct(st.st_mode & 0o777), int(st.st_mtime)), (oct(0o777), 1000000000))


class Names(Base):
    def test_listing_escapes_control_characters(self):
        forged = "x\n-rwsr-xr-x        1 2023-11-14 22:13:20  fake"
        raw = ka.archive(ka.entry(forged, b"a"), ka.entry("esc\033[2Jback\\slash", b"b"), ka.entry("l", b"t\rx", kind=2))
        arc = self.path("n.kvarn")
        write_bytes(arc, raw)
        rc, out, err = run("-l", arc)
        self.assertEqual((rc, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(len(lines), 4, out)
        self.assertTrue(lines[0].endswith("  x\\n-rwsr-xr-x        1 2023-11-14 22:13:20  fake"), lines[0])
        self.assertTrue(lines[1].endswith("  esc\\033[2Jback\\\\slash"), lines[1])
        self.assertTrue(lines[2].endswith("  l -> t\\rx".replace("\\r", "\\015")), lines[2])
        self.assertNotIn("\033", out)


def test_classes(module, only="", without=""):
    """The names of module's test classes: those named in only (commas between), else
    every one but those in without. ctest runs a file in parts this way beside each
    other, and a class added later falls in the part that names none."""
    names = sorted(n for n, c in vars(module).items()
                   if isinstance(c, type) and issubclass(c, unittest.TestCase) and unittest.defaultTestLoader.getTestCaseNames(c))
    want, leave = set(filter(None, only.split(","))), set(filter(None, without.split(",")))
    unknown = (want | leave) - set(names)
    if unknown:
        sys.exit("no such test class: %s" % ", ".join(sorted(unknown)))
    return [n for n in names if n in want] if want else [n for n in names if n not in leave]


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvarn", required=True)
    ap.add_argument("--treeseal", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--only", default="")
    ap.add_argument("--without", default="")
    a, rest = ap.parse_known_args()
    KVARN, TREESEAL, SHIM = os.path.abspath(a.kvarn), os.path.abspath(a.treeseal), os.path.abspath(a.shim)
    parts = test_classes(sys.modules[__name__], a.only, a.without) if a.only or a.without else []
    unittest.main(argv=[sys.argv[0]] + rest + parts, verbosity=1)
