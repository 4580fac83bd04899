// The chunk chaining and the tree of chaining values. Only the root node is
// compressed with the root flag, and which node is the root is known only at
// the end: so the chunk being filled stays unfinished until more bytes come,
// and a finished subtree on the stack is merged with its left neighbour only
// once another one follows it. Whole chunks can then go through the wide
// kernels as they come, the last of them too.
#include "manifest/blake3.h"

#include <cstring>

#include "manifest/blake3_kernels.h"

namespace {

// Whole chunks hashed at once by the wide kernels: enough to fill their width
// many times over, little enough that the chaining values sit on the stack.
constexpr uint64_t kMaxBatch = 256;

size_t chunk_len(const blake3_ctx* c) { return size_t(c->blocks_done) * kBlake3BlockLen + c->block_len; }

void words_to_bytes(const uint32_t w[8], uint8_t out[32]) {
    for (int i = 0; i < 8; i++) blake3_store32(out + 4 * i, w[i]);
}

uint8_t chunk_start_flag(const blake3_ctx* c) { return c->blocks_done == 0 ? kBlake3ChunkStart : 0; }

void start_chunk(blake3_ctx* c, uint64_t counter) {
    memcpy(c->cv, c->key, sizeof c->cv);
    c->chunk_counter = counter;
    c->block_len = 0;
    c->blocks_done = 0;
}

// Bytes into the chunk being filled, at most up to its end. A full block is
// compressed only when a byte follows it, since the chunk's last block is
// compressed with the end flag.
void chunk_update(blake3_ctx* c, const uint8_t* p, size_t len) {
    while (len > 0) {
        if (c->block_len == kBlake3BlockLen) {
            blake3_compress_portable(c->cv, c->block, kBlake3BlockLen, c->chunk_counter,
                                     c->flags | chunk_start_flag(c), c->cv);
            c->blocks_done++;
            c->block_len = 0;
        }
        // Whole blocks straight from the caller's bytes while one more byte follows.
        while (c->block_len == 0 && len > kBlake3BlockLen) {
            blake3_compress_portable(c->cv, p, kBlake3BlockLen, c->chunk_counter, c->flags | chunk_start_flag(c),
                                     c->cv);
            c->blocks_done++;
            p += kBlake3BlockLen;
            len -= kBlake3BlockLen;
        }
        size_t take = kBlake3BlockLen - c->block_len;
        if (take > len) take = len;
        memcpy(c->block + c->block_len, p, take);
        c->block_len = uint8_t(c->block_len + take);
        p += take;
        len -= take;
    }
}

// The node the chunk being filled ends in, not yet compressed: the caller
// adds the root flag when it is the root.
struct Node {
    uint32_t cv[8];
    uint8_t block[kBlake3BlockLen];
    uint8_t block_len;
    uint64_t counter;
    uint8_t flags;
};

Node chunk_node(const blake3_ctx* c) {
    Node n;
    memcpy(n.cv, c->cv, sizeof n.cv);
    memset(n.block, 0, sizeof n.block);
    memcpy(n.block, c->block, c->block_len);
    n.block_len = c->block_len;
    n.counter = c->chunk_counter;
    n.flags = uint8_t(c->flags | chunk_start_flag(c) | kBlake3ChunkEnd);
    return n;
}

Node parent_node(const uint32_t key[8], uint8_t flags, const uint8_t left[32], const uint8_t right[32]) {
    Node n;
    memcpy(n.cv, key, sizeof n.cv);
    memcpy(n.block, left, 32);
    memcpy(n.block + 32, right, 32);
    n.block_len = kBlake3BlockLen;
    n.counter = 0;
    n.flags = uint8_t(flags | kBlake3Parent);
    return n;
}

void node_cv(const Node& n, uint8_t out[32]) {
    uint32_t w[8];
    blake3_compress_portable(n.cv, n.block, n.block_len, n.counter, n.flags, w);
    words_to_bytes(w, out);
}

int popcount(uint64_t x) {
    int n = 0;
    for (; x; x &= x - 1) n++;
    return n;
}

// The subtrees on a stack that cover `chunks` chunks, merged down to one per
// set bit of that count but no fewer than keep: each merge is of the last two,
// which are then two halves of one parent, and not the root when more input
// follows or keep is at least 2.
void merge_stack(const uint32_t key[8], uint8_t flags, uint8_t (*stack)[32], uint8_t* len, uint64_t chunks,
                 int keep) {
    int want = popcount(chunks);
    if (want < keep) want = keep;
    while (*len > want) {
        uint8_t* left = stack[*len - 2];
        node_cv(parent_node(key, flags, left, stack[*len - 1]), left);
        (*len)--;
    }
}

// A finished subtree whose last chunk has index total - 1 and that is
// followed by more input: the ones before it are merged as far as they can
// be, since more input follows them, and it waits on the stack for the next.
void push_cv(blake3_ctx* c, const uint8_t cv[32], uint64_t total, uint64_t chunks) {
    merge_stack(c->key, c->flags, c->stack, &c->stack_len, total - chunks, 0);
    memcpy(c->stack[c->stack_len], cv, 32);
    c->stack_len++;
}

// The chunk being filled is full and bytes follow it: its value goes on the stack.
void finish_full_chunk(blake3_ctx* c) {
    uint8_t cv[32];
    node_cv(chunk_node(c), cv);
    uint64_t next = c->chunk_counter + 1;
    push_cv(c, cv, next, 1);
    start_chunk(c, next);
}

uint64_t largest_power_at_most(uint64_t x) {
    uint64_t p = 1;
    while (p <= x / 2) p *= 2;
    return p;
}

// The value of the subtree over n chunk values (n a power of two) laid end
// to end: each level of parents by the kernel, the values of one level being
// the next level's blocks. a and b hold n / 2 values each.
void reduce_cvs(const Blake3Kernel& k, const uint32_t key[8], uint8_t flags, const uint8_t* cvs, uint64_t n,
                uint8_t* a, uint8_t* b, uint8_t out[32]) {
    const uint8_t* cur = cvs;
    uint8_t* next = a;
    for (; n > 1; n /= 2) {
        k.many(cur, size_t(n / 2), 1, key, 0, false, uint8_t(flags | kBlake3Parent), 0, 0, next);
        cur = next;
        next = next == a ? b : a;
    }
    memcpy(out, cur, 32);
}

// At most kMaxBatch chunks, a power of two: their values by the kernel, then their parents.
void batch_cv(const uint32_t key[8], uint8_t flags, const uint8_t* data, uint64_t chunks, uint64_t first,
              uint8_t out[32]) {
    const Blake3Kernel& k = blake3_kernel();
    uint8_t cvs[kMaxBatch * 32], a[kMaxBatch / 2 * 32], b[kMaxBatch / 2 * 32];
    k.many(data, size_t(chunks), kBlake3ChunkLen / kBlake3BlockLen, key, first, true, flags, kBlake3ChunkStart,
           kBlake3ChunkEnd, cvs);
    reduce_cvs(k, key, flags, cvs, chunks, a, b, out);
}

// Up to kMaxBatch whole chunks, any count, from chunk index at, more input
// following unless `last`: all their values in one call of the kernel (a
// file's few chunks fill its lanes once rather than in ever narrower calls),
// then pushed as the aligned subtrees they make.
void update_chunks(blake3_ctx* c, const uint8_t* data, uint64_t whole, bool last) {
    const Blake3Kernel& k = blake3_kernel();
    uint8_t cvs[kMaxBatch * 32], a[kMaxBatch / 2 * 32], b[kMaxBatch / 2 * 32];
    const uint64_t at = c->chunk_counter;
    k.many(data, size_t(whole), kBlake3ChunkLen / kBlake3BlockLen, c->key, at, true, c->flags, kBlake3ChunkStart,
           kBlake3ChunkEnd, cvs);
    for (uint64_t pos = 0; pos < whole;) {
        uint64_t n = largest_power_at_most(whole - pos);
        while ((at + pos) % n != 0) n /= 2;
        // One subtree from the start that takes all there is would be the
        // root if nothing followed: two halves instead.
        if (at == 0 && n == whole && last) n /= 2;
        uint8_t cv[32];
        reduce_cvs(k, c->key, c->flags, cvs + 32 * pos, n, a, b, cv);
        push_cv(c, cv, at + pos + n, n);
        pos += n;
    }
    start_chunk(c, at + whole);
}

void subtree_cv(const uint32_t key[8], uint8_t flags, const uint8_t* data, uint64_t chunks, uint64_t first,
                uint8_t out[32]) {
    if (chunks <= kMaxBatch) return batch_cv(key, flags, data, chunks, first, out);
    uint64_t half = chunks / 2;
    uint8_t l[32], r[32];
    subtree_cv(key, flags, data, half, first, l);
    subtree_cv(key, flags, data + half * kBlake3ChunkLen, half, first + half, r);
    node_cv(parent_node(key, flags, l, r), out);
}

}  // namespace

void blake3_init(blake3_ctx* c) {
    memcpy(c->key, kBlake3Iv, sizeof c->key);
    c->flags = 0;
    c->stack_len = 0;
    start_chunk(c, 0);
}

void blake3_update(blake3_ctx* c, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        if (chunk_len(c) == kBlake3ChunkLen) finish_full_chunk(c);
        size_t have = chunk_len(c);
        // Whole chunks through the wide kernel. All but a first chunk that may
        // be the whole input, which may have to be compressed as the root.
        if (have == 0 && len >= kBlake3ChunkLen && (c->chunk_counter > 0 || len > kBlake3ChunkLen)) {
            uint64_t whole = len / kBlake3ChunkLen;
            if (whole > kMaxBatch) whole = kMaxBatch;
            update_chunks(c, p, whole, whole * kBlake3ChunkLen == len);
            p += whole * kBlake3ChunkLen;
            len -= size_t(whole * kBlake3ChunkLen);
            continue;
        }
        size_t take = kBlake3ChunkLen - have;
        if (take > len) take = len;
        chunk_update(c, p, take);
        p += take;
        len -= take;
    }
}

void blake3_final(const blake3_ctx* c, uint8_t out[kBlake3OutLen]) {
    uint8_t stack[kBlake3MaxDepth][32];
    uint8_t len = c->stack_len;
    memcpy(stack, c->stack, size_t(len) * 32);
    Node n;
    if (chunk_len(c) > 0 || len == 0) {
        // The unfinished chunk is the last node; the subtrees before it are followed by it.
        n = chunk_node(c);
        merge_stack(c->key, c->flags, stack, &len, c->chunk_counter, 0);
    } else {
        // The input ends on a chunk boundary, so its last node is the parent
        // of the last two subtrees (there are two: update never finishes a
        // subtree that holds all the input so far).
        merge_stack(c->key, c->flags, stack, &len, c->chunk_counter, 2);
        n = parent_node(c->key, c->flags, stack[len - 2], stack[len - 1]);
        len = uint8_t(len - 2);
    }
    for (size_t i = len; i > 0; i--) {
        uint8_t right[32];
        node_cv(n, right);
        n = parent_node(c->key, c->flags, stack[i - 1], right);
    }
    n.flags |= kBlake3Root;
    // The root's output block 0; its counter counts output blocks, not chunks.
    n.counter = 0;
    node_cv(n, out);
}

void blake3_subtree_cv(const uint8_t* data, uint64_t chunks, uint64_t first, uint8_t cv[kBlake3OutLen]) {
    subtree_cv(kBlake3Iv, 0, data, chunks, first, cv);
}

void blake3_push_subtree(blake3_ctx* c, const uint8_t cv[kBlake3OutLen], uint64_t chunks) {
    if (chunk_len(c) == kBlake3ChunkLen) finish_full_chunk(c);
    uint64_t at = c->chunk_counter;
    push_cv(c, cv, at + chunks, chunks);
    start_chunk(c, at + chunks);
}

uint64_t blake3_count(const blake3_ctx* c) { return c->chunk_counter * kBlake3ChunkLen + chunk_len(c); }
