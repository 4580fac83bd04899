"""convert with the real tools, in both directions (native build only)."""
import glob
import gzip
import os
import shutil
import subprocess
import time
import zipfile

TREE = {"proj/readme.txt": "hello\n", "proj/sub dir/data.bin": bytes(range(256)) * 40, "proj/empty": "",
        "proj/nested/deeper/x": "x\n"}

from file_io import read_bytes, read_text, write_bytes  # noqa: E402



def kvarn(*args):
    return subprocess.run([os.environ["KVARN_TEST_BIN"], *args], capture_output=True, text=True)


def tmp_dirs():
    return set(glob.glob("/tmp/kvarn-convert-*"))


class Leftovers:
    """Fails a case whose temporary folder outlives it (others' runs come and go quickly)."""

    def __init__(self):
        self.before = set()

    def setup(self, make):
        def run(root):
            self.before = tmp_dirs()
            make(root)
        return run

    def check(self, then=None):
        def run(root):
            new = tmp_dirs() - self.before
            if new:
                time.sleep(3)
                new &= tmp_dirs()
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



def interrupting_tar(root):
    # Interrupts the wrapper the way Ctrl-C would while tar runs.
    os.makedirs(os.path.join(root, "fakebin"))
    with open(os.path.join(root, "fakebin", "tar"), "w") as f:
        f.write("#!/bin/sh\nkill -INT $PPID\nsleep 0.3\nexit 1\n")
    os.chmod(os.path.join(root, "fakebin", "tar"), 0o755)
    make_tar("-cf", "a.tar")(root)


case(name="an interrupt still removes the temporary folder", setup=interrupting_tar,
     env={"PATH": "fakebin:/usr/bin:/bin"}, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"], rc=-2)

CASES = cases
