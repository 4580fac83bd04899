// Small files waiting to be hashed side by side: every digest written by the
// flush is the file's own, whatever waited beside it (files of one chunk and
// of many), a file read again keeps only its last read's digest, and a batch
// is hashed as its files or its bytes fill it.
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
    {"chunk and subtree boundaries",
     {{0, 1025}, {1, 2048}, {2, 2049}, {3, 3072}, {4, 4097}, {5, 31 * 1024}, {6, 32 * 1024 + 1}, {7, 65535},
      {8, 65536}, {9, 1}, {10, 0}}},
    {"more bytes than a batch holds", [] {
         std::vector<Add> v;
         for (size_t i = 0; i < 20; i++) v.push_back({i, 64 * 1024 - i * 37});
         return v;
     }()},
    {"read again, one chunk then many", {{0, 700}, {1, 40000}, {0, 9000}, {1, 3}}},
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
                // Copied in, or read straight into its room, by turns.
                if (seed % 2) {
                    batch.add(reinterpret_cast<const unsigned char*>(data.data()), data.size(), hex[a.file].data());
                } else {
                    unsigned char* room = batch.room(data.size());
                    std::copy(data.begin(), data.end(), room);
                    batch.add_read(data.size(), hex[a.file].data());
                }
                want[a.file] = digest_hex_of(kBlake3Digest, data.data(), data.size());
            }
            batch.flush();
            for (size_t f = 0; f < files; f++)
                EXPECT_EQ(std::string(hex[f].data()), want[f]) << c.what << ", file " << f << ", kernel " << k.name;
        }
    }
    blake3_force_kernel("auto");
    EXPECT_TRUE(SmallBatch(kBlake3Digest).takes(64 * 1024));
    EXPECT_FALSE(SmallBatch(kBlake3Digest).takes(64 * 1024 + 1));
    EXPECT_EQ(kSha256Digest.batch_max, 0u);
}

}  // namespace
