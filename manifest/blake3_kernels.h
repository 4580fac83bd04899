#pragma once
// The compression function and the kernels that run it on many inputs side by
// side. Every kernel has the same signature, so tests call each directly and
// compare it with the portable one.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kBlake3Iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                   0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

enum : uint8_t {
    kBlake3ChunkStart = 1,
    kBlake3ChunkEnd = 2,
    kBlake3Parent = 4,
    kBlake3Root = 8,
};

// The message word each round's G calls take, in order: round r reads
// word kBlake3Schedule[r][i] where round 0 reads word i. Applying the
// paper's permutation between rounds gives the same words; a table spares
// the kernels the shuffles.
struct Blake3Schedule {
    uint8_t w[7][16];
};
constexpr Blake3Schedule blake3_make_schedule() {
    constexpr uint8_t perm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    Blake3Schedule s{};
    for (int i = 0; i < 16; i++) s.w[0][i] = uint8_t(i);
    for (int r = 1; r < 7; r++)
        for (int i = 0; i < 16; i++) s.w[r][i] = s.w[r - 1][perm[i]];
    return s;
}
constexpr Blake3Schedule kBlake3Schedule = blake3_make_schedule();

// One compression; out gets the first eight output words (the chaining value,
// or the first 32 bytes of a root's output).
void blake3_compress_portable(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len, uint64_t counter,
                              uint8_t flags, uint32_t out[8]);

// Hashes n inputs, each `blocks` 64-byte blocks laid end to end, into n
// chaining values laid end to end in out (32 bytes each, little-endian words).
// Input i gets the counter counter + i when increment is set, else counter;
// its first block also flags_start and its last also flags_end.
using blake3_many_fn = void (*)(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8],
                                uint64_t counter, bool increment, uint8_t flags, uint8_t flags_start,
                                uint8_t flags_end, uint8_t* out);

void blake3_many_portable(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                          bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);
// Each of these hands the inputs that do not fill its width to the next narrower one.
void blake3_many_sse41(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                       bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);
void blake3_many_avx2(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                      bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);
void blake3_many_avx512(const uint8_t* input, size_t n, size_t blocks, const uint32_t key[8], uint64_t counter,
                        bool increment, uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);

// One node of the tree of some input, for the kernels that hash nodes of
// different inputs side by side: a chunk (or part of the last one), or a
// parent, whose one block is its two children's values. Its len bytes are
// at input, with zeros from there to the end of its last block; no byte
// past that block is read. len 0 is one block of zeros (the empty input).
struct Blake3Node {
    const uint8_t* input;
    uint64_t counter;
    uint32_t len;         // at most a chunk: max(1, ceil(len / 64)) blocks
    uint8_t flags_start;  // on its first block
    uint8_t flags_end;    // on its last block
};

// n nodes, each with the plain hash's key: out gets 32 bytes per node, laid end to end.
using blake3_nodes_fn = void (*)(const Blake3Node* nodes, size_t n, uint8_t* out);

void blake3_nodes_portable(const Blake3Node* nodes, size_t n, uint8_t* out);
void blake3_nodes_avx2(const Blake3Node* nodes, size_t n, uint8_t* out);
void blake3_nodes_avx512(const Blake3Node* nodes, size_t n, uint8_t* out);

struct Blake3Kernel {
    const char* name;  // "portable", "sse41", "avx2" or "avx512"
    blake3_many_fn many;
    size_t width;      // inputs it hashes side by side, at most
    blake3_nodes_fn nodes;
};

// All kernels, narrowest first, whether or not this CPU runs them.
extern const Blake3Kernel kBlake3Kernels[4];
bool blake3_kernel_supported(const Blake3Kernel& k);

// The kernel the hashing code uses: the widest this CPU runs, chosen once.
// TREESEAL_BLAKE3=portable|sse41|avx2|avx512|auto, read then, forces one;
// any other value, or one the CPU cannot run, gives the widest.
const Blake3Kernel& blake3_kernel();
// By name, or "auto" for the default; false (choice unchanged) for an unknown
// name or a kernel this CPU cannot run.
bool blake3_force_kernel(const char* name);
// Whether name is one of those names, whatever this CPU runs; whether this CPU runs it.
bool blake3_kernel_name_known(const char* name);
bool blake3_kernel_name_runs(const char* name);

// Little-endian words, whatever the host's order.
inline uint32_t blake3_load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void blake3_store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
