// Eight inputs side by side, one 256-bit lane word per input. Built with
// -mavx2; called only after dispatch has seen AVX2 and the system saving its
// registers. Unaligned loads and stores only: mingw does not align the stack
// for 256-bit locals, which the Windows build also covers by having the
// assembler emit every vector move unaligned.
#include <immintrin.h>

#include <algorithm>

#include "manifest/blake3_kernels.h"

namespace {

using V = __m256i;

inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
inline V rot16(V x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                                   7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
inline V rot8(V x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5,
                                                   6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
inline V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
inline V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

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
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// Rows r[0..7] (eight words of one input each) become columns (one word of
// each input): 4x4 transposes within each 128-bit half, then the halves swapped.
inline void transpose8(V* r) {
    V a[8], b[8];
    for (int i = 0; i < 4; i++) {
        a[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int q = 0; q < 2; q++) {
        b[4 * q + 0] = _mm256_unpacklo_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm256_unpackhi_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm256_unpacklo_epi64(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm256_unpackhi_epi64(a[4 * q + 1], a[4 * q + 3]);
    }
    // b[4q+c] holds, in half L, word 4L+c of rows 4q..4q+3.
    for (int c = 0; c < 4; c++) {
        r[c] = _mm256_permute2x128_si256(b[c], b[4 + c], 0x20);
        r[4 + c] = _mm256_permute2x128_si256(b[c], b[4 + c], 0x31);
    }
}

inline V loadu(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void storeu(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

void hash8(const uint8_t* input, size_t blocks, const uint32_t key[8], uint64_t counter, bool increment,
           uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    const size_t stride = 64 * blocks;
    V h[8];
    for (int i = 0; i < 8; i++) h[i] = _mm256_set1_epi32(int(key[i]));
    uint32_t lo32[8], hi32[8];
    for (int j = 0; j < 8; j++) {
        uint64_t c = counter + (increment ? uint64_t(j) : 0);
        lo32[j] = uint32_t(c);
        hi32[j] = uint32_t(c >> 32);
    }
    const V lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo32));
    const V hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi32));
    for (size_t b = 0; b < blocks; b++) {
        uint8_t f = flags;
        if (b == 0) f |= flags_start;
        if (b + 1 == blocks) f |= flags_end;
        V m[16];
        for (int j = 0; j < 8; j++) {
            m[j] = loadu(input + j * stride + 64 * b);
            m[8 + j] = loadu(input + j * stride + 64 * b + 32);
        }
        transpose8(m);
        transpose8(m + 8);
        V v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                   _mm256_set1_epi32(int(kBlake3Iv[0])), _mm256_set1_epi32(int(kBlake3Iv[1])),
                   _mm256_set1_epi32(int(kBlake3Iv[2])), _mm256_set1_epi32(int(kBlake3Iv[3])),
                   lo, hi, _mm256_set1_epi32(64), _mm256_set1_epi32(f)};
        for (int r = 0; r < 7; r++) round_fn(v, m, r);
        for (int i = 0; i < 8; i++) h[i] = xor_(v[i], v[i + 8]);
    }
    transpose8(h);
    for (int j = 0; j < 8; j++) storeu(out + 32 * j, h[j]);
}

// A block's worth of zeros: what a lane reads once its node has ended.
alignas(64) const uint8_t kZeroBlock[64] = {};

// Up to eight nodes, each with its own blocks, counter and flags: a lane
// whose node has ended keeps its value while the others go on.
void nodes8(const Blake3Node* nodes, size_t n, uint8_t* out) {
    const uint8_t* row[8];
    uint32_t blocks32[8], last32[8], lo32[8], hi32[8], start32[8], end32[8];
    size_t most = 1;
    for (size_t j = 0; j < 8; j++) {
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
    auto load_words = [](const uint32_t* w) { return loadu(reinterpret_cast<const uint8_t*>(w)); };
    const V nb = load_words(blocks32), last_len = load_words(last32), lo = load_words(lo32), hi = load_words(hi32);
    const V start = load_words(start32), end = load_words(end32), full = _mm256_set1_epi32(64);
    V h[8];
    for (int i = 0; i < 8; i++) h[i] = _mm256_set1_epi32(int(kBlake3Iv[i]));
    for (size_t b = 0; b < most; b++) {
        const V is_last = _mm256_cmpeq_epi32(nb, _mm256_set1_epi32(int(b + 1)));
        const V active = _mm256_cmpgt_epi32(nb, _mm256_set1_epi32(int(b)));
        V m[16];
        for (int j = 0; j < 8; j++) {
            const uint8_t* p = b < blocks32[j] ? row[j] + 64 * b : kZeroBlock;
            m[j] = loadu(p);
            m[8 + j] = loadu(p + 32);
        }
        transpose8(m);
        transpose8(m + 8);
        const V flags = _mm256_or_si256(b == 0 ? start : _mm256_setzero_si256(), _mm256_and_si256(is_last, end));
        V v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                   _mm256_set1_epi32(int(kBlake3Iv[0])), _mm256_set1_epi32(int(kBlake3Iv[1])),
                   _mm256_set1_epi32(int(kBlake3Iv[2])), _mm256_set1_epi32(int(kBlake3Iv[3])),
                   lo, hi, _mm256_blendv_epi8(full, last_len, is_last), flags};
        for (int r = 0; r < 7; r++) round_fn(v, m, r);
        for (int i = 0; i < 8; i++) h[i] = _mm256_blendv_epi8(h[i], xor_(v[i], v[i + 8]), active);
    }
    transpose8(h);
    for (size_t j = 0; j < n; j++) storeu(out + 32 * j, h[j]);
}

}  // namespace

void blake3_nodes_avx2(const Blake3Node* nodes, size_t n, uint8_t* out) {
    while (n > 0) {
        size_t take = std::min<size_t>(n, 8);
        nodes8(nodes, take, out);
        nodes += take;
        out += 32 * take;
        n -= take;
    }
}

void blake3_many_avx2(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                      bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    for (; n >= 8; n -= 8) {
        hash8(input, blocks, key, counter, increment, flags, flags_start, flags_end, out);
        input += 8 * 64 * blocks;
        out += 8 * 32;
        if (increment) counter += 8;
    }
    if (n) blake3_many_sse41(input, n, blocks, key, counter, increment, flags, flags_start, flags_end, out);
}
