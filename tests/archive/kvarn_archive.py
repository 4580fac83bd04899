"""Reads and forges ".kvarn" archives as kvarn writes them, for the tests."""
import hashlib
import struct
import zlib

HEADER = b"KVAR" + bytes([5]) + bytes(11)
T_FOR_LEVEL = [0, 2, 4, 6, 8, 12, 16, 24]


def parity_bytes(ecc):
    return (T_FOR_LEVEL[ecc] * 13 + 7) // 8


def header_parity(plen, ecc):
    return 0 if ecc == 0 else -(-(80 + plen) // 512) * parity_bytes(ecc)


def _seal(head, path):
    head = bytearray(head)
    head[46:50] = bytes(4)
    crc = zlib.crc32(bytes(head) + path)
    head[46:50] = struct.pack("<I", crc)
    return bytes(head)


def entry(path, data=b"", kind=0, mode=0o644, mtime=1700000000):
    """An ecc-0 entry whose data is one stored chunk (kind 0 file, 1 dir, 2 link)."""
    p = path.encode() if isinstance(path, str) else path
    blob = b"" if not data else struct.pack("<BII", 0, len(data), len(data)) + data
    flags = 2 if kind else 0
    head = struct.pack("<HBBBBQQQIqI", len(p), 6, kind, flags, 0, len(data), len(blob), len(blob), mode, mtime, 0)
    head += bytes(4) + hashlib.sha256(data).digest()[:28] + bytes(2)
    return _seal(head, p) + p + blob


def end(count):
    head = struct.pack("<HBBBBQ", 0, 0, 0, 0, 0, count) + bytes(66)
    return _seal(head, b"")


def archive(*entries):
    return HEADER + b"".join(entries) + end(len(entries))


def end_offset(raw):
    """Where the end record of a well-formed archive begins (the index follows it)."""
    last = entries(raw)[-1]
    return last[1] + 80 + len(last[0].encode()) + last[3]


def entries(raw):
    """[(path, header offset, blob offset, stored, blob, ecc)] of a well-formed archive.

    With ecc above 0 the blob's blocks follow the header's parity."""
    out, at = [], 16
    while True:
        plen = struct.unpack_from("<H", raw, at)[0]
        if plen == 0:
            return out
        ecc = raw[at + 5]
        stored, blob = struct.unpack_from("<QQ", raw, at + 14)
        path = raw[at + 80:at + 80 + plen].decode()
        out.append((path, at, at + 80 + plen + header_parity(plen, ecc), stored, blob, ecc))
        at += 80 + plen + stored


def recovery_span(raw):
    """(start, end) of the erasure parity after the end record; start == end when there is none."""
    start = end_offset(raw) + 80
    if raw[start:start + 4] != b"KVRS":
        return start, start
    meta_ecc = raw[start + 5]
    (slice_bytes,) = struct.unpack_from("<I", raw, start + 8)
    n, p = struct.unpack_from("<QQ", raw, start + 28)
    meta = 48 + 4 * (n + p) + 4
    copy = meta + -(-meta // 512) * parity_bytes(meta_ecc)
    return start, start + 2 * copy + p * slice_bytes + 48


def index_start(raw):
    return recovery_span(raw)[1]


def without_recovery(raw):
    """The archive with its erasure parity zeroed: only the parity within each block is left."""
    s, e = recovery_span(raw)
    return raw[:s] + bytes(e - s) + raw[e:]


HEADER6 = b"KVAR" + bytes([6]) + bytes(11)


def _varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def run_directory(members, mtime=1700000000):
    """The directory a run's expanded bytes begin with; members are (path, kind, data)."""
    out, prev, prev_sec = bytearray(_varint(len(members))), b"", 0
    for path, kind, data in members:
        p = path.encode()
        shared = 0
        while shared < min(len(p), len(prev)) and p[shared] == prev[shared]:
            shared += 1
        diff = mtime - prev_sec
        out += bytes([kind]) + _varint(shared) + _varint(len(p) - shared) + p[shared:]
        out += _varint(0o755 if kind == 1 else 0o644) + _varint((diff << 1) ^ (diff >> 63)) + _varint(0) + _varint(len(data))
        if data:
            out += hashlib.sha256(data).digest()[:16]
        prev, prev_sec = p, mtime
    return bytes(out) + struct.pack("<I", zlib.crc32(bytes(out)))


def run_entry(members, count=None, dir_len=None, size_extra=0, flip_dir=False):
    """An ecc-0 run entry of one stored chunk: its directory, then its members' bytes.

    The keywords make it lie: another count or directory length in its header,
    a last member longer than its bytes, a flipped byte in the directory."""
    members = list(members)
    if size_extra:
        path, kind, data = members[-1]
        members[-1] = (path, kind, data + bytes(size_extra))
    directory = bytearray(run_directory(members))
    if flip_dir:
        directory[3] ^= 0x20
    data = b"".join(m[2] for m in members)
    if size_extra:
        data = data[:-size_extra]
    expanded = bytes(directory) + data
    blob = struct.pack("<BII", 0, len(expanded), len(expanded)) + expanded
    original = sum(len(m[2]) for m in members) + size_extra
    files = sum(1 for m in members if m[1] == 0)
    p = members[0][0].encode()
    head = struct.pack("<HBBBBQQQIqI", len(p), 6, 3, 2, 0, original, len(blob), len(blob),
                       len(members) if count is None else count, files,
                       len(directory) if dir_len is None else dir_len)
    head += bytes(4) + hashlib.sha256(expanded).digest()[:28] + bytes(2)
    return _seal(head, p) + p + blob


def archive6(*entries):
    return HEADER6 + b"".join(entries) + end(len(entries))
