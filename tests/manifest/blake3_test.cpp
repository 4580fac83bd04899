// BLAKE3: the published vectors through the portable reference and every
// kernel this CPU runs, each kernel against the portable one on edge counts
// and counters, and the tree pieces for hashing on several threads. A kernel
// the CPU lacks is skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "manifest/blake3.h"
#include "manifest/blake3_kernels.h"

namespace {

const char kVectorsJson[] =
#include "blake3_vectors.inc"
    ;

using Bytes = std::vector<uint8_t>;

// The vectors' input: the bytes 0..250 over and over.
Bytes vector_input(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i % 251);
    return b;
}

Bytes noise(size_t n, uint64_t seed) {
    Bytes b(n);
    uint64_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        b[i] = uint8_t(x >> 56);
    }
    return b;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Pieces whose sizes cycle through `pieces`; all at once when empty.
std::string digest(const Bytes& data, const std::vector<size_t>& pieces = {}) {
    blake3_ctx c;
    blake3_init(&c);
    if (pieces.empty()) {
        blake3_update(&c, data.data(), data.size());
    } else {
        for (size_t off = 0, k = 0; off < data.size(); k++) {
            size_t n = std::min(pieces[k % pieces.size()], data.size() - off);
            blake3_update(&c, data.data() + off, n);
            off += n;
        }
    }
    EXPECT_EQ(blake3_count(&c), data.size());
    uint8_t out[kBlake3OutLen];
    blake3_final(&c, out);
    return hex(out, sizeof out);
}

struct Vector {
    size_t len;
    std::string hash;  // the first 32 bytes of the extended output
};

// Just enough JSON: each case's "input_len" and the "hash" after it.
std::vector<Vector> vectors() {
    std::vector<Vector> out;
    std::string s = kVectorsJson;
    for (size_t at = s.find("\"input_len\""); at != std::string::npos; at = s.find("\"input_len\"", at + 1)) {
        size_t colon = s.find(':', at);
        size_t len = std::stoul(s.substr(colon + 1));
        size_t h = s.find("\"hash\"", at);
        size_t q = s.find('"', s.find(':', h));
        out.push_back({len, s.substr(q + 1, 2 * kBlake3OutLen)});
    }
    return out;
}

// The odd piece sizes that cross blocks, chunks and the batches inside update.
const std::vector<std::vector<size_t>> kSplits = {
    {1}, {63, 1, 64, 65}, {1023}, {1025, 7}, {4096 + 5, 31}, {1024, 1024, 3}, {262144 + 1},
};

class Blake3Kernel : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const ::Blake3Kernel* k = find(GetParam());
        ASSERT_NE(k, nullptr);
        if (!blake3_kernel_supported(*k)) GTEST_SKIP() << "this CPU cannot run the " << GetParam() << " kernel";
        ASSERT_TRUE(blake3_force_kernel(GetParam()));
        ASSERT_STREQ(blake3_kernel().name, GetParam());
    }
    void TearDown() override { blake3_force_kernel("auto"); }
    static const ::Blake3Kernel* find(const char* name) {
        for (const ::Blake3Kernel& k : kBlake3Kernels)
            if (strcmp(k.name, name) == 0) return &k;
        return nullptr;
    }
};

TEST_P(Blake3Kernel, PublishedVectorsWholeAndInPieces) {
    std::vector<Vector> vs = vectors();
    ASSERT_EQ(vs.size(), 35u);
    EXPECT_EQ(vs.front().len, 0u);
    EXPECT_EQ(vs.back().len, 102400u);
    for (const Vector& v : vs) {
        Bytes in = vector_input(v.len);
        EXPECT_EQ(digest(in), v.hash) << "input_len " << v.len;
        for (const auto& split : kSplits)
            EXPECT_EQ(digest(in, split), v.hash) << "input_len " << v.len << " in pieces of " << split[0] << "...";
    }
}

// The kernel alone against the portable one: every count up to past two
// widths, chunks and parents, counters whose low word carries.
TEST_P(Blake3Kernel, ManyMatchesPortable) {
    const ::Blake3Kernel* k = find(GetParam());
    const struct {
        size_t blocks;
        uint64_t counter;
        bool increment;
        uint8_t flags, start, end;
    } cases[] = {
        {16, 0, true, 0, kBlake3ChunkStart, kBlake3ChunkEnd},
        {16, 0xFFFFFFFFull - 5, true, 0, kBlake3ChunkStart, kBlake3ChunkEnd},
        {16, 0x123456789ull, true, 16, kBlake3ChunkStart, kBlake3ChunkEnd},
        {1, 0, false, kBlake3Parent, 0, 0},
        {1, 0xFFFFFFFFull, false, kBlake3Parent | kBlake3Root, 0, 0},
        {3, 7, true, 0, kBlake3ChunkStart, 0},
    };
    uint32_t key[8];
    for (int i = 0; i < 8; i++) key[i] = 0x01020304u * uint32_t(i + 1);
    for (const auto& c : cases) {
        for (size_t n = 0; n <= std::max<size_t>(35, 2 * k->width + 3); n++) {
            Bytes in = noise(n * 64 * c.blocks, n + c.blocks);
            Bytes want(32 * n + 1, 0xAA), got(32 * n + 1, 0xAA);  // the byte past the end stays
            blake3_many_portable(in.data(), n, c.blocks, key, c.counter, c.increment, c.flags, c.start, c.end,
                                 want.data());
            k->many(in.data(), n, c.blocks, key, c.counter, c.increment, c.flags, c.start, c.end, got.data());
            EXPECT_EQ(hex(got.data(), got.size()), hex(want.data(), want.size()))
                << "n " << n << " blocks " << c.blocks << " counter " << c.counter;
        }
    }
}

// Subtrees hashed apart and pushed in order give the digest of the whole,
// for tails of every kind after them.
TEST_P(Blake3Kernel, SubtreesPushedInOrder) {
    const struct {
        uint64_t piece_chunks;
        size_t pieces;
        size_t tail;
    } cases[] = {
        {1, 1, 1}, {1, 3, 1024}, {2, 5, 2049}, {16, 4, 1}, {512, 2, 1023}, {1024, 3, 65536 + 1}, {4, 8, 0},
    };
    for (const auto& c : cases) {
        const size_t piece = size_t(c.piece_chunks * kBlake3ChunkLen);
        Bytes in = noise(piece * c.pieces + c.tail, c.pieces * 31 + c.tail);
        if (c.tail == 0) continue;  // the last piece would be the root: never a subtree
        blake3_ctx ctx;
        blake3_init(&ctx);
        for (size_t i = 0; i < c.pieces; i++) {
            uint8_t cv[kBlake3OutLen];
            blake3_subtree_cv(in.data() + i * piece, c.piece_chunks, i * c.piece_chunks, cv);
            blake3_push_subtree(&ctx, cv, c.piece_chunks);
        }
        blake3_update(&ctx, in.data() + piece * c.pieces, c.tail);
        uint8_t out[kBlake3OutLen];
        blake3_final(&ctx, out);
        EXPECT_EQ(hex(out, sizeof out), digest(in)) << c.pieces << " pieces of " << c.piece_chunks << " chunks, tail "
                                                    << c.tail;
    }
}

// Small whole inputs side by side, each its own length, against the stream:
// batches of every size up to past two widths, lengths cycling through every
// block boundary of a chunk.
TEST_P(Blake3Kernel, RootsMatchStream) {
    const ::Blake3Kernel* k = find(GetParam());
    const uint16_t lengths[] = {0, 1, 63, 64, 65, 127, 128, 500, 959, 960, 961, 1023, 1024};
    const size_t count = sizeof lengths / sizeof lengths[0];
    for (size_t n = 1; n <= 2 * 32 + 3; n++) {
        for (size_t shift = 0; shift < count; shift += 5) {
            std::vector<Bytes> room(n);
            std::vector<Blake3Node> nodes(n);
            std::string want;
            for (size_t i = 0; i < n; i++) {
                uint16_t len = lengths[(i + shift) % count];
                // Exactly the blocks the node has: a read past them would be out of bounds.
                room[i] = noise(len == 0 ? 64 : (len + 63u) / 64 * 64, i * 7 + n);
                std::fill(room[i].begin() + len, room[i].end(), 0);
                nodes[i] = Blake3Node{room[i].data(), 0, len, kBlake3ChunkStart, kBlake3ChunkEnd | kBlake3Root};
                want += digest(Bytes(room[i].begin(), room[i].begin() + len));
            }
            Bytes got(32 * n + 1, 0xAA);  // the byte past the end stays
            k->nodes(nodes.data(), n, got.data());
            EXPECT_EQ(hex(got.data(), 32 * n), want) << "n " << n << " shift " << shift;
            EXPECT_EQ(got[32 * n], 0xAA) << "n " << n;
        }
    }
}

// Chunks and parents of other inputs side by side, each its own counter
// (past 32 bits too) and flags, against the portable kernel.
TEST_P(Blake3Kernel, NodesMatchPortable) {
    const ::Blake3Kernel* k = find(GetParam());
    const uint32_t lengths[] = {1024, 64, 1, 1000, 0, 65, 1024, 640};
    const uint64_t counters[] = {0, 1, 7, 1u << 20, (uint64_t(1) << 32) + 3, 99};
    for (size_t n = 1; n <= 2 * 32 + 3; n++) {
        std::vector<Bytes> room(n);
        std::vector<Blake3Node> nodes(n);
        for (size_t i = 0; i < n; i++) {
            uint32_t len = lengths[(i * 3 + n) % 8];
            room[i] = noise(len == 0 ? 64 : (len + 63) / 64 * 64, i * 11 + n);
            std::fill(room[i].begin() + len, room[i].end(), 0);
            bool parent = (i + n) % 5 == 0 && len >= 64;
            if (parent) len = 64;
            uint8_t start = parent ? kBlake3Parent : kBlake3ChunkStart;
            uint8_t end = uint8_t((parent ? kBlake3Parent : kBlake3ChunkEnd) | ((i + n) % 7 == 0 ? kBlake3Root : 0));
            nodes[i] = Blake3Node{room[i].data(), parent ? 0 : counters[(i + n) % 6], len, start, end};
        }
        Bytes want(32 * n), got(32 * n + 1, 0xAA);
        blake3_nodes_portable(nodes.data(), n, want.data());
        k->nodes(nodes.data(), n, got.data());
        EXPECT_EQ(hex(got.data(), 32 * n), hex(want.data(), 32 * n)) << "n " << n;
        EXPECT_EQ(got[32 * n], 0xAA) << "n " << n;
    }
}

// Whole inputs of many chunks side by side against the stream, through each
// kernel: lengths across every chunk and subtree boundary up to the largest
// a batch takes, one too large for a single call, and batches of one to many.
TEST_P(Blake3Kernel, WholeInputsMatchStream) {
    const uint32_t lengths[] = {0,     1,     1023,  1024,  1025,  2047,  2048,  2049,  3072,  3073,
                                4095,  4097,  31744, 32768, 32769, 33792, 65535, 65536, 1000,  64 * 1024 + 1,
                                5000,  9216,  17408, 100000, 1500000};
    const size_t count = sizeof lengths / sizeof lengths[0];
    for (size_t n : {size_t(1), size_t(2), size_t(7), count, 3 * count}) {
        std::vector<Bytes> room(n);
        std::vector<const uint8_t*> inputs(n);
        std::vector<uint32_t> lens(n);
        std::string want;
        for (size_t i = 0; i < n; i++) {
            lens[i] = lengths[(i * 5 + n) % count];
            room[i] = noise(lens[i] == 0 ? 64 : (lens[i] + 63) / 64 * 64, i * 13 + n);
            std::fill(room[i].begin() + lens[i], room[i].end(), 0);
            inputs[i] = room[i].data();
            want += digest(Bytes(room[i].begin(), room[i].begin() + lens[i]));
        }
        Bytes got(32 * n + 1, 0xAA);
        blake3_hash_whole(inputs.data(), lens.data(), n, got.data());
        EXPECT_EQ(hex(got.data(), 32 * n), want) << "n " << n;
        EXPECT_EQ(got[32 * n], 0xAA) << "n " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, Blake3Kernel, testing::Values("portable", "sse41", "avx2", "avx512"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Final leaves the state as it was: more bytes may follow.
TEST(Blake3Stream, FinalThenMore) {
    Bytes in = vector_input(5000);
    blake3_ctx c;
    blake3_init(&c);
    uint8_t out[kBlake3OutLen];
    // Ends on chunk boundaries too, where the last node is a parent.
    for (size_t at : {size_t(0), size_t(1), size_t(1024), size_t(2048), size_t(3000), size_t(3072), size_t(4096)}) {
        blake3_ctx part;
        blake3_init(&part);
        blake3_update(&part, in.data(), at);
        blake3_final(&part, out);
        EXPECT_EQ(hex(out, sizeof out), digest(Bytes(in.begin(), in.begin() + long(at)))) << at;
        blake3_update(&part, in.data() + at, in.size() - at);
        blake3_final(&part, out);
        EXPECT_EQ(hex(out, sizeof out), digest(in)) << at;
    }
    blake3_update(&c, nullptr, 0);
    blake3_final(&c, out);
    EXPECT_EQ(hex(out, sizeof out), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
