"""create and verify on hostile trees and manifests: long paths, deep trees, links and
files in the manifest's place, failed writes, paths that leave the tree, NUL bytes,
unreadable folders and files that change while they are read."""
import os
import stat
import sys

from case_checks import all_of
from texts import summary
from cases_manifest import (BYTES, absent, GOOD, H_BYTES, H_EMPTY, H_HELLO, HELLO, TREE, case, entries_text, manifest_is,
                            write_manifest)

TWO = [(H_HELLO, "a.txt"), (H_BYTES, "sub/b.bin")]


def both(*setups):
    def setup(root):
        for s in setups:
            s(root)
    return setup


def chmod(rel, mode):
    return lambda root: os.chmod(os.path.join(root, rel), mode)


def file_is(rel, data):
    def check(root):
        with open(os.path.join(root, rel), "rb") as f:
            got = f.read()
        return None if got == data else "%s holds %r, want %r" % (rel, got[:200], data[:200])
    return check


def no_new_files_left(rel_dir="t"):
    def check(root):
        left = [n for n in os.listdir(os.path.join(root, rel_dir)) if ".tmp-" in n and n.startswith(".")]
        return "new manifest files left behind: %s" % left if left else None
    return check


def regular(rel):
    def check(root):
        st = os.lstat(os.path.join(root, rel))
        return None if stat.S_ISREG(st.st_mode) else rel + " is not a regular file"
    return check


def mode_is(rel, mode):
    def check(root):
        got = stat.S_IMODE(os.stat(os.path.join(root, rel)).st_mode)
        return None if got == mode else "%s has mode %o, want %o" % (rel, got, mode)
    return check


# 45 folders of 200 characters: past the system's 4,096-byte path limit and past 8 KiB.
DEEP_NAMES = ["d%02d_%s" % (i, "x" * 196) for i in range(45)]
DEEP = "/".join(DEEP_NAMES) + "/deep.txt"


def deep_tree(mode=None):
    """Makes t/DEEP holding HELLO, folder by folder, as no single path can reach it."""
    def setup(root):
        fd = os.open(os.path.join(root, "t"), os.O_RDONLY)
        for name in DEEP_NAMES:
            os.mkdir(name, dir_fd=fd)
            sub = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = sub
        out = os.open("deep.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, HELLO.encode())
        if mode is not None:
            os.fchmod(out, mode)
        os.close(out)
        os.close(fd)
    return setup


STDOUT_IS_LINK = os.path.islink("/dev/stdout")


def dev_stdout_kept(root):
    if os.path.islink("/dev/stdout") or not STDOUT_IS_LINK:
        return None
    # Put the system's link back before saying so, so that a failure breaks nothing else.
    os.remove("/dev/stdout")
    os.symlink("/proc/self/fd/1", "/dev/stdout")
    return "/dev/stdout was replaced"


def wide_tree(n):
    return {"d%04d/f" % i: HELLO for i in range(n)}


def wide_manifest(n):
    return entries_text(*[(H_HELLO, "d%04d/f" % i) for i in range(n)])


# The limits a shell sets for the program it then becomes.
def limited(limits):
    return ["sh", "-c", limits + '; exec "$@"', "sh"]


def outside_manifest(root):
    with open(os.path.join(root, "outside.txt"), "w") as f:
        f.write(HELLO)
    lines = [(H_HELLO, p) for p in ("../outside.txt", "sub/../../outside.txt", "sub/../a.txt",
                                    os.path.join(os.path.abspath(root), "outside.txt"))]
    write_manifest("t/MANIFEST.sha256", GOOD + "".join("%s  %s\n" % e for e in lines))(root)


OUTSIDE_NAMES = ["../outside.txt", "sub/../../outside.txt", "sub/../a.txt", "{root}/outside.txt"]

MANY = {"f%02d.txt" % i: HELLO for i in range(20)}
SANITIZED = any(k in os.environ for k in ("ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"))
# dash's ulimit has no -u; one process for the user leaves no thread to start.
NO_THREADS = ["bash", "-c", 'ulimit -u 1; exec "$@"', "bash"]
PEAK_RSS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peak_rss.py")


def sha_of(i):
    import hashlib
    return hashlib.sha256(b"%d" % i).hexdigest()


def wide_flat(n):
    return {"f%02d" % i: "%d" % i for i in range(n)}


def chain_tree(depth):
    """A file in each of depth folders, one inside the other."""
    return {"/".join(["c"] * (i + 1)) + "/f": "%d" % i for i in range(depth)}


def chain_entries(depth, below=""):
    return [(sha_of(i), below + "/".join(["c"] * (i + 1)) + "/f") for i in range(depth)]


# A link six folders down to a chain elsewhere: where the link leads, ".." is not
# the folder the walk came from.
LINKED = dict({"x/x/x/x/x/x/g": "99", "x/x/x/x/x/x/lnk": ("symlink", "../../../../../../other")},
              **{"other/" + k: v for k, v in chain_tree(20).items()})
LINKED_ENTRIES = ([(sha_of(99), "x/x/x/x/x/x/g")] + chain_entries(20, "other/") +
                  chain_entries(20, "x/x/x/x/x/x/lnk/"))


def counting_opens(limits):
    """Runs the program under limits and strace, which writes each open to opens.trace.
    LeakSanitizer cannot run under a tracer: a sanitizer build checks leaks in the other cases."""
    return ["sh", "-c", limits + '; export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"; '
            'exec strace -f -qq --seccomp-bpf -e trace=open,openat -o opens.trace "$@"', "sh"]


def opens_at_most(n):
    def check(root):
        try:
            with open(os.path.join(root, "opens.trace")) as f:
                got = sum(1 for line in f if "open" in line)
        except OSError as e:
            return "no trace of the opens (is strace installed?): %s" % e
        return None if got <= n else "%d opens, want at most %d" % (got, n)
    return check


def sparse_line(rel, size):
    """A manifest of one line of NUL bytes, without its disk space."""
    def setup(root):
        with open(os.path.join(root, rel), "wb") as f:
            f.truncate(size)
    return setup


def big_manifest(rel, n):
    def setup(root):
        with open(os.path.join(root, rel), "w") as f:
            f.write("# treeseal v1 root=t\n")
            f.write("".join("%s  d/f%07d\n" % ("0" * 64, i) for i in range(n)))
    return setup

CASES = [
    # Lines that name long paths come out whole.
    case("verify: a 9,000-character missing path comes out whole", ["verify", "{t}"],
         "MISSING %s\nMISSING b\n" % ("x" * 9000) + summary(2, 0, 2), rc=1, tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", GOOD + entries_text((H_EMPTY, "x" * 9000), (H_EMPTY, "b")))),
    case("create: 45 folders deep, past every path limit", ["create", "{t}"], "wrote t/MANIFEST.sha256 (1 files)\n",
         tree={}, setup=deep_tree(), native_only=True,
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(H_HELLO, DEEP)])),
    case("verify: 45 folders deep, checked", ["verify", "{t}"], summary(1, 0, 0), tree={}, native_only=True,
         setup=both(deep_tree(), write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, DEEP))))),
    case("verify: 45 folders deep, changed", ["verify", "{t}"], "CHANGED %s\n" % DEEP + summary(0, 1, 0), rc=1,
         tree={}, native_only=True,
         setup=both(deep_tree(), write_manifest("t/MANIFEST.sha256", entries_text((H_EMPTY, DEEP))))),
    case("verify: 45 folders deep, the EXTRA line whole", ["verify", "{t}"], "EXTRA %s\n" % DEEP + summary(0, 0, 0),
         tree={}, native_only=True,
         setup=both(deep_tree(), write_manifest("t/MANIFEST.sha256", "# treeseal v1 root=t\n"))),
    case("create: an unreadable file 45 folders deep is named whole", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (0 files)\n", "treeseal: cannot read t/%s: Permission denied\n" % DEEP, rc=1, tree={},
         as_nobody=True,
         native_only=True, setup=both(chmod("t", 0o777), deep_tree(mode=0))),

    # The manifest is written beside its destination and renamed over it.
    case("create replaces a link at the destination, never writes through it", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree={**TREE, "MANIFEST.sha256": ("symlink", "../victim")},
         setup=write_manifest("victim", "precious"), native_only=True,
         check=all_of(file_is("victim", b"precious"), regular("t/MANIFEST.sha256"), no_new_files_left(),
                      manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO))),
    case("create replaces a link that leads nowhere", ["create", "{t}"], "wrote t/MANIFEST.sha256 (2 files)\n",
         tree={**TREE, "MANIFEST.sha256": ("symlink", "nowhere")}, native_only=True,
         check=all_of(regular("t/MANIFEST.sha256"), absent("t/nowhere"),
                      manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO))),
    case("create replaces an old manifest", ["create", "{t}"], "wrote t/MANIFEST.sha256 (2 files)\n", tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", "OLD\n"),
         check=all_of(no_new_files_left(), manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO))),
    case("create replaces an old manifest and keeps its permissions", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree=TREE, native_only=True,
         setup=both(write_manifest("t/MANIFEST.sha256", "OLD\n"), chmod("t/MANIFEST.sha256", 0o640)),
         check=all_of(mode_is("t/MANIFEST.sha256", 0o640), no_new_files_left(),
                      manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO))),
    # The stream is then the manifest alone: the report line goes to standard error.
    case("create writes to /dev/stdout as it is", ["create", "{t}", "-o", "/dev/stdout"], native_only=True, tree=TREE,
         stdout=lambda s: s.startswith("# treeseal v1 root=t\n") and sorted(s.splitlines()[1:]) == sorted(
             ["%s  a.txt" % H_HELLO, "%s  sub/b.bin" % H_BYTES]) and s.endswith("\n"),
         stderr="wrote /dev/stdout (2 files)\n"),
    # /dev/stdout leads to a regular file here; replacing it would put a file in /dev.
    case("create writes through /dev/stdout when it is a file", ["create", "{t}", "-o", "/dev/stdout"], native_only=True,
         tree=TREE, stdout_path="{root}/out.txt", stderr="wrote /dev/stdout (2 files)\n",
         check=all_of(dev_stdout_kept,
                      lambda root: None if not [n for n in os.listdir("/dev") if n.startswith(".stdout.tmp-")]
                      else "a new file was left in /dev",
                      manifest_is("out.txt", "# treeseal v1 root=t", TWO))),
    case("create: a read-only manifest is refused and kept", ["create", "{t}"],
         stderr="t/MANIFEST.sha256: Permission denied\n", rc=1, tree=TREE, as_nobody=True, native_only=True,
         setup=both(write_manifest("t/MANIFEST.sha256", "OLD\n"), chmod("t/MANIFEST.sha256", 0o444), chmod("t", 0o777)),
         check=all_of(file_is("t/MANIFEST.sha256", b"OLD\n"), no_new_files_left())),
    case("create: a folder as the destination fails as before", ["create", "{t}", "-o", "t/sub"],
         stderr="t/sub: Is a directory\n", rc=1, tree=TREE, native_only=True, check=no_new_files_left()),
    case("create: a write that fails part-way keeps the old manifest", ["create", "{t}"],
         stderr="t/MANIFEST.sha256: File too large\n", rc=1, tree=MANY, native_only=True,
         prefix=limited("ulimit -f 1; trap '' XFSZ"), setup=write_manifest("t/MANIFEST.sha256", "OLD\n"),
         check=all_of(file_is("t/MANIFEST.sha256", b"OLD\n"), no_new_files_left())),
    case("create leaves out new manifests a killed run left behind", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (3 files)\n",
         tree={**TREE, ".MANIFEST.sha256.tmp-abc123": "cut off", ".MANIFEST.sha256.tmp-ab": HELLO,
               "sub/.MANIFEST.sha256.tmp-abc123": None},
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO + [(H_HELLO, ".MANIFEST.sha256.tmp-ab")])),

    case("create -o a name of 250 characters", ["create", "{t}", "-o", "t/" + "m" * 250],
         "wrote t/%s (2 files)\n" % ("m" * 250), tree=TREE, check=manifest_is("t/" + "m" * 250, "# treeseal v1 root=t", TWO)),

    # The manifest never lists itself, however it is spelled.
    case("create -o t/./m does not list m", ["create", "{t}", "-o", "t/./m"], "wrote t/./m (2 files)\n", tree=TREE,
         check=manifest_is("t/m", "# treeseal v1 root=t", TWO)),
    case("create -o t//m does not list m", ["create", "{t}", "-o", "t//m"], "wrote t//m (2 files)\n", tree=TREE,
         check=manifest_is("t/m", "# treeseal v1 root=t", TWO)),
    case("create -o ./t/m does not list m", ["create", "{t}", "-o", "./t/m"], "wrote ./t/m (2 files)\n", tree=TREE,
         check=manifest_is("t/m", "# treeseal v1 root=t", TWO)),
    case("create -o an absolute path does not list it", ["create", "{t}", "-o", "{root}/t/m"],
         "wrote {root}/t/m (2 files)\n", tree=TREE, native_only=True, check=manifest_is("t/m", "# treeseal v1 root=t", TWO)),
    case("create: a manifest reached through a linked folder is left out", ["create", "{t}", "-o", "t/sub/m"],
         "wrote t/sub/m (3 files)\n", tree={**TREE, "link": ("symlink", "sub")}, native_only=True,
         check=manifest_is("t/sub/m", "# treeseal v1 root=t", TWO + [(H_BYTES, "link/b.bin")])),

    # verify reads only inside the tree.
    case("verify never opens a path that leaves the tree", ["verify", "{t}"],
         "".join("MISSING %s\n" % p for p in OUTSIDE_NAMES) + summary(2, 0, 4),
         "".join("treeseal: %s is outside the tree, not read\n" % p for p in OUTSIDE_NAMES), rc=1, tree=TREE,
         setup=outside_manifest, native_only=True),
    case("verify never opens a Windows path that leaves the tree", ["verify", "{t}"],
         "".join("MISSING %s\n" % p for p in ("..\\outside.txt", "sub\\..\\..\\outside.txt", "C:/Windows/win.ini",
                                              "c:outside.txt", "\\\\server\\share\\x", "\\outside.txt", "...\\x"))
         + summary(2, 0, 7),
         "".join("treeseal: %s is outside the tree, not read\n" % p
                 for p in ("..\\outside.txt", "sub\\..\\..\\outside.txt", "C:/Windows/win.ini", "c:outside.txt",
                           "\\\\server\\share\\x", "\\outside.txt", "...\\x")),
         rc=1, tree=TREE, windows_only=True,
         setup=both(write_manifest("outside.txt", HELLO), write_manifest(
             "t/MANIFEST.sha256", GOOD + "".join("%s  %s\n" % (H_HELLO, p) for p in (
                 "..\\outside.txt", "sub\\..\\..\\outside.txt", "C:/Windows/win.ini", "c:outside.txt",
                 "\\\\server\\share\\x", "\\outside.txt", "...\\x"))))),
    case("verify: a backslash is part of a name here", ["verify", "{t}"], "MISSING ..\\outside.txt\n" + summary(2, 0, 1),
         rc=1, tree=TREE, native_only=True,
         setup=both(write_manifest("outside.txt", HELLO),
                    write_manifest("t/MANIFEST.sha256", GOOD + "%s  ..\\outside.txt\n" % H_HELLO))),

    # A folder that cannot be read is named.
    case("create names a folder it cannot read, and fails", ["create", "{t}"], "wrote t/MANIFEST.sha256 (2 files)\n",
         "treeseal: cannot read t/locked: Permission denied\n", rc=1, tree={**TREE, "locked/f": "x"}, as_nobody=True, native_only=True,
         setup=both(chmod("t", 0o777), chmod("t/locked", 0)), check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO)),
    case("verify names a folder it cannot scan", ["verify", "{t}"], summary(2, 0, 0),
         "treeseal: cannot read t/locked: Permission denied\n",
         tree={**TREE, "locked/f": "x"}, as_nobody=True, native_only=True,
         setup=both(write_manifest("t/MANIFEST.sha256", GOOD), chmod("t/locked", 0))),
    case("create: an unreadable top folder fails and writes nothing", ["create", "{t}", "-o", "m.txt"],
         stderr="treeseal: cannot read t: Permission denied\n", rc=1, tree=TREE, as_nobody=True, native_only=True,
         setup=chmod("t", 0), check=absent("m.txt")),
    case("create: an unreadable top folder leaves the old manifest byte for byte", ["create", "{t}"],
         stderr="treeseal: cannot read t: Permission denied\n", rc=1, tree={**TREE, "MANIFEST.sha256": "old seal\n"},
         as_nobody=True, native_only=True, setup=both(chmod("t", 0o333)),
         check=lambda root: (os.chmod(os.path.join(root, "t"), 0o755),
                             file_is("t/MANIFEST.sha256", b"old seal\n")(root))[1]),
    case("create: a file as the top fails", ["create", "{t}/a.txt", "-o", "m.txt"],
         stderr="treeseal: cannot read t/a.txt: Not a directory\n", rc=1, tree=TREE, check=absent("m.txt")),

    # A NUL byte hides nothing.
    case("verify: a NUL in the header does not swallow the next entry", ["verify", "{t}"],
         "CHANGED a.txt\n" + summary(1, 1, 0), rc=1, tree={"a.txt": "tampered", "sub/b.bin": BYTES},
         setup=write_manifest("t/MANIFEST.sha256", b"# treeseal v1 root=t\0\n" + GOOD.split("\n", 1)[1].encode())),
    case("verify: a NUL in a path is part of it", ["verify", "{t}"], "MISSING a.txt\0junk\nEXTRA a.txt\n" + summary(1, 0, 1),
         rc=1, tree=TREE, setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, "a.txt\0junk"), (H_BYTES, "sub/b.bin")))),
    case("verify: a NUL line between entries hides neither", ["verify", "{t}"], "CHANGED sub/b.bin\n" + summary(1, 1, 0),
         rc=1, tree={"a.txt": HELLO, "sub/b.bin": "tampered"},
         setup=write_manifest("t/MANIFEST.sha256", GOOD.replace("a.txt\n", "a.txt\n\0\n"))),

    # Many folders never run the process out of descriptors.
    case("create: a wide tree with few descriptors", ["create", "{t}"], "wrote t/MANIFEST.sha256 (1000 files)\n",
         tree=wide_tree(1000), prefix=limited("ulimit -n 400"), native_only=True),
    case("verify: a wide tree with few descriptors", ["verify", "{t}"], summary(1000, 0, 0), tree=wide_tree(1000),
         prefix=limited("ulimit -n 400"), native_only=True, setup=write_manifest("t/MANIFEST.sha256", wide_manifest(1000))),

    # Standard output and input as the manifest.
    case("create -o - writes the manifest alone to standard output", ["create", "{t}", "-o", "-"], tree=TREE,
         stdout=lambda s: s.replace("\r\n", "\n").startswith("# treeseal v1 root=t\n") and sorted(
             s.replace("\r\n", "\n").splitlines()[1:]) == sorted(["%s  a.txt" % H_HELLO, "%s  sub/b.bin" % H_BYTES]),
         stderr="wrote - (2 files)\n", check=absent("t/MANIFEST.sha256")),
    case("create -o - into a file of the tree leaves that file out", ["create", "{t}", "-o", "-"], tree=TREE,
         stdout_path="{root}/t/out", stderr="wrote - (2 files)\n", native_only=True,
         check=manifest_is("t/out", "# treeseal v1 root=t", TWO)),
    case("verify -m - reads the manifest from standard input", ["verify", "{t}", "-m", "-"], summary(2, 0, 0),
         tree=TREE, setup=write_manifest("m", GOOD), prefix=["sh", "-c", 'exec "$@" < m', "sh"]),
    case("verify -m - of a manifest in the tree does not list it as EXTRA", ["verify", "{t}", "-m", "-"],
         summary(2, 0, 0), tree=TREE, setup=write_manifest("t/m", GOOD), native_only=True,
         prefix=["sh", "-c", 'exec "$@" < t/m', "sh"]),
    case("verify -m - of nothing is not a manifest", ["verify", "{t}", "-m", "-"], stderr="treeseal: -: not a manifest\n",
         rc=1, tree=TREE, prefix=["sh", "-c", 'exec "$@" < /dev/null', "sh"], native_only=True),

    # A link or a pipe planted at the manifest's place.
    case("create replaces a link to a FIFO at the manifest's place, never waits on it", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree={**TREE, "MANIFEST.sha256": ("symlink", "../fifo")}, native_only=True,
         setup=lambda root: os.mkfifo(os.path.join(root, "fifo")),
         check=all_of(regular("t/MANIFEST.sha256"), manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO),
                      lambda root: None if stat.S_ISFIFO(os.lstat(os.path.join(root, "fifo")).st_mode) else "fifo gone")),
    case("create replaces a link to a device at the manifest's place", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (2 files)\n", tree={**TREE, "MANIFEST.sha256": ("symlink", "/dev/null")},
         native_only=True, check=all_of(regular("t/MANIFEST.sha256"),
                                        manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", TWO))),
    case("create to a FIFO nobody reads fails at once", ["create", "{t}", "-o", "p"],
         stderr="p: No such device or address\n", rc=1, tree=TREE, native_only=True,
         setup=lambda root: os.mkfifo(os.path.join(root, "p"))),
    case("a manifest that may be rewritten in a folder that may not: in place, with a warning",
         ["create", "{t}", "-o", "ro/m"], "wrote ro/m (2 files)\n",
         "treeseal: warning: cannot make a new file beside ro/m (Permission denied); rewriting it in place, "
         "not atomically\n", tree=TREE, as_nobody=True, native_only=True,
         setup=both(lambda root: os.makedirs(os.path.join(root, "ro")), write_manifest("ro/m", "old\n"),
                    chmod("ro/m", 0o666), chmod("ro", 0o755)),
         check=manifest_is("ro/m", "# treeseal v1 root=t", TWO)),
    case("a new manifest in a folder that may not be written still fails", ["create", "{t}", "-o", "ro/m"],
         stderr="ro/m: Permission denied\n", rc=1, tree=TREE, as_nobody=True, native_only=True,
         setup=both(lambda root: os.makedirs(os.path.join(root, "ro")), chmod("ro", 0o755)), check=absent("ro/m")),

    # Running short of resources is never a result: the same output, or a failure said as one.
    case("create: a flat tree with 16 descriptors", ["create", "{t}"], "wrote t/MANIFEST.sha256 (43 files)\n",
         tree=wide_flat(43), prefix=limited("ulimit -n 16"), native_only=True,
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(sha_of(i), "f%02d" % i) for i in range(43)])),
    case("verify: a flat tree with 16 descriptors", ["verify", "{t}"], summary(43, 0, 0), tree=wide_flat(43),
         prefix=limited("ulimit -n 16"), native_only=True,
         setup=write_manifest("t/MANIFEST.sha256", entries_text(*[(sha_of(i), "f%02d" % i) for i in range(43)]))),
    case("create: a tree 120 folders deep with 16 descriptors", ["create", "{t}", "-o", "m"], "wrote m (120 files)\n",
         tree=chain_tree(120), prefix=limited("ulimit -n 16"), native_only=True,
         check=manifest_is("m", "# treeseal v1 root=t", chain_entries(120))),
    case("verify: a tree 120 folders deep with 16 descriptors", ["verify", "{t}", "-m", "m"], summary(120, 0, 0),
         tree=chain_tree(120), prefix=limited("ulimit -n 16"), native_only=True,
         setup=write_manifest("m", entries_text(*chain_entries(120)))),
    # Deeper than the descriptors allow: each folder is opened a few times, not once per folder above it.
    case("create: a tree 2,000 folders deep with 16 descriptors", ["create", "{t}", "-o", "m"], "wrote m (2000 files)\n",
         tree=chain_tree(2000), prefix=counting_opens("ulimit -n 16"), native_only=True,
         check=all_of(manifest_is("m", "# treeseal v1 root=t", chain_entries(2000)), opens_at_most(4 * 2000 + 200))),
    case("verify: a tree 2,000 folders deep with 16 descriptors", ["verify", "{t}", "-m", "m"], summary(2000, 0, 0),
         tree=chain_tree(2000), prefix=counting_opens("ulimit -n 16"), native_only=True,
         setup=write_manifest("m", entries_text(*chain_entries(2000))), check=opens_at_most(4 * 2000 + 200)),
    case("verify: a tree 2,000 folders deep with 16 descriptors, deepest first", ["verify", "{t}", "-m", "m"],
         summary(2000, 0, 0), tree=chain_tree(2000), prefix=counting_opens("ulimit -n 16"), native_only=True,
         setup=write_manifest("m", entries_text(*reversed(chain_entries(2000)))), check=opens_at_most(5 * 2000 + 200)),
    case("create: a deep link to a chain elsewhere, with 16 descriptors", ["create", "{t}", "-o", "m"],
         "wrote m (41 files)\n", tree=LINKED, prefix=limited("ulimit -n 16"), native_only=True,
         check=manifest_is("m", "# treeseal v1 root=t", LINKED_ENTRIES)),
    case("verify: a deep link to a chain elsewhere, with 16 descriptors", ["verify", "{t}", "-m", "m"],
         summary(41, 0, 0), tree=LINKED, prefix=limited("ulimit -n 16"), native_only=True,
         setup=write_manifest("m", entries_text(*LINKED_ENTRIES))),
    case("a manifest line past 1 MiB is too long", ["verify", "{t}", "-m", "m"], stderr="treeseal: m: line 3 is too long\n",
         rc=1, tree=TREE, setup=write_manifest("m", GOOD.split("\n")[0] + "\n" + GOOD.split("\n")[1] + "\n" +
                                                "%s  %s\n" % (H_HELLO, "y" * ((1 << 20) - 65)))),
    case("a manifest line of 1 MiB is read", ["verify", "{t}", "-m", "m"],
         "MISSING %s\n" % ("y" * ((1 << 20) - 66)) + summary(2, 0, 1), rc=1, tree=TREE, native_only=True,
         setup=write_manifest("m", GOOD + "%s  %s\n" % (H_HELLO, "y" * ((1 << 20) - 66)))),
    case("a manifest of one line without end, past 1 MiB", ["verify", "{t}", "-m", "m"],
         stderr="treeseal: m: line 1 is too long\n", rc=1, tree=TREE, setup=write_manifest("m", "#" * (3 << 20))),
]

# Memory the process may take is bounded whatever the manifest, and threads may be
# refused; under a sanitizer the shadow memory makes any bound meaningless, and its
# leak checker needs a thread of its own at the end.
if not SANITIZED:
    CASES += [
        case("create: threads the system will not start mean fewer", ["create", "{t}", "-o", "m"],
             "wrote m (43 files)\n", tree=wide_flat(43), prefix=NO_THREADS,
             as_nobody=True, native_only=True,
             env={"TREESEAL_THREADS": "8"},
             check=manifest_is("m", "# treeseal v1 root=t", [(sha_of(i), "f%02d" % i) for i in range(43)])),
        case("verify: threads the system will not start mean fewer", ["verify", "{t}", "-m", "m"], summary(43, 0, 0),
             tree=wide_flat(43), prefix=NO_THREADS,
             as_nobody=True, native_only=True,
             env={"TREESEAL_THREADS": "8"},
             setup=write_manifest("m", entries_text(*[(sha_of(i), "f%02d" % i) for i in range(43)]))),
        case("verify -m /dev/zero: a clear message, little memory", ["verify", "{t}", "-m", "/dev/zero"],
             stderr="treeseal: /dev/zero: line 1 is too long\n", rc=1, tree=TREE, native_only=True,
             prefix=[sys.executable, PEAK_RSS, str(64 << 10)]),
        case("verify of a 64 MiB line: a clear message, little memory", ["verify", "{t}", "-m", "m"],
             stderr="treeseal: m: line 1 is too long\n", rc=1, tree=TREE, native_only=True,
             setup=sparse_line("m", 64 << 20), prefix=[sys.executable, PEAK_RSS, str(64 << 10)]),
        case("no memory is a message and status 1, never an abort", ["verify", "{t}", "-m", "m"],
             stderr="treeseal: out of memory\n", rc=1, tree=TREE, native_only=True,
             setup=big_manifest("m", 400000), prefix=limited("ulimit -v 40000")),
    ]
