/*
 * Multiplies and inverts in GF(2^8) by adding and subtracting logarithms, from tables built once,
 * on first use. The bulk path reads a ready row of products instead, so each byte costs one lookup
 * and one XOR.
 */
#include "kvarn/gf256.h"

#include <cstring>

namespace gf256 {

namespace {

struct Tables {
    uint8_t exp[512];
    uint8_t log[256];
    uint8_t product[256][256];
    Tables() {
        unsigned x = 1;
        for (int i = 0; i < 255; i++) {
            exp[i] = uint8_t(x);
            log[x] = uint8_t(i);
            x <<= 1;
            if (x & 0x100) x ^= 0x11d;
        }
        // A sum of two logs reaches 254 + 254 = 508, so the powers are repeated past 255 to spare
        // every product a modulo.
        for (int i = 255; i < 512; i++) exp[i] = exp[i - 255];
        log[0] = 0;
        for (int a = 0; a < 256; a++)
            for (int b = 0; b < 256; b++) product[a][b] = a && b ? exp[log[a] + log[b]] : 0;
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

uint8_t mul(uint8_t a, uint8_t b) {
    const Tables& t = tables();
    return a && b ? t.exp[t.log[a] + t.log[b]] : 0;
}

uint8_t inv(uint8_t a) {
    const Tables& t = tables();
    // log[1] is 0, so inv(1) reads exp[255], which is in the repeated part and holds 1.
    return t.exp[255 - t.log[a]];
}

void mul_add(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n) {
    if (c == 0) return;
    if (c == 1) {
        for (size_t i = 0; i < n; i++) dst[i] ^= src[i];
        return;
    }
    const uint8_t* row = tables().product[c];
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] ^= row[src[i]];
        dst[i + 1] ^= row[src[i + 1]];
        dst[i + 2] ^= row[src[i + 2]];
        dst[i + 3] ^= row[src[i + 3]];
    }
    for (; i < n; i++) dst[i] ^= row[src[i]];
}

void mul_add_reference(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; i++) dst[i] ^= mul(c, src[i]);
}

}  // namespace gf256
