// The directory at the head of a run entry: what it gives back, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "kvarn/run_directory.h"

namespace {

kvarn::EntryHeader member(const std::string& path, uint8_t type, uint64_t size, int64_t sec, uint32_t nsec = 0) {
    kvarn::EntryHeader m;
    m.path = path;
    m.type = type;
    m.flags = type != kvarn::kTypeFile ? kvarn::kFlagNotFile : 0;
    m.mode = type == kvarn::kTypeDir ? 0755 : 0644;
    m.original = size;
    m.mtime_sec = sec;
    m.mtime_nsec = nsec;
    for (size_t i = 0; size && i < kvarn::kMemberDigestBytes; i++) m.digest[i] = uint8_t(i * 37 + size);
    return m;
}

void expect_same(const std::vector<kvarn::EntryHeader>& a, const std::vector<kvarn::EntryHeader>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].path, b[i].path) << i;
        EXPECT_EQ(a[i].type, b[i].type) << i;
        EXPECT_EQ(a[i].flags, b[i].flags) << i;
        EXPECT_EQ(a[i].mode, b[i].mode) << i;
        EXPECT_EQ(a[i].original, b[i].original) << i;
        EXPECT_EQ(a[i].mtime_sec, b[i].mtime_sec) << i;
        EXPECT_EQ(a[i].mtime_nsec, b[i].mtime_nsec) << i;
        EXPECT_EQ(std::memcmp(a[i].digest, b[i].digest, kvarn::kMemberDigestBytes), 0) << i;
    }
}

TEST(RunDirectory, GivesBackWhatWasWritten) {
    using kvarn::kTypeDir, kvarn::kTypeFile, kvarn::kTypeLink;
    const std::vector<std::vector<kvarn::EntryHeader>> cases = {
        {member("t", kTypeDir, 0, 1700000000)},
        // Shared prefixes of every length, times going back, before 1970 and far ahead.
        {member("t", kTypeDir, 0, 1700000000), member("t/a", kTypeFile, 5, 1600000000, 999999999),
         member("t/ab", kTypeFile, 1, -5), member("t/ab/c", kTypeLink, 3, INT64_MAX),
         member("u", kTypeFile, 0, INT64_MIN), member("t/ab", kTypeFile, (uint64_t(1) << 40), 0)},
        {member(std::string(65535, 'x'), kTypeFile, 2, 1), member(std::string(65535, 'y'), kTypeFile, 3, 2)},
    };
    for (const auto& members : cases) {
        std::vector<uint8_t> bytes = {0xEE};  // what comes before is not its
        kvarn::encode_run_directory(members, bytes);
        const size_t written = bytes.size() - 1;
        bytes.insert(bytes.end(), {1, 2, 3});  // the entries' bytes follow
        std::vector<kvarn::EntryHeader> got;
        size_t used = 0;
        ASSERT_TRUE(kvarn::decode_run_directory(bytes.data() + 1, bytes.size() - 1, got, used));
        EXPECT_EQ(used, written);
        expect_same(got, members);
        // Cut anywhere, it is refused.
        for (size_t n = 0; n < written; n++)
            EXPECT_FALSE(kvarn::decode_run_directory(bytes.data() + 1, n, got, used)) << n;
    }
}

TEST(RunDirectory, RefusesWhatDoesNotHold) {
    std::vector<uint8_t> sound;
    kvarn::encode_run_directory({member("t", kvarn::kTypeDir, 0, 7), member("t/a", kvarn::kTypeFile, 4, 7)}, sound);
    // Bytes of the layout: count 2 at 0; "t": type 1, shared 2, rest 3, 't' 4, mode 5-6, time 7, nsec 8,
    // size 9; "t/a": type 10, shared 11, rest 12, "/a" 13-14, mode 15-16, time 17, nsec 18, size 19, digest.
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"no entries", 0, 0},          {"more entries than bytes", 0, 0x7F},       {"an unknown type", 1, 4},
        {"an empty first path", 3, 0}, {"more shared than the path had", 11, 2}, {"a folder with bytes", 10, 1},
        {"a mode beyond 07777", 16, 0x7F},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = sound;
        bad[c.at] = c.value;
        // With its check made anew, so that what is refused is the lie itself.
        kvarn::put_le(bad.data() + bad.size() - 4, kvarn::crc32(0, bad.data(), bad.size() - 4), 4);
        std::vector<kvarn::EntryHeader> got;
        size_t used = 0;
        EXPECT_FALSE(kvarn::decode_run_directory(bad.data(), bad.size(), got, used)) << c.what;
    }
    {
        std::vector<uint8_t> flipped = sound;
        flipped[4] ^= 1;  // a name that still parses, caught by the check
        std::vector<kvarn::EntryHeader> got;
        size_t used = 0;
        EXPECT_FALSE(kvarn::decode_run_directory(flipped.data(), flipped.size(), got, used));
    }
    // A varint of eleven bytes is no number.
    std::vector<uint8_t> endless(11, 0xFF);
    endless.push_back(0);
    std::vector<kvarn::EntryHeader> got;
    size_t used = 0;
    EXPECT_FALSE(kvarn::decode_run_directory(endless.data(), endless.size(), got, used));
}

}  // namespace
