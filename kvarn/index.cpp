#include "kvarn/index.h"

#include <cstring>

#include "kvarn/ecc_stream.h"
#include "kvarn/format.h"

namespace kvarn {

namespace {

constexpr int kIndexEcc = 4;  // whatever the archive's level, the index is repairable
constexpr size_t kTrailerSize = 32;
constexpr size_t kRecord = 12;  // offset (8) and header check (4)
constexpr size_t kBodyFixed = 4 + 8 + 8 + 4;

uint64_t parity_size(uint64_t body) { return stored_size(body, kIndexEcc) - body; }

void encode_trailer(uint64_t body, uint64_t first, uint8_t out[kTrailerSize]) {
    std::memset(out, 0, kTrailerSize);
    std::memcpy(out, "KVIT", 4);
    put_le(out + 4, body, 8);
    put_le(out + 12, first, 8);
    put_le(out + 28, crc32(0, out, 28), 4);
}

bool decode_trailer(const uint8_t* in, uint64_t& body, uint64_t& first) {
    if (std::memcmp(in, "KVIT", 4) != 0 || get_le(in + 28, 4) != crc32(0, in, 28)) return false;
    body = get_le(in + 4, 8);
    first = get_le(in + 12, 8);
    return true;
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

std::vector<uint8_t> encode_index(const Index& index, uint64_t start) {
    std::vector<uint8_t> body(kBodyFixed + kRecord * index.at.size());
    std::memcpy(body.data(), "KVIX", 4);
    put_le(body.data() + 4, index.at.size(), 8);
    put_le(body.data() + 12, index.end_at, 8);
    for (size_t i = 0; i < index.at.size(); i++) {
        put_le(body.data() + 20 + i * kRecord, index.at[i], 8);
        put_le(body.data() + 28 + i * kRecord, index.check[i], 4);
    }
    put_le(body.data() + body.size() - 4, crc32(0, body.data(), body.size() - 4), 4);
    std::vector<uint8_t> copy = body;
    protect(body, kIndexEcc, copy);
    std::vector<uint8_t> out = copy;
    out.insert(out.end(), copy.begin(), copy.end());
    uint8_t trailer[kTrailerSize];
    encode_trailer(body.size(), start, trailer);
    out.insert(out.end(), trailer, trailer + kTrailerSize);
    out.insert(out.end(), trailer, trailer + kTrailerSize);
    return out;
}

int load_index(FILE* f, uint64_t size, Index& index, uint64_t& repaired) {
    std::vector<uint8_t> tail;
    if (size < kFileHeaderSize + 2 * kTrailerSize || !read_at(f, size - 2 * kTrailerSize, 2 * kTrailerSize, tail))
        return 0;
    bool seen = false;
    for (int t = 0; t < 2; t++) {
        const uint8_t* tr = tail.data() + t * kTrailerSize;
        seen = seen || std::memcmp(tr, "KVIT", 4) == 0;
        uint64_t body = 0, first = 0;
        if (!decode_trailer(tr, body, first) || body > size) continue;
        const uint64_t copy = body + parity_size(body);
        if (body < kBodyFixed || first + 2 * kTrailerSize > size || size - first - 2 * kTrailerSize != 2 * copy) continue;
        for (int c = 0; c < 2; c++) {
            std::vector<uint8_t> bytes, parity;
            const uint64_t at = first + uint64_t(c) * copy;
            if (!read_at(f, at, size_t(body), bytes) || !read_at(f, at + body, size_t(copy - body), parity)) continue;
            int n = repair(bytes, parity, kIndexEcc);
            if (n >= 0 && decode_body(bytes, index) && index.end_at < first) {
                repaired = uint64_t(n);
                return 1;
            }
        }
        return -1;
    }
    return seen ? -1 : 0;
}

}  // namespace kvarn
