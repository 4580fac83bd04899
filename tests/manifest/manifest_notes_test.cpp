// The comment lines a manifest carries beside its entries: written, read back,
// and refused when they are not ours.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "manifest/manifest_notes.h"

namespace {

// Turns stamps and exclude patterns into note lines, reads them back and compares. A stamp goes
// through append_stamp_note, loses its line end, returns through parse_stamp_note and is judged by
// same_recorded_stamp; the text itself is held against fixed lines and against a second formatter
// built on snprintf. Near misses of both kinds of note must be refused. The tests share no state,
// so their order does not matter.
FileStamp stamp(uint64_t size, int64_t mtime, int64_t ctime) {
    FileStamp s;
    s.size = size;
    s.mtime_ns = mtime;
    s.ctime_ns = ctime;
    return s;
}

TEST(ManifestNotes, StampLinesRoundTrip) {
    struct {
        FileStamp st;
        const char* line;
    } cases[] = {
        {stamp(0, 0, 0), "# stamp 0 0.000000000 0.000000000\n"},
        {stamp(1024, 1735140000123456789, 1735140001000000000),
         "# stamp 1024 1735140000.123456789 1735140001.000000000\n"},
        // Before 1970: whole seconds rounded down, the fraction forward from them.
        {stamp(5, -1, -1500000000), "# stamp 5 -1.999999999 -2.500000000\n"},
        {stamp(UINT64_MAX, INT64_MAX, INT64_MIN + 1),
         "# stamp 18446744073709551615 9223372036.854775807 -9223372037.145224193\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        append_stamp_note(&line, c.st);
        EXPECT_EQ(line, c.line);
        FileStamp back;
        // The appended note ends in LF but the parser is handed a line without one, so the last
        // character is cut off first.
        ASSERT_TRUE(parse_stamp_note(std::string_view(line).substr(0, line.size() - 1), &back)) << line;
        EXPECT_TRUE(same_recorded_stamp(back, c.st)) << line;
    }
}

// The line as printf would write it, floor division for times before 1970.
std::string printed_stamp(const FileStamp& st) {
    // Division rounds toward zero, so a time before 1970 can leave a negative remainder that has
    // to be moved up: -1500000000 splits into -1 and -500000000, then becomes -2 and 500000000,
    // printed as -2.500000000.
    auto t = [](int64_t ns) {
        int64_t s = ns / 1000000000, f = ns % 1000000000;
        if (f < 0) {
            s -= 1;
            f += 1000000000;
        }
        char buf[48];
        snprintf(buf, sizeof buf, " %" PRId64 ".%09" PRId64, s, f);
        return std::string(buf);
    };
    char size[24];
    snprintf(size, sizeof size, "%" PRIu64, st.size);
    return std::string("# stamp ") + size + t(st.mtime_ns) + t(st.ctime_ns) + "\n";
}

TEST(ManifestNotes, StampLinesAsPrintfWritesThem) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; i++) {
        // Every width of number, both signs, and the ends of the range.
        auto any = [&] { return int64_t(rng() >> (rng() % 64)) * ((rng() & 1) ? 1 : -1); };
        // The first two rounds pin ctime to the ends of int64_t, which random draws would hardly
        // ever hit.
        FileStamp st = stamp(rng() >> (rng() % 64), any(), i == 0 ? INT64_MIN : i == 1 ? INT64_MAX : any());
        std::string line;
        append_stamp_note(&line, st);
        ASSERT_EQ(line, printed_stamp(st));
        FileStamp back;
        ASSERT_TRUE(parse_stamp_note(std::string_view(line).substr(0, line.size() - 1), &back)) << line;
        EXPECT_TRUE(same_recorded_stamp(back, st)) << line;
    }
}

TEST(ManifestNotes, OtherCommentsAreNotStamps) {
    // 99999999999999999999 exceeds UINT64_MAX, 18446744073709551615, so a number that overflows
    // has to be refused, not wrapped. A fraction of eight digits is refused as well.
    for (const char* line : {"# treeseal v1 root=t", "# stamp", "# stamp 1 2.000000000", "# stamp x 1.000000000 1.000000000",
                             "# stamp 1 1.00000000 1.000000000", "# stamp 1 1.000000000 1.000000000 extra",
                             "# stamp  1 1.000000000 1.000000000", "#stamp 1 1.000000000 1.000000000",
                             "# stamp 99999999999999999999 1.000000000 1.000000000",
                             "# stamp 1 99999999999999999999.000000000 1.000000000"}) {
        FileStamp st;
        EXPECT_FALSE(parse_stamp_note(line, &st)) << line;
    }
}

TEST(ManifestNotes, ExcludeLines) {
    std::string line;
    ASSERT_TRUE(format_exclude_note("*.o", &line));
    EXPECT_EQ(line, "# exclude *.o\n");
    std::string_view p;
    // Only one space belongs to the prefix; the second is the pattern's own first character and
    // has to survive.
    ASSERT_TRUE(parse_exclude_note("# exclude  lead", &p));
    EXPECT_EQ(p, " lead");
    EXPECT_FALSE(parse_exclude_note("# exclude ", &p));
    EXPECT_FALSE(parse_exclude_note("# excluded x", &p));
    // An LF or CR inside a pattern would break the one-line note, so formatting reports failure.
    EXPECT_FALSE(format_exclude_note("a\nb", &line));
    EXPECT_FALSE(format_exclude_note("a\rb", &line));
}

TEST(ManifestNotes, StampsDifferInAnyField) {
    FileStamp a = stamp(10, 20, 30);
    EXPECT_TRUE(same_recorded_stamp(a, stamp(10, 20, 30)));
    EXPECT_FALSE(same_recorded_stamp(a, stamp(11, 20, 30)));
    EXPECT_FALSE(same_recorded_stamp(a, stamp(10, 21, 30)));
    EXPECT_FALSE(same_recorded_stamp(a, stamp(10, 20, 31)));
}

}  // namespace
