#!/usr/bin/env python3
"""Faults injected into treeseal and kvarn, through tests/cli_runner.py.

A write that fails part-way is a real one: the file size limit (RLIMIT_FSIZE, with
SIGXFSZ ignored) makes write() fail with EFBIG once the file reaches it. Reads that
fail, renames that fail and files that change or vanish at the moment they are
opened come from fault_shim.so (see its header), preloaded through LD_PRELOAD.

Each case checks the message and status, that nothing is reported done that was not
done, and that the old manifest or archive is left byte for byte as it was.
"""
import argparse
import hashlib
import os
import resource
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_runner  # noqa: E402

# 204800 bytes that do not compress, more than one 64 KiB read
BIG = b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(6400))
OLD_MANIFEST = "# treeseal v1 root=t\n" + "0" * 64 + "  old.txt\n"
TREE = {"a.txt": "alpha\n", "big.bin": BIG, "sub/b.txt": "beta\n", "MANIFEST.sha256": OLD_MANIFEST}
# A file small enough to wait for others beside it, read in short pieces
SHORT = {"a.txt": "alpha\n", "big.bin": BIG, "mid.bin": BIG[:20000], "sub/b.txt": "beta\n"}
MANY = dict(TREE, **{"many/f%03d" % i: "%d\n" % i for i in range(300)})


def digest(data):
    return hashlib.sha256(data).hexdigest()


def read(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        return f.read()


def listing(root, rel="t"):
    return sorted(os.listdir(os.path.join(root, rel)))


def manifest_is(lines):
    """check: the manifest lists exactly these (path, content) pairs."""
    def check(root):
        got = read(root, "t/MANIFEST.sha256").decode().splitlines()
        want = ["# treeseal v1 root=t"] + ["%s  %s" % (digest(c), p) for p, c in lines]
        if sorted(got[1:]) != sorted(want[1:]) or got[:1] != want[:1]:
            return "manifest %r, want %r" % (got, want)
        return None
    return check


def old_manifest_kept(root):
    if read(root, "t/MANIFEST.sha256") != OLD_MANIFEST.encode():
        return "the old manifest changed"
    if listing(root) != sorted(["a.txt", "big.bin", "sub", "MANIFEST.sha256"] +
                               (["many"] if os.path.isdir(os.path.join(root, "t/many")) else [])):
        return "left behind: %r" % listing(root)
    return None


def big_as_now(root):
    """check: the manifest's digest of big.bin is that of the file as it is now."""
    data = read(root, "t/big.bin")
    line = "%s  big.bin" % digest(data)
    if line not in read(root, "t/MANIFEST.sha256").decode().splitlines():
        return "big.bin listed with another digest than its content's"
    return None


def reference_manifests(root):
    """The tree's manifests of both digests as made with no fault, beside it."""
    for extra, name in (([], "ref.sha256"), (["--digest", "blake3"], "ref.b3")):
        cli_runner.subprocess.run([os.environ["TS_FAULT_TREESEAL"], "create", "t", "-o", name] + extra, cwd=root,
                                  check=True, capture_output=True)


def same_entries(manifest, reference):
    """check: the manifest's entry lines are those of the manifest made with no fault."""
    def check(root):
        got = read(root, manifest).decode().splitlines()[1:]
        want = read(root, reference).decode().splitlines()[1:]
        return None if got == want else "entries %r, want %r" % (got, want)
    return check


def kvarn_setup(root):
    cli_runner.subprocess.run([os.environ["KVARN_TEST_BIN"], "-c", "t", "old.kvarn"], cwd=root, check=True)
    with open(os.path.join(root, "old.kvarn"), "rb") as f:
        with open(os.path.join(root, "keep.kvarn"), "wb") as g:
            g.write(f.read())


def old_archive_kept(root):
    if read(root, "old.kvarn") != read(root, "keep.kvarn"):
        return "the old archive changed"
    if sorted(os.listdir(root)) != ["keep.kvarn", "old.kvarn", "t"]:
        return "left behind: %r" % sorted(os.listdir(root))
    return None


def no_partial_file(root):
    if os.path.exists(os.path.join(root, "out/t/big.bin")):
        return "a cut big.bin was left"
    return None


CASES = [
    # create
    dict(name="manifest write fails part-way", tree=MANY, args=["create", "{t}"], fsize=8192,
         stderr="{t}/MANIFEST.sha256: File too large\n", rc=1, check=old_manifest_kept),
    dict(name="manifest rename fails", tree=TREE, args=["create", "{t}"], fault={"TS_FAULT_RENAME": "t/MANIFEST.sha256"},
         stderr="{t}/MANIFEST.sha256: Input/output error\n", rc=1, check=old_manifest_kept),
    dict(name="read fails part-way in create", tree=TREE, args=["create", "{t}"], fault={"TS_FAULT_READ": "t/big.bin:70000"},
         stdout="wrote t/MANIFEST.sha256 (2 files)\n", stderr="treeseal: cannot read t/big.bin: Input/output error\n",
         rc=1, check=manifest_is([("a.txt", b"alpha\n"), ("sub/b.txt", b"beta\n")])),
    dict(name="file grows between walk and hash", tree=TREE, args=["create", "{t}"], fault={"TS_FAULT_GROW": "t/big.bin"},
         stdout="wrote t/MANIFEST.sha256 (3 files)\n", check=big_as_now),
    dict(name="file shrinks between walk and hash", tree=TREE, args=["create", "{t}"], fault={"TS_FAULT_SHRINK": "t/big.bin"},
         stdout="wrote t/MANIFEST.sha256 (3 files)\n", check=big_as_now),
    dict(name="file vanishes between walk and hash", tree=TREE, args=["create", "{t}"], fault={"TS_FAULT_VANISH": "t/big.bin"},
         stdout="wrote t/MANIFEST.sha256 (2 files)\n", stderr="treeseal: cannot read t/big.bin: No such file or directory\n",
         rc=1, check=manifest_is([("a.txt", b"alpha\n"), ("sub/b.txt", b"beta\n")])),
    # The shim changes the file between any two looks at it: a change during each read is certain.
    dict(name="create leaves out a file that keeps changing while it is read, and fails", tree=TREE,
         args=["create", "{t}"], fault={"TS_FAULT_CHURN": "t/big.bin"}, stdout="wrote t/MANIFEST.sha256 (2 files)\n",
         stderr="treeseal: t/big.bin changed while it was read\n", rc=1,
         check=manifest_is([("a.txt", b"alpha\n"), ("sub/b.txt", b"beta\n")])),
    # Reads that give less than asked, the small file's first one too: the same digests.
    dict(name="short reads give the same sha256 manifest", tree=SHORT, args=["create", "{t}"],
         fault={"TS_FAULT_SHORT": "t/mid.bin:7000"}, setup=reference_manifests,
         stdout="wrote t/MANIFEST.sha256 (4 files)\n", check=same_entries("t/MANIFEST.sha256", "ref.sha256")),
    dict(name="short reads give the same blake3 manifest", tree=SHORT, args=["create", "{t}", "--digest", "blake3"],
         fault={"TS_FAULT_SHORT": "t/mid.bin:7000"}, setup=reference_manifests,
         stdout="wrote t/MANIFEST.b3 (4 files)\n", check=same_entries("t/MANIFEST.b3", "ref.b3")),
    dict(name="folder vanishes during the walk", tree=TREE, args=["create", "{t}"], fault={"TS_FAULT_RMDIR": "t/sub"},
         stdout="wrote t/MANIFEST.sha256 (2 files)\n", stderr="treeseal: cannot read t/sub: No such file or directory\n", rc=1,
         check=manifest_is([("a.txt", b"alpha\n"), ("big.bin", BIG)])),
    # verify
    dict(name="read fails part-way in verify", tree=TREE, args=["verify", "{t}"], fault={"TS_FAULT_READ": "t/big.bin:70000"},
         setup=lambda root: cli_runner.subprocess.run([os.environ["TS_FAULT_TREESEAL"], "create", "t"], cwd=root,
                                                       check=True, capture_output=True),
         stdout="MISSING big.bin\nverify: 2 OK, 0 CHANGED, 1 MISSING (see EXTRA lines above)\n",
         stderr="treeseal: cannot read t/big.bin: Input/output error\n", rc=1),
    dict(name="verify counts a file that keeps changing as CHANGED", tree=TREE, args=["verify", "{t}"],
         fault={"TS_FAULT_CHURN": "t/big.bin"},
         setup=lambda root: cli_runner.subprocess.run([os.environ["TS_FAULT_TREESEAL"], "create", "t"], cwd=root,
                                                       check=True, capture_output=True),
         stdout="CHANGED big.bin\nverify: 2 OK, 1 CHANGED, 0 MISSING (see EXTRA lines above)\n",
         stderr="treeseal: t/big.bin changed while it was read\n", rc=1),
    dict(name="manifest read fails part-way in verify", tree=TREE, args=["verify", "{t}"],
         fault={"TS_FAULT_READ": "t/MANIFEST.sha256:30", "TS_FAULT_PREAD": "t/MANIFEST.sha256:30"},
         stderr="{t}/MANIFEST.sha256: Input/output error\n", rc=1),
    # kvarn
    dict(name="kvarn archive write fails part-way", kvarn=True, tree=TREE, setup=kvarn_setup, fsize=50 * 1024,
         args=["-c", "-0", "-y", "t", "old.kvarn"], stderr="kvarn: old.kvarn: write failed: File too large\n", rc=1,
         check=old_archive_kept),
    dict(name="kvarn archive rename fails", kvarn=True, tree=TREE, setup=kvarn_setup, fault={"TS_FAULT_RENAME": "old.kvarn"},
         args=["-c", "-y", "t", "old.kvarn"], stderr="kvarn: cannot replace old.kvarn: Input/output error\n", rc=1,
         check=old_archive_kept),
    dict(name="kvarn source read fails part-way", kvarn=True, tree=TREE, setup=kvarn_setup,
         fault={"TS_FAULT_READ": "t/big.bin:70000"}, args=["-c", "-y", "t", "old.kvarn"],
         stderr="kvarn: t/big.bin: Input/output error\n", rc=1, check=old_archive_kept),
    dict(name="kvarn test: archive read fails part-way", kvarn=True, tree=TREE, setup=kvarn_setup,
         fault={"TS_FAULT_READ": "old.kvarn:70000"}, args=["-t", "old.kvarn"],
         stderr="kvarn: t/big.bin: read failed: Input/output error\nkvarn: old.kvarn: read failed: Input/output error\n",
         rc=1, check=old_archive_kept),
    dict(name="kvarn archive read fails in its index", kvarn=True, tree=TREE, setup=kvarn_setup,
         fault={"TS_FAULT_READ": "old.kvarn:100"}, args=["-l", "old.kvarn"],
         stderr="kvarn: old.kvarn: read failed: Input/output error\n", rc=1, check=old_archive_kept),
    dict(name="kvarn extract: archive read fails part-way", kvarn=True, tree=TREE, setup=kvarn_setup,
         fault={"TS_FAULT_READ": "old.kvarn:70000"}, args=["-d", "old.kvarn", "out"],
         stderr="kvarn: t/big.bin: read failed: Input/output error\nkvarn: old.kvarn: read failed: Input/output error\n",
         rc=1, check=no_partial_file),
    dict(name="kvarn extracted file write fails part-way", kvarn=True, tree=TREE, setup=kvarn_setup, fsize=50 * 1024,
         args=["-d", "old.kvarn", "out"],
         stderr="kvarn: t/big.bin: write failed: File too large\nkvarn: old.kvarn: 1 of 6 entries not extracted\n",
         rc=1, check=no_partial_file),
]


def with_faults(case, shim):
    """The case's command line and environment with its fault in place."""
    c = dict(case)
    env = dict(c.get("env", {}))
    if c.get("fault"):
        env["LD_PRELOAD"] = shim
        env.update(c["fault"])
    c["env"] = env
    if c.get("fsize"):
        limit = c["fsize"]

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        c["preexec"] = limited
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--kvarn", required=True)
    ap.add_argument("--shim", required=True)
    a = ap.parse_args()
    os.environ["KVARN_TEST_BIN"] = os.path.abspath(a.kvarn)
    os.environ["TS_FAULT_TREESEAL"] = os.path.abspath(a.bin)
    shim = os.path.abspath(a.shim)
    cases = [with_faults(c, shim) for c in CASES]
    results = [cli_runner.run_case(c, os.path.abspath(a.kvarn if c.get("kvarn") else a.bin), "", False)
               for c in cases]
    return cli_runner.report(cases, results)


if __name__ == "__main__":
    sys.exit(main())
