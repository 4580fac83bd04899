// Sixteen inputs side by side, one 512-bit lane word per input, and two such
// groups of sixteen interleaved. Built with -mavx512f; called only after
// dispatch has seen AVX-512F and the system saving its registers. Unaligned
// loads and stores only, as in the AVX2 kernel.
//
// Why two groups: a G call is a chain of dependent steps, and one group's
// half-round offers only four such chains, which leaves most of the vector
// units idle while each step waits for the last. A second group's chains fill
// them. Its thirty-two state words take all thirty-two registers, so the
// message words are read from memory by the additions themselves.
// GCC 12's AVX-512 intrinsics start from a deliberately undefined value that
// its own -Wmaybe-uninitialized then reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

#include "manifest/blake3_kernels.h"

namespace {

using V = __m512i;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }

// One G call on each of K groups; the message word is added to a before b
// is, so that addition waits on nothing and leaves the chain.
template <int K>
inline void g(V (*v)[16], int a, int b, int c, int d, const V (*m)[16], int x, int y) {
    for (int k = 0; k < K; k++) v[k][a] = add(add(v[k][a], m[k][x]), v[k][b]);
    for (int k = 0; k < K; k++) v[k][d] = _mm512_ror_epi32(xor_(v[k][d], v[k][a]), 16);
    for (int k = 0; k < K; k++) v[k][c] = add(v[k][c], v[k][d]);
    for (int k = 0; k < K; k++) v[k][b] = _mm512_ror_epi32(xor_(v[k][b], v[k][c]), 12);
    for (int k = 0; k < K; k++) v[k][a] = add(add(v[k][a], m[k][y]), v[k][b]);
    for (int k = 0; k < K; k++) v[k][d] = _mm512_ror_epi32(xor_(v[k][d], v[k][a]), 8);
    for (int k = 0; k < K; k++) v[k][c] = add(v[k][c], v[k][d]);
    for (int k = 0; k < K; k++) v[k][b] = _mm512_ror_epi32(xor_(v[k][b], v[k][c]), 7);
}

template <int K>
inline void round_fn(V (*v)[16], const V (*m)[16], int r) {
    const uint8_t* s = kBlake3Schedule.w[r];
    g<K>(v, 0, 4, 8, 12, m, s[0], s[1]);
    g<K>(v, 1, 5, 9, 13, m, s[2], s[3]);
    g<K>(v, 2, 6, 10, 14, m, s[4], s[5]);
    g<K>(v, 3, 7, 11, 15, m, s[6], s[7]);
    g<K>(v, 0, 5, 10, 15, m, s[8], s[9]);
    g<K>(v, 1, 6, 11, 12, m, s[10], s[11]);
    g<K>(v, 2, 7, 8, 13, m, s[12], s[13]);
    g<K>(v, 3, 4, 9, 14, m, s[14], s[15]);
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

// Eight columns and eight empty ones back to rows; each row's low half is
// one lane's 32 bytes, stored for the first n lanes.
template <int K>
inline void store_rows(V (&v)[K][16], size_t n, uint8_t* out) {
    for (int k = 0; k < K; k++) {
        V t[16];
        for (int i = 0; i < 8; i++) {
            t[i] = v[k][i];
            t[8 + i] = _mm512_setzero_si512();
        }
        transpose16(t);
        for (size_t j = 0; j < 16 && 16 * size_t(k) + j < n; j++)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * (16 * k + j)), _mm512_castsi512_si256(t[j]));
    }
}

// K groups of sixteen inputs, input j of group k at input + (16k + j) * stride;
// only the first n (more than 16(K - 1)) are there: the lanes after them
// hash the first input again and are not stored, which for a few inputs
// still beats the narrower kernels.
template <int K>
void hash_groups(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                 bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    const size_t stride = 64 * blocks;
    size_t at[16 * K];
    for (size_t j = 0; j < 16 * K; j++) at[j] = j < n ? j * stride : 0;
    V v[K][16];
    V lo[K], hi[K];
    for (int k = 0; k < K; k++) {
        uint32_t lo32[16], hi32[16];
        for (int j = 0; j < 16; j++) {
            uint64_t c = counter + (increment ? uint64_t(16 * k + j) : 0);
            lo32[j] = uint32_t(c);
            hi32[j] = uint32_t(c >> 32);
        }
        lo[k] = _mm512_loadu_si512(lo32);
        hi[k] = _mm512_loadu_si512(hi32);
        for (int i = 0; i < 8; i++) v[k][i] = _mm512_set1_epi32(int(key[i]));
    }
    for (size_t b = 0; b < blocks; b++) {
        uint8_t f = flags;
        if (b == 0) f |= flags_start;
        if (b + 1 == blocks) f |= flags_end;
        V m[K][16];
        for (int k = 0; k < K; k++) {
            const uint8_t* block = input + 64 * b;
            for (int j = 0; j < 16; j++) m[k][j] = _mm512_loadu_si512(block + at[16 * k + j]);
            transpose16(m[k]);
        }
        // The bytes after these inputs (the next call's, as a file is hashed), a
        // line for each input per block, so they are near when that call
        // starts: the processor's own prefetching follows fewer streams than
        // the inputs read side by side here.
        {
            const uint8_t* next = input + 16 * K * stride + b * (16 * K * 64);
            for (int j = 0; j < 16 * K; j++) _mm_prefetch(reinterpret_cast<const char*>(next + 64 * j), _MM_HINT_T1);
        }
        const V fl = _mm512_set1_epi32(f);
        for (int k = 0; k < K; k++) {
            for (int i = 0; i < 4; i++) v[k][8 + i] = _mm512_set1_epi32(int(kBlake3Iv[i]));
            v[k][12] = lo[k];
            v[k][13] = hi[k];
            v[k][14] = _mm512_set1_epi32(64);
            v[k][15] = fl;
        }
        // Unrolled, the schedule's indexes are constants.
        #pragma GCC unroll 7
        for (int r = 0; r < 7; r++) round_fn<K>(v, m, r);
        for (int k = 0; k < K; k++)
            for (int i = 0; i < 8; i++) v[k][i] = xor_(v[k][i], v[k][i + 8]);
    }
    store_rows<K>(v, n, out);
}

// A block's worth of zeros: what a lane reads once its node has ended.
alignas(64) const uint8_t kZeroBlock[64] = {};

// Up to 16K nodes, each with its own blocks, counter and flags: a lane whose
// node has ended keeps its value while the others go on.
template <int K>
void nodes_groups(const Blake3Node* nodes, size_t n, uint8_t* out) {
    const uint8_t* row[16 * K];
    uint32_t blocks32[16 * K], last32[16 * K], lo32[16 * K], hi32[16 * K], start32[16 * K], end32[16 * K];
    size_t most = 1;
    for (size_t j = 0; j < 16 * K; j++) {
        // Lanes past n hash the first node again and are not stored.
        const Blake3Node& node = nodes[j < n ? j : 0];
        size_t blocks = node.len == 0 ? 1 : (size_t(node.len) + 63) / 64;
        row[j] = node.input;
        blocks32[j] = uint32_t(blocks);
        last32[j] = uint32_t(node.len - 64 * (blocks - 1));
        lo32[j] = uint32_t(node.counter);
        hi32[j] = uint32_t(node.counter >> 32);
        start32[j] = node.flags_start;
        end32[j] = node.flags_end;
        if (blocks > most) most = blocks;
    }
    V v[K][16];
    V nb[K], last_len[K], lo[K], hi[K], start[K], end[K];
    for (int k = 0; k < K; k++) {
        nb[k] = _mm512_loadu_si512(blocks32 + 16 * k);
        last_len[k] = _mm512_loadu_si512(last32 + 16 * k);
        lo[k] = _mm512_loadu_si512(lo32 + 16 * k);
        hi[k] = _mm512_loadu_si512(hi32 + 16 * k);
        start[k] = _mm512_loadu_si512(start32 + 16 * k);
        end[k] = _mm512_loadu_si512(end32 + 16 * k);
        for (int i = 0; i < 8; i++) v[k][i] = _mm512_set1_epi32(int(kBlake3Iv[i]));
    }
    const V full = _mm512_set1_epi32(64), none = _mm512_setzero_si512();
    for (size_t b = 0; b < most; b++) {
        const V at = _mm512_set1_epi32(int(b)), next = _mm512_set1_epi32(int(b + 1));
        V m[K][16];
        __mmask16 active[K];
        for (int k = 0; k < K; k++) {
            for (int j = 0; j < 16; j++) {
                size_t lane = size_t(16 * k + j);
                m[k][j] = _mm512_loadu_si512(b < blocks32[lane] ? row[lane] + 64 * b : kZeroBlock);
            }
            transpose16(m[k]);
            __mmask16 is_last = _mm512_cmpeq_epi32_mask(nb[k], next);
            active[k] = _mm512_cmpgt_epi32_mask(nb[k], at);
            for (int i = 0; i < 4; i++) v[k][8 + i] = _mm512_set1_epi32(int(kBlake3Iv[i]));
            v[k][12] = lo[k];
            v[k][13] = hi[k];
            v[k][14] = _mm512_mask_blend_epi32(is_last, full, last_len[k]);
            v[k][15] = _mm512_mask_or_epi32(b == 0 ? start[k] : none, is_last, b == 0 ? start[k] : none, end[k]);
        }
        V h[K][8];
        for (int k = 0; k < K; k++)
            for (int i = 0; i < 8; i++) h[k][i] = v[k][i];
        #pragma GCC unroll 7
        for (int r = 0; r < 7; r++) round_fn<K>(v, m, r);
        for (int k = 0; k < K; k++)
            for (int i = 0; i < 8; i++) v[k][i] = _mm512_mask_xor_epi32(h[k][i], active[k], v[k][i], v[k][i + 8]);
    }
    store_rows<K>(v, n, out);
}

}  // namespace

void blake3_nodes_avx512(const Blake3Node* nodes, size_t n, uint8_t* out) {
    while (n > 16) {
        size_t take = std::min<size_t>(n, 32);
        nodes_groups<2>(nodes, take, out);
        nodes += take;
        out += 32 * take;
        n -= take;
    }
    if (n) nodes_groups<1>(nodes, n, out);
}

void blake3_many_avx512(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                        bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    for (; n >= 32; n -= 32) {
        hash_groups<2>(input, 32, blocks, key, counter, increment, flags, flags_start, flags_end, out);
        input += 32 * 64 * blocks;
        out += 32 * 32;
        if (increment) counter += 32;
    }
    // What is left in one more pass; a lone input goes the narrower way.
    if (n > 16) {
        hash_groups<2>(input, n, blocks, key, counter, increment, flags, flags_start, flags_end, out);
    } else if (n > 1) {
        hash_groups<1>(input, n, blocks, key, counter, increment, flags, flags_start, flags_end, out);
    } else if (n == 1) {
        blake3_many_avx2(input, n, blocks, key, counter, increment, flags, flags_start, flags_end, out);
    }
}
