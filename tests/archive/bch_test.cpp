// The BCH code: the table encoder against the bit-at-a-time reference, and
// repair of every number of flipped bits up to the design limit.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "kvarn/bch.h"
#include "kvarn/format.h"
#include "tests/archive/random_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bits count from the top bit of data byte 0 and run on into the parity. With one data byte, bit 9
// is parity bit 1: mask 0x40 of parity[0].
void flip(Bytes& data, Bytes& parity, int bit) {
    int data_bits = int(data.size()) * 8;
    if (bit < data_bits)
        data[size_t(bit / 8)] ^= uint8_t(0x80 >> (bit % 8));
    else
        parity[size_t((bit - data_bits) / 8)] ^= uint8_t(0x80 >> ((bit - data_bits) % 8));
}

TEST(Bch, DegreeOfGeneratorIsThirteenPerCorrectableBit) {
    for (int level = 1; level <= 7; level++) {
        bch::Code c(bch::t_for_level(level));
        EXPECT_EQ(c.parity_bits(), 13 * c.t()) << level;
        EXPECT_EQ(kvarn::stored_size(512, level), 512 + c.parity_bytes()) << level;
    }
    // Each block of up to 512 bytes has parity of its own, and a short last block costs as much as
    // a full one: 1025 is 512 + 512 + 1, so three times 13 bytes at level 4, 1064 in all.
    EXPECT_EQ(kvarn::stored_size(1025, 4), 1025 + 3 * 13u);
    // Empty data makes no block and so no parity, even at the highest level; level 0 adds none to
    // any size.
    EXPECT_EQ(kvarn::stored_size(0, 7), 0u);
    EXPECT_EQ(kvarn::stored_size(777, 0), 777u);
}

TEST(Bch, TableEncoderMatchesReference) {
    std::mt19937 rng(1);
    for (int level = 1; level <= 7; level++) {
        bch::Code c(bch::t_for_level(level));
        // Every length about the eight-byte steps, and the longest blocks.
        std::vector<size_t> lens;
        for (size_t len = 0; len <= 41; len++) lens.push_back(len);
        for (size_t len : {63, 64, 65, 100, 255, 256, 503, 504, 505, 511, 512}) lens.push_back(len);
        for (size_t len : lens) {
            Bytes d = random_bytes(len, rng), fast(c.parity_bytes()), ref(c.parity_bytes());
            c.encode(d.data(), len, fast.data());
            c.encode_reference(d.data(), len, ref.data());
            EXPECT_EQ(fast, ref) << "level " << level << " len " << len;
        }
    }
}

TEST(Bch, RepairsUpToDesignedFlips) {
    std::mt19937 rng(2);
    for (int level = 1; level <= 7; level++) {
        bch::Code c(bch::t_for_level(level));
        // Zero flips is a case too: decode must return 0 and leave sound bytes alone.
        for (int flips = 0; flips <= c.t(); flips++) {
            for (size_t len : {size_t(1), size_t(37), size_t(512)}) {
                Bytes d = random_bytes(len, rng), p(c.parity_bytes());
                c.encode(d.data(), len, p.data());
                // Copied after encoding, so that the repair of the parity is checked as well as
                // that of the data.
                const Bytes d0 = d, p0 = p;
                // A set, because flipping one position twice would undo it and leave fewer errors
                // than asked for.
                std::set<int> at;
                // Parity counts in bits, not bytes, which keeps the padding out: one data byte at
                // level 1 gives 8 + 26 = 34 positions.
                int bits = int(len) * 8 + c.parity_bits();
                while (int(at.size()) < std::min(flips, bits)) at.insert(int(rng() % unsigned(bits)));
                for (int b : at) flip(d, p, b);
                ASSERT_EQ(c.decode(d.data(), len, p.data()), int(at.size())) << "level " << level << " len " << len;
                EXPECT_EQ(d, d0);
                EXPECT_EQ(p, p0);
            }
        }
    }
}

TEST(Bch, FlipsInParityPaddingAreNotCounted) {
    bch::Code c(bch::t_for_level(1));  // 26 parity bits in 4 bytes
    Bytes d(100, 0x5a), p(c.parity_bytes());
    c.encode(d.data(), d.size(), p.data());
    // 26 bits leave the low 6 of the last byte unused, and 0x01 is one of those. decode must
    // return 0, not a repair.
    p.back() ^= 0x01;
    EXPECT_EQ(c.decode(d.data(), d.size(), p.data()), 0);
}

TEST(Bch, HeavyDamageIsMostlyDetected) {
    // Beyond t the decoder may land on another codeword; the archive's
    // checksum catches those. At level 4 and above that should be rare.
    std::mt19937 rng(3);
    for (int level : {4, 7}) {
        bch::Code c(bch::t_for_level(level));
        int detected = 0;
        for (int trial = 0; trial < 100; trial++) {
            Bytes d = random_bytes(512, rng), p(c.parity_bytes());
            c.encode(d.data(), 512, p.data());
            // From t + 1 to t + 20 distinct flips, all in the data: 512 bytes are 4096 bits.
            std::set<int> at;
            while (int(at.size()) < c.t() + 1 + trial % 20) at.insert(int(rng() % 4096));
            for (int b : at) flip(d, p, b);
            // A negative result is a refusal. Zero or more means the decoder took the block for
            // repaired, which is wrong here.
            detected += c.decode(d.data(), 512, p.data()) < 0;
        }
        EXPECT_GE(detected, 98) << level;
    }
}

TEST(Crc32, EightBytesAtATimeAgreeWithOneAtATime) {
    const char* check = "123456789";
    // The well-known CRC-32 check value for these nine digits ties both versions to the standard;
    // agreeing with each other would not show that.
    EXPECT_EQ(kvarn::crc32(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(kvarn::crc32_reference(0, check, 9), 0xCBF43926u);
    std::mt19937 rng(32);
    const Bytes data = random_bytes(4096 + 64, rng);
    // Eight starts cover every alignment to an eight-byte step. The 64 spare bytes keep start 7
    // with length 4096 inside the buffer.
    for (size_t start = 0; start < 8; start++)
        for (size_t len : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16),
                           size_t(63), size_t(80), size_t(513), size_t(4096)}) {
            const uint32_t want = kvarn::crc32_reference(0, data.data() + start, len);
            EXPECT_EQ(kvarn::crc32(0, data.data() + start, len), want) << start << " " << len;
            // In two pieces, as headers and their paths are checked.
            const size_t cut = len / 3;
            EXPECT_EQ(kvarn::crc32(kvarn::crc32(0, data.data() + start, cut), data.data() + start + cut, len - cut), want)
                << start << " " << len;
        }
}

}  // namespace
