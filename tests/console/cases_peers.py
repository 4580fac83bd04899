"""Manifests of any peer: what sha256sum writes verifies, what treeseal writes sha256sum -c and rhash -c check,
and a manifest that is not one fails."""
import os
import shutil
import subprocess

from case_checks import all_of
from texts import sha, summary
from cases_manifest import BYTES, GOOD, H_BYTES, H_HELLO, HELLO, TREE, absent, case, manifest_is, write_manifest

WINDOWS = os.environ.get("TS_WINDOWS") == "1"

# Names sha256sum writes in its escaped form, and others that need care (native: Windows has no such names).
ODD = {"new\nline": "n", "back\\slash": "b", "cr\r": "c", "  lead": "l", "*star": "s", "sp ace": "p",
       "ünï/cødé ✓": "u", "dir/.hidden": "h", "tab\tname": "t"}
# What rhash 1.4 can name: it turns a backslash into "/" and strips blanks around a name.
RHASH_SAFE = {"new\nline": "n", "sp ace": "p", "ünï/cødé ✓": "u", "dir/.hidden": "h", "plain.txt": "x"}
PORTABLE = {"sp ace": "p", "ünï/cødé ✓": "u", "dir/.hidden": "h", "plain.txt": "x", "a.txt": HELLO}


def peer(*command, cwd="t", out="m"):
    """Runs a peer tool (a shell line) in the tree, its output to a manifest beside the tree."""
    def setup(root):
        with open(os.path.join(root, out), "wb") as f:
            subprocess.run(command[0], shell=True, cwd=os.path.join(root, cwd), stdout=f, check=True)
    return setup


def oracle(command, manifest="MANIFEST.sha256"):
    """The tool's check of the manifest treeseal wrote passes, in the tree."""
    def check(root):
        tool = command.split()[0]
        if not shutil.which(tool):
            return "%s is not installed (tools/packages.sh lists it)" % tool
        p = subprocess.run(command + " " + manifest, shell=True, cwd=os.path.join(root, "t"), capture_output=True)
        if p.returncode != 0:
            return "%s failed: %r %r" % (command, p.stdout[-600:], p.stderr[-600:])
        return None
    return check


def prepend(rel, data):
    def setup(root):
        p = os.path.join(root, rel)
        with open(p, "rb") as f:
            old = f.read()
        with open(p, "wb") as f:
            f.write(data + old)
    return setup


def both(*setups):
    def setup(root):
        for s in setups:
            s(root)
    return setup


FIND = "find . -type f -print0 | sort -z | xargs -0 sha256sum"
NOT_A_MANIFEST = "treeseal: %s: not a manifest\n"

CASES = [
    # What sha256sum writes, verify reads as sha256sum -c would.
    case("peer: find . | xargs sha256sum, names with ./", ["verify", "{t}", "-m", "m"], summary(5, 0, 0),
         tree=PORTABLE, setup=peer(FIND)),
    case("peer: sha256sum -b, the binary marker", ["verify", "{t}", "-m", "m"], summary(5, 0, 0), tree=PORTABLE,
         setup=peer("find . -type f -print0 | xargs -0 sha256sum -b")),
    case("peer: sha256sum --tag, BSD lines", ["verify", "{t}", "-m", "m"], summary(5, 0, 0), tree=PORTABLE,
         setup=peer("find . -type f -print0 | xargs -0 sha256sum --tag")),
    case("peer: upper-case digests", ["verify", "{t}", "-m", "m"], summary(5, 0, 0), tree=PORTABLE,
         setup=peer(FIND + " | sed -E 's/^([0-9a-f]{64})/\\U\\1/'")),
    case("peer: a byte-order mark first, as Notepad writes", ["verify", "{t}", "-m", "m"], summary(5, 0, 0),
         tree=PORTABLE, setup=both(peer(FIND), prepend("m", b"\xef\xbb\xbf"))),
    case("peer: a byte-order mark and CR LF endings", ["verify", "{t}", "-m", "m"], summary(5, 0, 0), tree=PORTABLE,
         setup=both(peer(FIND + " | sed 's/$/\\r/'"), prepend("m", b"\xef\xbb\xbf"))),
    case("peer: a tampered file under its ./ name is CHANGED by its plain name", ["verify", "{t}", "-m", "m"],
         "CHANGED a.txt\n" + summary(4, 1, 0), rc=1, tree=PORTABLE,
         setup=both(peer(FIND), lambda root: open(os.path.join(root, "t/a.txt"), "w").write("tampered"))),
    case("peer: escaped names, sha256sum's own", ["verify", "{t}", "-m", "m"], summary(len(ODD), 0, 0),
         tree=ODD, native_only=True, setup=peer(FIND)),
    case("peer: escaped BSD lines", ["verify", "{t}", "-m", "m"], summary(len(ODD), 0, 0), tree=ODD,
         native_only=True, setup=peer("find . -type f -print0 | xargs -0 sha256sum --tag")),

    # What treeseal writes, the peers check.
    case("oracle: sha256sum -c checks our manifest of odd names", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (%d files)\n" % len(ODD), tree=ODD, native_only=True,
         check=oracle("sha256sum --strict -c")),
    case("oracle: sha256sum -c checks our manifest", ["create", "{t}"], "wrote t/MANIFEST.sha256 (5 files)\n",
         tree=PORTABLE, check=oracle("sha256sum --strict -c")),
    case("oracle: rhash -c checks our manifest", ["create", "{t}"], "wrote t/MANIFEST.sha256 (%d files)\n" % len(RHASH_SAFE),
         tree=RHASH_SAFE, native_only=True, check=oracle("rhash --sha256 -c")),
    case("oracle: our manifest of odd names reads back clean", ["verify", "{t}"], summary(len(ODD), 0, 0), tree=ODD,
         native_only=True, setup=lambda root: subprocess.run([os.environ["TS_BIN"], "create", "t"], cwd=root,
                                                               capture_output=True, check=True)),

    # Not a manifest: nothing to check is no success.
    case("an empty manifest", ["verify", "{t}", "-m", "m"], stderr=NOT_A_MANIFEST % "m", rc=1, tree=TREE,
         setup=write_manifest("m", "")),
    case("a manifest of blank lines", ["verify", "{t}", "-m", "m"], stderr=NOT_A_MANIFEST % "m", rc=1, tree=TREE,
         setup=write_manifest("m", "\n\n  \n\r\n")),
    case("a manifest of a byte-order mark only", ["verify", "{t}", "-m", "m"], stderr=NOT_A_MANIFEST % "m", rc=1,
         tree=TREE, setup=write_manifest("m", b"\xef\xbb\xbf")),
    case("/dev/null as the manifest", ["verify", "{t}", "-m", "/dev/null"], stderr=NOT_A_MANIFEST % "/dev/null", rc=1,
         tree=TREE, native_only=True),
    case("a header-only manifest still verifies", ["verify", "{t}", "-m", "m"], summary(0, 0, 0), tree={},
         setup=write_manifest("m", "# treeseal v1 root=t\n")),

    # The manifest under another spelling than the scan's is never its own EXTRA.
    case("-m with a doubled slash is not EXTRA", ["verify", "{t}", "-m", "t//m.txt"], summary(2, 0, 0), tree=TREE,
         setup=write_manifest("t/m.txt", GOOD)),
    case("-m with a backslash is not EXTRA", ["verify", "{t}", "-m", "t\\m.txt"], summary(2, 0, 0), tree=TREE,
         windows_only=True, setup=write_manifest("t/m.txt", GOOD)),
    case("-m through a link is not EXTRA", ["verify", "{t}", "-m", "link"], summary(2, 0, 0), tree=TREE,
         native_only=True, setup=both(write_manifest("t/m.txt", GOOD), lambda root: os.symlink("t/m.txt", os.path.join(root, "link")))),
    case("-m names another file: the listed manifest is EXTRA", ["verify", "{t}", "-m", "m"],
         "EXTRA m.txt\n" + summary(2, 0, 0), tree=TREE, setup=both(write_manifest("m", GOOD), write_manifest("t/m.txt", GOOD))),
    case("what a killed create left beside the manifest is not EXTRA", ["verify", "{t}"], summary(2, 0, 0),
         tree={**TREE, ".MANIFEST.sha256.tmp-abc123": "half"}, setup=write_manifest("t/MANIFEST.sha256", GOOD)),
    case("a look-alike of such a leftover is EXTRA", ["verify", "{t}"], "EXTRA .MANIFEST.sha256.tmp-abc1234\n" + summary(2, 0, 0),
         tree={**TREE, ".MANIFEST.sha256.tmp-abc1234": "mine"}, setup=write_manifest("t/MANIFEST.sha256", GOOD)),
]
