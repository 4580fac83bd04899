// Small files waiting to be hashed side by side: every digest written by the
// flush is the file's own, whatever waited beside it, a file read again
// keeps only its last read's digest, and a full batch is hashed as it fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "manifest/blake3_kernels.h"
#include "manifest/digest.h"
#include "manifest/small_batch.h"

namespace {

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + seed * 7) >> 3);
    return s;
}

struct Add {
    size_t file;  // which of the case's files
    size_t len;
};

// Each case: adds in order, a later add of the same file being its read again.
const struct {
    const char* what;
    std::vector<Add> adds;
} kCases[] = {
    {"one empty file", {{0, 0}}},
    {"every block boundary", {{0, 1}, {1, 63}, {2, 64}, {3, 65}, {4, 960}, {5, 961}, {6, 1023}, {7, 1024}}},
    {"read again, shorter then longer", {{0, 1024}, {1, 5}, {0, 100}, {1, 700}}},
    {"more than a batch holds", [] {
         std::vector<Add> v;
         for (size_t i = 0; i < 2 * SmallBatch::kMax + 5; i++) v.push_back({i, (i * 97) % 1025});
         return v;
     }()},
    {"read again after a flush in between", [] {
         std::vector<Add> v{{0, 10}};
         for (size_t i = 1; i <= SmallBatch::kMax; i++) v.push_back({i, 1024});
         v.push_back({0, 20});
         return v;
     }()},
};

TEST(SmallBatch, EachFileGetsItsLastReadsDigest) {
    for (const ::Blake3Kernel& k : kBlake3Kernels) {
        if (!blake3_kernel_supported(k)) continue;
        ASSERT_TRUE(blake3_force_kernel(k.name));
        for (const auto& c : kCases) {
            SmallBatch batch(kBlake3Digest);
            size_t files = 0;
            for (const Add& a : c.adds) files = std::max(files, a.file + 1);
            std::vector<std::array<char, kHexBufLen>> hex(files);
            std::vector<std::string> want(files);
            for (auto& h : hex) h.fill('\0');
            unsigned seed = 0;
            for (const Add& a : c.adds) {
                std::string data = bytes(a.len, ++seed);
                // As the reader does: a read again drops what waits first.
                batch.drop(hex[a.file].data());
                ASSERT_TRUE(batch.takes(a.len));
                batch.add(reinterpret_cast<const unsigned char*>(data.data()), data.size(), hex[a.file].data());
                want[a.file] = digest_hex_of(kBlake3Digest, data.data(), data.size());
            }
            batch.flush();
            for (size_t f = 0; f < files; f++)
                EXPECT_EQ(std::string(hex[f].data()), want[f]) << c.what << ", file " << f << ", kernel " << k.name;
        }
    }
    blake3_force_kernel("auto");
    EXPECT_FALSE(SmallBatch(kBlake3Digest).takes(kBlake3ChunkLen + 1));
    EXPECT_EQ(kSha256Digest.batch_max, 0u);
}

}  // namespace
