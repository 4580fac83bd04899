"""convert with the real tools, in both directions (native build only)."""
import glob
import gzip
import os
import shutil
import subprocess
import zipfile

TREE = {"proj/readme.txt": "hello\n", "proj/sub dir/data.bin": bytes(range(256)) * 40, "proj/empty": "",
        "proj/nested/deeper/x": "x\n"}

from case_checks import all_of  # noqa: E402
from file_io import read_bytes, read_text, write_bytes  # noqa: E402


def kvarn(*args):
    return subprocess.run([os.environ["KVARN_TEST_BIN"], *args], capture_output=True, text=True)


def tmp_dirs():
    # The runner gave this run a TMPDIR of its own, where the wrapper makes its folders.
    return set(glob.glob(os.path.join(os.environ.get("TMPDIR", "/tmp"), "kvarn-convert-*")))


class Leftovers:
    """Fails a case whose temporary folder outlives it."""

    def __init__(self):
        self.before = set()

    def setup(self, make):
        def run(root):
            self.before = tmp_dirs()
            make(root)
        return run

    def check(self, then=None):
        def run(root):
            # The wrapper has ended: its folders are gone or left for good.
            new = tmp_dirs() - self.before
            if new:
                return f"temporary folders left: {sorted(new)}"
            return then(root) if then else None
        return run


def same_as_tree(folder, prefix="proj"):
    def check(root):
        base = os.path.join(root, folder)
        for rel, content in TREE.items():
            p = os.path.join(base, prefix + rel[4:]) if prefix != "proj" else os.path.join(base, rel)
            want = content.encode() if isinstance(content, str) else content
            try:
                got = read_bytes(p)
            except OSError as e:
                return f"{p}: {e}"
            if got != want:
                return f"{p}: bytes differ"
        return None
    return check


def extract_kvarn(name, then):
    def check(root):
        r = kvarn("-d", "-y", os.path.join(root, name), os.path.join(root, "x"))
        if r.returncode:
            return "kvarn -d failed: " + r.stderr
        return then(root)
    return check


def in_t(root, *p):
    return os.path.join(root, "t", *p)


def tool(root, *args):
    r = subprocess.run(args, cwd=os.path.join(root, "t"), capture_output=True)
    assert r.returncode == 0, r.stderr


def make_tar(flags, name):
    return lambda root: tool(root, "tar", flags, name, "proj")


def make_zip(root):
    tool(root, "zip", "-q", "-r", "DATA.ZIP", "proj")


def make_gz(root):
    with open(os.path.join(root, "t", "notes.txt"), "w") as f:
        f.write("the notes\n")
    tool(root, "gzip", "notes.txt")


def make_kvarn(root):
    r = kvarn("-c", "-6", "-e", "2", "-y", in_t(root, "proj"), in_t(root, "p.kvarn"))
    assert r.returncode == 0, r.stderr


def make_single_kvarn(root):
    r = kvarn("-c", "-6", "-y", in_t(root, "proj", "readme.txt"), in_t(root, "one.kvarn"))
    assert r.returncode == 0, r.stderr


def unpack_with(tool_args, then):
    def check(root):
        os.makedirs(os.path.join(root, "x"), exist_ok=True)
        r = subprocess.run(tool_args, cwd=os.path.join(root, "x"), capture_output=True)
        if r.returncode:
            return f"{tool_args[0]} failed: {r.stderr.decode()}"
        return then(root)
    return check


def converted(inp, out):
    return lambda s: s.startswith(f"converted {inp} -> {out} (") and s.endswith(" bytes)\n")


cases = []


def case(**kw):
    lo = Leftovers()
    kw["setup"] = lo.setup(kw.get("setup", lambda root: None))
    kw["check"] = lo.check(kw.get("check"))
    kw.setdefault("tree", TREE)
    kw["native_only"] = True
    cases.append(kw)


case(name="tar.gz to kvarn", setup=make_tar("-czf", "a.tar.gz"), args=["--kvarn", "convert", "{t}/a.tar.gz", "b.kvarn"],
     stdout=converted("t/a.tar.gz", "b.kvarn"), check=extract_kvarn("b.kvarn", same_as_tree("x/b")))
case(name="tgz to kvarn", setup=make_tar("-czf", "a.tgz"), args=["--kvarn", "convert", "{t}/a.tgz", "b.kvarn"],
     stdout=converted("t/a.tgz", "b.kvarn"), check=extract_kvarn("b.kvarn", same_as_tree("x/b")))
case(name="tar to kvarn", setup=make_tar("-cf", "a.tar"), args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"],
     stdout=converted("t/a.tar", "b.kvarn"), check=extract_kvarn("b.kvarn", same_as_tree("x/b")))
case(name="upper-case zip to upper-case kvarn, top folder is the stem", setup=make_zip,
     args=["--kvarn", "convert", "{t}/DATA.ZIP", "Out.KVARN"], stdout=converted("t/DATA.ZIP", "Out.KVARN"),
     check=extract_kvarn("Out.KVARN", same_as_tree("x/Out")))
case(name="gz to kvarn keeps the name without .gz", setup=make_gz,
     args=["--kvarn", "convert", "{t}/notes.txt.gz", "n.kvarn"], stdout=converted("t/notes.txt.gz", "n.kvarn"),
     check=extract_kvarn("n.kvarn", lambda root: None if read_text(os.path.join(root, "x/n/notes.txt")) == "the notes\n"
                         else "notes.txt differs"))
case(name="an input whose name begins with a dash", setup=lambda root: (make_tar("-cf", "a.tar")(root),
                                                                         shutil.move(in_t(root, "a.tar"),
                                                                                     os.path.join(root, "-a.tar"))),
     args=["--kvarn", "convert", "-a.tar", "b.kvarn"], stdout=converted("-a.tar", "b.kvarn"),
     check=extract_kvarn("b.kvarn", same_as_tree("x/b")))
case(name="kvarn to tar", setup=make_kvarn, args=["--kvarn", "convert", "{t}/p.kvarn", "o.tar"],
     stdout=converted("t/p.kvarn", "o.tar"), check=unpack_with(["tar", "-xf", "../o.tar"], same_as_tree("x")))
case(name="kvarn to tar.gz", setup=make_kvarn, args=["--kvarn", "convert", "{t}/p.kvarn", "o.tar.gz"],
     stdout=converted("t/p.kvarn", "o.tar.gz"), check=unpack_with(["tar", "-xzf", "../o.tar.gz"], same_as_tree("x")))
case(name="kvarn to TGZ", setup=make_kvarn, args=["--kvarn", "convert", "{t}/p.kvarn", "o.TGZ"],
     stdout=converted("t/p.kvarn", "o.TGZ"), check=unpack_with(["tar", "-xzf", "../o.TGZ"], same_as_tree("x")))
case(name="kvarn to zip over an older zip", setup=lambda root: (make_kvarn(root), make_zip(root),
                                                                 shutil.copy(in_t(root, "DATA.ZIP"),
                                                                             os.path.join(root, "o.zip"))),
     tree=dict(TREE, **{"proj/readme.txt": "new\n"}),
     args=["--kvarn", "convert", "{t}/p.kvarn", "o.zip"], stdout=converted("t/p.kvarn", "o.zip"),
     check=lambda root: None if zipfile.ZipFile(os.path.join(root, "o.zip")).read("proj/readme.txt") == b"new\n"
     else "the old zip's entry survived")
case(name="kvarn of one file to gz", setup=make_single_kvarn, args=["--kvarn", "convert", "{t}/one.kvarn", "r.gz"],
     stdout=converted("t/one.kvarn", "r.gz"),
     check=lambda root: None if gzip.decompress(read_bytes(os.path.join(root, "r.gz"))) == b"hello\n" else "gz content differs")
case(name="kvarn of a tree to gz", setup=make_kvarn, args=["--kvarn", "convert", "{t}/p.kvarn", "r.gz"],
     stderr="kvarn-wrap: t/p.kvarn holds more than one file; .gz takes a single file\n", rc=2,
     check=lambda root: "r.gz written" if os.path.exists(os.path.join(root, "r.gz")) else None)
case(name="unsupported input", tree={"x.rar": "rar"}, args=["--kvarn", "convert", "{t}/x.rar", "y.kvarn"],
     stderr="kvarn-wrap: unsupported convert input t/x.rar (.tar/.tar.gz/.tgz/.zip/.gz -> .kvarn)\n", rc=2)
case(name="a failing tool's status is handed on", tree={"bad.tar.gz": "not gzip"},
     args=["--kvarn", "convert", "{t}/bad.tar.gz", "y.kvarn"], stderr=lambda s: "gzip" in s or "tar" in s, rc=2,
     check=lambda root: "y.kvarn written" if os.path.exists(os.path.join(root, "y.kvarn")) else None)
case(name="a damaged archive is not converted", tree={"bad.kvarn": b"KVAR\x05" + bytes(11)},
     args=["--kvarn", "convert", "{t}/bad.kvarn", "y.tar"], stderr=lambda s: "truncated" in s, rc=1,
     check=lambda root: "y.tar written" if os.path.exists(os.path.join(root, "y.tar")) else None)


def moved(make, name, to):
    def setup(root):
        make(root)
        shutil.move(in_t(root, name), os.path.join(root, to))
    return setup


# A colon before any slash makes tar look for a remote host.
case(name="a colon in the input is a local file", setup=moved(make_tar("-cf", "a.tar"), "a.tar", "localhost:x.tar"),
     args=["--kvarn", "convert", "localhost:x.tar", "b.kvarn"], stdout=converted("localhost:x.tar", "b.kvarn"),
     check=extract_kvarn("b.kvarn", same_as_tree("x/b")))
case(name="a colon in the tar.gz input is a local file", setup=moved(make_tar("-czf", "a.tgz"), "a.tgz", "evil:x.tgz"),
     args=["--kvarn", "convert", "evil:x.tgz", "b.kvarn"], stdout=converted("evil:x.tgz", "b.kvarn"),
     check=extract_kvarn("b.kvarn", same_as_tree("x/b")))
case(name="a colon in the tar output is a local file", setup=make_kvarn,
     args=["--kvarn", "convert", "{t}/p.kvarn", "localhost:o.tar"], stdout=converted("t/p.kvarn", "localhost:o.tar"),
     check=unpack_with(["tar", "--force-local", "-xf", "../localhost:o.tar"], same_as_tree("x")))


def zips_beside(name):
    """The tree zipped as name, and a.zip and b.zip beside it that a pattern would match."""
    def setup(root):
        make_zip(root)
        shutil.move(in_t(root, "DATA.ZIP"), os.path.join(root, name))
        for other in ("a", "b", "x1", "x12.zip"):
            with zipfile.ZipFile(os.path.join(root, other if other.endswith(".zip") else other + ".zip"), "w") as z:
                z.writestr("other/" + other, "not this one\n")
    return setup


def only_the_tree(root):
    if os.path.exists(os.path.join(root, "x/o/other")):
        return "a zip matched as a pattern was converted"
    return same_as_tree("x/o")(root)


for zname in ("[ab].zip", "x?.zip", "x*.zip", "x[1].zip", "-[ab].zip"):
    case(name=f"unzip takes {zname} literally", setup=zips_beside(zname), args=["--kvarn", "convert", zname, "o.kvarn"],
         stdout=converted(zname, "o.kvarn"), check=extract_kvarn("o.kvarn", only_the_tree))

# The top folder is named after the output; no stem may meet the staging folder.
for stem in ("stage", "out", "packed"):
    case(name=f"output named {stem}.kvarn", setup=make_tar("-cf", "a.tar"), args=["--kvarn", "convert", "{t}/a.tar",
                                                                                  f"{stem}.kvarn"],
         stdout=converted("t/a.tar", f"{stem}.kvarn"), check=extract_kvarn(f"{stem}.kvarn", same_as_tree("x/" + stem)))


def tar_with_others(root):
    """A tar holding a FIFO (and, for root, a device) beside regular files."""
    import tarfile
    with tarfile.open(in_t(root, "s.tar"), "w") as tf:
        tf.add(in_t(root, "proj"), arcname="proj")
        for name, kind in (("proj/fifo", tarfile.FIFOTYPE), ("proj/nested/null", tarfile.CHRTYPE)):
            if kind == tarfile.CHRTYPE and os.geteuid() != 0:
                continue
            info = tarfile.TarInfo(name)
            info.type, info.devmajor, info.devminor = kind, 1, 3
            tf.addfile(info)


def others_left_out(root):
    for rel in ("x/s/proj/fifo", "x/s/proj/nested/null"):
        if os.path.lexists(os.path.join(root, rel)):
            return rel + " was archived"
    return same_as_tree("x/s")(root)


LEFT_OUT = ("kvarn-wrap: left out proj/fifo of t/s.tar (not a file, directory or link)\n"
            + ("kvarn-wrap: left out proj/nested/null of t/s.tar (not a file, directory or link)\n"
               if os.geteuid() == 0 else ""))
case(name="a FIFO or device in a tar is named, the rest converted", setup=tar_with_others,
     args=["--kvarn", "convert", "{t}/s.tar", "s.kvarn"], stdout=converted("t/s.tar", "s.kvarn"), stderr=LEFT_OUT,
     check=extract_kvarn("s.kvarn", others_left_out))


def interrupting_tar(root):
    # Interrupts the wrapper the way Ctrl-C would while tar runs.
    os.makedirs(os.path.join(root, "fakebin"))
    with open(os.path.join(root, "fakebin", "tar"), "w") as f:
        f.write("#!/bin/sh\nkill -INT $PPID\nsleep 0.3\nexit 1\n")
    os.chmod(os.path.join(root, "fakebin", "tar"), 0o755)
    make_tar("-cf", "a.tar")(root)


case(name="an interrupt still removes the temporary folder", setup=interrupting_tar,
     env={"PATH": "fakebin:/usr/bin:/bin"}, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-2)


# Signals: each fake sends the signal to the wrapper itself while it runs, then
# waits long enough that a signal held back instead of passed on shows as
# not-stopped (the wrapper's case would also time out).
WAIT_LONG = "n=0\nwhile [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\ntouch not-stopped\n"


def fake_tool(root, where, text):
    p = os.path.join(root, where)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(p, 0o755)


def signalled(tar_text=None, kv_text="touch kv-ran\n", old_out=None):
    def setup(root):
        make_tar("-cf", "a.tar")(root)
        if tar_text:
            fake_tool(root, "fakebin/tar", tar_text)
        fake_tool(root, "fakekv", kv_text)
        if old_out is not None:
            write_bytes(os.path.join(root, "b.kvarn"), old_out)
    return setup


def absent(*names):
    return lambda root: next((f"{n} exists" for n in names if os.path.exists(os.path.join(root, n))), None)


def present(name):
    return lambda root: None if os.path.exists(os.path.join(root, name)) else f"{name} missing"


SIGNAL_ENV = {"PATH": "fakebin:/usr/bin:/bin", "KVARN_BIN": "./fakekv"}
case(name="SIGTERM reaches the running tar and ends convert",
     setup=signalled(tar_text="trap 'touch got-term; exit 143' TERM\nkill -TERM $PPID\n" + WAIT_LONG),
     env=SIGNAL_ENV, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-15,
     check=all_of(present("got-term"), absent("not-stopped", "kv-ran", "b.kvarn")))
case(name="after SIGTERM no later step starts, even when the child finished",
     setup=signalled(tar_text="trap 'touch got-term' TERM\nkill -TERM $PPID\nsleep 0.3\nexit 0\n"),
     env=SIGNAL_ENV, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-15, check=absent("kv-ran", "b.kvarn"))
HALF = 'for a; do last=$a; done\nprintf half > "$last"\ntrap \'exit 143\' TERM\nkill -TERM $PPID\n' + WAIT_LONG
case(name="SIGTERM removes a half-written output", setup=signalled(kv_text=HALF), env=SIGNAL_ENV,
     args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-15, check=absent("b.kvarn", "not-stopped"))
case(name="SIGINT keeps an older output the archiver never touched",
     setup=signalled(kv_text="trap 'exit 130' INT\nkill -INT $PPID\n" + WAIT_LONG, old_out=b"old"), env=SIGNAL_ENV,
     args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-2,
     check=lambda root: None if read_bytes(os.path.join(root, "b.kvarn")) == b"old" else "the older output changed")


def no_core():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT and SIGSEGV would dump one


# SIGHUP (a closed terminal) and SIGQUIT end convert as SIGTERM does.
for sig, num in (("HUP", 1), ("QUIT", 3)):
    case(name=f"SIG{sig} reaches the running tar and ends convert",
         setup=signalled(tar_text=f"trap 'touch got-it; exit 1' {sig}\nkill -{sig} $PPID\n" + WAIT_LONG),
         env=SIGNAL_ENV, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-num, preexec=no_core,
         check=all_of(present("got-it"), absent("not-stopped", "kv-ran", "b.kvarn")))
    case(name=f"SIG{sig} removes a half-written output", preexec=no_core,
         setup=signalled(kv_text=HALF.replace("TERM", sig)), env=SIGNAL_ENV,
         args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-num, check=absent("b.kvarn", "not-stopped"))


# A tool that dies or fails is named, and nothing is left behind.
case(name="a tar that dies by a signal is named", setup=signalled(tar_text="kill -SEGV $$\n"), env=SIGNAL_ENV,
     preexec=no_core, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"],
     stderr="kvarn-wrap: tar died by signal 11\n", rc=139, check=absent("kv-ran", "b.kvarn"))
case(name="a failing tar is named", setup=signalled(tar_text="echo 'tar: broken' >&2\nexit 2\n"), env=SIGNAL_ENV,
     args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"],
     stderr="tar: broken\nkvarn-wrap: tar failed (status 2): nothing converted\n", rc=2,
     check=absent("kv-ran", "b.kvarn"))


def zip_with_absolute_member(root):
    with zipfile.ZipFile(in_t(root, "abs.zip"), "w") as z:
        z.writestr("proj/readme.txt", "hello\n")
        z.writestr("/abs/evil", "outside\n")


case(name="unzip warning of an absolute member: nothing converted, and said so", setup=zip_with_absolute_member,
     args=["--kvarn", "convert", "{t}/abs.zip", "o.kvarn"], rc=1,
     stderr=lambda s: s.endswith("kvarn-wrap: unzip failed (status 1): nothing converted\n"),
     check=absent("o.kvarn"))

CASES = cases
