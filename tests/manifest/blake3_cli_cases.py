"""BLAKE3 manifests through the real binary, each kernel forced through
TREESEAL_BLAKE3, against b3sum: create must write the digests b3sum prints,
verify must read b3sum's own output, b3sum -c must check a --plain manifest
(and sha256sum -c a SHA-256 one), and CHANGED, MISSING and EXTRA come out of
BLAKE3 manifests as out of SHA-256 ones. Without b3sum every case that needs
it fails with a message saying so.
"""
import os
import random
import shutil
import subprocess

KIB, MIB = 1024, 1024 * 1024
SIZES = [0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 31 * KIB, 64 * KIB, MIB + 1, 5 * MIB + 7]
_rng = random.Random(3)
TREE = {f"s/f{n:07d}": _rng.randbytes(n) for n in SIZES}
TREE["a.txt"] = "hello\n"
N = len(TREE)
OK = f"verify: {N} OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"
HAVE_B3SUM = shutil.which("b3sum") is not None


def b3sum_lines(root):
    """b3sum's lines for the fixture's files, in sorted order."""
    if not HAVE_B3SUM:
        raise RuntimeError("b3sum is not installed (Debian b3sum)")
    p = subprocess.run(["b3sum", "--"] + sorted(TREE), cwd=os.path.join(root, "t"), capture_output=True, check=True)
    return p.stdout.decode().splitlines()


def manifest_lines(path):
    with open(path, "rb") as f:
        return f.read().decode().replace("\r\n", "\n").split("\n")[:-1]


def matches_b3sum(name, header=True):
    def check(root):
        lines = manifest_lines(os.path.join(root, name))
        if header:
            if lines[:1] != ["# treeseal v1 digest=blake3 root=t"]:
                return f"header {lines[:1]}"
            lines = lines[1:]
        elif any(l.startswith("#") for l in lines):
            return "a comment line in a plain manifest"
        try:
            want = b3sum_lines(root)
        except RuntimeError as e:
            return str(e)
        if sorted(lines) != sorted(want):
            return f"lines differ from b3sum's:\n{sorted(lines)}\n{sorted(want)}"
        return None
    return check


def updated_matches_b3sum(name, plain):
    """After update: the tree's b3sum lines, and comment lines only where the manifest had a header."""
    def check(root):
        lines = manifest_lines(os.path.join(root, name))
        comments = [l for l in lines if l.startswith("#")]
        if plain and comments:
            return f"comment lines in a manifest that had none: {comments[:3]}"
        if not plain and lines[:1] != ["# treeseal v1 digest=blake3 root=t"]:
            return f"header {lines[:1]}"
        entries = sorted(l for l in lines if not l.startswith("#"))
        if not HAVE_B3SUM:
            return "b3sum is not installed (Debian b3sum)"
        files = sorted(set(TREE) - {"s/f0001025"} | {"s/new"})
        p = subprocess.run(["b3sum", "--"] + files, cwd=os.path.join(root, "t"), capture_output=True, check=True)
        want = sorted(p.stdout.decode().splitlines())
        if entries != want:
            return f"lines differ from b3sum's:\n{entries}\n{want}"
        return None
    return check


def plain_then_changed(name):
    def setup(root):
        with open(os.path.join(root, name), "w") as f:
            f.write("".join(l + "\n" for l in b3sum_lines(root)))
        change_tree(root)
    return setup


def write_b3sum_output(name):
    def setup(root):
        with open(os.path.join(root, name), "w") as f:
            f.write("".join(l + "\n" for l in b3sum_lines(root)))
    return setup


def checked_by(tool, name):
    """tool -c in the tree accepts the manifest (the native build's LF lines)."""
    def check(root):
        if not shutil.which(tool):
            return f"{tool} is not installed"
        p = subprocess.run([tool, "-c", os.path.join("..", name)], cwd=os.path.join(root, "t"), capture_output=True)
        if p.returncode != 0:
            return f"{tool} -c failed: {p.stdout.decode()}{p.stderr.decode()}"
        return None
    return check


def change_tree(root):
    with open(os.path.join(root, "t", "a.txt"), "w") as f:
        f.write("changed\n")
    os.remove(os.path.join(root, "t", "s", "f0001025"))
    with open(os.path.join(root, "t", "s", "new"), "w") as f:
        f.write("new\n")


def created_then_changed(name, args):
    """Setup: the manifest written by the binary's own create is not at hand, so
    b3sum's lines behind our header stand for it, then the tree changes."""
    def setup(root):
        with open(os.path.join(root, name), "w") as f:
            f.write("# treeseal v1 digest=blake3 root=t\n" + "".join(l + "\n" for l in b3sum_lines(root)))
        change_tree(root)
    return setup


DIFF = ("CHANGED a.txt\nMISSING s/f0001025\nEXTRA s/new\n"
        f"verify: {N - 2} OK, 1 CHANGED, 1 MISSING (see EXTRA lines above)\n")

CASES = []
for kernel in ("portable", "sse41", "avx2", "avx512"):
    # A kernel this processor lacks gives the widest one and a warning; the digests stay the same.
    CASES.append(dict(name=f"create --digest blake3 with {kernel} matches b3sum", args=["create", "{t}", "--digest", "blake3"],
                      env={"TREESEAL_BLAKE3": kernel}, tree=TREE, stdout=f"wrote t/MANIFEST.b3 ({N} files)\n",
                      stderr=lambda e: e == "" or "TREESEAL_BLAKE3" in e, check=matches_b3sum("t/MANIFEST.b3")))
CASES += [
    dict(name="one thread matches b3sum", args=["create", "{t}", "--digest=blake3", "-o", "m.b3"],
         env={"TREESEAL_THREADS": "1"}, tree=TREE, stdout=f"wrote m.b3 ({N} files)\n", check=matches_b3sum("m.b3")),
    dict(name="plain: entry lines only", args=["create", "--plain", "{t}", "--digest", "blake3", "-o", "p.b3"],
         tree=TREE, stdout=f"wrote p.b3 ({N} files)\n", check=matches_b3sum("p.b3", header=False)),
    dict(name="plain is checked by b3sum -c", args=["create", "{t}", "--digest", "blake3", "--plain", "-o", "p.b3"],
         tree=TREE, stdout=f"wrote p.b3 ({N} files)\n", check=checked_by("b3sum", "p.b3"), native_only=True),
    dict(name="plain SHA-256 is checked by sha256sum -c", args=["create", "{t}", "--plain", "-o", "p.sha256"],
         tree=TREE, stdout=f"wrote p.sha256 ({N} files)\n", check=checked_by("sha256sum", "p.sha256"),
         native_only=True),
    dict(name="verify of b3sum's output by its .b3 name", args=["verify", "{t}", "-m", "sums.b3"],
         tree=TREE, setup=write_b3sum_output("sums.b3"), stdout=OK),
    dict(name="verify of b3sum's output with --digest", args=["verify", "{t}", "-m", "sums.txt", "--digest", "blake3"],
         tree=TREE, setup=write_b3sum_output("sums.txt"), stdout=OK),
    dict(name="b3sum's output read as SHA-256 without --digest or .b3", args=["verify", "{t}", "-m", "sums.txt"],
         tree=TREE, setup=write_b3sum_output("sums.txt"), rc=1,
         stdout=lambda o: o.endswith(f"verify: 0 OK, {N} CHANGED, 0 MISSING (see EXTRA lines above)\n")),
    dict(name="the header's digest wins over --digest", args=["verify", "{t}", "-m", "m.txt", "--digest", "sha256"],
         tree=TREE, setup=created_then_changed("m.txt", []), stdout=DIFF, rc=1),
    dict(name="CHANGED, MISSING and EXTRA from a BLAKE3 manifest", args=["verify", "{t}", "-m", "m.b3"],
         tree=TREE, setup=created_then_changed("m.b3", []), stdout=DIFF, rc=1),
    dict(name="verify finds MANIFEST.b3 when it is the only one", args=["verify", "{t}"],
         tree=TREE, setup=created_then_changed("t/MANIFEST.b3", []), stdout=DIFF, rc=1),
    dict(name="update keeps a BLAKE3 manifest's digest and header", args=["update", "{t}", "-m", "m.b3"],
         tree=TREE, setup=created_then_changed("m.b3", []), rc=0,
         stdout=lambda o: "UPDATED a.txt\n" in o and "ADDED s/new\n" in o and "REMOVED s/f0001025\n" in o,
         check=updated_matches_b3sum("m.b3", plain=False)),
    dict(name="update of b3sum's own output stays plain", args=["update", "{t}", "-m", "sums.b3"],
         tree=TREE, setup=plain_then_changed("sums.b3"), rc=0,
         stdout=lambda o: "UPDATED a.txt\n" in o and "ADDED s/new\n" in o,
         check=updated_matches_b3sum("sums.b3", plain=True)),
    dict(name="plain leaves out stamps and exclude notes too",
         args=["create", "{t}", "--digest", "blake3", "--plain", "--stamps", "--exclude", "*.txt", "-o", "p.b3"],
         tree=TREE, stdout=f"wrote p.b3 ({N - 1} files)\n",
         check=lambda root: next((f"comment line {l!r}" for l in manifest_lines(os.path.join(root, "p.b3"))
                                  if l.startswith("#")), None)),
    dict(name="a header naming an unknown digest", args=["verify", "{t}", "-m", "m.txt"],
         tree={"a": "x"}, setup=lambda root: open(os.path.join(root, "m.txt"), "w").write(
             "# treeseal v1 digest=md5 root=t\n" + "0" * 32 + "  a\n"),
         stderr="m.txt: the header names digest 'md5', which treeseal does not know\n", rc=1),
    dict(name="an unknown --digest is wrong usage", args=["create", "{t}", "--digest", "md5"], tree={"a": "x"},
         stderr=lambda e: e.startswith("treeseal: error: unknown digest 'md5' (sha256 or blake3)\n"), rc=2),
    dict(name="--digest needs its value", args=["create", "{t}", "--digest"], tree={"a": "x"},
         stderr=lambda e: e.startswith("treeseal: error: --digest needs a digest (sha256 or blake3)\n"), rc=2),
    dict(name="verify takes no --plain", args=["verify", "{t}", "--plain"], tree={"a": "x"},
         stderr=lambda e: e.startswith("treeseal: error: unknown option --plain for verify\n"), rc=2),
    dict(name="self-test covers both digests", args=["--selftest"],
         stdout="selftest OK: manifest created (2 files), verified clean, tamper detected\n"),
]
