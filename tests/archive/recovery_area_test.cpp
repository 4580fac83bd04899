// The erasure parity area of every shape its head can record: the slices it
// rebuilds are the original bytes, it rebuilds all of them within what its
// groups take, and a head that records an impossible shape is not believed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvarn/format.h"
#include "kvarn/recovery.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvarn::RecoveryShape;

struct Shape {
    const char* name;
    RecoveryShape shape;
};

RecoveryShape shape(int m, uint32_t slice, uint32_t group_data, uint32_t per_segment, int meta_ecc,
                    bool interleaved) {
    RecoveryShape s;
    s.interleaved = interleaved;
    s.m = m;
    s.slice = slice;
    s.group_data = group_data;
    s.per_segment = per_segment;
    s.meta_ecc = meta_ecc;
    return s;
}

// The last shape has 7 data slices to a group and 2 groups to a segment, so a segment ends after
// 14 slices and small files already span several.
const Shape kShapes[] = {
    {"ecc 2", kvarn::recovery_shape(2)},
    {"ecc 6", kvarn::recovery_shape(6)},
    {"ecc 7", kvarn::recovery_shape(7)},
    {"ecc 6 as written before 1 KiB slices", shape(10, 4096, 200, 1024, 6, false)},
    {"small groups in many segments", shape(3, 512, 7, 2, 4, true)},
};

// A scratch file holding covered random bytes then their area.
struct Archive {
    // raw keeps the undamaged bytes, the covered part and then the area. check writes a damaged
    // copy over the file at path, so calls do not build on each other's damage; the destructor
    // removes the file.
    std::string path;
    Bytes raw;
    uint64_t covered = 0;
    Archive(const RecoveryShape& sh, uint64_t covered_, uint32_t seed) : covered(covered_) {
        char tmpl[] = "/tmp/kvarn-area-XXXXXX";
        const int fd = mkstemp(tmpl);
        // Read after mkstemp, which puts the real name into tmpl.
        path = tmpl;
        std::mt19937 rng(seed);
        raw.resize(covered);
        for (auto& b : raw) b = uint8_t(rng());
        // The covered bytes must be in the file first, as build_recovery works from the
        // descriptor.
        EXPECT_EQ(write(fd, raw.data(), raw.size()), ssize_t(raw.size()));
        Bytes area;
        std::string err;
        EXPECT_TRUE(kvarn::build_recovery(fd, covered, sh, area, err)) << err;
        raw.insert(raw.end(), area.begin(), area.end());
        close(fd);
        // The area came back in memory, so the file is written again with both parts.
        save(raw);
    }
    ~Archive() { unlink(path.c_str()); }
    void save(const Bytes& b) const {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
    kvarn::RecoveryCheck check(const Bytes& damaged) const {
        save(damaged);
        kvarn::RecoveryCheck out;
        FILE* f = fopen(path.c_str(), "rb");
        kvarn::check_recovery(f, damaged.size(), covered, 0, true, out);
        fclose(f);
        return out;
    }
};

// Takes the bytes by value, so the caller's stay whole and calls can be chained. A range past the
// end is cut short.
Bytes zeroed(Bytes b, uint64_t at, uint64_t len) {
    for (uint64_t i = at; i < at + len && i < b.size(); i++) b[i] = 0;
    return b;
}

// Every rebuilt slice holds the original bytes.
void expect_true_slices(const Archive& a, const kvarn::RecoveryCheck& c, const std::string& what) {
    // at is an offset in the archive, so it also indexes raw. An empty list passes, which is why
    // the tests compare the rebuilt count on their own.
    for (const auto& [at, bytes] : c.slices)
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), a.raw.begin() + long(at))) << what << " at " << at;
}

TEST(RecoveryArea, HolesWithinAndBeyondWhatTheGroupsTake) {
    for (const Shape& s : kShapes) {
        const RecoveryShape& sh = s.shape;
        // Enough slices for two segments where the shape's segments are small, and an odd tail.
        const uint64_t data = std::min<uint64_t>(1200, 2ull * sh.per_segment * sh.group_data + 5);
        // The small shape gives 2 * 2 * 7 + 5 = 33 slices, two full segments and a part of one.
        // Taking off 77 bytes leaves the last slice at 435 of its 512.
        Archive a(sh, data * sh.slice - 77, 5);
        // The undamaged archive must count nothing as bad, or the counts below would not be those
        // of the hole.
        const kvarn::RecoveryCheck whole = a.check(a.raw);
        ASSERT_TRUE(whole.present) << s.name;
        EXPECT_EQ(whole.bad_data + whole.bad_parity, 0u) << s.name;
        EXPECT_EQ(whole.shape.slice, sh.slice);
        EXPECT_EQ(whole.shape.m, sh.m);
        // The first segment's groups each lose m slices of one hole, then one more.
        const uint64_t groups = (std::min<uint64_t>(data, uint64_t(sh.per_segment) * sh.group_data) + sh.group_data - 1) /
                                sh.group_data;
        // Neighbouring slices belong to different groups, so a hole spreads evenly over them. The
        // small shape has 2 groups in its first segment with m 3: 6 slices fit, and a seventh
        // gives one group a fourth loss.
        const uint64_t fits = groups * uint64_t(sh.m);
        for (uint64_t lost : {fits, fits + 1}) {
            const std::string what = std::string(s.name) + ", a hole of " + std::to_string(lost) + " slices";
            // The hole starts at slice 1, not at the start of the file.
            const kvarn::RecoveryCheck c = a.check(zeroed(a.raw, sh.slice, lost * sh.slice));
            ASSERT_TRUE(c.present) << what;
            EXPECT_EQ(c.bad_data, lost) << what;
            // One slice too many defeats the group it falls in, while others may still be rebuilt;
            // so fewer than lost is wanted, not none.
            if (lost == fits) EXPECT_EQ(c.rebuilt, lost) << what;
            else EXPECT_LT(c.rebuilt, lost) << what;
            expect_true_slices(a, c, what);
        }
    }
}

TEST(RecoveryArea, TableCopiesDamagedInDifferentPlaces) {
    for (const Shape& s : kShapes) {
        const RecoveryShape& sh = s.shape;
        Archive a(sh, 2500ull * sh.slice + 1, 6);
        const kvarn::RecoveryCheck whole = a.check(a.raw);
        ASSERT_TRUE(whole.present) << s.name;
        // A table copy holds a 48-byte head, 4 bytes for each data and parity slice and 4 more,
        // cut into blocks of 512. For 5000 slices that is 20052 bytes, so 40 blocks.
        const uint64_t meta = 48 + 4 * (whole.data_slices + whole.parity_slices) + 4, blocks = (meta + 511) / 512;
        // The area is one copy, the parity slices, the second copy and a closing 48-byte head.
        // Taking off the slices and that head leaves two copies of equal length.
        const uint64_t len = (a.raw.size() - a.covered - whole.parity_slices * sh.slice - 48) / 2;  // one copy
        const uint64_t copy1 = a.covered, copy2 = a.covered + len + whole.parity_slices * sh.slice;
        // What a copy holds beyond meta is parity of its blocks, the same amount for each.
        // Interleaved shapes put it behind each block, the others behind the whole table.
        const uint64_t pb = (len - meta) / blocks;
        // Where the bytes of block b begin in a copy.
        auto block = [&](uint64_t b) { return sh.interleaved ? b * (512 + pb) : b * 512; };
        // Falls on a block boundary, so in the first case each block is left whole in at least one
        // copy and the table can be put together from both.
        const uint64_t half = block(blocks / 2);
        struct Case {
            const char* name;
            std::vector<std::pair<uint64_t, uint64_t>> zero;
            bool present;
        } cases[] = {
            {"the first copy's first half, the second's second",
             {{copy1, half}, {copy2 + half, block(blocks - 1) + 100 - half}}, true},
            {"the first copy whole, heads included", {{copy1, len}}, true},
            {"the last head and the first copy's", {{copy1, 48}, {a.raw.size() - 48, 48}}, true},
            {"the same block of both copies", {{copy1 + block(1), 100}, {copy2 + block(1), 100}}, false},
            // All the parity after the table: one burst there costs a hundred blocks.
            {"the first copy's last 4 KiB and the second's first",
             {{copy1 + len - 4096, 4096}, {copy2 + block(1), 4096}}, sh.interleaved},
        };
        for (const Case& c : cases) {
            // Data slice 3 is lost in every case: a table that counts as present must also be good
            // enough to rebuild it.
            Bytes d = zeroed(a.raw, 3 * sh.slice, sh.slice);
            for (auto [at, n] : c.zero) d = zeroed(d, at, n);
            const kvarn::RecoveryCheck got = a.check(d);
            EXPECT_EQ(got.present, c.present) << s.name << ": " << c.name;
            if (c.present) {
                EXPECT_EQ(got.rebuilt, 1u) << s.name << ": " << c.name;
                expect_true_slices(a, got, std::string(s.name) + ": " + c.name);
            }
        }
    }
}

TEST(RecoveryArea, HeadsRecordingImpossibleShapesAreNotBelieved) {
    Archive a(kvarn::recovery_shape(4), 100ull * 4096, 7);
    // One field of the head to falsify: its offset from the head's start, its width in bytes and
    // the value to store.
    struct Field {
        const char* name;
        size_t at;
        int bytes;
        uint64_t value;
    } fields[] = {
        {"slice size not a power of two", 8, 4, 3000}, {"slice size 0", 8, 4, 0},
        {"slice size 2 GiB", 8, 4, 1u << 31},         {"groups of no data slice", 12, 4, 0},
        {"groups of 250 data slices", 12, 4, 250},    {"no group in a segment", 16, 4, 0},
        {"no parity", 6, 1, 0},                       {"more parity than the field allows", 6, 1, 40},
        {"more data slices than covered", 28, 8, 101}, {"table format 3", 4, 1, 3},
    };
    for (const Field& f : fields) {
        // Starts from the sound archive each time, so one field is wrong at a time. The 2 GiB
        // slice, for one, is a power of two and has to be refused for its size.
        Bytes d = a.raw;
        // Every head of the area says the same, with its CRC made right.
        for (uint64_t at = a.covered; at + 48 <= d.size(); at++) {
            // Searches byte by byte, as heads need not lie at a round offset.
            if (std::memcmp(d.data() + at, "KVRS", 4) != 0) continue;
            kvarn::put_le(d.data() + at + f.at, f.value, f.bytes);
            // The CRC covers the first 44 bytes, so it comes after the change. With the old CRC
            // the head would be refused for that, and the test would say nothing about shapes.
            kvarn::put_le(d.data() + at + 44, kvarn::crc32(0, d.data() + at, 44), 4);
        }
        EXPECT_FALSE(a.check(d).present) << f.name;
    }
}

}  // namespace
