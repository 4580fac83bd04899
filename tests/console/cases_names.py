"""Names in every script and paths of every length, the same on both builds."""
import os
import sys
import tempfile

from cases_manifest import BYTES, H_BYTES, H_HELLO, HELLO, case, entries_text, manifest_is, write_manifest
from texts import SELFTEST_OK, sha, summary

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "archive")]
import cli_runner  # noqa: E402
from kvarn_bytes import COLUMNS, HEADER, entry, row, totals  # noqa: E402

NAMES = ["café.txt", "日本語.txt", "😀 smile.txt", "Ωmega-Жук-中文-🎉.bin", "Ünïcödé/ñandú/straße.txt"]
TREE = {n: n for n in NAMES}
ENTRIES = [(sha(n), n) for n in NAMES]

# As long as a name may be: 255 bytes on Linux file systems, 255 UTF-16 units on NTFS.
LONG_NAMES = ["n" * 251 + ".txt", "語" * 85, "😀" * 63]


def long_path(total, part):
    """A relative path of exactly `total` characters, folders built from `part`; no
    name longer than 100 characters (at most 255 bytes of UTF-8 for these parts),
    wherever the case's folder is."""
    parts, used = [], 0
    while total - used > 100:
        d = (part * 100)[:100]
        parts.append(d)
        used += len(d) + 1
    parts.append(("f-" + part * 120)[:total - used])
    return "/".join(parts)


P300 = long_path(300, "ü中")
P1000 = long_path(1000, "abc😀")
assert len(P300) == 300 and len(P1000) == 1000
DEEP = {P300: HELLO, P1000: BYTES}

ARCHIVE_PATH = "café/日本語/" + "x" * 30 + "😀.txt"
ARCHIVE = HEADER + entry(ARCHIVE_PATH, original=10, stored=4, blob=4)

TEMP_UNICODE = "tmp-日本 ü 😀"
# Windows keeps a temp folder below MAX_PATH; this one ends just below it, so the
# self-test's tree in it goes past. The cases' folders are mkdtemp("ts-cli-") ones.
TEMP_LONG = long_path(248 - len("Z:" + tempfile.gettempdir() + "/ts-cli-xxxxxxxx/"), "ä語")


def wine_prefix_of(binary):
    """The prefix tests/wine-run.sh picks for a program of the build: TS_WINEPREFIX, else the build's own."""
    if os.environ.get("TS_WINEPREFIX"):
        return os.environ["TS_WINEPREFIX"]
    d = os.path.dirname(binary)
    while d != "/" and not os.path.exists(os.path.join(d, "CMakeCache.txt")):
        d = os.path.dirname(d)
    return os.path.join(d, "wineprefix")


def selftest_with_temp(folder):
    """--selftest started by the Windows command shell with TMP and TEMP set to folder in the
    case's own; Wine takes them from its registry otherwise, whatever the Unix environment says.
    No quotes: Wine would hand them to the shell escaped."""
    def argv(binary):
        exe = "Z:" + binary.replace("/", "\\")
        temp = "%CD%\\" + folder.replace("/", "\\")
        shell = os.path.join(wine_prefix_of(binary), "drive_c", "windows", "system32", "cmd.exe")
        return [shell, "/c", f"set TMP={temp}&& set TEMP={temp}&& {exe} --selftest"]
    return argv


def left_empty(folder):
    def check(root):
        left = os.listdir(os.path.join(root, folder))
        return "left in the temp folder: %s" % left if left else None
    return check


def make_tree(tree):
    return lambda root: cli_runner.make_tree(root, tree)


CASES = [
    case("create lists names in every script", ["create", "{t}"], "wrote t/MANIFEST.sha256 (5 files)\n", tree=TREE,
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", ENTRIES)),
    case("create in a folder with a Unicode name, -o with one", ["create", "日本/données", "-o", "ß/man ✓.txt"],
         "wrote ß/man ✓.txt (1 files)\n", tree={}, setup=make_tree({"日本/données/ä.txt": HELLO, "ß": None}),
         check=manifest_is("ß/man ✓.txt", "# treeseal v1 root=日本/données", [(H_HELLO, "ä.txt")])),
    case("create takes names as long as the file system allows", ["create", "{t}"],
         "wrote t/MANIFEST.sha256 (3 files)\n", tree={n: n for n in LONG_NAMES},
         check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(sha(n), n) for n in LONG_NAMES])),
    case("create walks paths of 300 and 1000 characters", ["create", "{t}"], "wrote t/MANIFEST.sha256 (2 files)\n",
         tree=DEEP, check=manifest_is("t/MANIFEST.sha256", "# treeseal v1 root=t", [(H_HELLO, P300), (H_BYTES, P1000)])),
    case("verify names in every script clean", ["verify", "{t}"], summary(5, 0, 0), tree=TREE,
         setup=write_manifest("t/MANIFEST.sha256", entries_text(*ENTRIES))),
    case("verify: CHANGED, MISSING and EXTRA name their Unicode files",
         ["verify", "{t}"], "CHANGED 日本語.txt\nMISSING 😀 smile.txt\nEXTRA Ünïcödé/ñandú/новый.txt\n" + summary(3, 1, 1),
         rc=1, tree={**{n: n for n in NAMES if n != "😀 smile.txt"}, "日本語.txt": "changed",
                     "Ünïcödé/ñandú/новый.txt": "new"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text(*ENTRIES))),
    case("verify long names and paths clean", ["verify", "{t}"], summary(5, 0, 0),
         tree={**DEEP, **{n: n for n in LONG_NAMES}},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, P300), (H_BYTES, P1000),
                                                                *[(sha(n), n) for n in LONG_NAMES]))),
    case("verify: a changed file and an extra one deep down", ["verify", "{t}"],
         "CHANGED %s\nEXTRA %s\n" % (P1000, P300 + "x") + summary(1, 1, 0), rc=1,
         tree={P300: HELLO, P300 + "x": "new", P1000: "changed"},
         setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, P300), (H_BYTES, P1000)))),
    case("verify: a missing file deep down", ["verify", "{t}"], "MISSING %s\n" % P1000 + summary(1, 0, 1), rc=1,
         tree={P300: HELLO}, setup=write_manifest("t/MANIFEST.sha256", entries_text((H_HELLO, P300), (H_BYTES, P1000)))),
    # The self-test's scratch tree below a temp folder with such a name, and below a long one.
    case("selftest in a Unicode temp folder", ["--selftest"], SELFTEST_OK, tree={}, windows_only=True,
         setup=make_tree({TEMP_UNICODE: None}), argv=selftest_with_temp(TEMP_UNICODE), check=left_empty(TEMP_UNICODE)),
    case("selftest in a temp folder near MAX_PATH, its tree past it", ["--selftest"], SELFTEST_OK, tree={}, windows_only=True,
         setup=make_tree({TEMP_LONG: None}), argv=selftest_with_temp(TEMP_LONG), check=left_empty(TEMP_LONG)),
    # ... which it really uses: where that folder is missing, no scratch tree can be made.
    case("selftest fails quietly when that temp folder is missing", ["--selftest"], rc=1, tree={},
         windows_only=True, argv=selftest_with_temp(TEMP_LONG)),
    case("ratio of an archive with a Unicode name and path", ["--kvarn", "ratio", "{t}/日本/データ ✓.kvarn"],
         COLUMNS + row(ARCHIVE_PATH, 10, 4, 4) + totals(1, 1, 10, 4, 4, len(ARCHIVE)),
         tree={"日本/データ ✓.kvarn": ARCHIVE}),
    case("ratio: a missing Unicode archive is named", ["--kvarn", "ratio", "日本/なし.kvarn"],
         stderr="日本/なし.kvarn: No such file or directory\n", rc=2),
]
