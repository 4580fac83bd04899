#!/usr/bin/env python3
"""kvarn -t and -d on a work pool against the same on one thread (-j 1):
the same output, status and files, on sound archives and on damaged ones.

With --reference KVARN the one-thread runs are that program's: a sanitizer
build of the same source is then held to an uninstrumented one, and spends
its time on the runs where threads meet."""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvarn_archive as ka  # noqa: E402
import kvarn_test as kt  # noqa: E402
from file_io import read_bytes, write_bytes  # noqa: E402

REFERENCE = ""  # the kvarn of the one-thread runs; empty: the one under test


def run_on(threads, options, *operands):
    """kvarn OPTIONS -j THREADS OPERANDS; the one-thread runs by the reference when there is one."""
    args = [*options, "-j", threads, *operands]
    if threads == "1" and REFERENCE:
        p = subprocess.run([REFERENCE, *args], capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
    return kt.run(*args)


def tree():
    # At -0 runs and chunks hold 1 MiB: several runs, files of several
    # chunks between them, links and folders inside a run.
    layout = {f"t/d{i % 4}/{i:03d}.txt": kt.text(2000 + i * 97, 300 + i) for i in range(200)}
    layout["t/d1/big.txt"] = kt.text(2_600_000, 41)
    layout["t/d2/rand.bin"] = kt.pseudo_random(1_300_000, 42)
    layout["t/d2/mid.txt"] = kt.text(600_000, 43)  # one chunk of its own
    layout["t/d0/link"] = ("link", "000.txt")
    layout["t/d3/empty"] = b""
    layout["t/d3/none"] = None
    return layout


def entry(raw, name):
    return [x for x in ka.entries(raw) if x[0] == name][0]


def flips_in(raw, name, blocks, per_block, ecc):
    e = entry(raw, name)
    step = 512 + ka.parity_bytes(ecc) if ecc else 512
    bits = []
    for k in blocks:
        at = (e[2] + k * step) * 8
        bits += [at + 13 * j + 5 for j in range(per_block)]
    return kt.flip_bits(raw, bits)


def lost_headers(raw, *names):
    bits = []
    for name in names:
        at = entry(raw, name)[1]
        bits += [at * 8 + 3] + [(at + 6 + k) * 8 for k in range(40)]
    return kt.flip_bits(raw, bits)


def files_in(root):
    """{relative path: bytes or link target} of the files and links below root."""
    got = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            got[os.path.relpath(p, root)] = os.readlink(p) if os.path.islink(p) else read_bytes(p)
    return got


def cut_index(raw):
    return raw[:ka.index_start(raw) - 1]


# (name, ecc, damage): damage takes the archive (erasure parity zeroed) and
# returns it damaged.
CASES = [
    ("sound", 2, lambda raw: raw),
    ("sound, no parity", 0, lambda raw: raw),
    ("flips within capacity", 2, lambda raw: flips_in(flips_in(raw, "t/d1/big.txt", [0, 700, 2000], 4, 2),
                                                      "t/d0/020.txt", [0, 1], 4, 2)),
    ("a run's part beyond repair", 2, lambda raw: flips_in(raw, "t/d1/033.txt", [1], 30, 2)),
    ("a run's part beyond repair, flips in the next", 2,
     lambda raw: flips_in(flips_in(raw, "t/d1/033.txt", [1], 30, 2), "t/d1/037.txt", [0, 1], 3, 2)),
    ("a run's first block beyond repair", 2, lambda raw: flips_in(raw, "t/d2/042.txt", [0], 30, 2)),
    ("flips in a chunk of its own", 2, lambda raw: flips_in(raw, "t/d2/mid.txt", [0, 1, 90], 4, 2)),
    ("a chunk of its own beyond repair", 2, lambda raw: flips_in(raw, "t/d2/mid.txt", [1, 60], 30, 2)),
    ("one flip in a run, no parity", 0, lambda raw: flips_in(raw, "t/d0/012.txt", [0], 1, 0)),
    ("a chunk of a large file lost", 0, lambda raw: flips_in(raw, "t/d1/big.txt", [3000], 1, 0)),
    ("a run's first header lost", 2, lambda raw: lost_headers(raw, "t/d0/000.txt")),
    ("headers lost inside runs", 0, lambda raw: lost_headers(raw, "t/d1/045.txt", "t/d3/099.txt")),
    ("a burst across entries", 2, lambda raw: kt.zero(raw, entry(raw, "t/d2/050.txt")[1] - 700, 3000)),
    ("index cut off and a header lost", 2, lambda raw: lost_headers(cut_index(raw), "t/d1/009.txt")),
    ("index cut off, a run beyond repair", 0, lambda raw: flips_in(cut_index(raw), "t/d3/003.txt", [0], 1, 0)),
    ("cut inside the data", 2, lambda raw: raw[:entry(raw, "t/d2/rand.bin")[2] + 400_000]),
]


def run_entry(raw, i):
    """The i-th run entry of a version 6 archive."""
    return [x for x in ka.entries(raw) if raw[x[1] + 3] == 3][i]


def run_flips(raw, i, blocks, per_block, ecc):
    return flips_in(raw, run_entry(raw, i)[0], blocks, per_block, ecc)


# The same for version 6, where the small files, folders and links of a run are one entry.
RUN_CASES = [
    ("sound", 2, lambda raw: raw),
    ("flips within capacity in every run", 2,
     lambda raw: run_flips(run_flips(run_flips(raw, 0, [0, 9], 4, 2), 1, [3, 40], 4, 2), 2, [0, 1], 4, 2)),
    ("a run's late part beyond repair", 2, lambda raw: run_flips(raw, 1, [60], 30, 2)),
    ("a run's part beyond repair, flips in the next run", 2,
     lambda raw: run_flips(run_flips(raw, 1, [20], 30, 2), 2, [0, 1], 3, 2)),
    ("a run's directory beyond repair", 2, lambda raw: run_flips(raw, 0, [0], 30, 2)),
    ("a run's header lost", 2, lambda raw: lost_headers(raw, run_entry(raw, 1)[0])),
    ("one flip in a run, no parity", 0, lambda raw: run_flips(raw, 1, [30], 1, 0)),
    ("a burst across entries", 2, lambda raw: kt.zero(raw, run_entry(raw, 2)[1] - 700, 3000)),
    ("index cut off, a run's header lost", 2, lambda raw: lost_headers(cut_index(raw), run_entry(raw, 2)[0])),
    ("cut inside a run", 2, lambda raw: raw[:run_entry(raw, 1)[2] + 200_000]),
]


class ThreadsAgree(kt.Base):
    # The cases find their files' own headers and blocks.
    version = 5
    cases = CASES

    def archives(self):
        top, arc = self.build(tree(), 0, 2)
        arc0 = self.path("e0.kvarn")
        rc, _, err = kt.run("-c", "-0", "-e", "0", "-F", str(self.version), "-y", top, arc0)
        self.assertEqual((rc, err), (0, ""))
        return {2: ka.without_recovery(read_bytes(arc)), 0: read_bytes(arc0)}

    def settle(self, case, out):
        """Makes what no entry decides alike in every output; here nothing is left so."""

    def extract(self, arc, out, threads, *extra):
        rc, stdout, err = run_on(threads, ("-d", *extra), arc, out)
        # The temporary names carry the process id; nothing else may differ.
        return rc, stdout, err

    def test_same_output_on_one_thread_and_on_many(self):
        raws = self.archives()
        for name, ecc, damage in self.cases:
            with self.subTest(case=name):
                arc = self.path("d.kvarn")
                write_bytes(arc, damage(raws[ecc]))
                one = run_on("1", ("-t",), arc)
                for threads in ("2", "5"):
                    self.assertEqual(run_on(threads, ("-t",), arc), one, threads)
                outs = {}
                for threads in ("1", "2", "5"):
                    out = self.path("out" + threads)
                    shutil.rmtree(out, ignore_errors=True)
                    outs[threads] = (self.extract(arc, out, threads, "-y"), out)
                for threads in ("1", "2", "5"):
                    self.settle(name, outs[threads][1])
                for threads in ("2", "5"):
                    self.assertEqual(outs[threads][0], outs["1"][0], threads)
                    self.assertIsNone(kt.same_tree(outs["1"][1], outs[threads][1]), threads)
                    self.assertIsNone(kt.same_tree(outs[threads][1], outs["1"][1]), threads)
                if name == "sound":
                    self.assertEqual(one[0], 0, one)
                    self.assertIsNone(kt.same_tree(os.path.dirname(self.path("src", "t")), outs["1"][1]))

    def test_files_passed_over_on_one_thread_and_on_many(self):
        # Without -y existing files stay; the runs they are in still come out.
        raws = self.archives()
        arc = self.path("d.kvarn")
        write_bytes(arc, raws[2])
        got = {}
        for threads in ("1", "4"):
            out = self.path("out" + threads)
            kt.make_tree(out, {"t/d1/big.txt": "mine\n", "t/d2/010.txt": "mine\n", "t/d0/link": "mine\n"})
            got[threads] = self.extract(arc, out, threads)
        self.assertEqual(got["4"], got["1"])
        self.assertEqual(got["1"][0], 1, got["1"])
        self.assertEqual(got["1"][2].count("exists (use -y to replace it)"), 3, got["1"])
        self.assertEqual(files_in(self.path("out1")), files_in(self.path("out4")))



class ThreadsAgreeOnRuns(ThreadsAgree):
    version = 6
    cases = RUN_CASES

    def settle(self, case, out):
        # A run lost whole takes folders' entries with it: such a folder is made
        # as a parent, and its time is when the last file went into it.
        if case == "sound":
            return
        for d, dirs, _ in os.walk(out):
            for n in dirs:
                os.utime(os.path.join(d, n), (0, 0))

    def test_files_passed_over_on_one_thread_and_on_many(self):
        super().test_files_passed_over_on_one_thread_and_on_many()


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvarn", required=True)
    ap.add_argument("--reference", default="")
    ap.add_argument("--only", default="")
    ap.add_argument("--without", default="")
    a, rest = ap.parse_known_args()
    kt.KVARN = os.path.abspath(a.kvarn)
    REFERENCE = os.path.abspath(a.reference) if a.reference else ""
    parts = kt.test_classes(sys.modules[__name__], a.only, a.without) if a.only or a.without else []
    unittest.main(argv=[sys.argv[0]] + rest + parts, verbosity=1)
