// Whole inputs hashed side by side: every chunk of every input in one call of
// the node kernel, then each level of parents of all inputs in one call more,
// so a few small files fill the kernel's lanes where one alone would not.
//
// Merging each level's values in pairs, a last odd one going up unmerged,
// builds BLAKE3's tree: its left subtrees are whole powers of two of chunks.
#include "manifest/blake3.h"

#include <algorithm>
#include <cstring>

#include "manifest/blake3_kernels.h"

namespace {

// Nodes hashed in one call at most: the chunks of a few hundred KiB.
constexpr size_t kMaxNodes = 1024;

uint64_t chunks_of(uint32_t len) { return len == 0 ? 1 : (uint64_t(len) + kBlake3ChunkLen - 1) / kBlake3ChunkLen; }

// Inputs whose chunks all fit one call: their digests into out.
void hash_run(const Blake3Kernel& k, const uint8_t* const* inputs, const uint32_t* lens, size_t n, uint8_t* out) {
    Blake3Node nodes[kMaxNodes];
    uint8_t cvs[kMaxNodes * 32], next[kMaxNodes / 2 * 32];
    size_t first[kMaxNodes], count[kMaxNodes];  // each input's values in cvs
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        const uint64_t chunks = chunks_of(lens[i]);
        const uint8_t end = uint8_t(kBlake3ChunkEnd | (chunks == 1 ? kBlake3Root : 0));
        first[i] = total;
        count[i] = size_t(chunks);
        for (uint64_t c = 0; c < chunks; c++) {
            uint64_t at = c * kBlake3ChunkLen;
            uint32_t len = uint32_t(std::min<uint64_t>(kBlake3ChunkLen, lens[i] - at));
            nodes[total++] = Blake3Node{inputs[i] + at, c, len, kBlake3ChunkStart, end};
        }
    }
    k.nodes(nodes, total, cvs);
    // A level at a time, the parents of every input that has more than one value.
    for (;;) {
        size_t parents = 0;
        for (size_t i = 0; i < n; i++) {
            const uint8_t end = uint8_t(kBlake3Parent | (count[i] == 2 ? kBlake3Root : 0));
            for (size_t p = 0; p < count[i] / 2; p++)
                nodes[parents++] = Blake3Node{cvs + 32 * (first[i] + 2 * p), 0, 64, kBlake3Parent, end};
        }
        if (parents == 0) break;
        k.nodes(nodes, parents, next);
        const uint8_t* from = next;
        for (size_t i = 0; i < n; i++) {
            size_t pairs = count[i] / 2;
            if (pairs == 0) continue;
            uint8_t* at = cvs + 32 * first[i];
            // The odd last value moves up first: the parents land before it.
            if (count[i] % 2) memmove(at + 32 * pairs, at + 32 * (count[i] - 1), 32);
            memcpy(at, from, 32 * pairs);
            from += 32 * pairs;
            count[i] = pairs + count[i] % 2;
        }
    }
    for (size_t i = 0; i < n; i++) memcpy(out + 32 * i, cvs + 32 * first[i], 32);
}

}  // namespace

void blake3_hash_whole(const uint8_t* const* inputs, const uint32_t* lens, size_t n, uint8_t* out) {
    const Blake3Kernel& k = blake3_kernel();
    size_t i = 0;
    while (i < n) {
        // As many inputs as fit one call; an input too large for one goes alone, by the stream.
        size_t end = i, nodes = 0;
        while (end < n && nodes + chunks_of(lens[end]) <= kMaxNodes) nodes += size_t(chunks_of(lens[end++]));
        if (end == i) {
            blake3_ctx c;
            blake3_init(&c);
            blake3_update(&c, inputs[i], lens[i]);
            blake3_final(&c, out + 32 * i);
            i++;
            continue;
        }
        hash_run(k, inputs + i, lens + i, end - i, out + 32 * i);
        i = end;
    }
}
