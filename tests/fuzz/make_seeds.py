#!/usr/bin/env python3
"""Writes the seed corpora of tests/fuzz/corpus from the test fixtures.

Run by hand after a fixture worth seeding changes: make_seeds.py --kvarn build/native/app/kvarn
Files are named by their SHA-1, as libFuzzer names what it adds; findings go beside them.
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "archive"))
sys.path.insert(0, os.path.join(HERE, "..", "console"))

def put(target, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)

def words(args):
    return b"\0".join(a.encode() for a in args)

def seed_verify():
    # The fixed tree of fuzz_verify.cpp.
    tree = {"a.txt": b"alpha\n", "sub dir/b.bin": b"\x07" * 300, "sub dir/deeper/empty": b"", "c": b"c"}
    good = b"# treeseal v1 root=tree\n" + b"".join(
        hashlib.sha256(v).hexdigest().encode() + b"  " + k.encode() + b"\n" for k, v in tree.items())
    put("verify", good)
    put("verify", good.replace(b"\n", b"\r\n"))
    put("verify", good + b"0" * 64 + b"  missing/file\n")
    put("verify", good.replace(b"a.txt", b"../a.txt"))
    put("verify", b"# treeseal v1 root=tree\n" + b"x" * 64 + b"  c\n" + b"short  a.txt\nno separator\n\n")
    put("verify", b"")
    # BLAKE3: our header naming it, b3sum's own lines (read as BLAKE3 under the
    # target's .b3 name), a header naming a digest there is none of.
    b3 = lambda v: subprocess.run(["b3sum", "--no-names"], input=v, capture_output=True, check=True).stdout.strip()
    lines = b"".join(b3(v) + b"  " + k.encode() + b"\n" for k, v in tree.items())
    put("verify", b"# treeseal v1 digest=blake3 root=tree\n" + lines)
    put("verify", lines)
    put("verify", b"# treeseal v1 digest=blake3 root=tree\n" + lines.replace(b"\n", b"\r\n") + b"f" * 64 + b"  c\n")
    put("verify", b"# treeseal v1 digest=sha3 root=tree\n" + lines)
    # Recorded patterns and stamps, well formed and not.
    head, body = good.split(b"\n", 1)
    put("verify", head + b"\n# exclude *.txt\n# exclude sub dir/**/e*\n# exclude [!a]\n# exclude /c/\n" + body)
    put("verify", head + b"\n# exclude [\n# exclude \\\n# exclude **/**/**\n# exclude /\n" + body)
    put("verify", head + b"\n" + b"".join(b"# stamp 6 1.000000000 -2.500000000\n" + l + b"\n"
                                         for l in body.splitlines()))
    put("verify", head + b"\n# stamp 99999999999999999999 1.0 x\n# stamp -1 1.000000000 1.000000000\n" + body)

def seed_words():
    sys.path.insert(0, os.path.join(HERE, ".."))
    from cases_options import CASES as option_cases
    for c in option_cases:
        put("options", words(c["args"]))
    for args in (["create", "d"], ["verify", "d"], ["verify", "d", "-m", "d/m.sha256"], ["create", "d", "-o", "o.sha"],
                 ["--verbose", "verify", "d"], ["--interval", "0.5", "create", "d/s"], ["--interval=abc"],
                 ["--logging", "x.csv"], ["--help"], ["--version"], ["--theme", "nord"], ["verify", "d/a.txt"],
                 ["create", "d/s", "--exclude", "*.o", "--stamps", "-x", "-P"], ["update", "d/s", "--exclude=a/"],
                 ["verify", "d", "--only", "./s/", "--ignore-missing", "--exclude-from", "d/a.txt"],
                 ["verify", "d", "--only", "../x"], ["create", "d/s", "--exclude"]):
        put("console", words(args))

def seed_ratio():
    from ratio_cases import CASES
    for c in CASES:
        for content in c.get("tree", {}).values():
            if isinstance(content, bytes):
                put("ratio", content)

def seed_kvarn(kvarn):
    import kvarn_archive as ka
    put("kvarn", ka.archive(ka.entry("d", kind=1, mode=0o755), ka.entry("d/a.txt", b"hello\n"),
                            ka.entry("d/l", b"a.txt", kind=2)))
    put("kvarn", ka.archive(ka.entry("../escape", b"x")))
    put("kvarn", ka.archive(ka.entry("/abs", b"x")))
    put("kvarn", ka.archive(ka.entry("l", b"/tmp", kind=2), ka.entry("l/x", b"through the link")))
    put("kvarn", ka.HEADER)
    put("kvarn", ka.archive(ka.entry("a\nb\033[31m\x7f\\", b"control bytes in a name")))
    if not kvarn:
        return
    with tempfile.TemporaryDirectory() as t:
        src = os.path.join(t, "src")
        os.makedirs(os.path.join(src, "sub"))
        for rel, data in (("a.txt", b"alpha\n" * 20), ("sub/b.bin", bytes(range(256))), ("empty", b"")):
            with open(os.path.join(src, rel), "wb") as f:
                f.write(data)
        os.symlink("a.txt", os.path.join(src, "link"))
        for rel in ("a.txt", "sub/b.bin", "empty", "sub", "link", "."):  # the same bytes on every run
            os.utime(os.path.join(src, rel), (1700000000, 1700000000), follow_symlinks=False)
        for ecc in ("0", "1", "4", "7"):
            out = os.path.join(t, f"o{ecc}.kvarn")
            subprocess.run([kvarn, "-c", "-6", "-e", ecc, "-F", "5", "-y", src, out], check=True, capture_output=True)
            with open(out, "rb") as f:
                raw = f.read()
            put("kvarn", raw)
            if ecc in ("0", "4"):
                # The parts outside the data damaged: both header copies, a cut end, an index without trailers.
                end = ka.end_offset(raw) + 80
                put("kvarn", bytes(16) + raw[16:])
                put("kvarn", raw[:-1])
                put("kvarn", raw[:-64])
                put("kvarn", bytes(16) + raw[16:end])

def source_tree(t, files, links=None):
    """t/src holding files (and links), the files' and folders' times fixed, so
    the archives made of it are the same bytes in every run."""
    src = os.path.join(t, "src")
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
        with open(os.path.join(src, rel), "wb") as f:
            f.write(data)
    for rel, target in (links or {}).items():
        os.symlink(target, os.path.join(src, rel))
        os.utime(os.path.join(src, rel), (1700000000, 1700000000), follow_symlinks=False)
    for rel in list(files) + ["r", "."]:
        os.utime(os.path.join(src, rel), (1700000000, 1700000000))
    return src

def seed_kvarn_runs(kvarn):
    """Archives read on the work pool: a run of files of several blocks, a
    file that is a chunk of its own, and erasure parity with CRC tables in
    both formats; sound, with flips the parity repairs, and beyond it."""
    import random
    import kvarn_archive as ka
    if not kvarn:
        return
    r = random.Random(23)
    vocab = ["tree", "seal", "block", "parity", "run", "chunk", "slice", "table"]
    files = {f"r/{i}.txt": " ".join(r.choice(vocab) for _ in range(700 + 90 * i)).encode() for i in range(5)}
    files["big.txt"] = b"".join(b"line %d of a file compressed on its own\n" % i for i in range(7000))
    with tempfile.TemporaryDirectory() as t:
        src = source_tree(t, files)
        for ecc in ("2", "5", "6"):
            out = os.path.join(t, f"r{ecc}.kvarn")
            subprocess.run([kvarn, "-c", "-1", "-e", ecc, "-F", "5", "-y", src, out], check=True, capture_output=True)
            with open(out, "rb") as f:
                raw = f.read()
            put("kvarn", raw)
            # BCH alone (the erasure parity zeroed, else it rebuilds every damaged slice first).
            bad = bytearray(ka.without_recovery(raw))
            for path, _, blob_at, _, blob, _ in ka.entries(raw):
                if blob > 512:
                    # A few flips in the second block; the third of a run's last file past repair.
                    at = blob_at + 512 + ka.parity_bytes(int(ecc)) + 40
                    for k in range(3):
                        bad[at + 7 * k] ^= 0x10
                    if path.endswith("4.txt") and blob > 1024:
                        at = blob_at + 2 * (512 + ka.parity_bytes(int(ecc)))
                        bad[at:at + 64] = b"\x5a" * 64  # zeros would be a codeword
            put("kvarn", bytes(bad))
            # The erasure parity rebuilds a hole of 1 KiB in the data.
            hole = bytearray(raw)
            hole[600:1624] = bytes(1024)
            put("kvarn", bytes(hole))

def seed_kvarn_v6(kvarn):
    """Version 6: run entries (a directory, then the entries' bytes), sound and
    damaged, and forged ones whose directory lies."""
    import random
    import kvarn_archive as ka
    good = [("t", 1, b""), ("t/a", 0, b"first\n"), ("t/l", 2, b"a"), ("t/e", 0, b""), ("t/b", 0, b"second\n")]
    put("kvarn", ka.archive6(ka.run_entry(good)))
    put("ratio", ka.archive6(ka.run_entry(good)))
    put("kvarn", ka.archive6(ka.run_entry(good), ka.entry("t/c", b"after the run\n"), ka.run_entry(good[1:2])))
    for lie in (dict(count=9), dict(dir_len=2), dict(size_extra=40), dict(flip_dir=True)):
        put("kvarn", ka.archive6(ka.run_entry(good, **lie)))
    put("kvarn", ka.archive6(ka.run_entry([("t", 1, b""), ("t/../x", 0, b"x")])))
    if not kvarn:
        return
    r = random.Random(6)
    vocab = ["tree", "seal", "block", "parity", "run", "chunk", "slice", "table"]
    files = {f"r/{i}.txt": " ".join(r.choice(vocab) for _ in range(900 + 400 * i)).encode() for i in range(6)}
    files["big.txt"] = b"".join(b"line %d of a file compressed on its own\n" % i for i in range(7000))
    with tempfile.TemporaryDirectory() as t:
        src = source_tree(t, files, links={"r/link": "0.txt"})
        for ecc in ("0", "2", "4", "6"):
            out = os.path.join(t, f"v6-{ecc}.kvarn")
            subprocess.run([kvarn, "-c", "-1", "-e", ecc, "-y", src, out], check=True, capture_output=True)
            with open(out, "rb") as f:
                raw = f.read()
            put("kvarn", raw)
            put("ratio", raw)
            runs = [e for e in ka.entries(raw) if raw[e[1] + 3] == 3]
            bad = bytearray(ka.without_recovery(raw) if ecc != "0" else raw)
            e = runs[0]
            step = 512 + (ka.parity_bytes(int(ecc)) if ecc != "0" else 0)
            if ecc == "0":
                bad[e[2] + 700] ^= 0x04  # one flip in the member, after its directory
            else:
                for k in range(4):
                    bad[e[2] + step + 40 + 7 * k] ^= 0x10  # within the parity of the second block
                at = e[2] + 3 * step
                bad[at:at + 64] = b"\x5a" * 64  # past it in the fourth
            put("kvarn", bytes(bad))
            if ecc == "4":
                lost = bytearray(ka.without_recovery(raw))
                lost[e[2]:e[2] + 512] = b"\xa5" * 512  # the directory's block beyond repair
                put("kvarn", bytes(lost))
                head = bytearray(ka.without_recovery(raw))
                head[e[1] + 6:e[1] + 40] = bytes(34)  # the run's header beyond repair, the index knows its end
                put("kvarn", bytes(head))


def seed_small():
    for level, length in ((1, 8), (4, 100), (7, 255)):
        put("bch", bytes([level - 1, length]) + bytes(range(256)) * 3)
    put("bch", bytes([3, 10]) + b"\xff" * 40)
    # erasure: k, m, length, a lost/forged flag per slice, the data.
    for k, m, flags in ((5, 3, [1, 0, 1, 0, 0, 0, 1, 0]), (20, 4, [0] * 24), (3, 2, [1, 1, 1, 0, 0]),
                        (4, 2, [1, 0, 0, 0, 2, 0])):
        put("erasure", bytes([k - 1, m - 1, 15]) + bytes(flags) + bytes(range(256)))
    for w, h in ((1, 1), (3, 2), (16, 16), (255, 1)):
        put("png", bytes([w - 1, h - 1]) + bytes(i % 256 for i in range(w * 3)))
    put("entry", b"\x00" + b"\x0chello world" + bytes([0, 0, 1, 4, 4, 8, 40, 9, 90, 5, 2, 11]) + b"a b c")
    put("entry", b"\x01" + b"\x0c" + b"x" * 90 + bytes([1, 2, 0, 0, 8, 0, 9, 255, 4]))
    text = b"first line\nsecond, longer line that wraps\n\nlast"
    put("text_view", bytes([50, 60, 1]) + text + b"\xff" + bytes([1, 5, 5, 4, 0, 3, 7, 6, 8, 10, 10, 2]))
    put("text_view", bytes([200, 10, 2]) + b"\n" * 30 + b"\xff" + bytes([7, 7, 5, 4, 6, 6, 1, 0]))

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvarn", default="")
    a = ap.parse_args()
    seed_verify()
    seed_words()
    seed_ratio()
    seed_kvarn(os.path.abspath(a.kvarn) if a.kvarn else "")
    seed_kvarn_runs(os.path.abspath(a.kvarn) if a.kvarn else "")
    seed_kvarn_v6(os.path.abspath(a.kvarn) if a.kvarn else "")
    seed_small()

if __name__ == "__main__":
    main()
