#include "kvarn/index.h"

#include <cstring>

#include "kvarn/ecc_stream.h"
#include "kvarn/format.h"

namespace kvarn {

namespace {

// Whatever the archive's level the index is repairable, and never weaker than
// the data it describes. Archives that do not record it used 4.
constexpr int kMinIndexEcc = 4;
constexpr size_t kTrailerSize = 32;
constexpr uint64_t kSearchTail = 64u << 20;  // how far from the end a lost trailer's index is looked for
constexpr size_t kRecord = 12;  // offset (8) and header check (4)
constexpr size_t kBodyFixed = 4 + 8 + 8 + 4;

uint64_t parity_size(uint64_t body, int ecc) { return stored_size(body, ecc) - body; }

int index_ecc(int archive_ecc) { return archive_ecc > kMinIndexEcc ? archive_ecc : kMinIndexEcc; }

struct Trailer {
    uint64_t body = 0, first = 0;
    int ecc = kMinIndexEcc;  // the index's
    int archive_ecc = -1;    // -1: not recorded
};

// Byte 20 holds the index's ecc level and byte 21 the archive's, each plus
// one so that zero (older archives) means not recorded.
void encode_trailer(uint64_t body, uint64_t first, int ecc, int archive_ecc, uint8_t out[kTrailerSize]) {
    std::memset(out, 0, kTrailerSize);
    std::memcpy(out, "KVIT", 4);
    put_le(out + 4, body, 8);
    put_le(out + 12, first, 8);
    out[20] = uint8_t(ecc + 1);
    out[21] = uint8_t(archive_ecc + 1);
    put_le(out + 28, crc32(0, out, 28), 4);
}

bool decode_trailer(const uint8_t* in, Trailer& t) {
    if (std::memcmp(in, "KVIT", 4) != 0 || get_le(in + 28, 4) != crc32(0, in, 28)) return false;
    t.body = get_le(in + 4, 8);
    t.first = get_le(in + 12, 8);
    t.ecc = in[20] ? in[20] - 1 : kMinIndexEcc;
    t.archive_ecc = in[21] && in[21] <= 8 ? in[21] - 1 : -1;
    return t.ecc >= kMinIndexEcc && t.ecc <= 7;
}

bool read_at(FILE* f, uint64_t at, size_t len, std::vector<uint8_t>& out) {
    out.resize(len);
    return fseeko(f, off_t(at), SEEK_SET) == 0 && fread(out.data(), 1, len, f) == len;
}

bool decode_body(const std::vector<uint8_t>& b, Index& index) {
    if (b.size() < kBodyFixed || std::memcmp(b.data(), "KVIX", 4) != 0 ||
        get_le(b.data() + b.size() - 4, 4) != crc32(0, b.data(), b.size() - 4))
        return false;
    const uint64_t n = get_le(b.data() + 4, 8);
    if (n != (b.size() - kBodyFixed) / kRecord || (b.size() - kBodyFixed) % kRecord) return false;
    index.end_at = get_le(b.data() + 12, 8);
    index.at.resize(n);
    index.check.resize(n);
    uint64_t last = 0;
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t* r = b.data() + 20 + i * kRecord;
        index.at[i] = get_le(r, 8);
        index.check[i] = uint32_t(get_le(r + 8, 4));
        if (index.at[i] < kFileHeaderSize || index.at[i] <= last) return false;
        last = index.at[i];
    }
    return index.end_at > last;
}

}  // namespace

std::vector<uint8_t> encode_index(const Index& index, uint64_t start, int archive_ecc) {
    std::vector<uint8_t> body(kBodyFixed + kRecord * index.at.size());
    std::memcpy(body.data(), "KVIX", 4);
    put_le(body.data() + 4, index.at.size(), 8);
    put_le(body.data() + 12, index.end_at, 8);
    for (size_t i = 0; i < index.at.size(); i++) {
        put_le(body.data() + 20 + i * kRecord, index.at[i], 8);
        put_le(body.data() + 28 + i * kRecord, index.check[i], 4);
    }
    put_le(body.data() + body.size() - 4, crc32(0, body.data(), body.size() - 4), 4);
    const int ecc = index_ecc(archive_ecc);
    std::vector<uint8_t> copy = body;
    protect(body, ecc, copy);
    std::vector<uint8_t> out = copy;
    out.insert(out.end(), copy.begin(), copy.end());
    uint8_t trailer[kTrailerSize];
    encode_trailer(body.size(), start, ecc, archive_ecc, trailer);
    out.insert(out.end(), trailer, trailer + kTrailerSize);
    out.insert(out.end(), trailer, trailer + kTrailerSize);
    return out;
}

namespace {

// One copy of the body at `at`, repaired; it must begin after the end record
// it names (the erasure parity may lie between them).
bool load_copy(FILE* f, uint64_t size, uint64_t at, uint64_t body, int ecc, Index& index, uint64_t& repaired) {
    const uint64_t copy = body + parity_size(body, ecc);
    if (body < kBodyFixed || at > size || copy > size - at) return false;
    std::vector<uint8_t> bytes, parity;
    if (!read_at(f, at, size_t(body), bytes) || !read_at(f, at + body, size_t(copy - body), parity)) return false;
    const int n = repair(bytes, parity, ecc);
    if (n < 0 || !decode_body(bytes, index)) return false;
    if (at < index.end_at + kEntryHeaderSize) return false;
    repaired = uint64_t(n);
    return true;
}

bool load_by_trailer(FILE* f, uint64_t size, const Trailer& t, Index& index, uint64_t& repaired) {
    if (t.body > size) return false;
    const uint64_t copy = t.body + parity_size(t.body, t.ecc);
    for (int c = 0; c < 2; c++)
        if (load_copy(f, size, t.first + uint64_t(c) * copy, t.body, t.ecc, index, repaired) &&
            index.end_at + kEntryHeaderSize <= t.first)
            return true;
    return false;
}

// Past a cut end the trailers may be gone or away from the end: each "KVIT"
// in the last bytes is tried, then each "KVIX" body, from the end backwards.
bool search_tail(FILE* f, uint64_t size, Index& index, uint64_t& repaired, IndexFound& found) {
    const uint64_t from = size > kSearchTail ? size - kSearchTail : 0;
    constexpr size_t kWindow = 1 << 20;
    std::vector<uint8_t> buf;
    for (const char* magic : {"KVIT", "KVIX"}) {
        const bool trailer = magic[3] == 'T';
        for (uint64_t end = size; end > from;) {
            const uint64_t begin = end - from > kWindow ? end - kWindow : from;
            // Overlap by a trailer's length, so one across the windows' edge is seen.
            const uint64_t stop = std::min<uint64_t>(size, end + kTrailerSize);
            if (!read_at(f, begin, size_t(stop - begin), buf)) return false;
            for (size_t k = buf.size() >= 4 ? buf.size() - 3 : 0; k-- > 0;) {
                const size_t i = k;
                if (std::memcmp(buf.data() + i, magic, 4) != 0) continue;
                const uint64_t at = begin + i;
                if (trailer) {
                    Trailer t;
                    if (at + kTrailerSize <= size && i + kTrailerSize <= buf.size() && decode_trailer(buf.data() + i, t) &&
                        load_by_trailer(f, size, t, index, repaired)) {
                        found.archive_ecc = t.archive_ecc;
                        found.first = t.first;
                        return true;
                    }
                    continue;
                }
                std::vector<uint8_t> n;
                if (!read_at(f, at + 4, 8, n)) continue;
                const uint64_t count = get_le(n.data(), 8);
                if (count > (size - at) / kRecord) continue;
                for (int ecc = kMinIndexEcc; ecc <= 7; ecc++)
                    if (load_copy(f, size, at, kBodyFixed + kRecord * count, ecc, index, repaired)) return true;
            }
            end = begin;
        }
    }
    return false;
}

}  // namespace

int load_index(FILE* f, uint64_t size, Index& index, uint64_t& repaired, IndexFound& found) {
    found = {};
    std::vector<uint8_t> tail;
    bool seen = false;
    if (size >= kFileHeaderSize + 2 * kTrailerSize && read_at(f, size - 2 * kTrailerSize, 2 * kTrailerSize, tail)) {
        for (int t = 0; t < 2; t++) {
            const uint8_t* tr = tail.data() + t * kTrailerSize;
            seen = seen || std::memcmp(tr, "KVIT", 4) == 0;
            Trailer trailer;
            if (!decode_trailer(tr, trailer)) continue;
            const uint64_t copy = trailer.body + parity_size(trailer.body, trailer.ecc);
            if (trailer.body > size || trailer.first + 2 * kTrailerSize > size ||
                size - trailer.first - 2 * kTrailerSize != 2 * copy)
                continue;
            if (load_by_trailer(f, size, trailer, index, repaired)) {
                found.archive_ecc = trailer.archive_ecc;
                found.first = trailer.first;
                return 1;
            }
        }
    }
    if (size >= kFileHeaderSize && search_tail(f, size, index, repaired, found)) {
        found.searched = true;
        return 1;
    }
    // Bytes after the end record that hold no index are told by the reader.
    return seen ? -1 : 0;
}

}  // namespace kvarn
