/*
 * Packs a list of entry headers into a compact byte directory and reads it back. The encoder
 * stores paths and seconds relative to the previous entry, so the decoder goes through the entries
 * in order and carries the last path and seconds along. Its reads pass through a bounds-checked
 * cursor, and the closing checksum is compared after the entries are parsed. The agreement check
 * decodes first, then holds the result against the run's own header.
 */
#include "kvarn/run_directory.h"

#include <cstring>

namespace kvarn {

namespace {

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void put_varint(uint64_t v, std::vector<uint8_t>& out) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// A failed read clears ok for good and later reads then fail too, so callers can make several and
// test ok once.
struct Cursor {
    const uint8_t* p;
    size_t n, at = 0;
    bool ok = true;
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; ok && shift < 64; shift += 7) {
            if (at == n) break;
            const uint8_t b = p[at++];
            // The tenth byte may carry only the top bit.
            if (shift == 63 && b > 1) break;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
    const uint8_t* bytes(size_t len) {
        // at never passes n, so this subtraction cannot wrap, while at + len could for a huge len.
        if (!ok || n - at < len) {
            ok = false;
            return nullptr;
        }
        at += len;
        return p + at - len;
    }
};

}  // namespace

void encode_run_directory(const std::vector<EntryHeader>& members, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    put_varint(members.size(), out);
    const std::string* prev = nullptr;
    int64_t prev_sec = 0;
    for (const EntryHeader& m : members) {
        size_t shared = 0;
        if (prev)
            while (shared < prev->size() && shared < m.path.size() && (*prev)[shared] == m.path[shared]) shared++;
        out.push_back(m.type);
        put_varint(shared, out);
        put_varint(m.path.size() - shared, out);
        out.insert(out.end(), m.path.begin() + long(shared), m.path.end());
        put_varint(m.mode, out);
        // Unsigned subtraction wraps where signed would overflow. The zigzag then keeps small
        // steps back short: -3 gives 5, and 3 gives 6.
        const uint64_t diff = uint64_t(m.mtime_sec) - uint64_t(prev_sec);
        put_varint((diff << 1) ^ uint64_t(-int64_t(diff >> 63)), out);
        put_varint(m.mtime_nsec, out);
        put_varint(m.original, out);
        if (m.original) out.insert(out.end(), m.digest, m.digest + kMemberDigestBytes);
        prev = &m.path;
        prev_sec = m.mtime_sec;
    }
    uint8_t crc[4];
    put_le(crc, crc32(0, out.data() + start, out.size() - start), 4);
    out.insert(out.end(), crc, crc + 4);
}

bool decode_run_directory(const uint8_t* p, size_t n, std::vector<EntryHeader>& members, size_t& used) {
    members.clear();
    Cursor c{p, n};
    const uint64_t count = c.varint();
    // Every entry takes at least seven bytes of directory.
    if (!c.ok || count == 0 || count > n / 7) return false;
    // The bound on count keeps this reservation in proportion to the input.
    members.reserve(size_t(count));
    std::string path;
    int64_t sec = 0;
    for (uint64_t i = 0; i < count; i++) {
        EntryHeader m;
        m.type = c.bytes(1) ? p[c.at - 1] : 0xFF;
        const uint64_t shared = c.varint(), rest = c.varint();
        // The first entry must share nothing, since path is still empty. rest is bounded before it
        // is added, so the sum cannot wrap.
        if (!c.ok || m.type > kTypeLink || shared > path.size() || rest > 65535 || shared + rest > 65535 ||
            shared + rest == 0)
            return false;
        const uint8_t* tail = c.bytes(size_t(rest));
        if (!tail) return false;
        path.resize(size_t(shared));
        path.append(reinterpret_cast<const char*>(tail), size_t(rest));
        m.path = path;
        const uint64_t mode = c.varint(), zig = c.varint(), nsec = c.varint();
        m.original = c.varint();
        if (!c.ok || mode > 07777 || nsec >= 1000000000u || (m.type == kTypeDir && m.original)) return false;
        // Undoes the zigzag: 5 gives 2 with all bits flipped, which is -3.
        sec = int64_t(uint64_t(sec) + ((zig >> 1) ^ uint64_t(-int64_t(zig & 1))));
        m.mode = uint32_t(mode);
        m.mtime_sec = sec;
        m.mtime_nsec = uint32_t(nsec);
        m.flags = m.type != kTypeFile ? kFlagNotFile : 0;
        if (m.original) {
            const uint8_t* d = c.bytes(kMemberDigestBytes);
            if (!d) return false;
            std::memcpy(m.digest, d, kMemberDigestBytes);
        }
        members.push_back(std::move(m));
    }
    const size_t body = c.at;
    const uint8_t* crc = c.bytes(4);
    if (!crc || get_le(crc, 4) != crc32(0, p, body)) return false;
    used = c.at;
    return true;
}

bool run_directory_agrees(const EntryHeader& run, const uint8_t* p, size_t n, bool whole,
                          std::vector<EntryHeader>& members, size_t& used) {
    // A run's header reuses two fields: mode holds the entry count and mtime_nsec the directory's
    // length, checksum included.
    if (!decode_run_directory(p, n, members, used) || members.size() != run.mode || used != run.mtime_nsec) return false;
    uint64_t sum = 0;
    for (const EntryHeader& m : members) {
        sum += m.original;
        // A sum smaller than what was just added has wrapped.
        if (sum < m.original || sum > run.original) return false;
    }
    return !whole || sum == run.original;
}

}  // namespace kvarn
