#pragma once
#include <cstddef>
#include <cstdint>

struct sha256_ctx {
    uint32_t state[8];
    uint64_t total;     // message bytes fed so far
    uint8_t block[64];  // partly filled message block
    uint64_t used;      // bytes in block, 0..63 between calls
};

void sha256_init(sha256_ctx* c);
void sha256_update(sha256_ctx* c, const void* data, size_t len);
void sha256_final(sha256_ctx* c, uint8_t out[32]);
void sha256_block(sha256_ctx* c, const uint8_t block[64]);

// Hex form: 64 lowercase digits and a NUL.
void sha256_hex(const uint8_t digest[32], char hex[65]);
