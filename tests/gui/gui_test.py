#!/usr/bin/env python3
"""End-to-end tests of the window under a private Xvfb.

usage: gui_test.py --bin TREESEAL --probe GUI_PROBE [--emulator WINE_RUN] [--keep DIR] CASE...
Each case starts its own X server, runs the real program, drives it with the
pointer and the keyboard and reads results from standard output, standard error,
the exit status and captures of the window. --keep copies the captures to DIR.
With --emulator the program is the Windows build, run under Wine on the same
server; where Windows forces another result, WINDOWS_DIFFERENCES says why.
"""
import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import traceback

from xsession import App, Xvfb, pngcheck_ok, png_read

THEMES = {  # name: (bg, fg, surface), as the theme catalogue defines them
    "github-dark": ("0d1117", "e6edf3", "161b22"),
    "one-dark": ("282c34", "abb2bf", "21252b"),
    "dracula": ("282a36", "f8f8f2", "343746"),
    "monokai": ("272822", "f8f8f2", "3e3d31"),
    "tokyo-night": ("1a1b26", "c0caf5", "24283b"),
    "catppuccin-mocha": ("1e1e2e", "cdd6f4", "313244"),
    "nord": ("2e3440", "eceff4", "3b4252"),
    "solarized-dark": ("002b36", "a2aeae", "073642"),
    "gruvbox-dark": ("282828", "ebdbb2", "3c3836"),
    "github-light": ("ffffff", "1f2328", "f6f8fa"),
    "catppuccin-latte": ("eff1f5", "4c4f69", "e6e9ef"),
    "solarized-light": ("fdf6e3", "4f6369", "eee8d5"),
}
EXAMPLE = ("wrote example/MANIFEST.sha256 (2 files)\n"
           "verify: 2 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"
           "example manifest of a 2-file tree\n")
SELFTEST_OK = "selftest OK: manifest created (2 files), verified clean, tamper detected"

# Window coordinates of the controls.
DIR_ENTRY = (400, 28)
MANIFEST_ENTRY = (400, 68)
EXCLUDE_ENTRY = (300, 108)
STAMPS, DIGEST = (520, 108), (665, 108)
TOGGLES = (458, 94, 740, 122)
SELFTEST, MOCK = (494, 148), (654, 148)
CREATE, VERIFY, UPDATE = (105, 189), (285, 189), (465, 189)
BUTTONS_Y = 189  # the action buttons' row; the self-test and example buttons are at the hint's right
STATUS = (20, 216, 740, 238)
VIEW = (20, 244, 740, 512)
SUMMARY = (20, 520, 740, 542)
MIN_SIZE = (740, 370)


def rgb(hexstr):
    return tuple(int(hexstr[i:i + 2], 16) for i in (0, 2, 4))


def near(a, b, tol):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def colours(img, box):
    x1, y1, x2, y2 = box
    return {img.px(x, y) for y in range(y1, y2) for x in range(x1, x2)}


def launched(img):
    """The first frame is whole: the summary, drawn last, and the view show text."""
    return len(colours(img, SUMMARY)) > 1 and len(colours(img, VIEW)) > 1


def running(img, idle):
    """The action buttons' row differs from the idle window's: a run is going on."""
    row = (20, BUTTONS_Y - 12, 560, BUTTONS_Y + 12)
    return img.region(*row) != idle.region(*row)


CARET = (20, 20, 20)  # the built-in look's caret (and text)


def carets(img, box, length):
    """(x, top) of each caret in box: a vertical run of the caret colour at least length
    long, which no glyph is (a caret is taller than the font)."""
    x1, y1, x2, y2 = box
    found = []
    for x in range(x1, x2):
        run = 0
        for y in range(y1, y2 + 1):
            if y < y2 and img.px(x, y) == CARET:
                run += 1
                continue
            if run >= length:
                found.append((x, y - run))
            run = 0
    return found


ENTRY_CARET = 20  # an entry's caret runs from about 5 below its top to 5 above its bottom


def entry_carets(img, box=(145, 12, 741, 45)):
    return carets(img, box, ENTRY_CARET)


def caret_at_start(img):
    """The directory entry's caret is left of its text (which starts right of x 156)."""
    xs = [x for x, _ in entry_carets(img)]
    return bool(xs) and max(xs) < 156


def view_carets(img, rh):
    # The view's caret is its row's height less 3; a glyph is at most the font's (4 less).
    return carets(img, (VIEW[0] + 1, VIEW[1] + 1, VIEW[2] - 1, VIEW[3] - 1), rh - 3)


class Ctx:
    def __init__(self, args, tmp):
        self.bin, self.probe, self.keep, self.tmp = args.bin, args.probe, args.keep, tmp
        self.windows = bool(args.emulator)
        self.window_command = [args.emulator, os.path.abspath(args.window_bin)] if args.window_bin else None
        self.command = ([args.emulator] if args.emulator else []) + [args.bin]
        self.x = Xvfb()
        self.apps = []

    def app(self, *args, env=None):
        a = App(self.x, self.command, self.probe, args, env=env, cwd=self.tmp, crlf=self.windows)
        self.apps.append(a)
        return a

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def tree(self, rel, files):
        root = self.path(rel)
        os.makedirs(root, exist_ok=True)
        for name, content in files.items():
            with open(os.path.join(root, name), "w") as f:
                f.write(content)
        return root

    def kept(self, path, name):
        if self.keep:
            os.makedirs(self.keep, exist_ok=True)
            shutil.copy(path, os.path.join(self.keep, name))

    def capture(self, app, name):
        p = self.path(name)
        img = app.capture(p)
        self.kept(p, name)
        return img

    def capture_settled(self, app, name, timeout=15):
        """A capture once the window has stopped changing: the launch output is printed
        before the first drawing ends."""
        img = self.capture(app, name)
        deadline = time.time() + timeout
        while time.time() < deadline:
            app.settle(0.2)
            again = self.capture(app, name)
            if again.rgb == img.rgb:
                return again
            img = again
        raise AssertionError("window still changing after %d s" % timeout)

    def capture_where(self, app, name, shows, timeout=30):
        """A capture that shows what an input should have drawn, once the window has
        stopped changing, or the last one after timeout. Two equal captures alone do
        not prove the input was handled: on a busy machine (Wine above all) it may
        reach the window later than a settle."""
        img = self.capture(app, name)
        deadline = time.time() + timeout
        while time.time() < deadline:
            app.settle(0.2)
            again = self.capture(app, name)
            if again.rgb == img.rgb and shows(again):
                return again
            img = again
        return img

    def capture_launched(self, app, name):
        """The first frame, whole: the launch output is printed before it is drawn, and a
        window not drawn yet looks settled too."""
        img = self.capture_where(app, name, launched)
        check(launched(img), "the window never showed its first frame whole")
        return img

    def capture_after_run(self, app, name, launch):
        """The frame that shows a run's result: its summary is drawn, last, once the
        result is printed, so the output alone does not prove the window shows it."""
        def shown(img):
            return img.region(*SUMMARY) != launch.region(*SUMMARY) and not running(img, launch)
        img = self.capture_where(app, name, shown)
        check(shown(img), "the window never showed the run's result")
        return img

    def capture_until(self, app, name, want, timeout=30):
        """A capture that shows want, or the last one after timeout (a repaint may lag)."""
        deadline = time.time() + timeout
        img = self.capture(app, name)
        while img.rgb != want.rgb and time.time() < deadline:
            app.settle(0.2)
            img = self.capture(app, name)
        return img

    def finish(self):
        for a in self.apps:
            a.kill()
        self.x.stop()


# Checks that the Windows build cannot pass as the Linux build does, and why.
WINDOWS_DIFFERENCES = {
    "window_position": "the position places the outer window, frame and title included; the X window "
                       "that Wine shows is the client area inside it",
    "sigterm": "Wine ends the process on SIGTERM itself, without the program's handler: the status "
               "is the signal's (SIGINT reaches the handler as Ctrl+C and the program exits 0)",
    "destroyed_from_outside": "no other program can destroy a Windows window (DestroyWindow acts only on the "
                              "calling thread's own); destroying the X window Wine shows for it leaves the "
                              "program's window alive, so nothing reaches the program",
    "minimum_size_hint": "Wine gives the X window no minimum size hint for a resizable window, and a resize "
                         "made from outside is not held to WM_GETMINMAXINFO, which limits only resizing by "
                         "the window's own frame",
    "screenshot_of_large_window": "the screenshot reads the backing bitmap, so a window larger than the "
                                  "screen is written like any other instead of failing in XGetImage",
}


def differs(c, name):
    """True (and says so) when the check called name does not apply to this build."""
    if c.windows and name in WINDOWS_DIFFERENCES:
        print("skipped %s on Windows: %s" % (name, WINDOWS_DIFFERENCES[name]))
        return True
    return False


def check(cond, msg):
    if not cond:
        raise AssertionError(msg)


class Skip(Exception):
    """The case needs something this machine lacks; ctest shows it as skipped."""


SKIPPED = 77  # the exit status ctest takes for a skip (SKIP_RETURN_CODE)


def need_xclip():
    if not shutil.which("xclip"):
        raise Skip("xclip is not installed")


def latin(text):
    """A pattern for UTF-8 text in the program's output, which App reads as Latin-1."""
    return re.escape(text.encode("utf-8").decode("latin-1"))


def wine_prefix(c):
    """The prefix the Windows build runs in, found as tests/wine-run.sh finds it."""
    if os.environ.get("TS_WINEPREFIX"):
        return os.environ["TS_WINEPREFIX"]
    d = os.path.dirname(c.bin)
    while d != "/":
        if os.path.exists(os.path.join(d, "CMakeCache.txt")):
            return os.path.join(d, "wineprefix")
        d = os.path.dirname(d)
    return os.path.join(os.path.dirname(c.bin), "wineprefix")


def clip_env(c):
    """Where other programs meet the window's clipboard: its own X server, or under
    Wine the X server of the prefix's desktop, where Wine bridges the Windows clipboard."""
    env = c.x.env()
    if c.windows:
        try:
            with open(os.path.join(wine_prefix(c), "desktop-display")) as f:
                env["DISPLAY"] = f.read().strip()
        except OSError as e:
            # Not a capability the machine lacks: the prefix's start failed or was undone.
            raise AssertionError("the X server of the Wine desktop is not known (%s; tests/wine/wine-prefix.sh "
                                 "start writes it)" % e)
    return env


def xclip_out(c, selection, timeout=20):
    """The selection's text as another X program reads it (None while nobody owns it)."""
    import subprocess
    try:
        r = subprocess.run(["xclip", "-o", "-selection", selection], env=clip_env(c), capture_output=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None  # the owner has not answered yet: the callers wait on, up to their deadline
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def xclip_in(c, selection, text):
    """Sets the selection from another X program; its copy serves it in the background."""
    import subprocess
    p = subprocess.Popen(["xclip", "-i", "-selection", selection], env=clip_env(c), stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(text.encode("utf-8"), timeout=20)
    check(p.returncode == 0, "xclip -i rc %r" % p.returncode)
    wait_until(lambda: xclip_out(c, selection) == text, "xclip holds %r on %s" % (text, selection))


def wait_until(cond, what, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if cond():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting until " + what)


def map_keys(c, text):
    """Gives each non-ASCII character of text a key of its own on the server, before
    the program starts. xdotool otherwise maps a spare key for each such character
    and takes it back right after, and a client that reads the key press together
    with the change of the keyboard map looks the key up in the new map."""
    import ctypes
    import ctypes.util
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(c.x.display.encode())
    check(dpy, "cannot open the display to map keys")
    lo, hi = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(dpy, ctypes.byref(lo), ctypes.byref(hi))
    per = ctypes.c_int()
    count = hi.value - lo.value + 1
    syms = x11.XGetKeyboardMapping(dpy, lo.value, count, ctypes.byref(per))
    free = [lo.value + k for k in range(count) if not any(syms[k * per.value + j] for j in range(per.value))]
    x11.XFree(syms)
    wanted = sorted({ch for ch in text if ord(ch) > 0x7e})
    check(len(free) >= len(wanted), "no spare keys for %r" % wanted)
    for code, ch in zip(free, wanted):
        sym = ord(ch) if ord(ch) < 0x100 else 0x1000000 + ord(ch)
        row = (ctypes.c_ulong * 2)(sym, sym)
        x11.XChangeKeyboardMapping(dpy, code, 2, row, 1)
    x11.XSync(dpy, 0)
    x11.XCloseDisplay(dpy)


def enter_until(a, pattern, what):
    """Presses Enter in the focused entry until a new line of stderr matches pattern.
    A paste lands once its owner has answered, which may be after the first Enter."""
    line = re.compile(pattern, re.M)
    before = len(line.findall(a.stderr()))
    deadline = time.time() + 40
    while time.time() < deadline:
        a.key("Return")
        settle = time.time() + 2
        while time.time() < settle:
            if len(line.findall(a.stderr())) > before:
                return
            time.sleep(0.05)
    raise AssertionError("%s never showed; stderr %r" % (what, a.stderr()[-2000:]))


def entry_holds(a, text):
    """Waits until the directory entry (focused) holds text: Enter verifies it, and
    the error names it at the start of a line. Unlike a copy, this reads the entry
    without touching a selection that a paste may still be reading."""
    enter_until(a, r"^%s/MANIFEST\.sha256: " % latin(text), "the entry holding %r" % text[:80])


def entry_text(c, a, entry):
    """What the entry holds, read back through the clipboard (Ctrl+A, Ctrl+C)."""
    sentinel = "(before the copy)"
    xclip_in(c, "clipboard", sentinel)
    a.click(*entry)
    a.key("ctrl+a", "ctrl+c")
    got = []

    def copied():
        got[:] = [xclip_out(c, "clipboard")]
        return got[0] not in (None, sentinel)
    wait_until(copied, "the entry's text is on the clipboard")
    return got[0]


# ---- cases -------------------------------------------------------------------------------

def case_launch_and_close(c):
    a = c.app()
    a.find_window()
    pos, size = a.geometry()
    check(size == (760, 560), "window size %r" % (size,))
    if differs(c, "window_position"):
        check(20 < pos[0] < pos[1] < 60, "client area at %r, not inside a frame at (20, 20)" % (pos,))
    else:
        check(pos == (20, 20), "window at %r" % (pos,))
    check(a.xdo("getwindowname", a.window).strip() == "treeseal - ferncase", "title")
    a.wait_for("example manifest of a 2-file tree")
    img = c.capture_launched(a, "launch_plain.png")
    check(img.px(5, 5) == (255, 255, 255), "no theme: white background, got %r" % (img.px(5, 5),))
    a.click(*MOCK)
    a.wait_for("(?s)example manifest.*example manifest")
    rc = a.close()
    check(rc == 0, "close request: rc %r" % rc)
    check(a.stdout() == EXAMPLE * 2, "stdout at launch and after the example button %r" % a.stdout())
    check(a.stderr() == "", "stderr %r" % a.stderr())


def case_destroyed_from_outside(c):
    # Another client destroys the window: the program ends as on a close request,
    # also when the window goes while it is being redrawn or captured.
    if differs(c, "destroyed_from_outside"):
        return
    for args, busy in (((), False), ((), True), (("--screenshot", c.path("late.png")), False)):
        a = c.app(*args)
        a.find_window()
        a.wait_for("example manifest of a 2-file tree")
        if busy:
            for _ in range(5):
                a.click(*MOCK)
        a.xdo("windowclose", a.window)
        rc = a.wait(30)
        check(rc == 0, "%r busy=%r: rc %r, stderr %r" % (args, busy, rc, a.stderr()))
        check(a.stderr() == "", "%r busy=%r: stderr %r" % (args, busy, a.stderr()))


def case_type_dir_and_enter_verifies(c):
    d = c.tree("tree", {"a.txt": "alpha\n", "b.txt": "beta\n"})
    import subprocess
    subprocess.run(c.command + ["create", "tree"], cwd=c.tmp, check=True, capture_output=True,
                   env={k: v for k, v in c.x.env().items() if k != "DISPLAY" or c.windows})
    with open(os.path.join(d, "new.txt"), "w") as f:
        f.write("extra\n")
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    a.click(*DIR_ENTRY)
    a.type("tree")
    a.key("Return")
    # The example shown at launch has a "verify: 2 OK" line of its own.
    out = a.wait_for(r"EXTRA new.txt\nverify: 2 OK.*\n")
    check(out.endswith("EXTRA new.txt\nverify: 2 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"),
          "verify output %r" % out)
    # Enter in the manifest entry verifies too, with -m.
    a.click(*MANIFEST_ENTRY)
    a.type("tree/MANIFEST.sha256")
    a.key("KP_Enter")
    a.wait_for(r"(?s)(EXTRA new.txt\nverify: 2 OK.*){2}")
    check(a.close() == 0, "close rc")
    check(not os.path.exists(os.path.join(d, "tree")), "verify wrote nothing")


def case_create_button_writes_manifest(c):
    c.tree("data", {"one": "1\n", "two": "2\n", "three": "3\n"})
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    # A click on Create with no directory: the usage error, nothing written.
    a.click(*CREATE)
    a.wait_for("treeseal: type a directory", stream="err")
    a.click(*DIR_ENTRY)
    a.type("  data\t")  # blanks and a tab around the name are trimmed; tab is not typed
    a.click(*CREATE)
    a.wait_for(r"wrote data/MANIFEST.sha256 \(3 files\)")
    m = c.path("data", "MANIFEST.sha256")
    check(os.path.exists(m), "manifest written")
    lines = open(m).read().splitlines()
    check(lines[0].startswith("# treeseal v1 root=") and len(lines) == 4, "manifest %r" % lines)
    a.click(*VERIFY)
    a.wait_for(r"verify: 3 OK")
    check(a.close() == 0, "close rc")


def case_digest_button_switches_to_blake3(c):
    c.tree("data", {"one": "1\n", "two": "2\n", "three": "3\n"})
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    a.click(*DIGEST)
    a.click(*DIR_ENTRY)
    a.type("data")
    a.click(*CREATE)
    a.wait_for(r"wrote data/MANIFEST.b3 \(3 files\)")
    lines = open(c.path("data", "MANIFEST.b3")).read().splitlines()
    check(lines[0].startswith("# treeseal v1 digest=blake3 root=") and len(lines) == 4, "manifest %r" % lines)
    check(not os.path.exists(c.path("data", "MANIFEST.sha256")), "a SHA-256 manifest beside it")
    a.click(*VERIFY)
    a.wait_for(r"verify: 3 OK")
    # A second click goes back to SHA-256 (which lists the BLAKE3 manifest too).
    a.click(*DIGEST)
    a.click(*CREATE)
    a.wait_for(r"wrote data/MANIFEST.sha256 \(4 files\)")
    # Two quick clicks switch twice (on Windows the second press comes as a double click).
    a.xdo("mousemove", "--window", a.window, *DIGEST)
    a.xdo("click", "--repeat", 2, "--delay", 60, 1)
    a.click(*CREATE)
    out = a.wait_for(r"(wrote data/MANIFEST\.\S+ \(\d files\)[\s\S]*){3}")
    check(re.findall(r"wrote data/(MANIFEST\.\S+)", out)[2] == "MANIFEST.sha256",
          "one of two quick clicks was lost: %r" % out)
    check(a.close() == 0, "close rc")


def manifest_lines(c, rel):
    with open(c.path(rel, "MANIFEST.sha256"), encoding="utf-8") as f:
        return f.read().splitlines()


def case_update_exclude_and_stamps(c):
    # The exclude entry's patterns and the stamps toggle reach the manifest Create
    # writes; Update then takes in what changed and keeps the recorded patterns.
    import hashlib
    c.tree("data", {"a.txt": "alpha\n", "b.txt": "beta\n", "x.tmp": "scratch\n"})
    c.tree(os.path.join("data", "cache"), {"c.bin": "cached\n"})
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    a.click(*DIR_ENTRY)
    a.type("data")
    a.click(*EXCLUDE_ENTRY)
    a.type(" cache/ ,*.tmp")
    a.click(*STAMPS)
    a.click(*CREATE)
    a.wait_for(r"wrote data/MANIFEST.sha256 \(2 files\)")
    lines = manifest_lines(c, "data")
    check(lines[1:3] == ["# exclude cache/", "# exclude *.tmp"], "exclude notes %r" % lines)
    names = [l.split("  ", 1)[1] for l in lines if not l.startswith("#")]
    check(sorted(names) == ["a.txt", "b.txt"], "listed %r" % names)
    check(sum(l.startswith("# stamp ") for l in lines) == 2, "stamps %r" % lines)
    # An edit (its size changes, so its stamp does), a new file, a removed one, and a
    # file the recorded patterns leave out; the entry is empty now.
    with open(c.path("data", "a.txt"), "w") as f:
        f.write("alpha, edited\n")
    with open(c.path("data", "new.txt"), "w") as f:
        f.write("new\n")
    with open(c.path("data", "y.tmp"), "w") as f:
        f.write("left out\n")
    os.remove(c.path("data", "b.txt"))
    a.click(*EXCLUDE_ENTRY)
    a.key("ctrl+a", "BackSpace")
    a.click(*UPDATE)
    out = a.wait_for(r"update: wrote data/MANIFEST.sha256 \(2 files\).*\n")
    run = out[out.rindex("wrote data/MANIFEST.sha256 (2 files)\n"):]
    got = run.splitlines()[1:]
    check(sorted(got[:2]) == ["ADDED new.txt", "UPDATED a.txt"] and
          got[2:] == ["REMOVED b.txt", "update: wrote data/MANIFEST.sha256 (2 files): 1 ADDED, 1 UPDATED, "
                      "1 REMOVED, 0 unchanged (1 read again)"], "update output %r" % run)
    lines = manifest_lines(c, "data")
    check(lines[1:3] == ["# exclude cache/", "# exclude *.tmp"], "exclude notes after update %r" % lines)
    want = hashlib.sha256(b"alpha, edited\n").hexdigest() + "  a.txt"
    check(want in lines and sum(l.startswith("# stamp ") for l in lines) == 2, "updated manifest %r" % lines)
    a.click(*VERIFY)
    a.wait_for(r"verify: 2 OK, 0 CHANGED, 0 MISSING")
    check(not re.search(r"^EXTRA ", a.stdout(), re.M), "the recorded patterns were not applied: %r" % a.stdout())
    check(a.close() == 0, "close rc")


def text_rows(img, box, fg_test):
    """Crops of the text lines inside box, found as bands of rows with text pixels."""
    x1, y1, x2, y2 = box
    marks = [[fg_test(img.px(x, y)) for x in range(x1, x2)] for y in range(y1, y2)]
    rows, cur = [], []
    for r in marks + [[False]]:
        if any(r):
            cur.append(r)
        elif cur:
            cols = [i for i in range(len(cur[0])) if any(row[i] for row in cur)]
            rows.append(tuple(tuple(row[cols[0]:cols[-1] + 1]) for row in cur))
            cur = []
    return rows


def case_selftest_button_shows_ok(c):
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    before = c.capture_launched(a, "before_selftest.png")
    a.click(*SELFTEST)
    a.wait_for(re.escape(SELFTEST_OK))
    img = c.capture_after_run(a, "after_selftest.png", before)
    dark = lambda p: sum(p) < 720  # any ink on the white view (Windows smooths the glyphs)
    summary = text_rows(img, SUMMARY, dark)
    view = text_rows(img, (VIEW[0] + 3, VIEW[1] + 3, VIEW[2] - 3, VIEW[3] - 3), dark)
    check(len(summary) == 1, "one summary line, found %d" % len(summary))
    check(summary[0] in view, "the summary line is not among the view's lines")
    check(summary != text_rows(before, SUMMARY, dark), "the summary did not change")
    check(a.close() == 0, "close rc")
    check(SELFTEST_OK + "\n" in a.stdout(), "stdout %r" % a.stdout())


def theme_case(name):
    def run(c):
        bg, fg, surface = THEMES[name]
        shot = c.path("theme-%s.png" % name)
        a = c.app("--theme", name, "--screenshot", shot)
        rc = a.wait(30)
        check(rc == 0, "rc %r, stderr %r" % (rc, a.stderr()))
        check(a.stderr() == "screenshot written to %s\n" % shot, "stderr %r" % a.stderr())
        check(pngcheck_ok(shot), "pngcheck")
        c.kept(shot, "theme-%s.png" % name)
        img = png_read(shot)
        check((img.width, img.height) == (760, 560), "size")
        for p in [(5, 5), (754, 554), (5, 300)]:
            check(img.px(*p) == rgb(bg), "background at %r: %r, want %s" % (p, img.px(*p), bg))
        # The view's middle: the card's gradient runs a few per cent either side of surface.
        mid = img.px(380, 380)
        check(near(mid, rgb(surface), 12), "view surface %r, want about %s" % (mid, surface))
        check(mid != rgb(bg) or surface == bg, "view shows the background colour")
        # Text of the view appears in the foreground colour.
        found = any(near(img.px(x, y), rgb(fg), 2) for y in range(VIEW[1] + 16, VIEW[1] + 36) for x in range(30, 300))
        check(found, "no text in the theme's foreground colour")
        # Flat look of the same theme: exactly the surface colour, no gradient.
        flat = c.path("theme-%s-flat.png" % name)
        b = c.app("--theme", name, "--screenshot", flat, "--quiet", env={"PAVO_ROUNDED": "off"})
        check(b.wait(30) == 0, "flat rc")
        check(b.stderr() == "", "--quiet stderr %r" % b.stderr())
        c.kept(flat, "theme-%s-flat.png" % name)
        f = png_read(flat)
        check(f.px(380, 380) == rgb(surface), "flat view %r, want %s" % (f.px(380, 380), surface))
        check(f.px(5, 5) == rgb(bg), "flat background")
    return run


def case_no_theme_flat_colours(c):
    shot = c.path("plain.png")
    a = c.app("--screenshot", shot)
    check(a.wait(30) == 0, "rc")
    c.kept(shot, "plain.png")
    img = png_read(shot)
    check(img.px(5, 5) == (255, 255, 255), "white background")
    check(img.px(380, 380) == (255, 255, 255), "white view")
    check(img.px(60, BUTTONS_Y - 9) == (225, 225, 225), "grey button, got %r" % (img.px(60, BUTTONS_Y - 9),))
    check(img.px(145, 28) == (60, 60, 60) or img.px(145, 30) == (60, 60, 60), "entry outline")


def case_geometry_and_fullscreen(c):
    for args, want in [(["--geometry", "1024x700"], (1024, 700)),
                       (["--geometry", "500x300"], MIN_SIZE),  # never below the minimum size
                       (["--geometry", "900x600", "--fullscreen"], (SCREEN_W - 2, SCREEN_H - 2)),
                       (["--fullscreen"], (SCREEN_W - 2, SCREEN_H - 2))]:
        shot = c.path("geom.png")
        a = c.app(*(args + ["--screenshot", shot, "--theme", "dracula"]))
        check(a.wait(30) == 0, "%r rc %r %r" % (args, a.proc.returncode, a.stderr()))
        img = png_read(shot)
        ok = (img.width, img.height) == want
        check(ok, "%r: %dx%d" % (args, img.width, img.height))
        check(img.px(img.width - 3, img.height - 3) == rgb(THEMES["dracula"][0]), "%r: background" % args)
        c.kept(shot, "geometry-%dx%d.png" % want)


def case_screenshot_failures(c):
    with open(c.path("plain-file"), "w") as f:
        f.write("x")
    big = ["--geometry", "2000x1500", "--screenshot", "big.png"]
    cases = [(["--screenshot", "plain-file/shot.png"], "error: cannot write screenshot plain-file/shot.png\n", 1),
             (["--quiet", "--screenshot", "plain-file/shot.png"],
              "error: cannot write screenshot plain-file/shot.png\n", 1)]
    if differs(c, "screenshot_of_large_window"):
        cases.append((big, "screenshot written to big.png\n", 0))
    else:
        # A window larger than the screen cannot be read back; an error, not a fatal X error.
        cases.append((big, "error: XGetImage failed\n", 1))
    if os.path.exists("/dev/full"):
        cases.append((["--screenshot", "/dev/full"],
                      "error: cannot write screenshot /dev/full: No space left on device\n", 1))
    for args, err, want in cases:
        a = c.app(*args)
        rc = a.wait(30)
        check(rc == want, "%r: rc %r" % (args, rc))
        check(a.stderr() == err, "%r: stderr %r" % (args, a.stderr()))
        check(a.stdout() == EXAMPLE, "%r: stdout %r" % (args, a.stdout()))
    check(os.path.exists("/dev/full") or not os.path.exists("/dev"), "/dev/full was removed")
    if not c.windows:
        # A write that fails part-way (the file size limit): an error, and no cut-off PNG left.
        limit = ("import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                 "resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000)); os.execv(sys.argv[1], sys.argv[1:])")
        a = App(c.x, [sys.executable, "-c", limit] + c.command, c.probe, ["--screenshot", "cut.png"], cwd=c.tmp)
        c.apps.append(a)
        check(a.wait(30) == 1, "cut screenshot: rc")
        check(a.stderr() == "error: cannot write screenshot cut.png: File too large\n", "cut: %r" % a.stderr())
        check(not os.path.exists(c.path("cut.png")), "a cut-off cut.png was left")


def case_signals_end_cleanly(c):
    # The screenshot is put off for two minutes, so the signal comes first however
    # slowly the program starts; ending long before then shows the signal woke it.
    for sig in (signal.SIGTERM, signal.SIGINT):
        shot = c.path("never.png")
        a = c.app("--screenshot", shot, env={"PAVO_SCREENSHOT_DELAY": "120"})
        a.find_window()
        t0 = time.time()
        a.signal(sig)
        rc = a.wait(60)
        want = -sig if sig == signal.SIGTERM and differs(c, "sigterm") else 0
        check(rc == want, "%s: rc %r, want %r; stderr %r" % (sig.name, rc, want, a.stderr()))
        check(time.time() - t0 < 60, "%s: took too long" % sig.name)
        check(not os.path.exists(shot), "%s: no screenshot" % sig.name)
        check(a.stderr() == "", "%s: stderr %r" % (sig.name, a.stderr()))


def case_screenshot_delay(c):
    # A later screenshot, and one whose delay is not a number of seconds: the default with a warning.
    for value, warning in (("3.5", ""), ("soon", "warning: PAVO_SCREENSHOT_DELAY='soon' is not a number of "
                                                 "seconds; using 2\n")):
        shot = c.path("delayed.png")
        t0 = time.time()
        a = c.app("--screenshot", shot, env={"PAVO_SCREENSHOT_DELAY": value})
        rc = a.wait(60)
        check(rc == 0, "%s: rc %r, stderr %r" % (value, rc, a.stderr()))
        check(a.stderr() == warning + "screenshot written to %s\n" % shot, "%s: stderr %r" % (value, a.stderr()))
        if value == "3.5":
            check(time.time() - t0 >= 3.5, "the screenshot came before its delay")
        check(png_read(shot).px(5, 5) != (0, 0, 0), "%s: an empty screenshot" % value)
        os.unlink(shot)


def case_entry_editing(c):
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    a.click(*DIR_ENTRY)
    a.type("abcdef")
    a.key("Left", "Left", "BackSpace")          # abcef, cursor before e
    a.type("X")                                   # abcXef
    a.key("Home", "Delete", "End", "BackSpace")  # bcXe
    a.key("Return")
    a.wait_for(r"bcXe/MANIFEST\.sha256", stream="err")
    # Select with a mouse drag from the text's start past its end, then type over it.
    x0 = 145 + 8  # flat look: text starts after the entry's padding
    a.drag(x0, 28, x0 + 200, 28)
    a.type("zz")
    a.key("Return")
    a.wait_for(r"zz/MANIFEST\.sha256", stream="err")
    # A long text scrolls: the end stays visible while typing, Home brings back the start.
    # Enter shows that all of it was typed before the picture of the end is taken;
    # the caret at the entry's right end shows that picture is drawn.
    a.key("End")
    a.type("/" + "q" * 120)
    a.key("Return")
    typed = r"zz/q{120}/MANIFEST\.sha256"
    a.wait_for(typed, stream="err")
    at_right = lambda img: any(x > 600 for x, _ in entry_carets(img))
    before_home = c.capture_where(a, "entry_scrolled.png", at_right)
    check(at_right(before_home), "the caret is not at the end of the scrolled text: %r" % entry_carets(before_home))
    a.key("Home")
    after_home = c.capture_where(a, "entry_home.png", caret_at_start)
    check(caret_at_start(after_home), "Home did not bring the caret to the start: %r" % entry_carets(after_home))
    check(before_home.region(150, 14, 730, 42) != after_home.region(150, 14, 730, 42), "Home did not scroll")
    a.key("Return")
    a.wait_for(r"(?s)(%s.*){2}" % typed, stream="err")
    check(a.close() == 0, "close rc")


def case_clipboard_copy_and_paste(c):
    need_xclip()
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    # Copy: Ctrl+A and Ctrl+C put the entry's text on CLIPBOARD; the selection is also PRIMARY.
    a.click(*DIR_ENTRY)
    a.type("copied")
    a.key("ctrl+a", "ctrl+c")
    wait_until(lambda: xclip_out(c, "clipboard") == "copied", "xclip reads the copy")
    if not c.windows:  # Windows has no PRIMARY for Wine to bridge: it stays in the program
        wait_until(lambda: xclip_out(c, "primary") == "copied", "the selection is PRIMARY")
    # Ctrl+X cuts: the text goes to CLIPBOARD (which another program held meanwhile) and leaves the entry.
    xclip_in(c, "clipboard", "(before the cut)")
    a.key("ctrl+a", "ctrl+x")
    wait_until(lambda: xclip_out(c, "clipboard") == "copied", "the cut is on the clipboard")
    a.type("rest")
    a.key("Return")
    a.wait_for(r"\brest/MANIFEST\.sha256", stream="err")
    # Paste: what another program set arrives with Ctrl+V, replacing the selection.
    xclip_in(c, "clipboard", "pasted-dossier-é")
    a.key("ctrl+a", "ctrl+v")
    entry_holds(a, "pasted-dossier-é")
    # A text of several lines lands on one line; a large one arrives whole (INCR on X).
    xclip_in(c, "clipboard", "line1\nline2\n")
    a.click(*DIR_ENTRY)
    a.key("ctrl+a", "ctrl+v")
    entry_holds(a, "line1line2")
    big = "x" * 300000
    xclip_in(c, "clipboard", big)
    a.key("ctrl+a", "ctrl+v")
    enter_until(a, "capped at 500 chars", "the large paste")  # it is in: now copy it back whole
    got = entry_text(c, a, DIR_ENTRY)
    check(got == big, "large paste: %d characters, want %d" % (len(got), len(big)))
    # Middle click pastes PRIMARY where it is pressed: the other entry's selection,
    # and on X what another program selected (Windows has no PRIMARY to bridge).
    a.click(*DIR_ENTRY)
    a.key("ctrl+a", "BackSpace")
    a.type("ab")
    a.click(*MANIFEST_ENTRY)
    a.key("ctrl+a", "BackSpace")
    a.type("mid")
    a.key("ctrl+a")  # the selection becomes PRIMARY
    a.click(145 + 8 + 1, 28, button=2)  # before "ab" (the flat look's padding is 8)
    # An empty manifest entry for the read-back; PRIMARY keeps its text meanwhile.
    a.click(*MANIFEST_ENTRY)
    a.key("ctrl+a", "BackSpace")
    a.click(300, 28)  # the keys go where the focus is; the paste lands where the middle click was
    entry_holds(a, "midab")
    if not c.windows:
        xclip_in(c, "primary", "x-")
        a.click(145 + 8 + 1, 28, button=2)
        a.click(300, 28)
        entry_holds(a, "x-midab")
    check(a.close() == 0, "close rc")


def case_unicode_typed_reaches_engine(c):
    # Typed and pasted non-ASCII text reaches the engine as UTF-8: the manifest is
    # written in the folder of that name and stdout names it.
    name = "dossier-é/日本"
    c.tree(name, {"Ωμέγα.txt": "a\n", "Кириллица.txt": "b\n"})
    map_keys(c, name)
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    a.click(*DIR_ENTRY)
    a.type(name)
    a.click(*CREATE)
    a.wait_for(latin("wrote %s/MANIFEST.sha256 (2 files)" % name))
    m = c.path(name, "MANIFEST.sha256")
    check(os.path.exists(m), "manifest written under the typed name")
    lines = open(m, encoding="utf-8").read().splitlines()
    check(any(l.endswith("Ωμέγα.txt") for l in lines), "manifest lines %r" % lines)
    if shutil.which("xclip"):
        check(entry_text(c, a, DIR_ENTRY) == name, "the entry holds the typed text")
        xclip_in(c, "clipboard", name)
        a.key("ctrl+a", "ctrl+v")
        a.click(*VERIFY)
        a.wait_for(r"(?s)verify: 2 OK.*verify: 2 OK")
    check(a.close() == 0, "close rc")


def ink(img, box):
    """Dark pixels of box (no theme: dark text on white): how much a text marks."""
    x1, y1, x2, y2 = box
    return sum(1 for y in range(y1, y2) for x in range(x1, x2) if sum(img.px(x, y)) < 400)


def case_unicode_names_drawn(c):
    # Characters are drawn as glyphs of fonts that have them, and as a box where
    # none has: compared by the ink they leave in the entry, not by exact pixels.
    need_xclip()
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    a.click(*DIR_ENTRY)
    box = (156, 14, 730, 42)  # from just right of the caret at the text's start
    shown = {}
    for label, text in (("ascii", "?????"), ("cjk", "龍龍龍龍龍"), ("cyrillic", "ЖЖЖЖЖ"),
                        ("greek", "ΨΨΨΨΨ"), ("latin", "ééééé"), ("unknown", "\U0001d11e" * 5)):
        xclip_in(c, "clipboard", text)
        a.key("ctrl+a", "ctrl+v")
        entry_holds(a, text)
        a.key("Home")  # no selection drawn; the caret at the start, left of the text
        at_start = lambda img: caret_at_start(img) and ink(img, box) > 0
        img = c.capture_where(a, "unicode_%s.png" % label, at_start)
        check(at_start(img), "%s: the caret is not at the start: %r" % (label, entry_carets(img)))
        shown[label] = ink(img, box)
        a.click(*DIR_ENTRY)
    per = {k: v / 5.0 for k, v in shown.items()}
    print("ink per character: %s" % ", ".join("%s %.1f" % kv for kv in sorted(per.items())))
    # A CJK glyph is dense and wide; a question mark, a box or nothing is not.
    check(per["cjk"] > 2 * per["ascii"], "CJK drawn as glyphs: %r" % per)
    check(per["cjk"] > 1.5 * per["unknown"], "CJK is not a box: %r" % per)
    for label in ("cyrillic", "greek", "latin"):
        check(per[label] > 0.6 * per["ascii"], "%s drawn: %r" % (label, per))
    check(per["unknown"] > 4, "a character no font has leaves a box: %r" % per)
    check(a.close() == 0, "close rc")


FOCUS_RING = (60, 120, 200)  # the built-in accent of a focused entry or view


def rings(img, ring=FOCUS_RING):
    """Which of the entries and the view show the focus ring's colour."""
    boxes = {"dir": (145, 12, 741, 45), "manifest": (145, 52, 741, 85), "exclude": (145, 92, 451, 125),
             "view": (VIEW[0], VIEW[1], VIEW[2] + 1, VIEW[3] + 1)}
    found = set()
    for name, (x1, y1, x2, y2) in boxes.items():
        edge = [(x, y1) for x in range(x1, x2, 7)] + [(x1, y) for y in range(y1, y2, 3)]
        if any(img.px(x, y) == ring for x, y in edge):
            found.add(name)
    return found


def luminance(p):
    def lin(v):
        v /= 255.0
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in p)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def case_view_text_contrast(c):
    # The view's text in the light themes: the glyph pixels (those that differ from
    # the card behind them) and how many reach the full contrast of the text colour.
    # The X build's bitmap fonts give all of them; the Windows build must come
    # within 10% of that.
    from collections import Counter
    figures = []
    for name in ("github-light", "catppuccin-latte", "solarized-light"):
        bg, fg, surface = THEMES[name]
        shot = c.path("contrast-%s.png" % name)
        a = c.app("--theme", name, "--screenshot", shot, "--quiet")
        check(a.wait(30) == 0, "%s: rc, stderr %r" % (name, a.stderr()))
        c.kept(shot, "contrast-%s.png" % name)
        img = png_read(shot)
        full = contrast(rgb(fg), rgb(surface))
        glyph = strong = readable = 0
        for y in range(VIEW[1] + 6, VIEW[1] + 70):
            row = [img.px(x, y) for x in range(VIEW[0] + 8, VIEW[2] - 8)]
            back = Counter(row).most_common(1)[0][0]  # the card, which shades from top to bottom
            for p in row:
                k = contrast(p, back)
                if k < 1.25:
                    continue
                glyph += 1
                strong += k >= 0.9 * full
                readable += k >= 4.5
        check(glyph > 300, "%s: only %d glyph pixels in the view" % (name, glyph))
        figures.append((name, glyph, strong, readable))
        check(strong >= 0.9 * glyph, "%s: %d of %d glyph pixels near the text colour's contrast %.2f:1"
              % (name, strong, glyph, full))
    print("view text glyph pixels: " + "; ".join("%s %d, %d at the text colour's contrast, %d at 4.5:1" % f
                                                 for f in figures))


def check_rings(c, a, name, want, msg):
    """Waits for the focus ring an input should have moved, then checks it is there alone."""
    img = c.capture_where(a, name, lambda img: rings(img) == want)
    check(rings(img) == want, "%s: rings %r" % (msg, rings(img)))


def case_focus_rule(c):
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    check(rings(c.capture_launched(a, "focus_none.png")) == set(), "a ring before anything has the focus")
    a.click(*DIR_ENTRY)
    a.type("d")
    a.click(*MANIFEST_ENTRY)
    a.type("m")
    # A click on empty space takes the focus away: the keys reach nothing.
    a.click(300, 48)
    a.type("x")
    check_rings(c, a, "focus_cleared.png", set(), "a ring after a click on empty space")
    # Tab from nothing goes to the first entry, then on; Shift+Tab back.
    a.key("Tab")
    a.type("2")
    a.key("Tab")
    a.type("3")
    a.key("shift+Tab")
    a.type("4")
    a.key("Return")
    a.wait_for(r"m3: ", stream="err")
    # The view takes the focus with a click: keys typed there change no entry.
    a.click(200, 300)
    a.type("zz")
    a.key("Home", "shift+Right", "BackSpace", "Return")
    check_rings(c, a, "focus_view.png", {"view"}, "rings with the view focused")
    a.click(*MANIFEST_ENTRY)
    check_rings(c, a, "focus_manifest.png", {"manifest"}, "rings with an entry focused")
    a.key("End", "BackSpace", "BackSpace")
    a.key("shift+Tab")
    check_rings(c, a, "focus_dir.png", {"dir"}, "rings after Shift+Tab")
    a.key("Return")
    a.wait_for(r"d24/MANIFEST\.sha256: ", stream="err")
    check("x" not in a.stderr() and "z" not in a.stderr(), "keys reached an entry without the focus: %r" % a.stderr())
    # Tab goes round: dir, manifest, exclude, view, and back to dir.
    a.key("Tab")
    check_rings(c, a, "focus_tab.png", {"manifest"}, "Tab from the directory entry")
    a.key("Tab")
    check_rings(c, a, "focus_exclude.png", {"exclude"}, "Tab to the exclude entry")
    a.key("Tab", "Tab")
    check_rings(c, a, "focus_round.png", {"dir"}, "Tab did not go round")
    check(a.close() == 0, "close rc")


def case_view_keys_and_expose(c):
    names = {"f%03d.txt" % i: "x%d\n" % i for i in range(60)}
    c.tree("many", names)
    with open(c.path("many", "MANIFEST.sha256"), "w") as f:
        f.write("# treeseal v1 root=many\n")
    inner = (VIEW[0] + 8, VIEW[1] + 6, VIEW[2] - 8, VIEW[3] - 6)
    for mode in ("retained", "dirty", "immediate"):
        a = c.app("--render-mode", mode)
        a.find_window()
        a.wait_for("example manifest")
        launch = c.capture_launched(a, "view_launch_%s.png" % mode)
        a.click(*DIR_ENTRY)
        a.type("many")
        a.key("Return")
        a.wait_for(r"verify: 0 OK")
        listed = c.capture_after_run(a, "view_listed_%s.png" % mode, launch)
        rh = row_pitch(listed, inner)
        ink_left = min(x for y in range(inner[1], inner[3]) for x in range(inner[0], inner[2])
                       if sum(listed.px(x, y)) < 500)
        # Each step waits for what its keys should draw: a capture taken before the
        # window handled them would look settled too.
        a.click(200, 300)  # focus the view; the caret goes where the click was
        clicked = lambda img: "view" in rings(img) and len(view_carets(img, rh)) == 1
        top = c.capture_where(a, "view_top_%s.png" % mode, clicked)
        check(clicked(top), "%s: the click did not focus the view: rings %r, carets %r"
              % (mode, rings(top), view_carets(top, rh)))
        (cx, cy), = view_carets(top, rh)
        a.key("Next")
        paged = c.capture_where(a, "view_paged_%s.png" % mode, lambda img: img.region(*VIEW) != top.region(*VIEW))
        check(top.region(*VIEW) != paged.region(*VIEW), "%s: Page Down did not scroll" % mode)
        a.key("Prior")
        # A repaint under Wine may lag the key: wait for the top to show again.
        back = c.capture_until(a, "view_back_%s.png" % mode, top)
        check(back.region(*VIEW) == top.region(*VIEW), "%s: Page Up did not come back" % mode)
        a.key("Down", "Down", "End", "Up", "Home", "Right")
        # Two rows down, one up, then one character into the line: only the last key's
        # caret is on the next row and left of where the click put it.
        def moved_shows(img):
            found = view_carets(img, rh)
            return len(found) == 1 and found[0][1] == cy + rh and ink_left < found[0][0] < cx
        moved = c.capture_where(a, "view_moved_%s.png" % mode, moved_shows)
        check(moved_shows(moved), "%s: the keys left the caret at %r, from %r" % (mode, view_carets(moved, rh), (cx, cy)))
        # Hide the window behind another and uncover it: it must come back unchanged.
        a.cover()
        a.settle(0.5)
        again = c.capture_until(a, "view_exposed_%s.png" % mode, moved)
        check(again.rgb == moved.rgb, "%s: the window was not repaired after Expose" % mode)
        check(a.close() == 0, "%s: close rc" % mode)


def case_view_wraps_long_lines(c):
    long_name = "w" * 124 + ".txt"
    c.tree("wide", {long_name: "x\n"})
    with open(c.path("wide", "MANIFEST.sha256"), "w") as f:
        f.write("# treeseal v1 root=wide\n")
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    launch = c.capture_launched(a, "view_launch.png")
    a.click(*DIR_ENTRY)
    a.type("wide")
    a.key("Return")
    a.wait_for(r"verify: 0 OK")
    check("EXTRA %s\n" % long_name in a.stdout(), "stdout keeps the whole line")
    img = c.capture_after_run(a, "view_wrapped.png", launch)
    dark = lambda p: sum(p) < 720  # as in selftest_button_shows_ok
    inner = (VIEW[0] + 3, VIEW[1] + 3, VIEW[2] - 3, VIEW[3] - 3)
    rows = text_rows(img, inner, dark)
    # "EXTRA " breaks at its blank, the name fills a row and goes on in the next, then the summary.
    check(len(rows) == 4, "%d rows in the view, want 4" % len(rows))
    right = max(x for y in range(inner[1], inner[3]) for x in range(inner[0], inner[2]) if dark(img.px(x, y)))
    check(right < VIEW[2] - 6, "text runs to x=%d, past the view's padding" % right)
    check(a.close() == 0, "close rc")


def case_render_mode_env(c):
    for env in ({"PAVO_RENDER_MODE": "dirty"}, {"PAVO_RENDER_MODE": "immediate"}, {"PAVO_NO_CACHE": "1"}):
        a = c.app("--theme", "one-dark", env=env)
        a.find_window()
        a.wait_for("example manifest")
        first = c.capture_launched(a, "env.png")
        a.cover()
        a.settle(0.5)
        again = c.capture_until(a, "env2.png", first)
        check(first.rgb == again.rgb, "%r: Expose left the window different" % env)
        check(a.close() == 0, "%r: close rc" % env)


def case_window_exe_opens(c):
    # Wine needs DISPLAY to reach the server, so the variable is set here; the case
    # without it is the start-up rule's unit test.
    check(c.window_command, "needs --window-bin")
    a = App(c.x, c.window_command, c.probe, (), cwd=c.tmp, crlf=True)
    c.apps.append(a)
    a.find_window()
    a.wait_for("example manifest of a 2-file tree")
    img = c.capture_launched(a, "window_exe.png")
    check(img.px(5, 5) == (255, 255, 255), "no theme: white background, got %r" % (img.px(5, 5),))
    rc = a.close()
    check(rc == 0, "close request: rc %r" % rc)
    check(a.stdout() == EXAMPLE, "stdout %r" % a.stdout())


SLOW_FILE_SIZE = (4 << 20) - 4096


def slow_tree(c, name, files=6000):
    """A tree that takes many seconds to hash on one thread: sparse files just under
    the size the engine maps, so each is read in pieces and a stop is seen between them."""
    root = c.path(name)
    os.makedirs(root)
    for i in range(files):
        with open(os.path.join(root, "f%05d.bin" % i), "wb") as f:
            f.truncate(SLOW_FILE_SIZE)
    old = b"# treeseal v1 root=%s\n%s  old.txt\n" % (name.encode(), b"0" * 64)
    with open(os.path.join(root, "MANIFEST.sha256"), "wb") as f:
        f.write(old)
    return root, old


def leftovers(root):
    return [n for n in os.listdir(root) if n.startswith(".MANIFEST.sha256.tmp-")]


def start_slow_create(c, name, button=CREATE):
    """Create (or the action of button) started on a slow tree, once the status line shows
    it running; also how long the window took to show that it started (its reaction time
    on this machine now)."""
    root, old = slow_tree(c, name)
    a = c.app(env={"TREESEAL_THREADS": "1"})
    a.find_window()
    a.wait_for("example manifest")
    idle = c.capture_launched(a, "%s_idle.png" % name)
    a.click(*DIR_ENTRY)
    a.type(name)
    t0 = time.time()
    a.click(*button)
    # The status line shows the counts as they grow: two different pictures of it
    # while the run goes on, neither the one from before the run.
    deadline = time.time() + 30
    seen = []
    reaction = None
    while time.time() < deadline and len(seen) < 2:
        img = c.capture(a, "%s_running.png" % name)
        region = img.region(*STATUS)
        if region != idle.region(*STATUS) and region not in seen:
            seen.append(region)
            if reaction is None:
                reaction = time.time() - t0
        time.sleep(0.1)
    check(len(seen) == 2, "the status line did not show a run going on")
    check("wrote %s" % name not in a.stdout(), "the run ended before the test could stop it; make the tree slower")
    return a, root, old, idle, reaction


def case_cancel_long_create(c):
    # Each way of stopping: the running button (now Cancel) and Escape, for Create and
    # for Update (whose manifest has no stamps, so it hashes everything). Clicks on the
    # other buttons and the toggles meanwhile do nothing, now or later.
    for how, word, button in (("button", "create", CREATE), ("escape", "create", CREATE),
                              ("update", "update", UPDATE)):
        a, root, old, idle, reaction = start_slow_create(c, "slow_" + how, button)
        for other in (MOCK, CREATE, VERIFY, UPDATE, SELFTEST, STAMPS, DIGEST):
            if other != button:
                a.click(*other)
        t0 = time.time()
        if how == "escape":
            a.key("Escape")
        else:
            a.click(*button)
        err = a.wait_for(r"%s cancelled" % word, stream="err", timeout=30)
        took = time.time() - t0
        # Stopping takes a few of the window's reactions (the key, the run's next read,
        # the tick that reports it): as long as its start took, on a busy machine more.
        limit = 5 + 3 * reaction
        check(took < limit, "%s: the run took %.1f s to stop (limit %.1f s: the start showed after %.1f s)"
              % (how, took, limit, reaction))
        check("treeseal: %s cancelled; slow_%s/MANIFEST.sha256 left as it was" % (word, how) in err,
              "%s: %r" % (how, err))
        with open(os.path.join(root, "MANIFEST.sha256"), "rb") as f:
            check(f.read() == old, "%s: the old manifest changed" % how)
        check(leftovers(root) == [], "%s: left %r" % (how, leftovers(root)))
        # The buttons work again once the run has ended. Events are handled in order, so
        # a click made during the run and put off would come before this one: only the
        # launch's example and this one's show, and no run the other buttons start.
        a.click(*MOCK)
        a.wait_for("(?s)example manifest.*example manifest")
        check(a.stdout() == EXAMPLE * 2, "%s: stdout %r" % (how, a.stdout()))
        check("verify" not in a.stderr() and "selftest" not in a.stdout(), "%s: a click was replayed" % how)
        # The toggles were left as they were (waited for: the example's redraw may be under way).
        same = lambda img: img.region(*TOGGLES) == idle.region(*TOGGLES)
        check(same(c.capture_where(a, "toggles_after.png", same)), "%s: a toggle changed during the run" % how)
        check(a.close() == 0, "%s: close rc" % how)


def case_close_during_create(c):
    a, root, old, _, _ = start_slow_create(c, "slow_close")
    rc = a.close(timeout=30)
    check(rc == 0, "close during a run: rc %r, stderr %r" % (rc, a.stderr()))
    with open(os.path.join(root, "MANIFEST.sha256"), "rb") as f:
        check(f.read() == old, "the old manifest changed")
    check(leftovers(root) == [], "left %r" % leftovers(root))


def case_cancel_long_verify(c):
    # A verify stopped part-way reports what it checked and says it was cancelled.
    root, _ = slow_tree(c, "slow_verify")
    # The manifest create would write, made here: every file holds the same zeros,
    # and hashing the 24 GiB of them once more was most of this case's processor time.
    import hashlib
    digest = hashlib.sha256(bytes(SLOW_FILE_SIZE)).hexdigest()
    with open(os.path.join(root, "MANIFEST.sha256"), "w", newline="\n") as f:
        f.write("# treeseal v1 root=slow_verify\n")
        f.writelines("%s  %s\n" % (digest, n) for n in sorted(os.listdir(root)) if n.endswith(".bin"))
    a = c.app(env={"TREESEAL_THREADS": "1"})
    a.find_window()
    a.wait_for("example manifest")
    idle = c.capture_launched(a, "verify_idle.png")
    a.click(*DIR_ENTRY)
    a.type("slow_verify")
    a.key("Return")
    deadline = time.time() + 30
    while time.time() < deadline:
        if c.capture(a, "verify_running.png").region(*STATUS) != idle.region(*STATUS):
            break
        time.sleep(0.1)
    a.click(*VERIFY)  # now Cancel
    out = a.wait_for(r"verify cancelled after \d+ of 6000 files: \d+ OK, 0 CHANGED, 0 MISSING\n", timeout=30)
    checked = int(re.search(r"after (\d+) of", out).group(1))
    ok = int(re.search(r"files: (\d+) OK", out).group(1))
    check(checked == ok and checked < 6000, "checked %d, ok %d" % (checked, ok))
    after = out[len(EXAMPLE):]
    check(out.startswith(EXAMPLE) and "EXTRA" not in after and "verify: " not in after, "output %r" % out)
    check(a.close() == 0, "close rc")


def capture_sized(c, a, name, size, timeout=30):
    """A settled capture once the window has the given size and is laid out for it: the
    server shows the new size before the program has drawn for it (a resize is not at once)."""
    w, h = size
    def laid_out(img):
        # The entries reach 20 pixels from the right, the view 48 from the bottom.
        return ((img.width, img.height) == size and img.px(w - 20, 28) == OUTLINE and
                img.px(300, h - 48) == OUTLINE)
    img = c.capture_where(a, name, laid_out, timeout)
    check((img.width, img.height) == size, "window is %dx%d, want %dx%d" % (img.width, img.height, *size))
    return img


OUTLINE = (60, 60, 60)  # the built-in look's outline


def case_resize_follows_the_window(c):
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    if not differs(c, "minimum_size_hint"):
        check(a.hints() == "min %dx%d" % MIN_SIZE, "minimum size hint %r" % a.hints())
    for w, h in ((1000, 700), MIN_SIZE, (760, 560)):
        a.resize(w, h)
        img = capture_sized(c, a, "resized_%dx%d.png" % (w, h), (w, h))
        # The entries and the view reach 20 pixels from the right, the view 48 from the bottom.
        check(img.px(w - 20, 28) == OUTLINE and img.px(w - 19, 28) == (255, 255, 255), "%dx%d: entry's right edge" % (w, h))
        check(img.px(w - 20, (VIEW[1] + h - 48) // 2) == OUTLINE, "%dx%d: view's right edge" % (w, h))
        check(img.px(300, h - 48) == OUTLINE and img.px(300, h - 47) == (255, 255, 255), "%dx%d: view's bottom" % (w, h))
        # The summary line's text sits in its row at the bottom, whole.
        dark = lambda p: sum(p) < 720
        rows = text_rows(img, (20, h - 40, w - 20, h - 18), dark)
        check(len(rows) == 1, "%dx%d: summary rows %d" % (w, h, len(rows)))
        # Every button is whole inside the window: its outline's right end is left of the edge.
        for y in (TOGGLES[1] + 14, MOCK[1], BUTTONS_Y):
            edges = [x for x in range(20, w) if img.px(x, y) == OUTLINE]
            check(edges and max(edges) <= w - 20, "%dx%d: buttons at y %d end at %r" % (w, h, y, edges[-1:] or None))
    check(a.close() == 0, "close rc")


def case_long_path_summary_fits(c):
    # A long folder name: the summary and the view say why, with the path's middle left out.
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    launch = c.capture_launched(a, "long_launch.png")
    name = "no-such-" + "d" * 90 + "-end"
    a.click(*DIR_ENTRY)
    a.type(name)
    a.key("Return")
    a.wait_for(re.escape(name), stream="err")
    img = c.capture_after_run(a, "long_summary.png", launch)
    dark = lambda p: sum(p) < 720
    ink = [x for y in range(SUMMARY[1], SUMMARY[3]) for x in range(0, 760) if dark(img.px(x, y))]
    check(ink and max(ink) < 740, "the summary runs to x=%r, past its room" % (max(ink) if ink else None))
    check(min(ink) >= 20, "the summary starts left of its room")
    check(a.close() == 0, "close rc")


def row_pitch(img, box):
    """Pixels from one text row of the view to the next (the builds' fonts differ)."""
    x1, y1, x2, y2 = box
    inked = [False, False] + [any(sum(img.px(x, y)) < 500 for x in range(x1, x2)) for y in range(y1, y2)]
    # A row begins with ink after two blank lines (a glyph may have one blank line inside).
    starts = [i for i in range(2, len(inked)) if inked[i] and not inked[i - 1] and not inked[i - 2]]
    gaps = sorted(b - a for a, b in zip(starts, starts[1:]))
    check(gaps, "no text rows in the view")
    return gaps[len(gaps) // 2]


def case_view_scroll_draws_as_whole(c):
    # A scroll repaints only the view's inside over its kept panel: the same pixels
    # as the whole window drawn again, flat and on cards.
    names = {"f%03d.txt" % i: "x%d\n" % i for i in range(60)}
    c.tree("many", names)
    with open(c.path("many", "MANIFEST.sha256"), "w") as f:
        f.write("# treeseal v1 root=many\n")
    for theme, ring in (((), FOCUS_RING), (("--theme", "nord"), rgb("88c0d0"))):  # nord's accent
        a = c.app(*theme)
        a.find_window()
        a.wait_for("example manifest")
        launch = c.capture_launched(a, "scroll_launch.png")
        a.click(*DIR_ENTRY)
        a.type("many")
        a.key("Return")
        a.wait_for(r"verify: 0 OK")
        before = c.capture_after_run(a, "scroll_before.png", launch)
        # Each step waits for what its input should draw: a capture taken before the
        # window handled it would look settled too.
        for step in ("wheel", "page"):
            if step == "wheel":
                a.click(300, 300, button=5)
            else:
                a.key("Next")
            moved = c.capture_where(a, "scroll_%s.png" % step, lambda img: img.region(*VIEW) != before.region(*VIEW))
            check(moved.region(*VIEW) != before.region(*VIEW), "%r %s: the view did not scroll" % (theme, step))
            # Tab and Shift+Tab give the focus back where it was, and draw the window whole
            # twice: the ring's move to the next widget shows the first was drawn.
            focused = rings(moved, ring)
            check(len(focused) == 1, "%r %s: rings %r" % (theme, step, focused))
            moved_on = lambda img: len(rings(img, ring)) == 1 and rings(img, ring) != focused
            a.key("Tab")
            away = c.capture_where(a, "scroll_%s_away.png" % step, moved_on)
            check(moved_on(away), "%r %s: Tab left the rings at %r" % (theme, step, rings(away, ring)))
            a.key("shift+Tab")
            whole = c.capture_where(a, "scroll_%s_whole.png" % step, lambda img: rings(img, ring) == focused)
            check(rings(whole, ring) == focused, "%r %s: Shift+Tab left the rings at %r"
                  % (theme, step, rings(whole, ring)))
            check(whole.region(*VIEW) == moved.region(*VIEW), "%r %s: scrolled view differs from it drawn whole"
                  % (theme, step))
            a.click(300, 300)  # the view takes the keys for the page step
            before = c.capture_where(a, "scroll_focused.png", lambda img: "view" in rings(img, ring))
            check("view" in rings(before, ring), "%r: a click did not give the view the focus" % (theme,))
        check(a.close() == 0, "%r: close rc" % (theme,))


def case_view_wheel_keys_and_selection(c):
    names = {"f%03d.txt" % i: "x%d\n" % i for i in range(60)}
    c.tree("many", names)
    with open(c.path("many", "MANIFEST.sha256"), "w") as f:
        f.write("# treeseal v1 root=many\n")
    a = c.app()
    a.find_window()
    a.wait_for("example manifest")
    launch = c.capture_launched(a, "wheel_launch.png")
    a.click(*DIR_ENTRY)
    a.type("many")
    a.key("Return")
    a.wait_for(r"verify: 0 OK")
    inner = (VIEW[0] + 8, VIEW[1] + 6, VIEW[2] - 8, VIEW[3] - 6)
    top = c.capture_after_run(a, "wheel_top.png", launch)
    rh = row_pitch(top, inner)
    x1, y1, x2, y2 = inner
    # Each step waits for what it should show: a capture taken before the window
    # handled the input would look settled too.
    # The wheel over the view scrolls it three rows a notch, without taking the focus.
    def three_rows_up(img):
        return img.region(x1, y1, x2, y1 + 10 * rh) == top.region(x1, y1 + 3 * rh, x2, y1 + 13 * rh)
    a.click(300, 300, button=5)
    one = c.capture_where(a, "wheel_one.png", three_rows_up)
    check(three_rows_up(one), "one notch did not move the text three rows up")
    check("view" not in rings(one), "the wheel took the focus")
    a.click(300, 300, button=4)
    back = c.capture_until(a, "wheel_back.png", top)
    check(back.rgb == top.rgb, "a notch up did not come back to the top")
    # Ctrl+End and Ctrl+Home in the focused view.
    a.click(300, 300)
    a.key("ctrl+Home")
    # The caret at the text's start, left of the first row's ink: the key was handled too.
    ink_left = min(x for y in range(y1, y2) for x in range(x1, x2) if sum(top.px(x, y)) < 500)
    def at_home(img):
        found = view_carets(img, rh)
        return "view" in rings(img) and len(found) == 1 and found[0][0] <= ink_left and found[0][1] < y1 + rh
    home = c.capture_where(a, "view_home.png", at_home)
    check("view" in rings(home), "a click did not give the view the focus")
    check(at_home(home), "Ctrl+Home left the caret at %r" % view_carets(home, rh))
    a.key("ctrl+End")
    end = c.capture_where(a, "view_end.png", lambda img: img.region(*inner) != home.region(*inner))
    check(end.region(*inner) != home.region(*inner), "Ctrl+End did not scroll to the end")
    a.key("ctrl+Home")
    again = c.capture_until(a, "view_home_again.png", home)
    check(again.rgb == home.rgb, "Ctrl+Home did not come back")
    # Selections show in the selection's colour: by Shift+Down, by dragging, by Ctrl+A.
    sel = (180, 205, 245)
    def selected_rows(img):
        return sum(1 for y in range(y1, y2, rh) if any(img.px(x, y + 2) == sel for x in range(x1, x2, 3)))
    def rows_shown(n):
        return lambda img: selected_rows(img) == n
    check(selected_rows(home) == 0, "a selection before any was made")
    a.key("shift+Down", "shift+Down")
    check(selected_rows(c.capture_where(a, "sel_keys.png", rows_shown(2))) == 2, "Shift+Down twice: two rows selected")
    a.key("Right")
    check(selected_rows(c.capture_where(a, "sel_gone.png", rows_shown(0))) == 0, "a plain move kept the selection")
    a.drag(40, VIEW[1] + 10, 300, VIEW[1] + 10 + 4 * rh)
    check(selected_rows(c.capture_where(a, "sel_drag.png", rows_shown(5))) == 5, "a drag over five rows")
    visible = (VIEW[3] - VIEW[1] - 12) // rh  # the rows the view shows between its paddings
    a.key("ctrl+a")
    rows_all = selected_rows(c.capture_where(a, "sel_all.png", rows_shown(visible)))
    check(rows_all == visible, "Ctrl+A selected %d of %d rows shown" % (rows_all, visible))
    # The wheel left the focus where it was: with the directory entry focused, a
    # notch scrolls the view and the keys still reach the entry.
    a.click(*DIR_ENTRY)
    a.click(300, 300, button=5)
    a.key("End")
    a.type("q")
    a.key("Return")
    a.wait_for(r"manyq/MANIFEST\.sha256", stream="err")
    check(a.close() == 0, "close rc")


SCREEN_W, SCREEN_H = 1280, 1024
CASES = {
    "clipboard_copy_and_paste": case_clipboard_copy_and_paste,
    "unicode_typed_reaches_engine": case_unicode_typed_reaches_engine,
    "unicode_names_drawn": case_unicode_names_drawn,
    "view_text_contrast": case_view_text_contrast,
    "launch_and_close": case_launch_and_close,
    "type_dir_and_enter_verifies": case_type_dir_and_enter_verifies,
    "create_button_writes_manifest": case_create_button_writes_manifest,
    "digest_button_switches_to_blake3": case_digest_button_switches_to_blake3,
    "update_exclude_and_stamps": case_update_exclude_and_stamps,
    "selftest_button_shows_ok": case_selftest_button_shows_ok,
    "no_theme_flat_colours": case_no_theme_flat_colours,
    "geometry_and_fullscreen": case_geometry_and_fullscreen,
    "screenshot_failures": case_screenshot_failures,
    "signals_end_cleanly": case_signals_end_cleanly,
    "screenshot_delay": case_screenshot_delay,
    "destroyed_from_outside": case_destroyed_from_outside,
    "entry_editing": case_entry_editing,
    "view_keys_and_expose": case_view_keys_and_expose,
    "render_mode_env": case_render_mode_env,
    "view_wraps_long_lines": case_view_wraps_long_lines,
    "focus_rule": case_focus_rule,
    "window_exe_opens": case_window_exe_opens,
    "cancel_long_create": case_cancel_long_create,
    "close_during_create": case_close_during_create,
    "cancel_long_verify": case_cancel_long_verify,
    "resize_follows_the_window": case_resize_follows_the_window,
    "long_path_summary_fits": case_long_path_summary_fits,
    "view_wheel_keys_and_selection": case_view_wheel_keys_and_selection,
    "view_scroll_draws_as_whole": case_view_scroll_draws_as_whole,
}
for _name in THEMES:
    CASES["theme_" + _name] = theme_case(_name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--emulator")
    ap.add_argument("--window-bin", help="the Windows build's window-subsystem executable")
    ap.add_argument("--keep")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    args.bin, args.probe = os.path.abspath(args.bin), os.path.abspath(args.probe)
    names = args.cases or list(CASES)
    passed = failed = 0
    skipped = False
    for name in names:
        tmp = tempfile.mkdtemp(prefix="ts-gui-")
        ctx = None
        try:
            ctx = Ctx(args, tmp)
            CASES[name](ctx)
            print("ok      %s" % name)
            passed += 1
        except Skip as why:
            print("skipped %s: %s" % (name, why))
            skipped = True
        except Exception:
            print("FAILED  %s" % name)
            traceback.print_exc()
            failed += 1
        finally:
            if ctx:
                ctx.finish()
            shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else SKIPPED if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main())
