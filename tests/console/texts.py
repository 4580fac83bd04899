"""The program's fixed texts, as the command-line cases expect them."""
import hashlib

USAGE = (
    "treeseal - SHA-256 manifest of a tree: create it, verify it later\n"
    "\n"
    "Usage:\n"
    "  treeseal create <dir> [-o manifest.txt]   write manifest (default: <dir>/MANIFEST.sha256)\n"
    "  treeseal verify <dir> [-m manifest.txt]   re-hash and compare\n"
    "  treeseal update <dir> [-m manifest.txt]   hash new and changed files, drop gone ones\n"
    "    --digest sha256|blake3                  the digest (default sha256; BLAKE3 writes\n"
    "                                            <dir>/MANIFEST.b3); verify reads it from the header\n"
    "    --plain                                 create: no comment lines, for sha256sum -c / b3sum -c\n"
    "  treeseal --selftest                       built-in test, exit 0 on success\n"
    "  treeseal --help\n"
    "\n"
    "Options go before or after <dir>; -- ends them.\n"
    "\n"
    "Manifest format: '# treeseal v1 root=<dir>' header, then one\n"
    "'<sha256>  <relative/path>' line per file. Verify names each CHANGED,\n"
    "MISSING and EXTRA file and counts the OK ones.\n"
    "Exit status: 0 success (EXTRA files alone included), 1 changed, missing,\n"
    "unreadable or failed, 2 wrong usage.\n"
    "\n"
    "Walk options (create, verify, update):\n"
    "  --exclude PATTERN      leave out matching files and folders (repeatable;\n"
    "                         '*', '?', '[...]', '**', leading '/' anchors, trailing '/' folders)\n"
    "  --exclude-from FILE    patterns from FILE, one a line, '#' comments\n"
    "  -x, --one-file-system  do not cross into other mounted file systems\n"
    "  -P, --no-follow        do not follow links (--verbose names them)\n"
    "create: --stamps         record each file's size and times (for update and damage checks)\n"
    "verify: --only PATH      check only PATH below <dir> (repeatable)\n"
    "        --ignore-missing absent listed files are not MISSING\n"
)

CONSOLE_OPTIONS = (
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     not supported by this app: one-shot scan/report on a user-supplied path; no time series\n"
    "  --interval SECONDS     checked here (> 0, default 5; --verbose shows it); refused before --logic (status 2)\n"
    "  --verbose / --quiet    common-option diagnostics\n"
)

COMMON_USAGE = (
    "usage: treeseal [common options] [app options]\n"
    "  treeseal create <dir> [-o manifest]   seal: write <dir>/MANIFEST.sha256 (or the -o path)\n"
    "  treeseal verify <dir> [-m manifest]   check: re-hash, report CHANGED, MISSING, EXTRA\n"
    "  treeseal update <dir> [-m manifest]   hash new and changed files, drop gone ones\n"
    "    --digest blake3 (create, verify)    BLAKE3 instead of SHA-256: <dir>/MANIFEST.b3\n"
    "    --plain (create)                    no comment lines: sha256sum -c or b3sum -c reads it\n"
    "  treeseal --selftest                   built-in test on a scratch tree\n"
    "  treeseal --logic mock|selftest|run [words]   scripted front end, words verbatim\n"
    "  treeseal --kvarn create|list|extract|test|ratio|convert ...   the archiver wrapper\n"
    "  treeseal                              the window, when DISPLAY is set\n"
    "The options of create and verify go before or after <dir>; -- ends them.\n"
    "create, verify, update: --exclude PATTERN, --exclude-from FILE, -x (--one-file-system),\n"
    "-P (--no-follow); create: --stamps; verify: --only PATH, --ignore-missing.\n"
    "Exit status: 0 success (EXTRA files alone included), 1 changed, missing,\n"
    "unreadable or failed, 2 wrong usage; --kvarn: 0, 2 or 3.\n"
    "app options: --kvarn --logic --selftest (common options come first; --logic ... is verbatim)\n"
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; PAVO_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         PAVO_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n"
)

THEMES = [
    ("github-dark", "GitHub Primer dark; most-installed VS Code color theme family.", "dark"),
    ("one-dark", "Atom One Dark blue-grey dark theme.", "dark"),
    ("dracula", "Dark purple-grey with candy-bright pink, purple, green and cyan.", "dark"),
    ("monokai", "Sublime-era olive-black with hot pink, lime and orange.", "dark"),
    ("tokyo-night", "Deep blue-black city-night palette with neon blue and violet.", "dark"),
    ("catppuccin-mocha", "Soothing pastel dark flavour of Catppuccin.", "dark"),
    ("nord", "Arctic north-bluish polar-night and frost palette.", "dark"),
    ("solarized-dark", "CIELAB-designed low-contrast teal-on-navy classic.", "dark"),
    ("gruvbox-dark", "Warm retro-groove browns, cream, mustard and orange.", "dark"),
    ("github-light", "GitHub Primer light; familiar white and blue-grey.", "light"),
    ("catppuccin-latte", "Pastel light flavour of Catppuccin.", "light"),
    ("solarized-light", "Ink-on-cream Solarized counterpart sharing the accent set.", "light"),
]

THEME_LIST = "Available themes (--theme <name> or PAVO_THEME=<name>):\n" + "".join(
    "  %-20s %s (%s)\n" % t for t in THEMES)

EXAMPLE = (
    "wrote example/MANIFEST.sha256 (2 files)\n"
    "verify: 2 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"
    "example manifest of a 2-file tree\n"
)

SELFTEST_OK = "selftest OK: manifest created (2 files), verified clean, tamper detected\n"


def usage_error(msg):
    """What the console runner prints for wrong usage of a command."""
    return "treeseal: error: %s\n%s" % (msg, USAGE)


def error(msg):
    """What the common option parser prints for an error."""
    return "error: %s\n%s" % (msg, COMMON_USAGE)


def sha(data):
    return hashlib.sha256(data.encode() if isinstance(data, str) else data).hexdigest()


def summary(ok, changed, missing):
    return "verify: %d OK, %d CHANGED, %d MISSING (see EXTRA lines above)\n" % (ok, changed, missing)
