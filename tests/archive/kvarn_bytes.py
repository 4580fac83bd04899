"""Hand-made ".kvarn" bytes for the ratio report's cases."""
import struct

HEADER = b"KVAR" + bytes([5]) + bytes(11)
END = bytes(80)


def file_header(version=5, magic=b"KVAR"):
    return magic + bytes([version]) + bytes(11)


def entry(path, original=0, stored=0, blob=0, level=6, flags=0, data=None, kind=0, held=0, files=0):
    """kind 3 (version 6) is a run entry holding held entries, files of them files."""
    p = path.encode() if isinstance(path, str) else path
    head = struct.pack("<HBBBBQQQIQ", len(p), level, kind, flags, 0, original, stored, blob, held, files) + bytes(38)
    return head + p + (bytes(stored) if data is None else data)


def row(path, original, blob, stored, level=6, flags=0):
    ratio = "-" if original == 0 else "%.1f%%" % (stored * 100.0 / original)
    return "%-40s %12d %12d %12d %7s %4d %s\n" % (path, original, blob, stored, ratio, level, "BCH" if flags & 4 else "-")


COLUMNS = "%-40s %12s %12s %12s %7s %4s %s\n" % ("path", "original", "blob", "stored", "ratio", "lvl", "ecc")


def totals(entries, files, original, blob, stored, size):
    out = "%d entries (%d files)\n" % (entries, files)
    out += "total original %d, blob %d, stored %d, archive file %d bytes\n" % (original, blob, stored, size)
    for label, n in (("ratio (stored/original)", stored), ("ratio (archive file/original)", size)):
        if original > 0:
            out += "%s: %d -> %d bytes (%.1f%% of original, %.1f%% saved)\n" % (
                label, original, n, n * 100.0 / original, (original - n) * 100.0 / original)
        else:
            out += "%s: %d -> %d bytes\n" % (label, original, n)
    if blob > 0:
        out += "BCH parity overhead: %d bytes (%.3f%% of blob)\n" % (stored - blob, (stored - blob) * 100.0 / blob)
    return out
