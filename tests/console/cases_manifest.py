"""create, verify and the self-test on fixture trees."""
import os

from texts import SELFTEST_OK, USAGE, CONSOLE_OPTIONS, sha, summary, usage_error

HELLO = "hello manifest"
BYTES = bytes(range(256))
H_HELLO = sha(HELLO)
H_BYTES = sha(BYTES)
H_EMPTY = sha(b"")
TREE = {"a.txt": HELLO, "sub/b.bin": BYTES}


def case(name, args, stdout="", stderr="", rc=0, **kw):
    return dict(name=name, args=args, stdout=stdout, stderr=stderr, rc=rc, **kw)


def read(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")


def manifest_is(rel, header, entries):
    """The manifest at rel has this header and exactly these entry lines, in any order."""
    def check(root):
        p = os.path.join(root, rel)
        if not os.path.exists(p):
            return "no manifest at " + rel
        lines = read(root, rel).split("\n")
        if lines[-1] != "":
            return "manifest does not end in a newline"
        lines = lines[:-1]
        got_entries = sorted(lines[1:])
        want = sorted("%s  %s" % e for e in entries)
        if lines[0] != header or got_entries != want:
            return "manifest is %r, want header %r and entries %r" % (lines, header, want)
        return None
    return check


def absent(rel):
    return lambda root: (rel + " exists") if os.path.lexists(os.path.join(root, rel)) else None


def write_manifest(rel, text, mode="w"):
    def setup(root):
        with open(os.path.join(root, rel), "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
    return setup


def entries_text(*entries):
    return "# treeseal v1 root=t\n" + "".join("%s  %s\n" % e for e in entries)


GOOD = entries_text((H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"))


def scratch_folder(root):
    os.mkdir(os.path.join(root, "scratch"))


def no_scratch_left(root):
    # The self-test's TMPDIR is the case's own, so whatever is left there is its own
    # (the Windows build's scratch goes to its TEMP, which cases_names checks).
    left = os.listdir(os.path.join(root, "scratch"))
    return "scratch trees left behind: %s" % sorted(left) if left else None


def deep_tree():
    parts = ["d%02d_%s" % (i, "x" * 40) for i in range(8)]
    return "/".join(parts) + "/deep.txt"


DEEP = deep_tree()

CASES = [
    # create
    case("create empty tree", ["create", "{t}"], "wrote t/MANIFEST.sha256 (0 files)\n", tree={},
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [])),
    case("create lists files with known digests", ["create", "{t}"], "wrote t/MANIFEST.sha256 (3 files)\n",
         tree={**TREE, "sub/empty": b""},
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t",
                           [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"), (H_EMPTY, "sub/empty")])),
    case("create with trailing slash keeps dir as typed", ["create", "t/"], "wrote t//MANIFEST.sha256 (2 files)\n",
         tree=TREE, check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t/",
                                      [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")])),
    case("create -o inside tree spelled as the walk forms it", ["create", "{t}", "-o", "t/m.txt"],
         "wrote t/m.txt (2 files)\n", tree=TREE,
         check=manifest_is("t/m.txt", "# treeseal v1 root=t", [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")])),
    # The old manifest is replaced, not written: its other names stay files of the tree,
    # so a file planted as a hard link at the manifest's place is still sealed.
    case("create lists a hard link to the manifest it replaces", ["create", "{t}", "-o", "t/m.txt"],
         "wrote t/m.txt (3 files)\n", tree={**TREE, "m.txt": "old"}, native_only=True,
         setup=lambda root: os.link(os.path.join(root, "t/m.txt"), os.path.join(root, "t/sub/alias")),
         check=manifest_is("t/m.txt", "# treeseal v1 root=t",
                           [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"), (sha("old"), "sub/alias")])),
    case("create lists a file the manifest's name was planted on as a hard link", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (3 files)\n", tree={**TREE, "payload": "pay"}, native_only=True,
         setup=lambda root: os.link(os.path.join(root, "t/payload"), os.path.join(root, "t/MANIFEST.sha256")),
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t",
                           [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"), (sha("pay"), "payload")])),
    case("create -o elsewhere for a missing dir writes nothing", ["create", "nosuch", "-o", "m.txt"],
         stderr="treeseal: cannot read nosuch: No such file or directory\n", rc=1, check=absent("m.txt")),
    case("create default manifest in a missing dir", ["create", "nosuch"],
         stderr="treeseal: cannot read nosuch: No such file or directory\n", rc=1),
    case("create: last -o wins", ["create", "{t}", "-o", "a.txt", "-o", "b.txt"], "wrote b.txt (2 files)\n",
         tree=TREE, check=absent("a.txt")),
    case("create: a trailing -o is wrong usage", ["create", "{t}", "-o"], stderr=usage_error("-o needs a manifest path"),
         rc=2, tree=TREE, check=absent("t/MANIFEST.sha256")),
    case("create: a stray word is wrong usage", ["create", "{t}", "extra", "-o", "a.txt"],
         stderr=usage_error("unexpected argument 'extra'"), rc=2, tree=TREE, check=absent("a.txt")),
    case("create: --kvarn later on is no option of create", ["create", "{t}", "--kvarn"],
         stderr=usage_error("unknown option --kvarn for create"), rc=2, tree=TREE, check=absent("t/MANIFEST.sha256")),
    case("create -h prints help and writes nothing", ["create", "{t}", "-h"], rc=0, tree=TREE,
         stdout=lambda s: s.startswith("usage: treeseal"), check=absent("t/MANIFEST.sha256")),
    case("create -h through the runner", ["--logic", "run", "create", "{t}", "-h"], USAGE + CONSOLE_OPTIONS,
         tree=TREE, check=absent("t/MANIFEST.sha256")),
    case("runner diagnostics with create", ["--logic", "run", "--interval", "2.5", "--verbose", "create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n",
         stderr="treeseal: console options: logging=off interval=2.5s verbosity=1\n", tree=TREE),
    case("create keeps names that begin with blanks", ["--logic", "run", "create", "{t}"],
         "wrote t/MANIFEST.sha256 (1 files)\n", tree={"  lead.txt": HELLO},
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(H_HELLO, "  lead.txt")])),
    case("create handles paths past 259 characters whole", ["create", "{t}"], "wrote t/MANIFEST.sha256 (1 files)\n",
         tree={DEEP: HELLO}, check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(H_HELLO, DEEP)]),
         native_only=True),
    case("create: unreadable file is an error line, not an entry", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (1 files)\n", "treeseal: cannot read t/secret: Permission denied\n", rc=1,
         tree={"a.txt": HELLO, "secret": "x"},
         setup=lambda root: (os.chmod(os.path.join(root, "t"), 0o777), os.chmod(os.path.join(root, "t/secret"), 0)),
         as_nobody=True, native_only=True,
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(H_HELLO, "a.txt")])),
    case("create: a read error mid-file is never a digest", ["create", "{t}"], "wrote t/MANIFEST.sha256 (1 files)\n",
         "treeseal: cannot read t/mem: Input/output error\n", rc=1, tree={"a.txt": HELLO, "mem": ("symlink", "/proc/self/mem")},
         native_only=True, check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(H_HELLO, "a.txt")])),
    case("create on a full disk fails", ["create", "{t}", "-o", "/dev/full"],
         stderr="/dev/full: No space left on device\n", rc=1, tree=TREE, native_only=True),
    case("create on a full disk with an empty tree fails", ["create", "{t}", "-o", "/dev/full"],
         stderr="/dev/full: No space left on device\n", rc=1, tree={}, native_only=True),
    case("create writes a name with a newline in the escaped form", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree={"a.txt": HELLO, "bad\nname": "x"}, native_only=True,
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t",
                           [(H_HELLO, "a.txt"), ("\\" + sha("x"), "bad\\nname")])),
    case("create follows links but not loops", ["create", "{t}"], "wrote t/MANIFEST.sha256 (3 files)\n",
         tree={**TREE, "sub/up": ("symlink", ".."), "sub/self": ("symlink", "."), "link": ("symlink", "sub")},
         native_only=True,
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t",
                           [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin"), (H_BYTES, "link/b.bin")])),

    # verify
    case("verify clean tree", ["verify", "{t}"], summary(2, 0, 0), tree=TREE, setup=write_manifest("t/MANIFEST.sha256", GOOD)),
    case("verify header-only manifest: all EXTRA", ["verify", "{t}"], "EXTRA a.txt\nEXTRA sub/b.bin\n" + summary(0, 0, 0),
         tree=TREE, setup=write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n")),
    case("verify one extra file", ["verify", "{t}"], "EXTRA sub/new\n" + summary(2, 0, 0),
         tree={**TREE, "sub/new": "n"}, setup=write_manifest("t/MANIFEST.sha256", GOOD)),
    case("verify changed file is not also EXTRA", ["verify", "{t}"], "CHANGED a.txt\n" + summary(1, 1, 0), rc=1,
         tree={"a.txt": "other", "sub/b.bin": BYTES}, setup=write_manifest("t/MANIFEST.sha256", GOOD)),
    case("verify missing file", ["verify", "{t}"], "MISSING sub/b.bin\n" + summary(1, 0, 1), rc=1,
         tree={"a.txt": HELLO}, setup=write_manifest("t/MANIFEST.sha256", GOOD)),
    case("verify report order: manifest order, then EXTRA", ["verify", "{t}"],
         "MISSING gone\nCHANGED a.txt\nEXTRA x\nEXTRA sub/y\n" + summary(1, 1, 1), rc=1,
         tree={"a.txt": "other", "sub/b.bin": BYTES, "x": "1", "sub/y": "2"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_EMPTY, "gone"), (H_HELLO, "a.txt"),
                                                                 (H_BYTES, "sub/b.bin")))),
    case("verify missing dir with -m elsewhere", ["verify", "nosuch", "-m", "m.txt"],
         "MISSING a.txt\nMISSING sub/b.bin\n" + summary(0, 0, 2), "treeseal: cannot read nosuch: No such file or directory\n",
         rc=1, setup=write_manifest("m.txt", GOOD)),
    case("verify of a missing dir fails with a header-only manifest too", ["verify", "nosuch", "-m", "m.txt"],
         summary(0, 0, 0), "treeseal: cannot read nosuch: No such file or directory\n", rc=1,
         setup=write_manifest("m.txt", "# treeseal v1 root=nosuch\n")),
    case("verify missing dir with default manifest", ["verify", "nosuch"],
         stderr="nosuch/MANIFEST.sha256: No such file or directory\n", rc=1),
    # The scan knows the manifest by its folder and name, as create's walk does, however it is spelled.
    case("verify -m spelled differently is not EXTRA", ["verify", "{t}", "-m", "./t/m.txt"], summary(2, 0, 0),
         tree=TREE, setup=write_manifest("t/m.txt", GOOD)),
    case("verify -m through a link to the tree is not EXTRA", ["verify", "{t}", "-m", "l/m.txt"], summary(2, 0, 0),
         tree=TREE, setup=lambda root: (write_manifest("t/m.txt", GOOD)(root), os.symlink("t", os.path.join(root, "l"))),
         native_only=True),
    case("verify upper-case digest is the same digest", ["verify", "{t}"], summary(2, 0, 0), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO.upper(), "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify upper-case digest of another file is CHANGED", ["verify", "{t}"], "CHANGED a.txt\n" + summary(1, 1, 0),
         rc=1, tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_BYTES.upper(), "a.txt"), (H_BYTES, "sub/b.bin")))),
    case("verify ignores blank, comment and hash-only lines", ["verify", "{t}"], summary(2, 0, 0), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n\n%s  a.txt\n# note\n%s\n  \t\n%s  sub/b.bin\n"
                              % (H_HELLO, H_BYTES, H_BYTES))),
    case("verify accepts other blanks between hash and path", ["verify", "{t}"], summary(2, 0, 0), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", "  %s\ta.txt\n%s sub/b.bin\n" % (H_HELLO, H_BYTES))),
    case("verify keeps trailing blanks of a path", ["verify", "{t}"], "MISSING a.txt \nEXTRA a.txt\n" + summary(1, 0, 1), rc=1,
         tree=TREE, setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt "), (H_BYTES, "sub/b.bin"))),
         native_only=True),  # Windows drops trailing blanks of file names when it opens them
    case("verify counts a path listed twice twice", ["verify", "{t}"], summary(3, 0, 0), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", GOOD + "%s  a.txt\n" % H_HELLO)),
    # Line endings: a manifest whose header ends in CR LF is CR LF throughout, on both builds.
    case("verify: CR LF manifest reads clean", ["verify", "{t}"], summary(2, 0, 0), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", GOOD.replace("\n", "\r\n"))),
    case("verify: CR LF manifest drops one CR, a name's own CR stays", ["verify", "{t}"], summary(2, 0, 0),
         tree={"a.txt": HELLO, "cr\r": BYTES}, native_only=True,  # Windows names cannot hold a CR
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "cr\r"))
                              .replace("\n", "\r\n"))),
    case("verify: LF manifest keeps a name that ends in CR", ["verify", "{t}"], summary(2, 0, 0),
         tree={"a.txt": HELLO, "cr\r": BYTES}, native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt"), (H_BYTES, "cr\r")))),
    # A raw CR at a line's end is what sha256sum -c drops; its escaped form keeps it.
    case("create writes a name that ends in CR escaped", ["create", "{t}"], "wrote t/MANIFEST.sha256 (1 files)\n",
         tree={"cr\r": BYTES}, native_only=True,
         check=lambda root: None if open(os.path.join(root, "t/MANIFEST.sha256"), "rb").read()
         == ("# treeseal v1 root=t\n\\%s  cr\\r\n" % H_BYTES).encode() else "manifest lost the CR"),
    case("verify reads an old manifest's raw CR name as before", ["verify", "{t}"], summary(1, 0, 0),
         tree={"cr\r": BYTES}, native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n%s  cr\r\n" % H_BYTES)),
    case("verify: LF header, so a later CR belongs to the name", ["verify", "{t}"],
         "MISSING a.txt\r\nMISSING sub/b.bin\r\nEXTRA a.txt\nEXTRA sub/b.bin\n" + summary(0, 0, 2), rc=1, tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n" + GOOD.split("\n", 1)[1]
                              .replace("\n", "\r\n")), native_only=True),
    case("verify: a listed directory is never accepted as a file", ["verify", "{t}"], "MISSING sub\n" + summary(2, 0, 1),
         "treeseal: cannot read t/sub: not a regular file\n", rc=1, tree=TREE, setup=write_manifest("t/MANIFEST.sha256", GOOD + "%s  sub\n" % H_EMPTY)),
    case("verify: a FIFO or device where a listed file was is MISSING, without blocking", ["verify", "{t}"],
         "MISSING pipe\nMISSING zero\n" + summary(2, 0, 2),
         "treeseal: cannot read t/pipe: not a regular file\ntreeseal: cannot read t/zero: not a regular file\n",
         rc=1, tree={**TREE, "zero": ("symlink", "/dev/zero")},
         native_only=True,
         setup=lambda root: (write_manifest("t/MANIFEST.sha256", GOOD + "%s  pipe\n%s  zero\n" % (H_EMPTY, H_EMPTY))(root),
                             os.mkfifo(os.path.join(root, "t/pipe")))),
    case("verify: unreadable listed file is MISSING, and said why", ["verify", "{t}"], "MISSING sub/b.bin\n" + summary(1, 0, 1),
         "treeseal: cannot read t/sub/b.bin: Permission denied\n", rc=1,
         tree=TREE, as_nobody=True, native_only=True,
         setup=lambda root: (write_manifest("t/MANIFEST.sha256", GOOD)(root),
                             os.chmod(os.path.join(root, "t/sub/b.bin"), 0))),
    case("verify: names with leading blanks round-trip", ["verify", "{t}"], summary(1, 0, 0),
         tree={"  lead.txt": HELLO}, setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "  lead.txt")))),
    case("verify: long paths whole", ["verify", "{t}"], summary(1, 0, 0), tree={DEEP: HELLO}, native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, DEEP)))),
    case("verify: scan survives link loops", ["verify", "{t}"], "EXTRA link/b.bin\n" + summary(2, 0, 0),
         tree={**TREE, "sub/up": ("symlink", ".."), "link": ("symlink", "sub")}, native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", GOOD)),
    # Into a pipe a name goes as it is; the terminal's form is the progress test's.
    case("verify: a newline name not listed is EXTRA", ["verify", "{t}"], "EXTRA bad\nname\n" + summary(2, 0, 0),
         native_only=True, tree={**TREE, "bad\nname": "x"}, setup=write_manifest("t/MANIFEST.sha256", GOOD)),

    case("a report lost on a full disk is a failure", ["verify", "{t}"], stderr="treeseal: error: cannot write standard output\n",
         rc=1, tree=TREE, setup=write_manifest("t/MANIFEST.sha256", GOOD), stdout_path="/dev/full", native_only=True),
    case("a failed report keeps its status", ["verify", "{t}"], stderr="treeseal: error: cannot write standard output\n",
         rc=1, tree={"a.txt": "x"}, setup=write_manifest("t/MANIFEST.sha256", GOOD), stdout_path="/dev/full",
         native_only=True),

    # self-test
    # Natively in a TMPDIR of the case's own (Wine would take it for where its server is).
    case("selftest", ["--selftest"], SELFTEST_OK, setup=scratch_folder,
         env={} if os.environ.get("TS_WINDOWS") else {"TMPDIR": "{root}/scratch"}, check=no_scratch_left),
    case("logic selftest", ["--logic", "selftest", "ignored"], SELFTEST_OK),
    case("selftest drops runner diagnostics", ["--logic", "run", "--verbose", "--selftest"], SELFTEST_OK),
    case("selftest: a word after it is wrong usage", ["--logic", "run", "--verbose", "--selftest", "more"],
         stderr="treeseal: console options: logging=off interval=5s verbosity=1\n" + usage_error("unexpected argument 'more'"),
         rc=2),
]
