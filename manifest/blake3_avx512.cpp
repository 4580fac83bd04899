// Sixteen inputs side by side, one 512-bit lane word per input. Built with
// -mavx512f; called only after dispatch has seen AVX-512F and the system
// saving its registers. Unaligned loads and stores only, as in the AVX2 kernel.
// GCC 12's AVX-512 intrinsics start from a deliberately undefined value that
// its own -Wmaybe-uninitialized then reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "manifest/blake3_kernels.h"

namespace {

using V = __m512i;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }

inline void g(V* v, int a, int b, int c, int d, V mx, V my) {
    v[a] = add(add(v[a], v[b]), mx);
    v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 16);
    v[c] = add(v[c], v[d]);
    v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 12);
    v[a] = add(add(v[a], v[b]), my);
    v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 8);
    v[c] = add(v[c], v[d]);
    v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 7);
}

inline void round_fn(V* v, const V* m, int r) {
    const uint8_t* s = kBlake3Schedule.w[r];
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// Rows r[0..15] (one input's sixteen words each) become columns (one word of
// each input): 4x4 transposes within each 128-bit quarter, then a 4x4
// transpose of the quarters.
inline void transpose16(V* r) {
    V a[16], b[16];
    for (int i = 0; i < 8; i++) {
        a[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int q = 0; q < 4; q++) {
        b[4 * q + 0] = _mm512_unpacklo_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm512_unpackhi_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm512_unpacklo_epi64(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm512_unpackhi_epi64(a[4 * q + 1], a[4 * q + 3]);
    }
    // b[4q+c] holds, in quarter L, word 4L+c of rows 4q..4q+3; word 4L+c of
    // all rows is quarter L of b[c], b[4+c], b[8+c], b[12+c] side by side.
    for (int c = 0; c < 4; c++) {
        V t0 = _mm512_shuffle_i32x4(b[c], b[4 + c], 0x88);
        V t1 = _mm512_shuffle_i32x4(b[c], b[4 + c], 0xDD);
        V t2 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], 0x88);
        V t3 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], 0xDD);
        r[c] = _mm512_shuffle_i32x4(t0, t2, 0x88);
        r[4 + c] = _mm512_shuffle_i32x4(t1, t3, 0x88);
        r[8 + c] = _mm512_shuffle_i32x4(t0, t2, 0xDD);
        r[12 + c] = _mm512_shuffle_i32x4(t1, t3, 0xDD);
    }
}

void hash16(const uint8_t* input, size_t blocks, const uint32_t key[8], uint64_t counter, bool increment,
            uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    const size_t stride = 64 * blocks;
    V h[8];
    for (int i = 0; i < 8; i++) h[i] = _mm512_set1_epi32(int(key[i]));
    uint32_t lo32[16], hi32[16];
    for (int j = 0; j < 16; j++) {
        uint64_t c = counter + (increment ? uint64_t(j) : 0);
        lo32[j] = uint32_t(c);
        hi32[j] = uint32_t(c >> 32);
    }
    const V lo = _mm512_loadu_si512(lo32);
    const V hi = _mm512_loadu_si512(hi32);
    for (size_t b = 0; b < blocks; b++) {
        uint8_t f = flags;
        if (b == 0) f |= flags_start;
        if (b + 1 == blocks) f |= flags_end;
        V m[16];
        for (int j = 0; j < 16; j++) m[j] = _mm512_loadu_si512(input + j * stride + 64 * b);
        transpose16(m);
        V v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                   _mm512_set1_epi32(int(kBlake3Iv[0])), _mm512_set1_epi32(int(kBlake3Iv[1])),
                   _mm512_set1_epi32(int(kBlake3Iv[2])), _mm512_set1_epi32(int(kBlake3Iv[3])),
                   lo, hi, _mm512_set1_epi32(64), _mm512_set1_epi32(f)};
        // Unrolled, the schedule's indexes are constants and the words stay in registers.
        #pragma GCC unroll 7
        for (int r = 0; r < 7; r++) round_fn(v, m, r);
        for (int i = 0; i < 8; i++) h[i] = xor_(v[i], v[i + 8]);
    }
    // Eight columns and eight empty ones back to rows; each row's low half is one value.
    V t[16];
    for (int i = 0; i < 8; i++) {
        t[i] = h[i];
        t[8 + i] = _mm512_setzero_si512();
    }
    transpose16(t);
    for (int j = 0; j < 16; j++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), _mm512_castsi512_si256(t[j]));
}

}  // namespace

void blake3_many_avx512(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                        bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    for (; n >= 16; n -= 16) {
        hash16(input, blocks, key, counter, increment, flags, flags_start, flags_end, out);
        input += 16 * 64 * blocks;
        out += 16 * 32;
        if (increment) counter += 16;
    }
    if (n) blake3_many_avx2(input, n, blocks, key, counter, increment, flags, flags_start, flags_end, out);
}
