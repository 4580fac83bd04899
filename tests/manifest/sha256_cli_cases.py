"""Both SHA-256 back ends, forced through TREESEAL_SHA256, against sha256sum.

Files straddle the block and padding boundaries and the 64 KiB read size; the
multi-megabyte ones are read in full. create must write the digests sha256sum
prints; verify must accept a manifest written from sha256sum's output.
"""
import os
import random
import subprocess

SIZES = [0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 65535, 65536, 65537, 1048577, 3 * 1048576 + 13]
_rng = random.Random(256)
TREE = {f"s/f{n:07d}": _rng.randbytes(n) for n in SIZES}
TREE["big/odd.bin"] = _rng.randbytes(5 * 1048576 + 17)


def sha256sum_entries(root):
    """{relative path: digest} as sha256sum prints them for the fixture's files."""
    rels = sorted(TREE)
    p = subprocess.run(["sha256sum", "--"] + rels, cwd=os.path.join(root, "t"), capture_output=True, check=True)
    out = {}
    for line in p.stdout.decode().splitlines():
        digest, rel = line.split("  ", 1)
        out[rel] = digest
    return out


def manifest_matches_sha256sum(root):
    with open(os.path.join(root, "t", "MANIFEST.sha256"), "rb") as f:
        lines = f.read().decode().replace("\r\n", "\n").split("\n")
    got = {}
    for line in lines[1:-1]:
        digest, rel = line.split("  ", 1)
        got[rel] = digest
    want = sha256sum_entries(root)
    if got != want:
        bad = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
        return f"digests differ from sha256sum for {bad}"
    return None


def write_sha256sum_manifest(root):
    entries = sha256sum_entries(root)
    with open(os.path.join(root, "m.txt"), "w") as f:
        f.write("# treeseal v1 root=t\n")
        for rel, digest in entries.items():
            f.write(f"{digest}  {rel}\n")


N = len(TREE)
CASES = []
for backend in ("portable", "shani"):
    CASES.append(dict(name=f"create with {backend} matches sha256sum", args=["create", "{t}"],
                      env={"TREESEAL_SHA256": backend}, tree=TREE,
                      stdout=f"wrote t/MANIFEST.sha256 ({N} files)\n", check=manifest_matches_sha256sum))
    CASES.append(dict(name=f"verify with {backend} accepts sha256sum's digests", args=["verify", "{t}", "-m", "m.txt"],
                      env={"TREESEAL_SHA256": backend}, tree=TREE, setup=write_sha256sum_manifest,
                      stdout=f"verify: {N} OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"))
