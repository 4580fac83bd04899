"""Common options, the scripted front end and the console runner's grammar."""
from texts import (COMMON_USAGE, CONSOLE_OPTIONS, EXAMPLE, THEME_LIST, USAGE, error)

E = "treeseal: error: "
GUI = E + "console-only app: GUI option %s is not supported\n"
LOG_NA = E + "--logging not supported by this app: one-shot scan/report on a user-supplied path; no time series\n"


def case(name, args, stdout="", stderr="", rc=0, **kw):
    return dict(name=name, args=args, stdout=stdout, stderr=stderr, rc=rc, **kw)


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
]
