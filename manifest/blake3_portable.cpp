// The reference: one compression at a time, written as the paper gives it.
#include "manifest/blake3_kernels.h"

namespace {

// Hashes inputs one after another in plain 32-bit arithmetic, carrying eight chaining words from
// block to block. Both batch functions pick each block's flags and hand it to the single
// compression, which mixes sixteen state words over seven rounds. One starts from the caller's key
// and takes equal runs of full blocks; the other starts from the fixed IV and takes nodes of
// differing lengths.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The message word is added before b, which the previous step has only just
// made: that addition then waits on nothing.
inline void g(uint32_t* v, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
    v[a] = v[a] + mx + v[b];
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + my + v[b];
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

inline void round_fn(uint32_t* v, const uint32_t* m, const uint8_t* s) {
    // Columns, then diagonals.
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // Each diagonal call takes one word from every column, so all four column calls must come
    // first; within either set of four no state word is shared.
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

}  // namespace

void blake3_compress_portable(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len, uint64_t counter,
                              uint8_t flags, uint32_t out[8]) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) m[i] = blake3_load32(block + 4 * i);
    // The counter goes in low half first: 2^32 + 5 gives v[12] = 5 and v[13] = 1.
    uint32_t v[16] = {cv[0],        cv[1],        cv[2],        cv[3],
                      cv[4],        cv[5],        cv[6],        cv[7],
                      kBlake3Iv[0], kBlake3Iv[1], kBlake3Iv[2], kBlake3Iv[3],
                      uint32_t(counter), uint32_t(counter >> 32), block_len, flags};
    // Unrolled, the schedule's indexes are constants and the words stay in registers.
    #pragma GCC unroll 7
    for (int r = 0; r < 7; r++) round_fn(v, m, kBlake3Schedule.w[r]);
    // Written only after the rounds, from the copy in v, so out may be the same array as cv, as
    // both callers below pass it.
    for (int i = 0; i < 8; i++) out[i] = v[i] ^ v[i + 8];
}

void blake3_many_portable(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                          bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    for (size_t i = 0; i < n; i++) {
        uint32_t cv[8];
        for (int w = 0; w < 8; w++) cv[w] = key[w];
        for (size_t b = 0; b < blocks; b++) {
            uint8_t f = flags;
            if (b == 0) f |= flags_start;
            if (b + 1 == blocks) f |= flags_end;
            blake3_compress_portable(cv, input + 64 * b, 64, counter, f, cv);
        }
        for (int w = 0; w < 8; w++) blake3_store32(out + 4 * w, cv[w]);
        input += 64 * blocks;
        out += 32;
        // The counter moves per input, not per block: all blocks of one input share it.
        if (increment) counter++;
    }
}

void blake3_nodes_portable(const Blake3Node* nodes, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; i++) {
        const Blake3Node& node = nodes[i];
        size_t blocks = node.len == 0 ? 1 : (size_t(node.len) + 63) / 64;
        uint32_t cv[8];
        for (int w = 0; w < 8; w++) cv[w] = kBlake3Iv[w];
        for (size_t b = 0; b < blocks; b++) {
            bool last = b + 1 == blocks;
            uint8_t f = uint8_t((b == 0 ? node.flags_start : 0) | (last ? node.flags_end : 0));
            // For len 100 there are two blocks, of 64 and 36; len 0 gives one block of length 0.
            // The compression still loads all 64 bytes, hence the zeros required after the node's
            // data.
            uint8_t len = uint8_t(last ? node.len - 64 * b : 64);
            blake3_compress_portable(cv, node.input + 64 * b, len, node.counter, f, cv);
        }
        for (int w = 0; w < 8; w++) blake3_store32(out + 32 * i + 4 * w, cv[w]);
    }
}
