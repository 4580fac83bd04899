/*
 * The tests climb through the PNG code in layers: checksums, the zlib stream, the whole image in
 * memory, then the file on disk. The pixel data is held in stored deflate blocks, without
 * compression, so exact sizes and offsets can be worked out by hand. Once the encoder's bytes are
 * pinned down, the writer tests use pv_png_encode as the reference for what the file must hold.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/png_checksums.h"
#include "framework/png_encode.h"
#include "framework/png_writer.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-png-") {}
};

}  // namespace

TEST(PngChecksums, KnownValues) {
    // The digits 1 to 9 are the customary check input for CRC-32.
    auto check = bytes_of("123456789");
    EXPECT_EQ(pv_crc32(check.data(), check.size()), 0xCBF43926u);
    auto wiki = bytes_of("Wikipedia");
    EXPECT_EQ(pv_adler32(wiki.data(), wiki.size()), 0x11E60398u);
    // Adler-32 starts from 1, so no data gives 1. A null pointer is accepted with length 0.
    EXPECT_EQ(pv_adler32(nullptr, 0), 1u);
    // IEND has no data, so its CRC covers the type name alone. The same four bytes close the
    // expected file in OneRedPixelExactBytes.
    auto iend = bytes_of("IEND");
    EXPECT_EQ(pv_crc32(iend.data(), iend.size()), 0xAE426082u);
}

TEST(PngChecksums, CrcChainsOverPieces) {
    auto all = bytes_of("IDATsome stream bytes");
    uint32_t whole = pv_crc32(all.data(), all.size());
    // A chunk's CRC covers its type and its data. The third argument continues an earlier result,
    // so the two can be fed in separately.
    uint32_t part = pv_crc32(all.data(), 4);
    EXPECT_EQ(pv_crc32(all.data() + 4, all.size() - 4, part), whole);
}

TEST(PngEncode, OneRedPixelExactBytes) {
    // The raw row is a filter byte 0 and then FF 00 00, so the block length is 4 and its
    // complement FFFB. For Adler-32 the low sum is 1 + 255 = 256 (0x0100) and the high sum 1 + 256
    // + 256 + 256 = 769 (0x0301), stored as 03 01 01 00.
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                                      // signature
        0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0,    // IHDR
        0x90, 0x77, 0x53, 0xDE,                                                              // its CRC
        0x00, 0x00, 0x00, 0x0F, 'I', 'D', 'A', 'T',                                          // IDAT, 15 bytes
        0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00,
        0x8D, 0x1D, 0xE5, 0x82,                                                              // its CRC
        0x00, 0x00, 0x00, 0x00, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // Signature 8, IHDR 25, IDAT 12 + 15 and IEND 12 make 72.
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(pv_png_encode(1, 1, {0xFF, 0x00, 0x00}), expected);
}

TEST(PngEncode, StoredBlockBoundaries) {
    struct Case {
        size_t raw;
        std::vector<size_t> blocks;
    };
    // A stored block has a 16-bit length, so it holds at most 65535 bytes, and one byte more opens
    // a second block. Empty input still needs one block, of length 0, to carry the final flag.
    const Case cases[] = {
        {0, {0}}, {1, {1}}, {65534, {65534}}, {65535, {65535}}, {65536, {65535, 1}},
        {131070, {65535, 65535}}, {131071, {65535, 65535, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw(c.raw);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 31 + 7);
        std::vector<uint8_t> z = pv_zlib_stored(raw);
        // Two header bytes, five bytes before each block's data and four of Adler-32. For 65536
        // raw bytes that is 2 + 65536 + 10 + 4 = 65552.
        ASSERT_EQ(z.size(), 2 + c.raw + 5 * c.blocks.size() + 4) << c.raw;
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        size_t at = 2, data_at = 0;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            size_t len = c.blocks[b];
            // Only the last block has the final flag; a decoder stops there.
            EXPECT_EQ(z[at], b + 1 == c.blocks.size() ? 1 : 0) << c.raw << " block " << b;
            // Block lengths are stored low byte first, whereas the Adler-32 at the end is stored
            // high byte first.
            EXPECT_EQ(z[at + 1] | z[at + 2] << 8, static_cast<int>(len));
            EXPECT_EQ(z[at + 3] | z[at + 4] << 8, static_cast<int>(~len & 0xFFFF));
            EXPECT_TRUE(std::equal(raw.begin() + data_at, raw.begin() + data_at + len, z.begin() + at + 5));
            at += 5 + len;
            data_at += len;
        }
        uint32_t adler = pv_adler32(raw.data(), raw.size());
        EXPECT_EQ(z[at], adler >> 24);
        EXPECT_EQ(z[at + 3], adler & 0xFF);
    }
}

TEST(PngEncode, RowsCarryFilterByteAndLengthsAdd) {
    // 85 x 256: the raw data is exactly 65536 bytes, so a row straddles the block boundary.
    const int w = 85, h = 256;
    std::vector<uint8_t> rgb(3 * w * h);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i ^ (i >> 8));
    std::vector<uint8_t> png = pv_png_encode(w, h, rgb);
    // Each row has one filter byte before its pixels: 256 * (1 + 255) = 65536, which takes two
    // stored blocks.
    size_t raw = h * (1 + 3 * w);
    size_t n = 2 + raw + 5 * 2 + 4;
    // 57 is everything around the IDAT data: signature 8, IHDR 25, IDAT framing 12 and IEND 12.
    // The IDAT length therefore starts at offset 8 + 25 = 33.
    ASSERT_EQ(png.size(), 57 + n);
    EXPECT_EQ(png[33] << 24 | png[34] << 16 | png[35] << 8 | png[36], static_cast<int>(n));
}

TEST(PngWriter, WritesFileAndCreatesParents) {
    TempDir t;
    // Only "/" separates the directories that are created.
    fs::path target = t.path.string() + "/shots/deep/one.png";
    std::string err;
    ASSERT_TRUE(pv_write_png_rgb(target.string(), 1, 1, {0xFF, 0, 0}, err)) << err;
    EXPECT_EQ(read_all(target), pv_png_encode(1, 1, {0xFF, 0, 0}));
}

TEST(PngWriter, OpenFailureNamesPath) {
    TempDir t;
    std::string err;
    // A directory cannot be opened for writing.
    EXPECT_FALSE(pv_write_png_rgb(t.path.string(), 1, 1, {1, 2, 3}, err));
    EXPECT_EQ(err, "cannot write screenshot " + t.path.string());
}

TEST(PngWriter, RejectsShortBufferAndEmptySize) {
    TempDir t;
    std::string target = (t.path / "x.png").string();
    struct Case {
        int w, h;
        size_t bytes;
    };
    // A 2 x 2 image needs 12 bytes, so 11 is one short. The next two have a buffer of the right
    // size but no pixels, and the last has a negative width.
    for (Case c : {Case{2, 2, 11}, Case{0, 5, 0}, Case{5, 0, 0}, Case{-1, 1, 3}}) {
        std::string err;
        EXPECT_FALSE(pv_write_png_rgb(target, c.w, c.h, std::vector<uint8_t>(c.bytes), err)) << c.w << "x" << c.h;
        EXPECT_EQ(err.rfind("cannot write screenshot " + target + ": invalid image", 0), 0u) << err;
        // The arguments are refused before the file is created, so no empty file stays behind.
        EXPECT_FALSE(fs::exists(target));
    }
}

// Regression: a full disk used to be reported as a written screenshot.
TEST(PngWriter, FullDiskIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::string err;
    std::vector<uint8_t> rgb(3 * 64 * 64, 0x40);
    // Buffered writes can seem to succeed until they are flushed, so the error may first appear at
    // the flush or the close.
    EXPECT_FALSE(pv_write_png_rgb("/dev/full", 64, 64, rgb, err));
    EXPECT_EQ(err, "cannot write screenshot /dev/full: No space left on device");
}
