"""Common options, the scripted front end and the console runner's grammar."""
import os

from texts import (COMMON_USAGE, CONSOLE_OPTIONS, EXAMPLE, SELFTEST_OK, THEME_LIST, USAGE, error, sha, summary,
                   usage_error)

E = "treeseal: error: "
GUI = E + "console-only app: GUI option %s is not supported\n"
LOG_NA = E + "--logging not supported by this app: one-shot scan/report on a user-supplied path; no time series\n"


def case(name, args, stdout="", stderr="", rc=0, **kw):
    return dict(name=name, args=args, stdout=stdout, stderr=stderr, rc=rc, **kw)


TREE = {"a.txt": "hello"}
GOOD = "# treeseal v1 root=t\n%s  a.txt\n" % sha("hello")
W_THREADS = "treeseal: warning: TREESEAL_THREADS='%s' is not a number of threads (1 or more); using the default\n"
W_SHA = "treeseal: warning: TREESEAL_SHA256='%s' is not portable, shani or auto; using the default\n"
W_B3 = "treeseal: warning: TREESEAL_BLAKE3='%s' is not portable, sse41, avx2, avx512 or auto; using the default\n"


def wrote(path, files=1):
    return "wrote %s (%d files)\n" % (path, files)


def exists(rel):
    return lambda root: None if os.path.exists(os.path.join(root, rel)) else rel + " was not written"


def absent(rel):
    return lambda root: (rel + " exists") if os.path.lexists(os.path.join(root, rel)) else None


def good_manifest(rel):
    def setup(root):
        with open(os.path.join(root, rel), "w") as f:
            f.write(GOOD)
    return setup


def folder(name):
    """A folder of one file whose name looks like an option."""
    def setup(root):
        os.makedirs(os.path.join(root, name))
        with open(os.path.join(root, name, "a.txt"), "w") as f:
            f.write("hello")
    return setup


# The commands' own grammar, on the console and behind --logic run alike.
GRAMMAR = [
    # (name, args, stdout, stderr, rc, extra keys)
    ("-o before the folder", ["create", "-o", "m.txt", "{t}"], wrote("m.txt"), "", 0,
     dict(check=exists("m.txt"))),
    ("-o after the folder", ["create", "{t}", "-o", "m.txt"], wrote("m.txt"), "", 0, dict(check=exists("m.txt"))),
    ("-m before the folder", ["verify", "-m", "m.txt", "{t}"], summary(1, 0, 0), "", 0,
     dict(setup=good_manifest("m.txt"))),
    ("-m after --", ["verify", "-m", "m.txt", "--", "{t}"], summary(1, 0, 0), "", 0,
     dict(setup=good_manifest("m.txt"))),
    ("a trailing -- is harmless", ["create", "{t}", "--"], wrote("t/MANIFEST.sha256"), "", 0, {}),
    ("-- lets a folder look like an option", ["create", "--", "-d"], wrote("-d/MANIFEST.sha256"), "", 0,
     dict(setup=folder("-d"), check=exists("-d/MANIFEST.sha256"))),
    ("-- lets a folder look like a long option", ["create", "--", "--d"], wrote("--d/MANIFEST.sha256"), "", 0,
     dict(setup=folder("--d"), check=exists("--d/MANIFEST.sha256"))),
    ("after -- an option word is a stray word", ["create", "--", "{t}", "-o", "m.txt"], "",
     usage_error("unexpected argument '-o'"), 2, dict(check=absent("m.txt"))),
    ("after -- --help is a stray word", ["create", "{t}", "--", "--help"], "",
     usage_error("unexpected argument '--help'"), 2, dict(check=absent("t/MANIFEST.sha256"))),
    ("create: -o without its path", ["create", "{t}", "-o"], "", usage_error("-o needs a manifest path"), 2,
     dict(check=absent("t/MANIFEST.sha256"))),
    ("create: -o with an empty path", ["create", "{t}", "-o", ""], "", usage_error("-o needs a manifest path"), 2,
     dict(check=absent("t/MANIFEST.sha256"))),
    ("verify: -m without its path", ["verify", "{t}", "-m"], "", usage_error("-m needs a manifest path"), 2, {}),
    ("create: a second folder", ["create", "{t}", "extra"], "", usage_error("unexpected argument 'extra'"), 2,
     dict(check=absent("t/MANIFEST.sha256"))),
    ("verify: a second folder", ["verify", "{t}", "t"], "", usage_error("unexpected argument 't'"), 2, {}),
    ("verify: an unknown option", ["verify", "{t}", "-q"], "", usage_error("unknown option -q for verify"), 2, {}),
    ("create: verify's option", ["create", "{t}", "-m", "m.txt"], "", usage_error("unknown option -m for create"),
     2, dict(check=absent("m.txt"))),
    ("verify: create's option", ["verify", "{t}", "-o", "m.txt"], "", usage_error("unknown option -o for verify"),
     2, {}),
    ("a short option takes no glued value", ["create", "{t}", "-om.txt"], "",
     usage_error("unknown option -om.txt for create"), 2, dict(check=absent("m.txt"))),
    ("create of an empty folder name", ["create", ""], "", usage_error("create: the folder name is empty"), 2,
     dict(check=absent("MANIFEST.sha256"))),
    ("verify of an empty folder name", ["verify", ""], "", usage_error("verify: the folder name is empty"), 2, {}),
    ("create: no folder, only -o", ["create", "-o", "m.txt"], USAGE, "", 2, dict(check=absent("m.txt"))),
    ("selftest with a word after it", ["--selftest", "extra"], "", usage_error("unexpected argument 'extra'"), 2, {}),
]

# TREESEAL_THREADS, TREESEAL_SHA256 and TREESEAL_BLAKE3: a value that is not valid is named once and not used.
ENVIRONMENT = [
    # (name, environment, warning)
    ("threads with a unit", {"TREESEAL_THREADS": "3x"}, W_THREADS % "3x"),
    ("threads zero", {"TREESEAL_THREADS": "0"}, W_THREADS % "0"),
    ("threads negative", {"TREESEAL_THREADS": "-2"}, W_THREADS % "-2"),
    ("threads with a blank", {"TREESEAL_THREADS": " 2"}, W_THREADS % " 2"),
    ("threads past an int", {"TREESEAL_THREADS": "99999999999"}, W_THREADS % "99999999999"),
    ("threads empty is unset", {"TREESEAL_THREADS": ""}, ""),
    ("threads large is capped, no warning", {"TREESEAL_THREADS": "1000"}, ""),
    ("digest back end unknown", {"TREESEAL_SHA256": "fast"}, W_SHA % "fast"),
    ("digest back end in capitals", {"TREESEAL_SHA256": "PORTABLE"}, W_SHA % "PORTABLE"),
    ("digest back end auto", {"TREESEAL_SHA256": "auto"}, ""),
    ("both wrong: two lines", {"TREESEAL_THREADS": "many", "TREESEAL_SHA256": "x"}, W_THREADS % "many" + W_SHA % "x"),
    ("blake3 kernel unknown", {"TREESEAL_BLAKE3": "neon"}, W_B3 % "neon"),
    ("blake3 kernel in capitals", {"TREESEAL_BLAKE3": "AVX2"}, W_B3 % "AVX2"),
    ("blake3 kernel auto", {"TREESEAL_BLAKE3": "auto"}, ""),
    ("blake3 kernel portable runs anywhere", {"TREESEAL_BLAKE3": "portable"}, ""),
    ("blake3 kernel empty is unset", {"TREESEAL_BLAKE3": ""}, ""),
    ("all three wrong: three lines", {"TREESEAL_THREADS": "0", "TREESEAL_SHA256": "y", "TREESEAL_BLAKE3": "z"},
     W_THREADS % "0" + W_SHA % "y" + W_B3 % "z"),
]

CASES = [
    # entry and dispatch
    case("no args, no display", [], USAGE, rc=2),
    case("display set but empty takes the window path", [], stderr="treeseal: cannot open display\n", rc=1,
         env={"DISPLAY": ""}, native_only=True),
    case("display set to an X server Wine cannot reach: no window", [], stderr="treeseal: cannot open display\n", rc=1,
         env={"DISPLAY": ":31999"}, windows_only=True),
    case("theme alone without display", ["--theme", "nord"], USAGE, rc=2),
    case("help", ["--help"], COMMON_USAGE),
    case("-h", ["-h"], COMMON_USAGE),
    case("version", ["--version"], "treeseal 1.0.0\n"),
    case("runner version behind --logic run", ["--logic", "run", "--version"], "treeseal 0.1.0\n"),
    case("runner help behind --logic run", ["--logic", "run", "--help"], USAGE + CONSOLE_OPTIONS),
    case("logic alone", ["--logic"], stderr="treeseal: unknown logic command\n", rc=2),
    case("logic unknown word", ["--logic", "bogus"], stderr="treeseal: unknown logic command\n", rc=2),
    case("logic mock ignores extra words", ["--logic", "mock", "extra", "words"], EXAMPLE),
    case("logic run with nothing", ["--logic", "run"], USAGE, rc=2),
    case("logic= is a plain argument", ["--logic=mock"], USAGE, rc=2),
    case("kvarn= is a plain argument", ["--kvarn=x"], USAGE, rc=2),
    case("selftest= is a plain argument", ["--selftest=x"], USAGE, rc=2),
    case("logic passes common options verbatim", ["--logic", "run", "--theme", "nord"], stderr=GUI % "--theme", rc=2),
    case("first error wins over help", ["--bogus", "--help"], stderr=error("unknown option --bogus"), rc=2),
    case("double dash alone", ["--"], stderr=error("unknown option --"), rc=2),
    case("themes is not theme", ["--themes"], stderr=error("unknown option --themes"), rc=2),

    # themes
    case("bare theme lists", ["--theme"], THEME_LIST),
    case("theme before double-dash option lists", ["--theme", "--verbose"], THEME_LIST),
    case("unknown theme", ["--theme", "Nord"], stderr="error: unknown theme 'Nord'\n" + THEME_LIST, rc=2),
    case("theme named dark is unknown", ["--theme=dark"], stderr="error: unknown theme 'dark'\n" + THEME_LIST, rc=2),
    case("empty theme= name", ["--theme="], stderr="error: unknown theme ''\n" + THEME_LIST, rc=2),
    case("single dash as theme name", ["--theme", "-x"], stderr="error: unknown theme '-x'\n" + THEME_LIST, rc=2),
    case("bad PAVO_THEME", [], stderr="error: unknown theme 'nope'\n" + THEME_LIST, rc=2, env={"PAVO_THEME": "nope"}),
    case("command-line theme wins, env not read", ["--theme", "nord", "--logic", "mock"], EXAMPLE,
         env={"PAVO_THEME": "nope"}),
    case("good PAVO_THEME", ["--logic", "mock"], EXAMPLE, env={"PAVO_THEME": "dracula"}),

    # geometry
    *[case("geometry ok " + g, ["--geometry", g, "--logic", "mock"], EXAMPLE) for g in ("200x150", "7680x4320", " 800x600", "+800x600")],
    *[case("geometry bad " + repr(g), ["--geometry=" + g],
           stderr=error("invalid --geometry '%s' (want WxH, 200x150..7680x4320)" % g), rc=2)
      for g in ("199x150", "200x149", "7681x4320", "800X600", "800x600 ", "800x600px", "")],
    case("geometry missing", ["--geometry"], stderr=error("--geometry needs WxH"), rc=2),

    # screenshot, logging, interval, render mode
    case("screenshot missing", ["--screenshot"], stderr=error("--screenshot needs a file"), rc=2),
    case("screenshot empty", ["--screenshot="], stderr=error("--screenshot needs a file"), rc=2),
    case("screenshot takes next even if option-like", ["--screenshot", "--verbose", "--logic", "mock"], EXAMPLE),
    case("logging refused", ["--logging", "create"], stderr=error("--logging not supported by this app"), rc=2),
    case("interval refused", ["--interval=2"],
         stderr=error("--interval not supported by this app (logging is N/A, see README)"), rc=2),
    case("render mode missing", ["--render-mode"], stderr=error("--render-mode needs immediate|dirty|retained"), rc=2),
    case("render mode bad", ["--render-mode", "fast"],
         stderr=error("invalid --render-mode 'fast' (want immediate|dirty|retained)"), rc=2),
    *[case("render mode " + m, ["--render-mode=" + m, "--logic", "mock"], EXAMPLE)
      for m in ("immediate", "dirty", "retained", "prerender")],
    case("prerender and fullscreen and quiet", ["--prerender", "--fullscreen", "--quiet", "--logic", "mock"], EXAMPLE),

    # console runner: options reached through --logic run
    case("runner refuses window options", ["--logic", "run", "--geometry=800x600", "create", "{t}"],
         stderr=GUI % "--geometry", rc=2),
    case("runner refuses fullscreen", ["--logic", "run", "--fullscreen"], stderr=GUI % "--fullscreen", rc=2),
    case("runner refuses screenshot=", ["--logic", "run", "--screenshot=x.png"], stderr=GUI % "--screenshot", rc=2),
    case("runner: --themes is a command word", ["--logic", "run", "--themes", "create", "d"], USAGE, rc=2),
    case("runner logging needs a file", ["--logic", "run", "--logging"], stderr=E + "--logging needs a file\n", rc=2),
    case("runner logging= empty", ["--logic", "run", "--logging="], stderr=E + "--logging needs a file\n", rc=2),
    case("runner logging value", ["--logic", "run", "--logging", "x.csv"], stderr=LOG_NA, rc=2),
    case("runner interval needs value", ["--logic", "run", "--interval"],
         stderr=E + "--interval needs a value (seconds > 0)\n", rc=2),
    *[case("runner interval bad " + repr(v), ["--logic", "run", "--interval=" + v],
           stderr=E + "invalid --interval '%s' (want seconds > 0)\n" % v, rc=2)
      for v in ("0", "-1", "5s", "abc", "", "nan", "inf")],
    case("runner interval swallows --help", ["--logic", "run", "--interval", "--help"],
         stderr=E + "invalid --interval '--help' (want seconds > 0)\n", rc=2),
    case("runner verbose diagnostics", ["--logic", "run", "--interval", "2.5", "--verbose", "frob"], USAGE,
         stderr="treeseal: console options: logging=off interval=2.5s verbosity=1\n", rc=2),
    case("runner interval 1e308 accepted", ["--logic", "run", "--interval=1e308", "--verbose"], USAGE,
         stderr="treeseal: console options: logging=off interval=1e+308s verbosity=1\n", rc=2),
    case("runner verbose then quiet", ["--logic", "run", "--verbose", "--quiet"], USAGE, rc=2),
    case("runner quiet then verbose", ["--logic", "run", "--quiet", "--verbose"], USAGE,
         stderr="treeseal: console options: logging=off interval=5s verbosity=1\n", rc=2),
    case("runner help then version", ["--logic", "run", "--help", "--version"], USAGE + CONSOLE_OPTIONS),
    case("runner version then help", ["--logic", "run", "--version", "--help"], "treeseal 0.1.0\n"),
    case("create alone", ["create"], USAGE, rc=2),
    case("verify alone", ["verify"], USAGE, rc=2),
    case("unknown command word", ["frobnicate", "x"], USAGE, rc=2),

    *[case("grammar: " + n, a, out, err, rc, tree=TREE, **kw) for n, a, out, err, rc, kw in GRAMMAR],
    *[case("grammar behind --logic run: " + n, ["--logic", "run"] + a, out, err, rc, tree=TREE, **kw)
      for n, a, out, err, rc, kw in GRAMMAR],
    *[case("environment, create: " + n, ["create", "{t}"], wrote("t/MANIFEST.sha256"), w, tree=TREE, env=e)
      for n, e, w in ENVIRONMENT],
    *[case("environment, verify: " + n, ["verify", "{t}", "-m", "m.txt"], summary(1, 0, 0), w, tree=TREE, env=e,
           setup=good_manifest("m.txt")) for n, e, w in ENVIRONMENT],
    case("environment, selftest: the warning comes first", ["--selftest"], SELFTEST_OK, W_THREADS % "3x",
         env={"TREESEAL_THREADS": "3x"}),
    case("environment: wrong usage gives no warning", ["create", "{t}", "-o"],
         stderr=usage_error("-o needs a manifest path"), rc=2, tree=TREE, env={"TREESEAL_THREADS": "3x"}),
]
