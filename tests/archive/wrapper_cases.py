"""Dispatch, argument checks and finding the archiver (fake archivers record their arguments)."""
import os
import stat

from case_checks import all_of
from kvarn_bytes import COLUMNS, END, HEADER, totals

USAGE = ("usage: --kvarn create <src> <archive.kvarn> [level 0-9] [ecc 0-7]\n"
         "       --kvarn list <archive.kvarn>\n"
         "       --kvarn extract <archive.kvarn> <destdir>\n"
         "       --kvarn test <archive.kvarn>\n"
         "       --kvarn ratio <archive.kvarn>\n"
         "       --kvarn convert <in> <out>   (.tar/.tar.gz/.tgz/.zip/.gz <-> .kvarn)\n"
         "       --kvarn repair <archive.kvarn>\n")
NO_BINARY = ("kvarn-wrap: no kvarn binary found (set KVARN_BIN, put kvarn-bin\n"
             "  beside the app, or install kvarn on PATH).\n"
             "  Source: the kvarn/ folder of the treeseal source tree\n"
             "  Release: built and installed with treeseal (target kvarn)\n"
             "  Runtime needs liblz.so.1 (Debian/Ubuntu: liblz1 package).\n")
NO_BINARY_WINDOWS = ("kvarn-wrap: no kvarn here: the archive commands need the Linux build of treeseal\n"
                     "  for now (kvarn is not part of the Windows build yet; --kvarn ratio reads an\n"
                     "  archive without it).\n")
LEVEL = "kvarn-wrap: level must be 0-9, ecc 0-7\n"

# Records its arguments in args.txt (beside the case's cwd); after -c writes an
# archive of only headers unless FAKE_MAGIC says otherwise; exits with FAKE_RC.
FAKE = """#!/bin/sh
printf '%s\\n' "$@" > args.txt
for a; do last=$a; done
if [ "$1" = -c ]; then cp "${FAKE_MAGIC:-t/good.bin}" "$last"; fi
exit ${FAKE_RC:-0}
"""


def fake_at(rel):
    def setup(root):
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p) or root, exist_ok=True)
        with open(p, "w") as f:
            f.write(FAKE)
        os.chmod(p, 0o755)
        with open(os.path.join(root, "t", "good.bin"), "wb") as f:
            f.write(HEADER + END)
        with open(os.path.join(root, "t", "bad.bin"), "wb") as f:
            f.write(b"KVAR\x04" + bytes(11))
    return setup


def fake_and_decoy(rel, decoy):
    """The recording fake at rel, and at decoy a program that only leaves a mark."""
    def setup(root):
        fake_at(rel)(root)
        p = os.path.join(root, decoy)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write("#!/bin/sh\ntouch decoy-ran\nexit 9\n")
        os.chmod(p, 0o755)
    return setup


def args_are(*want):
    def check(root):
        try:
            with open(os.path.join(root, "args.txt")) as f:
                got = f.read().split("\n")[:-1]
        except OSError:
            return "the fake archiver did not run"
        return None if got == list(want) else f"archiver got {got}, want {list(want)}"
    return check


def not_run(root):
    return "the archiver ran" if os.path.exists(os.path.join(root, "args.txt")) else None


SRC = {"src/a.txt": "a\n"}
CREATED = ("created out.kvarn (96 bytes) from t/src (level 6, ecc 4)\n" + COLUMNS + totals(0, 0, 0, 0, 0, 96))
FAKE_ENV = {"KVARN_BIN": "./fake"}

CASES = [
    dict(name="no sub-command", args=["--kvarn"], stderr=USAGE, rc=2),
    dict(name="unknown sub-command", args=["--kvarn", "pack", "x"], stderr=USAGE, rc=2),
] + [
    dict(name=f"wrong count {' '.join(a)}", args=["--kvarn"] + a, stderr=USAGE, rc=2)
    for a in (["ratio"], ["ratio", "a", "b"], ["list"], ["list", "a", "b"], ["test"], ["extract", "a"],
              ["extract", "a", "b", "c"], ["convert", "a"], ["convert", "a", "b", "c"], ["create", "a"],
              ["create", "a", "b", "1", "2", "3"], ["repair"], ["repair", "a", "b"])
] + [
    dict(name=f"create level {lv!r} ecc {ecc!r}", args=["--kvarn", "create", "missing", "o.kvarn", lv, ecc],
         stderr=LEVEL, rc=2)
    for lv, ecc in (("10", "4"), ("a", "4"), ("6", "8"), ("", "4"), ("6", "-1"), ("06", "4"))
] + [
    dict(name="create level checked before source", args=["--kvarn", "create", "missing", "o.kvarn", "x"],
         stderr=LEVEL, rc=2),
    dict(name="create missing source", args=["--kvarn", "create", "missing", "o.kvarn"],
         stderr="kvarn-wrap: create source missing does not exist\n", rc=2),
    dict(name="convert input not a file", tree={"d": None}, args=["--kvarn", "convert", "{t}/d", "o.kvarn"],
         stderr="kvarn-wrap: convert input t/d is not a file\n", rc=2),
    dict(name="convert two archive sides", tree={"a.kvarn": "x"}, args=["--kvarn", "convert", "{t}/a.kvarn", "b.KVARN"],
         stderr="kvarn-wrap: convert needs exactly one .kvarn side (got t/a.kvarn -> b.KVARN)\n", rc=2),
    dict(name="convert no archive side", tree={"a.tar": "x"}, args=["--kvarn", "convert", "{t}/a.tar", "b.zip"],
         stderr="kvarn-wrap: convert needs exactly one .kvarn side (got t/a.tar -> b.zip)\n", rc=2),
    dict(name="convert output without a name", tree={"a.tar": "x"}, args=["--kvarn", "convert", "{t}/a.tar", "d/..kvarn"],
         stderr="kvarn-wrap: convert output d/..kvarn needs a name before .kvarn\n", rc=2),
    dict(name="convert output of another kind", tree={"a.kvarn": "x"}, args=["--kvarn", "convert", "{t}/a.kvarn", "b.rar"],
         stderr="kvarn-wrap: unsupported convert output b.rar (.kvarn -> .tar/.tar.gz/.tgz/.zip/.gz)\n", rc=2),

    # Finding the archiver.
    dict(name="no archiver anywhere", alone=True, native_only=True, tree={"a.kvarn": "x"},
         env={"KVARN_BIN": None, "PATH": "/nonexistent"}, args=["--kvarn", "list", "{t}/a.kvarn"], stderr=NO_BINARY, rc=2),
    dict(name="a kvarn in the working directory is not run", alone=True, native_only=True, tree={"a.kvarn": "x"},
         setup=fake_at("kvarn"), env={"KVARN_BIN": None, "PATH": "/nonexistent"},
         args=["--kvarn", "test", "{t}/a.kvarn"], stderr=NO_BINARY, rc=2, check=not_run),
    dict(name="kvarn-bin in the working directory is not run", alone=True, native_only=True, tree={"a.kvarn": "x"},
         setup=fake_at("kvarn-bin"), env={"KVARN_BIN": None, "PATH": "/nonexistent"},
         args=["--kvarn", "list", "{t}/a.kvarn"], stderr=NO_BINARY, rc=2, check=not_run),
    dict(name="KVARN_BIN is used", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree={"a.kvarn": "x"},
         args=["--kvarn", "list", "{t}/a.kvarn"], check=args_are("-l", "t/a.kvarn")),
    dict(name="a bare KVARN_BIN runs the file checked in the working directory", native_only=True,
         setup=fake_and_decoy("mykv", "p/mykv"), env={"KVARN_BIN": "mykv", "PATH": "p:/usr/bin:/bin"},
         tree={"a.kvarn": "x"}, args=["--kvarn", "list", "{t}/a.kvarn"],
         check=all_of(args_are("-l", "t/a.kvarn"),
                      lambda root: "the one on PATH ran" if os.path.exists(os.path.join(root, "decoy-ran")) else None)),
    dict(name="missing KVARN_BIN, PATH with an empty element", alone=True, native_only=True, setup=fake_at("p2/kvarn"),
         env={"KVARN_BIN": "./missing", "PATH": "p1::p2"}, tree={"a.kvarn": "x"},
         args=["--kvarn", "list", "{t}/a.kvarn"], check=args_are("-l", "t/a.kvarn")),
    dict(name="a directory named kvarn on PATH is passed over", alone=True, native_only=True, setup=fake_at("p2/kvarn"),
         tree={"a.kvarn": "x", "../p1/kvarn": None}, env={"KVARN_BIN": "p1", "PATH": "p1:p2"},
         args=["--kvarn", "list", "{t}/a.kvarn"], check=args_are("-l", "t/a.kvarn")),
    dict(name="kvarn-bin beside the executable comes first", alone=True, native_only=True, tree={"a.kvarn": "x"},
         beside={"kvarn-bin": FAKE, "kvarn": "#!/bin/sh\nexit 9\n"}, env={"KVARN_BIN": None, "PATH": "/nonexistent"},
         args=["--kvarn", "list", "{t}/a.kvarn"], check=args_are("-l", "t/a.kvarn")),
    dict(name="kvarn beside the executable", alone=True, native_only=True, tree={"a.kvarn": "x"},
         beside={"kvarn": FAKE}, env={"KVARN_BIN": None, "PATH": "/nonexistent"},
         args=["--kvarn", "list", "{t}/a.kvarn"], check=args_are("-l", "t/a.kvarn")),

    # What the sub-commands run.
    dict(name="create defaults", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree=SRC,
         args=["--kvarn", "create", "{t}/src", "out.kvarn"], stdout=CREATED,
         check=args_are("-c", "-6", "-e", "4", "-y", "t/src", "out.kvarn")),
    dict(name="create level and ecc passed as typed", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree=SRC,
         args=["--kvarn", "create", "{t}/src", "out.kvarn", "0", "7"],
         stdout=lambda s: s.startswith("created out.kvarn (96 bytes) from t/src (level 0, ecc 7)\n"),
         check=args_are("-c", "-0", "-e", "7", "-y", "t/src", "out.kvarn")),
    dict(name="create of a file", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree=SRC,
         args=["--kvarn", "create", "{t}/src/a.txt", "out.kvarn", "9"],
         stdout=lambda s: "from t/src/a.txt (level 9, ecc 4)" in s),
    dict(name="create without magic afterwards", native_only=True, setup=fake_at("fake"),
         env=dict(FAKE_ENV, FAKE_MAGIC="t/bad.bin"), tree=SRC, args=["--kvarn", "create", "{t}/src", "out.kvarn"],
         stderr="kvarn-wrap: out.kvarn lacks KVAR v5 or v6 magic after create\n", rc=3),
    dict(name="create hands on the archiver's failure", native_only=True, setup=fake_at("fake"),
         env=dict(FAKE_ENV, FAKE_RC="7"), tree=SRC, args=["--kvarn", "create", "{t}/src", "out.kvarn"], rc=7),
    dict(name="test OK", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree={"a.kvarn": "x"},
         args=["--kvarn", "test", "{t}/a.kvarn"], stdout="test OK: t/a.kvarn\n", check=args_are("-t", "t/a.kvarn")),
    dict(name="test failure", native_only=True, setup=fake_at("fake"), env=dict(FAKE_ENV, FAKE_RC="1"),
         tree={"a.kvarn": "x"}, args=["--kvarn", "test", "{t}/a.kvarn"], rc=1),
    dict(name="extract makes the folder", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree={"a.kvarn": "x"},
         args=["--kvarn", "extract", "{t}/a.kvarn", "dest"], stdout="extracted t/a.kvarn -> dest\n",
         check=all_of(args_are("-d", "-y", "t/a.kvarn", "dest"),
                      lambda root: None if os.path.isdir(os.path.join(root, "dest")) else "dest not made")),
    dict(name="repair runs -r", native_only=True, setup=fake_at("fake"), env=FAKE_ENV, tree={"a.kvarn": "x"},
         args=["--kvarn", "repair", "{t}/a.kvarn"], check=args_are("-r", "t/a.kvarn")),
    dict(name="repair hands on the archiver's status", native_only=True, setup=fake_at("fake"),
         env=dict(FAKE_ENV, FAKE_RC="1"), tree={"a.kvarn": "x"}, args=["--kvarn", "repair", "{t}/a.kvarn"], rc=1),
    dict(name="extract failure", native_only=True, setup=fake_at("fake"), env=dict(FAKE_ENV, FAKE_RC="3"),
         tree={"a.kvarn": "x"}, args=["--kvarn", "extract", "{t}/a.kvarn", "dest"], rc=3),
    dict(name="common options are taken first", native_only=True, setup=fake_at("fake"), env=FAKE_ENV,
         tree={"a.kvarn": "x"}, args=["--kvarn", "list", "{t}/a.kvarn", "--quiet"], check=args_are("-l", "t/a.kvarn")),
    dict(name="no child processes on Windows", windows_only=True, tree={"a.kvarn": "x", "fake": "x"},
         env={"KVARN_BIN": "t/fake"}, args=["--kvarn", "list", "{t}/a.kvarn"],
         stderr="fork: Function not implemented\n", rc=2),
    dict(name="convert on Windows stops at the first child", windows_only=True, tree={"a.tar": "x", "fake": "x"},
         env={"KVARN_BIN": "t/fake"}, args=["--kvarn", "convert", "{t}/a.tar", "b.kvarn"],
         stderr="fork: Function not implemented\n", rc=2,
         check=lambda root: "b.kvarn written" if os.path.exists(os.path.join(root, "b.kvarn")) else None),
    dict(name="no archiver on Windows", windows_only=True, tree={"a.kvarn": "x"}, env={"KVARN_BIN": None},
         args=["--kvarn", "extract", "{t}/a.kvarn", "d"], stderr=NO_BINARY_WINDOWS, rc=2),
    dict(name="create on Windows says where the archiver is", windows_only=True, tree={"d/f": "x"},
         env={"KVARN_BIN": None}, args=["--kvarn", "create", "{t}/d", "a.kvarn"], stderr=NO_BINARY_WINDOWS, rc=2,
         check=lambda root: "a.kvarn written" if os.path.exists(os.path.join(root, "a.kvarn")) else None),
]
