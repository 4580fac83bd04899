"""A private X server and the program's window, driven as a person would.

Xvfb is started with -displayfd (never a fixed display number); xdotool moves the
pointer, clicks and types through XTest; gui_probe sends the window manager's close
request and captures the window as a PNG, which png_read decodes with zlib.
"""
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import threading
import time
import zlib

SCREEN = (1280, 1024)


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
             # Without it the server resets whenever its last client leaves, and a
             # program started at that moment cannot open the display.
             "-noreset",
             # No auto-repeat: on a busy machine xdotool may hold a key long
             # enough for the server to repeat it (a paste pasted twice).
             "-r"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        text = b""
        # Deadlines here and below are limits, not waits: a busy machine (load 150 and
        # more, Wine above all) may take many seconds for what takes milliseconds alone.
        deadline = time.time() + 60
        while not text.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([r], [], [], 0.5)
            if ready:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                text += chunk
        os.close(r)
        if not text.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + text.decode().strip()

    def env(self, extra=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        for k in ("PAVO_THEME", "PAVO_RENDER_MODE", "PAVO_ROUNDED", "PAVO_NO_CACHE", "PAVO_SCREENSHOT_DELAY"):
            env.pop(k, None)
        env.update(extra or {})
        return env

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class App:
    """The program under test, with its output collected while it runs."""

    def __init__(self, x, command, probe, args=(), env=None, cwd=None, crlf=False):
        """command: the program, after the emulator that runs it when there is one.
        crlf: the program writes text-mode streams with CRLF line ends (Windows)."""
        self.x, self.probe, self.crlf = x, probe, crlf
        self.proc = subprocess.Popen(list(command) + list(args), env=x.env(env), cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out, self.err = b"", b""
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, "out"), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, "err"), daemon=True)]
        for t in self._readers:
            t.start()
        self.window = None

    def _pump(self, stream, name):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self._lock:
                setattr(self, name, getattr(self, name) + chunk)

    def _text(self, data):
        text = data.decode("latin-1")
        return text.replace("\r\n", "\n") if self.crlf else text

    def stdout(self):
        with self._lock:
            return self._text(self.out)

    def stderr(self):
        with self._lock:
            return self._text(self.err)

    def xdo(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.x.env(),
                           capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        return r.stdout

    def find_window(self, title="treeseal - ferncase", timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                rc = self.wait()  # the readers finish, so the message is all there
                raise RuntimeError("program ended early: rc %s, stderr %r" % (rc, self.stderr()))
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                               env=self.x.env(), capture_output=True, text=True)
            ids = r.stdout.split()
            if ids:
                self.window = int(ids[0])
                return self.window
            time.sleep(0.05)
        raise RuntimeError("window %r did not appear" % title)

    def wait_for(self, pattern, stream="out", timeout=60):
        deadline = time.time() + timeout
        get = self.stdout if stream == "out" else self.stderr
        while time.time() < deadline:
            if re.search(pattern, get()):
                return get()
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("no %r on std%s; have %r" % (pattern, stream, get()))

    def geometry(self):
        text = self.xdo("getwindowgeometry", self.window)
        pos = re.search(r"Position: (\d+),(\d+)", text)
        size = re.search(r"Geometry: (\d+)x(\d+)", text)
        return tuple(map(int, pos.groups())), tuple(map(int, size.groups()))

    def click(self, x, y, button=1):
        self.xdo("mousemove", "--window", self.window, x, y)
        self.xdo("click", button)

    def drag(self, x1, y1, x2, y2):
        self.xdo("mousemove", "--window", self.window, x1, y1)
        self.xdo("mousedown", 1)
        steps = 6
        for i in range(1, steps + 1):
            self.xdo("mousemove", "--window", self.window, x1 + (x2 - x1) * i // steps, y1 + (y2 - y1) * i // steps)
            time.sleep(0.02)
        self.xdo("mouseup", 1)

    def type(self, text):
        self.xdo("type", "--delay", 8, text)

    def key(self, *names):
        self.xdo("key", "--delay", 20, *names)

    def settle(self, seconds=0.3):
        time.sleep(seconds)

    def capture(self, path):
        subprocess.run([self.probe, "capture", str(self.window), path], env=self.x.env(), check=True, timeout=30)
        return png_read(path)

    def close(self, timeout=30):
        subprocess.run([self.probe, "close", str(self.window)], env=self.x.env(), check=True, timeout=30)
        return self.wait(timeout)

    def hints(self):
        r = subprocess.run([self.probe, "hints", str(self.window)], env=self.x.env(), check=True, timeout=30,
                           capture_output=True, text=True)
        return r.stdout.strip()

    def resize(self, width, height):
        self.xdo("windowsize", self.window, width, height)

    def cover(self):
        subprocess.run([self.probe, "cover", str(self.window)], env=self.x.env(), check=True, timeout=30)

    def signal(self, sig):
        self.proc.send_signal(sig)

    def wait(self, timeout=20):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("program did not end; stderr %r" % self.stderr())
        for t in self._readers:
            t.join(5)
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def px(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def region(self, x1, y1, x2, y2):
        return [[self.px(x, y) for x in range(x1, x2)] for y in range(y1, y2)]


def png_read(path):
    """Decodes a truecolour 8-bit PNG with filter type 0 rows (what the program writes)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s: not a PNG" % path)
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError("%s: bad CRC in %r" % (path, kind))
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype, _, _, interlace = ihdr
    if (depth, ctype, interlace) != (8, 2, 0):
        raise AssertionError("%s: unexpected PNG kind %r" % (path, ihdr))
    raw = zlib.decompress(idat)
    stride = 1 + 3 * w
    rows = []
    for y in range(h):
        if raw[y * stride] != 0:
            raise AssertionError("%s: row %d uses filter %d" % (path, y, raw[y * stride]))
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return Image(w, h, b"".join(rows))


def pngcheck_ok(path):
    if not shutil.which("pngcheck"):
        return True
    return subprocess.run(["pngcheck", "-q", path], capture_output=True).returncode == 0
