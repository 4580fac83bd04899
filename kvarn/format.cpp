/*
 * Turns the archive's file header, entry headers and end record into bytes and back, and computes
 * the sizes that parity adds. Numbers are stored little-endian at fixed offsets. The file header
 * is written twice and read by vote, so it survives damage to one copy. Entry headers and the end
 * record carry a CRC, which header_check computes for writing and checking alike. Decoding does
 * not check, so callers use check_entry_header for that.
 */
#include "kvarn/format.h"

#include <algorithm>
#include <cstring>

#include "kvarn/bch.h"

namespace kvarn {

namespace {
constexpr size_t kCrcOffset = 46;
constexpr size_t kDigestOffset = 50;

// The CRC field counts as zeros, so the result is the same before and after the CRC is stored. The
// path is included, so a changed path fails the check too.
uint32_t header_check(const uint8_t in[kEntryHeaderSize], const std::string& path) {
    uint8_t copy[kEntryHeaderSize];
    std::memcpy(copy, in, kEntryHeaderSize);
    std::memset(copy + kCrcOffset, 0, 4);
    uint32_t c = crc32(0, copy, kEntryHeaderSize);
    return crc32(c, path.data(), path.size());
}
}  // namespace

namespace {
// Slice-by-8: table k gives the CRC of a byte followed by k zero bytes, so
// eight bytes are folded in with eight lookups and no dependency between them.
struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // One step per bit with the reflected CRC-32 polynomial. For 128, seven shifts bring
            // the set bit to the bottom and the eighth step leaves 0xEDB88320.
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (int k = 1; k < 8; k++)
            for (uint32_t i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
const CrcTables& crc_tables() {
    // Built on first use; the language makes that initialization safe between threads.
    static const CrcTables tables;
    return tables;
}
uint32_t load_le32(const uint8_t* p) {
    // Put together byte by byte, so neither alignment nor the machine's byte order matters.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

uint32_t crc32_reference(uint32_t crc, const void* data, size_t len) {
    const auto& t = crc_tables().t[0];
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Inverting on entry and exit lets a result be passed in as crc to go on with more data, as
    // header_check does.
    crc = ~crc;
    for (size_t i = 0; i < len; i++) crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t crc32(uint32_t crc, const void* data, size_t len) {
    const auto& t = crc_tables().t;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (; len >= 8; p += 8, len -= 8) {
        // The running CRC goes into the first four bytes. The first byte has seven more behind it
        // and uses t[7]; the last uses t[0]. Of 20 bytes, two rounds take 16 and the loop after
        // takes 4.
        const uint32_t a = load_le32(p) ^ crc, b = load_le32(p + 4);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
              t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    }
    for (; len; p++, len--) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_le(uint8_t* p, uint64_t v, int bytes) {
    // Bits beyond the given width are dropped; 0x1234 in two bytes is stored as 34 12.
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

void encode_file_header(int ecc, uint8_t out[kFileHeaderSize], uint8_t version) {
    std::memcpy(out, "KVAR", 4);
    out[4] = version;
    // Three ecc bytes in each of two copies give the reader six votes.
    out[5] = out[6] = out[7] = uint8_t(ecc);
    std::memcpy(out + 8, out, 8);
}

namespace {
bool is_copy(const uint8_t* c) { return std::memcmp(c, "KVAR", 4) == 0; }
bool known_version(uint8_t v) { return v == kVersion || v == kVersionBefore; }
// A version byte one flipped bit away from ours is taken for damage, not for another format.
bool near_version(uint8_t v) {
    return !known_version(v) && (__builtin_popcount(unsigned(v ^ kVersion)) == 1 ||
                                 __builtin_popcount(unsigned(v ^ kVersionBefore)) == 1);
}
}  // namespace

FileHeader read_file_header(const uint8_t* in, size_t got) {
    FileHeader h;
    // Bytes that were not read stay zero, so a short read can be examined without going past its
    // end.
    uint8_t head[kFileHeaderSize] = {};
    std::memcpy(head, in, got < kFileHeaderSize ? got : kFileHeaderSize);
    const bool a = got >= 8 && is_copy(head), b = got >= kFileHeaderSize && is_copy(head + 8);
    // Archives before the second copy hold zeros there.
    const bool has_b = got >= kFileHeaderSize && !std::all_of(head + 8, head + 16, [](uint8_t x) { return x == 0; });
    const bool a_ok = a && known_version(head[4]), b_ok = b && known_version(head[12]);
    // Each copy's ecc bytes vote; one damaged byte, or one damaged copy, is outvoted.
    int votes[256] = {};
    for (int i = 5; i < 8; i++) votes[head[i]]++;
    if (has_b)
        for (int i = 13; i < 16; i++) votes[head[i]]++;
    // Only a higher count displaces best, so a tie goes to the smaller level: 2,2,2 against 5,5,5
    // gives 2.
    int best = 0;
    for (int v = 1; v < 256; v++)
        if (votes[v] > votes[best]) best = v;
    h.ecc = best <= 7 ? best : -1;
    if (a_ok || b_ok) {
        h.state = FileHeader::kSound;
        // Both versions read alike; the sound copy's says which was written.
        h.version = a_ok ? head[4] : head[12];
        const uint8_t want[8] = {'K', 'V', 'A', 'R', uint8_t(h.version), uint8_t(best), uint8_t(best), uint8_t(best)};
        // A second copy of all zeros is how older archives look and does not count as damage.
        h.copy_damaged = std::memcmp(head, want, 8) != 0 || (has_b && std::memcmp(head + 8, want, 8) != 0);
        return h;
    }
    // A sound magic with another version, in every copy that has one, is another format.
    const uint8_t va = head[4], vb = head[12];
    // With v5 and v6 known, 7 is one bit from either and is taken for damage; 9 differs by at
    // least two bits from both and is another format.
    if ((a || b) && !(a && near_version(va)) && !(b && near_version(vb))) {
        h.state = FileHeader::kOtherVersion;
        h.version = a ? va : vb;
        return h;
    }
    h.state = FileHeader::kLost;
    h.ecc = -1;  // what the lost copies held says nothing
    return h;
}

bool check_file_header(const uint8_t* in, size_t got, std::string& err) {
    const FileHeader h = read_file_header(in, got);
    if (h.state == FileHeader::kOtherVersion) {
        err = "kvarn format v" + std::to_string(h.version) + "; only v5 and v6 are supported";
        return false;
    }
    // The state can be sound from the first copy alone, after 8 bytes, so the full length is
    // tested as well.
    if (h.state != FileHeader::kSound || got < kFileHeaderSize) {
        err = "not a kvarn archive (bad magic)";
        return false;
    }
    return true;
}

int file_ecc(const uint8_t in[kFileHeaderSize]) {
    const FileHeader h = read_file_header(in, kFileHeaderSize);
    return h.ecc < 0 ? 0 : h.ecc;
}

void encode_entry_header(const EntryHeader& h, uint8_t out[kEntryHeaderSize]) {
    std::memset(out, 0, kEntryHeaderSize);
    // Two bytes hold the length, so a path must not exceed 65535 bytes.
    put_le(out, h.path.size(), 2);
    out[2] = h.level;
    out[3] = h.type;
    out[4] = h.flags;
    out[5] = h.ecc;
    put_le(out + 6, h.original, 8);
    put_le(out + 14, h.stored, 8);
    put_le(out + 22, h.blob, 8);
    put_le(out + 30, h.mode, 4);
    // A time before 1970 survives the cast: -1 is stored as eight 0xFF bytes, which
    // decode_entry_header turns back into -1.
    put_le(out + 34, uint64_t(h.mtime_sec), 8);
    put_le(out + 42, h.mtime_nsec, 4);
    std::memcpy(out + kDigestOffset, h.digest, kDigestBytes);
    // Must come last, since the CRC covers all the fields above.
    put_le(out + kCrcOffset, header_check(out, h.path), 4);
}

size_t path_length(const uint8_t in[kEntryHeaderSize]) { return size_t(get_le(in, 2)); }

// Fills neither the path nor scanned; the path's bytes are read separately, path_length of them.
void decode_entry_header(const uint8_t in[kEntryHeaderSize], EntryHeader& h) {
    h.level = in[2];
    h.type = in[3];
    h.flags = in[4];
    h.ecc = in[5];
    h.original = get_le(in + 6, 8);
    h.stored = get_le(in + 14, 8);
    h.blob = get_le(in + 22, 8);
    h.mode = uint32_t(get_le(in + 30, 4));
    h.mtime_sec = int64_t(get_le(in + 34, 8));
    h.mtime_nsec = uint32_t(get_le(in + 42, 4));
    std::memcpy(h.digest, in + kDigestOffset, kDigestBytes);
}

uint32_t header_crc(const uint8_t in[kEntryHeaderSize]) { return uint32_t(get_le(in + kCrcOffset, 4)); }

bool check_entry_header(const uint8_t in[kEntryHeaderSize], const std::string& path) {
    return uint32_t(get_le(in + kCrcOffset, 4)) == header_check(in, path);
}

// An entry header with an empty path and the entry count where the original size would be, so the
// same CRC check serves.
void encode_end_record(uint64_t entries, uint8_t out[kEntryHeaderSize]) {
    std::memset(out, 0, kEntryHeaderSize);
    put_le(out + 6, entries, 8);
    put_le(out + kCrcOffset, header_check(out, std::string()), 4);
}

bool check_end_record(const uint8_t in[kEntryHeaderSize], uint64_t entries) {
    return get_le(in + 6, 8) == entries && check_entry_header(in, std::string());
}

uint64_t header_parity_size(size_t path_len, int ecc) {
    if (ecc <= 0) return 0;
    // A started block gets full parity, so 600 bytes take two. Its bits are rounded up to bytes,
    // as 130 bits would take 17.
    return (kEntryHeaderSize + path_len + bch::kBlockBytes - 1) / bch::kBlockBytes *
           ((uint64_t(bch::t_for_level(ecc)) * bch::kM + 7) / 8);
}

uint64_t stored_size(uint64_t blob, int ecc) {
    if (ecc <= 0) return blob;
    // An empty blob has no blocks and no parity; 1025 bytes make three blocks. The result has to
    // match what EccWriter puts out, as EccReader::read_stored and repair_stored rely on it.
    uint64_t blocks = (blob + bch::kBlockBytes - 1) / bch::kBlockBytes;
    return blob + blocks * ((uint64_t(bch::t_for_level(ecc)) * bch::kM + 7) / 8);
}

}  // namespace kvarn
