#!/usr/bin/env python3
"""Decodes the PNG writer's files with zlib and pngcheck and compares every pixel."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# (width, height): block-boundary shapes and ordinary ones.
SIZES = [(1, 1), (2, 3), (28, 771), (85, 256), (21844, 1), (21845, 1), (21845, 2), (21846, 3),
         (1456, 15), (760, 560), (333, 197)]


def expected_rgb(w, h):
    out = bytearray(3 * w * h)
    i = 0
    for y in range(h):
        for x in range(w):
            for c in range(3):
                out[i] = ((x * 7 + y * 13 + c * 101) ^ (x >> 8)) & 0xFF
                i += 1
    return bytes(out)


def decode(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos, chunks = 8, []
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        assert zlib.crc32(kind + body) == crc, "CRC of %r" % kind
        chunks.append((kind, body))
        pos += 12 + n
    assert [k for k, _ in chunks] == [b"IHDR", b"IDAT", b"IEND"], [k for k, _ in chunks]
    w, h, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, ctype, comp, filt, inter) == (8, 2, 0, 0, 0)
    raw = zlib.decompress(chunks[1][1])
    stride = 1 + 3 * w
    assert len(raw) == h * stride
    rows = []
    for y in range(h):
        assert raw[y * stride] == 0, "filter byte"
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return w, h, b"".join(rows)


def main():
    # usage: png_decode_check.py [--emulator RUNNER] PNG_FIXTURE
    args = sys.argv[1:]
    runner = []
    if args[0] == "--emulator":
        runner, args = [args[1]], args[2:]
    fixture = args[0]
    tmp = tempfile.mkdtemp(prefix="ts-pngcheck-")
    failures = 0
    try:
        for w, h in SIZES:
            path = os.path.join(tmp, "p_%dx%d.png" % (w, h))
            subprocess.run(runner + [fixture, path, str(w), str(h)], check=True)
            data = open(path, "rb").read()
            raw = h * (1 + 3 * w)
            blocks = max(1, -(-raw // 65535))
            ok = len(data) == 57 + 2 + raw + 5 * blocks + 4
            dw, dh, pixels = decode(data)
            ok = ok and (dw, dh) == (w, h) and pixels == expected_rgb(w, h)
            if shutil.which("pngcheck"):
                r = subprocess.run(["pngcheck", path], capture_output=True, text=True)
                ok = ok and r.returncode == 0
            print("%-10s %dx%d" % ("ok" if ok else "FAILED", w, h))
            failures += not ok
    finally:
        shutil.rmtree(tmp)
    print("%d passed, %d failed" % (len(SIZES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
