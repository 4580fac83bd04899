#pragma once
// BLAKE3, the 256-bit default output, as a stream: init, update any number of
// times with pieces of any size, final. The tree of chunks is built as the
// bytes arrive, so memory stays the size of this record whatever the input.
#include <cstddef>
#include <cstdint>

constexpr size_t kBlake3OutLen = 32;
constexpr size_t kBlake3KeyLen = 32;
constexpr size_t kBlake3BlockLen = 64;
constexpr size_t kBlake3ChunkLen = 1024;
// 2^64 bytes are 2^54 chunks, so the tree has at most 54 levels below the root:
// the stack keeps at most one finished subtree's value per level, and the
// last one pushed, not yet merged with its neighbour until more input follows.
constexpr size_t kBlake3MaxDepth = 54 + 1;

struct blake3_ctx {
    uint32_t key[8];
    uint32_t cv[8];            // chaining value of the chunk being filled
    uint64_t chunk_counter;    // that chunk's index in the input
    uint8_t block[kBlake3BlockLen];  // its unfinished block
    uint8_t block_len;         // bytes in block, 0..64
    uint8_t blocks_done;       // blocks of the chunk already compressed, 0..15
    uint8_t flags;             // mode flags, 0 for the plain hash
    uint8_t stack_len;
    uint8_t stack[kBlake3MaxDepth][kBlake3OutLen];  // finished subtrees, in input order
};

void blake3_init(blake3_ctx* c);
void blake3_update(blake3_ctx* c, const void* data, size_t len);
// Leaves c as it was, so more bytes may follow for a longer input.
void blake3_final(const blake3_ctx* c, uint8_t out[kBlake3OutLen]);

// Pieces of the tree for hashing one input on several threads. A subtree is
// `chunks` whole chunks (a power of two) that begin at chunk index `first`
// (a multiple of `chunks`) and are followed by more input, so it is never the root.
void blake3_subtree_cv(const uint8_t* data, uint64_t chunks, uint64_t first, uint8_t cv[kBlake3OutLen]);
// Takes such a subtree's value as the next part of the input: c must stand at
// the subtree's first chunk, that is at a multiple of 1024 bytes fed.
void blake3_push_subtree(blake3_ctx* c, const uint8_t cv[kBlake3OutLen], uint64_t chunks);
// Bytes fed so far.
uint64_t blake3_count(const blake3_ctx* c);

// The digests of n whole inputs, hashed side by side (small files): input i
// is lens[i] bytes at inputs[i], with zeros from there to the end of its last
// 64-byte block (an empty input: one block of zeros); no byte past that block
// is read. out gets kBlake3OutLen bytes per input, laid end to end.
void blake3_hash_whole(const uint8_t* const* inputs, const uint32_t* lens, size_t n, uint8_t* out);
