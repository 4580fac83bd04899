/*
 * Streaming SHA-256: init sets the state, update takes input in pieces of any length, and final
 * pads and writes the digest. Fewer than 64 bytes wait in the context between calls. A finished
 * context needs sha256_init before it takes another message, since final leaves state and total as
 * they are.
 */
#include "manifest/sha256.h"

#include <cstring>

#include "manifest/sha256_compress.h"

static const uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void sha256_init(sha256_ctx* c) {
    memcpy(c->state, kInitialHash, sizeof kInitialHash);
    c->total = 0;
    c->used = 0;
}

void sha256_block(sha256_ctx* c, const uint8_t block[64]) { sha256_compress(c->state, block, 1); }

void sha256_update(sha256_ctx* c, const void* data, size_t len) {
    if (len == 0) return;  // data may then be null, which memcpy must not be given
    const uint8_t* p = static_cast<const uint8_t*>(data);
    c->total += len;
    if (c->used > 0) {
        // With 60 bytes held and 100 coming, 4 complete the block, 64 are compressed directly and
        // 32 are kept.
        size_t take = 64 - c->used < len ? 64 - c->used : len;
        memcpy(c->block + c->used, p, take);
        c->used += take;
        p += take;
        len -= take;
        if (c->used < 64) return;
        sha256_block(c, c->block);
        c->used = 0;
    }
    // Whole blocks go straight from the caller's buffer.
    if (len >= 64) {
        sha256_compress(c->state, p, len / 64);
        p += len / 64 * 64;
        len %= 64;
    }
    memcpy(c->block, p, len);
    c->used = len;
}

void sha256_final(sha256_ctx* c, uint8_t out[32]) {
    uint64_t bits = c->total * 8;
    c->block[c->used++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes held, the 0x80 makes 56 and the length
    // still fits; with 56 it makes 57, so this block is zero-filled and the length goes into
    // another.
    if (c->used > 56) {
        memset(c->block + c->used, 0, 64 - c->used);
        sha256_block(c, c->block);
        c->used = 0;
    }
    memset(c->block + c->used, 0, 56 - c->used);
    // The bit count is stored big-endian, highest byte first.
    for (int i = 0; i < 8; i++) c->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_block(c, c->block);
    c->used = 0;
    for (int i = 0; i < 8; i++) {
        out[4 * i] = uint8_t(c->state[i] >> 24);
        out[4 * i + 1] = uint8_t(c->state[i] >> 16);
        out[4 * i + 2] = uint8_t(c->state[i] >> 8);
        out[4 * i + 3] = uint8_t(c->state[i]);
    }
}

void sha256_hex(const uint8_t digest[32], char hex[65]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[64] = '\0';
}
