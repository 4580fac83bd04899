// Four inputs side by side, one 128-bit lane word per input. Built with
// -msse4.1; called only after dispatch has seen SSE4.1. Loads and stores are
// unaligned throughout, so no local needs more than the ABI's alignment.
#include <immintrin.h>

#include "manifest/blake3_kernels.h"

namespace {

using V = __m128i;

// Compresses equally long inputs, laid end to end, into one 32-byte BLAKE3 value each.
// blake3_many_sse41 sends groups of four through hash4 and leaves a remainder of one to three to
// the portable kernel. For each block, hash4 gathers message words into lanes with transpose4 and
// runs seven rounds of round_fn over a sixteen-vector state; at the end it transposes the values
// back to bytes.
inline V add(V a, V b) { return _mm_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm_xor_si128(a, b); }
// A rotation by whole bytes takes one shuffle: 0x11223344 lies in memory as 44 33 22 11 and
// becomes 22 11 44 33, which is 0x33441122.
inline V rot16(V x) { return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13)); }
inline V rot8(V x) { return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12)); }
// Twelve bits are not whole bytes, so two shifts whose counts add up to 32 are merged.
inline V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
inline V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

inline void g(V* v, int a, int b, int c, int d, V mx, V my) {
    v[a] = add(add(v[a], v[b]), mx);
    v[d] = rot16(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot12(xor_(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), my);
    v[d] = rot8(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot7(xor_(v[b], v[c]));
}

inline void round_fn(V* v, const V* m, int r) {
    const uint8_t* s = kBlake3Schedule.w[r];
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The diagonals mix words the four column steps above have just changed, so they must come
    // after them.
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// Rows r[0..3] (four words of one input each) become columns (one word of each input).
inline void transpose4(V* r) {
    // With rows A to D, a0 is A0 B0 A1 B1 and a2 is C0 D0 C1 D1; their low halves join to A0 B0 C0
    // D0.
    V a0 = _mm_unpacklo_epi32(r[0], r[1]);
    V a1 = _mm_unpackhi_epi32(r[0], r[1]);
    V a2 = _mm_unpacklo_epi32(r[2], r[3]);
    V a3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(a0, a2);
    r[1] = _mm_unpackhi_epi64(a0, a2);
    r[2] = _mm_unpacklo_epi64(a1, a3);
    r[3] = _mm_unpackhi_epi64(a1, a3);
}

inline V loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void hash4(const uint8_t* input, size_t blocks, const uint32_t key[8], uint64_t counter, bool increment,
           uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    const size_t stride = 64 * blocks;
    V h[8];
    for (int i = 0; i < 8; i++) h[i] = _mm_set1_epi32(int(key[i]));
    uint64_t c[4];
    // The sum is made in 64 bits before the split, so a carry reaches hi: from 0xFFFFFFFF, lane 1
    // gets lo 0 and hi 1.
    for (int j = 0; j < 4; j++) c[j] = counter + (increment ? uint64_t(j) : 0);
    const V lo = _mm_setr_epi32(int(uint32_t(c[0])), int(uint32_t(c[1])), int(uint32_t(c[2])), int(uint32_t(c[3])));
    const V hi = _mm_setr_epi32(int(uint32_t(c[0] >> 32)), int(uint32_t(c[1] >> 32)), int(uint32_t(c[2] >> 32)),
                                int(uint32_t(c[3] >> 32)));
    for (size_t b = 0; b < blocks; b++) {
        uint8_t f = flags;
        if (b == 0) f |= flags_start;
        // With a single block, both the start and end flags are set on it.
        if (b + 1 == blocks) f |= flags_end;
        V m[16];
        for (int q = 0; q < 4; q++) {
            V r[4];
            for (int j = 0; j < 4; j++) r[j] = loadu(input + j * stride + 64 * b + 16 * q);
            transpose4(r);
            for (int j = 0; j < 4; j++) m[4 * q + j] = r[j];
        }
        // The length word is fixed at 64, so each input must consist of full blocks.
        V v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                   _mm_set1_epi32(int(kBlake3Iv[0])), _mm_set1_epi32(int(kBlake3Iv[1])),
                   _mm_set1_epi32(int(kBlake3Iv[2])), _mm_set1_epi32(int(kBlake3Iv[3])),
                   lo, hi, _mm_set1_epi32(64), _mm_set1_epi32(f)};
        for (int r = 0; r < 7; r++) round_fn(v, m, r);
        // The folded state chains into the next block, or is the result after the last.
        for (int i = 0; i < 8; i++) h[i] = xor_(v[i], v[i + 8]);
    }
    // Columns back to rows: words 0..3 then 4..7 of each input's value.
    for (int half = 0; half < 2; half++) {
        V r[4] = {h[4 * half], h[4 * half + 1], h[4 * half + 2], h[4 * half + 3]};
        transpose4(r);
        for (int j = 0; j < 4; j++) storeu(out + 32 * j + 16 * half, r[j]);
    }
}

}  // namespace

void blake3_many_sse41(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                       bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    for (; n >= 4; n -= 4) {
        hash4(input, blocks, key, counter, increment, flags, flags_start, flags_end, out);
        input += 4 * 64 * blocks;
        out += 4 * 32;
        if (increment) counter += 4;
    }
    // For n = 6 this hashes the last two, with input, out and any incrementing counter already
    // four inputs on.
    if (n) blake3_many_portable(input, n, blocks, key, counter, increment, flags, flags_start, flags_end, out);
}
