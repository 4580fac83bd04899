"""The ratio report read from hand-made archives (native and Windows)."""
from kvarn_bytes import COLUMNS, END, HEADER, entry, file_header, row, totals

MIXED = (HEADER + entry("dir", flags=2) + entry("dir/a.txt", original=1000, stored=300, blob=280, flags=4)
         + entry("dir/empty", original=0, stored=0, blob=0, level=9) + entry("dir/link", original=5, stored=9, blob=9,
                                                                            flags=2, level=0))
MIXED_ROWS = (row("dir", 0, 0, 0, flags=2) + row("dir/a.txt", 1000, 280, 300, flags=4)
              + row("dir/empty", 0, 0, 0, level=9) + row("dir/link", 5, 9, 9, level=0, flags=2))

CUT = HEADER + entry("big", original=5000, stored=4000, blob=4000, data=bytes(10))
LONG = "deep/" * 12 + "name.bin"
PARITY = HEADER + entry("p", original=2000, stored=1100, blob=1000, flags=4)
# A stored size that reads as a negative offset used to seek back onto the
# same entry and list it forever.
BACKWARDS = HEADER + entry("loop", original=1, stored=2**64 - 84, blob=1, data=b"")
HUGE = 2**63 + 5
# Totals past 2^63 are still sizes; stored below blob (damage) shows a negative overhead.
PAST = HEADER + entry("big", original=2**63 - 2, stored=4, blob=4) + entry("more", original=7, stored=3, blob=2)
BELOW = HEADER + entry("n", original=10, stored=3, blob=5)
FAR = HEADER + entry("far", original=3_000_000_000, stored=3_000_000_000, blob=2_900_000_000, data=b"xyz")

# Names are escaped as kvarn -l escapes them: no row split, no escape sequence reaching the terminal.
ESCAPES = [("x\nforged row", "x\\nforged row"), ("esc\033[2J", "esc\\033[2J"), ("tab\there", "tab\\there"),
           ("back\\slash", "back\\\\slash"), ("del\x7f", "del\\177"), ("plain name", "plain name")]
NAMES = HEADER + b"".join(entry(raw, original=1, stored=1, blob=1) for raw, _ in ESCAPES)

# Version 6: a run entry is a row that counts as the entries and files it holds.
RUNS = (file_header(version=6) + entry("dir", original=5000, stored=900, blob=800, flags=6, kind=3, held=12, files=9)
        + entry("big.bin", original=3000, stored=3100, blob=3000, flags=4)
        + entry("x", original=1, stored=1, blob=1, kind=3, flags=0, held=7, files=7))
# In version 5 the type is not read: 3 there is no run.
NO_RUNS = file_header(version=5) + entry("dir", original=5, stored=5, blob=5, kind=3, held=12, files=9)

CASES = [
    dict(name="run entries of version 6", tree={"a.kvarn": RUNS + END}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row("dir (run of 12 entries)", 5000, 800, 900, flags=4) + row("big.bin", 3000, 3000, 3100, flags=4)
         + row("x (run of 7 entries)", 1, 1, 1) + totals(20, 17, 8001, 3801, 4001, len(RUNS) + 80)),
    dict(name="type 3 in version 5 is an entry", tree={"a.kvarn": NO_RUNS}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row("dir", 5, 5, 5) + totals(1, 1, 5, 5, 5, len(NO_RUNS))),
    dict(name="control bytes in names are escaped", tree={"a.kvarn": NAMES + END}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + "".join(row(shown, 1, 1, 1) for _, shown in ESCAPES)
         + totals(len(ESCAPES), len(ESCAPES), len(ESCAPES), len(ESCAPES), len(ESCAPES), len(NAMES) + 80)),
    dict(name="only the file header", tree={"a.kvarn": HEADER}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + totals(0, 0, 0, 0, 0, 16), rc=0),
    dict(name="entries, files, levels and ecc", tree={"a.kvarn": MIXED + END}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + MIXED_ROWS + totals(4, 2, 1005, 289, 309, len(MIXED) + 80)),
    dict(name="end marker ends the listing; later bytes ignored", tree={"a.kvarn": MIXED + END + b"garbage" * 20},
         args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + MIXED_ROWS + totals(4, 2, 1005, 289, 309, len(MIXED) + 80 + 140)),
    dict(name="one trailing byte is no entry", tree={"a.kvarn": MIXED + b"\x07"}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + MIXED_ROWS + totals(4, 2, 1005, 289, 309, len(MIXED) + 1)),
    dict(name="cut inside data is not truncation", tree={"a.kvarn": CUT}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row("big", 5000, 4000, 4000) + totals(1, 1, 5000, 4000, 4000, len(CUT))),
    dict(name="long path pushes the columns", tree={"a.kvarn": HEADER + entry(LONG, original=10, stored=10, blob=10)},
         args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row(LONG, 10, 10, 10) + totals(1, 1, 10, 10, 10, 16 + 80 + len(LONG) + 10)),
    dict(name="parity overhead line", tree={"a.kvarn": PARITY}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=lambda s: s.endswith("BCH parity overhead: 100 bytes (10.000% of blob)\n")),
    dict(name="sizes past 4 GiB seek with 64-bit offsets", tree={"a.kvarn": FAR}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row("far", 3_000_000_000, 2_900_000_000, 3_000_000_000)
         + totals(1, 1, 3_000_000_000, 2_900_000_000, 3_000_000_000, len(FAR))),
    dict(name="totals past 2^63 print unsigned", tree={"a.kvarn": PAST}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row("big", 2**63 - 2, 4, 4) + row("more", 7, 2, 3)
         + totals(2, 2, 2**63 + 5, 6, 7, len(PAST))),
    dict(name="stored below blob", tree={"a.kvarn": BELOW}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS + row("n", 10, 5, 3) + totals(1, 1, 10, 5, 3, len(BELOW))),
    dict(name="negative-looking stored size does not loop", tree={"a.kvarn": BACKWARDS},
         args=["--kvarn", "ratio", "{t}/a.kvarn"], stdout=COLUMNS, stderr="kvarn-wrap: truncated entry data\n", rc=3),
    dict(name="stored size beyond any offset", tree={"a.kvarn": HEADER + entry("x", original=1, stored=HUGE, blob=1, data=b"")},
         args=["--kvarn", "ratio", "{t}/a.kvarn"], stdout=COLUMNS, stderr="kvarn-wrap: truncated entry data\n", rc=3),
    dict(name="truncated header after rows", tree={"a.kvarn": MIXED + entry("z")[:40]},
         args=["--kvarn", "ratio", "{t}/a.kvarn"], stdout=COLUMNS + MIXED_ROWS,
         stderr="kvarn-wrap: truncated entry header\n", rc=3),
    dict(name="truncated path", tree={"a.kvarn": HEADER + entry("abcdef")[:83]}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stdout=COLUMNS, stderr="kvarn-wrap: truncated entry path\n", rc=3),
    dict(name="15 bytes is bad magic", tree={"a.kvarn": HEADER[:15]}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stderr="kvarn-wrap: t/a.kvarn is not an kvarn archive (bad magic)\n", rc=3),
    dict(name="wrong magic", tree={"a.kvarn": file_header(magic=b"KVAX")}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stderr="kvarn-wrap: t/a.kvarn is not an kvarn archive (bad magic)\n", rc=3),
    dict(name="version 4", tree={"a.kvarn": file_header(version=4)}, args=["--kvarn", "ratio", "{t}/a.kvarn"],
         stderr="kvarn-wrap: t/a.kvarn is kvarn format v4; only v5 and v6 are supported\n", rc=3),
    dict(name="missing file", args=["--kvarn", "ratio", "nope.kvarn"],
         stderr="nope.kvarn: No such file or directory\n", rc=2),
    dict(name="ratio needs no archiver", alone=True, tree={"a.kvarn": HEADER}, env={"KVARN_BIN": None, "PATH": "/nonexistent"},
         native_only=True, args=["--kvarn", "ratio", "{t}/a.kvarn"], stdout=COLUMNS + totals(0, 0, 0, 0, 0, 16)),
]
