"""Excludes, -x and -P, --only and --ignore-missing, stamps, update and the damage line."""
import os
import subprocess

from cases_manifest import BYTES, H_BYTES, H_HELLO, HELLO, case, entries_text, read, write_manifest
from texts import sha, summary, usage_error

WINDOWS = os.environ.get("TS_WINDOWS") == "1"
H_NEW = sha("new")
H_X = sha("x")
TREE = {"a.txt": HELLO, "sub/b.bin": BYTES}
DAMAGED = "treeseal: %s: content changed, but not its size or times: damaged on the disk?\n"


def damaged_count(n):
    return "verify: %d CHANGED with the size and times recorded: damaged on the disk?\n" % n


def absent_count(n):
    return "verify: %d listed files absent, not checked\n" % n


def update_summary(files, added, updated, removed, unchanged, reread, manifest="t/MANIFEST.sha256"):
    return ("update: wrote %s (%d files): %d ADDED, %d UPDATED, %d REMOVED, %d unchanged (%d read again)\n"
            % (manifest, files, added, updated, removed, unchanged, reread))


def in_any_order(*lines, last=""):
    """These lines in any order, then `last`."""
    want = sorted(lines)
    def check(text):
        if not text.endswith(last):
            return False
        body = text[:len(text) - len(last)]
        return sorted(body.splitlines(True)) == want
    return check


def ns_time(ns):
    s, f = divmod(ns, 10**9)
    return "%d.%09d" % (s, f)


def stamp_of(path):
    """The stamp line the program writes for the file at path, on this build."""
    st = os.stat(path)
    m, c = st.st_mtime_ns, st.st_ctime_ns
    if WINDOWS:  # 100 ns counts
        m, c = m // 100 * 100, c // 100 * 100
    return "# stamp %d %s %s" % (st.st_size, ns_time(m), ns_time(c))


def manifest_has(rel, notes, entries, stamps=False):
    """Header, then the notes in order, then exactly these entries in any order
    (each after its file's stamp line with stamps)."""
    def check(root):
        p = os.path.join(root, rel)
        if not os.path.exists(p):
            return "no manifest at " + rel
        lines = read(root, rel).split("\n")[:-1]
        head = ["# treeseal v1 root=t"] + list(notes)
        if lines[:len(head)] != head:
            return "manifest begins %r, want %r" % (lines[:len(head)], head)
        body = lines[len(head):]
        if stamps:
            pairs = [tuple(body[i:i + 2]) for i in range(0, len(body), 2)]
            want = sorted((stamp_of(os.path.join(root, "t", e[1])), "%s  %s" % e) for e in entries)
            if sorted(pairs) != want:
                return "manifest entries %r, want %r" % (body, want)
        elif sorted(body) != sorted("%s  %s" % e for e in entries):
            return "manifest entries %r, want %r" % (body, sorted("%s  %s" % e for e in entries))
        return None
    return check


def stamped_manifest(entries, notes=(), rel="t/MANIFEST.sha256"):
    """Writes a manifest whose entries carry the files' stamps as they are now;
    an entry (hash, path) with hash None takes the file's real digest."""
    def setup(root):
        text = "# treeseal v1 root=t\n" + "".join(n + "\n" for n in notes)
        for h, path in entries:
            full = os.path.join(root, "t", path)
            with open(full, "rb") as f:
                digest = sha(f.read())
            text += "%s\n%s  %s\n" % (stamp_of(full), h or digest, path)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(text.encode())
    return setup


def kept_stamp_of(root, rel, digest):
    """Whether the manifest still holds rel's line with a stamp line before it."""
    lines = read(root, "t/MANIFEST.sha256").split("\n")
    return any(lines[i] == "%s  %s" % (digest, rel) and lines[i - 1].startswith("# stamp ") for i in range(1, len(lines)))


def then(*steps):
    def setup(root):
        for s in steps:
            s(root)
    return setup


def rewrite(rel, data, mtime=978307200):
    """New content (of another size) and a modification time of its own, so the stamp moves for sure."""
    def setup(root):
        p = os.path.join(root, "t", rel)
        with open(p, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.utime(p, (mtime, mtime))
    return setup


def touch_only(rel, mtime=978307200):
    return lambda root: os.utime(os.path.join(root, "t", rel), (mtime, mtime))


def remove(rel):
    return lambda root: os.remove(os.path.join(root, "t", rel))


def add(rel, data):
    def setup(root):
        p = os.path.join(root, "t", rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    return setup


def peers_accept(rel):
    """sha256sum -c and rhash -c read the manifest as one of their own."""
    def check(root):
        d = os.path.join(root, os.path.dirname(rel))
        for cmd in (["sha256sum", "-c", os.path.basename(rel)], ["rhash", "--sha256", "-c", os.path.basename(rel)]):
            try:
                p = subprocess.run(cmd, cwd=d, capture_output=True, text=True, timeout=60)
            except FileNotFoundError:
                return "%s is not installed (tools/packages.sh lists it)" % cmd[0]
            if p.returncode != 0:
                return "%s: status %d\n%s%s" % (" ".join(cmd), p.returncode, p.stdout, p.stderr)
        return None
    return check


def both(*checks):
    def check(root):
        for c in checks:
            m = c(root)
            if m:
                return m
        return None
    return check


EXCLUDE_TREE = {"a.txt": HELLO, "x.o": "x", "sub/y.o": "x", "sub/keep.c": "new", "node_modules/m/i.js": "x",
                "build/out": "x", "sub/build/src": "new", ".git/HEAD": "x", "cache": "new"}
KEPT = [(H_HELLO, "a.txt"), (H_NEW, "sub/keep.c"), (H_NEW, "sub/build/src"), (H_NEW, "cache")]

CASES = [
    # Excludes: applied by create and written after the header, in the order given.
    case("create --exclude leaves out and records the patterns",
         ["create", "{t}", "--exclude", "*.o", "--exclude=node_modules", "--exclude", "/build", "--exclude", ".git/",
          "--exclude", "cache/"],
         "wrote t/MANIFEST.sha256 (4 files)\n", tree=EXCLUDE_TREE,
         check=both(manifest_has("t/MANIFEST.sha256", ["# exclude *.o", "# exclude node_modules", "# exclude /build",
                                                       "# exclude .git/", "# exclude cache/"], KEPT),
                    peers_accept("t/MANIFEST.sha256") if not WINDOWS else lambda root: None)),
    case("create --exclude-from: one pattern a line, comments and blanks skipped",
         ["create", "{t}", "--exclude-from", "ignore.txt"], "wrote t/MANIFEST.sha256 (4 files)\n",
         tree=EXCLUDE_TREE,
         setup=write_manifest("ignore.txt", "# build output\r\n*.o\r\n\r\nnode_modules\n/build\n.git/\n"),
         check=manifest_has("t/MANIFEST.sha256", ["# exclude *.o", "# exclude node_modules", "# exclude /build",
                                                  "# exclude .git/"], KEPT)),
    case("create: ** across folders", ["create", "{t}", "--exclude", "sub/**/*.log"],
         "wrote t/MANIFEST.sha256 (2 files)\n",
         tree={"a.log": HELLO, "sub/b.log": "x", "sub/c/d/e.log": "x", "sub/c/keep": "new"},
         check=manifest_has("t/MANIFEST.sha256", ["# exclude sub/**/*.log"], [(H_HELLO, "a.log"), (H_NEW, "sub/c/keep")])),
    case("create: a folder left out is never opened", ["create", "{t}", "--exclude", "locked/"],
         "wrote t/MANIFEST.sha256 (1 files)\n", tree={"a.txt": HELLO, "locked/s": "x"},
         setup=lambda root: (os.chmod(os.path.join(root, "t"), 0o777), os.chmod(os.path.join(root, "t/locked"), 0)),
         as_nobody=True, native_only=True,
         check=manifest_has("t/MANIFEST.sha256", ["# exclude locked/"], [(H_HELLO, "a.txt")])),
    case("create --exclude without a pattern is wrong usage", ["create", "{t}", "--exclude"],
         stderr=usage_error("--exclude needs a pattern"), rc=2, tree=TREE),
    case("create --exclude= with nothing is wrong usage", ["create", "{t}", "--exclude="],
         stderr=usage_error("--exclude needs a pattern"), rc=2, tree=TREE),
    case("create: options before the folder, and a pattern that looks like an option", 
         ["create", "--exclude", "-x*", "--stamps", "{t}"], "wrote t/MANIFEST.sha256 (1 files)\n",
         tree={"a.txt": HELLO, "-xy": "x"},
         check=manifest_has("t/MANIFEST.sha256", ["# exclude -x*"], [(H_HELLO, "a.txt")], stamps=True)),
    case("verify does not take --stamps", ["verify", "{t}", "--stamps"],
         stderr=usage_error("unknown option --stamps for verify"), rc=2, tree=TREE),
    case("create does not take --only", ["create", "{t}", "--only", "sub"],
         stderr=usage_error("unknown option --only for create"), rc=2, tree=TREE,
         check=lambda root: "a manifest was written" if os.path.exists(os.path.join(root, "t/MANIFEST.sha256")) else None),
    case("update does not take --ignore-missing", ["update", "{t}", "--ignore-missing"],
         stderr=usage_error("unknown option --ignore-missing for update"), rc=2, tree=TREE),
    case("--one-file-system takes no value", ["--logic", "run", "create", "{t}", "--one-file-system=yes"],
         stderr=usage_error("--one-file-system takes no value"), rc=2, tree=TREE),
    case("create --exclude-from a file that is not there", ["create", "{t}", "--exclude-from", "nosuch"],
         stderr="treeseal: cannot read nosuch: No such file or directory\n", rc=1, tree=TREE,
         check=lambda root: "a manifest was written" if os.path.exists(os.path.join(root, "t/MANIFEST.sha256")) else None),
    case("create without options writes no comment but the header", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree=TREE,
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")])),

    # verify applies the recorded patterns unasked; given ones add to them.
    case("verify applies the patterns the manifest records", ["verify", "{t}"], summary(1, 0, 0),
         tree={"a.txt": HELLO, "x.o": "x", "sub/y.o": "x"},
         setup=write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n# exclude *.o\n%s  a.txt\n" % H_HELLO)),
    case("verify: patterns given add to the recorded ones", ["verify", "{t}", "--exclude", "sub/"], summary(1, 0, 0),
         tree={"a.txt": HELLO, "x.o": "x", "sub/new": "x"},
         setup=write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n# exclude *.o\n%s  a.txt\n" % H_HELLO)),
    case("verify: without the pattern the same files are EXTRA", ["verify", "{t}"], "EXTRA x.o\n" + summary(1, 0, 0),
         tree={"a.txt": HELLO, "x.o": "x"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt")))),
    case("verify: a listed file that matches a pattern is still checked", ["verify", "{t}", "--exclude", "*.txt"],
         "CHANGED a.txt\n" + summary(1, 1, 0), rc=1, tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_X, "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify: a pattern comment after the entries is only a comment", ["verify", "{t}"],
         "EXTRA x.o\n" + summary(1, 0, 0), tree={"a.txt": HELLO, "x.o": "x"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt")) + "# exclude *.o\n")),

    # --only and --ignore-missing.
    case("verify --only a folder: entries and EXTRA files outside it are not looked at",
         ["verify", "{t}", "--only", "sub"], "CHANGED sub/b.bin\nEXTRA sub/new\n" + summary(0, 1, 0), rc=1,
         tree={"a.txt": "changed", "sub/b.bin": "changed", "sub/new": "x", "other/new": "x"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"),
                                                                (H_HELLO, "gone.txt")))),
    case("verify --only a file", ["verify", "{t}", "--only", "a.txt"], summary(1, 0, 0),
         tree={"a.txt": HELLO, "sub/b.bin": "changed", "new": "x"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify --only twice, spelled with ./ and a trailing /", ["verify", "{t}", "--only", "./sub/", "--only=c"],
         "MISSING c/gone\n" + summary(1, 0, 1), rc=1,
         tree={"a.txt": "changed", "sub/b.bin": BYTES, "subway/new": "x"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"),
                                                                (H_HELLO, "c/gone")))),
    case("verify --only . is the whole tree", ["verify", "{t}", "--only", ".", "--only", "sub"],
         "CHANGED a.txt\n" + summary(1, 1, 0), rc=1, tree={"a.txt": "changed", "sub/b.bin": BYTES},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify --only a path that leaves the tree", ["verify", "{t}", "--only", "../x"],
         stderr=usage_error("--only ../x: not a path inside the tree"), rc=2, tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt")))),
    case("verify --ignore-missing: absent files and folders are counted, not MISSING",
         ["verify", "{t}", "--ignore-missing"], "CHANGED a.txt\n" + summary(0, 1, 0) + absent_count(3), rc=1,
         tree={"a.txt": "changed"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"),
                                                                (H_BYTES, "gone/deep/c"), (H_X, "d")))),
    case("verify --ignore-missing: a partial restore checks clean", ["verify", "{t}", "--ignore-missing"],
         summary(1, 0, 0) + absent_count(1), tree={"sub/b.bin": BYTES},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify --ignore-missing: a file that cannot be read is still MISSING",
         ["verify", "{t}", "--ignore-missing"], "MISSING secret\n" + summary(1, 0, 1) + absent_count(0),
         "treeseal: cannot read t/secret: Permission denied\n", rc=1,
         tree={"a.txt": HELLO, "secret": "x"},
         setup=then(write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_X, "secret"))),
                    lambda root: (os.chmod(os.path.join(root, "t"), 0o777), os.chmod(os.path.join(root, "t/secret"), 0),
                                  os.chmod(os.path.join(root, "t/MANIFEST.sha256"), 0o644))),
         as_nobody=True, native_only=True),
    case("verify --only with --ignore-missing: one folder of a partial restore",
         ["verify", "{t}", "--only", "sub", "--ignore-missing"], summary(1, 0, 0) + absent_count(1),
         tree={"sub/b.bin": BYTES},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"),
                                                                (H_X, "sub/gone")))),

    # Stamps: a line before each entry; the peers read the manifest as theirs.
    case("create --stamps records size and times before each entry", ["create", "{t}", "--stamps"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree=TREE,
         check=both(manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")], stamps=True),
                    peers_accept("t/MANIFEST.sha256") if not WINDOWS else lambda root: None)),
    case("create --stamps with excludes", ["create", "{t}", "--stamps", "--exclude", "*.o"],
         "wrote t/MANIFEST.sha256 (1 files)\n", tree={"a.txt": HELLO, "x.o": "x"},
         check=both(manifest_has("t/MANIFEST.sha256", ["# exclude *.o"], [(H_HELLO, "a.txt")], stamps=True),
                    peers_accept("t/MANIFEST.sha256") if not WINDOWS else lambda root: None)),
    case("verify of a stamped manifest, nothing changed", ["verify", "{t}"], summary(2, 0, 0), tree=TREE,
         setup=stamped_manifest([(None, "a.txt"), (None, "sub/b.bin")])),

    # The damage line: content differs while size and times are as recorded.
    case("verify: changed content with the recorded stamps is damage", ["verify", "{t}"],
         "CHANGED a.txt\n" + summary(1, 1, 0) + damaged_count(1), DAMAGED % "a.txt", rc=1, tree=TREE,
         setup=stamped_manifest([(H_X, "a.txt"), (None, "sub/b.bin")])),
    case("verify: changed content with moved times is an edit", ["verify", "{t}"],
         "CHANGED a.txt\n" + summary(1, 1, 0), rc=1, tree=TREE,
         setup=then(stamped_manifest([(None, "a.txt"), (None, "sub/b.bin")]), rewrite("a.txt", "edited"))),
    case("verify: a stamp line not right before its entry does not count", ["verify", "{t}"],
         "CHANGED a.txt\n" + summary(0, 1, 0), rc=1, tree={"a.txt": HELLO},
         setup=lambda root: write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n%s\n# note\n%s  a.txt\n" % (
             stamp_of(os.path.join(root, "t/a.txt")), H_X))(root)),

    # update: the four outcomes, and the files it does not read.
    case("update: added, removed, updated and kept", ["update", "{t}"],
         in_any_order("ADDED new.txt\n", "UPDATED sub/b.bin\n", "REMOVED gone.txt\n",
                      last=update_summary(3, 1, 1, 1, 1, 1)),
         tree={"a.txt": HELLO, "sub/b.bin": BYTES, "gone.txt": "x"},
         setup=then(stamped_manifest([(None, "a.txt"), (None, "sub/b.bin"), (None, "gone.txt")]),
                    rewrite("sub/b.bin", "edited"), remove("gone.txt"), add("new.txt", "new")),
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (sha("edited"), "sub/b.bin"),
                                                      (H_NEW, "new.txt")], stamps=True)),
    case("update: REMOVED lines follow the manifest's order", ["update", "{t}"],
         "REMOVED z\nREMOVED sub/y\nREMOVED a\n" + update_summary(1, 0, 0, 3, 1, 0), tree={"keep": "new"},
         setup=lambda root: (add("z", "x")(root), add("sub/y", "x")(root), add("a", "x")(root),
                             stamped_manifest([(None, "z"), (None, "sub/y"), (None, "keep"), (None, "a")])(root),
                             remove("z")(root), remove("sub/y")(root), remove("a")(root))),
    case("update: times moved, same content: read again, not UPDATED", ["update", "{t}"],
         update_summary(2, 0, 0, 0, 2, 1), tree=TREE,
         setup=then(stamped_manifest([(None, "a.txt"), (None, "sub/b.bin")]), touch_only("a.txt")),
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")], stamps=True)),
    # A recorded digest that is wrong but with the file's own stamps stands for rot:
    # update must not read the file, so the wrong digest stays for verify to find.
    case("update never reads a file whose stamps are the same", ["update", "{t}"],
         update_summary(2, 0, 0, 0, 2, 0), tree=TREE,
         setup=stamped_manifest([(H_X, "a.txt"), (None, "sub/b.bin")]),
         check=manifest_has("t/MANIFEST.sha256", [], [(H_X, "a.txt"), (H_BYTES, "sub/b.bin")], stamps=True)),
    case("update: a manifest without stamps is read again in full and gains them", ["update", "{t}"],
         "UPDATED a.txt\n" + update_summary(2, 0, 1, 0, 1, 2), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_X, "a.txt"), (H_BYTES, "sub/b.bin"))),
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")], stamps=True)),
    case("update keeps the recorded patterns and adds the given ones", ["update", "{t}", "--exclude", "sub/"],
         "REMOVED sub/b.bin\n" + update_summary(1, 0, 0, 1, 1, 0), tree={**TREE, "x.o": "x", "sub/c.o": "x"},
         setup=stamped_manifest([(None, "a.txt"), (None, "sub/b.bin")], notes=["# exclude *.o"]),
         check=manifest_has("t/MANIFEST.sha256", ["# exclude *.o", "# exclude sub/"], [(H_HELLO, "a.txt")],
                            stamps=True)),
    case("update with -m of a manifest elsewhere", ["update", "{t}", "-m", "m.txt"],
         "ADDED sub/b.bin\n" + update_summary(2, 1, 0, 0, 1, 0, manifest="m.txt"), tree=TREE,
         setup=lambda root: stamped_manifest([(None, "a.txt")], rel="m.txt")(root),
         check=manifest_has("m.txt", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")], stamps=True)),
    case("update: no manifest to update", ["update", "{t}"],
         stderr="t/MANIFEST.sha256: No such file or directory\n", rc=1, tree=TREE,
         check=lambda root: "a manifest was written" if os.path.exists(os.path.join(root, "t/MANIFEST.sha256")) else None),
    case("update: a listed file that cannot be read keeps its line", ["update", "{t}"],
         update_summary(2, 0, 0, 0, 2, 1), "treeseal: cannot read t/secret: Permission denied\n", rc=1,
         tree={"a.txt": HELLO, "secret": "x"},
         setup=then(write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_X, "secret"))),
                    lambda root: (os.chmod(os.path.join(root, "t"), 0o777), os.chmod(os.path.join(root, "t/secret"), 0),
                                  os.chmod(os.path.join(root, "t/MANIFEST.sha256"), 0o666))),
         as_nobody=True, native_only=True,
         check=lambda root: None if ("\n%s  secret\n" % H_X) in read(root, "t/MANIFEST.sha256")
         else "the old line of secret is gone:\n" + read(root, "t/MANIFEST.sha256")),
    case("update: a stamped file that cannot be read keeps its line and its stamp", ["update", "{t}"],
         update_summary(2, 0, 0, 0, 2, 0), "treeseal: cannot read t/secret: Permission denied\n", rc=1,
         tree={"a.txt": HELLO, "secret": "x"},
         setup=then(stamped_manifest([(None, "a.txt"), (H_X, "secret")]),
                    lambda root: (os.chmod(os.path.join(root, "t"), 0o777), os.chmod(os.path.join(root, "t/secret"), 0),
                                  os.chmod(os.path.join(root, "t/MANIFEST.sha256"), 0o666))),
         as_nobody=True, native_only=True,
         check=lambda root: None if kept_stamp_of(root, "secret", H_X)
         else "the stamped line of secret is gone:\n" + read(root, "t/MANIFEST.sha256")),
    # The walk meets files in its own order: a manifest listed otherwise, or with a
    # path twice, gives the same outcome (the first entry of a path counts).
    case("update: a manifest in another order, with paths listed twice", ["update", "{t}"],
         "REMOVED gone\n" + update_summary(3, 0, 0, 1, 3, 0),
         tree={"a.txt": HELLO, "sub/b.bin": BYTES, "c": "new", "gone": "x"},
         setup=then(stamped_manifest([(None, "c"), (None, "gone"), (H_X, "sub/b.bin"), (None, "a.txt"),
                                      (H_X, "c"), (None, "gone")]), remove("gone")),
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_X, "sub/b.bin"), (H_NEW, "c")],
                            stamps=True)),
    case("update: a stamp line not of our form is no stamp, so the file is read again", ["update", "{t}"],
         update_summary(2, 0, 0, 0, 2, 1), tree=TREE,
         setup=lambda root: write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n%s\n%s  a.txt\n%s\n%s  sub/b.bin\n" % (
             stamp_of(os.path.join(root, "t/a.txt")).replace("# stamp ", "# stamp  "), H_HELLO,
             stamp_of(os.path.join(root, "t/sub/b.bin")), H_BYTES))(root),
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")], stamps=True)),
    case("update then verify finds the rot update kept", ["verify", "{t}"],
         "CHANGED a.txt\n" + summary(1, 1, 0) + damaged_count(1), DAMAGED % "a.txt", rc=1, tree=TREE,
         setup=stamped_manifest([(H_X, "a.txt"), (None, "sub/b.bin")])),
    case("update through --logic run", ["--logic", "run", "update", "{t}"],
         "ADDED new\n" + update_summary(3, 1, 0, 0, 2, 0), tree={**TREE, "new": "new"},
         setup=stamped_manifest([(None, "a.txt"), (None, "sub/b.bin")])),
]

# Links: -P leaves every link out (files, folders, loops, dangling), --verbose names them.
LINKS = {**TREE, "file-link": ("symlink", "a.txt"), "dir-link": ("symlink", "sub"), "sub/up": ("symlink", ".."),
         "dangling": ("symlink", "nowhere"), "root": ("symlink", "/proc/self/root")}
LINK_NAMES = ["t/file-link", "t/dir-link", "t/sub/up", "t/dangling", "t/root"]

CASES += [
    case("create -P leaves links out", ["create", "{t}", "-P"], "wrote t/MANIFEST.sha256 (2 files)\n", tree=LINKS,
         native_only=True, check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")])),
    case("create --no-follow --verbose names the links", ["--verbose", "create", "{t}", "--no-follow"],
         "wrote t/MANIFEST.sha256 (2 files)\n",
         in_any_order(*["treeseal: %s: a link, not followed\n" % n for n in LINK_NAMES]), tree=LINKS,
         native_only=True),
    case("verify -P: links are not EXTRA", ["verify", "{t}", "-P"], summary(2, 0, 0), tree=LINKS, native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify: a listed path through a link is still checked with -P", ["verify", "{t}", "-P"],
         summary(3, 0, 0), tree=LINKS, native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"),
                                                                (H_HELLO, "file-link")))),
    case("update -P: links are neither added nor read", ["update", "{t}", "-P"], update_summary(2, 0, 0, 0, 2, 0),
         tree=LINKS, native_only=True, setup=stamped_manifest([(None, "a.txt"), (None, "sub/b.bin")])),
    # -x: what lies on another file system (here /proc) is left out, so a link to
    # /proc/self/pagemap, whose reading never ends, is never opened.
    case("create -x leaves out a link to another file system", ["create", "{t}", "-x"],
         "wrote t/MANIFEST.sha256 (2 files)\n",
         tree={**TREE, "pagemap": ("symlink", "/proc/self/pagemap"), "proc": ("symlink", "/proc/self")},
         native_only=True, check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")])),
    case("create --one-file-system --verbose names what it leaves out", ["--verbose", "create", "{t}", "--one-file-system"],
         "wrote t/MANIFEST.sha256 (2 files)\n",
         in_any_order("treeseal: t/pagemap: on another file system, left out\n",
                      "treeseal: t/proc: on another file system, left out\n"),
         tree={**TREE, "pagemap": ("symlink", "/proc/self/pagemap"), "proc": ("symlink", "/proc/self")},
         native_only=True),
]

# Links to folders, and loops, are left out on both builds (Wine shows a link to a
# file as the file itself, so those cases above run natively).
FOLDER_LINKS = {**TREE, "dir-link": ("symlink", "sub"), "sub/up": ("symlink", "..")}
CASES += [
    case("create -P leaves folder links and loops out", ["--verbose", "create", "{t}", "-P"],
         "wrote t/MANIFEST.sha256 (2 files)\n",
         in_any_order("treeseal: t/dir-link: a link, not followed\n", "treeseal: t/sub/up: a link, not followed\n"),
         tree=FOLDER_LINKS,
         check=manifest_has("t/MANIFEST.sha256", [], [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")])),
    case("verify -P: files behind folder links are not EXTRA", ["verify", "{t}", "-P"], summary(2, 0, 0),
         tree=FOLDER_LINKS,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify without -P: files behind folder links are EXTRA", ["verify", "{t}"],
         "EXTRA dir-link/b.bin\n" + summary(2, 0, 0), tree=FOLDER_LINKS,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")))),
]
