/*
 * Puts the SHA-256 and BLAKE3 routines behind one table of function pointers, so callers hash
 * without knowing which is in use. The small wrappers each touch their own member of the state
 * union, so a state must go through init, update and final of the same row. Two lookups pick a
 * row, by name or by file suffix, and the hex helpers take their lengths from it.
 */
#include "manifest/digest.h"

#include <cstring>

#include "manifest/blake3_kernels.h"
#include "manifest/sha256_compress.h"

namespace {

void sha256_init_state(DigestState* s) { sha256_init(&s->sha256); }
void sha256_update_state(DigestState* s, const void* p, size_t n) { sha256_update(&s->sha256, p, n); }
void sha256_final_state(DigestState* s, uint8_t* out) { sha256_final(&s->sha256, out); }
uint64_t sha256_count(const DigestState* s) { return s->sha256.total; }

void blake3_init_state(DigestState* s) { blake3_init(&s->blake3); }
void blake3_update_state(DigestState* s, const void* p, size_t n) { blake3_update(&s->blake3, p, n); }
void blake3_final_state(DigestState* s, uint8_t* out) { blake3_final(&s->blake3, out); }
uint64_t blake3_count_state(const DigestState* s) { return blake3_count(&s->blake3); }
const char* blake3_kernel_in_use() { return blake3_kernel().name; }
// Files up to a read buffer's size, whose chunks then share the kernel's lanes.
constexpr size_t kBlake3BatchMax = 64 << 10;

// The size test comes first because the subtraction would wrap for a tail longer than s.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// The values are positional and must follow the field order of Digest. The null batch goes with a
// batch_max of 0, which a caller has to test before calling it.
const Digest kSha256Digest = {
    "sha256", "", "MANIFEST.sha256", ".sha256", 32, 64, sha256_init_state, sha256_update_state,
    sha256_final_state, sha256_count, sha256_backend_name, "SHA256", 0, nullptr,
};

const Digest kBlake3Digest = {
    "blake3", "blake3", "MANIFEST.b3", ".b3", kBlake3OutLen, 2 * kBlake3OutLen, blake3_init_state,
    blake3_update_state, blake3_final_state, blake3_count_state, blake3_kernel_in_use, "BLAKE3",
    kBlake3BatchMax, blake3_hash_whole,
};

const Digest* const kDigests[2] = {&kSha256Digest, &kBlake3Digest};

static_assert(2 * kBlake3OutLen <= kHexMaxLen && kBlake3OutLen <= kDigestMaxLen, "the buffers hold every row");

const Digest* digest_by_name(std::string_view name) {
    for (const Digest* d : kDigests)
        if (name == d->name) return d;
    return nullptr;
}

const Digest& digest_for_file_name(std::string_view path) {
    // The compare is case-sensitive: "x.b3" gives BLAKE3, while "x.B3" matches no row and falls
    // through to SHA-256.
    for (const Digest* d : kDigests)
        if (ends_with(path, d->suffix)) return *d;
    return kSha256Digest;
}

void digest_hex(const Digest& d, const uint8_t* out, char hex[kHexBufLen]) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < d.out_len; i++) {
        // High half first: the byte 0xaf becomes 'a' (10) and then 'f' (15). A 32-byte digest
        // fills hex[0] to hex[63], and the NUL takes hex[64], the last place in the buffer.
        hex[2 * i] = kDigits[out[i] >> 4];
        hex[2 * i + 1] = kDigits[out[i] & 15];
    }
    hex[2 * d.out_len] = '\0';
}

std::string digest_hex_of(const Digest& d, const void* data, size_t len) {
    DigestState s;
    d.init(&s);
    d.update(&s, data, len);
    uint8_t out[kDigestMaxLen];
    d.final(&s, out);
    char hex[kHexBufLen];
    digest_hex(d, out, hex);
    return hex;
}
