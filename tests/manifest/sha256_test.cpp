// Every SHA-256 back end against published vectors, precomputed digests and
// each other. The hardware half is skipped, with a message, on CPUs without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "manifest/sha256.h"
#include "manifest/sha256_compress.h"

namespace {

// Hashes fixed and generated messages and compares the digests with known ones and between the
// portable and shani back ends. Message bytes come from the included vector text, from literals or
// from pattern, and digest feeds them through init, update and final, in one go or in chosen
// pieces. The back end is a choice the tests share, set by sha256_force_backend, so those that
// change it put "auto" back when they finish. One test calls the two compression functions
// directly, past that choice.
const char kShortMsg[] =
#include "sha256_short_msg.inc"
    ;

using Bytes = std::vector<uint8_t>;

// splitmix64 bytes; the expected digests below were computed from the same stream.
Bytes pattern(size_t n, uint64_t seed) {
    Bytes out;
    // Eight bytes are appended per turn, so the buffer can run up to seven past n before it is
    // cut: n = 65 grows to 72, then shrinks to 65.
    out.reserve(n + 8);
    uint64_t x = seed;
    while (out.size() < n) {
        x += 0x9e3779b97f4a7c15ULL;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The low byte goes first by shifting, not by copying memory, so the stream is the same on
        // any byte order.
        for (int i = 0; i < 8; i++) out.push_back(uint8_t(z >> (8 * i)));
    }
    out.resize(n);
    return out;
}

Bytes from_hex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Feeds data in pieces whose sizes cycle through `pieces` (all of it at once when empty).
std::string digest(const uint8_t* data, size_t len, const std::vector<size_t>& pieces = {}) {
    sha256_ctx c;
    sha256_init(&c);
    if (pieces.empty()) {
        sha256_update(&c, data, len);
    } else {
        // The last piece is cut to what is left: 75 bytes with {7, 64, 3} go in as 7, 64, 3 and 1.
        // At least one size must be above zero, or off never advances.
        for (size_t off = 0, k = 0; off < len; k++) {
            size_t n = std::min(pieces[k % pieces.size()], len - off);
            sha256_update(&c, data + off, n);
            off += n;
        }
    }
    uint8_t out[32];
    sha256_final(&c, out);
    char hex[65];
    sha256_hex(out, hex);
    return hex;
}

std::string digest(const Bytes& b, const std::vector<size_t>& pieces = {}) {
    return digest(b.data(), b.size(), pieces);
}

struct Vector {
    size_t bits;
    Bytes msg;
    std::string md;
};

std::vector<Vector> short_msg_vectors() {
    std::vector<Vector> out;
    Vector v{};
    const char* p = kShortMsg;
    // The lines of a vector must come as Len, Msg, MD: Len starts a fresh vector, Msg fills in its
    // bytes, and MD completes and stores it. Other lines are passed over.
    while (*p) {
        const char* eol = strchr(p, '\n');
        std::string line(p, eol ? size_t(eol - p) : strlen(p));
        p = eol ? eol + 1 : p + line.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Len = ", 0) == 0) v = Vector{std::stoul(line.substr(6)), {}, {}};
        if (line.rfind("Msg = ", 0) == 0) v.msg = from_hex(line.substr(6));
        if (line.rfind("MD = ", 0) == 0) {
            v.md = line.substr(5);
            v.msg.resize(v.bits / 8);  // "Msg = 00" stands for the empty message
            out.push_back(v);
        }
    }
    return out;
}

// The boundary lengths around one and two blocks, with digests of pattern(n, n).
const struct {
    // Padding adds one byte and an eight-byte length, so 55 bytes fill one block exactly (55 + 9 =
    // 64) while 56 need a second; 119 and 120 are the same step at two blocks.
    size_t len;
    const char* md;
} kBoundary[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, "d1bbd73bb09190bfb883056771e22e997541ed20079793bf33975fe1654581c3"},
    {55, "8637eb04278131c759f17c03c3dced210ec5975720b93b56aff8d0b36b078283"},
    {56, "5cbfcfe7bfe7b5bb30f3fee099ff595051f5e711074806e80e5bdc563b156f63"},
    {63, "19f880e5c19518b99fe922819fe3087e6527bc411ced7f91df7324c9b691c8a8"},
    {64, "49bd562a823a9725b1afb508286bebbc22411bdd598e378c5fe1b5d36953a06c"},
    {65, "8c1a8c744ba3668ba3ab72f4e68a367abddda9e0cbca4228f74074526d7af322"},
    {119, "99d34511cb1c34139b86a3f0b3993d706158b3d91f33885ee864060daeafae25"},
    {120, "a53ed9ad36aabc8f9004eccef44fc3881e885246ae942c3ef3ba5e4561b720f6"},
    {127, "224bfb91428f87a2ab1719ae35e2e17e72fb719914d07d06e521021c21459324"},
    {128, "e40e5e95eb4695ffd9835f6f5be24e9e1035361a323ad16d4d10b1ee25ec77c8"},
    {300, "522edb544aff248ddb198ba602443615865dbc2319b82b9a868b12a229c68fe6"},
};

// Runs each test once per back end, with that back end forced for sha256_update.
class Sha256Backend : public testing::TestWithParam<const char*> {
protected:
    // A skip here keeps the test body from running, though TearDown still does. Reading the name
    // back shows that the forced back end is the one in use.
    void SetUp() override {
        if (strcmp(GetParam(), "shani") == 0 && !sha256_shani_supported())
            GTEST_SKIP() << "this CPU lacks SHA-NI (or SSE4.1/SSSE3): shani back end not tested";
        ASSERT_TRUE(sha256_force_backend(GetParam()));
        ASSERT_STREQ(sha256_backend_name(), GetParam());
    }
    void TearDown() override { sha256_force_backend("auto"); }
};

TEST_P(Sha256Backend, ShortMsgVectors) {
    std::vector<Vector> vs = short_msg_vectors();
    // The fixed count keeps a parser that finds nothing from passing through an empty loop.
    ASSERT_EQ(vs.size(), 65u);
    for (const Vector& v : vs) {
        EXPECT_EQ(digest(v.msg), v.md) << "Len = " << v.bits;
        EXPECT_EQ(digest(v.msg, {1}), v.md) << "Len = " << v.bits << " byte by byte";
    }
}

TEST_P(Sha256Backend, KnownValues) {
    const std::string abc = "abc";
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Bytes seq(256);
    for (int i = 0; i < 256; i++) seq[i] = uint8_t(i);
    const Bytes million(1000000, 'a');
    EXPECT_EQ(digest(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest(reinterpret_cast<const uint8_t*>(two_blocks.data()), two_blocks.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digest(seq), "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
    // 4093 is 63 blocks and 61 bytes, so the pieces keep shifting against the block boundaries.
    EXPECT_EQ(digest(million, {4093}), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256Backend, BoundaryLengthsInEverySplit) {
    for (const auto& b : kBoundary) {
        Bytes data = pattern(b.len, b.len);
        EXPECT_EQ(digest(data), b.md) << "length " << b.len;
        // Two pieces, cut at every position: the partial-block path meets the direct one.
        for (size_t cut = 0; cut <= b.len; cut++) {
            sha256_ctx c;
            sha256_init(&c);
            // A cut at 0 or at b.len makes at least one of the two updates empty, which must not
            // change the digest.
            sha256_update(&c, data.data(), cut);
            sha256_update(&c, data.data() + cut, b.len - cut);
            uint8_t out[32];
            sha256_final(&c, out);
            char hex[65];
            sha256_hex(out, hex);
            ASSERT_STREQ(hex, b.md) << "length " << b.len << " cut at " << cut;
        }
    }
}

TEST_P(Sha256Backend, MultiMegabyteInOddPieces) {
    // 5 MiB + 17 bytes: pieces that straddle blocks and the 64 KiB read size.
    const Bytes big = pattern(5 * 1024 * 1024 + 17, 2026);
    const char* md = "7b1a8c2296d707799fd20728d26dda42e309ae039548b0ec3de91f7280129e1e";
    EXPECT_EQ(digest(big), md);
    EXPECT_EQ(digest(big, {1, 63, 65, 4093, 65537, 1000003, 7}), md);
    EXPECT_EQ(digest(big, {65536}), md);
    // 129 is two blocks and one byte, so the bytes left over from whole blocks grow by one with
    // each piece and pass through every count from 0 to 63.
    EXPECT_EQ(digest(big, {129}), md);
}

// The parameter doubles as the last part of the test's name, as in KnownValues/shani, where gtest
// would otherwise put a number.
INSTANTIATE_TEST_SUITE_P(Each, Sha256Backend, testing::Values("portable", "shani"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The two compression functions called directly, on every block count a
// 0..300 byte input has, from an unaligned buffer.
TEST(Sha256Compress, ShaniMatchesPortableBlockByBlock) {
    if (!sha256_shani_supported()) GTEST_SKIP() << "this CPU lacks SHA-NI: shani back end not tested";
    Bytes buf = pattern(64 * 40 + 1, 7);
    // Skipping one byte is why the buffer holds 64 * 40 + 1: forty whole blocks still fit behind
    // it.
    const uint8_t* blocks = buf.data() + 1;
    for (size_t n = 0; n <= 40; n++) {
        uint32_t a[8], b[8];
        // Both states start equal, but the words differ from each other and from one block count
        // to the next, so mixed-up words show.
        for (int i = 0; i < 8; i++) a[i] = b[i] = uint32_t(0x01234567u * (i + 1) + n);
        sha256_compress_portable(a, blocks, n);
        sha256_compress_shani(b, blocks, n);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << n << " blocks";
    }
}

TEST(Sha256Compress, RandomInputsOfEveryLengthAgree) {
    const bool shani = sha256_shani_supported();
    if (!shani) printf("note: this CPU lacks SHA-NI; comparing the portable back end with itself\n");
    for (size_t len = 0; len <= 300; len++) {
        Bytes data = pattern(len, 1000 + len);
        // The reference digests are taken before the switch to shani, so the order of these lines
        // decides which back end each one tests.
        sha256_force_backend("portable");
        std::string want = digest(data);
        std::string want_pieces = digest(data, {7, 64, 3});
        if (shani) sha256_force_backend("shani");
        EXPECT_EQ(digest(data), want) << "length " << len;
        EXPECT_EQ(digest(data, {7, 64, 3}), want) << "length " << len;
        EXPECT_EQ(want_pieces, want) << "length " << len;
    }
    sha256_force_backend("auto");
}

TEST(Sha256Dispatch, ForcingAndNames) {
    EXPECT_FALSE(sha256_force_backend("avx9"));
    EXPECT_FALSE(sha256_force_backend(""));
    EXPECT_TRUE(sha256_force_backend("portable"));
    EXPECT_STREQ(sha256_backend_name(), "portable");
    EXPECT_FALSE(sha256_force_backend("nonsense"));
    EXPECT_STREQ(sha256_backend_name(), "portable") << "a refused name leaves the choice alone";
    EXPECT_TRUE(sha256_force_backend("auto"));
    EXPECT_STREQ(sha256_backend_name(), sha256_shani_supported() ? "shani" : "portable");
    // Forcing shani must succeed exactly where the CPU has it, so one line covers both kinds of
    // machine.
    EXPECT_EQ(sha256_force_backend("shani"), sha256_shani_supported());
    sha256_force_backend("auto");
}

}  // namespace
